#pragma once
// Merge of two versions of a scene document against their common base, as a
// three-way line merge in which a block node plays the part of a line: a
// top-level node, or a child of a top-level container ("verse", "columns",
// "passage"). Changes of the two sides at different places are combined;
// changes at one place make the whole scene a conflict, and a conflict
// always returns mine unchanged.
//
//     merge_scene_file(&base, mine, theirs)
//     // base [A,B,C], mine [A,X,B,C], theirs [A,B,C,Y] -> [A,X,B,C,Y], no conflict
//
// Nodes are interned to integer ids (equal values share one id) before they
// are aligned, and the alignment keeps one bit per table cell, so two scenes
// of 6,000 nodes each align in a few megabytes. Pure and total.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"

namespace orvik::merge {

struct SceneMergeResult {
    json::Value scene;
    bool conflict = false;  // then `scene` is an exact copy of mine
};

//! The merged scene (base nullptr when the caller has no common version).
SceneMergeResult merge_scene_file(const json::Value* base, const json::Value& mine, const json::Value& theirs);

//! Largest product of the base's flat length and the longer side's that is
//! still aligned; above it the merge gives up with a conflict.
inline constexpr std::uint64_t kMaxAlignmentCells = 36'000'000;

//! The node list with each container replaced by its start marker, its
//! children and its end marker. The markers exist only inside a merge.
json::Array flatten_blocks(const json::Array& nodes);

//! Match pairs (base index, other index) of one longest common subsequence of
//! two id sequences, ascending in both; on a tie the trace passes over the
//! base element first.
std::vector<std::pair<std::size_t, std::size_t>> lcs_match(const std::vector<std::uint32_t>& base,
                                                           const std::vector<std::uint32_t>& other);

//! One change of one side against the base: base nodes [start, end) are
//! replaced by `nodes` (indices into that side's list).
struct Hunk {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t from = 0;  // the side's nodes [from, to)
    std::size_t to = 0;
};

//! The other side's hunks, in ascending order.
std::vector<Hunk> diff_hunks(std::size_t base_length, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                             std::size_t other_length);

//! Appends the words of a node and its descendants for the word count: each
//! text followed by one space; nothing inside "sceneBreak" nodes or for text
//! marked "suggestionDelete".
void collect_node_text(const json::Value& node, std::string& text);

//! The number of words of a node list (runs of characters without the
//! Unicode White_Space property in its collected text).
std::uint64_t scene_word_count(const json::Array& nodes);

}  // namespace orvik::merge
