#include "commands/paths/book_paths.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/no_replace_rename.h"
#include "base/paths.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::paths {

using storage::entry_exists;
using storage::is_folder;

fs::path book_folder(std::string_view folder_name, NameRule rule) {
    check_name(rule, folder_name);
    return library_root() / fs::path(std::string(folder_name));
}

namespace {

// The longest ending a book folder name can get: a space, the largest count
// and ".orvikproj". One stem serves every numbered sibling, so "<stem>" and
// "<stem> 2" always share it.
constexpr std::size_t kLongestFolderEndingBytes = std::string_view(" 18446744073709551615.orvikproj").size();
static_assert(sizeof(unsigned long long) == 8, "the count fits in 20 digits");

}  // namespace

namespace {

template <class Taken>
fs::path first_project_folder(const fs::path& folder, std::string_view title, const Taken& taken) {
    const std::string stem = fitted_folder_stem(title, kLongestFolderEndingBytes);
    fs::path candidate = folder / (stem + ".orvikproj");
    for (unsigned long long n = 2; taken(candidate); ++n) {
        candidate = folder / (stem + " " + std::to_string(n) + ".orvikproj");
    }
    return candidate;
}

}  // namespace

fs::path unique_project_folder(const fs::path& folder, std::string_view title) {
    return first_project_folder(folder, title, [](const fs::path& candidate) { return entry_exists(candidate); });
}

fs::path unique_project_folder_for_move(const fs::path& folder, std::string_view title) {
    return first_project_folder(folder, title, [](const fs::path& candidate) {
        return entry_exists(candidate) && !is_move_placeholder(candidate);
    });
}

bool lies_inside_library(const fs::path& path) {
    fs::path root;
    try {
        root = library_root();
    } catch (const Error&) {
        return false;
    }
    return lies_inside_folder(root, path);
}

void check_inside_library(const fs::path& path) {
    fs::path root;
    try {
        root = library_root();
    } catch (const Error&) {
        throw Error(std::string(refusal_text(NameRule::BookFolder)));
    }
    check_inside_library(root, path);
}

void check_inside_library(const fs::path& library_root, const fs::path& path) {
    if (lies_inside_folder(library_root, path)) return;
    // Nothing below a root that can't be entered can be told to lie inside
    // it: the fault is the root's, and is named.
    check_library_reachable(library_root);
    throw Error(std::string(refusal_text(NameRule::BookFolder)));
}

void create_folder_in_book(const fs::path& book, const fs::path& folder) {
    // One level only: a book folder that is gone makes this fail instead of
    // being made again.
    if (::mkdir(folder.c_str(), 0777) == 0) return;
    const int code = errno;
    if (code == EEXIST && is_folder(folder)) return;
    if (code == ENOENT && !is_folder(book)) throw Error(kBookFolderMissingText);
    throw Error(os_error_text(code));
}

void create_folder_with_parents(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw Error(error_text(error));
}

void create_document_folder(const DocumentFolder& folder) {
    if (folder.in_series) {
        create_folder_with_parents(folder.path);
    } else {
        create_folder_in_book(folder.book, folder.path);
    }
}

}  // namespace orvik::paths
