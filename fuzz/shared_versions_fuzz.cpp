// libFuzzer target for shared versions: what the members of a shared book
// saved, as the service hands it over, taken in by a sync (sync_shared_book:
// the book's info and key, the version list, each version's sealed
// manifest and blobs, the merge into the book folder, the push) and by a
// join (join_shared_book, as a member: the account's private key, the book
// key sealed to it, the head and the versions up to it). The service is a
// scripted stand-in in process (scripted_service.h); the input's first byte
// picks the sync (even) or the join (odd), the rest are its routes.
//
// Besides not crashing or hanging, it checks what must always hold: every
// failure is a BodyError; nothing is written beside the library and the
// application folder; a local file the sync removes was one the service
// holds (its bytes are the last synced version) or is still in the book
// (in the scene's history, or set aside); a join that succeeds adds the one
// book it names, which the library lists, and a failed one adds nothing.
//
// The seeds are the answers of versions the program itself sealed: run the
// target with ORVIK_FUZZ_WRITE_SEEDS=<folder> to write them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/managed_states.h"
#include "base/error.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/joining.h"
#include "cloud/collab/sync.h"
#include "cloud/collab/versions.h"
#include "cloud/crypto.h"
#include "cloud/exchange/shared_files.h"
#include "commands/library/create_project.h"
#include "commands/library/listing.h"
#include "dispatch/events.h"
#include "fuzz_cloud.h"
#include "fuzz_home.h"
#include "fuzz_support.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/collab.h"
#include "scripted_service.h"

using namespace orvik;
namespace fs = std::filesystem;
using fuzz::ScriptedService;

namespace {

constexpr std::string_view kOwnerHandle = "ada";
constexpr std::string_view kJoinedId = "collab-3c1d9e2f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kFirstVersion = "1767225600000-0000a001";
constexpr std::string_view kSecondVersion = "1767225660000-0000b002";

json::Value paragraph(std::string_view text) {
    return json::Value::object(
        {{"type", "paragraph"},
         {"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", std::string(text)}})})}});
}

std::string scene_text(const std::string& id, std::initializer_list<std::string_view> paragraphs) {
    json::Array nodes;
    for (auto p : paragraphs) nodes.push_back(paragraph(p));
    return json::to_pretty(
        json::Value::object({{"schemaVersion", 1},
                             {"id", id},
                             {"wordCount", 0},
                             {"updatedAt", "2024-01-01T00:00:00+00:00"},
                             {"doc", json::Value::object({{"type", "doc"}, {"content", json::Value(nodes)}})}}));
}

// Every file below a folder: relative path -> bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file() && !it->is_symlink()) {
            out[fs::relative(it->path(), folder).string()] = fuzz::CloudWorld::read_all(it->path());
        }
    }
    return out;
}

struct World {
    fuzz::FuzzHome home{"shared"};
    dispatch::NullEventSink events;
    app::App app{events};
    SecretKey master = fuzz::CloudWorld::master_key();
    SecretKey book_key = fuzz::CloudWorld::book_key();
    SecretKey private_key = fuzz::fixed_key(201);
    std::string folder;
    records::CollabState state;
    std::string scene_path;  // the shared path of the book's scene
    std::string scene_id;
    std::map<std::string, std::string> template_files;  // of the book folder

    World() {
        app::register_managed_states(app.states());
        // Each answer that may pass is asked for once more, at once.
        collab::set_ask_again_plan(collab::AskAgainPlan{{std::chrono::milliseconds(0)}, std::chrono::milliseconds(0)});
        const auto created = library::create_project("Saga", "One", "Ann", "", "novel");
        folder = created.folder_name;
        const fs::path book = home.library() / folder;
        scene_id = created.manifest.structure.at(0).scenes.at(0).id;
        scene_path = "scenes/" + scene_id + ".json";
        fuzz::write_file(book / scene_path, scene_text(scene_id, {"One", "Two", "Three"}));
        fs::create_directories(book / "manuscript");
        fuzz::write_file(book / "manuscript" / "notes.txt", "Notes of the last sync.\n");

        state.book_id = created.manifest.id;
        state.collab_id = collab::service_id_for(state.book_id);
        state.owner_handle = kOwnerHandle;
        state.owner_email = "ada@example.com";
        state.role = "owner";
        state.last_snapshot = std::string(kFirstVersion);
        state.last_synced_at = 1767225600000;
        for (const auto& [path, bytes] : exchange::collect_shared_files(book)) state.base[path] = blob_id(bytes);
        collab::write_collab_state(home.app_folder(), state);
        // Changed here since the last sync: a paragraph at the end.
        fuzz::write_file(book / scene_path, scene_text(scene_id, {"One", "Two", "Three", "Mine"}));
        template_files = files_below(book);
        library::list_projects();
        home.keep_as_template();
    }

