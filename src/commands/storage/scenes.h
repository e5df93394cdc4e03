#pragma once
// A book's scene files: <book folder>/scenes/<sceneId>.json, one SceneFile
// each. The scenes folder is made with the book; these commands never create
// it, so a write into a book without one fails.
//
// Scene ids are checked first ("Invalid scene id": non-empty, only ASCII
// letters, digits, "-" and "_"), then the folder name ("Invalid project
// path"), before anything on disk is touched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/scene.h"

namespace orvik::storage {

std::filesystem::path scene_file_path(std::string_view folder_name, std::string_view scene_id);

//! The steps of a save between which another process may rename the book
//! folder or move it to the trash: once the names are checked and the path
//! made (before the book folder is opened), once the book folder is open,
//! once the stored version is read (before its history copy is made; on the
//! save's helper thread), and once the new bytes are staged and the stored
//! version kept (before they replace it). A hook set (by tests) runs at each;
//! none by default. Gives back the hook it replaces.
enum class SaveStep { Resolved, Opened, StoredRead, Staged };
using SaveStepHook = std::function<void(SaveStep)>;
SaveStepHook set_save_step_hook(SaveStepHook hook);

// Commands. Each throws orvik::Error with the user-facing text.
records::SceneFile read_scene(std::string_view folder_name, std::string_view scene_id);

// What a save did beyond writing the scene as given.
struct SavedScene {
    // The file is no longer the version the save was made from (the sync of
    // a shared book put the others' version in place, while the save waited
    // for the book's write lock or before it came): the save was merged
    // three-way with it, the version it was made from being the base.
    bool merged = false;
    // The merge met a conflict. The scene's display name, as the sync names
    // a conflict.
    std::optional<std::string> conflict;
    // With a conflict: the file keeps the version in place and the save
    // went to the scene's history (a save made from a version older than the
    // one the file held when it came). Otherwise a conflict's save was
    // written as given and the other version kept in the history (a save
    // made from the file as it was when it began to wait for the lock).
    bool set_aside = false;
};

// Stamps `updatedAt`, keeps the stored version in the history when one is
// due, and writes the scene pretty through the atomic writer. The file is
// named by the record's own id. A stored file that is not a scene document
// is first kept beside it as "<id>.json.damaged-<ms>".
//
// The `updatedAt` the scene comes with names the version it was made from
// (an editor saves what it read, or what it saved and read back). A save
// that finds the file holding another version, not written by this process,
// merges with it (SavedScene): against the file as it was when the save
// began to wait for the lock, held by another writer, or against the version
// it was made from, found by that stamp in what this process last wrote or
// among the newest copies of the scene's history (where a sync keeps the
// version it replaces). A save whose stamp names no version known here is
// written as given.
SavedScene write_scene(std::string_view folder_name, records::SceneFile scene);

// Writes an empty scene (one empty paragraph), replacing a file of that id
// without a history copy, and returns it. A file of another scene that
// answers to the name (its id differs only by case, on a disk that compares
// names without regard to case) is kept first, as a save keeps a stored
// version: in that scene's history.
records::SceneFile create_scene(std::string_view folder_name, std::string_view scene_id);

// Removes the scene file; the manifest and the history stay.
void delete_scene(std::string_view folder_name, std::string_view scene_id);

// Every scene that the manifest lists, in manifest order; scenes with a bad
// id or without a file are left out. A scene file that is there but does not
// read fails the call: "The scene \"<title>\" (<id>) couldn't be read: <why>".
std::vector<records::ChapterScene> read_all_scenes(std::string_view folder_name);
// The same as its compact JSON, byte for byte what the list above writes:
// written scene by scene, so that no more than one scene is held as a value
// beside the answer (the command's form).
std::string read_all_scenes_json(std::string_view folder_name);

// The sum of the listed scenes' word counts, modulo 2^32; scenes that do not
// read count nothing.
std::uint32_t get_book_word_count(std::string_view folder_name);

}  // namespace orvik::storage
