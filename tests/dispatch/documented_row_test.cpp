// The row that docs/adding-a-command.md and the comment of
// dispatch/registry.h show is compiled here as they print it: the test reads
// the block between the markers below from this file and finds it in both.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "commands/storage/scenes.h"
#include "dispatch/registry.h"

namespace orvik::dispatch {
namespace {

using storage::read_scene;

void add_documented_row(Registry& registry) {
    // documented row begins
    registry.add("read_scene", RunClass::Sync, &read_scene, arg<std::string>("folderName"),
                 arg<std::string>("sceneId"));
    // documented row ends
}

std::string read_source(const std::string& relative) {
    std::ifstream in(std::filesystem::path(ORVIK_SOURCE_DIR) / relative);
    EXPECT_TRUE(in) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a text, each without the leading white space and without a
// leading comment mark, so that a block reads the same indented in Markdown
// and in a comment.
std::string bare_lines(std::string_view text) {
    std::string out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::string_view rest = line;
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        if (rest.starts_with("//")) rest.remove_prefix(2);
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        out.append(rest).push_back('\n');
    }
    return out;
}

std::string documented_block() {
    const std::string source = read_source("tests/dispatch/documented_row_test.cpp");
    const std::string begin = "// documented row begins\n";
    const std::size_t from = source.find(begin);
    const std::size_t to = source.find("    // documented row ends");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    return bare_lines(std::string_view(source).substr(from + begin.size(), to - from - begin.size()));
}

TEST(DocumentedRow, IsTheOneTheGuideAndTheRegistryHeaderShow) {
    const std::string block = documented_block();
    ASSERT_NE(block.find("registry.add("), std::string::npos) << block;
    EXPECT_NE(bare_lines(read_source("docs/adding-a-command.md")).find(block), std::string::npos) << block;
    EXPECT_NE(bare_lines(read_source("src/dispatch/registry.h")).find(block), std::string::npos) << block;
}

TEST(DocumentedRow, RegistersTheProgramsRow) {
    Registry documented;
    add_documented_row(documented);
    Registry program;
    app::register_all_commands(program);
    const CommandRow* row = documented.find("read_scene");
    const CommandRow* real = program.find("read_scene");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(row->answer_kind, real->answer_kind);
    ASSERT_EQ(row->args.size(), real->args.size());
    for (std::size_t i = 0; i < row->args.size(); ++i) {
        EXPECT_EQ(row->args[i].key, real->args[i].key);
        EXPECT_EQ(row->args[i].kind, real->args[i].kind);
    }
}

// A body's parameters are the descriptors' types, in order, taken by value
// or by reference (a text also as std::string_view, a list as a span of its
// elements); any other difference, a conversion included, is the one-line
// static_assert of Registry::add (tests/dispatch/probes/mismatched_row.cc
// shows it). Each row below registers or does not.
using detail::body_fits_descriptors;
using TextArg = PayloadArg<std::string>;
using WithHandle = void (*)(app::App&, std::string_view);
using WithoutHandle = void (*)(std::string_view);
struct Lambda {
    void operator()(app::App&, const std::string&, std::uint32_t) const {}
};
struct Overloaded {
    void operator()(const std::string&) const {}
    void operator()(std::string_view) const {}
};
struct Mutable {
    void operator()(const std::string&) {}
};
// Registers.
static_assert(body_fits_descriptors<WithHandle, AppArg, TextArg>);
static_assert(body_fits_descriptors<WithoutHandle, TextArg>);
static_assert(body_fits_descriptors<void (*)(const std::string&), TextArg>);
static_assert(body_fits_descriptors<void (*)(std::string), TextArg>);
static_assert(body_fits_descriptors<void (*)(std::string&&), TextArg>);
static_assert(body_fits_descriptors<void (*)(std::span<const std::uint8_t>), PayloadArg<std::vector<std::uint8_t>>>);
static_assert(body_fits_descriptors<void (*)(const std::optional<bool>&), PayloadArg<std::optional<bool>>>);
static_assert(body_fits_descriptors<Lambda, AppArg, TextArg, PayloadArg<std::uint32_t>>);
static_assert(body_fits_descriptors<void (*)(const RawRequest&), RawArg>);
// Does not register: the application handle listed and not taken, or taken
// and not listed.
static_assert(!body_fits_descriptors<WithoutHandle, AppArg, TextArg>);
static_assert(!body_fits_descriptors<WithHandle, TextArg>);
static_assert(!body_fits_descriptors<void (*)(), AppArg>);
// Does not register: too few or too many parameters, or another kind.
static_assert(!body_fits_descriptors<WithoutHandle, AppArg>);
static_assert(!body_fits_descriptors<WithoutHandle, AppArg, TextArg, TextArg>);
static_assert(!body_fits_descriptors<void (*)(bool), AppArg, PayloadArg<std::vector<std::string>>>);
// Does not register: a parameter the descriptor's value converts to.
static_assert(!body_fits_descriptors<void (*)(bool), PayloadArg<std::uint32_t>>);
static_assert(!body_fits_descriptors<void (*)(std::uint8_t), PayloadArg<std::uint64_t>>);
static_assert(!body_fits_descriptors<void (*)(float), PayloadArg<double>>);
static_assert(!body_fits_descriptors<void (*)(std::optional<bool>), PayloadArg<bool>>);
static_assert(!body_fits_descriptors<void (*)(std::int64_t), PayloadArg<std::uint64_t>>);
static_assert(!body_fits_descriptors<void (*)(double), PayloadArg<float>>);
static_assert(!body_fits_descriptors<void (*)(const std::filesystem::path&), TextArg>);
static_assert(!body_fits_descriptors<void (*)(std::string_view), PayloadArg<std::optional<std::string>>>);
static_assert(!body_fits_descriptors<void (*)(std::span<const std::uint8_t>), PayloadArg<std::vector<std::uint16_t>>>);
// Does not register: a body that cannot take the value it is given, or has
// no one signature.
static_assert(!body_fits_descriptors<void (*)(std::string&), TextArg>);
static_assert(!body_fits_descriptors<Mutable, TextArg>);
static_assert(!body_fits_descriptors<Overloaded, TextArg>);

}  // namespace
}  // namespace orvik::dispatch
