#pragma once
// Whether a change made by a person of a given role may enter a shared book.
// Owners and co-writers may change everything; an editor the comments, and
// scenes only by suggesting; a commenter the comments, and scenes only by
// adding or removing comment marks; every other role nothing.
//
// Each rule gives none when the change is allowed and a short reason (lower
// case, no full stop) when it is not; callers word the warning around it:
//
//     check_file_change("viewer", "book.json")  // "a viewer can't change book.json"
//
// Pure decisions; the callers pick which versions to compare (their own
// recorded base, never one the other side supplied) and which role applies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace orvik::exchange {

//! An owner or a co-writer: a role that may change the whole book.
bool is_full_role(std::string_view role);

//! A role that may send changes at all: an owner, a co-writer, an editor or a
//! commenter (a viewer may not).
bool may_send_changes(std::string_view role);

//! From the path alone; for a scene only whether the role may touch scenes.
std::optional<std::string> check_file_change(std::string_view role, std::string_view path);

//! A scene change: `base` is the common version (nullptr for a new scene).
std::optional<std::string> check_scene_change(std::string_view role, const json::Value* base,
                                              const json::Value& changed);

//! Equal once the top-level "page" member is taken out of each.
bool book_json_equal_except_page(const json::Value& a, const json::Value& b);

//! The reason given for a removed file by a role that may not remove.
inline constexpr std::string_view kRemovedFileReason = "it removed a file";

// Helpers of check_scene_change, open for tests.
json::Value scene_doc_or_null(const json::Value& scene);
std::string scene_text_without_suggestions(const json::Value& scene);
std::optional<json::Value> reject_suggestions(const json::Value& node);
json::Value strip_comment_marks(const json::Value& node);
//! Copies of the marks whose "type" is not a string equal, byte for byte, to
//! one of the names (marks without a string "type", and non-objects, are
//! kept), in their order. The input is not changed.
json::Array drop_marks_of_types(const json::Array& marks, const std::vector<std::string_view>& types);
//! The node without the marks of those types; "marks" removed when none is left.
json::Value strip_marks(const json::Value& node, const std::vector<std::string_view>& types);
json::Array join_text_runs(json::Array nodes);

}  // namespace orvik::exchange
