/*
 * Merges two versions of a text by giving each distinct line a number, letting merge_sequences
 * work on the numbers, and turning its picks back into text. One LineIds splits all the texts of a
 * call, so equal lines share an id whichever text they stand in. Line breaks are taken off when
 * splitting and put back when joining; the break at the very end is decided apart from the lines.
 */
#include "cloud/merge/text_merge.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "cloud/merge/sequence_merge.h"

namespace orvik::merge {

namespace {

// A text as its lines (without their breaks, so that a line appended after a
// last line without one is an insertion, not a change of that line) and
// whether the last one ends with a break.
struct Lines {
    std::vector<std::string_view> lines;
    std::vector<std::uint32_t> ids;
    bool final_break = false;
};

// The map's keys and the lines that split returns are views into the texts given to it, so those
// texts must outlive both.
class LineIds {
public:
    Lines split(std::string_view text) {
        Lines out;
        out.final_break = !text.empty() && text.back() == '\n';
        if (out.final_break) text.remove_suffix(1);
        // An empty text has no lines. The text "\n" is also empty after the cut above, but it
        // holds one empty line and goes on to the loop.
        if (text.empty() && !out.final_break) return out;
        for (;;) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            out.lines.push_back(line);
            // A new line's id is the count of distinct lines before it, and a known line keeps its
            // id: "a\nb\na" gives 0, 1, 0.
            out.ids.push_back(ids_.try_emplace(line, static_cast<std::uint32_t>(ids_.size())).first->second);
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
        return out;
    }

private:
    std::unordered_map<std::string_view, std::uint32_t> ids_;
};

}  // namespace

bool is_text(std::string_view bytes) { return is_valid_utf8(bytes); }

std::optional<std::string> merge_text_lines(const std::string* base, const std::string& mine,
                                            const std::string& theirs) {
    if (!is_text(mine) || !is_text(theirs) || (base && !is_text(*base))) return std::nullopt;
    if (!base) return mine == theirs ? std::optional(mine) : std::nullopt;
    LineIds ids;
    const Lines b = ids.split(*base);
    const Lines m = ids.split(mine);
    const Lines t = ids.split(theirs);
    const auto elements = merge_sequences(b.ids, m.ids, t.ids);
    if (!elements) return std::nullopt;
    std::string merged;
    merged.reserve(mine.size() + theirs.size());
    for (std::size_t i = 0; i < elements->elements.size(); ++i) {
        const MergedElement& e = elements->elements[i];
        const Lines& side = e.side == MergedElement::Side::Base ? b : e.side == MergedElement::Side::Mine ? m : t;
        if (i) merged += '\n';
        merged += side.lines[e.index];
    }
    // With base "a\n", mine "a" and theirs "a\n", mine differs from the base, so the result ends
    // without a break.
    const bool final_break = m.final_break != b.final_break ? m.final_break : t.final_break;
    if (!elements->elements.empty() && final_break) merged += '\n';
    return merged;
}

bool holds_every_line_of(std::string_view text, std::string_view lines) {
    LineIds ids;
    const Lines in = ids.split(text);
    const Lines of = ids.split(lines);
    std::unordered_map<std::uint32_t, std::size_t> held;
    for (const std::uint32_t id : in.ids) ++held[id];
    for (const std::uint32_t id : of.ids) {
        auto it = held.find(id);
        if (it == held.end() || it->second == 0) return false;
        // Each match uses up one held line: "a\n" against "a\na\n" fails at the second "a", whose
        // count is then 0.
        --it->second;
    }
    return true;
}

}  // namespace orvik::merge
