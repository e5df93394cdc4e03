#pragma once
// Three-way merge of JSON values: the base (the last version two copies had
// in common, possibly absent), mine (this computer's) and theirs (the other
// side's). Pure and total: every input gives a merged value, and where both
// sides changed one thing differently mine wins; the merges that take a
// LeftOut say so there, so that whoever made the change left out is told.
//
//     merge_json_value(&base, mine, theirs)
//     // base {"a":1,"b":2}, mine {"a":1}, theirs {"a":1,"b":3} -> {"a":1,"b":3}
//
// Equality is JSON value equality (json::Value's ==): 1 and 1.0 differ.
// An absent base is passed as nullptr. Inputs are only read.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace orvik::merge {

//! Set by a merge that kept mine where theirs changed the same thing to
//! something else, so that theirs' change is nowhere in the result (a
//! deletion of theirs that mine's change outlived leaves no words out and
//! sets nothing).
struct LeftOut {
    bool theirs = false;
};

//! The merge of two elements that carry one id (base: nullptr when absent).
using ElementMerge =
    std::function<json::Value(const json::Value* base, const json::Value& mine, const json::Value& theirs)>;

//! The merged value of mine and theirs against the optional base.
json::Value merge_json_value(const json::Value* base, const json::Value& mine, const json::Value& theirs);
json::Value merge_json_value(const json::Value* base, const json::Value& mine, const json::Value& theirs,
                             LeftOut& left_out);

//! Merges arrays of records identified by their "id" text. An element that is
//! not an object with a string "id" has the empty id. `merge` is called once
//! for every id both mine and theirs hold. Theirs' order leads when mine kept
//! the relative order of what it shares with base, mine's otherwise; an
//! element only the other side placed lands after its nearest placed
//! predecessor on that side (or at the front).
json::Array merge_array_by_id(const json::Array& base, const json::Array& mine, const json::Array& theirs,
                              const ElementMerge& merge);

//! The id of one element: its "id" member when it is an object and the member
//! is a string, else "".
std::string_view element_id(const json::Value& element);

//! The members of an array that merges take as "the array": the value itself
//! when it is one, else an empty array.
const json::Array& array_or_empty(const json::Value* value);

//! Whether every line of the texts `of` holds (its strings, at any depth,
//! split at their line breaks; empty lines aside) is a line of a text of
//! `value`, as often: the words of a JSON file, wherever another's version
//! moved them.
bool holds_every_text_line_of(const json::Value& value, const json::Value& of);

//! Appends the node's "text" (when a string) and then, depth first and in
//! order, the texts of its "content" children; nothing between them.
void append_node_text(const json::Value& node, std::string& text);

}  // namespace orvik::merge
