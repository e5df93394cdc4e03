/*
 * Checks the path that front-end files take from a folder on disk to a served response. The
 * generator half, in assetgen, collects files, compresses them and places them in a perfect-hash
 * table; a TableView exposes that table as a record, and AssetSource looks keys up in the record
 * and decompresses the bytes. The tests must build these in that order, and most compare the
 * result with the map of original bytes. Later tests take the hash, Brotli and MIME functions one
 * by one, then run the same comparison on tables compiled into the program.
 */
#include "config/asset_source.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "asset_table_gen.h"
#include "base/error.h"
#include "config/asset_hash.h"
#include "config/frontend_assets.h"
#include "support/temp_home.h"

namespace orvik::config::generated {
EmbeddedAssetRecord fixture_assets();  // tests/config/fixture-frontend, compiled in by the build rule
}

namespace orvik::config {
namespace {

namespace fs = std::filesystem;
using assetgen::SourceFile;

// The standard fixes the output sequence of mt19937 for a given seed, so each run gets the same
// bytes on every platform. Such bytes hardly compress, unlike the repeated words in the fixture.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a later collect_files reads it. Binary mode keeps newlines untranslated.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A front end's build folder on disk, like the real one in miniature.
std::map<std::string, std::string> fixture_files() {
    // Only 37 different words occur, word0 to word36, so this text compresses well.
    std::string words;
    for (int i = 0; i < 2000; ++i) words += fmt::format("word{} ", i % 37);
    return {
        {"/index.html", "<!doctype html><title>entry</title>"},
        {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/assets/index-Ab3_x-9Z.js", "console.log('main');"},
        {"/assets/index-zz99YY00.js", "export const x = 1;"},
        {"/assets/copy-Ab3_x-9Z.js", "console.log('main');"},  // same contents: one hash
        {"/assets/pdf.worker-Kk1Lm2Nn.mjs", "self.onmessage = () => {};"},
        {"/assets/index-Qq12ww-_.css", "body{color:red}"},
        {"/assets/empty-00000000.js", ""},
        {"/vendor/fmg/index.html", "<!doctype html><title>map generator</title>"},
        {"/vendor/fmg/main.js", "fmg()"},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/dictionaries/en_US/index.dic", words},
        {"/dictation/dialogue-tagger.bin", random_bytes(300000, 7)},
        {"/Upper/Case.txt", "case"},
        {"/dir with space/ünï.txt", "unicode"},
        {"/empty.txt", ""},
    };
}

// Builds a fresh folder, table and source for each test, so decompression counts start anew and no
// test sees files cached by another.
class AssetTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The leading slash has to go: joining a path with an absolute one drops the left side, so
        // "/index.html" would be written at the file system's root instead of in the temporary
        // folder.
        for (const auto& [key, bytes] : files_) write_file(dir_.path() / key.substr(1), bytes);
        table_ = assetgen::build_table(assetgen::collect_files(dir_.path()), 11);
        view_ = std::make_unique<assetgen::TableView>(table_);
        source_ = std::make_unique<AssetSource>(view_->record());
    }

