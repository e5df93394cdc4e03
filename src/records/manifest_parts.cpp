/*
 * Ties the manifest's small records to their JSON keys and compiles their readers and writers. The
 * generic code walks each table to read, write and describe a record, and a nested record is read
 * through its own table. No row has an omit rule, so every key is written, null standing for none.
 */
#include "records/manifest_parts.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<GeneratedSeed> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("gradientFrom", &GeneratedSeed::gradient_from),
                                                  required("gradientTo", &GeneratedSeed::gradient_to));
        return table;
    }
};

// A missing or null path or generatedSeed reads as none, but a seed that is given must hold both
// colours or the whole cover fails to read.
template <>
struct RecordDef<CoverImage> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("kind", &CoverImage::kind),
                                                  optional("path", &CoverImage::path),
                                                  optional("generatedSeed", &CoverImage::generated_seed));
        return table;
    }
};

// An empty object reads as no position and is written back with both keys null.
template <>
struct RecordDef<LastEditPosition> {
    static const auto& fields() {
        static const auto table = std::make_tuple(optional("chapterId", &LastEditPosition::chapter_id),
                                                  optional("sceneId", &LastEditPosition::scene_id));
        return table;
    }
};

template <>
struct RecordDef<LoreMarker> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("hasContent", &LoreMarker::has_content));
        return table;
    }
};

// An absent flag reads as false, while null is an error because the members are plain bools. Row
// order is also the array form: [true] sets characters and leaves the other two false.
template <>
struct RecordDef<SeriesLinks> {
    static const auto& fields() {
        static const auto table = std::make_tuple(defaulted("characters", &SeriesLinks::characters),
                                                  defaulted("lore", &SeriesLinks::lore),
                                                  defaulted("research", &SeriesLinks::research));
        return table;
    }
};

// {"seriesId":"a"} alone reads as number 0 with all links false.
template <>
struct RecordDef<SeriesMembership> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("seriesId", &SeriesMembership::series_id),
                                                  defaulted("number", &SeriesMembership::number),
                                                  defaulted("links", &SeriesMembership::links));
        return table;
    }
};

}  // namespace orvik::rec

// These must follow the tables above, since instantiating the operations needs each RecordDef
// complete.
ORVIK_RECORD_DEFINE(orvik::records::GeneratedSeed)
ORVIK_RECORD_DEFINE(orvik::records::CoverImage)
ORVIK_RECORD_DEFINE(orvik::records::LastEditPosition)
ORVIK_RECORD_DEFINE(orvik::records::LoreMarker)
ORVIK_RECORD_DEFINE(orvik::records::SeriesLinks)
ORVIK_RECORD_DEFINE(orvik::records::SeriesMembership)
