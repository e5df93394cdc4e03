/*
 * Reads the versions and blobs of a shared book for one synchronisation, and sends the blobs and
 * the version record of a push. Manifest and blob reads go through `asked`, which picks between
 * the object's shared retry plan and a single try, while `in_rounds` repeats a whole pass and
 * turns what stays unsure into a refusal that lasts as long as the object. What was read is kept
 * between passes, so a repeated pass asks mainly for what failed. A push calls `missing_blobs`,
 * then `upload_blobs`, and `record_version` last, because the record names blobs by id.
 */
#include "cloud/collab/sync_remote.h"

#include <functional>

#include "cloud/api.h"
#include "cloud/crypto.h"
#include "base/timestamp.h"

namespace orvik::collab {

std::optional<std::string> entry_of(const FileMap& files, const std::string& path) {
    const auto found = files.find(path);
    return found == files.end() ? std::nullopt : std::optional(found->second);
}

// `context` is held by reference just as `state` is, so it must outlive the object too.
SharedVersionReader::SharedVersionReader(const CollabContext& context, const CollabState& state, SecretKey book_key)
    : context_(context), state_(state), book_key_(std::move(book_key)) {}

std::vector<SharedVersionEntry> SharedVersionReader::list_versions() {
    return read_version_list(list_shared_versions(context_, state_));
}

template <class Fetch>
auto SharedVersionReader::asked(const std::string& id, Fetch&& fetch) -> decltype(fetch(std::declval<AskAgain*>())) {
    // Checked before the round flag, so an id given up in a round is also refused to later reads
    // outside rounds.
    if (auto given_up = given_up_.find(id); given_up != given_up_.end()) throw UnsureAnswer(given_up->second);
    if (!in_round_) return fetch(&again_);
    // A second request for the same id within one pass gets the noted answer back without another
    // call to the service.
    if (auto noted = unsure_now_.find(id); noted != unsure_now_.end()) throw UnsureAnswer(noted->second);
    AskAgain once{AskAgainPlan{}};
    try {
        return fetch(&once);
    } catch (const UnsureAnswer& e) {
        unsure_now_.emplace(id, e.body());
        throw;
    }
}

VersionFiles SharedVersionReader::version_files(const std::string& version_id) {
    if (auto read = manifests_.find(version_id); read != manifests_.end()) return read->second;
    if (auto broken = unreadable_.find(version_id); broken != unreadable_.end()) throw UnreadableShared(broken->second);
    try {
        VersionFiles files = read_version_files(asked(version_id, [&](AskAgain* again) {
            return fetch_version_manifest(context_, state_, book_key_.span(), version_id, again).manifest;
        }));
        manifests_.emplace(version_id, files);
        // Reached only when the fetch and the parsing of the list both succeeded, so `manifests_`
        // holds no half-read version.
        return files;
    } catch (const UnsureAnswer&) {
        // This handler has to stand before the next one: an unsure answer stored in `unreadable_`
        // would be final, and a later round could not ask for the manifest again.
        throw;
    } catch (const UnreadableShared& e) {
        unreadable_.emplace(version_id, e.body());
        throw;
    }
}

std::string SharedVersionReader::blob(const std::string& blob_id) {
    if (auto kept = kept_.find(blob_id); kept != kept_.end()) return kept->second;
    const std::vector<std::uint8_t> bytes = asked(blob_id, [&](AskAgain* again) {
        return fetch_shared_version(context_, state_, book_key_.span(), blob_id, again);
    });
    std::string content(bytes.begin(), bytes.end());
    // Content that would pass the limit is returned but not kept, and nothing is dropped to make
    // room. With 60 MiB kept, a 10 MiB blob is fetched anew at each call, while a 3 MiB one after
    // it still fits.
    if (kept_bytes_ + content.size() <= kKeptBlobBytes) {
        kept_bytes_ += content.size();
        kept_.emplace(blob_id, content);
    }
    return content;
}

FileRead SharedVersionReader::read_file(const std::string& path, const std::string& blob_id) {
    FileRead read;
    std::string content;
    try {
        content = blob(blob_id);
    } catch (const UnsureAnswer&) {
        read.reason = kUnopenedFileReason;
        read.may_pass = true;
        return read;
    } catch (const UnreadableShared&) {
        read.reason = kUnopenedFileReason;
        return read;
    }
    try {
        // The check depends on the path, so it runs at each read, even for a kept blob. Its
        // failure leaves `may_pass` false.
        check_shared_content(path, content);
    } catch (const UnreadableShared&) {
        read.reason = kDamagedFileReason;
        return read;
    }
    read.content = std::move(content);
    return read;
}

void SharedVersionReader::in_rounds(const std::function<void()>& pass) {
    // Resets the flag even when `pass` throws; otherwise later reads would stay limited to one try
    // and only note their unsure answers.
    struct Round {
        bool& flag;
        ~Round() { flag = false; }
    } round_flag{in_round_};
    in_round_ = true;
    for (std::size_t round = 0;; ++round) {
        unsure_now_.clear();
        // `pass` may run several times from its start, so it must rebuild its results rather than
        // add to those of the run before.
        pass();
        if (unsure_now_.empty()) return;
        // The count is tested first, so 65 unsure answers end the rounds without a pause, while 64
        // may still wait for one.
        if (unsure_now_.size() > kMostAskedAgain || !again_.pause_before(round)) {
            // No further pass is needed here: the one just ended already met these answers as
            // unsure.
            given_up_.merge(unsure_now_);
            unsure_now_.clear();
            return;
        }
    }
}

SharedBookRemote::SharedBookRemote(app::App& app, const CollabContext& context, const CollabState& state,
                                   SecretKey book_key)
    : SharedVersionReader(context, state, std::move(book_key)), app_(app) {}

std::vector<std::string> SharedBookRemote::missing_blobs(const std::vector<std::string>& ids) {
    json::Array list;
    list.reserve(ids.size());
    for (const std::string& id : ids) list.emplace_back(id);
    const json::Value answer =
        cloud::cloud_request(cloud::Method::Post, shared_book_path(state_) + "/blobs/check", context_.token.view(),
                             json::Value::object({{"ids", json::Value(std::move(list))}}));
    std::vector<std::string> missing;
    const json::Value* listed = answer.is_object() ? answer.find("missing") : nullptr;
    if (!listed || !listed->is_array()) return missing;
    for (const json::Value& id : listed->as_array()) {
        if (id.is_string()) missing.push_back(id.as_string());
    }
    return missing;
}

void SharedBookRemote::upload_blobs(const std::vector<std::pair<std::string, const std::string*>>& blobs) {
    std::vector<std::function<int()>> jobs;
    for (const auto& [id, content] : blobs) {
        std::vector<std::uint8_t> sealed =
            cloud::seal_blob(book_key_.span(), state_.collab_id, id, cloud::as_bytes(*content));
        // Sealing happens here, one blob after another; only the sending runs in parallel. Each
        // job owns its path and sealed bytes, but the token is a view into `context_`, which must
        // stay in place until `join_all` returns.
        jobs.push_back([path = shared_blob_path(state_, id), token = context_.token.view(),
                        sealed = std::move(sealed)]() mutable {
            upload_shared_blob(path, token, sealed);
            return 0;
        });
    }
    app_.runtime().join_all(std::move(jobs));
}

void SharedBookRemote::record_version(const std::string& version_id, const std::optional<std::string>& parent_id,
                                      const FileMap& files, std::uint64_t total_size,
                                      const std::set<std::string>& not_held, const ReplacedFiles& replaced,
                                      const ReplacedFiles& unread) {
    const std::string manifest = version_manifest_text(state_, files, now_rfc3339(), replaced, unread);
    std::string sealed = seal_version_manifest(book_key_.span(), state_, version_id, manifest);
    json::Value record = version_record(version_id, parent_id, std::move(sealed), files, total_size, author_name());
    // Only the record's id list is shortened; the sealed manifest was built from all of `files`.
    // With files a -> x and b -> y and `not_held` {y}, the record lists x alone, while the
    // manifest is still given b with y.
    if (!not_held.empty()) {
        json::Array& ids = record["blobIds"].as_array();
        std::erase_if(ids, [&](const json::Value& id) { return not_held.contains(id.as_string()); });
    }
    cloud::cloud_request(cloud::Method::Post, shared_book_path(state_) + "/snapshots", context_.token.view(), record);
}

std::string SharedVersionReader::blob_id_of(const std::string& content) const {
    return cloud::blob_id(book_key_.span(), cloud::as_bytes(content));
}

}  // namespace orvik::collab
