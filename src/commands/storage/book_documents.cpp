#include "commands/storage/book_documents.h"

#include <functional>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/names.h"
#include "base/text.h"
#include "cloud/merge/book_merge.h"
#include "cloud/merge/json_merge.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"
#include "commands/storage/written_scenes.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::storage {

namespace {

// The kind the documents are read as, and judged as before a write.
constexpr FileKind kDocumentKind = FileKind::Document;

template <class Document>
fs::path document_path(Document document, std::string_view folder_name) {
    return paths::book_folder(folder_name, NameRule::BookFolder) /
           std::string(document_file_name(document));
}

// A save of a shared document (one a shared book's sync merges) that
// waited for the book's lock while the sync put the others' version in
// place: `began` is the file as the wait began, `now` what it holds. The
// save was made from the file as it was, so the others' changes are merged
// into it as the sync merges the two, else the save would replace them
// unseen; where both changed one thing, the save's stands and the others'
// is noted (note_save_kept_over), so that the push that sends it names
// their author. What the others' version brings nothing to is written as
// given. A document that doesn't read as JSON is written as given too.
std::optional<json::Value> with_version_put_in_place(const fs::path& book, std::string_view file,
                                                     const std::optional<std::string>& began, std::string now,
                                                     const json::Value& mine) {
    const auto parsed = [](const std::string& bytes) -> std::optional<json::Value> {
        try {
            return json::parse(bytes);
        } catch (const json::ParseError&) {
            return std::nullopt;
        }
    };
    const std::optional<json::Value> theirs = parsed(now);
    if (!theirs) return std::nullopt;
    std::optional<json::Value> base;
    if (began) {
        base = parsed(*began);
        if (!base) return std::nullopt;
    }
    const json::Value* b = base ? &*base : nullptr;
    const bool comments = file == "comments.json";
    const auto merge = [&](const json::Value& other, merge::LeftOut& left_out) {
        return comments ? merge::merge_comments_file(b, mine, other, left_out)
                        : merge::merge_json_value(b, mine, other, left_out);
    };
    merge::LeftOut left_out;
    json::Value merged = merge(*theirs, left_out);
    if (left_out.theirs) note_save_kept_over(KeptOverSave{book_identity(book), std::string(file), std::move(now)});
    merge::LeftOut ignored;
    if (merged == merge(base ? *base : json::Value(), ignored)) return std::nullopt;
    return merged;
}

// What a save of a shared document writes in place of `mine` (none: mine as
// given), under the book's lock (`waited`: it waited for it, with the file
// as `began`).
std::optional<json::Value> merged_with_version_put_in_place(const fs::path& path, bool waited,
                                                            const std::optional<std::string>& began,
                                                            const std::function<std::optional<json::Value>()>& mine) {
    if (!waited) return std::nullopt;
    std::error_code error;
    std::optional<std::string> now = try_read_file_bytes(path, error, kDocumentKind);
    if (!now || now == began) return std::nullopt;
    const std::optional<json::Value> saved = mine();
    if (!saved) return std::nullopt;
    return with_version_put_in_place(path.parent_path(), path.filename().native(), began, std::move(*now), *saved);
}

}  // namespace

std::string_view document_file_name(BookJsonDocument document) {
    switch (document) {
        case BookJsonDocument::PictureBook: return "picturebook.json";
        case BookJsonDocument::Relationships: return "relationships.json";
        case BookJsonDocument::Freeform: return "freeform.json";
    }
    return {};
}

std::string_view document_file_name(BookTextDocument document) {
    switch (document) {
        case BookTextDocument::Notes: return "book-notes.json";
        case BookTextDocument::Matter: return "book-matter.json";
        case BookTextDocument::Comments: return "comments.json";
        case BookTextDocument::AudiobookCast: return "audiobook-cast.json";
    }
    return {};
}

json::Value read_book_json_document(BookJsonDocument document, std::string_view folder_name) {
    const fs::path path = document_path(document, folder_name);
    if (!metadata_readable(path)) return nullptr;
    const std::string bytes = read_file_bytes(path, kDocumentKind);
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        // The picture book is the one document whose damage the user is told
        // about; the two boards simply start over.
        if (document == BookJsonDocument::PictureBook) throw;
        return nullptr;
    }
}

void write_book_json_document(BookJsonDocument document, std::string_view folder_name,
                              const json::Value& value) {
    const fs::path path = document_path(document, folder_name);
    // The two boards read a damaged file as null, the picture book reports
    // it; either way the damaged file is kept before it is replaced.
    // A shared book's sync merges the picture book: a save that waited for
    // the lock while the sync put the others' in place is merged with it.
    const bool shared = document == BookJsonDocument::PictureBook;
    bool waited = false;
    std::optional<std::string> began;
    std::optional<SaveHeldUp> held_up;  // outlives the book's lock
    const BookWriteLock lock = BookWriteLock::of_folder(path.parent_path(), [&] {
        if (!shared) return;
        waited = true;
        held_up.emplace(book_identity(path.parent_path()));
        std::error_code error;
        began = try_read_file_bytes(path, error, kDocumentKind);
    });
    keep_damaged_json_file(path, kDocumentKind);
    const std::optional<json::Value> merged =
        merged_with_version_put_in_place(path, waited, began, [&] { return std::optional<json::Value>(value); });
    write_file_atomic(path, json::to_pretty(merged ? *merged : value));
}

std::optional<std::string> read_book_text_document(BookTextDocument document,
                                                   std::string_view folder_name) {
    const fs::path path = document_path(document, folder_name);
    if (!metadata_readable(path)) return std::nullopt;
    return read_text_file(path, kDocumentKind);
}

void write_book_text_document(BookTextDocument document, std::string_view folder_name,
                              std::string_view text) {
    const fs::path path = document_path(document, folder_name);
    // Under the book's lock, which a shared book's sync takes to check and
    // replace a file, so neither replaces the other's unseen.
    // A save of the comments, which a shared book's sync merges, that
    // waited for the lock while the sync put the others' in place is merged
    // with them.
    const bool shared = document == BookTextDocument::Comments;
    bool waited = false;
    std::optional<std::string> began;
    std::optional<SaveHeldUp> held_up;  // outlives the book's lock
    const BookWriteLock lock = BookWriteLock::of_folder(path.parent_path(), [&] {
        if (!shared) return;
        waited = true;
        held_up.emplace(book_identity(path.parent_path()));
        std::error_code error;
        began = try_read_file_bytes(path, error, kDocumentKind);
    });
    // A document the reader refused (not UTF-8 text, past its cap) is kept.
    keep_damaged_file(path, kDocumentKind, &is_valid_utf8);
    const std::optional<json::Value> merged = merged_with_version_put_in_place(path, waited, began, [&] {
        try {
            return std::optional<json::Value>(json::parse(text));
        } catch (const json::ParseError&) {
            return std::optional<json::Value>();
        }
    });
    write_file_atomic(path, merged ? json::to_compact(*merged) : std::string(text));
}

}  // namespace orvik::storage
