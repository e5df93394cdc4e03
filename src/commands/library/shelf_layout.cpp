/*
 * Keeps a second copy of the shelf next to the backups, so that a book missing from the library
 * can get its old place back. The snapshot call merges the library's current layout with what the
 * previous copy remembers of absent books. The restore call works the other way: it renames the
 * book in both layouts, fits its order, archive mark and stack into the library's layout, and then
 * writes both. Both calls depend on the set of book ids present in the library.
 */
#include "commands/library/shelf_layout.h"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

#include "app/orderings.h"
#include "base/atomic_file.h"
#include "base/error.h"
#include "commands/library/library_files.h"
#include "commands/storage/files.h"
#include "commands/storage/folder_entries.h"

namespace fs = std::filesystem;

namespace orvik::library {

using records::LibraryStack;
using records::ShelfLayout;

namespace {

// The kind the layout copy is read as, and judged as before a write.
constexpr FileKind kHomeScreenKind = FileKind::Settings;

bool holds(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Appends the ids of `from` that are neither present in the library nor in
// `to` already.
void append_remembered(std::vector<std::string>& to, const std::vector<std::string>& from,
                       const std::set<std::string>& present) {
    for (const std::string& id : from) {
        // Testing `to` while it grows also drops repeats inside `from`: with `to` [A], `from` [X,
        // A, X] and A present, the result is [A, X].
        if (!present.contains(id) && !holds(to, id)) to.push_back(id);
    }
}

// The pointer leads into the vector and is good only until the vector grows; callers here add a
// stack only when the result is null.
LibraryStack* find_stack(std::vector<LibraryStack>& stacks, std::string_view id) {
    const auto it = std::find_if(stacks.begin(), stacks.end(), [&](const LibraryStack& s) { return s.id == id; });
    return it == stacks.end() ? nullptr : &*it;
}

bool is_plain_file(const fs::path& path) {
    struct stat info {};
    // `stat` follows links, so a link to a regular file counts, while a folder or a missing path
    // does not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

ShelfLayout read_home_screen(const fs::path& path) {
    std::error_code error;
    const std::optional<std::string> bytes = storage::try_read_file_bytes(path, error, kHomeScreenKind);
    if (!bytes) return {};
    try {
        return rec::from_bytes<ShelfLayout>(*bytes);
    } catch (const Error&) {
        return {};
    }
}

void serialize_home_screen(const fs::path& path, const ShelfLayout& layout) {
    // Has to come before the write, which replaces whatever the path holds.
    storage::keep_damaged_json_file(path, kHomeScreenKind);
    write_file_atomic(path, rec::to_pretty(layout));
}

void rename_book_in_layout(ShelfLayout& layout, std::string_view old_id, std::string_view new_id) {
    auto rename = [&](std::vector<std::string>& ids) { std::replace(ids.begin(), ids.end(), std::string(old_id), std::string(new_id)); };
    rename(layout.order);
    rename(layout.archive);
    for (LibraryStack& stack : layout.stacks) {
        rename(stack.books);
        if (stack.front == old_id) stack.front = std::string(new_id);
    }
}

std::set<std::string> book_ids_in_folder(const fs::path& folder) {
    std::set<std::string> ids;
    for (const fs::directory_entry& entry : storage::list_folder_or_empty(folder)) {
        storage::read_book_folder_manifest(entry.path(), ids);
    }
    return ids;
}

void write_home_screen_snapshot(const fs::path& library_root, const fs::path& backups_folder) {
    const fs::path path = backups_folder / kHomeScreenFile;
    // Read before the end of this function overwrites the same file; books that are gone from the
    // library are remembered only here.
    const ShelfLayout previous = read_home_screen(path);
    ShelfLayout snapshot = read_library_layout(library_root);
    const std::set<std::string> present = book_ids_in_folder(library_root);

    append_remembered(snapshot.order, previous.order, present);
    append_remembered(snapshot.archive, previous.archive, present);
    for (const LibraryStack& old_stack : previous.stacks) {
        if (LibraryStack* same = find_stack(snapshot.stacks, old_stack.id)) {
            // The library's version of the stack wins, its front included; only absent books are
            // added behind its own.
            append_remembered(same->books, old_stack.books, present);
            continue;
        }
        // An old stack returns whole only when none of its books is in the library. For [A, B]
        // with A still present, the current stacks decide and the old one is dropped. A stack
        // without books counts as having none present.
        const bool any_present = std::any_of(old_stack.books.begin(), old_stack.books.end(),
                                             [&](const std::string& id) { return present.contains(id); });
        if (!any_present) snapshot.stacks.push_back(old_stack);
    }
    serialize_home_screen(path, snapshot);
}

void merge_home_screen_on_restore(const fs::path& library_root, const fs::path& folder,
                                  const std::set<std::string>& present, std::string_view old_id,
                                  std::string_view new_id) {
    if (present.contains(std::string(old_id))) return;
    const fs::path path = folder / kHomeScreenFile;
    // Without a copy there is nothing to fold back, and going on would create one from an empty
    // layout.
    if (!is_plain_file(path)) return;

    ShelfLayout snapshot = read_home_screen(path);
    // Held from the read of the library files until after their write, so that both work on the
    // same state.
    const LibraryFilesLock lock(library_root);
    ShelfLayout library = read_library_layout(library_root);
    // With both layouts renamed, the searches below need to look for the new id only.
    rename_book_in_layout(snapshot, old_id, new_id);
    rename_book_in_layout(library, old_id, new_id);

    // Order: just before the first book that followed it in the copy and is
    // still in the library; at the end when none is.
    const auto remembered = std::find(snapshot.order.begin(), snapshot.order.end(), new_id);
    if (remembered != snapshot.order.end()) {
        // Removes every mention, so the insertion below leaves exactly one. It must come before
        // `place` is taken, because erasing invalidates iterators.
        std::erase(library.order, new_id);
        auto place = library.order.end();
        // Example: the copy has [A, N, B, C] and the library [A, C]. B is not found, C is, so N
        // goes before C and the library gets [A, N, C].
        for (auto it = std::next(remembered); it != snapshot.order.end(); ++it) {
            const auto found = std::find(library.order.begin(), library.order.end(), *it);
            if (found != library.order.end()) {
                place = found;
                break;
            }
        }
        library.order.insert(place, std::string(new_id));
    }

    if (holds(snapshot.archive, new_id) && !holds(library.archive, new_id)) library.archive.emplace_back(new_id);

    const auto remembered_stack = std::find_if(snapshot.stacks.begin(), snapshot.stacks.end(),
                                               [&](const LibraryStack& s) { return holds(s.books, new_id); });
    if (remembered_stack != snapshot.stacks.end()) {
        if (LibraryStack* same = find_stack(library.stacks, remembered_stack->id)) {
            if (!holds(same->books, new_id)) same->books.emplace_back(new_id);
            if (same->books.size() >= 2) order::sort_stack_members_on_restore(same->books, remembered_stack->books);
            // The front changes only if the copy had this book there; otherwise the library's
            // choice stays.
            if (remembered_stack->front == new_id) same->front = std::string(new_id);
        } else if (std::none_of(library.stacks.begin(), library.stacks.end(),
                                [&](const LibraryStack& s) { return holds(s.books, new_id); })) {
            library.stacks.push_back(*remembered_stack);
        }
    }

    // The library goes first: if this write throws, the copy on disk still names the old id.
    write_library_layout(library_root, library);
    serialize_home_screen(path, snapshot);
}

}  // namespace orvik::library
