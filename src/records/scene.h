#pragma once
// Scene files: the stored content of one scene ("scenes/<id>.json" in the book
// folder; its history snapshots have the same form), the lines of a scene's
// snapshot list and the items of read_all_scenes.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"
#include "records/record.h"

namespace orvik::records {

struct SceneFile {
    static constexpr std::string_view record_name = "SceneFile";
    std::uint32_t schema_version = 0;
    std::string id;
    std::uint32_t word_count = 0;  // as the front end counted it; never recomputed
    std::string updated_at;
    json::Value doc;  // the editor's document, opaque here; null is a value
};

// Whether the bytes read as a SceneFile (rec::from_bytes<SceneFile> would
// succeed), found without building the document.
bool reads_as_scene_file(std::string_view bytes);

// Whether the bytes of a scene file hold `doc` as their document (as the
// `doc` of rec::from_bytes<SceneFile> would compare), found without
// building it. False for bytes that do not read, and for a document whose
// objects' keys are not in order (written by another program): such a
// document counts as changed.
bool scene_file_doc_equals(std::string_view bytes, const json::Value& doc);

// One stored snapshot of a scene, as list_scene_snapshots reports it. Written only.
struct SceneSnapshotInfo {
    static constexpr std::string_view record_name = "SceneSnapshotInfo";
    std::string id;        // the snapshot's number: milliseconds since 1970, in decimal
    std::string saved_at;  // the same instant in UTC; empty outside the calendar's range
    std::uint32_t word_count = 0;
};

// The line of the snapshot stored at `millis` whose scene counted `word_count` words.
SceneSnapshotInfo scene_snapshot_info(std::int64_t millis, std::uint32_t word_count);

// One scene of a book with its place in the manifest's structure. Written only.
struct ChapterScene {
    static constexpr std::string_view record_name = "ChapterScene";
    std::string chapter_id;
    std::string chapter_title;
    std::string scene_id;  // the manifest's id; the file's own id is not compared
    std::string scene_title;
    SceneFile scene;
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::SceneFile)
ORVIK_RECORD(orvik::records::SceneSnapshotInfo)
ORVIK_RECORD(orvik::records::ChapterScene)
