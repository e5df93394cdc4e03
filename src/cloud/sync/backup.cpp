/*
 * Backs books up to the cloud one at a time, sending only sealed content the service says it
 * lacks. An attempt flows from gathered files to hashes, then to distinct blob ids, then to the
 * missing ones, and ends with one snapshot request that names every id. Reading, hashing and
 * sealing of book files go through the blocking pool, while requests and progress events are
 * issued from the attempt itself. The order matters: the snapshot is posted after the uploads it
 * relies on, and the backup mark is set last. Failures travel as BodyError, which the all-books
 * loop turns into entries.
 */
#include "cloud/sync/backup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <variant>

#include "app/cloud_state.h"
#include "base/paths.h"
#include "base/timestamp.h"
#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/crypto.h"
#include "cloud/fail.h"
#include "cloud/progress.h"
#include "cloud/session.h"
#include "cloud/sync/blobs.h"
#include "cloud/sync/book_files.h"
#include "cloud/sync/restore.h"
#include "dispatch/args.h"
#include "dispatch/registry.h"
#include "records/cloud_crypto.h"

namespace orvik::cloud {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;
// Ids per check request: 1,200 ids go out as 500, 500 and 200.
constexpr std::size_t kCheckChunk = 500;

// The current time of the injectable clock (base/timestamp.h), as the
// manifest's writer takes it.
std::chrono::system_clock::time_point clock_time_point() {
    const Timestamp time = orvik::now();
    // The cast is explicit because the system clock may tick more coarsely than nanoseconds; what
    // doesn't fit is cut off.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds)));
}

// Runs a step on the blocking pool; a step that ends abnormally becomes
// "error" with the runtime's text.
template <class F>
auto blocking(app::App& app, F&& step) {
    try {
        return app.runtime().run_blocking(std::forward<F>(step));
    } catch (const BodyError&) {
        // A BodyError already carries its code and text, so it passes through unchanged instead of
        // being rewrapped as "error" below.
        throw;
    } catch (const std::exception& e) {
        fail("error", e.what());
    }
}

// Returns the key to use for the book, which is the one unwrapped from the service's answer and
// not necessarily the candidate made here. A book registered before therefore keeps its key, and
// with it the blob ids derived from that key.
SecretKey register_book(const Session& session, const std::string& book_id) {
    const std::string ad = book_key_ad(book_id);
    // The inner block ends the candidate's life before the request is made; only its wrapped form
    // is needed from there on.
    std::string wrapped;
    {
        SecretKey candidate = random_key();
        wrapped = crypto::base64_encode(seal(session.master_key.span(), candidate.span(), as_bytes(ad)));
    }
    const json::Value answer = cloud_request(Method::Post, "/v1/books", session.token.view(),
                                             json::Value::object({{"bookId", book_id}, {"wrappedBK", wrapped}}));
    const json::Value* returned = answer.is_object() ? answer.find("wrappedBK") : nullptr;
    if (!returned || !returned->is_string()) fail("error", kNotRegisteredText);
    return unwrap_book_key(session, returned->as_string(), book_id);
}

std::vector<std::string> missing_blobs(const Session& session, const std::string& book_path,
                                       const std::vector<std::string>& ids) {
    std::vector<std::string> missing;
    // Walks the ids in slices, the last one possibly shorter. With no ids the loop doesn't run and
    // no request is sent.
    for (std::size_t start = 0; start < ids.size(); start += kCheckChunk) {
        json::Array chunk;
        const std::size_t stop = std::min(ids.size(), start + kCheckChunk);
        for (std::size_t i = start; i < stop; ++i) chunk.emplace_back(ids[i]);
        const json::Value answer = cloud_request(Method::Post, book_path + "/blobs/check", session.token.view(),
                                                 json::Value::object({{"ids", json::Value(std::move(chunk))}}));
        const json::Value* list = answer.is_object() ? answer.find("missing") : nullptr;
        if (!list || !list->is_array()) continue;
        for (const json::Value& id : list->as_array()) {
            // Entries that aren't strings are passed over. What is collected is the service's
            // word, so the caller looks each id up before using it.
            if (id.is_string()) missing.push_back(id.as_string());
        }
    }
    return missing;
}

// Outcome of one pass. When changed is true the result is left at its defaults and must not be
// reported.
struct Attempt {
    bool changed = false;
    records::CloudBackupResult result;
};

// Makes one full pass from gathering to the recorded snapshot. It returns early with changed set
// when a file no longer matches its hash; other failures throw. Nothing is carried over between
// passes, so a repeat sees the book as it is then.
Attempt run_attempt(app::App& app, const Session& session, const fs::path& library_root, const fs::path& cache,
                    const std::string& folder_name) {
    // Taken before any file is read, because it becomes the backup mark. A file edited while the
    // run is going gets a later time than the mark and so still counts as changed next time.
    const std::int64_t started = orvik::now_unix_millis();
    auto gathered = gather_backup_files(library_root, folder_name, true);
    if (auto* text = std::get_if<std::string>(&gathered)) fail("error", *text);
    GatheredBook book = std::move(std::get<GatheredBook>(gathered));
    const std::string& book_id = book.manifest.id;
    const std::string& title = book.manifest.title;
    emit_cloud_progress(app, folder_name, title, "preparing", 0, book.files.size());

    const std::string book_path = "/v1/books/" + cloud_path_segment(book_id);
    // Needed before hashing, since blob ids are computed with the book key.
    SecretKey book_key = register_book(session, book_id);

    // The lambda holds its own copy of the key and moves that copy into the hashing call, hence
    // mutable; book_key stays intact for sealing the blobs and the manifest.
    auto hashed_or = blocking(app, [&book, &cache, key = book_key]() mutable {
        return hash_backup_files(book.files, cache, std::move(key));
    });
    if (auto* error = std::get_if<records::ErrorBody>(&hashed_or)) throw BodyError(std::move(*error));
    const std::vector<HashedFile> hashed = std::move(std::get<std::vector<HashedFile>>(hashed_or));

    // Maps each distinct blob id to the first file that has it; emplace leaves an existing entry
    // alone. Three files of which two have equal content give two ids, so that content is uploaded
    // at most once, while all three files are still listed in the manifest.
    std::map<std::string, std::size_t> first_with;  // ascending byte order of the ids
    std::uint64_t total_size = 0;
    for (std::size_t i = 0; i < hashed.size(); ++i) {
        first_with.emplace(hashed[i].blob_id, i);
        // Counts every file, including those that share a blob, so this can exceed the bytes
        // stored.
        total_size += hashed[i].size;
    }
    std::vector<std::string> ids;
    ids.reserve(first_with.size());
    for (const auto& entry : first_with) ids.push_back(entry.first);

    const std::vector<std::string> missing = missing_blobs(session, book_path, ids);
    Attempt attempt;
    std::uint64_t uploaded_bytes = 0;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        emit_cloud_progress(app, folder_name, title, "uploading", i, missing.size());
        const auto file = first_with.find(missing[i]);
        // An id the service names that this backup never asked about has no
        // file to send; it is passed over.
        if (file == first_with.end()) continue;
        const HashedFile& source = hashed[file->second];
        // The job owns copies of the paths, ids and key. The file is read again inside it, so
        // memory holds one file's content at a time and not the whole book's.
        auto sealed_or = blocking(app, [job = BlobSealJob{cache, source.file_path, source.blob_id, book_id,
                                                          book_key}]() mutable {
            return seal_backup_file(std::move(job));
        });
        if (std::holds_alternative<BlobChanged>(sealed_or)) {
            // Ends the pass before a snapshot is recorded. Blobs already sent aren't tracked here;
            // the next pass asks the service afresh what is missing.
            attempt.changed = true;
            return attempt;
        }
        if (auto* error = std::get_if<records::ErrorBody>(&sealed_or)) throw BodyError(std::move(*error));
        const auto& sealed = std::get<std::vector<std::uint8_t>>(sealed_or);
        // Counts sealed bytes, not the file sizes that go into total_size.
        uploaded_bytes += sealed.size();
        cloud_put_blob(book_path + "/blobs/" + cloud_path_segment(source.blob_id), session.token.view(), sealed);
    }

