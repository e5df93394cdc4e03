#pragma once
// Putting two or more books of the library together into one new book: its
// chapters one book after another, every record of every book (identifiers
// that clash replaced by new ones), one outline, picture book and lore notes,
// and what the front end needs to lay out the volumes.
//
// The source books are only read. The new book is built in a hidden staging
// folder of the library root (".merge-<random uuid>") and moved to its free
// name in one step that never replaces anything (move_without_replacing),
// so the library holds either the complete new book or none: a failure
// removes the staging folder with all it holds.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/merge/book_parts.h"
#include "json/value.h"
#include "records/book_manifest.h"
#include "records/new_book.h"

namespace orvik::merge {

// The answer: {"manifest","folderName","books","parts","inserts"}, compact.
using records::MergeResult;

inline constexpr const char* kTooFewBooksText = "Choose at least two books to put together.";
inline constexpr const char* kNoBooksText = "No books to put together.";
inline constexpr const char* kChildrensBookNeedsRedrawingText =
    "A children's book needs its pages redrawn before it can join a book of another kind.";

//! Body of `merge_projects`. merge_projects("Omnibus", {"One.orvikproj",
//! "Two.orvikproj"}, {}) makes "Omnibus.orvikproj" (or "Omnibus 2.orvikproj"
//! when that is taken). Throws orvik::Error with the user's text.
MergeResult merge_projects(const std::string& title, const std::vector<std::string>& sources,
                           const RedrawnChapters& redrawn);

//! The merged book of the sources (whose manifests have been read) written
//! into `folder`, an existing empty folder holding "scenes". Throws the
//! first step's error; what was written stays for the caller to remove.
MergeResult merge_books_into(const std::filesystem::path& root, const std::filesystem::path& folder,
                             const std::string& title, const std::string& common_type,
                             const std::vector<std::string>& sources,
                             std::vector<records::BookManifest> manifests, const RedrawnChapters& redrawn);

}  // namespace orvik::merge
