/*
 * Builds a library book from the files of one shared version, for a join or for a restored copy.
 * Both entry points fill a `Variant` and run `download`, which turns book.json into the book's own
 * manifest first, then fetches and writes the other files one by one. All of it happens in the
 * working folder, and the move into the library comes last, so an exception before that leaves no
 * partial book there. A file that can't be written can be reported through `FilesNotWritten`
 * instead of ending the download.
 */
#include "cloud/collab/version_folder.h"

#include <optional>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "cloud/exchange/importing.h"
#include "cloud/exchange/received_files.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/book_manifest.h"

namespace orvik::collab {

namespace fs = std::filesystem;
using json::Value;

namespace {

// The view points into `bytes` and is valid only while that vector lives, so a temporary must not
// be passed where the view is kept.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What differs between a join and a restore. `no_details_text` is a view, so it must refer to text
// that outlives the download, as the constants passed below do.
struct Variant {
    std::string book_id;
    std::optional<std::string> title_suffix;  // restore only
    std::string_view no_details_text;
    const ProgressReporter* progress = nullptr;  // join only
};

std::string download(const VersionFileList& files, const CollabContext& context, const CollabState& state,
                     std::span<const std::uint8_t> book_key, const fs::path& working, const Variant& variant,
                     FilesNotWritten* not_written) {
    FilesNotWritten untold;
    // Lets the loop below record failures without testing for null when the caller doesn't want
    // them.
    if (!not_written) not_written = &untold;
    const auto description_entry = files.find("book.json");
    if (description_entry == files.end()) throw UnreadableShared("damaged", std::string(variant.no_details_text));
    Value description;
    {
        const std::vector<std::uint8_t> bytes = fetch_shared_version(context, state, book_key, description_entry->second);
        check_shared_content(description_entry->first, as_text(bytes));
        try {
            description = json::parse(as_text(bytes));
        } catch (const json::ParseError& e) {
            throw UnreadableShared("error", e.what());
        }
    }
    const Value* title_member = description.find("title");
    // A missing title, or one that isn't a string, becomes "Untitled". The suffix goes on
    // afterwards: "Tides" with the suffix "copy" gives "Tides (copy)", and a book without a title
    // gives "Untitled (copy)". The result serves both the manifest and the move into the library.
    std::string title = title_member && title_member->is_string() ? title_member->as_string() : "Untitled";
    if (variant.title_suffix) title += " (" + *variant.title_suffix + ")";

    // Only members of the manifest's own types are taken from the
    // description: a wrong type would make the book unreadable, and the
    // library would no longer list it.
    const Value manifest = exchange::imported_manifest(description, variant.book_id, title, now_rfc3339());
    if (const std::error_code ec = try_write_file_atomic(working / "manifest.json", json::to_pretty(manifest))) {
        throw BodyError("error", error_text(ec));
    }
    try {
        // The result is dropped: reading the file back only proves that it parses as a
        // `BookManifest`, before the remaining files are downloaded.
        rec::from_bytes<records::BookManifest>(read_regular_file(working / "manifest.json", FileKind::Manifest));
    } catch (const json::ParseError&) {
        throw UnreadableShared("damaged", std::string(variant.no_details_text));
    }
    exchange::apply_shared_page(working, description);

    const std::uint64_t total = files.size();
    // Starts at 1 because book.json is already done and counts in `total`. A version of four files
    // reports 1, 2, 3 and 4 of 4.
    std::uint64_t done = 1;
    if (variant.progress) (*variant.progress)(done, total);
    for (const auto& file : files) {
        // Plain names: a lambda may not capture a structured binding in every compiler.
        const std::string& path = file.first;
        const std::string& blob = file.second;
        if (path == "book.json") continue;
        {
            // Fetching and checking stay outside `failure_of_one_file`: content that can't be
            // fetched or fails its check ends the whole download, while a write failure returned
            // by that call costs this one file.
            const std::vector<std::uint8_t> content = fetch_shared_version(context, state, book_key, blob);
            check_shared_content(path, as_text(content));
            if (const auto failure = exchange::failure_of_one_file(
                    working, [&] { exchange::write_shared_file(working, path, as_text(content)); })) {
                not_written->warnings.push_back(exchange::received_file_not_written(path, *failure));
                not_written->paths.push_back(path);
            }
        }
        // Files that couldn't be written count as well, so the progress still reaches `total`.
        ++done;
        if (variant.progress) (*variant.progress)(done, total);
    }
    // The returned name is taken from the folder the move reports, not from `title`.
    const fs::path target = exchange::move_into_library(working, context.library, title);
    return utf8_lossy(target.filename().native());
}

}  // namespace

std::string download_version_for_join(const VersionFileList& files, const CollabContext& context,
                                      const CollabState& state, std::span<const std::uint8_t> book_key,
                                      std::string_view book_id, const fs::path& working_folder,
                                      const ProgressReporter& progress, FilesNotWritten* not_written) {
    // The caller chooses the book id, and the title stays as shared. `progress` is passed by
    // address, which is enough because it is used only during this call.
    return download(files, context, state, book_key, working_folder,
                    Variant{std::string(book_id), std::nullopt, kJoinNoDetailsText, &progress}, not_written);
}

std::string download_version_into(const VersionFileList& files, const CollabContext& context, const CollabState& state,
                                  std::span<const std::uint8_t> book_key, std::string_view title_suffix,
                                  const fs::path& working_folder, FilesNotWritten* not_written) {
    FilesNotWritten untold;
    if (!not_written) not_written = &untold;
    // A fresh id makes the restored copy a book of its own.
    return download(files, context, state, book_key, working_folder,
                    Variant{new_uuid_v4(), std::string(title_suffix), kRestoreNoDetailsText, nullptr}, not_written);
}

}  // namespace orvik::collab
