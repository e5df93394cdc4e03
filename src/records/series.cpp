/*
 * Maps the series records between JSON keys and struct members. Each RecordDef specialisation
 * holds a table pairing a key with a member pointer and a presence rule, and the record templates
 * work from that table. The tables nest: a list entry contains book entries, which use their own
 * table. A specialisation must be declared before anything instantiates the template for its type,
 * so the tables come ahead of the macro lines.
 */
#include "records/series.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<SeriesFile> {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("id", &SeriesFile::id), required("name", &SeriesFile::name));
        return table;
    }
};

// The optional keys have no default, so the array form needs all six.
template <>
struct RecordDef<SeriesRequest> {
    static const auto& fields() {
        // No rule ties `seriesId` to `newSeriesName`: code that uses the request has to deal with
        // both or neither being given.
        static const auto table = std::make_tuple(
            optional("seriesId", &SeriesRequest::series_id),
            optional("newSeriesName", &SeriesRequest::new_series_name),
            required("number", &SeriesRequest::number), required("links", &SeriesRequest::links),
            optional("importFrom", &SeriesRequest::import_from),
            optional("importKinds", &SeriesRequest::import_kinds));
        return table;
    }
};

template <>
struct RecordDef<SeriesBookEntry> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("folderName", &SeriesBookEntry::folder_name), required("title", &SeriesBookEntry::title),
            required("number", &SeriesBookEntry::number), required("bookType", &SeriesBookEntry::book_type),
            required("links", &SeriesBookEntry::links));
        return table;
    }
};

template <>
struct RecordDef<SeriesListEntry> {
    // A member added to the struct stays out of the JSON until it is also entered in this table.
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("id", &SeriesListEntry::id), required("name", &SeriesListEntry::name),
                            required("books", &SeriesListEntry::books));
        return table;
    }
};

template <>
struct RecordDef<SeriesUpdateResult> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("manifest", &SeriesUpdateResult::manifest),
                                                  required("copied", &SeriesUpdateResult::copied),
                                                  required("duplicateNames", &SeriesUpdateResult::duplicate_names));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::SeriesFile)
ORVIK_RECORD_DEFINE(orvik::records::SeriesRequest)
ORVIK_RECORD_DEFINE(orvik::records::SeriesBookEntry)
ORVIK_RECORD_DEFINE(orvik::records::SeriesListEntry)
ORVIK_RECORD_DEFINE(orvik::records::SeriesUpdateResult)

namespace orvik::records {

// Appends, so whatever `out` already holds stays in front of the array.
void append_series_list_json(std::string& out, const std::vector<SeriesListEntry>& series) {
    rec::append_compact_list(out, series);
}

}  // namespace orvik::records
