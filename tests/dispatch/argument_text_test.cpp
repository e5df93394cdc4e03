// Arguments kept as the JSON text they came in (Payload::json_text, the
// bridge's and the tool's form) decode to the same values, and are refused
// with the same texts, as the same arguments read into a JSON value first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/args.h"
#include "dispatch/registry.h"
#include "harness.h"
#include "json/digit_run.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/scene.h"
#include "records/shell_records.h"

using namespace orvik;
using namespace orvik::dispatch;
using orvik::testing::DispatchHarness;
using orvik::testing::make_request;

namespace argument_text_test {

template <class T>
void add_echo(Registry& r, const char* name, const char* key) {
    r.add(name, RunClass::Sync, [](app::App&, T v) { return v; }, app_handle(), arg<T>(key));
}

void register_probes(Registry& r) {
    r.add("bytes", RunClass::Sync,
          [](app::App&, std::vector<std::uint8_t> v) { return std::vector<std::uint32_t>(v.begin(), v.end()); },
          app_handle(), arg<std::vector<std::uint8_t>>("bytes"));
    r.add("shorts", RunClass::Sync,
          [](app::App&, std::vector<std::int16_t> v) { return std::vector<std::int32_t>(v.begin(), v.end()); },
          app_handle(), arg<std::vector<std::int16_t>>("samples"));
    add_echo<std::vector<std::uint16_t>>(r, "u16s", "values");
    add_echo<std::vector<std::uint32_t>>(r, "u32s", "values");
    add_echo<std::vector<std::uint64_t>>(r, "u64s", "values");
    add_echo<std::vector<std::int64_t>>(r, "i64s", "values");
    add_echo<std::vector<float>>(r, "floats", "samples");
    add_echo<std::vector<double>>(r, "doubles", "samples");
    add_echo<std::optional<std::vector<float>>>(r, "optional_floats", "samples");
    add_echo<std::string>(r, "text", "folderName");
    add_echo<std::optional<std::string>>(r, "optional_text", "folderName");
    add_echo<std::int32_t>(r, "i32", "offset");
    add_echo<json::Value>(r, "any", "document");
    add_echo<std::optional<json::Value>>(r, "optional_any", "document");
    add_echo<records::WindowState>(r, "record", "state");
    add_echo<records::SceneFile>(r, "scene", "scene");
    add_echo<std::vector<std::string>>(r, "texts", "order");
    r.add("two", RunClass::Sync, [](app::App&, std::string a, std::vector<float> b) { return a + std::to_string(b.size()); },
          app_handle(), arg<std::string>("folderName"), arg<std::vector<float>>("samples"));
}

struct Row {
    const char* command;
    std::string payload;
};

// The answer of one call with its arguments in the given form.
Answer call(DispatchHarness& h, const Row& row, bool as_text) {
    Payload payload = as_text ? Payload::json_text(row.payload) : Payload::json(json::parse(row.payload));
    return h.call(make_request(row.command, std::move(payload)));
}

// Each row answers from its text exactly as from its value.
void expect_answers_as_through_a_value(const std::vector<Row>& rows) {
    DispatchHarness h;
    register_probes(h.registry());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.payload);
        const Answer through_value = call(h, row, false);
        const Answer from_text = call(h, row, true);
        EXPECT_EQ(from_text.kind, through_value.kind);
        EXPECT_EQ(from_text.body, through_value.body);
    }
}

// The errors of reading the text whole and of taking it as arguments kept
// as text (empty when it reads).
struct ReadErrors {
    std::string whole;
    std::string as_text;
};
ReadErrors read_errors(const std::string& text) {
    ReadErrors errors;
    try {
        (void)json::parse(text);
    } catch (const json::ParseError& e) {
        errors.whole = e.what();
    }
    try {
        (void)Payload::json_text(text);
    } catch (const json::ParseError& e) {
        errors.as_text = e.what();
    }
    return errors;
}

// The row answers from its text as it does through a value.
void expect_answered_as_through_a_value(DispatchHarness& h, const Row& row) {
    const Answer through_value = call(h, row, false);
    const Answer from_text = call(h, row, true);
    ASSERT_EQ(from_text.kind, through_value.kind);
    ASSERT_EQ(from_text.body, through_value.body);
}

