/*
 * Gives the shell's records their JSON form by pairing keys with struct members in one table per
 * type. The record templates take the tables from the RecordDef specialisations, and the macro
 * lines at the end name the same types.
 */
#include "records/shell_records.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<WindowState> {
    static const auto& fields() {
        // All five keys are required, so a stored placement lacking one fails to read instead of
        // falling back to the zeros in the struct.
        static const auto table = std::make_tuple(
            required("x", &WindowState::x), required("y", &WindowState::y), required("width", &WindowState::width),
            required("height", &WindowState::height), required("maximized", &WindowState::maximized));
        return table;
    }
};

// Written only: the presence rules below are never exercised by a reader.
template <>
struct RecordDef<MergedBookEntry> {
    static const auto& fields() {
        // `coverSeed` is a json::Value, not a std::optional like the other two optional members: a
        // cover without a seed is a null value there.
        static const auto table = std::make_tuple(
            required("title", &MergedBookEntry::title), required("author", &MergedBookEntry::author),
            required("chapterIds", &MergedBookEntry::chapter_ids), optional("coverPath", &MergedBookEntry::cover_path),
            optional("coverSeed", &MergedBookEntry::cover_seed),
            optional("firstPageId", &MergedBookEntry::first_page_id));
        return table;
    }
};

template <>
struct RecordDef<CityMapSaved> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("folderName", &CityMapSaved::folder_name),
                                                  required("relPath", &CityMapSaved::rel_path),
                                                  required("title", &CityMapSaved::title));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::WindowState)
ORVIK_RECORD_DEFINE(orvik::records::MergedBookEntry)
ORVIK_RECORD_DEFINE(orvik::records::CityMapSaved)
