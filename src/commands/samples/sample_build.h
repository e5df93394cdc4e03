#pragma once
// Steps that the three sample books share.
#include <filesystem>
#include <functional>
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

//! Writes a sample into `folder`, which the command bodies reach as
//! `folder_name`; the manifest last.
using SampleWriter = std::function<void(const std::filesystem::path& folder, const std::string& folder_name)>;

//! Builds the sample at `book` (as folder_to_build gives it), the folders
//! `made` made first. When nothing stands at `book`, the sample is built in
//! a hidden staging folder of the library root and moved to its name whole,
//! so that a failure or a kill part-way leaves no half-made sample there (a
//! sample another call put there meanwhile stands). Otherwise (a folder that
//! lacks its marks) it is built in place, after "Invalid project path" is
//! refused for a book folder, or one of `written` (the folders the writer
//! writes into), that a link takes out of the library: nothing is written
//! through such a link. Throws what the writer throws, or the system's text.
void build_sample(const std::filesystem::path& book, const std::vector<std::string_view>& made,
                  const std::vector<std::string_view>& written, const SampleWriter& write);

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
