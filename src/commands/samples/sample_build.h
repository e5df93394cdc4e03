#pragma once
// Steps that the three sample books share.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_manifest.h"
#include "records/scene.h"

namespace orvik::samples {

//! The sample's folder in the library root when it has to be built: none
//! when every one of `marks` (file names in the folder, "manifest.json"
//! always among them) is there, however damaged. Throws the library root's
//! text.
std::optional<std::filesystem::path> folder_to_build(std::string_view folder_name,
                                                     const std::vector<std::string_view>& marks = {"manifest.json"});

//! A sample's manifest with a new book id, the subtitle "A Morvane tutorial
//! book", the author "Morvane", a generated cover picked now, `now` as both
//! stamps, the first chapter and its first scene as the last edit position,
//! and `isSample` true; nothing else set.
records::BookManifest sample_manifest(std::string title, std::string synopsis, std::string book_type,
                                      const std::string& now, std::vector<records::ChapterNode> structure);

//! One chapter "Chapter 1" holding one scene "Scene 1".
std::vector<records::ChapterNode> one_chapter_structure(const std::string& chapter_id, const std::string& scene_id);

//! The scene file of a sample's first scene: one empty paragraph, no words.
records::SceneFile empty_sample_scene(const std::string& scene_id, const std::string& now);

}  // namespace orvik::samples