// The row's text is refused as reading it whole refuses it, and otherwise
// answers as through a value.
void expect_refused_or_answered_as_through_a_value(DispatchHarness& h, const Row& row) {
    const ReadErrors errors = read_errors(row.payload);
    ASSERT_EQ(errors.as_text, errors.whole);
    if (errors.whole.empty()) expect_answered_as_through_a_value(h, row);
}

TEST(ArgumentText, EveryKindAnswersAsThroughAValue) {
    const std::vector<Row> rows = {
        // bytes
        {"bytes", R"({"bytes":[]})"},
        {"bytes", R"({"bytes":[ ]})"},
        {"bytes", R"({"bytes":[0,127,255]})"},
        {"bytes", "{\"bytes\" :\n [ 0 ,\t1\r\n, 2 ] }"},
        {"bytes", R"({"bytes":[1,256]})"},
        {"bytes", R"({"bytes":[-1]})"},
        {"bytes", R"({"bytes":[-0]})"},
        {"bytes", R"({"bytes":[1.5]})"},
        {"bytes", R"({"bytes":[1.0]})"},
        {"bytes", R"({"bytes":[1e2]})"},
        {"bytes", R"({"bytes":[18446744073709551616]})"},
        {"bytes", R"({"bytes":[1,"2"]})"},
        {"bytes", R"({"bytes":[1,null]})"},
        {"bytes", R"({"bytes":[1,[2]]})"},
        // runs of plain integers, and what ends one
        {"bytes", R"({"bytes":[1,2,3,4,5,6,7,8,9,10,200,255,0]})"},
        {"bytes", R"({"bytes":[1,2 ,3, 4,5]})"},
        {"bytes", R"({"bytes":[1,2,3,256,4]})"},
        {"bytes", R"({"bytes":[1,2,3,-1,4]})"},
        {"bytes", R"({"bytes":[1,2,3,2.5,4]})"},
        {"bytes", R"({"bytes":[1,2,3,1e1,4]})"},
        {"bytes", R"({"bytes":[1,2,-0,4]})"},
        {"bytes", R"({"bytes":[1,2,1000000000000000000000]})"},
        {"bytes", R"({"bytes":"AAEC"})"},
        {"bytes", R"({"bytes":null})"},
        {"bytes", R"({"bytes":{"0":1}})"},
        {"bytes", R"({})"},
        {"bytes", R"([1,2])"},
        {"bytes", R"(null)"},
        // of repeated keys the last counts, and keys are compared decoded
        {"bytes", R"({"bytes":[1],"bytes":[2,3]})"},
        {"bytes", R"({"bytes":[1],"bytes":"x"})"},
        {"bytes", R"({"b\u0079tes":[9]})"},
        {"bytes", R"({"Bytes":[9]})"},
        {"bytes", R"({"other":{"bytes":[1]},"bytes":[4]})"},
        // signed samples
        {"shorts", R"({"samples":[0,-1,32767,-32768]})"},
        {"shorts", R"({"samples":[32768]})"},
        {"shorts", R"({"samples":[-32769]})"},
        {"shorts", R"({"samples":[-9223372036854775809]})"},
        {"shorts", R"({"samples":[0.5]})"},
        // other widths
        {"u16s", R"({"values":[0,65535]})"},
        {"u16s", R"({"values":[65536]})"},
        {"u32s", R"({"values":[4294967295,0]})"},
        {"u32s", R"({"values":[4294967296]})"},
        {"u64s", R"({"values":[18446744073709551615]})"},
        {"u64s", R"({"values":[18446744073709551616]})"},
        {"u64s", R"({"values":[999999999999999999,1000000000000000000,1,12345678901234567890]})"},
        {"u16s", R"({"values":[1,2,65535,65536,3]})"},
        {"shorts", R"({"samples":[1,-2,3,-32768,32767,-32769]})"},
        {"i64s", R"({"values":[-9223372036854775808,9223372036854775807]})"},
        {"i64s", R"({"values":[9223372036854775808]})"},
        // floats: integers are samples too; every spelling of a number
        {"floats", R"({"samples":[0,1,-1,0.5,-0,-0.0,1e-3,2E+2,123456789012345678901234567890]})"},
        {"floats", R"({"samples":[0.1,1e-50,3.4028235e38,1e39]})"},
        {"floats", R"({"samples":[0,"a"]})"},
        {"floats", R"({"samples":[true]})"},
        {"floats", R"({"samples":{}})"},
        {"doubles", R"({"samples":[0.1,1e308,-2.5e-308,4.9e-324,18446744073709551615]})"},
        {"optional_floats", R"({})"},
        {"optional_floats", R"({"samples":null})"},
        {"optional_floats", R"({"samples":[1,2]})"},
        {"optional_floats", R"({"samples":["x"]})"},
        // texts
        {"text", R"({"folderName":"Book.orvikproj"})"},
        {"text", R"({"folderName":""})"},
        {"text", R"({"folderName":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})"},
        {"text", "{\"folderName\":\"caf\xc3\xa9\"}"},
        {"text", R"({"folderName":5})"},
        {"text", R"({"folderName":null})"},
        {"text", R"({"folderName":["a"]})"},
        {"optional_text", R"({"folderName":null})"},
        {"optional_text", R"({"folderName":"A"})"},
        {"optional_text", R"({"folderName":false})"},
        {"i32", R"({"offset":-2147483648})"},
        {"i32", R"({"offset":2147483648})"},
        {"i32", R"({"offset":"1"})"},
        // what goes through the value: any JSON, records, lists of texts
        {"any", R"({"document":null})"},
        {"any", R"({"document":{"b":1,"a":{"d":[{"z":1,"y":2}],"c":2}}})"},
        {"any", R"({"document":{"a":1,"a":2}})"},
        {"optional_any", R"({"document":null})"},
        {"optional_any", R"({"document":[1,{"x":"y"}]})"},
        {"record", R"({"state":{"x":1.5,"y":-2.0,"width":800.0,"height":600.0,"maximized":true}})"},
        {"record", R"({"state":[1,2,800,600,false]})"},
        {"record", R"({"state":{"x":1,"y":2,"width":800,"height":600}})"},
        {"record", R"({"state":{"maximized":1,"x":"a","y":2,"width":800,"height":600}})"},
        // a record whose document member is moved out of the parsed text
        {"scene", R"({"scene":{"schemaVersion":1,"id":"s1","wordCount":2,"updatedAt":"","doc":{"type":"doc",)"
                  R"("content":[{"type":"text","text":"a b"},[1,2.5,null]]}}})"},
        {"scene", R"({"scene":{"doc":{"type":"doc"},"id":"s1","schemaVersion":1,"updatedAt":"","wordCount":-1}})"},
        {"scene", R"({"scene":{"doc":{"type":"doc"},"id":"s1","schemaVersion":1,"updatedAt":""}})"},
        {"scene", R"({"scene":[1,"s1",2,"",{"type":"doc","content":[]}]})"},
        {"texts", R"({"order":["b","a","b"]})"},
        {"texts", R"({"order":["a",1]})"},
        // the first failing argument decides
        {"two", R"({"folderName":"a","samples":[1,2,3]})"},
        {"two", R"({"folderName":1,"samples":["x"]})"},
        {"two", R"({"samples":[1]})"},
        {"two", R"({"folderName":"a","samples":[1,"x"]})"},
    };
    expect_answers_as_through_a_value(rows);
}

