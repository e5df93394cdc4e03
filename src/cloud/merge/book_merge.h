#pragma once
// The merges of a shared book's description ("book.json") and of its comment
// threads ("comments.json"), built on merge_json_value and merge_array_by_id.
// Pure and total; a missing base is nullptr and counts as null (no members);
// where both sides changed one thing, mine wins, and the forms that take a
// LeftOut say so (json_merge.h).
//
//     merge_book_json(&base, mine, theirs)
//     // mine left "title" as in base, theirs renamed it: theirs' title
#include "cloud/merge/json_merge.h"
#include "json/value.h"

namespace orvik::merge {

//! The merged book.json: mine's members, with theirs' title, subtitle, author
//! and synopsis where mine left them unchanged, "document" and "page" merged
//! as JSON values and "structure" merged chapter by chapter.
json::Value merge_book_json(const json::Value* base, const json::Value& mine, const json::Value& theirs);
json::Value merge_book_json(const json::Value* base, const json::Value& mine, const json::Value& theirs,
                            LeftOut& left_out);

//! The merged comments.json: {"schemaVersion": 1, "threads": [...]} with the
//! threads merged by id.
json::Value merge_comments_file(const json::Value* base, const json::Value& mine, const json::Value& theirs);
json::Value merge_comments_file(const json::Value* base, const json::Value& mine, const json::Value& theirs,
                                LeftOut& left_out);

//! Element merges (base nullptr when absent).
json::Value merge_title_field(const json::Value* base, const json::Value& mine, const json::Value& theirs,
                              LeftOut& left_out);
json::Value merge_chapter_entry(const json::Value* base, const json::Value& mine, const json::Value& theirs,
                                LeftOut& left_out);
json::Value merge_scene_entry(const json::Value* base, const json::Value& mine, const json::Value& theirs,
                              LeftOut& left_out);
json::Value merge_comment_thread(const json::Value* base, const json::Value& mine, const json::Value& theirs,
                                 LeftOut& left_out);

}  // namespace orvik::merge
