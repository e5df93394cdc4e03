#pragma once
// What a synchronisation tells the member: each note is a kind with the
// shared path and the member it is about, kept as such through the pull,
// the merge and the push (so that code and tests ask for a kind, not for a
// sentence), and made into the text the author reads only where the
// command answers (note_text).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::collab {

enum class NoteKind {
    //! "{member}'s change to {path} wasn't taken: {detail}."; folded over
    //! `files` files: "{member}'s changes to {files} files weren't taken: {detail}."
    ChangeNotTaken,
    //! "{member}'s version couldn't be read and wasn't taken."
    VersionNotTaken,
    //! "{member}'s change to {path} couldn't be read yet; it is asked for
    //! again at the next sync."; folded: "{member}'s changes to {files}
    //! files couldn't be read yet; …"
    ChangeWaiting,
    //! "{member}'s version couldn't be read yet; it is asked for again at the next sync."
    VersionWaiting,
    //! "Your change to {path} stays on this computer only: {detail}."; the
    //! member is the one whose change holds it back, when there is one.
    StaysHere,
    //! "Nothing you changed is sent while {member}'s changes can't be read
    //! yet (ten minutes at most); the book's owner can remove {member} from
    //! the book." Once for each member who holds the push back; said
    //! without the last part when that member is the owner.
    HeldBackBy,
    //! "{member}'s computer couldn't read your change to {path}; it asks
    //! for it again from time to time." To the change's author.
    NotReadBy,
    //! "{path} couldn't be written on this computer: {detail}."
    NotWritten,
    //! "{path} couldn't be removed on this computer: {detail}."
    NotRemoved,
    //! A note of the merge, whose whole text is `detail`.
    Merge,
};

//! Why a local change stays here while the version it was made on (the one
//! this computer last agreed with, which a merge or the role's check
//! reads) can't be read yet: "Your change to {path} stays on this computer
//! only: the version it was made on couldn't be read yet."
inline constexpr std::string_view kMadeOnUnread = "the version it was made on couldn't be read yet";

struct SyncNote {
    //! A note of the merge, given as its text.
    SyncNote(std::string text) : detail(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    SyncNote(NoteKind kind, std::string path, std::string member, std::string detail = {}, std::string version = {})
        : kind(kind),
          path(std::move(path)),
          member(std::move(member)),
          detail(std::move(detail)),
          version(std::move(version)) {}

    NoteKind kind = NoteKind::Merge;
    std::string path;
    std::string member;
    std::string detail;
    //! The version the note comes from, when it is about one (not shown).
    std::string version;
    //! The files one folded note stands for (1 for a note of one file).
    std::size_t files = 1;

    //! The same note to the author: what is shown is the same.
    friend bool operator==(const SyncNote& a, const SyncNote& b) {
        return a.kind == b.kind && a.path == b.path && a.member == b.member && a.detail == b.detail &&
               a.files == b.files;
    }
};

//! The running parts of the sync's result that the pull, the merge and the
//! push add to.
struct SyncNotes {
    std::vector<SyncNote> warnings;
    std::vector<std::string> conflicts;
};

//! The notes with every change not taken, or waiting, of one member in one
//! version folded into one note (`files` counts them; `path` is the first),
//! where the first of them stood.
std::vector<SyncNote> folded(std::vector<SyncNote> notes);

//! The notes with each one the author would read twice (the same text, from
//! two versions or two attempts) given once, where it first stood.
std::vector<SyncNote> said_once(std::vector<SyncNote> notes);

//! The text the author reads. A folded note: "{member}'s changes to {files}
//! files ({path} and {files - 1} more) weren't taken: {reason, of several}."
//! or "… couldn't be read yet; they are asked for again at the next sync."
std::string note_text(const SyncNote& note);
std::vector<std::string> note_texts(const std::vector<SyncNote>& notes);

}  // namespace orvik::collab
