#pragma once
// Books laid out by hand in a temporary library for the merge tests, and a
// snapshot of a folder's files to show that a merge left its sources alone.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::testing {

struct SceneSpec {
    std::string id;
    std::string title = "Scene";
};

struct ChapterSpec {
    std::string id;
    std::string title = "Chapter";
    std::vector<SceneSpec> scenes;
};

struct BookSpec {
    std::string id;
    std::string title;
    std::string book_type = "fiction";
    std::vector<ChapterSpec> chapters;
    std::vector<std::pair<std::string, std::string>> characters;  // summaries: id, name
    bool lore = false;
    json::Value cover = json::Value::object(
        {{"generatedSeed", json::Value::object({{"gradientFrom", "#000000"}, {"gradientTo", "#ffffff"}})},
         {"kind", "generated"},
         {"path", nullptr}});
    json::Object more;  // further manifest members (kept keys, series)
};

inline json::Value manifest_value(const BookSpec& book) {
    json::Array structure;
    for (const ChapterSpec& chapter : book.chapters) {
        json::Array scenes;
        for (const SceneSpec& scene : chapter.scenes) {
            scenes.push_back(json::Value::object({{"id", scene.id}, {"title", scene.title}}));
        }
        structure.push_back(
            json::Value::object({{"id", chapter.id}, {"scenes", json::Value(scenes)}, {"title", chapter.title}}));
    }
    json::Array characters;
    for (const auto& [id, name] : book.characters) characters.push_back(json::Value::object({{"id", id}, {"name", name}}));
    json::Value manifest = json::Value::object({
        {"schemaVersion", 1},
        {"id", book.id},
        {"title", book.title},
        {"subtitle", ""},
        {"author", "Author of " + book.title},
        {"synopsis", ""},
        {"coverImage", book.cover},
        {"createdAt", "2024-01-01T00:00:00+00:00"},
        {"updatedAt", "2024-01-01T00:00:00+00:00"},
        {"lastEditPosition", json::Value::object({{"chapterId", nullptr}, {"sceneId", nullptr}})},
        {"structure", json::Value(structure)},
        {"characters", json::Value(characters)},
        {"lore", json::Value::object({{"hasContent", book.lore}})},
        {"bookType", book.book_type},
    });
    for (const auto& [key, value] : book.more) manifest.as_object().insert_or_assign(key, value);
    return manifest;
}

// A scene file whose document holds the paragraphs.
inline std::string scene_json(const std::string& id, const std::vector<std::string>& paragraphs) {
    json::Array content;
    for (const std::string& text : paragraphs) {
        content.push_back(json::Value::object(
            {{"content", json::Value::array({json::Value::object({{"text", text}, {"type", "text"}})})},
             {"type", "paragraph"}}));
    }
    return json::to_pretty(json::Value::object({
        {"doc", json::Value::object({{"content", json::Value(content)}, {"type", "doc"}})},
        {"id", id},
        {"schemaVersion", 1},
        {"updatedAt", "2024-01-01T00:00:00+00:00"},
        {"wordCount", 1},
    }));
}

// Every file below the folder (links as their target text) by relative path.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string relative = std::filesystem::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            files[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            files[relative] = read_text(it->path());
        } else {
            files[relative + "/"] = "";
        }
    }
    return files;
}

class MergeTest : public TempHomeTest {
protected:
    std::filesystem::path root() const { return temp_home_.library_root(); }

    // Writes the manifest and one scene file per scene (holding its id).
    std::filesystem::path add_book(const std::string& folder, const BookSpec& book) const {
        const std::filesystem::path path = root() / folder;
        write_text(path / "manifest.json", json::to_pretty(manifest_value(book)));
        for (const ChapterSpec& chapter : book.chapters) {
            for (const SceneSpec& scene : chapter.scenes) {
                write_text(path / "scenes" / (scene.id + ".json"), scene_json(scene.id, {"Words of " + scene.id}));
            }
        }
        return path;
    }

    // The library root's entries other than books: a merge leaves none.
    std::vector<std::string> stray_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root())) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".orvikproj")) names.push_back(name);
        }
        return names;
    }
};

inline std::vector<std::string> strings_of_values(const json::Value& array) {
    std::vector<std::string> out;
    for (const json::Value& value : array.as_array()) out.push_back(value.as_string());
    return out;
}

inline json::Value read_json_file(const std::filesystem::path& path) { return json::parse(read_text(path)); }

}  // namespace orvik::testing