    collab::CollabContext context() const {
        return collab::CollabContext{home.library(), home.app_folder(), SecretText(std::string(fuzz::kToken)), master};
    }

    std::string blob_id(std::string_view bytes) const {
        return cloud::blob_id(book_key.span(), cloud::as_bytes(bytes));
    }

    // ---- seeds ----------------------------------------------------------------------

    // The answers of one version of `files` (path -> bytes) for the book of
    // `of`, and of every blob.
    std::string version_routes(const records::CollabState& of, std::string_view version_id,
                               const std::map<std::string, std::string>& files) const {
        const std::string path = collab::shared_book_path(of);
        collab::VersionFileList list;
        for (const auto& [name, bytes] : files) list[name] = blob_id(bytes);
        const std::string text = collab::version_manifest_text(of, list, "2026-01-01T00:00:00+00:00");
        std::string routes = ScriptedService::route(
            path + "/snapshots/" + std::string(version_id),
            json::Value::object({{"manifest", collab::seal_version_manifest(book_key.span(), of, version_id, text)},
                                 {"snapshotId", std::string(version_id)}}));
        for (const auto& [name, bytes] : files) {
            const std::string id = blob_id(bytes);
            const auto sealed = cloud::seal_blob(book_key.span(), of.collab_id, id, cloud::as_bytes(bytes));
            routes +=
                ScriptedService::route(path + "/blobs/" + id, 200,
                                       std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
        }
        return routes;
    }

    // A co-writer's version after the last sync: `change` applied to the
    // files of the last sync (an empty text removes the file).
    std::string sync_seed(const std::map<std::string, std::string>& change) const {
        const std::string path = collab::shared_book_path(state);
        const auto wrapped =
            cloud::seal(master.span(), book_key.span(), cloud::as_bytes(cloud::book_key_ad(state.collab_id)));
        std::string routes =
            ScriptedService::route(path + "/info", json::Value::object({{"role", "owner"},
                                                                        {"wrappedBK", fuzz::b64(wrapped)},
                                                                        {"head", std::string(kSecondVersion)},
                                                                        {"others", 1}}));
        routes += ScriptedService::route(
            path + "/snapshots?after=" + std::string(kFirstVersion),
            json::Value::object(
                {{"snapshots",
                  json::Value::array({json::Value::object(
                      {{"id", std::string(kSecondVersion)}, {"authorRole", "cowriter"}, {"authorName", "Bob"}})})}}));
        std::map<std::string, std::string> files = base_files();
        for (const auto& [name, bytes] : change) {
            if (bytes.empty()) {
                files.erase(name);
            } else {
                files[name] = bytes;
            }
        }
        routes += version_routes(state, kSecondVersion, files);
        // The service holds the last synced version's files too.
        routes += version_routes(state, kFirstVersion, base_files());
        routes +=
            ScriptedService::route(path + "/blobs/check", json::Value::object({{"missing", json::Value::array({})}}));
        routes += ScriptedService::route(path + "/snapshots", json::Value::object({{"ok", true}}));
        return std::string(1, '\0') + routes;
    }

    // The shared files as the last sync left them.
    std::map<std::string, std::string> base_files() const {
        auto files = exchange::collect_shared_files(home.library() / folder);
        files[scene_path] = scene_text(scene_id, {"One", "Two", "Three"});
        return files;
    }

    // A member's join of another book: the account's keys, the book's info
    // with its key sealed to the account, and two versions.
    std::string join_seed() const {
        records::CollabState joined;
        joined.book_id = std::string(kJoinedId.substr(7));
        joined.collab_id = std::string(kJoinedId);
        joined.owner_handle = kOwnerHandle;
        const std::string path = collab::shared_book_path(joined);
        const auto pub = cloud::public_key_of(
            std::span<const std::uint8_t, SecretKey::kSize>(private_key.span().data(), SecretKey::kSize));
        const auto sealed_key = cloud::seal_to_public_key(pub, book_key.span(),
                                                          cloud::as_bytes(cloud::shared_book_key_ad(joined.collab_id)));
        const auto wrapped_priv =
            cloud::seal(master.span(), private_key.span(), cloud::as_bytes(cloud::kAccountPrivAd));
        std::string routes = ScriptedService::route(
            path + "/info",
            json::Value::object(
                {{"role", "editor"}, {"wrappedBK", fuzz::b64(sealed_key)}, {"head", std::string(kSecondVersion)}}));
        routes += ScriptedService::route("/v1/me", json::Value::object({{"wrappedPriv", fuzz::b64(wrapped_priv)}}));
        routes += ScriptedService::route(
            path + "/snapshots",
            json::Value::object(
                {{"snapshots", json::Value::array({json::Value::object({{"id", std::string(kFirstVersion)},
                                                                        {"authorRole", "owner"},
                                                                        {"authorName", "Ada"}}),
                                                   json::Value::object({{"id", std::string(kSecondVersion)},
                                                                        {"authorRole", "commenter"},
                                                                        {"authorName", "Cy"}})})}}));
        std::map<std::string, std::string> files = base_files();
        std::string book_json = files.at("book.json");
        routes += version_routes(joined, kFirstVersion, files);
        files["comments.json"] = R"({"schemaVersion":1,"threads":[{"id":"t1","body":"Nice.","replies":[]}]})";
        files[scene_path] = scene_text(scene_id, {"One", "Cy rewrote this"});
        routes += version_routes(joined, kSecondVersion, files);
        return std::string(1, '\1') + routes;
    }
};

World& world() {
    static World w;
    return w;
}

void sync(World& w) {
    const fs::path book = w.home.library() / w.folder;
    try {
        const auto status = collab::sync_shared_book(w.app, w.context(), w.folder, false);
        fuzz::note("synced", rec::to_compact(status));
    } catch (const BodyError& e) {
        fuzz::note("refused", e.what());
    }
    w.home.check_confined();
    // A file removed from the book is held by the service, or kept in it.
    const auto now = files_below(book);
    std::set<std::string> kept;
    for (const auto& [path, bytes] : now) kept.insert(bytes);
    for (const auto& [path, bytes] : w.template_files) {
        if (now.contains(path)) continue;
        const auto base = w.state.base.find(path);
        const bool held = base != w.state.base.end() && base->second == w.blob_id(bytes);
        ORVIK_FUZZ_CHECK(held || kept.contains(bytes));
    }
}

void join(World& w) {
    const std::set<std::string> before = fuzz::FuzzHome::names_in(w.home.library());
    std::string folder;
    bool joined = false;
    try {
        std::vector<std::string> warnings;
        folder = collab::join_shared_book(
            w.context(), kOwnerHandle, kJoinedId, "ada@example.com", [](std::uint64_t, std::uint64_t) {}, &warnings);
        joined = true;
        fuzz::note("joined", folder);
        for (const auto& warning : warnings) fuzz::note("warning", warning);
    } catch (const BodyError& e) {
        fuzz::note("refused", e.what());
    }
    w.home.check_confined();
    std::set<std::string> after = fuzz::FuzzHome::names_in(w.home.library());
    if (!joined) {
        ORVIK_FUZZ_CHECK(after == before);
        return;
    }
    ORVIK_FUZZ_CHECK(!before.contains(folder) && after.erase(folder) == 1 && after == before);
    bool listed = false;
    for (const auto& book : library::list_projects()) listed = listed || book.folder_name == folder;
    ORVIK_FUZZ_CHECK(listed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    World& w = world();
    if (fuzz::writing_seeds()) {
        const std::string bob = scene_text(w.scene_id, {"Bob begins", "One", "Two", "Three"});
        fuzz::write_seed("sync_scene_change.bin", w.sync_seed({{w.scene_path, bob}}));
        fuzz::write_seed("sync_removals.bin", w.sync_seed({{"manuscript/notes.txt", ""},
                                                           {"comments.json", R"({"schemaVersion":1,"threads":[]})"}}));
        fuzz::write_seed("sync_scene_removed.bin", w.sync_seed({{w.scene_path, ""}}));
        fuzz::write_seed("sync_conflict.bin",
                         w.sync_seed({{w.scene_path, scene_text(w.scene_id, {"One", "Two", "Three", "Theirs"})},
                                      {"manuscript/notes.txt/inner.txt", "a file below a file"}}));
        fuzz::write_seed("join.bin", w.join_seed());
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = world();
    w.home.restore();
    fuzz::scripted_service().load(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] % 2 == 0) {
        sync(w);
    } else {
        join(w);
    }
    return 0;
}
