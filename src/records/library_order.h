#pragma once
// The order the user gave the library ("library_order.json": book ids in
// display order) and the comparison that sorts the library list by it.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvik::records {

// Position of each id named by the order. An id named more than once keeps
// the position of its last occurrence. Ids match byte for byte.
class LibraryOrder {
public:
    static constexpr std::uint64_t kUnnamed = std::numeric_limits<std::uint64_t>::max();

    LibraryOrder() = default;
    explicit LibraryOrder(std::vector<std::string> ids);
    // The map refers into its own list of ids, so it moves but never copies.
    LibraryOrder(LibraryOrder&&) noexcept = default;
    LibraryOrder& operator=(LibraryOrder&&) noexcept = default;
    LibraryOrder(const LibraryOrder&) = delete;
    LibraryOrder& operator=(const LibraryOrder&) = delete;

    bool empty() const noexcept { return positions_.empty(); }
    // kUnnamed (after every real position) for an id the order does not name.
    std::uint64_t position(std::string_view id) const;

private:
    std::vector<std::string> ids_;
    std::unordered_map<std::string_view, std::uint64_t> positions_;
};

// The less-than of the stable sort that puts the library list into the
// user's order: named books first, in the order's sequence; unnamed ones
// after them, keeping the order they had.
bool library_order_less(const LibraryOrder& order, std::string_view a, std::string_view b);

}  // namespace orvik::records
