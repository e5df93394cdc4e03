#pragma once
// The answers of the commands that make a new book: `create_project` (the
// manifest, then the folder name, as a two-element array) and
// `merge_projects` (an object of the manifest, the folder name and what the
// front end needs to lay out the merged volumes).
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/book_manifest.h"
#include "records/record.h"
#include "records/shell_records.h"

namespace orvik::records {

// Written as [manifest, folderName].
struct CreatedProject {
    static constexpr std::string_view record_name = "CreatedProject";
    BookManifest manifest;
    std::string folder_name;
};

struct MergeResult {
    static constexpr std::string_view record_name = "MergeResult";
    BookManifest manifest;
    std::string folder_name;
    std::vector<MergedBookEntry> books;
    // Gathered from the merged books' book matter; their content belongs to
    // the book matter's editor.
    json::Array parts;
    json::Array inserts;
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::CreatedProject)
ORVIK_RECORD(orvik::records::MergeResult)
