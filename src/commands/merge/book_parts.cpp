/*
 * Combines the things a merged book may have only once: lore notes, picture pages, outline, book
 * matter, volume entries and document settings. Each source book adds its share to one Gathered,
 * in merge order, and finish_gathered then writes the result into the merged manifest and file
 * set. adapt_book_kind can replace a book's chapter list, so it has to run before the functions
 * that record chapters from the manifest. Those chapter ids are also matched against ids inside
 * the settings and book matter, so both sides must already carry the same, final identifiers.
 */
#include "commands/merge/book_parts.h"

#include <initializer_list>
#include <set>

#include <fmt/format.h>

#include "base/error.h"
#include "base/extension.h"
#include "base/regular_file.h"
#include "base/relative_path.h"
#include "base/text.h"
#include "base/uuid.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::merge {

using json::Value;
using records::BookManifest;

namespace {

// The member reached through the keys one after another; null when one is
// missing or a value on the way is not an object.
const Value* member_at(const Value& value, std::initializer_list<std::string_view> keys) {
    const Value* current = &value;
    for (const std::string_view key : keys) {
        current = current->find(key);
        if (current == nullptr) return nullptr;
    }
    return current;
}

Value* member_at(Value& value, std::initializer_list<std::string_view> keys) {
    // Casting const away is sound here because the value came in as non-const; the search itself
    // is shared with the overload above.
    return const_cast<Value*>(member_at(static_cast<const Value&>(value), keys));
}

// Accepts null, so the result of a find can be passed in unchecked.
bool is_text(const Value* value, std::string_view text) {
    return value != nullptr && value->is_string() && value->as_string() == text;
}

// A paragraph with no content: what editors leave after the last words.
bool empty_paragraph(const Value& node) {
    // Missing content, content that is not an array and an empty array all count as empty. A
    // paragraph holding only a space has a text node and does not.
    if (!is_text(node.find("type"), "paragraph")) return false;
    const Value* content = node.find("content");
    return content == nullptr || !content->is_array() || content->as_array().empty();
}

// Ends the scene with a scene break unless it ends with one already (empty
// paragraphs after it aside). Scenes that are missing, not JSON or empty are
// left alone.
void end_scene_with_break(FileSet& files, std::string_view scene_id) {
    const auto found = files.find(fmt::format("scenes/{}.json", scene_id));
    if (found == files.end()) return;
    Value scene;
    try {
        scene = json::parse(found->second);
    } catch (const Error&) {
        return;
    }
    Value* content = member_at(scene, {"doc", "content"});
    if (content == nullptr || !content->is_array() || content->as_array().empty()) return;
    json::Array& nodes = content->as_array();
    // `last` ends up one past the last node that is not an empty paragraph. For [text, sceneBreak,
    // empty] it goes from 3 to 2, and nodes[1] shows that the break is already there.
    std::size_t last = nodes.size();
    while (last > 0 && empty_paragraph(nodes[last - 1])) --last;
    // Only empty paragraphs: the scene has no words to set apart, so it gets no break.
    if (last == 0) return;
    if (is_text(nodes[last - 1].find("type"), "sceneBreak")) return;
    // The break goes after trailing empty paragraphs, not in their place: [text, empty] becomes
    // [text, empty, sceneBreak]. Scenes that return earlier keep their exact bytes, as only a
    // changed one is written out again.
    nodes.push_back(Value::object({{"type", "sceneBreak"}}));
    found->second = json::to_pretty(scene);
}

std::string term_of(const Value& entry) {
    const Value* term = entry.find("term");
    if (term == nullptr || !term->is_string()) return {};
    return to_lower(trim_white_space(term->as_string()));
}

// merge_json_into matches entries by id, so two books' entries for one term with different ids
// both survive it. Here terms are compared trimmed and in lower case: " Ash " and "ash" are the
// same, and the earlier entry stays.
void drop_repeated_glossary_terms(Value& document) {
    Value* glossary = document.find("glossary");
    if (glossary == nullptr || !glossary->is_array()) return;
    std::set<std::string> seen;
    json::Array kept;
    for (Value& entry : glossary->as_array()) {
        if (seen.insert(term_of(entry)).second) kept.push_back(std::move(entry));
    }
    glossary->as_array() = std::move(kept);
}

// Every chapter of the merged book gets its own title: the one its book
// gave it, else its title text in its own book's look.
void rebuild_chapter_titles(Gathered& gathered) {
    // Points into gathered.chapter_titles, which this function does not change, so it stays valid
    // while the document is rewritten below.
    const Value* first_look = nullptr;
    for (const ChapterTitleEntry& entry : gathered.chapter_titles) {
        if ((first_look = entry.chapter_titles.find("look")) != nullptr) break;
    }
    // When no book has a look, chapterTitles stays as the merging of the settings left it.
    if (first_look == nullptr) return;
    json::Object own;
    for (const ChapterTitleEntry& entry : gathered.chapter_titles) {
        const Value* own_titles = entry.chapter_titles.find("own");
        // Attributes and marks come from this chapter's own book, not from first_look, so a book
        // whose look differs from the first one keeps its appearance.
        const Value* attrs = member_at(entry.chapter_titles, {"look", "attrs"});
        const Value* marks = member_at(entry.chapter_titles, {"look", "marks"});
        for (const records::ChapterNode& chapter : entry.structure) {
            const Value* given = own_titles != nullptr ? own_titles->find(chapter.id) : nullptr;
            if (given != nullptr) {
                own.insert_or_assign(chapter.id, *given);
                continue;
            }
            Value content = Value::array();
            // A chapter without a title gets an empty content array, not a text node with no text.
            if (!chapter.title.empty()) {
                content.as_array().push_back(Value::object({
                    {"marks", marks != nullptr ? *marks : Value::array()},
                    {"text", chapter.title},
                    {"type", "text"},
                }));
            }
            own.insert_or_assign(chapter.id, Value::object({
                                                 {"attrs", attrs != nullptr ? *attrs : Value::object()},
                                                 {"content", std::move(content)},
                                             }));
        }
    }
    // The merged book can hold one look, the first found. The looks of later books live on only in
    // the per-chapter entries built above.
    Value titles = Value::object({{"look", *first_look}, {"own", Value(std::move(own))}});
    gathered.document["chapterTitles"] = std::move(titles);
}

}  // namespace