TEST(ArgumentText, ALongListIsReadWhole) {
    std::string text = R"({"bytes":[)";
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < 200'000; ++i) {
        if (i) text += ',';
        expected.push_back((i * 7919u) % 256u);
        text += std::to_string(expected.back());
    }
    text += "]}";
    DispatchHarness h;
    register_probes(h.registry());
    const Answer a = h.call(make_request("bytes", Payload::json_text(text)));
    ASSERT_EQ(a.kind, AnswerKind::Json);
    const json::Value answered = json::parse(a.body);
    ASSERT_EQ(answered.as_array().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(answered.as_array()[i].as_u64(), expected[i]) << i;
}

TEST(ArgumentText, MalformedTextFailsAsReadingItWhole) {
    const std::vector<std::string> texts = {
        "",
        " ",
        "{",
        R"({"a":})",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({"a":1 "b":2})",
        R"({1:2})",
        R"({"bytes":[1,2})",
        R"({"bytes":[1,,2]})",
        R"({"bytes":[1,2,]})",
        R"({"bytes":[01]})",
        R"({"bytes":[1.]})",
        R"({"bytes":[-]})",
        R"({"bytes":[1e999]})",
        R"({"bytes":[1,2,01]})",
        R"({"bytes":[1,2,00,3]})",
        R"({"bytes":[1,2,-]})",
        R"({"bytes":[1,2,-a]})",
        R"({"bytes":[1,2x]})",
        R"({"bytes":[1,2.]})",
        R"({"bytes":[1,2e]})",
        R"({"bytes":[1,2 3]})",
        R"({"bytes":[1,2,,3]})",
        R"({"bytes":[1,2,3,]})",
        "{\"bytes\":[1,2,\n]}",
        R"({"bytes":[1,2,3)",
        R"({"bytes":[1,2,3,)",
        R"({"bytes":[1,2,3,1e999]})",
        R"({"bytes":[123456789012345678901234567890,1,]})",
        R"({"bytes":[1]} x)",
        "{\"a\":\"\xff\"}",
        "{\"\xc3\":1}",
        R"({"a":"\ud800"})",
        R"({"a":nul})",
        R"([1,2)",
        std::string(127, '[') + std::string(127, ']'),
        std::string(128, '[') + std::string(128, ']'),
        "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}",
        "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const ReadErrors errors = read_errors(text);
        EXPECT_EQ(errors.as_text, errors.whole);
    }
}

