/*
 * Turns caller-supplied book names and record ids into paths, and lists the record files of a
 * folder. Names are plain text until they are joined to a path, so the check has to come before
 * the join. The two folder functions do this themselves; record_file does not, and relies on its
 * caller having passed the id through check_record_id.
 */
#include "commands/content/record_folder.h"

#include <algorithm>

#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "commands/paths/series_folders.h"

namespace fs = std::filesystem;

namespace orvik::content {

namespace {

fs::path join(const fs::path& base, std::string_view name) { return base / fs::path(std::string(name)); }

}  // namespace

std::vector<fs::path> list_json_files(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) throw Error(error_text(error));
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        if (!has_extension(path.filename().native(), "json")) continue;
        // The listing's own type when it has one; links and unknown types are
        // looked up. Pipes, sockets and devices are never opened.
        std::error_code type_error;
        if (!it->is_regular_file(type_error) || type_error) continue;
        files.push_back(path);
    }
    // A directory is read in no promised order, so this sort is what makes listings repeatable.
    // Bytes are compared, not letters: "B.json" comes before "a.json".
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

void check_book_folder_name(std::string_view folder_name) {
    check_name(NameRule::BookFolder, folder_name);
}

void check_record_id(std::string_view id) { check_name(NameRule::RecordId, id); }

fs::path record_file(const fs::path& folder, std::string_view id) {
    return join(folder, std::string(id) + ".json");
}

DocumentFolder book_document_folder(std::string_view folder_name, std::string_view name) {
    check_book_folder_name(folder_name);
    DocumentFolder folder;
    folder.book = join(library_root(), folder_name);
    folder.path = join(folder.book, name);
    // The name check above sees only the text of the folder name; this one is given the joined
    // path, before any caller can use it.
    paths::check_inside_library(folder.path);
    return folder;
}

DocumentFolder book_shared_kind_folder(std::string_view folder_name, std::string_view kind) {
    check_book_folder_name(folder_name);
    return paths::locate_book_kind_folder(folder_name, kind);
}

}  // namespace orvik::content
