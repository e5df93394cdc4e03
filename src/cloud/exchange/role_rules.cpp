/*
 * Decides whether a change fits a role, first from the path alone and then, for scenes, by
 * comparing content. The scene check reduces the base and the changed version to a form in which
 * the permitted edits vanish: for an editor the text with suggestions rejected, for a commenter
 * the document tree without comment marks. If both forms are equal, the change passes. The tree
 * walkers work on copies and rejoin neighbouring text nodes, because marking part of a run splits
 * it and would otherwise count as a difference.
 */
#include "cloud/exchange/role_rules.h"

#include <algorithm>

#include "cloud/exchange/received_files.h"
#include "cloud/merge/json_merge.h"

namespace orvik::exchange {

using json::Array;
using json::Value;

// The match is exact and case-sensitive: "Owner" is no full role and falls through to the
// refusals, as an unknown role does.
bool is_full_role(std::string_view role) { return role == "owner" || role == "cowriter"; }

namespace {

bool is_scene_path(std::string_view path) { return path.starts_with("scenes/") && path.ends_with(".json"); }

// The "text" member alone decides, not the node's "type". reject_suggestions treats such a node as
// a leaf and doesn't go into its content.
bool is_text_node(const Value& node) { return node.find("text") != nullptr; }

bool has_mark(const Value& node, std::string_view type) {
    const Value* marks = node.find("marks");
    if (!marks || !marks->is_array()) return false;
    return std::any_of(marks->as_array().begin(), marks->as_array().end(), [&](const Value& mark) {
        const Value* t = mark.find("type");
        return t && t->is_string() && t->as_string() == type;
    });
}

// "a viewer", "an editor": the role as received, after the article its
// first letter asks for.
std::string with_article(std::string_view role) {
    // Goes by the first letter only. An empty role is tested first because front() on an empty
    // view is undefined.
    const bool vowel = !role.empty() && std::string_view("aeiouAEIOU").find(role.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(role);
}

}  // namespace

bool may_send_changes(std::string_view role) { return is_full_role(role) || role == "editor" || role == "commenter"; }

std::optional<std::string> check_file_change(std::string_view role, std::string_view path) {
    if (is_full_role(role)) return std::nullopt;
    // For an editor or a commenter a scene path passes here whatever the scene holds; the content
    // is judged by check_scene_change. "book.json" gets the refusal below.
    if (may_send_changes(role) && (path == "comments.json" || is_scene_path(path))) {
        return std::nullopt;
    }
    return with_article(role) + " can't change " + std::string(path);
}

std::optional<std::string> check_scene_change(std::string_view role, const Value* base, const Value& changed) {
    if (is_full_role(role)) return std::nullopt;
    if (role == "editor") {
        if (!base) return std::string("an editor can't add scenes");
        // Both sides are reduced, so suggestions already in the base don't count as the editor's
        // own. With a base of "cat" plus a suggested "s", dropping the suggestion leaves "cat" on
        // both sides and passes; turning it into plain text gives "cat" against "cats" and is
        // refused.
        if (scene_text_without_suggestions(*base) == scene_text_without_suggestions(changed)) return std::nullopt;
        return std::string("it changed the text directly instead of suggesting the change");
    }
    if (role == "commenter") {
        if (!base) return std::string("a commenter can't add scenes");
        // Compares whole trees, not just text: a changed attribute or an added suggestion mark is
        // a difference too, since only comment marks are stripped.
        if (strip_comment_marks(scene_doc_or_null(*base)) == strip_comment_marks(scene_doc_or_null(changed))) {
            return std::nullopt;
        }
        return std::string("a commenter can only add comments");
    }
    return std::string("this role can't make changes");
}

bool book_json_equal_except_page(const Value& a, const Value& b) { return without_page(a) == without_page(b); }

Value scene_doc_or_null(const Value& scene) {
    const Value* doc = scene.find("doc");
    return doc ? *doc : Value();
}

std::string scene_text_without_suggestions(const Value& scene) {
    std::string text;
    auto kept = reject_suggestions(scene_doc_or_null(scene));
    // None comes back when the root itself is a suggested text node; it then counts as an empty
    // document.
    merge::append_node_text(kept ? *kept : Value(), text);
    return text;
}

// None means that the node disappears. Suggested insertions are dropped, while text suggested for
// deletion stays and only loses its mark, which restores the state before the suggestions. Text
// carrying both marks is dropped, as the insertion is tested first.
std::optional<Value> reject_suggestions(const Value& node) {
    if (is_text_node(node)) {
        if (has_mark(node, "suggestionInsert")) return std::nullopt;
        return strip_marks(node, {"suggestionDelete", "comment"});
    }
    Value copy = node;
    if (const Value* content = node.find("content"); content && content->is_array()) {
        Array kept;
        for (const auto& child : content->as_array()) {
            if (auto c = reject_suggestions(child)) kept.push_back(std::move(*c));
        }
        // Dropping a node can bring two runs together: "ab", inserted "X", "cd" becomes "ab", "cd"
        // and then "abcd", as it was before the insertion.
        copy["content"] = Value(join_text_runs(std::move(kept)));
    }
    return copy;
}

Value strip_comment_marks(const Value& node) {
    Value copy = strip_marks(node, {"comment"});
    if (const Value* content = node.find("content"); content && content->is_array()) {
        Array children;
        children.reserve(content->as_array().size());
        for (const auto& child : content->as_array()) children.push_back(strip_comment_marks(child));
        // A comment on "world" splits "hello world" into two nodes. Once the marks are gone they
        // must be joined again, or the tree would differ from a base holding one node.
        copy["content"] = Value(join_text_runs(std::move(children)));
    }
    return copy;
}

Array drop_marks_of_types(const Array& marks, const std::vector<std::string_view>& types) {
    Array kept;
    for (const auto& mark : marks) {
        const Value* t = mark.find("type");
        const bool named = t && t->is_string() && std::find(types.begin(), types.end(), t->as_string()) != types.end();
        if (!named) kept.push_back(mark);
    }
    return kept;
}

Value strip_marks(const Value& node, const std::vector<std::string_view>& types) {
    Value copy = node;
    const Value* marks = node.find("marks");
    if (!marks || !marks->is_array()) return copy;
    Array kept = drop_marks_of_types(marks->as_array(), types);
    // An empty list is removed rather than stored, so that a node which lost its last mark equals
    // one that never had a "marks" member.
    if (kept.empty()) {
        copy.as_object().erase("marks");
    } else {
        copy["marks"] = Value(std::move(kept));
    }
    return copy;
}

Array join_text_runs(Array nodes) {
    Array out;
    out.reserve(nodes.size());
    for (auto& node : nodes) {
        const Value* t = node.find("text");
        if (t && t->is_string() && !out.empty() && is_text_node(out.back())) {
            Value& last = out.back();
            const Value* a = last.find("marks");
            const Value* b = node.find("marks");
            // Runs join only when neither has marks or both have equal ones. A missing "marks" and
            // an empty array don't match here; strip_marks has already removed empty arrays from
            // the nodes it handled.
            if ((!a && !b) || (a && b && *a == *b)) {
                const Value* own = last.find("text");
                std::string joined = own && own->is_string() ? own->as_string() : std::string();
                joined += t->as_string();
                last["text"] = Value(std::move(joined));
                // The grown node stays last in the output, so the next run is compared with it and
                // "a", "b", "c" fold into a single "abc".
                continue;
            }
        }
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace orvik::exchange
