/*
 * Defines the JSON keys of the records that form a book's structure. Chapters nest their scenes
 * through the scene table; the character and column tables stand alone. Presence rules differ: the
 * identifying texts are required, while a column's display settings may be missing.
 */
#include "records/structure.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<SceneNode> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("id", &SceneNode::id), required("title", &SceneNode::title));
        return table;
    }
};

template <>
struct RecordDef<ChapterNode> {
    static const auto& fields() {
        // `scenes` is required, so a chapter without scenes still carries the key, with an empty
        // list.
        static const auto table = std::make_tuple(required("id", &ChapterNode::id),
                                                  required("title", &ChapterNode::title),
                                                  required("scenes", &ChapterNode::scenes));
        return table;
    }
};

template <>
struct RecordDef<CharacterSummary> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("id", &CharacterSummary::id), required("name", &CharacterSummary::name));
        return table;
    }
};

// A column without colour or not collapsed is written without those keys,
// never with null; the array form may stop after the title.
template <>
struct RecordDef<BoardColumn> {
    static const auto& fields() {
        // With id "a", title "Now", no colour and not collapsed, the column is written with just
        // `id` and `title`. A colour that is an empty text is not none, so its key stays.
        static const auto table = std::make_tuple(
            required("id", &BoardColumn::id), required("title", &BoardColumn::title),
            optional_defaulted("color", &BoardColumn::color).omit_when_none(),
            defaulted("collapsed", &BoardColumn::collapsed).omit_when_false());
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::SceneNode)
ORVIK_RECORD_DEFINE(orvik::records::ChapterNode)
ORVIK_RECORD_DEFINE(orvik::records::CharacterSummary)
ORVIK_RECORD_DEFINE(orvik::records::BoardColumn)
