#pragma once
// The source of the embedded front-end files: every request that the web view
// makes under the application's own URL scheme is answered from here. Files
// stay Brotli-compressed in read-only data. The decompressed bytes of the
// files looked up most recently are kept (up to kDecompressedCacheBytes), so
// a page load that asks for a large file again does not hold the window's
// main loop while it is decompressed once more. Any thread may look files up
// at any time: the kept bytes are shared under a lock, and every look-up
// answers a copy of the caller's own.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"

namespace orvik::config {

// A file answered for a request: the key it was found under, its media type
// and its decompressed bytes.
struct ServedAsset {
    std::string key;
    std::string mime_type;
    std::string bytes;
};

// The media type for a key, by its extension (ASCII case ignored);
// "application/octet-stream" for anything unknown.
std::string_view mime_type_for(std::string_view key);

// How many decompressed bytes an AssetSource keeps for the files it served
// last; a file larger than this is decompressed on every look-up.
inline constexpr std::size_t kDecompressedCacheBytes = 64 * 1024 * 1024;

class AssetSource {
public:
    explicit AssetSource(const EmbeddedAssetRecord& record);

    // The file's decompressed bytes, or nothing when no entry has exactly
    // this key (case matters). Throws orvik::Error when a stored stream does
    // not decompress.
    std::optional<std::string> get(std::string_view key) const;

    // Every entry's key with its still-compressed bytes, in entry order.
    std::span<const AssetEntry> entries() const {
        return {record_.files.entries, record_.files.entry_count};
    }

    // The script hashes together with the page's own hashes, if any.
    std::vector<HashItem> page_hashes(std::string_view key) const;

    // Answers a request's URL path (percent-encoded, as in the URL, without
    // query or fragment): an empty path or "/" is the entry page; otherwise
    // the path itself, then the path + ".html", the path + "/index.html" and
    // finally "/index.html" are tried in turn. Nothing only when even the
    // entry page is missing.
    std::optional<ServedAsset> serve(std::string_view url_path) const;

    const EmbeddedAssetRecord& record() const { return record_; }

    // How many streams this source (and its copies, which share the kept
    // bytes) has decompressed so far.
    std::size_t decompressions() const;

private:
    struct DecompressedCache;
    EmbeddedAssetRecord record_;
    std::shared_ptr<DecompressedCache> cache_;
};

// Decompresses one complete Brotli stream; nothing when it is not one.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace orvik::config