    emit_cloud_progress(app, folder_name, title, "saving", missing.size(), missing.size());
    // Made before the manifest is sealed, because the id is an input to the sealing and must be
    // the same one that is posted.
    const std::string snapshot_id = new_snapshot_id();
    const std::string manifest =
        backup_manifest_json(book, folder_name, hashed, clock_time_point());
    const std::string sealed_manifest =
        crypto::base64_encode(seal_manifest(book_key.span(), book_id, snapshot_id, as_bytes(manifest)));
    json::Array blob_ids;
    // The distinct ids, including those the service already had, since the snapshot needs all its
    // blobs and not just the new ones.
    for (const std::string& id : ids) blob_ids.emplace_back(id);
    cloud_request(Method::Post, book_path + "/snapshots", session.token.view(),
                  json::Value::object({{"blobIds", json::Value(std::move(blob_ids))},
                                       {"manifest", sealed_manifest},
                                       {"snapshotId", snapshot_id},
                                       {"totalSize", total_size}}));
    emit_cloud_progress(app, folder_name, title, "done", missing.size(), missing.size());
    // Reached only once the snapshot request has returned without throwing, so a failed run leaves
    // the previous mark in place and the book still due.
    set_backup_mark(app, book_id, started);
    attempt.result = records::CloudBackupResult{folder_name, book_id,          title,
                                                snapshot_id, hashed.size(),    missing.size(),
                                                uploaded_bytes, std::move(book.skipped)};
    return attempt;
}

