#pragma once
// Which side's version of one shared path stands, from what identifies the
// version (a blob id, a digest) in the common base (B), here (L) and on the
// other side (A). A sync and an opened share file both decide by this one
// table, so that a rule of it changes in one place.
//
//     decide_path(&b, &b, &a)  // changed only by the others: TakeTheirs
#include <string>

namespace orvik::merge {

//! What one row of the table says for a path; nullptr when it is absent.
enum class PathAction {
    Nothing,
    TakeTheirs,        // the others' version replaces what is here
    LocalDeletion,     // deleted here only: the deletion goes to the others
    Upload,            // changed or new here only: it goes to the others
    MergeWithBase,     // changed on both sides
    MergeWithoutBase,  // added on both sides
    DeleteHere,        // deleted by the others, unchanged here
};
PathAction decide_path(const std::string* base, const std::string* local, const std::string* accepted);

}  // namespace orvik::merge
