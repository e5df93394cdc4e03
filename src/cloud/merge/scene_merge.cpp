/*
 * Merges scene documents by turning each version's blocks into a flat list of integer ids, merging
 * those lists with merge_sequences, and copying the chosen nodes back into nested containers.
 * merge_scene_file returns mine when changes collide, while merge_scene_keeping_theirs drops the
 * colliding changes of mine. The flat lists of one merge share an interner and a marker store,
 * because ids compare only within one interner and the lists merely point at nodes. Word count and
 * stamp are set from the merged result at the end.
 */
#include "cloud/merge/scene_merge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <map>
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

// rebuild_containers knows a marker by its type alone, so no real block may use these type names.
constexpr std::string_view kStartMarker = "m:columnsStart";
constexpr std::string_view kEndMarker = "m:columnsEnd";
constexpr std::string_view kMarkerOf = "m:of";

bool has_type(const Value& node, std::string_view type) {
    const Value* t = node.find("type");
    return t && t->is_string() && t->as_string() == type;
}

// Requires a "content" array as well as the type, so flatten and the marker builders can
// dereference both members unchecked. A "verse" without such an array is merged as one plain
// block.
bool is_container(const Value& node) {
    const Value* c = node.find("content");
    return (has_type(node, "verse") || has_type(node, "columns") || has_type(node, "passage")) && c &&
           c->is_array();
}

// The result refers into the version, or to a shared empty list when any step to doc.content is
// missing, so it must not outlive the version.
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
                // The test also holds for -0.0, and the assignment drops its sign bit; otherwise
                // two equal values would give different bit patterns and so different hashes.
                if (d == 0) d = 0;
                mix(h, std::bit_cast<std::uint64_t>(d));
                break;
            }
            case Kind::String: mix(h, text_hash(v->as_string())); break;
            case Kind::Array:
                // The size marks where nesting ends: [[1],2] and [[1,2]] visit the same kinds and
                // numbers in the same order and differ only in the sizes mixed in.
                mix(h, v->as_array().size());
                for (auto it = v->as_array().rbegin(); it != v->as_array().rend(); ++it) pending.push_back(&*it);
                break;
            case Kind::Object:
                mix(h, v->as_object().size());
                // Members are mixed in iteration order, so equal objects hash alike only when they
                // iterate in the same order.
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
    // A hash only selects the bucket; the value comparison decides, so a collision costs time but
    // never joins different nodes. Ids count up from 0 and index nodes_, which keeps the pointer,
    // so the node must outlive the interner.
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
    // Parallel lists: ids[i] is the interned id of nodes[i], which lets an index from the id merge
    // pick its node.
    std::vector<const Value*> nodes;
    std::vector<std::uint32_t> ids;
};

// Keeps the container's other members, so a change to one of them alters this marker alone and can
// merge with the other side's edits to the children.
Value start_marker(const Value& container) {
    Value marker = container;
    auto& members = marker.as_object();
    members.erase("content");
    Value of = *container.find("type");
    members.insert_or_assign("type", Value(kStartMarker));
    members.insert_or_assign(std::string(kMarkerOf), std::move(of));
    return marker;
}

// Carries nothing but the container's type, so it stays equal when other members of the container
// change.
Value end_marker(const Value& container) {
    return Value::object({{"type", Value(kEndMarker)}, {std::string(kMarkerOf), *container.find("type")}});
}

// Opens one level only: a verse [A,B] becomes start, A, B, end, while a container inside a
// container stays one block. The deque matters because emplace_back leaves earlier elements in
// place, and the list and the interner hold pointers to them.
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

// Containers back from their markers; none when the markers don't pair up.
std::optional<Array> rebuild_containers(const std::vector<const Value*>& flat) {
    // Copies every node it keeps, so the result no longer depends on the marker store. At most one
    // container is open at a time, matching the single level that flatten opens.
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
            // A container with nothing between its markers is dropped, including one that was
            // already empty in its version.
            if (!children.empty()) {
                if (!open->is_object() || !start_of) return std::nullopt;
                // start_of points into the value moved here and must not be read afterwards.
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

// A missing stamp gives an empty view, which sorts before every other text, so the other side's
// stamp wins in built_scene.
std::string_view updated_at(const Value& version) {
    const Value* u = version.find("updatedAt");
    return u && u->is_string() ? std::string_view(u->as_string()) : std::string_view();
}

SceneMergeResult conflict(const Value& mine) { return SceneMergeResult{mine, true}; }

// The texts of a node and its descendants, each followed by `after`;
// nothing inside "sceneBreak" nodes or for text marked "suggestionDelete".
void append_node_text(const Value& node, std::string& text, std::string_view after) {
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
            // Only the marked text itself is skipped; any children of the node are still visited.
            if (!deleted) {
                text += t->as_string();
                text += after;
            }
        }
        if (const Value* c = n->find("content"); c && c->is_array()) {
            const auto& children = c->as_array();
            // Pushed in reverse because the stack pops the last one first; this keeps the texts in
            // document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
        }
    }
}

}  // namespace

bool holds_every_block_of(const Value& scene, const Value& of) {
    // A block's words as one text: a mark over part of a word splits its
    // text in two, not its words.
    std::map<std::string, std::size_t> held;
    for (const Value& node : flatten_blocks(node_list(&scene))) {
        std::string text;
        append_node_text(node, text, "");
        if (!text.empty()) ++held[text];
    }
    for (const Value& node : flatten_blocks(node_list(&of))) {
        std::string text;
        append_node_text(node, text, "");
        if (text.empty()) continue;
        auto it = held.find(text);
        // Each match uses up one held copy: with A held twice, a third A in `of` finds a count of
        // 0 and fails.
        if (it == held.end() || it->second == 0) return false;
        --it->second;
    }
    return true;
}