    const std::map<std::string, std::string> files_ = fixture_files();
    testing::TempDir dir_;
    // Members are destroyed in reverse order, so source_ goes before view_, and view_ before the
    // table it was built from. Keep this order when adding members.
    assetgen::GeneratedTable table_;
    std::unique_ptr<assetgen::TableView> view_;
    std::unique_ptr<AssetSource> source_;
};

TEST_F(AssetTableTest, CollectsEveryFileUnderItsUrlPath) {
    const auto collected = assetgen::collect_files(dir_.path());
    std::map<std::string, std::string> by_key;
    for (const auto& f : collected) by_key[f.key] = f.bytes;
    // Comparing whole maps catches a surplus file or a wrong key as well as a missing one.
    EXPECT_EQ(by_key, files_);
    EXPECT_TRUE(std::is_sorted(collected.begin(), collected.end(),
                               [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; }));
}

TEST_F(AssetTableTest, EveryKeyIsFoundWithItsBytes) {
    // One displacement per five keys, rounded up: the fixture's 17 files give (17 + 4) / 5 = 4.
    EXPECT_EQ(table_.displacements.size(), (files_.size() + 4) / 5);
    for (const auto& [key, bytes] : files_) {
        auto got = source_->get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
}

// Files asked for again (every page load asks for the same ones) come from
// the kept decompressed bytes, from any thread, and are the same bytes.
TEST_F(AssetTableTest, FilesAskedForAgainAreNotDecompressedAgain) {
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The threads capture the fixture by reference and call get on one shared source, so
            // the look-up and its cache have to stand concurrent use. All are joined before the
            // round ends.
            threads.emplace_back([&] {
                for (const auto& [key, bytes] : files_) EXPECT_EQ(source_->get(key), bytes) << key;
            });
        }
        // Joining first means that the count below is read when no look-up is still running. The
        // count is cumulative: with 17 files the bound is 68 in every round, while decompressing
        // on each look-up would reach 136 after the second.
        for (std::thread& thread : threads) thread.join();
        // Two threads may both decompress a file on its first look-up, never later.
        EXPECT_LE(source_->decompressions(), 4 * files_.size());
    }
    const std::size_t after_warm_up = source_->decompressions();
    for (const auto& [key, bytes] : files_) EXPECT_EQ(source_->get(key), bytes) << key;
    EXPECT_EQ(source_->decompressions(), after_warm_up);
    // serve must draw on the same kept bytes as get, so the count stays put for it too.
    EXPECT_TRUE(source_->serve("/dictation/dialogue-tagger.bin"));
    EXPECT_EQ(source_->decompressions(), after_warm_up);
}

// get wants the exact key: it adds no leading slash, folds no case, decodes no percent escapes and
// tries no page names. Those conveniences belong to serve, which is tested further down.
TEST_F(AssetTableTest, AbsentKeysAndCase) {
    for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/Index.html", "/upper/case.txt",
                            "/UPPER/CASE.TXT", "/index.html/", "/index.htm", "/assets",
                            "/vendor/fmg", "/no/such/page", "/dir%20with%20space/ünï.txt"}) {
        EXPECT_FALSE(source_->get(key)) << key;
    }
    // The view is 12 bytes long, the 11 of "/index.html" plus a NUL. The length counts, so a key
    // that matches only up to the NUL is absent.
    EXPECT_FALSE(source_->get(std::string_view("/index.html\0", 12)));
}

TEST(AssetTable, KeyOfSameLengthInAnOccupiedSlotIsAbsent) {
    // All keys share one length, so every probe lands on an entry whose key
    // has the probe's length: only the byte comparison can tell them apart.
    std::vector<SourceFile> files;
    // Three-digit padding makes every key nine bytes long, from "/f000.txt" to "/f099.txt".
    for (int i = 0; i < 100; ++i) files.push_back({fmt::format("/f{:03}.txt", i), fmt::format("file {}", i)});
    const auto table = assetgen::build_table(files, 5);
    const assetgen::TableView view(table);
    const AssetSource source(view.record());
    const auto& map = view.record().files;
    int probes = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string probe = fmt::format("/g{:03}.txt", i);
        // Works out the slot from the record's own hash key and displacements. A perfect hash
        // sends an unknown key to some occupied slot as well, so landing on an entry says nothing
        // about whether the key exists.
        const std::size_t slot =
            asset_slot(hash_asset_key(map.hash_key, probe), map.displacements, map.displacement_count, map.entry_count);
        ASSERT_EQ(map.entries[slot].key_size, probe.size());
        EXPECT_FALSE(source.get(probe)) << probe;
        ++probes;
    }
    EXPECT_EQ(probes, 100);
    // The counterpart to the absent probes: a key that does exist still gets through the byte
    // comparison.
    EXPECT_EQ(*source.get("/f042.txt"), "file 42");
}

