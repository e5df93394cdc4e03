#include "cloud/merge/sequence_merge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace orvik::merge {

namespace {

// ---- the alignment --------------------------------------------------------------

// LCS lengths of all suffix pairs of two sequences, one bit per cell. Row r
// describes the last r elements of `a` against suffixes of `b`: in the
// reversed sequences a prefix of r elements against each prefix of `b`'s
// reverse, stored as the bit vector of the bit-parallel LCS recurrence
// (V' = (V + (V & M)) | (V & ~M)), whose zero bits below c count the
// LCS of the two prefixes of length r and c.
class SuffixLcsTable {
public:
    SuffixLcsTable(const std::uint32_t* a, std::size_t n, const std::uint32_t* b, std::size_t k)
        : n_(n), k_(k), words_((k + 63) / 64), rows_((n + 1) * words_) {
        // Match masks over b's reverse, one per distinct id of b.
        std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> masks;
        for (std::size_t c = 0; c < k; ++c) {
            auto& mask = masks[b[k - 1 - c]];
            if (mask.empty()) mask.assign(words_, 0);
            mask[c / 64] |= std::uint64_t{1} << (c % 64);
        }
        const std::uint64_t top_mask = k % 64 ? (std::uint64_t{1} << (k % 64)) - 1 : ~std::uint64_t{0};
        std::uint64_t* row = rows_.data();
        std::fill(row, row + words_, ~std::uint64_t{0});
        if (words_) row[words_ - 1] &= top_mask;
        for (std::size_t r = 1; r <= n; ++r) {
            const std::uint64_t* prev = rows_.data() + (r - 1) * words_;
            std::uint64_t* next = rows_.data() + r * words_;
            auto found = masks.find(a[n - r]);
            if (found == masks.end()) {
                std::memcpy(next, prev, words_ * sizeof(std::uint64_t));
                continue;
            }
            const std::uint64_t* mask = found->second.data();
            std::uint64_t carry = 0;
            for (std::size_t w = 0; w < words_; ++w) {
                const std::uint64_t v = prev[w];
                const std::uint64_t u = v & mask[w];
                const std::uint64_t sum = v + u;
                const std::uint64_t with_carry = sum + carry;
                carry = (sum < v) || (with_carry < sum) ? 1 : 0;
                next[w] = with_carry | (v & ~mask[w]);
            }
            next[words_ - 1] &= top_mask;
        }
    }

