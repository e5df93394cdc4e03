// The public JSON conformance suite (its parsing cases are kept in
// tests/data/JSONTestSuite): every y_ file reads, every n_ file is refused
// with a positioned error, and i_ files (where readers may differ) never
// crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

// Built from the source directory set at build time, so the tests find their data from any working
// directory.
fs::path suite_dir() { return fs::path(ORVIK_SOURCE_DIR) / "tests" / "data" / "JSONTestSuite" / "test_parsing"; }

// Binary mode keeps the bytes as stored, with no line-ending conversion. A file that can't be
// opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Matches names such as `y_*.json`. The size test comes first so that name[1] is valid. A missing
// directory makes the iterator throw, which fails the calling test.
std::vector<fs::path> files_with_prefix(char prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(suite_dir())) {
        std::string name = e.path().filename().string();
        if (name.size() > 2 && name[0] == prefix && name[1] == '_' && e.path().extension() == ".json") {
            out.push_back(e.path());
        }
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(JsonTestSuite, AcceptsEveryYFile) {
    auto files = files_with_prefix('y');
    // Without the count, an empty or partly copied directory would pass because the loop has
    // nothing to check. Update it when the data changes.
    EXPECT_EQ(files.size(), 95u);
    for (const auto& p : files) {
        std::string bytes = read_file(p);
        try {
            json::Value v = json::parse(bytes);
            // What is read writes out as JSON that reads back to the same value.
            EXPECT_EQ(json::parse(json::to_compact(v)), v) << p.filename();
            EXPECT_EQ(json::parse(json::to_pretty(v)), v) << p.filename();
        } catch (const json::ParseError& e) {
            ADD_FAILURE() << p.filename() << ": " << e.what();
        }
    }
}

TEST(JsonTestSuite, RefusesEveryNFileWithAPosition) {
    auto files = files_with_prefix('n');
    EXPECT_EQ(files.size(), 188u);
    for (const auto& p : files) {
        std::string bytes = read_file(p);
        try {
            json::parse(bytes);
            // Reached when parse returns normally; the loop continues, so one run lists all
            // wrongly accepted files.
            ADD_FAILURE() << p.filename() << " was accepted";
        } catch (const json::ParseError& e) {
            EXPECT_TRUE(e.has_position()) << p.filename() << ": " << e.what();
            EXPECT_GE(e.line(), 1u) << p.filename();
        }
    }
}

// Either outcome passes, but a refusal must still have a position, and an exception of another
// type fails the test.
TEST(JsonTestSuite, IFilesNeverCrash) {
    auto files = files_with_prefix('i');
    EXPECT_EQ(files.size(), 35u);
    for (const auto& p : files) {
        std::string bytes = read_file(p);
        std::string outcome;
        try {
            json::Value v = json::parse(bytes);
            outcome = "accepted: " + json::to_compact(v).substr(0, 60);
        } catch (const json::ParseError& e) {
            EXPECT_TRUE(e.has_position()) << p.filename();
            outcome = std::string("refused: ") + e.what();
        }
        // Stores each file's outcome in the test report, so a change in behaviour can be seen even
        // though nothing here fails on it.
        RecordProperty(p.filename().string(), outcome);
    }
}
