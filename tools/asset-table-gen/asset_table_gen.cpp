#include "asset_table_gen.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "config/asset_hash.h"

namespace orvik::assetgen {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("cannot open {}", path.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(fmt::format("cannot read {}", path.string()));
    return bytes;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Tries one hash key; fills `out` and returns true when every key got a slot.
bool try_hash_key(const std::vector<std::string_view>& keys, std::uint64_t hash_key, PerfectHash& out) {
    const std::size_t n = keys.size();
    const std::size_t bucket_count = (n + 4) / 5;
    std::vector<config::AssetKeyHash> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = config::hash_asset_key(hash_key, keys[i]);
        buckets[hashes[i].bucket % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    std::vector<config::AssetDisplacement> displacements(bucket_count, {0, 0});
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> slots(n, 0);
    std::vector<std::size_t> trial;
    for (std::size_t b : order) {
        const auto& members = buckets[b];
        if (members.empty()) break;  // sorted by size: the rest are empty too
        bool placed = false;
        for (std::uint32_t d0 = 0; d0 < n && !placed; ++d0) {
            for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                displacements[b] = {d0, d1};
                trial.clear();
                bool ok = true;
                for (std::size_t k : members) {
                    const std::size_t slot = config::asset_slot(hashes[k], displacements.data(), bucket_count, n);
                    if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
                        ok = false;
                        break;
                    }
                    trial.push_back(slot);
                }
                if (ok) {
                    for (std::size_t j = 0; j < members.size(); ++j) {
                        taken[trial[j]] = true;
                        slots[members[j]] = trial[j];
                    }
                    placed = true;
                }
            }
        }
        if (!placed) return false;
    }
    out.hash_key = hash_key;
    out.displacements = std::move(displacements);
    out.slots = std::move(slots);
    return true;
}

void append_c_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\{:03o}", c);  // octal escapes never run into the next character
        }
    }
    out += '"';
}

// The blob path inside an assembler string: quotes and backslashes escaped.
std::string assembler_quoted(std::string_view s) {
    std::string out = "\\\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += "\\\\\\";
        out += c;
    }
    out += "\\\"";
    return out;
}

std::string blob_digest(std::string_view blob) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    std::string hex;
    for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
    return hex;
}

}  // namespace

std::vector<SourceFile> collect_files(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw std::runtime_error(fmt::format("not a folder: {}", folder.string()));
    std::vector<SourceFile> files;
    for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file()) continue;
        SourceFile f;
        f.key = "/" + it->path().lexically_relative(folder).generic_string();
        f.bytes = read_file(it->path());
        files.push_back(std::move(f));
    }
    if (ec) throw std::runtime_error(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
    return files;
}

std::string brotli_compress(std::string_view bytes, int quality) {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) throw std::bad_alloc();
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
    BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 22);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT,
                              static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)));
    std::string out;
    std::size_t available_in = bytes.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    unsigned char buffer[1 << 16];
    bool ok = true;
    while (true) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        if (!BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                         &next_out, nullptr)) {
            ok = false;
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (BrotliEncoderIsFinished(state)) break;
    }
    BrotliEncoderDestroyInstance(state);
    if (!ok) throw std::runtime_error("Brotli compression failed");
    return out;
}

std::string sha256_hash_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return fmt::format("'sha256-{}'", b64);
}

PerfectHash find_perfect_hash(const std::vector<std::string_view>& keys) {
    PerfectHash result;
    if (keys.empty()) return result;
    for (std::uint64_t attempt = 0; attempt < 10000; ++attempt) {
        if (try_hash_key(keys, splitmix64(attempt), result)) return result;
    }
    throw std::runtime_error("no perfect hash found (are two keys the same?)");
}

GeneratedTable build_table(const std::vector<SourceFile>& files, int quality) {
    std::vector<std::string_view> keys;
    keys.reserve(files.size());
    for (const auto& f : files) keys.push_back(f.key);
    PerfectHash hash = find_perfect_hash(keys);

    GeneratedTable table;
    table.hash_key = hash.hash_key;
    table.displacements = hash.displacements;
    table.entries.resize(files.size());

    // Compression dominates the build step; spread it over the cores.
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            try {
                GeneratedEntry& e = table.entries[hash.slots[i]];
                e.key = files[i].key;
                e.compressed = brotli_compress(files[i].bytes, quality);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);

    for (const auto& f : files) {
        if (ends_with(f.key, ".js") || ends_with(f.key, ".mjs")) table.script_hashes.push_back(sha256_hash_source(f.bytes));
    }
    std::sort(table.script_hashes.begin(), table.script_hashes.end());
    table.script_hashes.erase(std::unique(table.script_hashes.begin(), table.script_hashes.end()),
                              table.script_hashes.end());
    return table;
}

