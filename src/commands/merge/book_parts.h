#pragma once
// The parts of a merge that become one thing for the merged book instead of
// being placed file by file: the adaptation of a book of another kind, the
// outline, the picture book and the lore notes gathered over all books, each
// book's volume cover, book matter, entry in the result and document
// settings, and what the gathered values become at the end.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/merge/book_files.h"
#include "commands/merge/no_link_folder.h"
#include "json/value.h"
#include "records/book_manifest.h"
#include "records/shell_records.h"
#include "records/structure.h"

namespace orvik::merge {

// Book folder name to the chapters that replace a children's book's pages.
using RedrawnChapters = std::map<std::string, std::vector<records::ChapterNode>>;

// A book's structure with its "chapterTitles" setting (null when none).
struct ChapterTitleEntry {
    std::vector<records::ChapterNode> structure;
    json::Value chapter_titles;
};

// Everything gathered over one merge.
struct Gathered {
    std::optional<json::Value> outline;
    std::optional<json::Value> picture_book;
    std::string lore_notes;
    json::Array parts;
    json::Array inserts;
    std::vector<records::MergedBookEntry> books;
    std::vector<ChapterTitleEntry> chapter_titles;
    json::Value document;  // null until a book has document settings
};

//! Fits one book to the merge's common kind: a book of type exactly
//! "fiction" joining a non-fiction merge gets a scene break at the end of
//! every scene but the last of each chapter; a children's book joining
//! another kind loses its pages and scene files and takes its chapters from
//! `redrawn`. Books of every other type are left as they are.
void adapt_book_kind(records::BookManifest& manifest, FileSet& files, std::string_view common_type,
                     const RedrawnChapters& redrawn, std::string_view folder_name);

//! True for the paths whose content is gathered instead of placed.
bool is_gathered_path(std::string_view path);

//! Gathers "lore.md", "picturebook.json" or "outline.json" of one book; a
//! picture book sets `first_page_id`. Throws orvik::Error "The pages of
//! "<title>" couldn't be read." for a picture book that is not JSON.
void gather_file(Gathered& gathered, std::string_view path, std::string_view bytes,
                 const records::BookManifest& manifest, std::optional<std::string>& first_page_id);

//! Copies the book's uploaded cover into the merged set as
//! "manuscript/volume-cover-<uuid>.<ext>" and gives that path; none for a
//! generated cover, a path that leaves the book folder, or a failed read.
std::optional<std::string> copy_volume_cover(const NoLinkFolder& book, const records::BookManifest& manifest,
                                             FileSet& merged);

//! The text of the book's "book-matter.json"; empty when missing or unreadable.
std::string read_book_matter(const NoLinkFolder& book);

//! Adds the book matter's parts and inserts (identifiers already replaced in
//! `text`), then points the inserts of earlier books that stood after their
//! book's last chapter at this book's first chapter.
void add_book_matter(Gathered& gathered, std::string_view text, const records::BookManifest& manifest);

//! Appends the book's entry to the result's list of books.
void add_book_entry(Gathered& gathered, const records::BookManifest& manifest, std::optional<std::string> cover_path,
                    std::optional<std::string> first_page_id);

//! Records the book's chapter titles and merges its "document" setting.
void add_document_settings(Gathered& gathered, const records::BookManifest& manifest);

//! After the last book: rebuilds the gathered document (glossary without
//! repeated terms, every chapter with its own title look) into the merged
//! manifest's "document" key, and places the outline, the picture book and
//! the lore notes into the merged set.
void finish_gathered(Gathered& gathered, records::BookManifest& merged_manifest, FileSet& merged);

}  // namespace orvik::merge
