/*
 * Turns a few fields into book folders on disk and reads the resulting JSON files back for
 * checking. A test fills a BookMeta, with structure_of supplying its structure text where scenes
 * matter, and LibraryTest::add_book writes the manifest made from it under the temporary home's
 * library root. The JSON is joined from text without escaping, so ids and further members must
 * already be valid JSON text.
 */
#pragma once
// A temporary library root and small helpers to lay out book folders by hand
// for the library tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::testing {

inline json::Value read_json(const std::filesystem::path& path) { return json::parse(read_text(path)); }

struct BookMeta {
    std::string id;
    // Serves as the updatedAt stamp too. Books that keep this default tie on creation time, so
    // their folder names decide the order in a listing.
    std::string created_at = "2024-01-01T00:00:00+00:00";
    std::string structure = "[]";
    std::string more_members;  // further manifest members, JSON text without braces
};

// The title is made from the id: "a" gives "Title a". The listing tests search for the coverImage
// member by its exact text, so a change of its spelling or spacing here must be made there too.
inline std::string manifest_json(const BookMeta& meta) {
    std::string text = R"({"schemaVersion":1,"id":")" + meta.id +
                       R"(","title":"Title )" + meta.id + R"(","subtitle":"","author":"A","synopsis":"",)"
                       R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null},"createdAt":")" +
                       meta.created_at + R"(","updatedAt":")" + meta.created_at +
                       R"(","lastEditPosition":{"chapterId":null,"sceneId":null},"structure":)" + meta.structure +
                       R"(,"characters":[],"lore":{"hasContent":false})";
    if (!meta.more_members.empty()) text += "," + meta.more_members;
    return text + "}";
}

// One chapter holding scenes with the given ids.
inline std::string structure_of(const std::vector<std::string>& scene_ids) {
    std::string scenes;
    for (const std::string& id : scene_ids) {
        if (!scenes.empty()) scenes += ",";
        scenes += R"({"id":")" + id + R"(","title":"S"})";
    }
    return R"([{"id":"c1","title":"C","scenes":[)" + scenes + "]}]";
}

inline std::vector<std::string> strings_of(const json::Value& array) {
    std::vector<std::string> out;
    for (const json::Value& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

class LibraryTest : public TempHomeTest {
protected:
    std::filesystem::path root() const { return temp_home_.library_root(); }

    // Folder name and id are independent, so two folders can be given the same id.
    std::filesystem::path add_book(const std::string& folder, const BookMeta& meta) const {
        const std::filesystem::path book = root() / folder;
        write_text(book / "manifest.json", manifest_json(meta));
        return book;
    }
};

}  // namespace orvik::testing