Array flatten_blocks(const Array& nodes) {
    std::deque<Value> markers;
    Interner interner;
    FlatList flat = flatten(nodes, markers, interner);
    Array out;
    out.reserve(flat.nodes.size());
    // Copies are needed, since the markers pointed at are destroyed on return.
    for (const Value* node : flat.nodes) out.push_back(*node);
    return out;
}

namespace {

// The merged node list and how many changes of mine were left out; none
// when the versions can't be merged under `on_conflict`.
std::optional<SequenceMerge> merged_nodes(const Value* base, const Array& mine_nodes, const Array& theirs_nodes,
                                          OnConflict on_conflict, Array& merged) {
    std::deque<Value> markers;
    Interner interner;
    const FlatList b = flatten(node_list(base), markers, interner);
    const FlatList m = flatten(mine_nodes, markers, interner);
    const FlatList t = flatten(theirs_nodes, markers, interner);
    auto elements = merge_sequences(b.ids, m.ids, t.ids, on_conflict);
    // Besides a conflict under OnConflict::Fail, this covers versions too long to align, which
    // fail under either setting.
    if (!elements) return std::nullopt;
    std::vector<const Value*> flat;
    flat.reserve(elements->elements.size());
    for (const MergedElement& e : elements->elements) {
        const FlatList& side = e.side == MergedElement::Side::Base ? b : e.side == MergedElement::Side::Mine ? m : t;
        flat.push_back(side.nodes[e.index]);
    }
    auto rebuilt = rebuild_containers(flat);
    // Edits that don't collide can still cross containers. With base [A,B,C], mine wrapping A,B in
    // a verse and theirs wrapping B,C, all four markers are plain insertions, and the result
    // start, A, start, B, end, C, end opens a second container inside the first.
    if (!rebuilt) return std::nullopt;
    merged = std::move(*rebuilt);
    // The elements index flat lists that end with this function; only mine_left_out stays
    // meaningful to the caller.
    elements->elements.clear();
    return elements;
}

// `from` with the merged nodes, their word count and the later stamp.
Value built_scene(const Value& from, Array merged, const Value& mine, const Value& theirs) {
    Value scene = from.is_object() ? from : Value(json::Object{});
    // Counted before the next line moves the nodes away.
    const std::uint64_t words = scene_word_count(merged);
    scene["doc"] = Value::object({{"type", Value("doc")}, {"content", Value(std::move(merged))}});
    scene["wordCount"] = Value(words);
    // Stamps are compared as text, so the greater one is the later one only for a format whose
    // text order is time order.
    scene["updatedAt"] = Value(std::max(updated_at(mine), updated_at(theirs)));
    return scene;
}

}  // namespace

SceneMergeResult merge_scene_file(const Value* base, const Value& mine, const Value& theirs) {
    const Array& mine_nodes = node_list(&mine);
    const Array& theirs_nodes = node_list(&theirs);
    // Null passes, and built_scene starts it as an empty object.
    if (!mine.is_object() && !mine.is_null()) return conflict(mine);  // a damaged scene can't take members

    Array merged;
    if (!base) {
        // Without a base, an added block can't be told from one the other side deleted, so only
        // equal node lists merge; the other members then come from mine.
        if (mine_nodes != theirs_nodes) return conflict(mine);
        merged = mine_nodes;
    } else if (!merged_nodes(base, mine_nodes, theirs_nodes, OnConflict::Fail, merged)) {
        return conflict(mine);
    }
    return SceneMergeResult{built_scene(mine, std::move(merged), mine, theirs), false};
}

TheirsWithMine merge_scene_keeping_theirs(const Value* base, const Value& mine, const Value& theirs) {
    Array merged;
    std::optional<SequenceMerge> outcome;
    if (base && theirs.is_object())
        outcome = merged_nodes(base, node_list(&mine), node_list(&theirs), OnConflict::KeepTheirs, merged);
    if (!outcome) {
        // Nothing was merged, so mine is lost if its blocks differ from the base; with no base it
        // always counts as changed. Members outside the node list are not compared.
        const bool mine_changed = base ? node_list(base) != node_list(&mine) : true;
        return TheirsWithMine{theirs, mine_changed};
    }
    const bool left_out = outcome->mine_left_out > 0;
    // When the merge adds nothing to their blocks, their scene is returned exactly, with its own
    // word count and stamp.
    if (merged == node_list(&theirs)) return TheirsWithMine{theirs, left_out};
    return TheirsWithMine{built_scene(theirs, std::move(merged), mine, theirs), left_out};
}

void collect_node_text(const Value& node, std::string& text) { append_node_text(node, text, " "); }

std::uint64_t scene_word_count(const Array& nodes) {
    std::string text;
    // Each text ends in a space, so a word split over two text nodes by a mark counts as two.
    for (const auto& node : nodes) collect_node_text(node, text);
    std::uint64_t words = 0;
    bool in_word = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT works with 32-bit offsets, so bytes beyond INT32_MAX are not counted.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Malformed UTF-8 gives a negative c, which is treated as part of a word.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        // Counts a word at its first character: "a  b" adds one at a and one at b, however many
        // spaces lie between.
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

}  // namespace orvik::merge
