#pragma once
// Merge of two versions of a text file against their common base, by lines:
// changes that touch different lines are combined, two insertions at one
// point are both kept (mine first), and changes to the same lines are a
// conflict (sequence_merge.h has the rule). Whether the file ends with a
// line break is merged as one more change: mine where mine changed it, else
// theirs. Pure and total.
//
//     merge_text_lines(&base, mine, theirs)
//     // base "a\n", mine "a\nb\n", theirs "a\nc\n" -> "a\nb\nc\n"
#include <optional>
#include <string>
#include <string_view>

namespace orvik::merge {

//! Bytes a line merge can take: UTF-8 text.
bool is_text(std::string_view bytes);

//! The merged text; none on a conflict, when a version isn't text, or
//! without a base when the two differ.
std::optional<std::string> merge_text_lines(const std::string* base, const std::string& mine,
                                            const std::string& theirs);

//! Whether `text` holds every line of `lines`, each as many times, wherever
//! it stands: "a\nc\nb\n" holds those of "a\nb\n", "a\n" doesn't.
bool holds_every_line_of(std::string_view text, std::string_view lines);

}  // namespace orvik::merge
