/*
 * Merges two versions of a JSON value against their common base: whole values are compared first,
 * then objects are merged member by member and arrays by element id, while any other conflict
 * stays mine's and sets the LeftOut. merge_array_by_id first settles which ids survive, then in
 * which order. Its maps and lists hold views and pointers into the input arrays, so these must
 * stay alive and unchanged during the merge. Two text helpers at the end walk a value with their
 * own stack instead of recursion.
 */
#include "cloud/merge/json_merge.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvik::merge {

using json::Array;
using json::Object;
using json::Value;

namespace {

// Id -> element of one sequence; of several elements with one id the last
// one is kept.
std::unordered_map<std::string_view, const Value*> collect_json_item_ids(const Array& items) {
    std::unordered_map<std::string_view, const Value*> ids;
    for (const auto& item : items) ids.insert_or_assign(element_id(item), &item);
    return ids;
}

// The ids of one sequence in element order, repeats included.
std::vector<std::string_view> collect_json_item_ids_owned(const Array& items) {
    std::vector<std::string_view> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(element_id(item));
    return ids;
}

const Value* lookup(const std::unordered_map<std::string_view, const Value*>& ids, std::string_view id) {
    auto it = ids.find(id);
    return it == ids.end() ? nullptr : it->second;
}

// Every element an object whose "id" is a string of at least one byte.
bool all_have_ids(const Array& items) {
    // Asked before a merge by id, because elements without an id would all fall under the empty id
    // and only one of them would be left.
    return std::all_of(items.begin(), items.end(), [](const Value& v) {
        const Value* id = v.find("id");
        return v.is_object() && id && id->is_string() && !id->as_string().empty();
    });
}

Value merge_objects(const Object* base, const Object& mine, const Object& theirs, LeftOut& left_out) {
    auto base_member = [&](const std::string& key) -> const Value* {
        if (!base) return nullptr;
        auto it = base->find(key);
        return it == base->end() ? nullptr : &it->second;
    };
    Object out;
    // Base {"a":1,"b":2}, mine {"a":1,"b":3}, theirs {} gives {"b":3}: theirs' deletion of "a"
    // stands as mine left it alone, while "b" outlives its deletion because mine changed it.
    for (const auto& [key, mv] : mine) {
        const Value* bv = base_member(key);
        auto t = theirs.find(key);
        if (t != theirs.end()) {
            out.emplace(key, merge_json_value(bv, mv, t->second, left_out));
        } else if (!(bv && *bv == mv)) {
            out.emplace(key, mv);  // mine added it, or changed what theirs deleted
        }
    }
    for (const auto& [key, tv] : theirs) {
        if (mine.contains(key)) continue;
        const Value* bv = base_member(key);
        // The mirror case: a member equal to base was deleted by mine and stays out, a new or
        // changed one goes in.
        if (!(bv && *bv == tv)) out.emplace(key, tv);
    }
    return Value(std::move(out));
}

}  // namespace

std::string_view element_id(const Value& element) {
    const Value* id = element.find("id");
    return id && id->is_string() ? std::string_view(id->as_string()) : std::string_view();
}

const Array& array_or_empty(const Value* value) {
    // Static, so that a reference can be returned for a null or non-array value too.
    static const Array empty;
    return value && value->is_array() ? value->as_array() : empty;
}

Value merge_json_value(const Value* base, const Value& mine, const Value& theirs) {
    LeftOut ignored;
    return merge_json_value(base, mine, theirs, ignored);
}

Value merge_json_value(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    // These three checks settle a change made by one side only, before any type is looked at, so
    // one side may even turn an object into a string without a conflict.
    if (mine == theirs) return mine;
    if (base && *base == theirs) return mine;
    if (base && *base == mine) return theirs;
    if (mine.is_object() && theirs.is_object()) {
        return merge_objects(base && base->is_object() ? &base->as_object() : nullptr, mine.as_object(),
                             theirs.as_object(), left_out);
    }
    if (mine.is_array() && theirs.is_array()) {
        const Array& base_array = array_or_empty(base);
        // A base that is missing or no array passes as empty, so lists both sides added still
        // merge. One element without an id in any of the three arrays makes the whole array a
        // conflict.
        if (all_have_ids(mine.as_array()) && all_have_ids(theirs.as_array()) && all_have_ids(base_array)) {
            return Value(merge_array_by_id(
                base_array, mine.as_array(), theirs.as_array(),
                [&](const Value* b, const Value& m, const Value& t) { return merge_json_value(b, m, t, left_out); }));
        }
    }
    // Both changed it, each to something else.
    left_out.theirs = true;
    return mine;
}