// serve percent-decodes the path, supplies a missing leading slash and looks for the file; failing
// that it tries page names, so "/about" gives "/about.html" and "/docs" gives "/docs/index.html".
// What matches nothing gets the entry page, including wrong case and the malformed escape "/%zz".
// The reported key is that of the file found, not the path asked for.
TEST_F(AssetTableTest, ServingFallsBackToPagesAndTheEntryPage) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/vendor/fmg", "/vendor/fmg/index.html"},
        {"/vendor/fmg/main.js", "/vendor/fmg/main.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/no/such/page", "/index.html"},
        {"/INDEX.HTML", "/index.html"},
        {"/upper/case.txt", "/index.html"},
        {"/Upper/Case.txt", "/Upper/Case.txt"},
        {"/dir%20with%20space/%C3%BCn%C3%AF.txt", "/dir with space/ünï.txt"},
        {"/dir with space/ünï.txt", "/dir with space/ünï.txt"},
        {"/assets/index-Qq12ww-_.css", "/assets/index-Qq12ww-_.css"},
        {"/%zz", "/index.html"},
        {"/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = source_->serve(c.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->bytes, files_.at(c.key));
        EXPECT_EQ(served->mime_type, mime_type_for(c.key));
    }
    // The loop only compares the type with mime_type_for itself; these two lines pin the actual
    // text.
    EXPECT_EQ(source_->serve("/about")->mime_type, "text/html; charset=utf-8");
    EXPECT_EQ(source_->serve("/assets/index-Qq12ww-_.css")->mime_type, "text/css; charset=utf-8");
}

TEST(AssetTable, WithoutAnEntryPageOnlyExistingFilesAreServed) {
    const std::vector<SourceFile> files = {{"/about.html", "about"}, {"/a/index.html", "a"}};
    const auto table = assetgen::build_table(files, 5);
    const assetgen::TableView view(table);
    const AssetSource source(view.record());
    EXPECT_EQ(source.serve("/about")->key, "/about.html");
    EXPECT_EQ(source.serve("/a")->key, "/a/index.html");
    // With no "/index.html" in the table there is nothing to fall back on, so the result is empty,
    // while page names such as "/about" still resolve.
    EXPECT_FALSE(source.serve(""));
    EXPECT_FALSE(source.serve("/missing"));

    // A table of no files has no displacements, as (0 + 4) / 5 is 0. Look-ups, iteration and page
    // hashes must all cope with that and answer with nothing.
    const assetgen::GeneratedTable empty_table = assetgen::build_table({}, 5);
    const assetgen::TableView empty_view(empty_table);
    const AssetSource empty(empty_view.record());
    EXPECT_TRUE(empty_table.displacements.empty());
    EXPECT_FALSE(empty.get("/index.html"));
    EXPECT_FALSE(empty.serve("/"));
    EXPECT_TRUE(empty.entries().empty());
    EXPECT_TRUE(empty.page_hashes("/index.html").empty());
}

TEST_F(AssetTableTest, IterationYieldsEveryEntryStillCompressed) {
    std::set<std::string> keys;
    for (const AssetEntry& e : source_->entries()) {
        // The key is taken with its stored length instead of being read up to a NUL.
        const std::string key(e.key, e.key_size);
        keys.insert(key);
        const std::string stored(reinterpret_cast<const char*>(e.data), e.data_size);
        auto inflated = brotli_decompress(e.data, e.data_size);
        ASSERT_TRUE(inflated) << key;
        EXPECT_EQ(*inflated, files_.at(key));
        if (!files_.at(key).empty()) { EXPECT_NE(stored, files_.at(key)) << key; }
    }
    // Equal sizes for the set and for the entries show that no key comes up twice. An unknown key
    // would already have failed in files_.at, which throws.
    EXPECT_EQ(keys.size(), files_.size());
    EXPECT_EQ(source_->entries().size(), files_.size());
}

