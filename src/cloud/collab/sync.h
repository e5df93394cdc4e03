#pragma once
// Synchronising a shared book: the versions the others saved since this
// computer last synchronised are pulled and checked against their authors'
// roles, merged three-way with the local changes and written into the book
// folder, and the local changes are pushed as one new version.
//
// One synchronisation at a time: CollabSyncFlag (held by collab_sync and by
// collab_milestone_create for their whole run) keeps a second one of any
// book out of this process at once ("busy"), and sync_shared_book holds the
// book's lock file for its whole run, so another process (a second copy of
// the program, the invoke tool) can't sync or change the same book's state
// in between.
#include <string_view>

#include "app/app.h"
#include "app/cloud_state.h"
#include "cloud/collab/frame.h"
#include "records/collab.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::collab {

inline constexpr std::string_view kShareEndedText =
    "This book isn't shared online any more, so it won't be synced. You can share it again from the Share window.";

//! The sync flag of CloudState, taken for the object's life; "busy"
//! (kSyncBusyText) when it is already taken.
class CollabSyncFlag {
public:
    explicit CollabSyncFlag(app::CloudState& state);
    ~CollabSyncFlag();
    CollabSyncFlag(const CollabSyncFlag&) = delete;
    CollabSyncFlag& operator=(const CollabSyncFlag&) = delete;

private:
    app::CloudState& state_;
};

//! The synchronisation of the book in the library folder `folder_name`.
//! The caller holds CollabSyncFlag. Throws BodyError.
records::CollabSyncStatus sync_shared_book(app::App& app, const CollabContext& context, std::string_view folder_name,
                                           bool automatic);

//! The command: flag, session, sync_shared_book. `automatic` absent is false.
records::CollabSyncStatus collab_sync(app::App& app, app::CloudState& state, const std::string& folder_name,
                                      std::optional<bool> automatic);

}  // namespace orvik::collab
