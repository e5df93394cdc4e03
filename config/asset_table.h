#pragma once
// The layout of an embedded file table: plain read-only data that the asset
// generator emits at build time and the asset source reads at run time. This
// header holds no logic and includes nothing heavy, so generated sources and
// the generator itself can include it cheaply.
//
// File map: a perfect-hash map from a file's URL path ("/index.html") to one
// Brotli stream of the file's bytes. A key's hash picks a displacement pair,
// the pair and the hash pick the slot (see asset_hash.h); entries are stored
// in slot order.
#include <cstddef>
#include <cstdint>

namespace orvik::config {

struct AssetDisplacement {
    std::uint32_t first;
    std::uint32_t second;
};

struct AssetEntry {
    const char* key;
    std::size_t key_size;
    const unsigned char* data;  // one complete Brotli stream, nothing around it
    std::size_t data_size;
};

enum class HashKind : std::uint8_t { Script, Style };

// A content-security-policy hash source: "'sha256-<base64>'".
struct HashItem {
    HashKind kind;
    const char* text;
};

struct PageHashes {
    const char* key;
    std::size_t key_size;
    const HashItem* items;
    std::size_t item_count;
};

// A perfect-hash map over entries of type T (AssetEntry or PageHashes).
template <typename T>
struct PerfectHashMap {
    std::uint64_t hash_key = 0;
    const AssetDisplacement* displacements = nullptr;
    std::size_t displacement_count = 0;
    const T* entries = nullptr;
    std::size_t entry_count = 0;
};

// The record that describes one embedded table; it is small and copied by
// value, while the arrays it points into are static and never copied.
struct EmbeddedAssetRecord {
    PerfectHashMap<AssetEntry> files;
    const HashItem* script_hashes = nullptr;  // ascending by text, no text twice
    std::size_t script_hash_count = 0;
    PerfectHashMap<PageHashes> page_hashes;
};

}  // namespace orvik::config