TEST_F(AssetTableTest, PageHashesAreTheScriptHashes) {
    // SHA-256 of nothing, in the hash-source form.
    const std::string empty_hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    // The set does two jobs: it merges scripts with the same contents, and it sorts. The
    // comparison below is between vectors, so page_hashes must return its hashes once each and in
    // ascending order.
    std::set<std::string> expected;
    for (const auto& [key, bytes] : files_) {
        if (key.ends_with(".js") || key.ends_with(".mjs")) expected.insert(assetgen::sha256_hash_source(bytes));
    }
    EXPECT_EQ(expected.size(), 5u);  // six scripts, two with the same contents
    EXPECT_TRUE(expected.count(empty_hash));
    // The list doesn't depend on the page: even "/nothing", which isn't in the table, gets the
    // hashes of all scripts.
    for (const char* page : {"/index.html", "/vendor/fmg/index.html", "/nothing"}) {
        const auto items = source_->page_hashes(page);
        std::vector<std::string> texts;
        for (const auto& item : items) {
            EXPECT_EQ(item.kind, HashKind::Script);
            texts.emplace_back(item.text);
            // Two quotes, the 7 characters of "sha256-" and 44 of base64 for a 32-byte digest make
            // 53.
            EXPECT_EQ(texts.back().size(), 53u);
        }
        EXPECT_EQ(texts, std::vector<std::string>(expected.begin(), expected.end())) << page;
    }
}

// Uses 3345 keys in three path styles. The product in the font names wraps at 32 bits, but the
// multiplier is odd, so different i give different names: 1 gives 9e3779b1 and 4 gives 78dde6c4.
TEST(AssetTable, PerfectHashAtTheFrontEndsSize) {
    std::vector<std::string> keys;
    for (int i = 0; i < 3345; ++i) {
        keys.push_back(i % 3 == 0   ? fmt::format("/paintmap/city/style{}/house/{}.webp", i % 3, i)
                       : i % 3 == 1 ? fmt::format("/assets/font-latin-400-normal-{:08x}.woff2", i * 2654435761u)
                                    : fmt::format("/vendor/fmg/charges/{}.svg", i));
    }
    // The views point into the strings in keys, so keys must not change from this point on.
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    const auto hash = assetgen::find_perfect_hash(views);
    EXPECT_EQ(hash.displacements.size(), 669u);
    // As many distinct slots as keys, the largest below the key count, means that slots 0 to 3344
    // are each used exactly once, with no gaps.
    std::set<std::size_t> slots(hash.slots.begin(), hash.slots.end());
    EXPECT_EQ(slots.size(), keys.size());
    EXPECT_LT(*slots.rbegin(), keys.size());
    // The run-time slot function agrees with the generator's placement.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(asset_slot(hash_asset_key(hash.hash_key, keys[i]), hash.displacements.data(),
                             hash.displacements.size(), keys.size()),
                  hash.slots[i]);
    }
    // The same keys give the same table.
    EXPECT_EQ(assetgen::find_perfect_hash(views).hash_key, hash.hash_key);
}

TEST(Brotli, RoundTripWithA22BitWindow) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += fmt::format("line {} of a text that repeats\n", i % 100);
    // Covers nothing at all, a single byte, long repetitive text and a mebibyte of bytes that
    // hardly compress. Even the empty input must yield a non-empty stream.
    for (const std::string& original : {std::string(), std::string("x"), text, random_bytes(1 << 20, 3)}) {
        const std::string stream = assetgen::brotli_compress(original, 11);
        ASSERT_FALSE(stream.empty());
        auto back = brotli_decompress(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, original);
    }
    // The stream header's window field: 1, then 5 in three bits (17 + 5 = 22).
    const std::string stream = assetgen::brotli_compress(text, 11);
    EXPECT_EQ(static_cast<unsigned char>(stream[0]) & 0x0f, 0x0b);
}

