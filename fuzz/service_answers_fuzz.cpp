// libFuzzer target for what the cloud service answers, read as the program
// reads it. The input's first byte picks the reader; the rest is its input:
//   0  the request core's decoding of a failed answer (read_error_body, and
//      cloud_request's decoding of any answer): u16 status, then the body;
//   1  the account's key derivation settings (read_kdf_params) from JSON;
//   2  the account's base64 replies (decode_base64_reply);
//   3  the account's salt answer (fetch_salt) from a scripted service;
//   4  the cloud backup's book list (cloud_list_books) from a scripted
//      service: each book's record, its wrapped key, its newest manifest;
//   5  the cloud backup's restore (restore_cloud_book) from a scripted
//      service: the record, the manifest's file list, every blob.
// The scripted service's routes are laid out as fuzz/scripted_service.h says.
//
// Besides not crashing, it checks what must always hold: every failure is a
// BodyError whose written form is an object with a text code and message;
// settings that read are 32-bit and write back the same; a base64 reply
// that decodes encodes back to the same text; a restore adds exactly one
// book that the library lists, or nothing at all, and writes nothing
// outside the library.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/managed_states.h"
#include "base/http_get.h"
#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/session.h"
#include "cloud/sync/restore.h"
#include "commands/library/listing.h"
#include "dispatch/events.h"
#include "fuzz_cloud.h"
#include "fuzz_home.h"
#include "fuzz_support.h"
#include "json/reader.h"
#include "records/cloud_crypto.h"
#include "records/error_body.h"
#include "scripted_service.h"

using namespace orvik;