// Codes that end a backup of all books, as they concern the account or the connection and would
// meet the next book too. "busy" and "changing" aren't among them and become that book's entry.
bool stopping_code(std::string_view code) {
    static constexpr std::array<std::string_view, 6> kStop = {"offline",          "signed_out",
                                                              "over_quota",       "data_deleted",
                                                              "subscription_ended", "subscription_required"};
    return std::find(kStop.begin(), kStop.end(), code) != kStop.end();
}

}  // namespace

CloudBusyFlag::CloudBusyFlag(app::CloudState& state) : state_(state) {
    bool expected = false;
    // Test and set are one atomic step, so two simultaneous starts can't both succeed. If this
    // throws, the object was never constructed and its destructor doesn't run, which keeps the
    // other holder's flag set.
    if (!state_.busy.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) fail("busy", kBusyText);
}

CloudBusyFlag::~CloudBusyFlag() { state_.busy.store(false); }

records::CloudBackupResult run_cloud_backup(app::App& app, app::CloudState& state, const std::string& folder_name) {
    const Session session = require_session(app, state);
    CloudBusyFlag busy(state);
    // cloud_backup_all answers a book's BodyError as that book's failure and
    // stops at anything else: folders that can't be found are the book's.
    const fs::path root = as_body_error([] { return library_root(); });
    const fs::path cache = as_body_error([] { return cloud_optimized_dir(); });
    // A changed file on passes 1 and 2 leads to another pass; on pass 3 it ends in "changing". The
    // busy flag is held across all of them.
    for (int attempt = 1;; ++attempt) {
        Attempt outcome = run_attempt(app, session, root, cache, folder_name);
        if (!outcome.changed) {
            // Old cache entries are cleared only after a successful pass.
            prune_cloud_optimized(cache);
            return std::move(outcome.result);
        }
        if (attempt == kAttempts) fail("changing", kChangingText);
    }
}

records::CloudBackupResult cloud_backup_book(app::App& app, app::CloudState& state, std::string folder_name) {
    return run_cloud_backup(app, state, folder_name);
}

// Tries each listed book in turn. The busy flag is taken and released per book, so a restore can
// start between two books, and the next book then gets a "busy" failure entry. An absent
// only_if_changed means every listed book is tried.
json::Value cloud_backup_all(app::App& app, app::CloudState& state, std::optional<bool> only_if_changed) {
    const fs::path root = library_root();
    json::Array entries;
    for (const std::string& folder : list_book_folders(root)) {
        if (only_if_changed.value_or(false) && !book_changed_since_backup(app, root, folder)) continue;
        try {
            entries.push_back(records::backup_all_success(run_cloud_backup(app, state, folder)));
        } catch (const BodyError& e) {
            // Rethrowing drops the entries gathered so far: the caller gets the error, not a
            // partial list.
            if (stopping_code(e.body().code)) throw;
            // Recognised by the message's wording, not by a code; such a book gets no entry at
            // all.
            if (e.body().message.find("tutorial") != std::string::npos) continue;
            entries.push_back(records::backup_all_failure(folder, e.body()));
        }
    }
    return json::Value(std::move(entries));
}

}  // namespace orvik::cloud
