#pragma once
// The hash of the embedded file maps, shared by the generator (which searches
// a hash key and displacement pairs under which every key gets a slot of its
// own) and the run-time look-up. Changing anything here changes every
// generated table, so both sides must always use this one definition.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "config/asset_table.h"

namespace orvik::config {

struct AssetKeyHash {
    std::uint32_t bucket;  // picks the displacement pair
    std::uint32_t f1;      // scaled by the pair's first number
    std::uint32_t f2;      // added to the pair's second number
};

namespace detail {

inline std::uint64_t rotl64(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline std::uint64_t fmix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

inline std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace detail

// One pass over the key's bytes with two 64-bit lanes.
inline AssetKeyHash hash_asset_key(std::uint64_t hash_key, std::string_view key) {
    constexpr std::uint64_t k1 = 0x87c37b91114253d5ULL;
    constexpr std::uint64_t k2 = 0x4cf5ad432745937fULL;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const std::size_t n = key.size();
    std::uint64_t a = hash_key ^ 0x9e3779b97f4a7c15ULL;
    std::uint64_t b = ~hash_key ^ (static_cast<std::uint64_t>(n) * 0xc2b2ae3d27d4eb4fULL);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = detail::load_le64(p + i);
        a = detail::rotl64(a ^ (w * k1), 31) * k2;
        b = detail::rotl64(b ^ (w * k2), 27) * k1 + a;
    }
    std::uint64_t tail = 0;
    for (std::size_t j = 0; i + j < n; ++j) tail |= static_cast<std::uint64_t>(p[i + j]) << (8 * j);
    a = detail::fmix64(a ^ (tail * k1) ^ n);
    b = detail::fmix64(b ^ (tail * k2) ^ a);
    return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(b)};
}

// The slot of a hashed key among `entry_count` entries (the displacement list
// must not be empty).
inline std::size_t asset_slot(const AssetKeyHash& h, const AssetDisplacement* displacements,
                              std::size_t displacement_count, std::size_t entry_count) {
    const AssetDisplacement& d = displacements[h.bucket % displacement_count];
    const std::uint32_t mixed = d.second + h.f1 * d.first + h.f2;  // wraps modulo 2^32
    return mixed % entry_count;
}

// The entry whose key is `key`, or nullptr. One hash and one key comparison.
template <typename T>
const T* find_in_perfect_map(const PerfectHashMap<T>& map, std::string_view key) {
    if (map.displacement_count == 0 || map.entry_count == 0) return nullptr;
    const std::size_t slot =
        asset_slot(hash_asset_key(map.hash_key, key), map.displacements, map.displacement_count, map.entry_count);
    const T& entry = map.entries[slot];
    if (entry.key_size != key.size() || std::memcmp(entry.key, key.data(), key.size()) != 0) return nullptr;
    return &entry;
}

}  // namespace orvik::config