TableView::TableView(const GeneratedTable& table) {
    for (const auto& e : table.entries) {
        entries_.push_back({e.key.data(), e.key.size(), reinterpret_cast<const unsigned char*>(e.compressed.data()),
                            e.compressed.size()});
    }
    for (const auto& h : table.script_hashes) script_hashes_.push_back({config::HashKind::Script, h.c_str()});
    record_.files = {table.hash_key, table.displacements.data(), table.displacements.size(), entries_.data(),
                     entries_.size()};
    record_.script_hashes = script_hashes_.data();
    record_.script_hash_count = script_hashes_.size();
}

EmittedTable emit_table(const GeneratedTable& table, std::string_view function, const std::string& blob_path) {
    EmittedTable out;
    std::vector<std::size_t> offsets;
    for (const auto& e : table.entries) {
        offsets.push_back(out.blob.size());
        out.blob += e.compressed;
    }
    const std::string blob_symbol = fmt::format("orvik_asset_blob_{}", function);

    std::string& s = out.source;
    s += "// Generated by asset-table-gen. Do not edit.\n";
    s += "#include \"config/asset_table.h\"\n\n";
    if (!out.blob.empty()) {
        // The digest makes this source change whenever the blob does, so a
        // compiler cache never reuses an object built from an older blob.
        s += fmt::format("[[maybe_unused]] constexpr char kBlobSha256[] = \"{}\";\n\n", blob_digest(out.blob));
        s += fmt::format("extern \"C\" const unsigned char {}[];\n", blob_symbol);
        s += "asm(\".pushsection .rodata\\n\"\n";
        s += fmt::format("    \".globl {0}\\n.hidden {0}\\n.type {0}, @object\\n\"\n", blob_symbol);
        s += fmt::format("    \"{}:\\n\"\n", blob_symbol);
        s += fmt::format("    \".incbin {}\\n\"\n", assembler_quoted(blob_path));
        s += fmt::format("    \".size {0}, . - {0}\\n\"\n", blob_symbol);
        s += "    \".popsection\\n\");\n\n";
    }
    s += "namespace {\n\n";
    s += "using orvik::config::AssetDisplacement;\nusing orvik::config::AssetEntry;\n";
    s += "using orvik::config::HashItem;\nusing orvik::config::HashKind;\n\n";
    if (!table.displacements.empty()) {
        s += "const AssetDisplacement kDisplacements[] = {\n";
        for (const auto& d : table.displacements) s += fmt::format("    {{{}, {}}},\n", d.first, d.second);
        s += "};\n\n";
    }
    if (!table.entries.empty()) {
        s += "const AssetEntry kEntries[] = {\n";
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            const auto& e = table.entries[i];
            s += "    {";
            append_c_string(s, e.key);
            s += fmt::format(", {}, {} + {}, {}}},\n", e.key.size(), blob_symbol, offsets[i], e.compressed.size());
        }
        s += "};\n\n";
    }
    if (!table.script_hashes.empty()) {
        s += "const HashItem kScriptHashes[] = {\n";
        for (const auto& h : table.script_hashes) {
            s += "    {HashKind::Script, ";
            append_c_string(s, h);
            s += "},\n";
        }
        s += "};\n\n";
    }
    s += "}  // namespace\n\n";
    s += "namespace orvik::config::generated {\n\n";
    s += fmt::format("EmbeddedAssetRecord {}() {{\n", function);
    s += "    EmbeddedAssetRecord record;\n";
    s += fmt::format("    record.files.hash_key = {}ULL;\n", table.hash_key);
    if (!table.displacements.empty()) {
        s += "    record.files.displacements = kDisplacements;\n";
        s += fmt::format("    record.files.displacement_count = {};\n", table.displacements.size());
    }
    if (!table.entries.empty()) {
        s += "    record.files.entries = kEntries;\n";
        s += fmt::format("    record.files.entry_count = {};\n", table.entries.size());
    }
    if (!table.script_hashes.empty()) {
        s += "    record.script_hashes = kScriptHashes;\n";
        s += fmt::format("    record.script_hash_count = {};\n", table.script_hashes.size());
    }
    s += "    return record;  // no per-page hashes\n";
    s += "}\n\n";
    s += "}  // namespace orvik::config::generated\n";
    return out;
}

}  // namespace orvik::assetgen
