/*
 * Merges two versions of a book's description or comments against their base, in general taking
 * theirs' member where mine still equals base and keeping mine's otherwise; a thread's "resolved"
 * and "replies" are joined without asking base. The lists go to merge_array_by_id, which calls
 * back into the chapter, scene and thread merges here, and a chapter merges its scenes the same
 * way one level down. One LeftOut travels by reference through all levels and is only ever set, so
 * a single lost change marks the whole result.
 */
#include "cloud/merge/book_merge.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cloud/merge/json_merge.h"

namespace orvik::merge {

using json::Array;
using json::Value;

namespace {

const Value* member(const Value* v, std::string_view key) { return v ? v->find(key) : nullptr; }

// Both absent, or both present and equal.
bool same_member(const Value* a, const Value* b) { return (!a && !b) || (a && b && *a == *b); }

// Theirs' member changed from base's, to something other than mine's: so
// that keeping mine's leaves it out. With no base, anything theirs has is
// a change.
bool theirs_left_out(const Value* base, const Value* mine, const Value* theirs, bool has_base) {
    // A deletion is a change too: base "A", mine "B", theirs absent gives true. Theirs "B" gives
    // false, since both made the same change.
    const bool changed = has_base ? !same_member(theirs, base) : theirs != nullptr;
    return changed && !same_member(theirs, mine);
}

// Mine, as an entry that members can be set on: an object, or null (which
// becomes an empty object). Any other value cannot take members.
bool can_take_members(const Value& v) { return v.is_object() || v.is_null(); }

// Mine's entry kept whole, as one that can't take members: theirs' change
// to it is left out.
Value kept_whole(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    if (theirs_left_out(base, &mine, &theirs, base != nullptr)) left_out.theirs = true;
    return mine;
}

// An element merge of this file noting in `left_out`.
ElementMerge element_merge(Value (*merge)(const Value*, const Value&, const Value&, LeftOut&), LeftOut& left_out) {
    // The lambda refers to the caller's LeftOut, so the returned ElementMerge must not outlive it;
    // here it lives for one merge_array_by_id call.
    return [merge, &left_out](const Value* b, const Value& m, const Value& t) { return merge(b, m, t, left_out); };
}

}  // namespace

Value merge_book_json(const Value* base, const Value& mine, const Value& theirs) {
    LeftOut ignored;
    return merge_book_json(base, mine, theirs, ignored);
}

Value merge_book_json(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    Value out = mine.is_object() ? mine : Value(json::Object{});
    for (std::string_view key : {"title", "subtitle", "author", "synopsis"}) {
        const Value* tv = member(&theirs, key);
        const Value* mv = member(&mine, key);
        const Value* bv = member(base, key);
        if (!tv) continue;
        if (same_member(mv, bv)) {
            out[key] = *tv;
        } else if (theirs_left_out(bv, mv, tv, true)) {
            left_out.theirs = true;
        }
    }
    for (std::string_view key : {"document", "page"}) {
        const Value* tv = member(&theirs, key);
        if (!tv) continue;
        const Value* mv = member(&mine, key);
        const Value* bv = member(base, key);
        if (mv) {
            out[key] = merge_json_value(bv, *mv, *tv, left_out);
        } else if (!(bv && *bv == *tv)) {
            // Theirs' is new or changed since base, so it goes in; one equal to base was deleted
            // by mine and stays out.
            out[key] = *tv;
        }
    }
    // Written even when no side has one: a "structure" that is missing or no array counts as an
    // empty list.
    out["structure"] = Value(
        merge_array_by_id(array_or_empty(member(base, "structure")), array_or_empty(member(&mine, "structure")),
                          array_or_empty(member(&theirs, "structure")), element_merge(&merge_chapter_entry, left_out)));
    return out;
}

Value merge_title_field(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    if (!can_take_members(mine)) return kept_whole(base, mine, theirs, left_out);
    Value out = mine;
    const Value* mine_title = member(&mine, "title");
    const Value* base_title = member(base, "title");
    const Value* theirs_title = member(&theirs, "title");
    const bool unchanged = base ? same_member(mine_title, base_title) : mine_title == nullptr;
    if (unchanged) {
        out["title"] = theirs_title ? *theirs_title : Value();
    } else if (theirs_left_out(base_title, mine_title, theirs_title, base != nullptr)) {
        left_out.theirs = true;
    }
    return out;
}

Value merge_scene_entry(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    return merge_title_field(base, mine, theirs, left_out);
}

Value merge_chapter_entry(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    Value out = merge_title_field(base, mine, theirs, left_out);
    // merge_title_field has kept such a mine whole and noted any loss, so no "scenes" may be set
    // on it.
    if (!can_take_members(mine)) return out;
    out["scenes"] = Value(
        merge_array_by_id(array_or_empty(member(base, "scenes")), array_or_empty(member(&mine, "scenes")),
                          array_or_empty(member(&theirs, "scenes")), element_merge(&merge_scene_entry, left_out)));
    return out;
}

Value merge_comments_file(const Value* base, const Value& mine, const Value& theirs) {
    LeftOut ignored;
    return merge_comments_file(base, mine, theirs, ignored);
}

Value merge_comments_file(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    Array threads =
        merge_array_by_id(array_or_empty(member(base, "threads")), array_or_empty(member(&mine, "threads")),
                          array_or_empty(member(&theirs, "threads")), element_merge(&merge_comment_thread, left_out));
    // Built afresh with just these two members: anything else at the top level of either side is
    // not carried over.
    return Value::object({{"schemaVersion", Value(1)}, {"threads", Value(std::move(threads))}});
}

Value merge_comment_thread(const Value* base, const Value& mine, const Value& theirs, LeftOut& left_out) {
    if (!can_take_members(mine)) return kept_whole(base, mine, theirs, left_out);
    Value out = mine;

    const Value* bb = member(base, "body");
    const Value* mb = member(&mine, "body");
    const Value* tb = member(&theirs, "body");
    const bool mine_unchanged = same_member(mb, bb);
    // Without a base body, any body of theirs is a change. Base "a", mine "b", theirs "c" keeps
    // "b" and sets left_out; with mine still "a" the result is "c".
    const bool theirs_changed = tb ? (!bb || *bb != *tb) : bb != nullptr;
    if (mine_unchanged && theirs_changed) {
        out["body"] = tb ? *tb : Value();
    } else if (theirs_changed && tb && !same_member(tb, mb)) {
        // A body of theirs mine's outlived; a deletion of theirs leaves no words out.
        left_out.theirs = true;
    }

    auto is_true = [](const Value* v) { return v && v->is_bool() && v->as_bool(); };
    // Base isn't asked, so a thread reopened on one side stays resolved while the other side still
    // has it so: mine false, theirs true gives true.
    out["resolved"] = Value(is_true(member(&mine, "resolved")) || is_true(member(&theirs, "resolved")));

    // Replies: mine's, then theirs' that mine lacks (matched on "id"; two
    // replies without one match), sorted stably by "createdAt".
    Array replies = array_or_empty(member(&mine, "replies"));
    // Base isn't asked here either: a reply that one side deleted comes back from the other, and
    // where both hold an id, mine's reply is the one kept.
    for (const auto& reply : array_or_empty(member(&theirs, "replies"))) {
        const Value* id = reply.find("id");
        // The search covers replies appended in earlier rounds, so an id that theirs repeats is
        // added once.
        const bool known = std::any_of(replies.begin(), replies.end(), [&](const Value& r) {
            const Value* other = r.find("id");
            return id ? other && *other == *id : other == nullptr;
        });
        if (!known) replies.push_back(reply);
    }
    auto created_at = [](const Value& r) -> std::string_view {
        const Value* c = r.find("createdAt");
        return c && c->is_string() ? std::string_view(c->as_string()) : std::string_view();
    };
    // Compares the text byte by byte, which is time order only while all timestamps share one
    // fixed layout. A reply without a string "createdAt" counts as empty text and sorts first;
    // stability keeps mine's before theirs' on equal times.
    std::stable_sort(replies.begin(), replies.end(),
                     [&](const Value& a, const Value& b) { return created_at(a) < created_at(b); });
    out["replies"] = Value(std::move(replies));
    return out;
}

}  // namespace orvik::merge
