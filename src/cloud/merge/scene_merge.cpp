#include "cloud/merge/scene_merge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvik::merge {

using json::Array;
using json::Kind;
using json::Value;

namespace {

constexpr std::string_view kStartMarker = "m:columnsStart";
constexpr std::string_view kEndMarker = "m:columnsEnd";
constexpr std::string_view kMarkerOf = "m:of";

bool has_type(const Value& node, std::string_view type) {
    const Value* t = node.find("type");
    return t && t->is_string() && t->as_string() == type;
}

bool is_container(const Value& node) {
    const Value* c = node.find("content");
    return (has_type(node, "verse") || has_type(node, "columns") || has_type(node, "passage")) && c &&
           c->is_array();
}

const Array& node_list(const Value* version) {
    static const Array empty;
    if (!version) return empty;
    const Value* doc = version->find("doc");
    const Value* content = doc ? doc->find("content") : nullptr;
    return content && content->is_array() ? content->as_array() : empty;
}

// ---- interning ----------------------------------------------------------------

void mix(std::uint64_t& h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

// A hash that agrees with JSON value equality (0.0 and -0.0 are equal and
// hash alike), taken without recursion.
std::uint64_t hash_value(const Value& value) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    std::vector<const Value*> pending{&value};
    const std::hash<std::string_view> text_hash;
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        mix(h, static_cast<std::uint64_t>(v->kind()));
        switch (v->kind()) {
            case Kind::Null: break;
            case Kind::Bool: mix(h, v->as_bool()); break;
            case Kind::U64: mix(h, v->as_u64()); break;
            case Kind::I64: mix(h, static_cast<std::uint64_t>(v->as_i64())); break;
            case Kind::F64: {
                double d = v->as_f64();
                if (d == 0) d = 0;
                mix(h, std::bit_cast<std::uint64_t>(d));
                break;
            }
            case Kind::String: mix(h, text_hash(v->as_string())); break;
            case Kind::Array:
                mix(h, v->as_array().size());
                for (auto it = v->as_array().rbegin(); it != v->as_array().rend(); ++it) pending.push_back(&*it);
                break;
            case Kind::Object:
                mix(h, v->as_object().size());
                for (const auto& [key, member] : v->as_object()) {
                    mix(h, text_hash(key));
                    pending.push_back(&member);
                }
                break;
        }
    }
    return h;
}

// Equal nodes get one id; ids are then compared instead of values.
class Interner {
public:
    std::uint32_t intern(const Value* node) {
        auto& bucket = buckets_[hash_value(*node)];
        for (std::uint32_t id : bucket) {
            if (*nodes_[id] == *node) return id;
        }
        const auto id = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(node);
        bucket.push_back(id);
        return id;
    }

private:
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> buckets_;
    std::vector<const Value*> nodes_;
};

// ---- flat lists ---------------------------------------------------------------

// A flat list that points into the version's nodes; markers live in `markers`.
struct FlatList {
    std::vector<const Value*> nodes;
    std::vector<std::uint32_t> ids;
};

Value start_marker(const Value& container) {
    Value marker = container;
    auto& members = marker.as_object();
    members.erase("content");
    Value of = *container.find("type");
    members.insert_or_assign("type", Value(kStartMarker));
    members.insert_or_assign(std::string(kMarkerOf), std::move(of));
    return marker;
}

Value end_marker(const Value& container) {
    return Value::object({{"type", Value(kEndMarker)}, {std::string(kMarkerOf), *container.find("type")}});
}

FlatList flatten(const Array& nodes, std::deque<Value>& markers, Interner& interner) {
    FlatList flat;
    auto add = [&](const Value* node) {
        flat.nodes.push_back(node);
        flat.ids.push_back(interner.intern(node));
    };
    for (const auto& node : nodes) {
        if (!is_container(node)) {
            add(&node);
            continue;
        }
        add(&markers.emplace_back(start_marker(node)));
        for (const auto& child : node.find("content")->as_array()) add(&child);
        add(&markers.emplace_back(end_marker(node)));
    }
    return flat;
}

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

bool hunks_identical(const Hunk& a, const FlatList& a_side, const Hunk& b, const FlatList& b_side) {
    if (a.start != b.start || a.end != b.end || a.to - a.from != b.to - b.from) return false;
    return std::equal(a_side.ids.begin() + static_cast<std::ptrdiff_t>(a.from),
                      a_side.ids.begin() + static_cast<std::ptrdiff_t>(a.to),
                      b_side.ids.begin() + static_cast<std::ptrdiff_t>(b.from));
}

bool hunks_conflict(const Hunk& m, const Hunk& t) {
    const bool m_insert = m.start == m.end;
    const bool t_insert = t.start == t.end;
    if (m_insert && t_insert) return m.start == t.start;
    if (m_insert) return t.start < m.start && m.start < t.end;
    if (t_insert) return m.start < t.start && t.start < m.end;
    return t.start < m.end && m.start < t.end;
}