// Changes one source book to suit the merged book's type; pairs of types other than the two
// handled here pass through unchanged. A children's book going into another type loses its picture
// pages and every scene file, and takes its redrawn chapters instead. Scene files for those
// chapters must be added after this call, or they would be erased too.
void adapt_book_kind(BookManifest& manifest, FileSet& files, std::string_view common_type,
                     const RedrawnChapters& redrawn, std::string_view folder_name) {
    if (manifest.book_type == "children" && common_type != "children") {
        files.erase("picturebook.json");
        // The set is sorted by path, so all keys starting with "scenes/" stand together from
        // lower_bound on. erase returns the next iterator, which keeps the loop valid.
        for (auto it = files.lower_bound("scenes/"); it != files.end() && it->first.starts_with("scenes/");) {
            it = files.erase(it);
        }
        const auto found = redrawn.find(std::string(folder_name));
        // A folder with no redrawn chapters ends up with no chapters at all.
        manifest.structure = found != redrawn.end() ? found->second : std::vector<records::ChapterNode>{};
        return;
    }
    if (common_type == "nonfiction" && manifest.book_type == "fiction") {
        for (const records::ChapterNode& chapter : manifest.structure) {
            // The last scene gets no break, since the chapter ends there: of three scenes, the
            // first two are changed. Writing i + 1 < size() also handles a chapter without scenes,
            // where size() - 1 would wrap around.
            for (std::size_t i = 0; i + 1 < chapter.scenes.size(); ++i) end_scene_with_break(files, chapter.scenes[i].id);
        }
    }
}

// Must list the same paths as gather_file, which silently does nothing for any other.
bool is_gathered_path(std::string_view path) {
    return path == "lore.md" || path == "picturebook.json" || path == "outline.json";
}

