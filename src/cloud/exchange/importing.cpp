/*
 * Turns the first share file of a book into a new book in the library, and starts the exchange
 * that its later files continue. import_shared_book checks the file, builds a manifest from its
 * "book.json", fills a staging folder with the other files, and moves that folder into the library
 * under a free name. Files that can't be held or written are left out with a warning and don't
 * stop the import. The exchange state is written last and records as the common base what was
 * taken.
 */
#include "cloud/exchange/importing.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/leftovers.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/file_merge.h"
#include "cloud/exchange/making.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/shared_files.h"
#include "cloud/exchange/staging.h"
#include "cloud/merge/not_taken.h"
#include "commands/images/covers.h"
#include "commands/library/folder_moves.h"
#include "commands/paths/book_paths.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/book_manifest.h"
#include "records/structure.h"

namespace orvik::exchange {

namespace fs = std::filesystem;
using json::Value;

namespace {

// Only an unsigned whole number counts as a round; a missing member or another kind of value gives
// the fallback.
std::uint32_t header_round(const Value& header, std::uint32_t fallback) {
    const Value* round = header.find("round");
    if (round && round->kind() == json::Kind::U64) return static_cast<std::uint32_t>(round->as_u64());
    return fallback;
}

}  // namespace

fs::path move_into_library(const fs::path& assembled, const fs::path& library, std::string_view title) {
    // The free name is looked for anew on each pass, because another program may take it before
    // the move. Only "file exists" is tried again, for 20 more passes after the first; another
    // error is thrown at once.
    for (int attempt = 0;; ++attempt) {
        const fs::path target = paths::unique_project_folder_for_move(library, title);
        const std::error_code ec = move_over_placeholder(assembled, target);
        if (!ec) return target;
        if (ec != std::errc::file_exists || attempt >= 20) throw io_error_body(ec);
    }
}

std::optional<std::string> find_book_folder_by_id(const fs::path& library, std::string_view book_id) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // A listing that breaks off partway is still searched as far as it got; only one that gave no
    // entries ends here.
    if (ec && entries.empty()) return std::nullopt;
    // Directory order is not fixed, so sorting makes the answer the same each time when two
    // folders hold the same id.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& entry : entries) {
        std::error_code read_ec;
        auto bytes = try_read_regular_file(entry / "manifest.json", read_ec, max_file_bytes(FileKind::Manifest));
        if (!bytes) continue;
        try {
            const Value manifest = json::parse(*bytes);
            // A manifest without a string id, or one that doesn't parse, is passed over, so one
            // damaged book doesn't hide the others.
            const Value* id = manifest.find("id");
            if (id && id->is_string() && id->as_string() == book_id) return utf8_lossy(entry.filename().native());
        } catch (const json::ParseError&) {
        }
    }
    return std::nullopt;
}

Value imported_manifest(const Value& description, std::string_view book_id, std::string_view title,
                        const std::string& stamp) {
    Value manifest(json::Object{});
    manifest["schemaVersion"] = Value(1);
    manifest["id"] = Value(book_id);
    manifest["title"] = Value(title);
    for (std::string_view key : {"subtitle", "author", "synopsis", "bookType"})
        manifest[key] = described_text(description, key);
    // The cover starts as a generated one with a seed made here; it isn't read from the
    // description.
    manifest["coverImage"] = Value::object({{"kind", "generated"},
                                            {"path", Value()},
                                            {"generatedSeed", rec::to_value(images::generate_cover_seed())}});
    manifest["createdAt"] = Value(stamp);
    manifest["updatedAt"] = Value(stamp);
    manifest["lastEditPosition"] = Value::object({{"chapterId", Value()}, {"sceneId", Value()}});
    const Value* structure = description.find("structure");
    // A structure that can't be read becomes an empty list, so the manifest always has the member.
    // "document" below differs: it is left out unless the description holds an object.
    manifest["structure"] = structure && readable_structure(*structure) ? *structure : Value(json::Array{});
    manifest["characters"] = Value(json::Array{});
    manifest["lore"] = Value::object({{"hasContent", false}});
    manifest["boardColumns"] = Value(json::Array{});
    manifest["argumentBoardColumns"] = Value(json::Array{});
    if (const Value* document = description.find("document"); document && document->is_object()) {
        manifest["document"] = *document;
    }
    return manifest;
}

