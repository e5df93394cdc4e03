#pragma once
// Where a book's folder lies, how a new book folder is named, and how the
// folders of a book's documents are made without bringing a vanished book
// folder back to life.
#include <filesystem>
#include <string_view>

#include "base/names.h"

namespace orvik::paths {

// <library root>/<folderName>. The name is checked under `rule` before the
// library root is resolved (orvik::Error with the rule's refusal text, or the
// library root's own error). Nothing is created.
std::filesystem::path book_folder(std::string_view folder_name, NameRule rule);

// The first free book folder for the title inside `folder`: "<stem>.orvikproj",
// else "<stem> 2.orvikproj", "<stem> 3.orvikproj" and so on, where the stem is
// project_folder_stem(title) cut to fit (fitted_folder_stem) so that every
// one of these names stays within kMaxFileNameBytes. A name is taken when any
// entry (folder, file or link) exists at it. Nothing is created.
std::filesystem::path unique_project_folder(const std::filesystem::path& folder,
                                            std::string_view title);
// The same for a move made with move_over_placeholder: a name that holds
// only what a move stopped half way leaves there (an empty folder) is free.
std::filesystem::path unique_project_folder_for_move(const std::filesystem::path& folder, std::string_view title);

// True when `path`, with every link along it followed, lies inside the
// library root (which may itself be a link). Parts of the path that do not
// exist yet are taken as written. False when the library root cannot be
// resolved.
bool lies_inside_library(const std::filesystem::path& path);

// Throws "Invalid project path" unless lies_inside_library(path): no command
// reads, writes, moves or deletes through a link that leads out of the
// library (a linked ".trash", or a book's "characters" folder linked to a
// folder elsewhere).
void check_inside_library(const std::filesystem::path& path);
// The same against the library root the caller already holds (which may be
// a link), so that a check per save resolves the root's setting only once.
void check_inside_library(const std::filesystem::path& library_root, const std::filesystem::path& path);

// The refusal of a write into a book whose folder is gone (renamed, trashed
// or deleted meanwhile): making it again would leave a ghost book beside the
// renamed one, holding the edit.
inline constexpr const char* kBookFolderMissingText =
    "This book's folder no longer exists. It may have been renamed or deleted.";

// Makes `folder`, a folder directly inside the book folder `book`, unless it
// is there. Throws kBookFolderMissingText when the book folder itself is
// missing (it is never made here), the system's text for any other failure.
void create_folder_in_book(const std::filesystem::path& book, const std::filesystem::path& folder);

// Makes `folder` with every missing parent (the series folders, which a book
// of the series creates on its first write; library-wide folders). Throws
// the system's text.
void create_folder_with_parents(const std::filesystem::path& folder);

// The folder of a book's kind of documents, and whether it lies in the book
// folder (so that a write must not make the book folder again) or in a
// series folder.
struct DocumentFolder {
    std::filesystem::path path;
    std::filesystem::path book;  // <library root>/<folderName>
    bool in_series = false;
};

// Makes the document folder before a write: inside the book with
// create_folder_in_book, in a series with create_folder_with_parents.
void create_document_folder(const DocumentFolder& folder);

}  // namespace orvik::paths
