/*
 * Ties the JSON keys of scene files, snapshot descriptions and chapter scenes to their structs,
 * and answers two questions about the bytes of a scene file. One check reads them into a twin
 * record whose document is only checked. The other walks the top-level keys and compares the "doc"
 * value straight from the reader.
 */
#include "records/scene.h"

#include "base/error.h"
#include "base/timestamp.h"
#include "json/reader.h"
#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<SceneFile> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("schemaVersion", &SceneFile::schema_version), required("id", &SceneFile::id),
            required("wordCount", &SceneFile::word_count), required("updatedAt", &SceneFile::updated_at),
            required("doc", &SceneFile::doc));
        return table;
    }
};

// SceneFile with its document only checked: the same keys, kinds and
// rules, so that it reads exactly when SceneFile does.
struct SceneFileCheck {
    static constexpr std::string_view record_name = "SceneFile";
    std::uint32_t schema_version = 0;
    std::string id;
    std::uint32_t word_count = 0;
    std::string updated_at;
    CheckedValue doc;
};

template <>
struct RecordDef<SceneFileCheck> {
    static const auto& fields() {
        // Has to change together with the SceneFile table: a key added or made optional in only
        // one of them would let the check and a real read disagree.
        static const auto table = std::make_tuple(
            required("schemaVersion", &SceneFileCheck::schema_version), required("id", &SceneFileCheck::id),
            required("wordCount", &SceneFileCheck::word_count), required("updatedAt", &SceneFileCheck::updated_at),
            required("doc", &SceneFileCheck::doc));
        return table;
    }
};

template <>
struct RecordDef<SceneSnapshotInfo> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("id", &SceneSnapshotInfo::id),
                                                  required("savedAt", &SceneSnapshotInfo::saved_at),
                                                  required("wordCount", &SceneSnapshotInfo::word_count));
        return table;
    }
};

template <>
struct RecordDef<ChapterScene> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("chapterId", &ChapterScene::chapter_id), required("chapterTitle", &ChapterScene::chapter_title),
            required("sceneId", &ChapterScene::scene_id), required("sceneTitle", &ChapterScene::scene_title),
            required("scene", &ChapterScene::scene));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::SceneFile)
ORVIK_RECORD_DEFINE(orvik::records::SceneSnapshotInfo)
ORVIK_RECORD_DEFINE(orvik::records::ChapterScene)

namespace orvik::records {

bool reads_as_scene_file(std::string_view bytes) {
    // The record read is dropped, as only whether the read throws matters. An exception other than
    // Error, such as std::bad_alloc, still reaches the caller.
    try {
        (void)rec::from_bytes<rec::SceneFileCheck>(bytes);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool scene_file_doc_equals(std::string_view bytes, const json::Value& doc) {
    try {
        json::Reader reader(bytes, true);
        if (reader.peek() != '{') return false;
        reader.enter();
        bool found = false;
        std::string_view key;
        for (bool first = true; reader.next_key(first, key); first = false) {
            // Settled before the reader moves on, so that the view in `key` is not needed
            // afterwards.
            const bool is_doc = key == "doc";
            reader.colon();
            if (!is_doc) {
                // The value has to be consumed here, or next_key would not stand at the next
                // member.
                reader.skip_value();
                continue;
            }
            // A second "doc" gives false without being compared, even if it equals the first. A
            // mismatch ends the walk at once.
            if (found || !json::value_equals(reader, doc)) return false;
            found = true;
        }
        // Still false for an object with no "doc", such as {}.
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

SceneSnapshotInfo scene_snapshot_info(std::int64_t millis, std::uint32_t word_count) {
    // Filled by position, so the order must match the struct. A `millis` of 1500 gives the id
    // "1500" and the same instant as formatted text.
    return SceneSnapshotInfo{std::to_string(millis), format_unix_millis(millis), word_count};
}

}  // namespace orvik::records
