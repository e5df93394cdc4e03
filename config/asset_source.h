#pragma once
// The source of the embedded front-end files: every request that the web view
// makes under the application's own URL scheme is answered from here. Files
// stay Brotli-compressed in read-only data; each look-up decompresses into a
// buffer of the caller's own, so any thread may look files up at any time
// without a lock.
#include <cstddef>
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

class AssetSource {
public:
    explicit AssetSource(const EmbeddedAssetRecord& record) : record_(record) {}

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

private:
    EmbeddedAssetRecord record_;
};

// Decompresses one complete Brotli stream; nothing when it is not one.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace orvik::config
