/*
 * Reads and builds the versions of a shared book, each a sealed manifest that maps paths to the
 * ids of separately sealed blobs. Reading opens the manifest, turns it into a checked list of
 * files, then takes each blob by its id; check_shared_content judges the opened bytes as a step of
 * its own. Writing goes the other way: manifest text, seal, then the record, with the same version
 * id in the last two. An answer that may be a passing fault becomes an UnsureAnswer and is asked
 * for again within an AskAgain's budget of pauses. The one state shared between threads is the
 * plan in use, under plan_mutex.
 */
#include "cloud/collab/versions.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/crypto.h"
#include "cloud/exchange/shared_files.h"
#include "config/built_in_config.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/cloud_crypto.h"
#include "records/scene.h"

namespace orvik::collab {

namespace {

// Capitals are refused, so an id has one spelling only and can be compared as text.
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::span<const std::uint8_t> bytes_of(std::string_view text) { return cloud::as_bytes(text); }

// Guards plan_in_use, which set_ask_again_plan may swap while another thread makes an AskAgain.
std::mutex plan_mutex;
AskAgainPlan plan_in_use = default_ask_again_plan();

// `fetch` until it gives an answer that is sure, or the plan has no more
// pauses; the last unsure answer is thrown then.
template <class Fetch>
auto asked_again(AskAgain* again, Fetch&& fetch) -> decltype(fetch()) {
    // Stands in when the caller gave no budget, so this one fetch has a whole plan to itself. A
    // caller that fetches many files passes its own, so that their pauses add up against one
    // limit.
    AskAgain own;
    AskAgain& plan = again ? *again : own;
    // With three pauses there are at most four requests. UnsureAnswer alone is caught: a failed
    // request, or an UnreadableShared that isn't unsure, leaves on the first try.
    for (std::size_t n = 0;; ++n) {
        try {
            return fetch();
        } catch (const UnsureAnswer&) {
            if (!plan.pause_before(n)) throw;
        }
    }
}

VersionManifest fetch_version_manifest_once(const CollabContext& context, const CollabState& state,
                                            std::span<const std::uint8_t> book_key, std::string_view version_id) {
    VersionManifest result;
    try {
        result.answer = cloud::cloud_get(shared_book_path(state) + "/snapshots/" + cloud::cloud_path_segment(version_id),
                                         context.token.view());
    } catch (const cloud::NotHeld& e) {
        throw UnsureAnswer(e.body());
    }
    const json::Value* manifest = result.answer.find("manifest");
    std::vector<std::uint8_t> sealed;
    try {
        // A manifest that is missing or isn't text goes on as an empty string rather than as a
        // case of its own, so it ends as unsure like any other that doesn't decode or open.
        sealed = cloud::decode_base64_reply(manifest && manifest->is_string() ? manifest->as_string() : std::string());
    } catch (const BodyError& e) {
        throw UnsureAnswer(e.body());
    }
    std::vector<std::uint8_t> plain;
    try {
        // The id asked for takes part in the opening, as it did in seal_version_manifest, so the
        // manifest has to belong to this book and this version.
        plain = cloud::open_manifest(book_key, state.collab_id, version_id, sealed);
    } catch (const cloud::CryptoError& e) {
        throw UnsureAnswer(e.body());
    }
    try {
        // The reader refuses anything but white space after the value.
        // What opened is what a member sealed: asking again can't mend it.
        result.manifest = json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    } catch (const json::ParseError& e) {
        // Not an UnsureAnswer, so asked_again lets it through without a pause.
        throw UnreadableShared("error", std::string(kDamagedListPrefix) + e.what());
    }
    return result;
}

std::vector<std::uint8_t> fetch_shared_version_once(const CollabContext& context, const CollabState& state,
                                                    std::span<const std::uint8_t> book_key, std::string_view blob_id) {
    std::vector<std::uint8_t> sealed;
    try {
        sealed = cloud::cloud_get_blob(shared_blob_path(state, blob_id), context.token.view());
    } catch (const cloud::NotHeld& e) {
        // Either a blob that never reached the service, which no later
        // request can fetch, or a store that doesn't show it yet.
        throw UnsureAnswer(e.body());
    }
    std::vector<std::uint8_t> content;
    try {
        content = cloud::open_blob(book_key, state.collab_id, blob_id, sealed);
    } catch (const cloud::CryptoError& e) {
        throw UnsureAnswer(e.body());
    }
    // The id is worked out again from the opened content with the book key. Opening shows that the
    // bytes were sealed for this id; this shows that the content is the one the id stands for.
    if (cloud::blob_id(book_key, content) != blob_id) throw UnsureAnswer("damaged", std::string(kBlobMismatchText));
    return content;
}

}  // namespace

AskAgainPlan default_ask_again_plan() {
    using std::chrono::milliseconds;
    return {{milliseconds(500), milliseconds(1000), milliseconds(2000)}, milliseconds(10'000)};
}

// The swap leaves the former plan in the parameter, which is returned, so a caller can put it back
// later. An AskAgain that exists already keeps the copy it took.
AskAgainPlan set_ask_again_plan(AskAgainPlan plan) {
    std::lock_guard lock(plan_mutex);
    std::swap(plan, plan_in_use);
    return plan;
}

AskAgain::AskAgain() {
    // The plan is copied under the lock, so pause_before can read it without one.
    std::lock_guard lock(plan_mutex);
    plan_ = plan_in_use;
}

bool AskAgain::pause_before(std::size_t again) {
    if (again >= plan_.pauses.size()) return false;
    const std::chrono::milliseconds pause = plan_.pauses[again];
    // A refused pause isn't counted. With the default plan, two files that stay unsure use 3.5 s
    // each, 7 s together. The third gets 0.5 s and 1 s (8.5 s), but 2 s more would pass 10 s. The
    // fourth gets 0.5 s and 1 s too, reaching exactly 10 s, which is allowed; the fifth gets no
    // pause and fails after one request.
    if (paused_ + pause > plan_.most_paused) return false;
    paused_ += pause;
    std::this_thread::sleep_for(pause);
    return true;
}

std::string change_not_taken(std::string_view author_name, std::string_view path, std::string_view reason) {
    // The closing full stop is added here, so the reasons are written without one.
    return std::string(author_name) + "'s change to " + std::string(path) + " wasn't taken: " + std::string(reason) + ".";
}

std::string version_not_taken(std::string_view author_name) {
    return std::string(author_name) + "'s version couldn't be read and wasn't taken.";
}

namespace {
constexpr std::string_view kAskedAgainSuffix = " couldn't be read yet; it is asked for again at the next sync.";
}  // namespace

std::string change_waiting(std::string_view author_name, std::string_view path) {
    return std::string(author_name) + "'s change to " + std::string(path) + std::string(kAskedAgainSuffix);
}

std::string version_waiting(std::string_view author_name) {
    return std::string(author_name) + "'s version" + std::string(kAskedAgainSuffix);
}

bool ReplacedEntry::keeps_out_words_of(const std::string& member) const {
    // Names are compared exactly, so `member` must be spelled as the author was when the entry was
    // made.
    const auto hers = [&](const ChangeBy& change) { return change.author == member; };
    return author == member || std::any_of(earlier.begin(), earlier.end(), hers);
}

void name_kept_out(ReplacedFiles& files, const std::string& path, ReplacedEntry entry) {
    const auto named = files.find(path);
    if (named != files.end()) {
        // The same blob is the same change: the entry already there stays as it is, and the new
        // one's author and earlier changes are dropped.
        if (named->second.blob == entry.blob) return;
        std::vector<ChangeBy> carried = std::move(named->second.earlier);
        // The entry being replaced becomes the newest of the earlier changes. If blob 1 by X is
        // named and blob 2 by Y comes, the result is blob 2 by Y with {1, X} in `earlier`.
        carried.push_back({named->second.blob, named->second.author});
        for (ChangeBy& change : carried) {
            // A carried change by the new entry's own author is left out, since the entry itself
            // already names that author; so is one that `earlier` holds already.
            if (change.author != entry.author &&
                std::find(entry.earlier.begin(), entry.earlier.end(), change) == entry.earlier.end())
                entry.earlier.push_back(std::move(change));
        }
    }
    files.insert_or_assign(path, std::move(entry));
}

bool is_version_id(std::string_view text) {
    // 13 digits, the dash and 8 hex digits make 22. The length is tested first, so the fixed
    // positions read below exist.
    if (text.size() != 22 || text[13] != '-') return false;
    for (std::size_t i = 0; i < 13; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    for (std::size_t i = 14; i < 22; ++i) {
        if (!lower_hex(text[i])) return false;
    }
    return true;
}

bool is_shared_blob_id(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!lower_hex(c)) return false;
    }
    return true;
}

std::string version_id_from(std::int64_t milliseconds, std::span<const std::uint8_t, 4> random) {
    std::string digits = std::to_string(milliseconds < 0 ? 0 : milliseconds);
    // Padding to a fixed width makes the byte order of ids the order of their times: 5 becomes
    // "0000000000005". A negative time counts as 0, and of a number longer than 13 digits the last
    // 13 are kept.
    if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
    std::string id = digits.substr(digits.size() - 13) + "-";
    // Appended after the dash, two digits a byte: 1700000000000 with the bytes 00 ab 01 ff gives
    // "1700000000000-00ab01ff".
    cloud::hex_encode_lower(random, id);
    return id;
}

std::string new_version_id() {
    std::array<std::uint8_t, 4> random{};
    // The random part tells apart versions made in the same millisecond, on one computer or on
    // several.
    crypto::random_bytes(random);
    return version_id_from(now_ms(), random);
}

VersionManifest fetch_version_manifest(const CollabContext& context, const CollabState& state,
                                       std::span<const std::uint8_t> book_key, std::string_view version_id,
                                       AskAgain* again) {
    // Checked outside asked_again: the same id would be just as wrong the next time, so no pause
    // is spent on it.
    if (!is_version_id(version_id)) throw UnreadableShared("error", std::string(kBadVersionIdText));
    return asked_again(again, [&] { return fetch_version_manifest_once(context, state, book_key, version_id); });
}

std::optional<std::string> file_holding_folder_of(const std::map<std::string, std::string>& files,
                                                  const std::string& path) {
    // Tries what stands before each slash, shortest first, and never the whole path, so a file
    // isn't found as its own folder. For "scenes/a.json/b.json" it looks up "scenes", then
    // "scenes/a.json".
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (auto file = files.find(path.substr(0, slash)); file != files.end()) return file->first;
    }
    return std::nullopt;
}

namespace {

// A manifest's list of other members' entries ({author, blob, path}); those
// that can't be right are left out. The last element of a path is its
// entry, the ones before it its earlier changes.
ReplacedFiles other_members_entries(const json::Value& manifest, std::string_view member) {
    ReplacedFiles entries;
    const json::Value* list = manifest.find(member);
    if (!list || !list->is_array()) return entries;
    for (const json::Value& entry : list->as_array()) {
        const json::Value* path = entry.find("path");
        const json::Value* blob = entry.find("blob");
        const json::Value* author = entry.find("author");
        // An element that fails here is dropped alone and the rest of the list still counts.
        if (path && path->is_string() && blob && blob->is_string() && author && author->is_string() &&
            exchange::names_shared_file(path->as_string()) && is_shared_blob_id(blob->as_string())) {
            ReplacedEntry read{blob->as_string(), author->as_string()};
            if (const auto before = entries.find(path->as_string()); before != entries.end()) {
                // Elements of one path fold into one entry: blobs 1, 2 and 3 in turn end as blob 3
                // with 1 and 2 in `earlier`. The old entry can be emptied by the moves because
                // insert_or_assign replaces it below.
                read.earlier = std::move(before->second.earlier);
                ChangeBy earlier{std::move(before->second.blob), std::move(before->second.author)};
                if (std::find(read.earlier.begin(), read.earlier.end(), earlier) == read.earlier.end())
                    read.earlier.push_back(std::move(earlier));
            }
            entries.insert_or_assign(path->as_string(), std::move(read));
        }
    }
    return entries;
}

json::Value other_members_list(const ReplacedFiles& entries) {
    json::Array list;
    const auto element = [&](const std::string& path, const std::string& blob, const std::string& author) {
        list.push_back(json::Value::object({{"author", author}, {"blob", blob}, {"path", path}}));
    };
    for (const auto& [path, entry] : entries) {
        // The order matters: other_members_entries takes the last element of a path as the entry,
        // so writing the entry first would turn an earlier change into it.
        for (const ChangeBy& change : entry.earlier) element(path, change.blob, change.author);
        element(path, entry.blob, entry.author);
    }
    return json::Value(std::move(list));
}

}  // namespace

VersionFiles read_version_files(const json::Value& manifest) {
    const std::map<std::string, std::string> entries = snapshot_file_entries(manifest);
    VersionFiles read;
    // Folders are looked for in all the entries, not just in those taken so far, so a file passed
    // over for its blob id still rules out the paths below it.
    for (const auto& [path, blob] : entries) {
        // "manuscript/", "scenes/./": a folder, not a file the set can hold;
        // nor is "scenes/a.json/b.json" beside the scene "scenes/a.json".
        if (!exchange::names_shared_file(path) || file_holding_folder_of(entries, path) ||
            exchange::below_a_scene_name(path)) {
            // The name is judged before the blob id, so a folder name with a bad id gets this
            // reason. read_whole_version_files can then leave it out instead of refusing the
            // version.
            read.passed_over.push_back({path, kNotAFileNameReason});
        } else if (!is_shared_blob_id(blob)) {
            read.passed_over.push_back({path, kBadBlobIdReason});
        } else {
            read.files.emplace(path, blob);
        }
    }
    read.replaced = other_members_entries(manifest, "replaced");
    read.unread = other_members_entries(manifest, "unread");
    return read;
}

VersionFileList read_whole_version_files(const json::Value& manifest) {
    VersionFiles read = read_version_files(manifest);
    for (const PassedOverFile& file : read.passed_over) {
        if (file.reason == kBadBlobIdReason) throw UnreadableShared("error", std::string(kBadBlobIdText));
        // A name the set allows was passed over only because no file can be written there, such as
        // a folder's; it is skipped without a word.
        if (!exchange::is_shared_file_name(file.path)) {
            throw UnreadableShared("error", std::string(exchange::kNameNotAllowedText));
        }
    }
    // The move is needed because a member of a local isn't moved by a plain return. The "replaced"
    // and "unread" lists are dropped here.
    return std::move(read.files);
}

void check_shared_content(std::string_view path, std::string_view content) {
    const bool record = path == "book.json" || path == "comments.json";
    // Other files, such as a manuscript's text, have no form to check and pass with whatever
    // content they hold.
    if (!record && path != "picturebook.json" && !exchange::is_scene_file(path)) return;
    try {
        if (exchange::is_scene_file(path)) {
            // A scene every member's editor and word count can read, and
            // that is the scene its file names: a save of a scene goes to
            // the file its id names, so another id would overwrite that
            // other scene with this one.
            const auto scene = rec::from_bytes<records::SceneFile>(content);
            // The part after the last slash, without its five-character ending, must be the
            // scene's id: "scenes/a.json" needs the id "a".
            const std::string_view name = path.substr(path.rfind('/') + 1);
            if (scene.id != name.substr(0, name.size() - 5))
                throw UnreadableShared("error", std::string(kOtherSceneIdText));
        } else if (const json::Value value = json::parse(content); record && !value.is_object()) {
            // The picture book's layout is parsed by the same condition, so broken JSON throws
            // there too, but its value may be of any JSON type.
            throw UnreadableShared("error", std::string(path) + std::string(kNotARecordSuffix));
        }
    } catch (const UnreadableShared&) {
        // Passed on first, so that the texts thrown above aren't wrapped a second time below.
        throw;
    } catch (const Error& e) {
        // Not unsure: the content is judged as it stands, and reading the same bytes again would
        // give the same result.
        throw UnreadableShared("error", e.what());
    }
}

std::vector<std::uint8_t> fetch_shared_version(const CollabContext& context, const CollabState& state,
                                               std::span<const std::uint8_t> book_key, std::string_view blob_id,
                                               AskAgain* again) {
    if (!is_shared_blob_id(blob_id)) throw UnreadableShared("error", std::string(kBadBlobIdText));
    // Each try is a whole new request, opened and matched to its id afresh; nothing of a bad
    // answer is kept.
    return asked_again(again, [&] { return fetch_shared_version_once(context, state, book_key, blob_id); });
}

json::Value upload_shared_blob(std::string_view path, std::string_view token, std::span<const std::uint8_t> sealed) {
    const std::string answer = cloud::cloud_put_blob(path, token, sealed);
    try {
        return json::parse(answer);
    } catch (const json::ParseError& e) {
        // Thrown after the PUT was answered, so the service may hold the blob even though the
        // caller sees a failure.
        throw BodyError("error", e.what());
    }
}

std::string shared_blob_path(const CollabState& state, std::string_view blob_id) {
    // The id goes into the path unescaped, so it must be hex digits only. This is a plain
    // BodyError, which a handler for UnreadableShared doesn't catch; fetch_shared_version checks
    // first and throws that type itself.
    if (!is_shared_blob_id(blob_id)) throw BodyError("error", std::string(kBadBlobIdText));
    return shared_book_path(state) + "/blobs/" + std::string(blob_id);
}

std::string version_manifest_text(const CollabState& state, const VersionFileList& files, std::string_view created_at,
                                  const ReplacedFiles& replaced, const ReplacedFiles& unread) {
    json::Array list;
    list.reserve(files.size());
    // The map gives the files in path order, so the list doesn't depend on the order in which they
    // were added.
    for (const auto& [path, blob] : files) list.push_back(json::Value::object({{"blob", blob}, {"path", path}}));
    json::Value manifest = json::Value::object({{"appVersion", config::kVersionText},
                                                {"bookId", state.book_id},
                                                {"collabId", state.collab_id},
                                                {"createdAt", created_at},
                                                {"files", json::Value(std::move(list))},
                                                {"format", 1}});
    // Readers before it pass over a member they don't know, so the format
    // stays 1 and their versions still read here.
    if (!replaced.empty()) manifest["replaced"] = other_members_list(replaced);
    // An empty list is left out altogether, and read_version_files reads its absence as an empty
    // one.
    if (!unread.empty()) manifest["unread"] = other_members_list(unread);
    return json::to_compact(manifest);
}

std::string seal_version_manifest(std::span<const std::uint8_t> book_key, const CollabState& state,
                                  std::string_view version_id, std::string_view manifest_text) {
    // `version_id` must be the one version_record sends as snapshotId, since a reader opens the
    // manifest with the id it asked for.
    return crypto::base64_encode(cloud::seal_manifest(book_key, state.collab_id, version_id, bytes_of(manifest_text)));
}

json::Value version_record(std::string_view version_id, const std::optional<std::string>& parent_id,
                           std::string manifest_b64, const VersionFileList& files, std::uint64_t total_size,
                           std::string_view author) {
    std::set<std::string> ids;
    // Files with the same content share a blob id, so three paths of which two are alike give two
    // ids. The set also sorts them.
    for (const auto& [path, blob] : files) ids.insert(blob);
    json::Array blob_ids(ids.begin(), ids.end());
    return json::Value::object({{"authorName", author},
                                {"blobIds", json::Value(std::move(blob_ids))},
                                {"manifest", std::move(manifest_b64)},
                                {"parentId", parent_id ? json::Value(*parent_id) : json::Value()},
                                {"snapshotId", version_id},
                                {"totalSize", total_size}});
}

std::map<std::string, std::string> snapshot_file_entries(const json::Value& manifest) {
    std::map<std::string, std::string> entries;
    const json::Value* files = manifest.find("files");
    // A manifest without a list of files reads as a version with no files, not as an error.
    if (!files || !files->is_array()) return entries;
    for (const auto& file : files->as_array()) {
        const json::Value* path = file.find("path");
        const json::Value* blob = file.find("blob");
        if (path && path->is_string() && blob && blob->is_string()) {
            // insert_or_assign makes the last element of a path win, where emplace would keep the
            // first. Neither names nor ids are checked here; read_version_files does that.
            entries.insert_or_assign(path->as_string(), blob->as_string());
        }
    }
    return entries;
}

}  // namespace orvik::collab
