#pragma once
// Cloud backup of a book as one new snapshot, and the two backup commands.
//
// One run: session, the busy flag (one backup or restore at a time), gather,
// register the book (the service keeps the first wrapped key it was given
// and answers with it), hash, ask which blobs are missing (500 ids a
// request), seal and upload only those, one after another, then record the
// snapshot with its sealed manifest. A file that changes between hashing
// and sealing starts the run over, three attempts in all. Nothing leaves
// the computer unsealed but ids and sizes.
#include <optional>
#include <string>

#include "app/app.h"
#include "app/cloud_state.h"
#include "json/value.h"
#include "records/cloud_backup.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::cloud {

inline constexpr std::string_view kBusyText = "Another cloud backup or restore is already running.";
inline constexpr std::string_view kChangingText = "The book kept changing during the backup. Try again in a moment.";
inline constexpr std::string_view kNotRegisteredText = "Morvane Cloud didn't register the book.";

// Holds the busy flag (one cloud backup or restore at a time) from a
// successful take until it is dropped; a flag that is already set throws
// BodyError "busy" and is left to its holder.
class CloudBusyFlag {
public:
    explicit CloudBusyFlag(app::CloudState& state);
    ~CloudBusyFlag();
    CloudBusyFlag(const CloudBusyFlag&) = delete;
    CloudBusyFlag& operator=(const CloudBusyFlag&) = delete;

private:
    app::CloudState& state_;
};

// Throws BodyError with the run's ErrorBody.
records::CloudBackupResult run_cloud_backup(app::App& app, app::CloudState& state, const std::string& folder_name);

records::CloudBackupResult cloud_backup_book(app::App& app, app::CloudState& state, std::string folder_name);
// The per-book entries, in the order tried; stops (throws) at the codes
// "offline", "signed_out", "over_quota", "data_deleted",
// "subscription_ended" and "subscription_required".
json::Value cloud_backup_all(app::App& app, app::CloudState& state, std::optional<bool> only_if_changed);

}  // namespace orvik::cloud
