/*
 * Runs one synchronisation of a shared book from command to answer. The command takes the
 * process-wide flag and the session, then the book's lock is taken, the state is read, and the
 * book key and version list are loaded. The pull, merge and push attempts work on that state and
 * write it back through a callback.
 */
#include "cloud/collab/sync.h"

#include <variant>

#include "app/cloud_state.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/sync_attempts.h"
#include "cloud/collab/sync_remote.h"
#include "cloud/exchange/book_folders.h"
#include "dispatch/args.h"
#include "dispatch/registry.h"

namespace orvik::collab {

namespace {

// A missing member or one that isn't a number is not zero, so an unknown count never skips a sync.
bool is_number_zero(const json::Value* value) {
    if (!value) return false;
    switch (value->kind()) {
        case json::Kind::U64:
            return value->as_u64() == 0;
        case json::Kind::I64:
            return value->as_i64() == 0;
        case json::Kind::F64:
            return value->as_f64() == 0.0;
        default:
            return false;
    }
}

}  // namespace

CollabSyncFlag::CollabSyncFlag(app::CloudState& state) : state_(state) {
    bool expected = false;
    // Test and set are one atomic step, so two callers can't both take the flag. When this throws,
    // the destructor doesn't run, and the holder's flag stays set.
    if (!state_.collab_syncing.compare_exchange_strong(expected, true)) {
        throw BodyError("busy", std::string(kSyncBusyText));
    }
}

CollabSyncFlag::~CollabSyncFlag() { state_.collab_syncing.store(false); }

records::CollabSyncStatus sync_shared_book(app::App& app, const CollabContext& context, std::string_view folder_name,
                                           bool automatic) {
    const exchange::OpenedBook opened = exchange::open_shared_book(context.dirs(), folder_name);
    // The state is read again under the lock: another process may have
    // finished a sync of this book in between.
    BookLock lock = lock_book(context.app_folder, opened.collab->book_id);
    std::optional<CollabState> current = read_collab_state(context.app_folder, opened.collab->book_id);
    if (!current) throw BodyError("not_shared", std::string(kNotSharedText));
    CollabState state = std::move(*current);

    LoadedBook loaded = load_shared_book_key(context, state);
    if (auto* error = std::get_if<records::ErrorBody>(&loaded.key)) {
        if (error->code == "no_book" && state.role == kOwner) {
            try {
                // Only an owner's state is deleted on "no_book"; other members keep theirs and get
                // the error. A failed deletion is swallowed so that the owner still learns that
                // the share ended.
                delete_collab_state(context.app_folder, state.book_id);
            } catch (const BodyError&) {
            }
            throw BodyError("share_ended", std::string(kShareEndedText));
        }
        throw BodyError(std::move(*error));
    }
    SharedBookInfo& key = std::get<SharedBookInfo>(loaded.key);

    // An automatic sync by an owner with nobody else on the book ends here, leaving files and
    // state untouched: "others" of 0 stops it, 1 or an absent count goes on. It comes before the
    // version list's error is looked at, so that error can't fail a sync with nothing to do.
    if (automatic && state.role == kOwner && key.info.is_object() && is_number_zero(key.info.find("others"))) {
        records::CollabSyncStatus alone;
        alone.up_to_date = true;
        return alone;
    }
    if (auto* error = std::get_if<records::ErrorBody>(&loaded.versions)) throw BodyError(std::move(*error));
    std::vector<SharedVersionEntry> first_list = read_version_list(std::get<json::Value>(loaded.versions));

    // Must come before the attempts, which copy the role once at their start.
    state.role = info_role(key.info);
    SharedBookRemote remote(app, context, state, std::move(key.book_key));
    SyncReport report = run_sync_attempts(opened.folder, state, std::move(first_list), remote,
                                          [&context](const CollabState& next) { write_collab_state(context, next); });
    // The notes become the texts the author reads here, where the command answers.
    report.status.warnings = note_texts(report.warnings);
    return std::move(report.status);
}

records::CollabSyncStatus collab_sync(app::App& app, app::CloudState& state, const std::string& folder_name,
                                      std::optional<bool> automatic) {
    // Taken first, so a second sync gets "busy" before any session work, and released last, after
    // the book's lock.
    CollabSyncFlag flag(state);
    const CollabContext context = require_cloud_session(app, state);
    return sync_shared_book(app, context, folder_name, automatic.value_or(false));
}

}  // namespace orvik::collab