// A stream has to be complete and fill its input exactly. Empty input is refused as well, since a
// compressed empty file still has some bytes.
TEST(Brotli, DamagedStreamsAreRefused) {
    const std::string stream = assetgen::brotli_compress(random_bytes(10000, 5), 9);
    auto decode = [](const std::string& s) {
        return brotli_decompress(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    EXPECT_FALSE(decode(stream.substr(0, stream.size() / 2)));  // cut short
    EXPECT_FALSE(decode(stream + "junk"));                      // something after the stream
    EXPECT_FALSE(decode(""));
    EXPECT_FALSE(decode(random_bytes(100, 9)));
}

TEST(Brotli, DamagedEntryIsAnErrorNotAMissingFile) {
    assetgen::GeneratedTable table = assetgen::build_table({{"/index.html", "hello"}}, 5);
    // The damage is done before the view and the source are built, so they see the altered entry.
    // The key itself still matches, so get finds the entry and then fails to decompress it, which
    // must throw and not look like an absent file.
    table.entries[0].compressed = "not brotli";
    const assetgen::TableView view(table);
    const AssetSource source(view.record());
    EXPECT_THROW(source.get("/index.html"), Error);
}

// The extension is matched without regard to case ("/logo.SVG") and is sought only in the last
// part of the path, so "/dir.d/file" has none. A missing or unknown extension gives
// application/octet-stream.
TEST(MimeTypes, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-Ab3_x-9Z.js", "text/javascript; charset=utf-8"},
        {"/assets/pdf.worker-Kk1Lm2Nn.mjs", "text/javascript; charset=utf-8"},
        {"/assets/index-Qq12ww-_.css", "text/css; charset=utf-8"},
        {"/paintmap/city/manifest.json", "application/json"},
        {"/logo.SVG", "image/svg+xml"},
        {"/a/1.webp", "image/webp"},
        {"/a/b.png", "image/png"},
        {"/fonts/x.woff2", "font/woff2"},
        {"/fonts/x.woff", "font/woff"},
        {"/fonts/x.ttf", "font/ttf"},
        {"/fonts/x.otf", "font/otf"},
        {"/assets/emoji-12345678.zip", "application/zip"},
        {"/dictation/dialogue-tagger.bin", "application/octet-stream"},
        {"/vendor/fmg/manifest.webmanifest", "application/manifest+json"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(mime_type_for(key), type) << key;
}

// The tables that the build compiles in hold exactly the files of their folders.
void expect_table_matches_folder(const EmbeddedAssetRecord& record, const fs::path& folder) {
    const AssetSource source(record);
    const auto files = assetgen::collect_files(folder);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(source.entries().size(), files.size());
    for (const auto& f : files) {
        auto got = source.get(f.key);
        ASSERT_TRUE(got) << f.key;
        EXPECT_EQ(*got, f.bytes) << f.key;
    }
    std::size_t scripts = 0;
    for (const auto& f : files) scripts += f.key.ends_with(".js") || f.key.ends_with(".mjs");
    // An upper bound, not an equality, because scripts with the same contents share one hash.
    EXPECT_LE(record.script_hash_count, scripts);
}

TEST(CompiledTables, TheFrontEndIsEmbedded) {
    const EmbeddedAssetRecord record = generated::frontend_assets();
    expect_table_matches_folder(record, ORVIK_FRONTEND_DIR);
    const AssetSource source(record);
    ASSERT_TRUE(source.serve("/"));
    EXPECT_EQ(source.serve("/")->key, "/index.html");
}

TEST(CompiledTables, TheBuildRuleEmbedsAnyFolder) {
    const EmbeddedAssetRecord record = generated::fixture_assets();
    expect_table_matches_folder(record, ORVIK_FIXTURE_FRONTEND_DIR);
    const AssetSource source(record);
    EXPECT_EQ(source.serve("/vendor/fmg")->key, "/vendor/fmg/index.html");
    // The escapes are UTF-8 bytes: %C3%BC is ü and %C3%AF is ï.
    EXPECT_EQ(source.serve("/dir%20with%20space/%C3%BCn%C3%AFcode%20file.txt")->bytes, "über\n");
    EXPECT_EQ(source.serve("/odd name's $file (1).txt")->bytes, "odd name's file\n");
    // An empty file gives an optional that holds an empty string. An absent one gives an empty
    // optional, which would not compare equal.
    EXPECT_EQ(source.get("/empty.txt"), std::string());
    EXPECT_EQ(record.script_hash_count, 2u);
    EXPECT_EQ(source.page_hashes("/index.html").size(), 2u);
}

}  // namespace
}  // namespace orvik::config
