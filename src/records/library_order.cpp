/*
 * Stores each id's index in a hash map, so that sorting needs no search through the list.
 */
#include "records/library_order.h"

#include <utility>

namespace orvik::records {

LibraryOrder::LibraryOrder(std::vector<std::string> ids) : ids_(std::move(ids)) {
    positions_.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) positions_.insert_or_assign(std::string_view(ids_[i]), i);
}

std::uint64_t LibraryOrder::position(std::string_view id) const {
    auto it = positions_.find(id);
    return it == positions_.end() ? kUnnamed : it->second;
}

bool library_order_less(const LibraryOrder& order, std::string_view a, std::string_view b) {
    // Only a shortcut: with an empty order both positions would be kUnnamed, which also compares
    // false.
    if (order.empty()) return false;
    return order.position(a) < order.position(b);
}

}  // namespace orvik::records
