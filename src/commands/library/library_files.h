#pragma once
// The three files in the library root that remember the shelf: the order of
// the books ("library_order.json"), the archived books
// ("library_archive.json") and the stacks ("library_stacks.json"). All three
// name books by their book id, never by folder name, so a book keeps its
// place, mark and stack when its folder is renamed or goes to the trash and
// back.
//
// Readers never fail: a missing, unreadable or malformed file reads as an
// empty list and stays as it is until the next write. Writers replace a file
// whole (pretty JSON, two-space indent) through the atomic writer; a file
// that no longer holds JSON is first kept beside it as
// "<name>.damaged-<ms>", so a save after a damaged read loses nothing.
// Writers throw orvik::Error with the writer's or the system's text.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/library.h"

namespace orvik::library {

inline constexpr std::string_view kOrderFile = "library_order.json";
inline constexpr std::string_view kArchiveFile = "library_archive.json";
inline constexpr std::string_view kStacksFile = "library_stacks.json";

// An advisory lock (flock) on the folder that holds the library files, held
// for the life of the object: read-modify-writes of these files, from any
// thread or process of the program, run one after the other instead of
// losing each other's changes. The folder is locked rather than a file,
// since every write replaces the file (and so its inode) whole. When the
// folder cannot be opened no lock is taken; the reads and writes report what
// is wrong.
class LibraryFilesLock {
public:
    explicit LibraryFilesLock(const std::filesystem::path& folder);
    ~LibraryFilesLock();
    LibraryFilesLock(const LibraryFilesLock&) = delete;
    LibraryFilesLock& operator=(const LibraryFilesLock&) = delete;

private:
    int fd_ = -1;
};

// A JSON array of texts in <folder>/<file name>.
std::vector<std::string> read_id_list_file(const std::filesystem::path& folder, std::string_view file_name);
void write_id_list_file(const std::filesystem::path& folder, std::string_view file_name,
                        const std::vector<std::string>& ids);

// <folder>/library_stacks.json; one bad stack makes the whole file read empty.
std::vector<records::LibraryStack> read_stacks_file(const std::filesystem::path& folder);
void write_stacks_file(const std::filesystem::path& folder, const std::vector<records::LibraryStack>& stacks);

// The three files of one folder as one layout, and written back in the order
// order, archive, stacks; the first failing write stops the rest.
records::ShelfLayout read_library_layout(const std::filesystem::path& folder);
void write_library_layout(const std::filesystem::path& folder, const records::ShelfLayout& layout);

// The archived ids of the library; empty also when the library root cannot
// be resolved.
std::vector<std::string> read_library_archive();
// Replaces the library's order file; throws the library root's text too.
void write_library_order(const std::vector<std::string>& ids);

// The book folders of the library root ("*.orvikproj" folders) as the shelf
// order sees them: the ids of the books whose manifests read (sample books
// included), and whether the manifest of some book folder does not read (or
// the root cannot be listed), so that its id is not known.
struct ShelfBooks {
    std::set<std::string> readable_ids;
    bool unreadable = false;
};
ShelfBooks scan_shelf_books(const std::filesystem::path& root);

// The order to store when `ids` are saved as the library's order: `ids` as
// they are, and, while some book folder does not read, every stored id that
// neither `ids` nor a readable book holds, each after the id of `ids` that it
// followed in `stored` (at the front when none did). One of them is the
// unreadable book's, which gets its place back once its manifest reads again.
//   keep_places_of_unread_books({"b", "a"}, {"a", "x", "b"}, {{"a", "b"}, true}) == {"b", "a", "x"}
std::vector<std::string> keep_places_of_unread_books(const std::vector<std::string>& ids,
                                                     const std::vector<std::string>& stored, const ShelfBooks& books);

// ---- command bodies --------------------------------------------------------

// The order as given, duplicates and unknown ids included; the stored ids
// that may be a book whose manifest does not read keep their places
// (keep_places_of_unread_books).
void reorder_projects(const std::vector<std::string>& order);
// Removes every entry of the id, then appends it when `archived`; the file is
// written in every case.
void set_project_archived(std::string_view id, bool archived);
std::vector<records::LibraryStack> list_library_stacks();
void save_library_stacks(const std::vector<records::LibraryStack>& stacks);

}  // namespace orvik::library
