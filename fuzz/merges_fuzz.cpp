// libFuzzer target for the merges a shared book's files go through: a scene
// document, a JSON value (book.json through its own merge, any other JSON
// file such as picturebook.json through the value merge) and the comments,
// and a manuscript text by lines. The input's first byte picks the JSON
// merge; the rest holds base, mine and theirs, NUL between them (an empty
// base is an absent one), each parsed from a block of exactly its size. The
// three parts as they are also go through the text merge.
//
// Besides not crashing, it checks what any correct merge does:
//   - merging a version with itself gives it back (as the merge lays it
//     out: merging that once more changes nothing);
//   - a change on one side only is taken as it is;
//   - a scene merge without a conflict holds every block either side added,
//     and a conflict gives mine unchanged; a text merge likewise every line.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/merge/book_merge.h"
#include "cloud/merge/json_merge.h"
#include "cloud/merge/scene_merge.h"
#include "cloud/merge/text_merge.h"
#include "fuzz_support.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace orvik;
using json::Value;

namespace {

std::optional<Value> parse_part(std::string_view bytes) {
    fuzz::ExactBlock block(bytes);
    try {
        return json::parse(block.view());
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
}

const json::Array& scene_nodes(const Value& scene) {
    const Value* doc = scene.find("doc");
    return merge::array_or_empty(doc ? doc->find("content") : nullptr);
}

// How many times each block (by its compact text) occurs in the flattened list.
std::map<std::string, std::size_t> block_counts(const json::Array& nodes) {
    std::map<std::string, std::size_t> counts;
    for (const Value& node : merge::flatten_blocks(nodes)) ++counts[json::to_compact(node)];
    return counts;
}

std::size_t count_of(const std::map<std::string, std::size_t>& counts, const std::string& key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

// A scene can take the merge's members when it is an object (or null).
bool scene_can_merge(const Value& mine) { return mine.is_object() || mine.is_null(); }

void check_scene(const Value* base, const Value& mine, const Value& theirs) {
    const merge::SceneMergeResult merged = merge::merge_scene_file(base, mine, theirs);
    if (merged.conflict) {
        ORVIK_FUZZ_CHECK(merged.scene == mine);
    } else {
        // Every block either side added against the base is in the result.
        static const json::Array none;
        const auto in_base = block_counts(base ? scene_nodes(*base) : none);
        const auto in_result = block_counts(scene_nodes(merged.scene));
        for (const Value* side : {&mine, &theirs}) {
            for (const auto& [block, count] : block_counts(scene_nodes(*side))) {
                const std::size_t added = count - std::min(count, count_of(in_base, block));
                ORVIK_FUZZ_CHECK(count_of(in_result, block) >= added);
            }
        }
    }
    // With itself, and a change on one side only: no conflict, and that
    // side's blocks exactly.
    for (const auto& [b, m, t, expected] :
         {std::tuple{&mine, &mine, &mine, &mine}, std::tuple{base, base, &theirs, &theirs},
          std::tuple{base, &mine, base, &mine}}) {
        if (!b) continue;
        const merge::SceneMergeResult one = merge::merge_scene_file(b, *m, *t);
        if (!scene_can_merge(*m)) {
            ORVIK_FUZZ_CHECK(one.conflict && one.scene == *m);
            continue;
        }
        ORVIK_FUZZ_CHECK(!one.conflict);
        ORVIK_FUZZ_CHECK(scene_nodes(one.scene) == scene_nodes(*expected));
    }
}

// merge(b, m, t) for one of the JSON merges; `normal` is what the merge
// makes of a version merged with itself.
using Merge = Value (*)(const Value*, const Value&, const Value&);

Value normal(Merge merge, const Value& v) { return merge(&v, v, v); }

void check_self(Merge merge, const Value& v) {
    const Value n = normal(merge, v);
    ORVIK_FUZZ_CHECK(normal(merge, n) == n);
    ORVIK_FUZZ_CHECK(merge(nullptr, n, n) == n);
}

using NotingMerge = Value (*)(const Value*, const Value&, const Value&, merge::LeftOut&);

// The noting form gives the same value, and never says theirs was left out
// where theirs changed nothing or mine took all of it.
void check_left_out(NotingMerge noting, Merge merge, const Value* base, const Value& mine, const Value& theirs) {
    merge::LeftOut left_out;
    ORVIK_FUZZ_CHECK(noting(base, mine, theirs, left_out) == merge(base, mine, theirs));
    for (const Value* v : {&mine, &theirs}) {
        merge::LeftOut same;
        noting(base, *v, *v, same);
        ORVIK_FUZZ_CHECK(!same.theirs);
    }
    if (!base) return;
    merge::LeftOut unchanged_theirs;
    noting(base, mine, *base, unchanged_theirs);
    ORVIK_FUZZ_CHECK(!unchanged_theirs.theirs);
}

void check_value_merge(const Value* base, const Value& mine, const Value& theirs) {
    merge::merge_json_value(base, mine, theirs);
    check_left_out(&merge::merge_json_value, &merge::merge_json_value, base, mine, theirs);
    for (const Value* v : {&mine, &theirs}) ORVIK_FUZZ_CHECK(merge::merge_json_value(base, *v, *v) == *v);
    if (base) {
        ORVIK_FUZZ_CHECK(merge::merge_json_value(base, *base, theirs) == theirs);
        ORVIK_FUZZ_CHECK(merge::merge_json_value(base, mine, *base) == mine);
        merge::LeftOut taken_whole;
        merge::merge_json_value(base, *base, theirs, taken_whole);
        ORVIK_FUZZ_CHECK(!taken_whole.theirs);
    }
}

// Every chapter of the structure, and every scene of each, has an id of
// its own: elements without one all merge as the one element of the empty
// id, which keeps mine's other members.
bool identified(const Value* book) {
    auto all_own_ids = [](const json::Array& items) {
        std::set<std::string_view> ids;
        for (const Value& item : items) {
            const std::string_view id = merge::element_id(item);
            if (id.empty() || !ids.insert(id).second) return false;
        }
        return true;
    };
    const json::Array& chapters = merge::array_or_empty(book ? book->find("structure") : nullptr);
    if (!all_own_ids(chapters)) return false;
    for (const Value& chapter : chapters) {
        if (!all_own_ids(merge::array_or_empty(chapter.find("scenes")))) return false;
    }
    return true;
}

// What theirs may change of the structure: the chapters and scenes (by
// id, in order) and their titles. Other members of an entry are mine's.
Value titles_of(const Value& book) {
    auto entry = [](const Value& item) {
        const Value* title = item.find("title");
        return Value::object(
            {{"id", Value(std::string(merge::element_id(item)))}, {"title", title ? *title : Value()}});
    };
    json::Array chapters;
    for (const Value& chapter : merge::array_or_empty(book.find("structure"))) {
        Value c = entry(chapter);
        json::Array scenes;
        for (const Value& scene : merge::array_or_empty(chapter.find("scenes"))) scenes.push_back(entry(scene));
        c["scenes"] = Value(std::move(scenes));
        chapters.push_back(std::move(c));
    }
    return Value(std::move(chapters));
}

void check_book_merge(const Value* base, const Value& mine, const Value& theirs) {
    const Merge merge = &merge::merge_book_json;
    merge(base, mine, theirs);
    check_left_out(&merge::merge_book_json, merge, base, mine, theirs);
    for (const Value* v : {&mine, &theirs}) check_self(merge, *v);
    if (!base) return;
    // Mine's change alone is mine (both as the merge lays them out: a
    // member it always writes may be null on one side and absent on the
    // other).
    ORVIK_FUZZ_CHECK(normal(merge, merge(base, mine, *base)) == normal(merge, mine));
    // Theirs' change alone: each member theirs can change is theirs'.
    const Value taken = merge(base, *base, theirs);
    if (!theirs.is_object()) return;
    for (std::string_view key : {"title", "subtitle", "author", "synopsis", "document", "page"}) {
        if (const Value* tv = theirs.find(key)) ORVIK_FUZZ_CHECK(taken.find(key) && *taken.find(key) == *tv);
    }
    if (identified(base) && identified(&theirs)) {
        ORVIK_FUZZ_CHECK(titles_of(normal(merge, taken)) == titles_of(normal(merge, theirs)));
    }
}

// A copy whose threads hold neither a resolved mark nor replies: a mark
// stays set on either side and a reply stays once either side has it, so a
// reopening or a reply deleted on one side alone is not taken.
Value without_kept_members(const Value& comments) {
    Value out = comments;
    if (!out.is_object()) return out;
    Value* threads = out.find("threads");
    if (!threads || !threads->is_array()) return out;
    for (Value& thread : threads->as_array()) {
        if (!thread.is_object()) continue;
        thread.as_object().erase("resolved");
        thread.as_object().erase("replies");
    }
    return out;
}

void check_comments_merge(const Value* base, const Value& mine, const Value& theirs) {
    const Merge merge = &merge::merge_comments_file;
    merge(base, mine, theirs);
    check_left_out(&merge::merge_comments_file, merge, base, mine, theirs);
    for (const Value* v : {&mine, &theirs}) check_self(merge, *v);
    if (!base) return;
    const Value b = without_kept_members(*base);
    ORVIK_FUZZ_CHECK(normal(merge, merge(&b, mine, b)) == normal(merge, mine));
    // Theirs' change alone: every thread of theirs (of an id) with its body.
    const Value taken = merge(&b, b, theirs);
    std::map<std::string_view, const Value*> merged;
    for (const Value& thread : taken.find("threads")->as_array())
        merged.insert_or_assign(merge::element_id(thread), &thread);
    std::map<std::string_view, const Value*> theirs_threads;  // of one id the last counts
    for (const Value& thread : merge::array_or_empty(theirs.find("threads"))) {
        theirs_threads.insert_or_assign(merge::element_id(thread), &thread);
    }
    for (const auto& [id, thread] : theirs_threads) {
        if (!thread->is_object() || id.empty()) continue;
        const auto it = merged.find(id);
        ORVIK_FUZZ_CHECK(it != merged.end());
        if (const Value* body = thread->find("body"))
            ORVIK_FUZZ_CHECK(it->second->find("body") && *it->second->find("body") == *body);
    }
}

std::map<std::string_view, std::size_t> line_counts(std::string_view text) {
    std::map<std::string_view, std::size_t> counts;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        ++counts[text.substr(start, end - start)];
        start = end + 1;
    }
    return counts;
}

void check_text(const std::optional<std::string>& base, const std::string& mine, const std::string& theirs) {
    const std::string* b = base ? &*base : nullptr;
    const std::optional<std::string> merged = merge::merge_text_lines(b, mine, theirs);
    const bool all_text = merge::is_text(mine) && merge::is_text(theirs) && (!b || merge::is_text(*b));
    if (!all_text) {
        ORVIK_FUZZ_CHECK(!merged);
        return;
    }
    if (merged && b) {
        const auto in_base = line_counts(*b);
        const auto in_result = line_counts(*merged);
        for (const std::string* side : {&mine, &theirs}) {
            for (const auto& [line, count] : line_counts(*side)) {
                const auto was = in_base.find(line);
                const std::size_t added = count - std::min(count, was == in_base.end() ? 0 : was->second);
                const auto now = in_result.find(line);
                ORVIK_FUZZ_CHECK((now == in_result.end() ? 0 : now->second) >= added);
            }
        }
    }
    // With itself, and a change on one side only: that side exactly.
    ORVIK_FUZZ_CHECK(merge::merge_text_lines(b, mine, mine) == mine);
    if (b) {
        ORVIK_FUZZ_CHECK(merge::merge_text_lines(b, *b, theirs) == theirs);
        ORVIK_FUZZ_CHECK(merge::merge_text_lines(b, mine, *b) == mine);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t kind = data[0] % 4;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> parts;
    for (int i = 0; i < 2; ++i) {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) return 0;
        parts.push_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    parts.push_back(rest);
    check_text(parts[0].empty() ? std::nullopt : std::optional<std::string>(parts[0]), std::string(parts[1]),
               std::string(parts[2]));

    std::optional<Value> base;
    if (!parts[0].empty()) {
        base = parse_part(parts[0]);
        if (!base) return 0;
    }
    const std::optional<Value> mine = parse_part(parts[1]);
    const std::optional<Value> theirs = parse_part(parts[2]);
    if (!mine || !theirs) return 0;
    const Value* b = base ? &*base : nullptr;
    switch (kind) {
        case 0:
            check_scene(b, *mine, *theirs);
            break;
        case 1:
            check_book_merge(b, *mine, *theirs);
            break;
        case 2:
            check_value_merge(b, *mine, *theirs);
            break;
        default:
            check_comments_merge(b, *mine, *theirs);
            break;
    }
    return 0;
}
