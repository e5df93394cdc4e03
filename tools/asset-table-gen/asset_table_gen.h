#pragma once
// The asset-table generator's functions: turn a front end's build folder into
// a perfect-hash table of Brotli streams, and write that table as a C++ source
// (plus one binary blob with the compressed bytes) for the program to compile
// in. The folder is taken as it is: every regular file below it becomes one
// entry, so any front end's build output can be dropped in.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"

namespace orvik::assetgen {

struct SourceFile {
    std::string key;    // "/" + path relative to the folder, "/" separators
    std::string bytes;  // the file's contents
};

// Every regular file below `folder`, sorted by key bytes. Throws
// std::runtime_error when the folder cannot be read.
std::vector<SourceFile> collect_files(const std::filesystem::path& folder);

// One complete Brotli stream of `bytes` with a 22-bit window.
std::string brotli_compress(std::string_view bytes, int quality);

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string sha256_hash_source(std::string_view bytes);

// Hash key and displacement pairs (one pair for every five keys) under which
// every key lands in a slot of its own; slots[i] is the slot of keys[i].
// Deterministic: the same keys always give the same result.
struct PerfectHash {
    std::uint64_t hash_key = 0;
    std::vector<config::AssetDisplacement> displacements;
    std::vector<std::size_t> slots;
};
PerfectHash find_perfect_hash(const std::vector<std::string_view>& keys);

struct GeneratedEntry {
    std::string key;
    std::string compressed;
};

struct GeneratedTable {
    std::uint64_t hash_key = 0;
    std::vector<config::AssetDisplacement> displacements;
    std::vector<GeneratedEntry> entries;     // in slot order
    std::vector<std::string> script_hashes;  // of ".js" and ".mjs" files, sorted, unique
};

GeneratedTable build_table(const std::vector<SourceFile>& files, int quality);

// The run-time record over a generated table (for tests and tools); it points
// into `table` and into itself, so neither may move or change while in use.
class TableView {
public:
    explicit TableView(const GeneratedTable& table);
    TableView(const TableView&) = delete;
    TableView& operator=(const TableView&) = delete;
    const config::EmbeddedAssetRecord& record() const { return record_; }

private:
    std::vector<config::AssetEntry> entries_;
    std::vector<config::HashItem> script_hashes_;
    config::EmbeddedAssetRecord record_;
};

struct EmittedTable {
    std::string source;  // C++ defining orvik::config::generated::<function>()
    std::string blob;    // the compressed bytes, pulled in by the source with .incbin
};

// `function` must be a C++ identifier; `blob_path` is where the caller will
// write the blob (the source refers to it by that path).
EmittedTable emit_table(const GeneratedTable& table, std::string_view function, const std::string& blob_path);

}  // namespace orvik::assetgen