// Adds one file to what earlier books gave, so the order of calls is the order of the merged
// content. first_page_id is set only by a picture book whose first page has a text id, and is
// otherwise left as it was.
void gather_file(Gathered& gathered, std::string_view path, std::string_view bytes, const BookManifest& manifest,
                 std::optional<std::string>& first_page_id) {
    if (path == "lore.md") {
        // `trimmed` is a view into this string, so the text needs a name that lives until it has
        // been appended.
        const std::string text = utf8_lossy(bytes);
        const std::string_view trimmed = trim_white_space(text);
        if (trimmed.empty()) return;
        if (!gathered.lore_notes.empty()) gathered.lore_notes += "\n\n";
        gathered.lore_notes += trimmed;
        return;
    }
    if (path == "picturebook.json") {
        Value book;
        try {
            book = json::parse(bytes);
        } catch (const Error&) {
            // Unreadable pages stop the merge with an error naming the book, whereas an unreadable
            // outline is merely left out.
            throw Error(fmt::format("The pages of \"{}\" couldn't be read.", manifest.title));
        }
        if (const Value* pages = book.find("pages"); pages != nullptr && pages->is_array() && !pages->as_array().empty()) {
            // Read before `book` is moved from below.
            if (const Value* id = pages->as_array().front().find("id"); id != nullptr && id->is_string()) {
                first_page_id = id->as_string();
            }
        }
        // The first picture book is kept whole, with whatever other members it has. Later ones
        // give only their pages and sections.
        if (!gathered.picture_book) {
            gathered.picture_book = std::move(book);
            return;
        }
        Value& into = *gathered.picture_book;
        for (const std::string_view key : {std::string_view("pages"), std::string_view("sections")}) {
            Value* own = book.find(key);
            json::Array items = own != nullptr && own->is_array() ? std::move(own->as_array()) : json::Array{};
            Value* existing = into.find(key);
            if (existing != nullptr && existing->is_array()) {
                for (Value& item : items) existing->as_array().push_back(std::move(item));
            } else if (!items.empty() && into.is_object()) {
                // Reached when the first book has no array under this key. An empty list adds no
                // member.
                into.as_object().insert_or_assign(std::string(key), Value(std::move(items)));
            }
        }
        return;
    }
    if (path == "outline.json") {
        Value book;
        try {
            book = json::parse(bytes);
        } catch (const Error&) {
            return;  // an outline that does not read is left out
        }
        // Created at the first readable outline, so a merge without any produces no outline file.
        if (!gathered.outline) {
            gathered.outline = Value::object({
                {"doc", Value::object({{"content", Value::array()}, {"type", "doc"}})},
                {"schemaVersion", 1},
            });
        }
        // Needs no null check: the outline is only ever built by the block above, which gives it
        // this array.
        json::Array& content = member_at(*gathered.outline, {"doc", "content"})->as_array();
        // A level 1 heading with the book's title opens its section, even when the outline brings
        // no nodes of its own.
        content.push_back(Value::object({
            {"attrs", Value::object({{"level", 1}})},
            {"content", Value::array({Value::object({{"text", manifest.title}, {"type", "text"}})})},
            {"type", "heading"},
        }));
        if (Value* nodes = member_at(book, {"doc", "content"}); nodes != nullptr && nodes->is_array()) {
            for (Value& node : nodes->as_array()) content.push_back(std::move(node));
        }
    }
}

// Gives the path of the copy inside the merged set, or nothing when the book has no uploaded cover
// or the picture cannot be read; the merge goes on without it. The picture is read from the folder
// because collect_book_files leaves top-level covers out of the file set.
std::optional<std::string> copy_volume_cover(const NoLinkFolder& book, const BookManifest& manifest, FileSet& merged) {
    if (manifest.cover_image.kind != "uploaded" || !manifest.cover_image.path) return std::nullopt;
    const std::string& path = *manifest.cover_image.path;
    if (!relative_path_stays_inside(path)) return std::nullopt;

    std::vector<std::string> folders;
    std::size_t start = 0;
    // Splits the path into folders and a file name, dropping empty and "." parts:
    // "art/./front.png" gives the folder "art" and the name "front.png". Without a slash,
    // `folders` stays empty and the name is the whole path.
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string component = path.substr(start, slash - start);
        if (!component.empty() && component != ".") folders.push_back(component);
    }
    const std::string name = path.substr(start);
    std::error_code error;
    std::optional<std::string> bytes;
    if (folders.empty()) {
        bytes = book.read_file(name, error, max_file_bytes(FileKind::Picture));
    } else if (std::optional<NoLinkFolder> folder = book.open_path(folders, error)) {
        bytes = folder->read_file(name, error, max_file_bytes(FileKind::Picture));
    }
    if (!bytes) return std::nullopt;

    std::optional<std::string> extension = file_extension_lower(std::string_view(name));
    if (!extension || extension->empty()) extension = "jpg";
    // A fresh identifier in each name keeps the covers of several volumes apart, even when their
    // source files are named alike.
    std::string target = fmt::format("manuscript/volume-cover-{}.{}", new_uuid_v4(), *extension);
    merged.insert_or_assign(target, std::move(*bytes));
    return target;
}

