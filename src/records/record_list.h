#pragma once
// Lists of records as one compact JSON array: command results such as the
// cards of list_beats. "[", the records separated by ",", "]".
#include <string>
#include <vector>

#include "records/record.h"

namespace orvik::rec {

template <class R>
void append_compact_list(std::string& out, const std::vector<R>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_compact(out, items[i]);
    }
    out += ']';
}

template <class R>
std::string to_compact_list(const std::vector<R>& items) {
    std::string out;
    append_compact_list(out, items);
    return out;
}

}  // namespace orvik::rec