// Containers back from their markers; none when the markers don't pair up.
std::optional<Array> rebuild_containers(const std::vector<const Value*>& flat) {
    Array out;
    std::optional<Value> open;
    Array children;
    for (const Value* node : flat) {
        if (has_type(*node, kStartMarker)) {
            if (open) return std::nullopt;
            open = *node;
            children.clear();
        } else if (has_type(*node, kEndMarker)) {
            if (!open) return std::nullopt;
            const Value* start_of = open->find(kMarkerOf);
            const Value* end_of = node->find(kMarkerOf);
            if ((start_of ? *start_of : Value()) != (end_of ? *end_of : Value())) return std::nullopt;
            if (!children.empty()) {
                if (!open->is_object() || !start_of) return std::nullopt;
                Value container = std::move(*open);
                auto& members = container.as_object();
                auto of = members.extract(std::string(kMarkerOf));
                members.insert_or_assign("type", std::move(of.mapped()));
                members.insert_or_assign("content", Value(std::move(children)));
                out.push_back(std::move(container));
            }
            open.reset();
            children = Array();
        } else if (open) {
            children.push_back(*node);
        } else {
            out.push_back(*node);
        }
    }
    if (open) return std::nullopt;
    return out;
}

std::string_view updated_at(const Value& version) {
    const Value* u = version.find("updatedAt");
    return u && u->is_string() ? std::string_view(u->as_string()) : std::string_view();
}

SceneMergeResult conflict(const Value& mine) { return SceneMergeResult{mine, true}; }

}  // namespace

Array flatten_blocks(const Array& nodes) {
    std::deque<Value> markers;
    Interner interner;
    FlatList flat = flatten(nodes, markers, interner);
    Array out;
    out.reserve(flat.nodes.size());
    for (const Value* node : flat.nodes) out.push_back(*node);
    return out;
}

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

SceneMergeResult merge_scene_file(const Value* base, const Value& mine, const Value& theirs) {
    const Array& mine_nodes = node_list(&mine);
    const Array& theirs_nodes = node_list(&theirs);
    if (!mine.is_object() && !mine.is_null()) return conflict(mine);  // a damaged scene can't take members

    Array merged;
    if (!base) {
        if (mine_nodes != theirs_nodes) return conflict(mine);
        merged = mine_nodes;
    } else {
        std::deque<Value> markers;
        Interner interner;
        const FlatList b = flatten(node_list(base), markers, interner);
        const FlatList m = flatten(mine_nodes, markers, interner);
        const FlatList t = flatten(theirs_nodes, markers, interner);
        const std::uint64_t longer = std::max(m.nodes.size(), t.nodes.size());
        const std::uint64_t base_size = b.nodes.size();
        if (longer && base_size > kMaxAlignmentCells / longer) return conflict(mine);
        if (base_size * longer > kMaxAlignmentCells) return conflict(mine);

        const auto mine_hunks = diff_hunks(b.nodes.size(), lcs_match(b.ids, m.ids), m.nodes.size());
        const auto theirs_hunks = diff_hunks(b.nodes.size(), lcs_match(b.ids, t.ids), t.nodes.size());

        struct Edit {
            Hunk hunk;
            const FlatList* side;
        };
        std::vector<Edit> edits;
        for (const auto& mh : mine_hunks) edits.push_back({mh, &m});
        for (const auto& th : theirs_hunks) {
            bool same_as_mine = false;
            for (const auto& mh : mine_hunks) {
                if (hunks_identical(mh, m, th, t)) {
                    same_as_mine = true;
                } else if (hunks_conflict(mh, th)) {
                    return conflict(mine);
                }
            }
            if (!same_as_mine) edits.push_back({th, &t});
        }
        std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) {
            return std::pair(x.hunk.start, x.hunk.end) < std::pair(y.hunk.start, y.hunk.end);
        });

        std::vector<const Value*> flat;
        std::size_t position = 0;
        for (const auto& edit : edits) {
            flat.insert(flat.end(), b.nodes.begin() + static_cast<std::ptrdiff_t>(position),
                        b.nodes.begin() + static_cast<std::ptrdiff_t>(edit.hunk.start));
            flat.insert(flat.end(), edit.side->nodes.begin() + static_cast<std::ptrdiff_t>(edit.hunk.from),
                        edit.side->nodes.begin() + static_cast<std::ptrdiff_t>(edit.hunk.to));
            position = edit.hunk.end;
        }
        flat.insert(flat.end(), b.nodes.begin() + static_cast<std::ptrdiff_t>(position), b.nodes.end());
        auto rebuilt = rebuild_containers(flat);
        if (!rebuilt) return conflict(mine);
        merged = std::move(*rebuilt);
    }

    Value scene = mine.is_object() ? mine : Value(json::Object{});
    const std::uint64_t words = scene_word_count(merged);
    scene["doc"] = Value::object({{"type", Value("doc")}, {"content", Value(std::move(merged))}});
    scene["wordCount"] = Value(words);
    scene["updatedAt"] = Value(std::max(updated_at(mine), updated_at(theirs)));
    return SceneMergeResult{std::move(scene), false};
}

void collect_node_text(const Value& node, std::string& text) {
    std::vector<const Value*> pending{&node};
    while (!pending.empty()) {
        const Value* n = pending.back();
        pending.pop_back();
        if (!n->is_object() || has_type(*n, "sceneBreak")) continue;
        if (const Value* t = n->find("text"); t && t->is_string()) {
            const Value* marks = n->find("marks");
            const bool deleted = marks && marks->is_array() &&
                                 std::any_of(marks->as_array().begin(), marks->as_array().end(),
                                             [](const Value& mark) { return has_type(mark, "suggestionDelete"); });
            if (!deleted) {
                text += t->as_string();
                text += ' ';
            }
        }
        if (const Value* c = n->find("content"); c && c->is_array()) {
            const auto& children = c->as_array();
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
        }
    }
}

std::uint64_t scene_word_count(const Array& nodes) {
    std::string text;
    for (const auto& node : nodes) collect_node_text(node, text);
    std::uint64_t words = 0;
    bool in_word = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

}  // namespace orvik::merge
