#pragma once
// What stands where a received file goes, set aside rather than replaced:
// a scene's version is kept in its history, anything else moves to a free
// name beside it, and the warnings that say so.
//
// Every failure throws a BodyError (code "error" unless stated).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::exchange {

//! Whether the shared book holds a file at `name`, below it or at one of
//! its folders, as far as this computer knows it: a copy set aside there
//! would go out as a change of that file, and meet it. An empty one: only
//! what stands on disk takes a name.
using ListedName = std::function<bool(std::string_view name)>;
//! Whether `files` (by shared path) holds a file at `name`, below it, or at
//! one of its folders.
template <class Entry>
bool lists_name(const std::map<std::string, Entry>& files, std::string_view name) {
    const std::string at(name);
    for (auto it = files.lower_bound(at); it != files.end() && it->first.starts_with(at); ++it) {
        if (it->first.size() == at.size() || it->first[at.size()] == '/') return true;
    }
    for (std::size_t slash = at.find('/'); slash != std::string::npos; slash = at.find('/', slash + 1)) {
        if (files.contains(at.substr(0, slash))) return true;
    }
    return false;
}

//! Clearing the way for a received file at `path` (not "book.json") when
//! the others turned a folder into a file or back. First the folder at
//! `path`, when it holds nothing but empty folders, is removed; then what
//! still stands in the way is named: a file (or link) where a folder of the
//! path goes, or a folder where the file goes. None when the way is clear.
std::optional<std::string> entry_in_the_way(const std::filesystem::path& book, std::string_view path);

//! Moves the entry at `path` (file or folder) to the first free name beside
//! it, "<name> (yours)", "<name> (yours 2)", … (a file keeps its ending:
//! "b (yours).txt"), never replacing anything but the empty folder or file
//! that a move stopped half way leaves at a name (is_move_placeholder), and
//! passing over the names `listed` says the shared book holds. The new
//! path; none when no name is free or the move failed (the entry stays).
std::optional<std::string> move_aside_shared_entry(const std::filesystem::path& book, std::string_view path,
                                                   const ListedName& listed = {});

//! Copies `bytes`, this computer's version of the book's file `name` (as
//! "comments.json", or "manuscript/notes.txt"), to the first free name
//! beside it, "comments (yours).json", "comments (yours 2).json", …, never
//! replacing anything but what a move stopped half way left, nor taking a
//! name `listed` says the shared book holds. For a file of the top level a
//! name the shared set never takes, so the copy stays on this computer; a
//! manuscript file's copy is a new file of the book. The new name; none
//! when no name is free or the write failed.
std::optional<std::string> copy_aside_book_file(const std::filesystem::path& book, std::string_view name,
                                                std::string_view bytes, const ListedName& listed = {});

//! One local entry that stood where a received file goes and was set
//! aside: a scene kept in its history and removed (no `moved_to`), or
//! anything else moved to a free name beside it.
struct SetAside {
    std::string path;
    std::optional<std::string> moved_to;
};
//! Clears the way for a received file at `path` once the received
//! deletions were made (entry_in_the_way, then save_scene_history_copy or
//! move_aside_shared_entry, never to a name `listed` says the shared book
//! holds), up to two entries deep. What it set aside, in order; whatever
//! can't be set aside is left for the write to report.
std::vector<SetAside> clear_way_for_received_file(const std::filesystem::path& book, std::string_view path,
                                                  const ListedName& listed = {});
//! "{path} was in the way of a file of the others; yours is kept as {moved}."
std::string kept_aside_text(std::string_view path, std::string_view moved);
//! "{path} was in the way of a file of the others; yours is kept in the
//! scene's history."
std::string kept_in_history_text(std::string_view path);

//! Keeps a scene version in history/<sceneId>/<ms>.json. A name that is taken
//! moves on to the next millisecond, so two copies kept in one millisecond
//! are both kept. Never fails, but for a history folder that a link takes
//! out of the book or the library: that is refused (BodyError "error", "Invalid project
//! path"), so that the write that would replace the version never happens.
void save_scene_history_copy(const std::filesystem::path& book, std::string_view path, std::string_view bytes);

}  // namespace orvik::exchange
