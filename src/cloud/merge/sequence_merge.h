#pragma once
// The three-way merge of two sequences against their common base, as a line
// merge (diff3) does it: each side's changes against the base are found by a
// longest-common-subsequence alignment, changes at different places are
// combined, and changes to the same base elements are a conflict. Two
// different insertions at one point are both kept, mine first: neither
// changes anything that was there, so keeping both loses nobody's words.
// Elements are compared as integer ids (equal elements share one id); the
// scene merge aligns block nodes with it, the text merge lines.
//
//     merge_sequences({A,B,C}, {A,X,B,C}, {A,Y,B,C})  // A, X, Y, B, C
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvik::merge {

//! Largest product of the base's length and the longer side's that is still
//! aligned; above it the merge gives up with a conflict.
inline constexpr std::uint64_t kMaxAlignmentCells = 36'000'000;

//! Match pairs (base index, other index) of one longest common subsequence of
//! two id sequences, ascending in both; on a tie the trace passes over the
//! base element first.
std::vector<std::pair<std::size_t, std::size_t>> lcs_match(const std::vector<std::uint32_t>& base,
                                                           const std::vector<std::uint32_t>& other);

//! One change of one side against the base: base elements [start, end) are
//! replaced by the side's elements [from, to).
struct Hunk {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t from = 0;
    std::size_t to = 0;
};

//! The other side's hunks, in ascending order.
std::vector<Hunk> diff_hunks(std::size_t base_length, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                             std::size_t other_length);

//! Whether two different hunks of the two sides touch the same base
//! elements: two ranges that share one, or an insertion strictly inside the
//! other side's range. Insertions at one point don't, nor do changes that
//! only meet.
bool hunks_conflict(const Hunk& mine, const Hunk& theirs);

//! Where one element of a merged sequence comes from.
struct MergedElement {
    enum class Side : std::uint8_t { Base, Mine, Theirs };
    Side side;
    std::size_t index;
};

//! What a change of mine that meets one of theirs comes to: a conflict, or
//! left out (theirs stands there, mine's other changes are kept).
enum class OnConflict { Fail, KeepTheirs };

struct SequenceMerge {
    std::vector<MergedElement> elements;
    std::size_t mine_left_out = 0;  // changes of mine left out (OnConflict::KeepTheirs)
};

//! The merged sequence; none on a conflict (OnConflict::Fail) or above the
//! size limit.
std::optional<SequenceMerge> merge_sequences(const std::vector<std::uint32_t>& base,
                                             const std::vector<std::uint32_t>& mine,
                                             const std::vector<std::uint32_t>& theirs,
                                             OnConflict on_conflict = OnConflict::Fail);

}  // namespace orvik::merge
