// The kinds that a row keeps of its arguments and its answer, which the
// command reference (docs/commands.md) shows.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/city_download_state.h"
#include "dispatch/kind_name.h"
#include "dispatch/registry.h"
#include "records/shell_records.h"

using namespace orvik;
using namespace orvik::dispatch;

// Each entry calls kind_name with an explicit type, so nothing is registered or dispatched here.
// Nesting is where the text could become ambiguous: an optional inside a list is put in
// parentheses, "list of (text or null)", while an optional list reads "list of text or null".
// Without the parentheses both types would give the same words.
TEST(KindName, NamesEachKindAsTheReferenceShowsIt) {
    // The number kinds go by width and sign, not by the spelling of the C++ type: std::uint64_t
    // and unsigned long long both give "u64". The entry for long expects "i64", so the table holds
    // only on a platform where long has 64 bits. References and const are dropped, as the second
    // text entry shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kind_name<std::string>(), "text"},
        {kind_name<const std::string&>(), "text"},
        {kind_name<bool>(), "boolean"},
        {kind_name<std::uint8_t>(), "u8"},
        {kind_name<std::uint16_t>(), "u16"},
        {kind_name<std::uint32_t>(), "u32"},
        {kind_name<std::uint64_t>(), "u64"},
        {kind_name<unsigned long long>(), "u64"},
        {kind_name<std::int32_t>(), "i32"},
        {kind_name<long>(), "i64"},
        {kind_name<float>(), "f32"},
        {kind_name<double>(), "f64"},
        {kind_name<json::Value>(), "JSON value"},
        {kind_name<records::WindowState>(), "WindowState"},
        {kind_name<std::optional<std::string>>(), "text or null"},
        {kind_name<std::vector<std::uint8_t>>(), "list of u8"},
        {kind_name<std::vector<std::optional<std::string>>>(), "list of (text or null)"},
        {kind_name<std::map<std::string, std::vector<records::WindowState>>>(), "map of text to list of WindowState"},
        {kind_name<std::optional<std::vector<std::string>>>(), "list of text or null"},
        {answer_kind_name<void>(), "null"},
        {answer_kind_name<RawBytes>(), "raw bytes"},
        {answer_kind_name<std::vector<records::WindowState>>(), "list of WindowState"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

// The lambdas are registered but never run; only what add() stored in the rows is compared.
TEST(KindName, RowsKeepTheirArgumentsInOrderAndTheirAnswer) {
    Registry registry;
    // The descriptors after the lambda stand in the order of its parameters, one for each. A
    // managed state or an application handle takes a descriptor too, which is why the row has five
    // arguments although only three come from the payload.
    registry.add(
        "probe_kinds", RunClass::Sync,
        [](app::App&, app::CityDownloadState&, const std::string&, std::optional<std::uint32_t>,
           const std::vector<records::WindowState>&) { return std::optional<records::WindowState>(); },
        app_handle(), managed<app::CityDownloadState>(), arg<std::string>("folderName"),
        arg<std::optional<std::uint32_t>>("count"), arg<std::vector<records::WindowState>>("state"));
    registry.add("probe_raw", RunClass::Task, [](app::App&, RawRequest) {}, app_handle(), raw_request());
    registry.add("probe_bytes", RunClass::TaskBlocking, [](app::App&) { return RawBytes{}; }, app_handle());

    const CommandRow* kinds = registry.find("probe_kinds");
    ASSERT_NE(kinds, nullptr);
    // The loop below indexes five entries, so a wrong size has to stop the test here.
    ASSERT_EQ(kinds->args.size(), 5u);
    const std::vector<std::tuple<std::string, std::string, ArgSource>> expected = {
        {"app", "application handle", ArgSource::App},
        {"state", "CityDownloadState", ArgSource::State},
        {"folderName", "text", ArgSource::Payload},
        {"count", "u32 or null", ArgSource::Payload},
        // A payload member may be named "state" too: its source tells it from a managed state.
        {"state", "list of WindowState", ArgSource::Payload},
    };
    // The index is streamed into each check, because a bare mismatch of two texts would not tell
    // which argument differs.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kinds->args[i].key, std::get<0>(expected[i])) << i;
        EXPECT_EQ(kinds->args[i].kind, std::get<1>(expected[i])) << i;
        EXPECT_EQ(kinds->args[i].source, std::get<2>(expected[i])) << i;
    }
    // No descriptor names the answer: its kind comes from the lambda's return type, here an
    // optional WindowState. A lambda that returns nothing gives "null", as probe_raw shows below.
    EXPECT_EQ(kinds->answer_kind, "WindowState or null");

    const CommandRow* raw = registry.find("probe_raw");
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->args.size(), 2u);
    EXPECT_EQ(raw->args[1].source, ArgSource::Raw);
    EXPECT_EQ(raw->answer_kind, "null");
    EXPECT_EQ(registry.find("probe_bytes")->answer_kind, "raw bytes");
}

TEST(KindName, RowsKeepTheirClosedSetsHeadersRecordsAndPlace) {
    static constexpr std::string_view kKinds[] = {"paperback", "ebook"};
    Registry registry;
    // The registering call must begin on the very next line. Anything put between the two, even a
    // comment, shifts the call and fails the check of choices->line below.
    const int line = __LINE__ + 1;
    registry.add("probe_choices", RunClass::Sync, [](const std::string&, const records::WindowState&) {
        return std::vector<records::WindowState>();
    }, arg<std::string>("kind").one_of(kKinds), arg<records::WindowState>("state"));
    // One raw_request descriptor carries both headers, so this row has one argument with two
    // header entries, not two arguments.
    registry.add("probe_headers", RunClass::Sync, [](RawRequest) {},
                 raw_request({{"x-rate", RequestHeader::Required, "the rate"},
                              {"x-last", RequestHeader::Optional, "the last"}}));

    const CommandRow* choices = registry.find("probe_choices");
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(choices->args[0].choices, (std::vector<std::string_view>{"paperback", "ebook"}));
    // Without one_of the closed set stays empty, which stands for no restriction.
    EXPECT_TRUE(choices->args[1].choices.empty());
    // Each entry is a function that gives the record's definition, hence the call before .name.
    // For the answer the list is looked through: a vector of WindowState still yields the one
    // WindowState entry.
    ASSERT_EQ(choices->args[1].records.size(), 1u);
    EXPECT_EQ(choices->args[1].records[0]().name, "WindowState");
    ASSERT_EQ(choices->answer_records.size(), 1u);
    EXPECT_EQ(choices->answer_records[0]().name, "WindowState");
    // The place of the call that registered the row, not of the registry.
    EXPECT_TRUE(std::string_view(choices->file).ends_with("kind_names_test.cpp")) << choices->file;
    // The call spans several lines; the expected number is that of the line where it begins.
    EXPECT_EQ(choices->line, line);

    const CommandRow* headers = registry.find("probe_headers");
    ASSERT_NE(headers, nullptr);
    ASSERT_EQ(headers->args.size(), 1u);
    ASSERT_EQ(headers->args[0].headers.size(), 2u);
    EXPECT_EQ(headers->args[0].headers[0].name, "x-rate");
    EXPECT_EQ(headers->args[0].headers[0].need, RequestHeader::Required);
    EXPECT_EQ(headers->args[0].headers[1].name, "x-last");
    EXPECT_EQ(headers->args[0].headers[1].need, RequestHeader::Optional);
    EXPECT_TRUE(headers->answer_records.empty());
}
