#include "commands/library/folder_moves.h"

#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/text.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::library {

namespace {

// A free name can be taken by someone else between the test and the move;
// the move then fails with EEXIST and the next free name is tried.
constexpr int kMoveAttempts = 100;

}  // namespace

fs::path move_to_free_project_folder(const fs::path& from, const fs::path& root, std::string_view title) {
    std::error_code error;
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        const fs::path to = paths::unique_project_folder_for_move(root, title);
        error = move_over_placeholder(from, to);
        if (!error) return to;
        if (error != std::errc::file_exists) break;
    }
    throw Error(error_text(error));
}

fs::path book_folder_to_move(const fs::path& root, std::string_view folder_name, NameRule rule) {
    check_name(rule, folder_name);
    fs::path book = root / fs::path(std::string(folder_name));
    if (!has_extension(folder_name, "orvikproj") || (storage::entry_exists(book) && !storage::is_folder(book))) {
        throw Error(std::string(refusal_text(NameRule::BookFolder)));
    }
    return book;
}

std::string rename_project_folder(std::string_view folder_name, std::string_view new_title) {
    const fs::path root = library_root();
    const fs::path from = book_folder_to_move(root, folder_name, NameRule::BookFolder);
    return utf8_lossy(move_to_free_project_folder(from, root, new_title).filename().native());
}

}  // namespace orvik::library
