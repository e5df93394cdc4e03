/*
 * Pins the JSON form of ExchangeState, the errors of its reader, the search for one book's states
 * in a folder, and the result records of an exchange. States are built with state_of() or parsed
 * from kState after replace() has altered a piece of it. The folder test writes real files into a
 * temporary directory, so what is skipped and the order of the result are seen on disk. Expected
 * texts are exact, so a member that is renamed or moved fails here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "records/exchange.h"
#include "records/record.h"
#include "support/golden_files.h"
#include "support/record_errors.h"
#include "support/temp_home.h"

using namespace orvik;
using namespace orvik::records;

namespace exchange_test {

// Leaves round, last_at and the maps at their defaults; the Results test shows the first two as 0
// and null.
ExchangeState state_of(std::string exchange_id, std::string book_id, std::string partner) {
    ExchangeState s;
    s.exchange_id = std::move(exchange_id);
    s.book_id = std::move(book_id);
    s.role = "owner";
    s.partner_role = "viewer";
    s.partner_name = std::move(partner);
    return s;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next call can read it. Binary mode keeps line ends as given.
void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// replace() looks for exact pieces of this text, such as "seen":[] without spaces, so the cases
// depend on its spelling as well as on its content.
constexpr std::string_view kState =
    R"({"exchangeId":"e1","bookId":"b1","role":"owner","partnerRole":"editor","partnerName":"Bram","round":0,)"
    R"("base":{},"baseText":{},"seen":[]})";

// Changes the first match only. The piece must occur in the text: otherwise find gives npos and
// std::string::replace throws std::out_of_range.
std::string replace(std::string text, std::string_view from, std::string_view to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(ExchangeStateRecord, GoldenPrettyFile) {
    ExchangeState s = state_of("0b6f4c1e-8a2d-4f3b-9c7e-5d1a2b3c4d5e", "book-1", "Bram");
    s.partner_role = "editor";
    s.round = 2;
    s.base = {{"manifest.json", std::string(64, '3')}};
    // The value is itself JSON text with quotes and line breaks, so their escapes are part of the
    // golden bytes.
    s.base_text = {{"manifest.json", "{\n  \"id\": \"book-1\"\n}"}};
    s.seen = {"file-1"};
    const std::string golden = test::golden_file("records/golden4", "exchange_state.json");
    EXPECT_EQ(rec::to_pretty(s), golden);
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<ExchangeState>(golden)), golden);
}

TEST(ExchangeStateRecord, ReadRules) {
    // The keys of base come in as z, a and go out sorted, the unknown extra is dropped, and the
    // absent lastAt is written as null.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<ExchangeState>(
                  replace(std::string(kState), R"("base":{})", R"("base":{"z":"1","a":"2"},"extra":true)"))),
              R"({"exchangeId":"e1","bookId":"b1","role":"owner","partnerRole":"editor","partnerName":"Bram",)"
              R"("round":0,"lastAt":null,"base":{"a":"2","z":"1"},"baseText":{},"seen":[]})");
    // The paths to send again are written only when there are some.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<ExchangeState>(
                  replace(std::string(kState), R"("seen":[])", R"("seen":[],"resend":["manuscript/a.txt"])"))),
              R"({"exchangeId":"e1","bookId":"b1","role":"owner","partnerRole":"editor","partnerName":"Bram",)"
              R"("round":0,"lastAt":null,"base":{},"baseText":{},"seen":[],"resend":["manuscript/a.txt"]})");
    // round is a u32: 4294967295 is read, while 4294967296, which is 2^32, and 2.0 are not. lastAt
    // may be negative. An array needs at least ten elements, up to and including seen; the
    // eleventh and twelfth are optional, and a thirteenth is "trailing characters". The length
    // message still names all twelve.
    const std::pair<std::string, std::string> cases[] = {
        {replace(std::string(kState), R"("round":0)", R"("round":-1)"), "invalid value: integer `-1`, expected u32"},
        {replace(std::string(kState), R"("round":0)", R"("round":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {replace(std::string(kState), R"("round":0)", R"("round":2.0)"),
         "invalid type: floating point `2.0`, expected u32"},
        {replace(std::string(kState), R"("round":0)", R"("round":4294967295,"lastAt":-7)"), "ok"},
        {replace(std::string(kState), R"(,"seen":[])", ""), "missing field `seen`"},
        {replace(std::string(kState), R"("baseText":{},)", ""), "missing field `baseText`"},
        {replace(std::string(kState), R"("seen":[])", R"("seen":[1])"), "invalid type: integer `1`, expected a string"},
        {replace(std::string(kState), R"("seen":[])", R"("seen":[],"seen":[])"), "duplicate field `seen`"},
        {R"(["e1","b1","owner","editor","Bram",1,null,{},{},[]])", "ok"},
        {R"(["e1","b1","owner","editor","Bram",1,null,{},{},[],["manuscript/a.txt"]])", "ok"},
        {R"(["e1","b1","owner","editor","Bram",1,null,{},{}])",
         "invalid length 9, expected struct ExchangeState with 12 elements"},
        {R"(["e1","b1","owner","editor","Bram",1])",
         "invalid length 6, expected struct ExchangeState with 12 elements"},
        {R"(["e1","b1","owner","editor","Bram",1,null,{},{},[],0])", "invalid type: integer `0`, expected a sequence"},
        {R"(["e1","b1","owner","editor","Bram",1,null,{},{},[],[],0])", "invalid type: integer `0`, expected a map"},
        {R"(["e1","b1","owner","editor","Bram",1,null,{},{},[],[],{},0])", "trailing characters"},
        {replace(std::string(kState), R"("seen":[])", R"("seen":[],"resend":[2])"),
         "invalid type: integer `2`, expected a string"},
        {R"("e1")", "invalid type: string \"e1\", expected struct ExchangeState"},
    };
    for (const auto& [input, outcome] : cases) {
        EXPECT_EQ(test::outcome([&] { rec::from_bytes<ExchangeState>(input); }), outcome) << input;
    }
}

TEST(ExchangeStateRecord, BookExchangesInTheFolder) {
    orvik::testing::TempDir dir;
    const auto folder = dir.path() / "exchange";
    EXPECT_TRUE(book_exchange_states(folder, "b1").empty());  // no folder yet
    std::filesystem::create_directory(folder);
    write(folder / "e2.json", rec::to_pretty(state_of("e2", "b1", "Cleo")));
    write(folder / "e1.json", rec::to_pretty(state_of("e1", "b1", "Bram")));
    write(folder / "e3.json", rec::to_pretty(state_of("e3", "b2", "Dora")));
    write(folder / "notes.txt", "not JSON");
    // Cut off before its closing brace. A file that doesn't parse is passed over, and the other
    // states are still returned.
    write(folder / "broken.json", R"({"exchangeId":"e9","bookId":"b1")");
    write(folder / "e4", rec::to_pretty(state_of("e4", "b1", "Eve")));  // any name is read
    // Holds a complete state of b1, so if this leftover were read, e1 would be listed twice.
    write(folder / ".e1.json.tmp-0b6f4c1e-8a2d-4f3b-9c7e-5d1a2b3c4d5e", rec::to_pretty(state_of("e1", "b1", "Bram")));
    // A directory is skipped even when its name looks like that of a state file.
    std::filesystem::create_directory(folder / "e5.json");
    write(folder / "e6.json", rec::to_pretty(state_of("e6", "B1", "Fay")));  // ids compare byte for byte

    auto states = book_exchange_states(folder, "b1");
    std::vector<std::string> ids;
    for (const auto& s : states) ids.push_back(s.exchange_id);
    // e2 was written before e1, yet the result is sorted, so it doesn't depend on the order in
    // which the directory gives its entries.
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2", "e4"}));
}

TEST(ExchangeRecords, Results) {
    ExchangeState s = state_of("e1", "b1", "Bram");
    s.round = 3;
    s.last_at = 1700000000000;
    // The partner's role is taken from partner_role and not from the user's own role, and an empty
    // name stays an empty string.
    EXPECT_EQ(rec::to_compact_list(std::vector{exchange_partner(s), exchange_partner(state_of("e2", "b1", ""))}),
              R"([{"exchangeId":"e1","name":"Bram","theirRole":"viewer","round":3,"lastAt":1700000000000},)"
              R"({"exchangeId":"e2","name":"","theirRole":"viewer","round":0,"lastAt":null}])");
    EXPECT_EQ(rec::to_compact(ExchangeFileResult{"e1", 4, 2048, {"w"}}),
              R"({"exchangeId":"e1","files":4,"bytes":2048,"warnings":["w"]})");
    EXPECT_EQ(rec::to_compact(ExchangeOpenResult{"new", "Book.orvikproj", "Book", "Ada", "editor", 0, 0, {}, {}}),
              R"({"kind":"new","folder":"Book.orvikproj","title":"Book","from":"Ada","role":"editor","taken":0,)"
              R"("merged":0,"conflicts":[],"warnings":[]})");
}

}  // namespace exchange_test
