#include "commands/storage/book_documents.h"

#include "base/atomic_file.h"
#include "base/names.h"
#include "base/text.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"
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
    const BookWriteLock lock = BookWriteLock::of_folder(path.parent_path());
    keep_damaged_json_file(path, kDocumentKind);
    write_file_atomic(path, json::to_pretty(value));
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
    const BookWriteLock lock = BookWriteLock::of_folder(path.parent_path());
    // A document the reader refused (not UTF-8 text, past its cap) is kept.
    keep_damaged_file(path, kDocumentKind, &is_valid_utf8);
    write_file_atomic(path, text);
}

}  // namespace orvik::storage