records::ExchangeOpenResult import_shared_book(const ExchangeDirs& dirs, const ShareFileContents& contents,
                                               std::string_view exchange_id, std::string_view file_id,
                                               std::string_view book_id) {
    // The refusals from here to the parsing of "book.json" come before anything is written, so a
    // refused file leaves the library as it was.
    if (header_text(contents.header, "kind") != "invite") {
        throw exchange_error("need_first",
                             "This file continues a book you don't have yet. Open the first file you were sent for "
                             "it before this one.");
    }
    // The new book keeps the shared id. A second copy would put two folders under one id, and a
    // search by id would find only the first by name.
    if (find_book_folder_by_id(dirs.library, book_id)) {
        throw exchange_error("already_have", "You already have this book on this computer.");
    }
    auto book_json = contents.files.find("book.json");
    if (book_json == contents.files.end()) throw exchange_error("not_a_share", "That file has no book details.");
    Value description;
    try {
        description = json::parse(book_json->second);
    } catch (const json::ParseError&) {
        throw damaged_book_details_error();
    }
    const Value* title_member = description.find("title");
    const std::string title = title_member && title_member->is_string() ? title_member->as_string() : "Untitled";
    const Value manifest = imported_manifest(description, book_id, title, now_rfc3339());

    fs::path folder;
    std::vector<std::string> warnings;
    std::set<std::string> not_held;
    merge::NotTakenFiles resend;
    {
        // The book is put together here and reaches its final name only by the move that ends this
        // block. A throw before that leaves no half-filled book under its title.
        const BookStaging staging(dirs.library, kJoinStaging.prefix);
        const fs::path& book = staging.book();
        if (auto write_ec = try_write_file_atomic(book / "manifest.json", json::to_pretty(manifest))) {
            throw io_error_body(write_ec);
        }
        apply_shared_page(book, description);
        // As an update does: a name no folder here holds is passed over, and
        // so is a file whose write fails for it alone, which the first
        // update from here then asks for again.
        std::set<std::string> names;
        // Each path is judged against all the others, so the set has to be complete before the
        // first file is written.
        for (const auto& [path, _] : contents.files) names.insert(path);
        for (const auto& file : contents.files) {
            // Plain names: a lambda may not capture a structured binding in every compiler.
            const std::string& path = file.first;
            const auto& bytes = file.second;
            if (path == "book.json") continue;
            if (!holdable_among(names, path)) {
                warnings.push_back(change_not_taken_text(path, kNotAFileNameReason));
                // Such a path stays out of the base but isn't put in resend: the name would be
                // refused again.
                not_held.insert(path);
            } else if (auto failure = failure_of_one_file(book, [&] { write_shared_file(book, path, bytes); })) {
                warnings.push_back(received_file_not_written(path, *failure));
                not_held.insert(path);
                // Unlike a refused name, this path joins both sets: not_held keeps it out of the
                // base, resend has it asked for.
                resend.emplace(path, received_change(&bytes));
            }
        }
        // The library must be able to list the book: read the written
        // manifest back through its reader before the book appears.
        try {
            rec::from_bytes<records::BookManifest>(read_regular_file(book / "manifest.json", FileKind::Manifest));
        } catch (const json::ParseError&) {
            throw damaged_book_details_error();
        }
        folder = move_into_library(book, dirs.library, title);
    }
    // The name comes from the folder really made, which can differ from the title when that name
    // was taken.
    const std::string folder_name = utf8_lossy(folder.filename().native());

    records::ExchangeState state;
    state.exchange_id = std::string(exchange_id);
    state.book_id = std::string(book_id);
    state.role = header_text(contents.header, "recipientRole");
    state.partner_role = "owner";
    state.partner_name = header_text(contents.header, "fromName");
    state.round = header_round(contents.header, 1);
    state.last_at = now_unix_millis();
    // The base lists what both sides now hold. A path that wasn't written must stay out, or its
    // absence could pass for a deletion made here. "book.json" is included although the loop above
    // skipped it, because its content went into the manifest. With "book.json", "a" and "b"
    // received and "b" not written, the base names "book.json" and "a".
    for (const auto& [path, bytes] : contents.files) {
        if (not_held.contains(path)) continue;
        state.base.emplace(path, file_digest(bytes));
        // The digest is enough to see that a file changed; merging both sides' changes needs the
        // text itself.
        if (keeps_base_text(path, bytes)) state.base_text.emplace(path, base_text_of(bytes));
    }
    state.seen.push_back(std::string(file_id));
    keep_resend(state, resend);
    // Written after the move, so a book that never reached the library leaves no exchange behind.
    write_exchange_state(dirs.app_folder, state);

    records::ExchangeOpenResult result;
    result.kind = "new";
    result.folder = folder_name;
    result.title = title;
    result.from = state.partner_name;
    result.role = state.role;
    result.warnings = std::move(warnings);
    return result;
}

}  // namespace orvik::exchange