// Object members read on arrival answer, and are refused, as through a
// value: of repeated keys the last counts, and a member of the wrong kind
// names what it found.
TEST(ArgumentText, ObjectMembersAnswerAsThroughAValue) {
    const std::vector<Row> rows = {
        {"optional_any", R"({"document":{"x":[1,2.5,"y"]}})"},
        {"any", R"({"document":{"a":1},"document":{"b":2}})"},
        {"any", R"({"document":{"a":1},"document":[2]})"},
        {"any", R"({"document":[2],"document":{"a":1}})"},
        {"record", R"({"state":{"x":1.5},"state":{"x":2.5,"y":-2.0,"width":800.0,"height":600.0,"maximized":false}})"},
        {"text", R"({"folderName":{"a":1}})"},
        {"bytes", R"({"bytes":{"0":1}})"},
        {"scene", R"({"scene":{"schemaVersion":1,"id":"s1","wordCount":2,"updatedAt":"","doc":{"type":"doc"}},)"
                  R"("scene":{"schemaVersion":1,"id":"s2","wordCount":3,"updatedAt":"","doc":{"type":"doc","n":1}}})"},
    };
    expect_answers_as_through_a_value(rows);
}

// An object member is read into its value on arrival: it fails, at any
// depth, as the check of the whole text does.
TEST(ArgumentText, ObjectMembersFailAsReadingItWhole) {
    const auto nested_objects = [](int depth, const std::string& inner) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"k\":";
        text += inner;
        for (int i = 0; i < depth; ++i) text += "}";
        return text;
    };
    std::vector<std::string> texts;
    for (int depth : {1, 2, 125, 126, 127, 128}) {
        for (const char* inner : {"1", "[1,2]", "[1,", "\"\xff\"", "{}", "{\"a\" 1}"}) {
            texts.push_back("{\"scene\":" + nested_objects(depth, inner) + "}");
            texts.push_back("{\"a\":1,\"scene\":" + nested_objects(depth, inner) + ",\"b\":[01]}");
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const ReadErrors errors = read_errors(text);
        EXPECT_EQ(errors.as_text, errors.whole);
    }
}

// Long lists are checked and read many bytes at a time; one element of
// another shape, at every place of a list longer than those blocks (and
// after prefixes that shift the list against them), is checked, read and
// refused as through a value.
TEST(ArgumentText, AnOddElementAtAnyPlaceOfALongList) {
    const std::vector<std::string> odd = {
        "0",  "00", "01",  "",     "-1",  "-0",      "1.5",      "1e2", "255", "256",     "65535",
        "65536", "32767", "-32768", "1234567", "12345678", "4294967296", "123456789012345678901", " 7 ",
        "\"7\"", "null",
    };
    const std::vector<std::string> lists = {"bytes", "shorts", "u32s", "u64s", "i64s"};
    const auto key_of = [](const std::string& command) {
        return command == "bytes" ? "bytes" : command == "shorts" ? "samples" : "values";
    };
    DispatchHarness h;
    register_probes(h.registry());
    for (const std::string& element : odd) {
        for (std::size_t place = 0; place < 40; ++place) {
            for (const std::string& command : lists) {
                const std::string pad(place % 3, ' ');
                std::string list = "[";
                for (std::size_t i = 0; i < 40; ++i) {
                    if (i) list += ',';
                    list += i == place ? element : std::to_string((i * 37) % (i % 5 == 0 ? 10 : 256));
                }
                list += "]";
                const Row row{command.c_str(), "{" + pad + "\"" + key_of(command) + "\":" + list + "}"};
                SCOPED_TRACE(row.payload);
                ASSERT_NO_FATAL_FAILURE(expect_refused_or_answered_as_through_a_value(h, row));
            }
        }
    }
}

