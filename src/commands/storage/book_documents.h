#pragma once
// The seven free-standing documents at the top of a book folder. Three are
// JSON values this side never looks into (written pretty, objects with their
// keys sorted); four are text stored byte for byte and never parsed. None has
// a default: a missing file reads as null.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace orvik::storage {

enum class BookJsonDocument {
    PictureBook,    // "picturebook.json"; a file that does not parse is an error
    Relationships,  // "relationships.json"; one that does not parse reads as null
    Freeform,       // "freeform.json"; one that does not parse reads as null
};
// A write over a file that its reader could not read whole (a JSON document
// that does not parse, a text one that is not UTF-8, one past its cap, one
// that can't be read) first keeps it beside the new one as
// "<file>.damaged-<Unix ms>".

enum class BookTextDocument {
    Notes,          // "book-notes.json"
    Matter,         // "book-matter.json"
    Comments,       // "comments.json"
    AudiobookCast,  // "audiobook-cast.json"
};

std::string_view document_file_name(BookJsonDocument document);
std::string_view document_file_name(BookTextDocument document);

// Every command checks the folder name first ("Invalid project path"), then
// resolves the library root; failures throw orvik::Error with the system's
// text, the reader's message or the writer's. Writes never create the book
// folder.
json::Value read_book_json_document(BookJsonDocument document, std::string_view folder_name);
void write_book_json_document(BookJsonDocument document, std::string_view folder_name,
                              const json::Value& value);
std::optional<std::string> read_book_text_document(BookTextDocument document,
                                                   std::string_view folder_name);
void write_book_text_document(BookTextDocument document, std::string_view folder_name,
                              std::string_view text);

// Writes a file of the book folder under the book's lock, which a shared
// book's sync takes to check and replace a file, so that neither replaces
// the other's unseen. `keep_damaged` keeps a file its reader refused before
// it is replaced; `bytes_of` gives the bytes of the save (`merged`: none,
// the save as given). A `shared` file (one the sync merges or folds into:
// the comments, the picture book, the manifest) that waited for the lock
// while another writer of this process put a version in place is merged
// with it; `mine` is the save as a value (none: it doesn't read as one, and
// is written as given).
void write_under_lock(const std::filesystem::path& path, bool shared, const std::function<void()>& keep_damaged,
                      const std::function<std::optional<json::Value>()>& mine,
                      const std::function<std::string(const json::Value* merged)>& bytes_of);

}  // namespace orvik::storage
