/*
 * Compares up to three version identifiers by value to pick one path's action; a missing accepted
 * version is settled first, so the later tests may dereference it.
 */
#include "cloud/merge/path_decision.h"

namespace orvik::merge {

PathAction decide_path(const std::string* base, const std::string* local, const std::string* accepted) {
    if (!accepted) {
        if (!local) return PathAction::Nothing;
        if (base && *local == *base) return PathAction::DeleteHere;
        return PathAction::Upload;  // changed here after the others deleted it, or new here
    }
    if (local && *local == *accepted) return PathAction::Nothing;
    if (!local) {
        // Their version still equals the base, so the deletion here is the only change.
        if (base && *base == *accepted) return PathAction::LocalDeletion;
        return PathAction::TakeTheirs;
    }
    if (!base) return PathAction::MergeWithoutBase;
    if (*local == *base) return PathAction::TakeTheirs;
    if (*base == *accepted) return PathAction::Upload;
    return PathAction::MergeWithBase;
}

}  // namespace orvik::merge