// Byte lists are read sixteen bytes of text at a time while each element
// has one to three digits and is at most 255: lists of every mix of element
// widths, with values at and past the edges (99, 100, 199, 200, 255, 256,
// 299, 300, 999, 1000), at every shift against those blocks and up to the
// list's last slots, answer and are refused as through a value.
TEST(ArgumentText, ByteListsOfEveryWidthAnswerAsThroughAValue) {
    const std::vector<std::uint32_t> edges = {0, 1, 9, 10, 99, 100, 199, 200, 250, 255, 256, 259, 299, 300, 999, 1000};
    DispatchHarness h;
    register_probes(h.registry());
    std::uint32_t x = 12345;
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int round = 0; round < 400; ++round) {
        const std::size_t length = next() % 70;
        std::string list = "[";
        for (std::size_t i = 0; i < length; ++i) {
            if (i) list += ',';
            // Mostly bytes of one width for a run, now and then an edge.
            const std::uint32_t kind = next() % 16;
            const std::uint32_t v = kind == 0   ? edges[next() % edges.size()]
                                    : kind < 6  ? next() % 10
                                    : kind < 11 ? 10 + next() % 90
                                                : 100 + next() % 156;
            list += std::to_string(v);
        }
        list += "]";
        const Row row{"bytes", "{" + std::string(round % 4, ' ') + "\"bytes\":" + list + "}"};
        SCOPED_TRACE(row.payload);
        const Answer through_value = call(h, row, false);
        const Answer from_text = call(h, row, true);
        ASSERT_EQ(from_text.kind, through_value.kind);
        ASSERT_EQ(from_text.body, through_value.body);
    }
}

// The check passes over long lists up to sixty-four bytes at a time, and
// byte lists are read up to thirty-two at a time, where the processor has
// the instructions for it, and in steps of sixteen where it has not. Both
// ways: byte lists of a few hundred elements, of runs of one width and
// mixed, with one odd element at every place (after prefixes that shift the
// list against the steps), answer and are refused as through a value.
TEST(ArgumentText, LongByteListsWithAnOddElementAtAnyPlaceEitherWay) {
    const std::vector<std::string> odd = {
        "0",   "00",   "01",  "",      "-1",
        "1.5", "1e2",  "255", "256",   "300",
        "999", "1000", " 7",  "\"7\"", "12345678901234567890123456789012345678901234567890"};
    struct WideSteps {
        ~WideSteps() { json::allow_wide_list_steps(true); }
    } restore;
    DispatchHarness h;
    register_probes(h.registry());
    for (const bool wide : {true, false}) {
        json::allow_wide_list_steps(wide);
        SCOPED_TRACE(wide ? "wide steps" : "narrow steps");
        for (std::size_t place = 0; place < 150; ++place) {
            for (const std::string& element : odd) {
                std::string list = "[";
                for (std::size_t i = 0; i < 150; ++i) {
                    if (i) list += ',';
                    // Runs of one, two and three digits, then all mixed.
                    const std::size_t v = (i * 7919) % (i < 40 ? 10 : i < 70 ? 90 : i < 100 ? 156 : 256);
                    list += i == place ? element : std::to_string(i < 40 ? v : i < 70 ? 10 + v : i < 100 ? 100 + v : v);
                }
                list += "]";
                const Row row{"bytes", "{" + std::string(place % 5, ' ') + "\"bytes\":" + list + "}"};
                SCOPED_TRACE(row.payload);
                ASSERT_NO_FATAL_FAILURE(expect_refused_or_answered_as_through_a_value(h, row));
            }
        }
    }
}

