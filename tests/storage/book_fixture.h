#pragma once
// A temporary library with one hand-made book folder, and small file helpers
// for the storage tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "records/scene.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::testing {

// The manifest of a book whose structure is the given JSON array text.
inline std::string manifest_json(std::string_view id, std::string_view structure = "[]",
                                 std::string_view more_members = "") {
    std::string text = R"({"schemaVersion":1,"id":")" + std::string(id) +
                       R"(","title":"T","subtitle":"","author":"A","synopsis":"",)"
                       R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null},)"
                       R"("createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00",)"
                       R"("lastEditPosition":{"chapterId":null,"sceneId":null},"structure":)" +
                       std::string(structure) + R"(,"characters":[],"lore":{"hasContent":false})";
    if (!more_members.empty()) text += "," + std::string(more_members);
    return text + "}";
}

inline std::string no_such_file_text() { return os_error_text(ENOENT); }

// Scene "s1" whose document holds the text as a member of its own.
inline records::SceneFile scene_with_text(const std::string& text) {
    records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = "s1";
    scene.word_count = 1;
    scene.doc = json::Value::object({{"type", "doc"}, {"text", text}});
    return scene;
}

// A library root with "Book.orvikproj" holding a manifest and an empty
// scenes folder, as a new book has.
class BookTest : public TempHomeTest {
protected:
    static constexpr const char* kBook = "Book.orvikproj";

    void SetUp() override {
        std::filesystem::create_directories(book() / "scenes");
        write_text(book() / "manifest.json", manifest_json("book-1"));
    }

    std::filesystem::path root() const { return temp_home_.library_root(); }
    std::filesystem::path book() const { return root() / kBook; }
};

}  // namespace orvik::testing
