#include "records/scene.h"

#include "base/timestamp.h"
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

SceneSnapshotInfo scene_snapshot_info(std::int64_t millis, std::uint32_t word_count) {
    return SceneSnapshotInfo{std::to_string(millis), format_unix_millis(millis), word_count};
}

}  // namespace orvik::records
