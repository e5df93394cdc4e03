#include "commands/storage/book_documents.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/atomic_file.h"
#include "base/names.h"
#include "base/text.h"
#include "cloud/exchange/received_files.h"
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

std::optional<json::Value> parsed(std::string_view bytes) {
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
}

// The description ("book.json") a manifest gives, as the sync merges it.
// The page lives in book-matter.json, which a manifest save leaves alone.
json::Value described(const json::Value& manifest) { return exchange::book_description(manifest, nullptr); }

// The "book.json" the folder gives with the manifest `now`: the version a
// sync folded in, as the sync knows it.
std::string description_bytes(const fs::path& book, const json::Value& now) {
    std::error_code error;
    std::optional<json::Value> matter;
    if (const std::optional<std::string> bytes = try_read_file_bytes(book / "book-matter.json", error, kDocumentKind))
        matter = parsed(*bytes);
    return json::to_compact(exchange::book_description(now, matter ? &*matter : nullptr));
}

// A save of a shared document (one a shared book's sync merges) that
// waited for the book's lock while the sync put the others' version in
// place: `began` is the file as the wait began, `now` what it holds. The
// save was made from the file as it was, so the others' changes are merged
// into it as the sync merges the two, else the save would replace them
// unseen; where both changed one thing, the save's stands and the others'
// is noted (note_save_kept_over), so that the push that sends it names
// their author. What the others' version brings nothing to is written as
// given. A document that doesn't read as JSON is written as given too. The
// manifest is merged by the description it gives, which is what the sync
// folded in; its other members are the save's.
std::optional<json::Value> with_version_put_in_place(const fs::path& book, std::string_view file,
                                                     const std::optional<std::string>& began, std::string now,
                                                     const json::Value& mine) {
    const std::optional<json::Value> theirs = parsed(now);
    if (!theirs) return std::nullopt;
    std::optional<json::Value> base;
    if (began) {
        base = parsed(*began);
        if (!base) return std::nullopt;
    }
    const bool manifest = file == "manifest.json";
    if (manifest) {
        const json::Value of_mine = described(mine);
        const std::optional<json::Value> of_base = base ? std::optional(described(*base)) : std::nullopt;
        merge::LeftOut left_out;
        const json::Value merged =
            merge::merge_book_json(of_base ? &*of_base : nullptr, of_mine, described(*theirs), left_out);
        if (left_out.theirs)
            note_save_kept_over(KeptOverSave{book_identity(book), "book.json", description_bytes(book, *theirs)});
        json::Value taken(json::Object{});
        for (const auto& [key, member] : merged.as_object()) {
            if (const json::Value* own = of_mine.find(key); !own || *own != member) taken[key] = member;
        }
        json::Value out = mine;
        exchange::fold_into_manifest(out, taken);
        if (out == mine) return std::nullopt;
        return out;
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

// What this process's saves of the shared documents wrote last (a hash of
// the bytes, by path; the newest few): a save that waited for another save
// of this process, not for a sync, finds the file holding it and is
// written as given (the later save of one editor stands whole).
struct OwnWrites {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::size_t>> written;  // oldest first
};
constexpr std::size_t kOwnWrites = 8;

OwnWrites& own_writes() {
    static OwnWrites writes;
    return writes;
}

void remember_own_write(const fs::path& path, std::string_view bytes) {
    OwnWrites& own = own_writes();
    const std::lock_guard lock(own.mutex);
    std::erase_if(own.written, [&](const auto& write) { return write.first == path.native(); });
    own.written.emplace_back(path.native(), std::hash<std::string_view>{}(bytes));
    if (own.written.size() > kOwnWrites) own.written.pop_front();
}

bool written_here(const fs::path& path, std::string_view bytes) {
    OwnWrites& own = own_writes();
    const std::lock_guard lock(own.mutex);
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    return std::any_of(own.written.begin(), own.written.end(),
                       [&](const auto& write) { return write.first == path.native() && write.second == hash; });
}

}  // namespace

void write_under_lock(const fs::path& path, bool shared, const std::function<void()>& keep_damaged,
                      const std::function<std::optional<json::Value>()>& mine,
                      const std::function<std::string(const json::Value* merged)>& bytes_of) {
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
    keep_damaged();
    std::optional<json::Value> merged;
    if (waited) {
        std::error_code error;
        std::optional<std::string> now = try_read_file_bytes(path, error, kDocumentKind);
        if (now && now != began && !written_here(path, *now)) {
            if (const std::optional<json::Value> saved = mine())
                merged = with_version_put_in_place(path.parent_path(), path.filename().native(), began, std::move(*now),
                                                   *saved);
        }
    }
    const std::string bytes = bytes_of(merged ? &*merged : nullptr);
    write_file_atomic(path, bytes);
    if (shared) remember_own_write(path, bytes);
}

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
    write_under_lock(
        path, document == BookJsonDocument::PictureBook, [&] { keep_damaged_json_file(path, kDocumentKind); },
        [&] { return std::optional<json::Value>(value); },
        [&](const json::Value* merged) { return json::to_pretty(merged ? *merged : value); });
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
    // A document the reader refused (not UTF-8 text, past its cap) is kept.
    write_under_lock(
        path, document == BookTextDocument::Comments, [&] { keep_damaged_file(path, kDocumentKind, &is_valid_utf8); },
        [&] { return parsed(text); },
        [&](const json::Value* merged) { return merged ? json::to_compact(*merged) : std::string(text); });
}

}  // namespace orvik::storage
