/*
 * Answers requests for files embedded in the program as Brotli streams. serve turns a URL path
 * into a list of candidate keys and takes the first that get can find; get looks the key up in the
 * perfect hash map, then takes the bytes from the cache or decompresses them and offers them to
 * it. The cache is the state that calls share, and its mutex guards the list, the byte total and
 * the counter. page_hashes reads the record alone and does not touch the cache.
 */
#include "config/asset_source.h"

#include <brotli/decode.h>

#include <array>
#include <list>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/percent.h"
#include "config/asset_hash.h"

namespace orvik::config {

namespace {

struct MimeRule {
    std::string_view extension;
    std::string_view type;
};

// Extensions stand here in lower case and without the dot, because mime_type_for lowers the key's
// extension before it compares; an entry with a capital would never match.
constexpr std::array kMimeTypes{
    MimeRule{"aff", "text/plain; charset=utf-8"},
    MimeRule{"avif", "image/avif"},
    MimeRule{"bin", "application/octet-stream"},
    MimeRule{"css", "text/css; charset=utf-8"},
    MimeRule{"csv", "text/csv; charset=utf-8"},
    MimeRule{"dic", "text/plain; charset=utf-8"},
    MimeRule{"gif", "image/gif"},
    MimeRule{"htm", "text/html; charset=utf-8"},
    MimeRule{"html", "text/html; charset=utf-8"},
    MimeRule{"ico", "image/vnd.microsoft.icon"},
    MimeRule{"jpeg", "image/jpeg"},
    MimeRule{"jpg", "image/jpeg"},
    MimeRule{"js", "text/javascript; charset=utf-8"},
    MimeRule{"json", "application/json"},
    MimeRule{"map", "application/json"},
    MimeRule{"mjs", "text/javascript; charset=utf-8"},
    MimeRule{"mp3", "audio/mpeg"},
    MimeRule{"mp4", "video/mp4"},
    MimeRule{"otf", "font/otf"},
    MimeRule{"png", "image/png"},
    MimeRule{"svg", "image/svg+xml"},
    MimeRule{"ttf", "font/ttf"},
    MimeRule{"txt", "text/plain; charset=utf-8"},
    MimeRule{"wasm", "application/wasm"},
    MimeRule{"wav", "audio/wav"},
    MimeRule{"webmanifest", "application/manifest+json"},
    MimeRule{"webp", "image/webp"},
    MimeRule{"woff", "font/woff"},
    MimeRule{"woff2", "font/woff2"},
    MimeRule{"xml", "application/xml"},
    MimeRule{"zip", "application/zip"},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension and gets
// the default type, while "/a/logo.min.SVG" is looked up as "svg".
std::string_view mime_type_for(std::string_view key) {
    const auto slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext;
        for (char c : name.substr(dot + 1)) ext += ascii_lower(c);
        for (const auto& rule : kMimeTypes) {
            if (rule.extension == ext) return rule.type;
        }
    }
    return "application/octet-stream";
}

// Runs the decoder until it stops asking for more room. A stream that is cut short ends the loop
// with a request for input, which counts as failure just like corrupt data, and both give nullopt.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) throw std::bad_alloc();
    std::string out;
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The output grows to 64 KiB, 128 KiB, 256 KiB and so on, so a large file needs few
        // rounds.
        const std::size_t chunk = out.size() < 65536 ? 65536 : out.size();  // grow geometrically
        const std::size_t old_size = out.size();
        out.resize(old_size + chunk);
        std::size_t available_out = chunk;
        // Taken anew in each round, since the resize may have moved the buffer; next_in and
        // available_in carry on from where the decoder stopped.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + old_size);
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.resize(old_size + chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // One complete stream and nothing after it.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    out.shrink_to_fit();
    return out;
}

// The decompressed bytes of recently served entries, the most recent first,
// within kDecompressedCacheBytes in all.
struct AssetSource::DecompressedCache {
    struct Kept {
        const AssetEntry* entry;
        std::shared_ptr<const std::string> bytes;
    };
    std::mutex mutex;
    std::list<Kept> kept;
    std::size_t kept_bytes = 0;
    std::size_t decompressions = 0;

    // Entries are told apart by address, not by key text. A hit moves its node to the front, which
    // keeps the list in order of use, and the shared pointer keeps the bytes alive even if another
    // thread evicts the entry right after the lock is released.
    std::shared_ptr<const std::string> find(const AssetEntry* entry) {
        const std::lock_guard lock(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->entry != entry) continue;
            kept.splice(kept.begin(), kept, it);
            return kept.front().bytes;
        }
        return nullptr;
    }

    void keep(const AssetEntry* entry, std::shared_ptr<const std::string> bytes) {
        const std::lock_guard lock(mutex);
        // Counted before the early returns, so work whose result is not kept still shows in the
        // total.
        ++decompressions;
        // A file larger than the whole limit would push out every other entry and then itself.
        if (bytes->size() > kDecompressedCacheBytes) return;
        for (const Kept& k : kept) {
            if (k.entry == entry) return;  // another thread was quicker
        }
        kept_bytes += bytes->size();
        kept.push_front(Kept{entry, std::move(bytes)});
        // Drops the least recently used entries until the sum fits. With a limit of 100, adding 50
        // to 60 gives 110 and the oldest goes. The new entry is at the front and fits by itself,
        // so the loop ends before reaching it.
        while (kept_bytes > kDecompressedCacheBytes) {
            kept_bytes -= kept.back().bytes->size();
            kept.pop_back();
        }
    }
};

AssetSource::AssetSource(const EmbeddedAssetRecord& record)
    : record_(record), cache_(std::make_shared<DecompressedCache>()) {}

std::size_t AssetSource::decompressions() const {
    const std::lock_guard lock(cache_->mutex);
    return cache_->decompressions;
}

// An unknown key gives nullopt, but an entry that does not decompress throws. The caller gets its
// own copy of the bytes, so changing it leaves the cache as it was. Two threads that miss on the
// same entry both decompress it, and keep drops the second result.
std::optional<std::string> AssetSource::get(std::string_view key) const {
    const AssetEntry* entry = find_in_perfect_map(record_.files, key);
    if (!entry) return std::nullopt;
    if (std::shared_ptr<const std::string> kept = cache_->find(entry)) return *kept;
    // Decompressed outside the lock, so look-ups of other files go on.
    auto bytes = brotli_decompress(entry->data, entry->data_size);
    if (!bytes) throw Error(fmt::format("The embedded file {} is damaged.", key));
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    cache_->keep(entry, shared);
    return *shared;
}

std::vector<HashItem> AssetSource::page_hashes(std::string_view key) const {
    std::vector<HashItem> items(record_.script_hashes, record_.script_hashes + record_.script_hash_count);
    // A page without an entry of its own still gets the script hashes shared by all pages.
    if (const PageHashes* page = find_in_perfect_map(record_.page_hashes, key)) {
        items.insert(items.end(), page->items, page->items + page->item_count);
    }
    return items;
}

std::optional<ServedAsset> AssetSource::serve(std::string_view url_path) const {
    // A "%" without two hexadecimal digits after it is kept as it is.
    std::string path = percent_decode(url_path, BadEscape::Keep);
    if (path.empty() || path == "/") path = "index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". The
    // last one answers any unknown path with the start page, so nullopt comes back only when that
    // page is not embedded either. The type follows the key that matched, not the path asked for.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        if (auto bytes = get(key)) {
            return ServedAsset{key, std::string(mime_type_for(key)), std::move(*bytes)};
        }
    }
    return std::nullopt;
}

}  // namespace orvik::config