// The list kinds of the probes, each with an element it refuses or that only
// the value route reads.
struct ListKind {
    const char* command;
    const char* key;
    const char* odd;
};
const std::vector<ListKind> kListKinds = {
    {"bytes", "bytes", "256"},  {"shorts", "samples", "-32769"}, {"u16s", "values", "65536"}, {"u32s", "values", "1.5"},
    {"i64s", "values", " -7 "}, {"floats", "samples", "1e39"},   {"doubles", "samples", "-0"}};

// A list of `count` elements of one, two and three digits (", " before every
// third when `spaced`), `odd` at `place`; `starts` (when given) receives
// where each element begins in the text.
std::string long_list(std::size_t count, bool spaced, std::size_t place, const char* odd,
                      std::vector<std::size_t>* starts = nullptr) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) list += spaced && i % 3 == 0 ? ", " : ",";
        if (starts) starts->push_back(list.size());
        list += i == place ? odd : std::to_string((i * 7919) % (i % 7 == 0 ? 10 : 256));
    }
    list += "]";
    return list;
}

// The list of `count` elements with the kind's odd element at `place`, as the
// kind's argument, answers as through a value.
void expect_long_list_answered_as_through_a_value(DispatchHarness& h, const ListKind& kind, std::size_t count,
                                                  std::size_t place, bool spaced) {
    const Row row{kind.command,
                  std::string("{\"") + kind.key + "\":" + long_list(count, spaced, place, kind.odd) + "}"};
    SCOPED_TRACE(std::string(kind.command) + " odd at " + std::to_string(place) + (spaced ? ", spaced" : ""));
    ASSERT_NO_FATAL_FAILURE(expect_answered_as_through_a_value(h, row));
}

// Lists of every kind of 150,000 elements, short and long, spaced and not,
// with an odd element (or none) at places far in and at the end, answer and
// are refused as through a value: the straight reading's steps (a block of
// text at a time, eight bytes, element by element) take over from each other
// anywhere in a long list.
TEST(ArgumentText, LongListsOfEveryKindWithAnOddElementFarIn) {
    DispatchHarness h;
    register_probes(h.registry());
    for (const ListKind& kind : kListKinds) {
        for (const std::size_t place : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                                        std::size_t{131071}, std::size_t{149999}, std::size_t{1} << 20}) {
            for (const bool spaced : {false, true}) {
                ASSERT_NO_FATAL_FAILURE(expect_long_list_answered_as_through_a_value(h, kind, 150'000, place, spaced));
            }
        }
    }
}

// A list of a mebibyte of text or more is read in two halves at once, cut
// at a comma near its middle: lists of every kind of that size, spaced and
// not, with an odd element (or none) at the start, around the cut and at the
// end, answer and are refused as through a value.
TEST(ArgumentText, ListsOfAMebibyteOrMoreWithAnOddElementAroundTheirMiddle) {
    constexpr std::size_t kElements = 330'000;
    DispatchHarness h;
    register_probes(h.registry());
    for (const bool spaced : {false, true}) {
        // The element whose text holds the list's middle byte.
        std::vector<std::size_t> starts;
        const std::string plain = long_list(kElements, spaced, kElements, "", &starts);
        ASSERT_GE(plain.size(), std::size_t{1} << 20);
        std::size_t middle = 0;
        while (middle + 1 < starts.size() && starts[middle + 1] <= plain.size() / 2) ++middle;
        for (const ListKind& kind : kListKinds) {
            for (const std::size_t place : {std::size_t{0}, middle - 1, middle, middle + 1, kElements - 1, kElements}) {
                ASSERT_NO_FATAL_FAILURE(
                    expect_long_list_answered_as_through_a_value(h, kind, kElements, place, spaced));
            }
        }
    }
}

TEST(ArgumentText, TheValueOfTextArgumentsIsTheirWholeValue) {
    const std::string text = R"({"b":[1,2.5,"x"],"a":{"z":null,"y":true},"b":[3]})";
    const Payload payload = Payload::json_text(text);
    EXPECT_FALSE(payload.is_raw());
    EXPECT_EQ(payload.json_value(), json::parse(text));
    ASSERT_TRUE(payload.member("b").has_value());
    EXPECT_EQ(payload.member("b")->text, "[3]");
    EXPECT_FALSE(payload.member("c").has_value());
    EXPECT_FALSE(Payload::json_text("[1]").member("0").has_value());
    EXPECT_EQ(Payload::json_text("[1]").json_value(), json::parse("[1]"));
}

}  // namespace argument_text_test