    // The LCS length of a[i..] and b[j..].
    std::uint32_t at(std::size_t i, std::size_t j) const {
        const std::size_t r = n_ - i;
        const std::size_t c = k_ - j;
        const std::uint64_t* row = rows_.data() + r * words_;
        std::size_t ones = 0;
        for (std::size_t w = 0; w < c / 64; ++w) ones += static_cast<std::size_t>(std::popcount(row[w]));
        if (c % 64) ones += static_cast<std::size_t>(std::popcount(row[c / 64] & ((std::uint64_t{1} << (c % 64)) - 1)));
        return static_cast<std::uint32_t>(c - ones);
    }

private:
    std::size_t n_;
    std::size_t k_;
    std::size_t words_;
    std::vector<std::uint64_t> rows_;
};

bool hunks_identical(const Hunk& a, const std::vector<std::uint32_t>& a_side, const Hunk& b,
                     const std::vector<std::uint32_t>& b_side) {
    if (a.start != b.start || a.end != b.end || a.to - a.from != b.to - b.from) return false;
    return std::equal(a_side.begin() + static_cast<std::ptrdiff_t>(a.from),
                      a_side.begin() + static_cast<std::ptrdiff_t>(a.to),
                      b_side.begin() + static_cast<std::ptrdiff_t>(b.from));
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> lcs_match(const std::vector<std::uint32_t>& base,
                                                           const std::vector<std::uint32_t>& other) {
    const std::size_t n = base.size();
    const std::size_t k = other.size();
    std::size_t p = 0;
    while (p < n && p < k && base[p] == other[p]) ++p;
    std::size_t s = 0;
    while (n - s > p && k - s > p && base[n - s - 1] == other[k - s - 1]) ++s;

    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < p; ++i) pairs.emplace_back(i, i);
    const std::size_t middle_n = n - s - p;
    const std::size_t middle_k = k - s - p;
    if (middle_n && middle_k) {
        const std::uint32_t* a = base.data() + p;
        const std::uint32_t* b = other.data() + p;
        SuffixLcsTable table(a, middle_n, b, middle_k);
        std::size_t i = 0, j = 0;
        while (i < middle_n && j < middle_k) {
            if (a[i] == b[j]) {
                pairs.emplace_back(p + i, p + j);
                ++i;
                ++j;
            } else if (table.at(i + 1, j) < table.at(i, j + 1)) {
                ++j;
            } else {
                ++i;
            }
        }
    }
    for (std::size_t i = 0; i < s; ++i) pairs.emplace_back(n - s + i, k - s + i);
    return pairs;
}

std::vector<Hunk> diff_hunks(std::size_t base_length, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                             std::size_t other_length) {
    std::vector<Hunk> hunks;
    std::size_t f = 0, c = 0;
    auto step = [&](std::size_t e, std::size_t d) {
        if (c < d || f < e) hunks.push_back(Hunk{f, e, c, d});
        f = e + 1;
        c = d + 1;
    };
    for (const auto& [e, d] : pairs) step(e, d);
    step(base_length, other_length);
    return hunks;
}

bool hunks_conflict(const Hunk& m, const Hunk& t) {
    const bool m_insert = m.start == m.end;
    const bool t_insert = t.start == t.end;
    if (m_insert && t_insert) return false;
    if (m_insert) return t.start < m.start && m.start < t.end;
    if (t_insert) return m.start < t.start && t.start < m.end;
    return t.start < m.end && m.start < t.end;
}

std::optional<SequenceMerge> merge_sequences(const std::vector<std::uint32_t>& base,
                                             const std::vector<std::uint32_t>& mine,
                                             const std::vector<std::uint32_t>& theirs, OnConflict on_conflict) {
    const std::uint64_t longer = std::max(mine.size(), theirs.size());
    const std::uint64_t base_size = base.size();
    if (longer && base_size > kMaxAlignmentCells / longer) return std::nullopt;
    if (base_size * longer > kMaxAlignmentCells) return std::nullopt;

    const auto mine_hunks = diff_hunks(base.size(), lcs_match(base, mine), mine.size());
    const auto theirs_hunks = diff_hunks(base.size(), lcs_match(base, theirs), theirs.size());

    SequenceMerge merged;
    struct Edit {
        Hunk hunk;
        MergedElement::Side side;
    };
    // Left out one by one, a change of mine that replaces each element in
    // its place (a mark added to each of two blocks in a row) keeps the
    // parts that meet nothing of theirs.
    std::vector<Hunk> mine_parts;
    for (const Hunk& mh : mine_hunks) {
        if (on_conflict == OnConflict::KeepTheirs && mh.end - mh.start == mh.to - mh.from) {
            for (std::size_t i = 0; i < mh.end - mh.start; ++i)
                mine_parts.push_back({mh.start + i, mh.start + i + 1, mh.from + i, mh.from + i + 1});
        } else {
            mine_parts.push_back(mh);
        }
    }
    std::vector<Edit> edits;
    for (const auto& mh : mine_parts) {
        const bool meets = std::any_of(theirs_hunks.begin(), theirs_hunks.end(), [&](const Hunk& th) {
            return !hunks_identical(mh, mine, th, theirs) && hunks_conflict(mh, th);
        });
        if (!meets) {
            edits.push_back({mh, MergedElement::Side::Mine});
            continue;
        }
        if (on_conflict == OnConflict::Fail) return std::nullopt;
        ++merged.mine_left_out;
    }
    for (const auto& th : theirs_hunks) {
        const bool same_as_mine = std::any_of(mine_parts.begin(), mine_parts.end(),
                                              [&](const Hunk& mh) { return hunks_identical(mh, mine, th, theirs); });
        if (!same_as_mine) edits.push_back({th, MergedElement::Side::Theirs});
    }
    // Stable, and mine's edits first: of two insertions at one point mine's
    // comes first; an insertion at p comes before a range that starts at p,
    // and a range that ends at p before an insertion at p.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) {
        return std::pair(x.hunk.start, x.hunk.end) < std::pair(y.hunk.start, y.hunk.end);
    });

    std::size_t position = 0;
    const auto from_base = [&](std::size_t up_to) {
        for (; position < up_to; ++position) merged.elements.push_back({MergedElement::Side::Base, position});
    };
    for (const auto& edit : edits) {
        from_base(edit.hunk.start);
        for (std::size_t i = edit.hunk.from; i < edit.hunk.to; ++i) merged.elements.push_back({edit.side, i});
        position = edit.hunk.end;
    }
    from_base(base.size());
    return merged;
}

}  // namespace orvik::merge
