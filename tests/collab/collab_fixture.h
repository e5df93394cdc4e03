#pragma once
// The collaboration tests' world: the cloud tests' world (temporary home,
// loopback service, in-memory credential store) with the collaboration
// commands, and any number of clients on the one service, each with its own
// home (library and application folder) and its own signed-in account.
// `as(client)` points the environment at the client's home and puts its
// session in the slot, so the commands run as that client.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cloud/api.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/versions.h"
#include "cloud/collab_commands/register.h"
#include "cloud/crypto.h"
#include "cloud/session.h"
#include "cloud/collab_commands/lifecycle.h"
#include "cloud/cloud_fixture.h"
#include "records/cloud_crypto.h"
#include "short_pauses.h"
#include "support/file_helpers.h"

namespace orvik::testing {

// The ErrorBody that `action` throws; code "<none>" when it throws none.
template <class Action>
records::ErrorBody body_of(Action&& action) {
    try {
        action();
    } catch (const BodyError& e) {
        return e.body();
    }
    return {"<none>", "", nullptr};
}

struct CollabClient {
    std::string email;
    std::filesystem::path home;
    std::optional<cloud::Session> session;

    std::filesystem::path library() const { return home / "Documents" / "Orvik Author"; }
    std::filesystem::path app_folder() const { return home / ".local" / "share" / "com.pelmo.orvik-author"; }
};

class CollabTest : public CloudTest {
protected:
    CollabTest() { collab::register_collab_lifecycle_commands(harness_.registry()); }

    // A new client with its own home, signed up and signed in (and current).
    CollabClient& client(const std::string& email) {
        auto dir = std::make_unique<TempDir>();
        CollabClient& c = clients_[email];
        c.email = email;
        c.home = dir->path();
        homes_.push_back(std::move(dir));
        use_home(c.home);
        cloud::take_session(state());
        sign_up(email);
        c.session = cloud::current_session(app(), state());
        return c;
    }
    // Runs the next commands as this client.
    void as(const CollabClient& c) {
        use_home(c.home);
        cloud::take_session(state());
        if (c.session) cloud::install_session(state(), *c.session);
    }
    void use_home(const std::filesystem::path& home) {
        home_.environment().set("HOME", home.string());
        home_.environment().set("XDG_CONFIG_HOME", (home / ".config").string());
        home_.environment().set("XDG_DATA_HOME", (home / ".local" / "share").string());
    }
    collab::CollabContext context_of(const CollabClient& c) {
        as(c);
        return collab::require_cloud_session(app(), state());
    }

    // A book folder with a manifest and the given scene files (id -> JSON text).
    static std::filesystem::path make_book(const std::filesystem::path& library, const std::string& folder,
                                           const std::string& id, const std::string& title = "Quiet Harbour",
                                           const std::map<std::string, std::string>& scenes = {}) {
        const std::filesystem::path dir = library / folder;
        std::filesystem::create_directories(dir / "scenes");
        json::Value manifest = json::Value::object(
            {{"schemaVersion", 1},
             {"id", id},
             {"title", title},
             {"createdAt", "2024-01-01T00:00:00+00:00"},
             {"updatedAt", "2024-01-01T00:00:00+00:00"},
             {"subtitle", ""},
             {"author", ""},
             {"synopsis", ""},
             {"coverImage", json::Value::object({{"generatedSeed", json::Value::object({{"gradientFrom", "#000000"},
                                                                                        {"gradientTo", "#ffffff"}})},
                                                 {"kind", "generated"},
                                                 {"path", nullptr}})},
             {"lastEditPosition", json::Value::object({{"chapterId", nullptr}, {"sceneId", nullptr}})},
             {"structure", json::Value::array()},
             {"characters", json::Value::array()},
             {"lore", json::Value::object({{"hasContent", false}})},
             {"bookType", "fiction"}});
        write_text(dir / "manifest.json", json::to_compact(manifest));
        for (const auto& [scene, text] : scenes) write_text(dir / "scenes" / (scene + ".json"), text);
        return dir;
    }