namespace {

void check_error_body(const records::ErrorBody& body) {
    const json::Value written = records::write_error_body(body);
    ORVIK_FUZZ_CHECK(written.is_object());
    const json::Value* code = written.find("code");
    const json::Value* message = written.find("message");
    ORVIK_FUZZ_CHECK(code && code->is_string() && message && message->is_string());
    ORVIK_FUZZ_CHECK(written.find("extra") != nullptr);
}

// Runs a step that reads an answer: it succeeds, or fails with a BodyError.
template <class Step>
bool answered(Step&& step) {
    try {
        step();
        return true;
    } catch (const BodyError& e) {
        fuzz::note(e.body().code, e.what());
        check_error_body(e.body());
        return false;
    }
}

void error_decoding(std::string_view input) {
    if (input.size() < 2) return;
    HttpExchange exchange;
    exchange.status = (static_cast<std::uint8_t>(input[0]) << 8) | static_cast<std::uint8_t>(input[1]);
    const fuzz::ExactBlock body(input.substr(2));
    exchange.body = std::string(body.view());
    check_error_body(cloud::read_error_body(exchange));
    check_error_body(cloud::transport_error_body(exchange));
    // The whole core: the answer as the service's to a GET and to a POST.
    fuzz::ScriptedService& service = fuzz::scripted_service();
    for (cloud::Method method : {cloud::Method::Get, cloud::Method::Post}) {
        service.load(fuzz::ScriptedService::route("/v1/x", exchange.status, exchange.body));
        answered([&] { cloud::cloud_request(method, "/v1/x", "token", json::Value::object({})); });
    }
}

void kdf_settings(std::string_view input) {
    const fuzz::ExactBlock block(input);
    json::Value value;
    try {
        value = json::parse(block.view());
    } catch (const json::ParseError&) {
        return;
    }
    cloud::KdfParams params;
    if (!answered([&] { params = cloud::read_kdf_params(value); })) return;
    ORVIK_FUZZ_CHECK(cloud::read_kdf_params(cloud::kdf_params_to_value(params)) == params);
}

void base64_reply(std::string_view input) {
    const fuzz::ExactBlock block(input);
    std::vector<std::uint8_t> bytes;
    if (!answered([&] { bytes = cloud::decode_base64_reply(block.view()); })) return;
    ORVIK_FUZZ_CHECK(crypto::base64_encode(bytes) == input);
}

void salt_answer(std::string_view input) {
    fuzz::scripted_service().load(input);
    answered([] { cloud::fetch_salt("ada@example.com"); });
}

void book_list(std::string_view input) {
    fuzz::CloudWorld& world = fuzz::cloud_world();
    fuzz::scripted_service().load(input);
    answered([&] {
        for (const auto& book : cloud::cloud_list_books(world.app(), world.cloud_state())) {
            fuzz::note("listed", rec::to_compact(book));
            ORVIK_FUZZ_CHECK(!book.title.empty());
        }
    });
    world.home().check_confined();
}

// A book of the cloud that the library doesn't hold.
constexpr std::string_view kOtherBookId = "5d2f7c1e-8a3b-4c6d-9e0f-a1b2c3d4e5f6";

// The input's first byte: even restores the library's own book (as a copy),
// odd another one.
void restore(std::string_view input) {
    if (input.empty()) return;
    fuzz::CloudWorld& world = fuzz::cloud_world();
    world.home().restore();
    const std::string book_id = input[0] % 2 == 0 ? world.book_id() : std::string(kOtherBookId);
    const std::set<std::string> before = fuzz::FuzzHome::names_in(world.home().library());
    fuzz::scripted_service().load(input.substr(1));
    std::string folder;
    const bool restored = answered([&] {
        folder = cloud::restore_cloud_book(world.app(), world.cloud_state(), book_id, std::nullopt).folder_name;
        fuzz::note("restored", folder);
    });
    world.home().check_confined();
    std::set<std::string> after = fuzz::FuzzHome::names_in(world.home().library());
    if (!restored) {
        ORVIK_FUZZ_CHECK(after == before);
        return;
    }
    // The book, and the series folder of the kinds it brought.
    ORVIK_FUZZ_CHECK(!before.contains(folder) && after.erase(folder) == 1);
    after.erase("_series");
    ORVIK_FUZZ_CHECK(after == before);
    bool listed = false;
    for (const auto& book : library::list_projects()) listed = listed || book.folder_name == folder;
    ORVIK_FUZZ_CHECK(listed);
}

void write_seeds() {
    using fuzz::ScriptedService;
    using fuzz::write_seed;
    const auto status = [](int n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; };
    const auto write_seed_error = [](std::string_view name, const std::string& bytes) {
        write_seed(name, std::string(1, '\0') + bytes);
    };
    write_seed_error("error_401.bin", status(401) + R"({"error":"signed_out","message":"Sign in again."})");
    write_seed_error("error_429_extra.bin",
                     status(429) + R"({"error":"rate_limited","message":"Slow down.","retryAfter":30})");
    write_seed_error("error_500_text.bin", status(500) + "<html>Internal Server Error</html>");
    write_seed_error("error_array.bin", status(403) + R"([{"error":"x"}])");
    write_seed_error("error_message_number.bin", status(400) + R"({"error":7,"message":null})");
    write_seed_error("error_302.bin", status(302) + "");
    write_seed_error("ok_200.bin", status(200) + R"({"ok":true})");
    write_seed_error("ok_204_empty.bin", status(204));
    write_seed("kdf.json",
               "\x01"
               R"({"memoryKib":65536,"iterations":3,"parallelism":1})");
    write_seed("kdf_large.json",
               "\x01"
               R"({"memoryKib":4294967296,"iterations":3.0,"parallelism":-1})");
    write_seed("kdf_exponent.json",
               "\x01"
               R"({"memoryKib":1e3,"iterations":4294967295,"parallelism":0})");
    write_seed("base64.txt",
               "\x02"
               "c2FsdHNhbHRzYWx0c2FsdA==");
    write_seed("base64_one_pad.txt",
               "\x02"
               "YWI=");
    write_seed("base64_bad_bits.txt",
               "\x02"
               "YWJ=");
    write_seed("base64_url.txt",
               "\x02"
               "-_-_");
    const json::Value salt = json::Value::object(
        {{"salt", "c2FsdHNhbHRzYWx0c2FsdA=="},
         {"kdf", json::Value::object({{"memoryKib", 65536}, {"iterations", 3}, {"parallelism", 1}})}});
    write_seed("salt.bin", "\x03" + ScriptedService::route("/v1/auth/salt", salt));
    write_seed("salt_none.bin", "\x03" + ScriptedService::route("/v1/auth/salt", json::Value::object({})));
    fuzz::CloudWorld& world = fuzz::cloud_world();
    write_seed("book_list.bin", "\x04" + world.cloud_backup_routes(world.book_id()));
    write_seed("book_list_other.bin", "\x04" + world.cloud_backup_routes(std::string(kOtherBookId)));
    write_seed("restore_copy.bin", std::string{'\x05', '\x00'} + world.cloud_backup_routes(world.book_id()));
    write_seed("restore_new.bin", std::string{'\x05', '\x01'} + world.cloud_backup_routes(std::string(kOtherBookId)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::cloud_world();
    if (fuzz::writing_seeds()) {
        write_seeds();
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            error_decoding(input);
            break;
        case 1:
            kdf_settings(input);
            break;
        case 2:
            base64_reply(input);
            break;
        case 3:
            salt_answer(input);
            break;
        case 4:
            book_list(input);
            break;
        default:
            restore(input);
            break;
    }
    return 0;
}
