#pragma once
// Joining a shared book: the newest version becomes a new book of the
// library and its collaboration state is written, which makes it this
// computer's shared copy. Also the "collab-progress" event.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/version_folder.h"

namespace orvik::collab {

inline constexpr std::string_view kNotASharedBookText = "That isn't a shared book.";
inline constexpr std::string_view kAlreadyJoinedText = "You already have this book on this computer.";
inline constexpr std::string_view kNothingSharedText =
    "The owner hasn't shared any text yet. Ask them to sync the book first.";

// Refused before any request: a bookId without the "collab-" prefix, or
// whose rest can't name a state file ("That isn't a shared book."); a book
// this computer already holds a readable state for ("already_joined"); and
// a library book with that id that isn't this shared book (it would turn a
// private book into a shared one; also "already_joined"). The book is built
// in ".joining-<uuid>" and moved without replacing anything. Gives the new
// folder's name. The book is what a sync from the newest version of an
// owner or co-writer up to the head would take: that version whole, then
// each change of the versions after it checked with the incoming-change
// rule as a sync checks it (a commenter's rewritten text is refused, a
// comment taken), and what can't be right passed over. A starting version
// whose manifest, ids, description or files can't be right gives way to
// the newest older one of an owner or co-writer that can be read (the join
// fails with the first failure when there is none), and names in it that
// no file of the set can have are left out. The state agrees with the
// newest version read, as after a sync. What was left out is named in
// `warnings` in the sync's words (on the standard error stream when null).
std::string join_shared_book(const CollabContext& context, std::string_view owner_handle, std::string_view book_id,
                             std::string_view owner_email, const ProgressReporter& progress,
                             std::vector<std::string>* warnings = nullptr);

// A reporter that sends "collab-progress" {bookId, done, total} for this
// bookId (the service id as the front end passed it); send failures are
// ignored.
ProgressReporter collab_progress_reporter(app::App& app, std::string book_id);

}  // namespace orvik::collab