Array merge_array_by_id(const Array& base, const Array& mine, const Array& theirs, const ElementMerge& merge) {
    const auto base_ids = collect_json_item_ids(base);
    const auto mine_ids = collect_json_item_ids(mine);
    const auto theirs_ids = collect_json_item_ids(theirs);
    const auto base_order = collect_json_item_ids_owned(base);
    const auto mine_order = collect_json_item_ids_owned(mine);
    const auto theirs_order = collect_json_item_ids_owned(theirs);

    // The merged element of every surviving id.
    std::unordered_map<std::string_view, Value> merged;
    auto settle = [&](std::string_view id) {
        if (merged.contains(id)) return;
        const Value* b = lookup(base_ids, id);
        const Value* m = lookup(mine_ids, id);
        const Value* t = lookup(theirs_ids, id);
        if (m && t) {
            merged.emplace(id, merge(b, *m, *t));
        } else if (m) {
            // Equal to base means theirs deleted an element mine hadn't touched, so it goes; a new
            // or changed one stays. The next branch does the same for theirs.
            if (!(b && *b == *m)) merged.emplace(id, *m);
        } else if (t) {
            if (!(b && *b == *t)) merged.emplace(id, *t);
        }
    };
    for (const auto& [id, _] : mine_ids) settle(id);
    for (const auto& [id, _] : theirs_ids) settle(id);
    // An id only the base holds is dropped: nothing to settle.

    // Did mine keep the relative order of what it shares with base?
    std::vector<std::string_view> x, y;
    for (auto id : base_order) {
        if (mine_ids.contains(id)) x.push_back(id);
    }
    for (auto id : mine_order) {
        if (base_ids.contains(id)) y.push_back(id);
    }
    // Additions and deletions don't count as reordering, since x and y hold shared ids only.
    // Theirs' order leads unless mine moved something, so a move by theirs is taken and mine wins
    // when both moved. With an empty base both lists are empty and theirs leads.
    const bool mine_kept_order = x == y;
    const auto& primary = mine_kept_order ? theirs_order : mine_order;
    const auto& secondary = mine_kept_order ? mine_order : theirs_order;

    std::vector<std::string_view> ordered;
    std::unordered_set<std::string_view> placed;
    for (auto id : primary) {
        if (merged.contains(id)) {
            ordered.push_back(id);
            placed.insert(id);
        }
    }
    std::optional<std::string_view> previous;
    for (auto id : secondary) {
        if (!merged.contains(id)) continue;
        // An id the leading order lacks goes right behind its surviving predecessor in its own
        // sequence, or to the front without one. Base [a,b], mine [a,b,c], theirs [b,a]: the order
        // starts as b,a, and c goes behind b, giving b,c,a.
        if (!placed.contains(id)) {
            auto at = ordered.begin();
            if (previous) {
                auto found = std::find(ordered.begin(), ordered.end(), *previous);
                if (found != ordered.end()) at = found + 1;
            }
            ordered.insert(at, id);
            placed.insert(id);
        }
        previous = id;
    }

    Array out;
    out.reserve(merged.size());
    std::unordered_set<std::string_view> emitted;
    for (auto id : ordered) {
        // An id repeated in the leading order is in the list twice; only its first place counts,
        // as the element is moved out there.
        if (emitted.insert(id).second) out.push_back(std::move(merged.at(id)));
    }
    return out;
}

namespace {

// Counts (or, with `by` -1, takes off) the non-empty lines of every string
// the value holds; false once a line taken off was not there.
bool count_text_lines(const Value& value, std::map<std::string_view, std::ptrdiff_t>& lines, std::ptrdiff_t by) {
    std::vector<const Value*> pending{&value};
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        if (v->is_array()) {
            for (const Value& element : v->as_array()) pending.push_back(&element);
        } else if (v->is_object()) {
            for (const auto& [key, member] : v->as_object()) pending.push_back(&member);
        } else if (v->is_string()) {
            std::string_view text = v->as_string();
            while (!text.empty()) {
                const std::size_t end = std::min(text.find('\n'), text.size());
                // An empty line has end 0 and is skipped. A line not yet in the map starts at 0,
                // so taking it off gives -1 and ends the walk.
                if (end && (lines[text.substr(0, end)] += by) < 0) return false;
                text.remove_prefix(std::min(end + 1, text.size()));
            }
        }
    }
    return true;
}

}  // namespace

bool holds_every_text_line_of(const Value& value, const Value& of) {
    std::map<std::string_view, std::ptrdiff_t> lines;
    // Lines are counted, not just looked up: a value with "a" once doesn't hold an `of` with "a"
    // twice. The map's keys are views into both values.
    count_text_lines(value, lines, 1);
    return count_text_lines(of, lines, -1);
}

void append_node_text(const Value& node, std::string& text) {
    // Depth first without recursion: children are pushed in reverse.
    std::vector<const Value*> pending{&node};
    while (!pending.empty()) {
        const Value* n = pending.back();
        pending.pop_back();
        if (!n->is_object()) continue;
        // A node's own text comes before its children's, with no separator: "ab" and a child "c"
        // append "abc".
        if (const Value* t = n->find("text"); t && t->is_string()) text += t->as_string();
        if (const Value* c = n->find("content"); c && c->is_array()) {
            const auto& children = c->as_array();
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
        }
    }
}

}  // namespace orvik::merge
