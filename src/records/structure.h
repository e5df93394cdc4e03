#pragma once
// The records that make up a book's structure inside its manifest: chapters
// with their scenes, the character list and the columns of the two boards.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace orvik::records {

struct SceneNode {
    static constexpr std::string_view record_name = "SceneNode";
    std::string id;
    std::string title;
};

struct ChapterNode {
    static constexpr std::string_view record_name = "ChapterNode";
    std::string id;
    std::string title;
    std::vector<SceneNode> scenes;
};

struct CharacterSummary {
    static constexpr std::string_view record_name = "CharacterSummary";
    std::string id;
    std::string name;
};

// One column of the board or of the argument board.
struct BoardColumn {
    static constexpr std::string_view record_name = "BoardColumn";
    std::string id;
    std::string title;
    std::optional<std::string> color;  // an empty text is a colour; none is no colour
    bool collapsed = false;
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::SceneNode)
ORVIK_RECORD(orvik::records::ChapterNode)
ORVIK_RECORD(orvik::records::CharacterSummary)
ORVIK_RECORD(orvik::records::BoardColumn)