// The text is returned unparsed, the form replace_ids_in_text works on. A missing or unreadable
// file gives an empty string, which add_book_matter takes as no matter.
std::string read_book_matter(const NoLinkFolder& book) {
    std::error_code error;
    std::optional<std::string> text = book.read_file("book-matter.json", error, max_file_bytes(FileKind::Document));
    return text ? std::move(*text) : std::string();
}

void add_book_matter(Gathered& gathered, std::string_view text, const BookManifest& manifest) {
    // Counted before this book's inserts are added. With two earlier inserts and three new ones,
    // the last loop visits only indices 0 and 1; an open insert of this book still means the end
    // of this book.
    const std::size_t earlier_inserts = gathered.inserts.size();
    if (!text.empty()) {
        Value matter;
        bool read = true;
        try {
            matter = json::parse(text);
        } catch (const Error&) {
            // Matter that does not parse is skipped without returning, because the earlier books'
            // open inserts still have to be tied to this book's first chapter.
            read = false;
        }
        if (read) {
            if (Value* parts = matter.find("parts"); parts != nullptr && parts->is_array()) {
                for (Value& part : parts->as_array()) gathered.parts.push_back(std::move(part));
            }
            if (Value* inserts = matter.find("inserts"); inserts != nullptr && inserts->is_array()) {
                for (Value& insert : inserts->as_array()) gathered.inserts.push_back(std::move(insert));
            }
        }
    }
    // Without a chapter there is no id to tie them to, so open inserts wait for the next book that
    // has one.
    if (manifest.structure.empty()) return;
    // Inserts that stood after the last chapter of an earlier book stay
    // between that book and this one.
    const std::string& first_chapter = manifest.structure.front().id;
    for (std::size_t i = 0; i < earlier_inserts; ++i) {
        Value* before = gathered.inserts[i].find("beforeChapterId");
        if (before != nullptr && before->is_string() && before->as_string().empty()) *before = Value(first_chapter);
    }
}

// Records where this volume lies in the merged book, through its chapter ids in reading order and
// its first page. The manifest must therefore hold its final structure by now.
void add_book_entry(Gathered& gathered, const BookManifest& manifest, std::optional<std::string> cover_path,
                    std::optional<std::string> first_page_id) {
    records::MergedBookEntry entry;
    entry.title = manifest.title;
    entry.author = manifest.author;
    for (const records::ChapterNode& chapter : manifest.structure) entry.chapter_ids.push_back(chapter.id);
    entry.cover_path = std::move(cover_path);
    if (manifest.cover_image.generated_seed) entry.cover_seed = rec::to_value(*manifest.cover_image.generated_seed);
    entry.first_page_id = std::move(first_page_id);
    gathered.books.push_back(std::move(entry));
}

void add_document_settings(Gathered& gathered, const BookManifest& manifest) {
    const auto document = manifest.extra.find("document");
    // Every book gets an entry, even one without settings, because rebuild_chapter_titles has to
    // reach its chapters too. The titles are set aside before the merge below, which would keep
    // only the first book's value wherever two looks differ.
    ChapterTitleEntry entry{manifest.structure, Value()};
    if (document != manifest.extra.end()) {
        if (const Value* titles = document->second.find("chapterTitles")) entry.chapter_titles = *titles;
    }
    gathered.chapter_titles.push_back(std::move(entry));
    // A null target takes the first settings whole. After that, later books fill in missing
    // members and add unmatched array elements, but do not override the plain values already
    // there.
    if (document != manifest.extra.end()) merge_json_into(gathered.document, document->second);
}

// Call once, after the last book has been added. The glossary and chapter titles are settled
// first, since the manifest receives a copy of the document and would miss later changes.
void finish_gathered(Gathered& gathered, BookManifest& merged_manifest, FileSet& merged) {
    if (!gathered.document.is_null()) {
        if (gathered.document.is_object()) {
            drop_repeated_glossary_terms(gathered.document);
            rebuild_chapter_titles(gathered);
        }
        merged_manifest.extra.insert_or_assign("document", gathered.document);
    }
    // Each file is written only when some book supplied content for it, and replaces whatever the
    // merged set holds at that path.
    if (gathered.outline) merged.insert_or_assign("outline.json", json::to_pretty(*gathered.outline));
    if (gathered.picture_book) merged.insert_or_assign("picturebook.json", json::to_pretty(*gathered.picture_book));
    if (!gathered.lore_notes.empty()) merged.insert_or_assign("lore.md", gathered.lore_notes);
}

}  // namespace orvik::merge