    // Shares the owner's book with the member: the book key sealed to the
    // member's public key, as an accepted invitation leaves it.
    void share_with(const CollabClient& owner, const std::string& collab_id, const CollabClient& member,
                    const std::string& role) {
        collab::CollabState state;
        state.collab_id = collab_id;
        state.owner_handle = service_.handle_of(owner.email);
        const collab::CollabContext context = context_of(owner);
        collab::SharedBookInfo info = collab::fetch_shared_book_info(context, state);
        const auto account = service_.account(member.email);
        const json::Value* pub = account->material.find("pub");
        const auto public_key = crypto::base64_decode(pub->as_string());
        const auto sealed = cloud::seal_to_public_key(*public_key, info.book_key.span(),
                                                      cloud::as_bytes(cloud::shared_book_key_ad(collab_id)));
        service_.add_share(collab_id, member.email, TestShare{role, crypto::base64_encode(sealed)});
    }

    // Pushes one version of the given files (shared path -> bytes) with the
    // client's session, on top of the current head; gives its id.
    std::string push_files(const CollabClient& c, const collab::CollabState& state,
                           const std::map<std::string, std::string>& files) {
        const collab::CollabContext context = context_of(c);
        collab::SharedBookInfo info = collab::fetch_shared_book_info(context, state);
        collab::VersionFileList list;
        std::uint64_t total = 0;
        for (const auto& [path, bytes] : files) {
            const std::string id = cloud::blob_id(info.book_key.span(), cloud::as_bytes(bytes));
            list[path] = id;
            total += bytes.size();
            collab::upload_shared_blob(collab::shared_blob_path(state, id), context.token.view(),
                                       cloud::seal_blob(info.book_key.span(), state.collab_id, id, cloud::as_bytes(bytes)));
        }
        const std::string version = collab::new_version_id();
        const std::string text = collab::version_manifest_text(state, list, "2024-05-01T10:00:00+00:00");
        const json::Value* head = info.info.find("head");
        cloud::cloud_request(cloud::Method::Post, collab::shared_book_path(state) + "/snapshots", context.token.view(),
                             collab::version_record(version,
                                                    head && head->is_string() ? std::optional(head->as_string())
                                                                              : std::nullopt,
                                                    collab::seal_version_manifest(info.book_key.span(), state, version, text),
                                                    list, total, "ada"));
        return version;
    }

    // Adds a version whose manifest holds exactly these file entries (any
    // JSON), blobs sealed as given; for hostile versions.
    std::string add_raw_version(const CollabClient& owner, const collab::CollabState& state, const json::Value& files,
                                const std::map<std::string, std::string>& blob_contents) {
        const collab::CollabContext context = context_of(owner);
        collab::SharedBookInfo info = collab::fetch_shared_book_info(context, state);
        std::map<std::string, std::string> blobs;
        for (const auto& [id, bytes] : blob_contents) {
            const auto sealed = cloud::seal_blob(info.book_key.span(), state.collab_id, id, cloud::as_bytes(bytes));
            blobs[id] = std::string(sealed.begin(), sealed.end());
        }
        const std::string version = collab::new_version_id();
        const std::string text = json::to_compact(json::Value::object({{"files", files}, {"format", 1}}));
        service_.add_shared_version(
            state.collab_id, owner.email,
            json::Value::object({{"manifest", collab::seal_version_manifest(info.book_key.span(), state, version, text)},
                                 {"snapshotId", version}}),
            blobs);
        return version;
    }

    std::string blob_of(const CollabClient& owner, const collab::CollabState& state, const std::string& bytes) {
        const collab::CollabContext context = context_of(owner);
        collab::SharedBookInfo info = collab::fetch_shared_book_info(context, state);
        return cloud::blob_id(info.book_key.span(), cloud::as_bytes(bytes));
    }

    std::map<std::string, CollabClient> clients_;
    std::vector<std::unique_ptr<TempDir>> homes_;
    ShortAskAgainPauses short_pauses_;
};

}  // namespace orvik::testing
