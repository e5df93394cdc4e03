/*
 * Lays out the answers for a newly made book, one by position and one by key, from tables the
 * generic writer walks.
 */
#include "records/new_book.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

// Answers only: no reader takes them, so every member is simply required.
template <>
struct RecordDef<CreatedProject> {
    // The keys are not written here, so the row order alone tells the receiver which element is
    // the manifest; swapping the rows would change the answer.
    static constexpr bool written_as_array = true;
    static const auto& fields() {
        static const auto table = std::make_tuple(required("manifest", &CreatedProject::manifest),
                                                  required("folderName", &CreatedProject::folder_name));
        return table;
    }
};

template <>
struct RecordDef<MergeResult> {
    // With this off, the generic reader would reject a JSON array for this record and take an
    // object only.
    static constexpr bool array_form = false;
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("manifest", &MergeResult::manifest), required("folderName", &MergeResult::folder_name),
            required("books", &MergeResult::books), required("parts", &MergeResult::parts),
            required("inserts", &MergeResult::inserts));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::CreatedProject)
ORVIK_RECORD_DEFINE(orvik::records::MergeResult)
