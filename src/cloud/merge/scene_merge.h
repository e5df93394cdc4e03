#pragma once
// Merge of two versions of a scene document against their common base, as a
// three-way line merge in which a block node plays the part of a line: a
// top-level node, or a child of a top-level container ("verse", "columns",
// "passage"). Changes of the two sides at different places are combined, and
// so are two insertions at one point (mine first); changes to the same
// existing blocks make the whole scene a conflict, and a conflict always
// returns mine unchanged (sequence_merge.h has the rule).
//
//     merge_scene_file(&base, mine, theirs)
//     // base [A,B,C], mine [A,X,B,C], theirs [A,B,C,Y] -> [A,X,B,C,Y], no conflict
//     // base [A,B,C], mine [A,X,B,C], theirs [A,Y,B,C] -> [A,X,Y,B,C], no conflict
//
// Nodes are interned to integer ids (equal values share one id) before they
// are aligned, and the alignment keeps one bit per table cell, so two scenes
// of 6,000 nodes each align in a few megabytes. Pure and total.
#include <cstdint>
#include <string>

#include "cloud/merge/sequence_merge.h"
#include "json/value.h"

namespace orvik::merge {

struct SceneMergeResult {
    json::Value scene;
    bool conflict = false;  // then `scene` is an exact copy of mine
};

//! The merged scene (base nullptr when the caller has no common version).
SceneMergeResult merge_scene_file(const json::Value* base, const json::Value& mine, const json::Value& theirs);

//! The others' scene with those changes of mine that touch nothing they
//! changed, for a side that can't keep a version of its own (a member who
//! may only add comments): her marks are carried over wherever their text
//! still stands. The scene's other members are theirs.
struct TheirsWithMine {
    json::Value scene;
    bool mine_left_out = false;  // a change of mine met one of theirs and is not in `scene`
};
TheirsWithMine merge_scene_keeping_theirs(const json::Value* base, const json::Value& mine, const json::Value& theirs);

//! The node list with each container replaced by its start marker, its
//! children and its end marker. The markers exist only inside a merge.
json::Array flatten_blocks(const json::Array& nodes);

//! Appends the words of a node and its descendants for the word count: each
//! text followed by one space; nothing inside "sceneBreak" nodes or for text
//! marked "suggestionDelete".
void collect_node_text(const json::Value& node, std::string& text);

//! Whether the scene `scene` holds the words of every block of `of`, each
//! as many times, wherever it stands (a block whose words changed is not
//! held; blocks without words count for nothing).
bool holds_every_block_of(const json::Value& scene, const json::Value& of);

//! The number of words of a node list (runs of characters without the
//! Unicode White_Space property in its collected text).
std::uint64_t scene_word_count(const json::Array& nodes);

}  // namespace orvik::merge
