#pragma once
// The cloud books of the signed-in account: listing them (titles come from
// each book's newest sealed manifest), deleting one on the service, and
// restoring one snapshot into the library.
//
// A restore checks the whole file list first (every name inside "book/" or
// "series/<kind>/", every blob id 64 lower-case hex digits), then downloads
// the blobs one by one into ".restoring-<uuid>" in the library root, each
// opened and matched against its blob id before its file is written. The
// book's manifest must read back as a book before the folder is moved into
// place, in one rename that never replaces anything; a failure removes the
// staging folder, so the library gains a complete book or nothing. A book
// that is still in the library comes back as a copy with a new id and
// " (restored)" after its title; series folders come back only where the
// library has none.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/cloud_state.h"
#include "base/secret.h"
#include "cloud/session.h"
#include "json/value.h"
#include "records/cloud_backup.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::cloud {

inline constexpr std::string_view kNoSnapshotText = "That book has no backups yet.";
inline constexpr std::string_view kBadBackupNameText = "A backup contains a file name that isn't allowed.";
inline constexpr std::string_view kDamagedBlobText =
    "A file in the backup doesn't match what was saved. Nothing was restored.";
inline constexpr std::string_view kDamagedListText = "A backup's list of files is damaged.";
inline constexpr std::string_view kDamagedListPrefix = "A backup's list of files is damaged: ";

// A snapshot listing more files than this is taken for damaged.
inline constexpr std::size_t kMaxRestoredFileCount = 1'000'000;

// The book key sealed in a book record's "wrappedBK" (standard base64),
// opened with the account's master key. BodyError "error" (unreadable) or
// "crypto".
SecretKey unwrap_book_key(const Session& session, std::string_view wrapped_base64, std::string_view book_id);

// The opened manifest of one snapshot as a JSON value (not checked here).
json::Value fetch_snapshot_manifest(std::string_view token, const SecretKey& book_key, std::string_view book_id,
                                    std::string_view snapshot_id);

// The ids of the library's books whose manifests read; never fails.
std::set<std::string> local_book_ids(const std::filesystem::path& library_root);

// The path when it is allowed in a backup: "book/…" or
// "series/{characters,lore,research}/…", without "..", "\", ":", "//", NUL
// or a leading "/".
std::optional<std::string_view> check_snapshot_path(std::string_view path);

std::vector<records::CloudBookBackups> cloud_list_books(app::App& app, app::CloudState& state);
json::Value cloud_delete_book(app::App& app, app::CloudState& state, std::string book_id);
records::CloudRestoreResult restore_cloud_book(app::App& app, app::CloudState& state, std::string book_id,
                                               std::optional<std::string> snapshot_id);

}  // namespace orvik::cloud
