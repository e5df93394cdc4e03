#pragma once
// The cloud world of the fuzzing process: a home (fuzz_home.h) whose
// library holds one book, the application handle with its managed states,
// a signed-in session with a fixed master key, and the scripted service
// (scripted_service.h) in place of the network. Also the answers of a real
// cloud backup of that book, sealed as the program seals them, for seeds.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/cloud_state.h"
#include "app/managed_states.h"
#include "base/secret.h"
#include "cloud/crypto.h"
#include "cloud/session.h"
#include "cloud/sync/blobs.h"
#include "cloud/sync/book_files.h"
#include "commands/library/create_project.h"
#include "commands/library/listing.h"
#include "dispatch/events.h"
#include "fuzz_home.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/cloud_crypto.h"
#include "records/record.h"
#include "scripted_service.h"

namespace orvik::fuzz {

inline ScriptedService& scripted_service() {
    static ScriptedService service;
    return service;
}

//! A key of 32 bytes from `first` upwards.
inline SecretKey fixed_key(std::uint8_t first) {
    std::array<std::uint8_t, SecretKey::kSize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return SecretKey(std::span<const std::uint8_t, SecretKey::kSize>(bytes));
}

inline std::string b64(std::span<const std::uint8_t> bytes) { return crypto::base64_encode(bytes); }
inline std::string b64(const std::vector<std::uint8_t>& bytes) { return crypto::base64_encode(bytes); }

inline constexpr std::string_view kToken = "ada.token";

class CloudWorld {
public:
    CloudWorld() : home_("cloud"), app_(events_) {
        scripted_service();
        app::register_managed_states(app_.states());
        cloud::install_session(cloud_state(),
                               cloud::Session{"ada@example.com", SecretText(std::string(kToken)), master_key()});
        const auto created = library::create_project("Saga", "", "Ann", "", "novel");
        folder_ = created.folder_name;
        book_id_ = created.manifest.id;
        library::list_projects();
        home_.keep_as_template();
    }

    FuzzHome& home() { return home_; }
    app::App& app() { return app_; }
    app::CloudState& cloud_state() { return app_.state<app::CloudState>(); }
    const std::string& folder() const { return folder_; }
    //! The id of the library's book.
    const std::string& book_id() const { return book_id_; }

    static SecretKey master_key() { return fixed_key(1); }
    static SecretKey book_key() { return fixed_key(101); }

    //! The service's answers of a cloud backup of the library's book, as
    //! that book under `book_id`: the book list, the book's record, its
    //! manifest and every blob, sealed as the program seals them.
    std::string cloud_backup_routes(const std::string& book_id) const {
        const SecretKey key = book_key();
        auto gathered = cloud::gather_backup_files(home_.library(), folder_, false);
        auto& book = std::get<cloud::GatheredBook>(gathered);
        book.manifest.id = book_id;
        auto hashed = std::get<std::vector<cloud::HashedFile>>(
            cloud::hash_backup_files(book.files, home_.outside() / "cache", key));
        const std::string snapshot = "1767225600000-aff891ed";
        const std::string manifest =
            cloud::backup_manifest_json(book, folder_, hashed, std::chrono::system_clock::time_point{});
        const std::string path = "/v1/books/" + book_id;
        std::uint64_t total = 0;
        for (const auto& file : hashed) total += file.size;
        std::string routes = ScriptedService::route(
            "/v1/books",
            json::Value::object({{"books", json::Value::array({json::Value::object({{"bookId", book_id}})})}}));
        const auto wrapped = cloud::seal(master_key().span(), key.span(), cloud::as_bytes(cloud::book_key_ad(book_id)));
        const json::Value snapshot_info = json::Value::object(
            {{"id", snapshot}, {"createdAt", 1767225600000}, {"fileCount", hashed.size()}, {"totalSize", total}});
        routes += ScriptedService::route(path, json::Value::object({{"snapshots", json::Value::array({snapshot_info})},
                                                                    {"wrappedBK", b64(wrapped)}}));
        const auto sealed = cloud::seal_manifest(key.span(), book_id, snapshot, cloud::as_bytes(manifest));
        routes +=
            ScriptedService::route(path + "/snapshots/" + snapshot, json::Value::object({{"manifest", b64(sealed)}}));
        for (const auto& file : hashed) {
            const std::string content = read_all(file.file_path);
            const auto blob = cloud::seal_blob(key.span(), book_id, file.blob_id, cloud::as_bytes(content));
            routes += ScriptedService::route(path + "/blobs/" + file.blob_id, 200,
                                             std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
        }
        return routes;
    }

    static std::string read_all(const std::filesystem::path& path) {
        std::string out;
        FILE* f = std::fopen(path.c_str(), "rb");
        ORVIK_FUZZ_CHECK(f != nullptr);
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
        return out;
    }

private:
    FuzzHome home_;
    dispatch::NullEventSink events_;
    app::App app_;
    std::string folder_;
    std::string book_id_;
};

inline CloudWorld& cloud_world() {
    static CloudWorld world;
    return world;
}

//! Writes the seed into the folder named by ORVIK_FUZZ_WRITE_SEEDS, when set.
inline bool writing_seeds() { return std::getenv("ORVIK_FUZZ_WRITE_SEEDS") != nullptr; }
inline void write_seed(std::string_view name, std::string_view bytes) {
    const std::filesystem::path folder = std::getenv("ORVIK_FUZZ_WRITE_SEEDS");
    std::filesystem::create_directories(folder);
    write_file(folder / std::string(name), bytes);
}

}  // namespace orvik::fuzz
