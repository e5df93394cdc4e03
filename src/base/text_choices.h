#pragma once
// A closed set of texts: the values an argument may hold, declared once
// beside the code that checks them and named by the command's row, so that
// the reference lists the same set the check accepts.
//
//     inline constexpr std::string_view kCoverProjectKinds[] = {"paperback", "ebook"};
//     is_one_of("ebook", kCoverProjectKinds) == true
//     quoted_choices(kCoverProjectKinds) == "`paperback` or `ebook`"
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace orvik {

// True when `text` is one of `texts`, byte for byte.
inline bool is_one_of(std::string_view text, std::span<const std::string_view> texts) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// "`a`", "`a` or `b`", "`a`, `b` or `c`": the texts as a reader is told them.
inline std::string quoted_choices(std::span<const std::string_view> texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += i + 1 == texts.size() ? " or " : ", ";
        out += '`';
        out += texts[i];
        out += '`';
    }
    return out;
}

}  // namespace orvik
