// The record mechanism on both reading routes (bytes with positions, parsed
// value without) and its writers, over small records declared here that use
// every value kind, presence rule and write rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "records/manifest_parts.h"
#include "records/record_impl.h"

using namespace orvik;

namespace recordtest {

// Nested in Kinds to show two different fallbacks: a missing `inner` key gives the whole-record
// default {"default", 1}, while an Inner that is present but has no `n` gets n = 0.
struct Inner {
    // Errors show this text after `expected struct`, so changing it changes the expected messages
    // below.
    static constexpr std::string_view record_name = "Inner";
    std::string id;
    std::uint32_t n = 0;
};

// The JSON spellings are in FixedTexts<Shade> and are lower case; `"Dark"` with a capital is
// refused as an unknown variant.
enum class Shade { Light, Dark, Auto };

// The member initialisers are not the defaults used for reading. A plain `Kinds k;` has shade
// Light and an empty inner, but a record read without those keys gets Auto and {"default", 1} from
// RecordDef<Kinds>.
struct Kinds {
    static constexpr std::string_view record_name = "Kinds";
    std::string name;
    bool flag = false;
    std::vector<std::string> list;
    Inner inner;
    std::map<std::string, std::uint32_t> counts;
    Shade shade = Shade::Light;
    std::optional<std::string> note;
    // Holds any JSON. An absent key leaves it null, and an explicit null reads the same way, so
    // the two cannot be told apart afterwards.
    json::Value any;
};

// One member per number type. All of them are defaulted in the table, so `{"u8":255}` is a
// complete input and NumberKinds can try one type at a time.
struct Numbers {
    static constexpr std::string_view record_name = "Numbers";
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
};

// A defaulted key before a required one, for the array form's numbering.
struct Pair {
    static constexpr std::string_view record_name = "Pair";
    std::string a;
    // The same 7 is given again in RecordDef<Pair>, which supplies the value when the key is
    // absent; keep the two equal.
    std::uint32_t b = 7;
    bool c = false;
};

// An optional key sits between a required and a defaulted one. In array form `["x"]` fails at b,
// but `["x",null]` reads and c falls back to false.
struct Trio {
    static constexpr std::string_view record_name = "Trio";
    std::string a;
    std::optional<std::string> b;
    bool c = false;
};

struct Keeper {
    static constexpr std::string_view record_name = "Keeper";
    std::string id;
    // Receives the keys the table doesn't declare, with their values, because RecordDef<Keeper>
    // points to this member.
    json::Object extra;
};

// Each of the first four members has its own omit rule in the table. `kept` has none, so an empty
// Omits still writes `"kept":null`.
struct Omits {
    static constexpr std::string_view record_name = "Omits";
    std::optional<std::string> none;
    std::vector<std::string> empty;
    bool flag = false;
    std::uint32_t count = 0;
    std::optional<std::string> kept;
};

// A map whose values keep unknown keys, so that a repeated map key could mix the extras of two
// values if the reader merged them.
struct Shelf {
    static constexpr std::string_view record_name = "Shelf";
    std::map<std::string, Keeper> by_name;
};

// A tree: sequences nested in sequences of the same element type.
struct Branch {
    static constexpr std::string_view record_name = "Branch";
    std::string name;
    // A vector of the type being defined is allowed as a member since C++17, provided Branch is
    // complete before the vector is used.
    std::vector<Branch> children;
};

}  // namespace recordtest

namespace orvik::rec {
using namespace recordtest;

// Both directions go through this table: reading looks up the exact text and writing emits it. The
// order of entries is also the order listed in the error, "expected one of `light`, `dark`,
// `auto`", so reordering changes that message.
template <>
struct FixedTexts<Shade> {
    static constexpr std::array<std::pair<Shade, std::string_view>, 3> texts{
        {{Shade::Light, "light"}, {Shade::Dark, "dark"}, {Shade::Auto, "auto"}}};
};

// Specialisations like this must be declared before anything makes the compiler instantiate
// RecordDef for the type, which is why they all precede the tests. The tuple is a function-local
// static: it is built on the first call, with thread-safe initialisation, and later calls return a
// reference to the same table.
template <>
struct RecordDef<Inner> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("id", &Inner::id), defaulted("n", &Inner::n));
        return table;
    }
};

// The order of the entries matters twice: the writer emits keys in this order, and the array form
// assigns elements by it. `["a",true,[]]` fills name, flag and list, then inner, counts and shade
// can default, so the error reports length 6, the index of `note`.
template <>
struct RecordDef<Kinds> {
    static const auto& fields() {
        // The third argument of `defaulted` is the value for an absent key; without it, as for
        // `counts`, the field gets an empty or zero value. An explicit null doesn't select the
        // default: `"inner":null` is a type error.
        static const auto table = std::make_tuple(
            required("name", &Kinds::name), required("flag", &Kinds::flag), required("list", &Kinds::list),
            defaulted("inner", &Kinds::inner, Inner{"default", 1}), defaulted("counts", &Kinds::counts),
            defaulted("shade", &Kinds::shade, Shade::Auto), optional("note", &Kinds::note),
            optional("any", &Kinds::any));
        return table;
    }
};

// With every entry defaulted, `{}` reads as a record of zeros, and the writer still emits all
// eight keys because no omit rule is set.
template <>
struct RecordDef<Numbers> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            defaulted("u8", &Numbers::u8), defaulted("u16", &Numbers::u16), defaulted("u32", &Numbers::u32),
            defaulted("u64", &Numbers::u64), defaulted("i32", &Numbers::i32), defaulted("i64", &Numbers::i64),
            defaulted("f32", &Numbers::f32), defaulted("f64", &Numbers::f64));
        return table;
    }
};

// Defaulted `b` stands at index 1 and required `c` at index 2, so `["x"]` is reported as length 2
// although one element was given.
template <>
struct RecordDef<Pair> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("a", &Pair::a), defaulted("b", &Pair::b, 7u), required("c", &Pair::c));
        return table;
    }
};

// Unlike a defaulted entry, an optional one must have its element in the array form, even if that
// element is null. In the object form the key may be left out.
template <>
struct RecordDef<Trio> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("a", &Trio::a), optional("b", &Trio::b), defaulted("c", &Trio::c));
        return table;
    }
};

template <>
struct RecordDef<Keeper> {
    // Names the member that collects undeclared keys. Having it also changes what input is
    // accepted: a record with `extra` refuses the array form, since elements have no keys to keep.
    static constexpr auto extra = &Keeper::extra;
    static const auto& fields() {
        static const auto table = std::make_tuple(required("id", &Keeper::id));
        return table;
    }
};

// Omit rules act on writing, while the presence rule (`optional`, `defaulted`) acts on reading.
// Every omitted key here may also be absent on input, so what is left out when writing can be read
// back.
template <>
struct RecordDef<Omits> {
    static const auto& fields() {
        // The unary plus turns the captureless lambda into a plain function pointer before it is
        // passed to `omit_when`.
        static const auto table = std::make_tuple(
            optional("none", &Omits::none).omit_when_none(), defaulted("empty", &Omits::empty).omit_when_empty(),
            defaulted("flag", &Omits::flag).omit_when_false(),
            defaulted("count", &Omits::count).omit_when(+[](const std::uint32_t& c) { return c == 0; }),
            optional("kept", &Omits::kept));
        return table;
    }
};

template <>
struct RecordDef<Shelf> {
    static const auto& fields() {
        // The JSON key is the text given here, `byName`, and not the member's name, so the two can
        // differ.
        static const auto table = std::make_tuple(required("byName", &Shelf::by_name));
        return table;
    }
};

// `children` is required, so even a leaf has to spell out `"children":[]`.
template <>
struct RecordDef<Branch> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("name", &Branch::name), required("children", &Branch::children));
        return table;
    }
};

}  // namespace orvik::rec

using namespace recordtest;

namespace {

// Runs the bytes route and turns its outcome into a string that tables can compare. The decoded
// record is dropped. Every ParseError from this route must carry a position; any other exception
// type escapes and fails the test.
template <class R>
std::string bytes_error(std::string_view input) {
    try {
        rec::from_bytes<R>(input);
    } catch (const json::ParseError& e) {
        EXPECT_TRUE(e.has_position()) << e.what();
        return e.what();
    }
    return "ok";
}

// The counterpart of bytes_error for the parsed-value route, where errors must not carry a
// position because a json::Value has no link back to the text.
template <class R>
std::string value_error(std::string_view input) {
    // Kept outside the try block: input that does not parse throws out of this function and fails
    // the test instead of being reported as a record error. Callers must pass valid JSON.
    json::Value v = json::parse(input);
    try {
        rec::from_value<R>(v);
    } catch (const json::ParseError& e) {
        EXPECT_FALSE(e.has_position()) << e.what();
        return e.what();
    }
    return "ok";
}

struct RouteCase {
    std::string input;
    std::string bytes;  // the error read from bytes, with its position, or "ok"
    std::string value;  // the error read from the parsed value, or "ok"; empty: input does not parse
};

// Runs each case through both helpers. The input is streamed into the failure message, as all
// cases share the same source line.
template <class R>
void check_routes(const std::vector<RouteCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_error<R>(c.input), c.bytes) << c.input;
        // An empty `value` marks input that json::parse refuses, for which value_error would
        // throw. A case that reads successfully must say "ok", since an empty string would
        // silently skip the check.
        if (!c.value.empty()) { EXPECT_EQ(value_error<R>(c.input), c.value) << c.input; }
    }
}

// nested(3) gives `[[[]]]`: `depth` levels, with the innermost array empty.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Exactly the three required keys of Kinds, 34 bytes long, hence column 36 for the `x` in
// `kKindsMin + " x"`. Some tests use `substr(1)` to drop the opening brace and put a junk key in
// front, so the text must start with `{`.
const std::string kKindsMin = R"({"name":"a","flag":true,"list":[]})";

}  // namespace

// The two routes can report different errors for one input. Bytes are read in input order and stop
// at the first problem, while the parsed value has already lost repeated keys and is visited in
// sorted order.
TEST(RecordReading, ObjectFormErrorsOnBothRoutes) {
    // The columns follow two patterns. A value of the wrong type is named at its last byte: in
    // `{"name":1}` the 1 is byte 9. A missing field is noticed at the closing brace but given the
    // column before it: `{"name":"a"}` has 12 bytes and reports 11. A repeated key is reported at
    // the end of the second key, before its value: byte 18 in `{"name":"a","name":"a"}`. A wrong
    // container is read to its end first, so `{"x":[1]}` in place of the list gives column 40, its
    // closing brace.
    check_routes<Kinds>({
        {"{}", "missing field `name` at line 1 column 1", "missing field `name`"},
        {"{ }", "missing field `name` at line 1 column 2", "missing field `name`"},
        {R"({"name":"a"})", "missing field `flag` at line 1 column 11", "missing field `flag`"},
        {R"({"flag":true,"list":[]})", "missing field `name` at line 1 column 22", "missing field `name`"},
        // The closer begins its line: column 0.
        {"{\n  \"name\": \"a\",\n  \"flag\": true\n}", "missing field `list` at line 4 column 0",
         "missing field `list`"},
        {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9",
         "invalid type: integer `1`, expected a string"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12",
         "invalid type: null, expected a string"},
        {R"({"name":"a","flag":"a\"b"})", R"(invalid type: string "a\"b", expected a boolean at line 1 column 25)",
         R"(invalid type: string "a\"b", expected a boolean)"},
        {R"({"name":"a","flag":"x\ny\\"})", R"(invalid type: string "x\ny\\", expected a boolean at line 1 column 27)",
         R"(invalid type: string "x\ny\\", expected a boolean)"},
        // A declared key given twice, even with equal values; the parsed value keeps the last one.
        {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18", "missing field `flag`"},
        {R"({"name":"a","flag":true,"list":{"x":[1]}})",
         "invalid type: map, expected a sequence at line 1 column 40", "invalid type: map, expected a sequence"},
        {R"({"name":"a","flag":true,"list":["x",2]})",
         "invalid type: integer `2`, expected a string at line 1 column 37",
         "invalid type: integer `2`, expected a string"},
        {R"({"name":"a","flag":true,"list":[],"inner":5})",
         "invalid type: integer `5`, expected struct Inner at line 1 column 43",
         "invalid type: integer `5`, expected struct Inner"},
        // Null does not select a default.
        {R"({"name":"a","flag":true,"list":[],"inner":null})",
         "invalid type: null, expected struct Inner at line 1 column 46", "invalid type: null, expected struct Inner"},
        {R"({"name":"a","flag":true,"list":[],"inner":{}})", "missing field `id` at line 1 column 43",
         "missing field `id`"},
        {R"({"name":"a","flag":true,"list":[],"counts":{"a":-1}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 50", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","flag":true,"list":[],"shade":"Dark"})",
         "unknown variant `Dark`, expected one of `light`, `dark`, `auto` at line 1 column 48",
         "unknown variant `Dark`, expected one of `light`, `dark`, `auto`"},
        // Keys match exactly, after their escapes are resolved.
        {R"({"Name":"a","flag":true,"list":[]})", "missing field `name` at line 1 column 33", "missing field `name`"},
        {R"({"n\u0061me":"a","flag":true,"list":[]})", "ok", "ok"},
        // The parsed value visits its keys in byte order: "flag" before "name".
        {R"({"name":1,"flag":"x","list":[]})", "invalid type: integer `1`, expected a string at line 1 column 9",
         R"(invalid type: string "x", expected a boolean)"},
        // Unknown keys are dropped; a skipped value is checked for syntax only.
        {R"({"x":"\ud800 \u0000","name":"a","x":[{}],"flag":true,"list":[]})", "ok", ""},
        {R"({"x":"\u0000","name":"a","x":[{}],"flag":true,"list":[]})", "ok", "ok"},
        {"{\"x\":\"\xff\",\"name\":\"a\",\"flag\":true,\"list\":[]}", "ok", ""},
        {R"({"x":[1,],"name":"a","flag":true,"list":[]})", "trailing comma at line 1 column 9", ""},
        {R"({"x":{"a" 1},"name":"a","flag":true,"list":[]})", "expected `:` at line 1 column 11", ""},
        // What is not a record at all.
        {"5", "invalid type: integer `5`, expected struct Kinds at line 1 column 1",
         "invalid type: integer `5`, expected struct Kinds"},
        {"\"s\"", "invalid type: string \"s\", expected struct Kinds at line 1 column 3",
         "invalid type: string \"s\", expected struct Kinds"},
        {"null", "invalid type: null, expected struct Kinds at line 1 column 4",
         "invalid type: null, expected struct Kinds"},
        {" true", "invalid type: boolean `true`, expected struct Kinds at line 1 column 5",
         "invalid type: boolean `true`, expected struct Kinds"},
        {"x", "expected value at line 1 column 1", ""},
        {"", "EOF while parsing a value at line 1 column 0", ""},
        {kKindsMin + " x", "trailing characters at line 1 column 36", ""},
        {kKindsMin + "\n \n", "ok", "ok"},
        {R"({"name":"a",)", "EOF while parsing a value at line 1 column 12", ""},
        {R"({"name":"a")", "EOF while parsing an object at line 1 column 11", ""},
    });
}

TEST(RecordReading, AbsentKeysTakeTheirDefaults) {
    // Both routes apply the same defaults, so the checks in the loop hold for either one.
    for (bool from_value : {false, true}) {
        Kinds k = from_value ? rec::from_value<Kinds>(json::parse(kKindsMin)) : rec::from_bytes<Kinds>(kKindsMin);
        // These values come from the Inner given in the table; Inner's own initialisers would give
        // an empty id and 0.
        EXPECT_EQ(k.inner.id, "default");
        EXPECT_EQ(k.inner.n, 1u);
        EXPECT_EQ(k.shade, Shade::Auto);
        EXPECT_FALSE(k.note);
        EXPECT_TRUE(k.any.is_null());
        // The writer adds the keys the input left out: defaults appear with their values, and
        // absent optional keys appear as null because they have no omit rule.
        EXPECT_EQ(rec::to_compact(k),
                  R"({"name":"a","flag":true,"list":[],"inner":{"id":"default","n":1},"counts":{},"shade":"auto","note":null,"any":null})");
    }
    // A record of only optional and defaulted keys reads an empty object.
    Numbers n = rec::from_bytes<Numbers>("{}");
    EXPECT_EQ(rec::to_compact(n), R"({"u8":0,"u16":0,"u32":0,"u64":0,"i32":0,"i64":0,"f32":0.0,"f64":0.0})");
    // LastEditPosition comes from the manifest records and shows the same behaviour on a record
    // whose keys are both optional.
    auto lep = rec::from_bytes<records::LastEditPosition>("{}");
    EXPECT_FALSE(lep.chapter_id);
    EXPECT_EQ(rec::to_compact(lep), R"({"chapterId":null,"sceneId":null})");
}

TEST(RecordReading, ValuesOfEveryKind) {
    // Combines several forms: an escape in the name, the array form for `inner`, an unsorted `any`
    // object, and `b` twice in `counts`. A repeated map key is allowed and the last value wins,
    // unlike a repeated field of a record.
    const std::string input =
        R"({"name":"n\u00e9","flag":false,"list":["a","b"],"inner":["i"],"counts":{"b":2,"a":1,"b":3},)"
        R"("shade":"dark","note":"x","any":{"z":[1,-1,1.5,null,true],"a":{}}})";
    for (bool from_value : {false, true}) {
        Kinds k = from_value ? rec::from_value<Kinds>(json::parse(input)) : rec::from_bytes<Kinds>(input);
        EXPECT_EQ(k.name, "n\xc3\xa9");
        EXPECT_EQ(k.list, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(k.inner.id, "i");
        EXPECT_EQ(k.inner.n, 0u);  // left off the array form: the field's own default
        EXPECT_EQ(k.counts, (std::map<std::string, std::uint32_t>{{"a", 1}, {"b", 3}}));
        EXPECT_EQ(k.shade, Shade::Dark);
        EXPECT_EQ(k.note, "x");
        EXPECT_EQ(rec::to_compact(k),
                  R"({"name":"n)"
                  "\xc3\xa9"
                  R"(","flag":false,"list":["a","b"],"inner":{"id":"i","n":0},"counts":{"a":1,"b":3},)"
                  R"("shade":"dark","note":"x","any":{"a":{},"z":[1,-1,1.5,null,true]}})");
    }
}

// Each row places one number in one field of Numbers. The rows sit at the edges of each type,
// where the choice between "invalid value" (an integer out of range) and "invalid type" (not an
// integer at all) is decided.
TEST(RecordReading, NumberKinds) {
    struct Case {
        const char* key;
        const char* number;
        const char* error;  // nullptr: reads, and writes back as `written`
        const char* written;
    };
    // The parser classes a number before the field sees it. 2^63 still fits an unsigned 64-bit
    // integer, so i64 calls it an invalid value; one below -2^63 fits no 64-bit integer, becomes
    // floating point and is an invalid type. `1e3`, `1.0` and `-0` are floating point too, so
    // integer fields refuse them although their values are whole. For f32, 16777217 is 2^24 + 1
    // and rounds to 16777216, while 1e39 overflows to infinity, which is written as null.
    const Case cases[] = {
        {"u8", "255", nullptr, "255"},
        {"u8", "256", "invalid value: integer `256`, expected u8", nullptr},
        {"u16", "65535", nullptr, "65535"},
        {"u16", "65536", "invalid value: integer `65536`, expected u16", nullptr},
        {"u32", "4294967295", nullptr, "4294967295"},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32", nullptr},
        {"u32", "-1", "invalid value: integer `-1`, expected u32", nullptr},
        {"u32", "1.0", "invalid type: floating point `1.0`, expected u32", nullptr},
        {"u32", "1e3", "invalid type: floating point `1000.0`, expected u32", nullptr},
        {"u32", "1.5", "invalid type: floating point `1.5`, expected u32", nullptr},
        {"u32", "-0", "invalid type: floating point `-0.0`, expected u32", nullptr},
        {"u32", "\"1\"", "invalid type: string \"1\", expected u32", nullptr},
        {"u32", "true", "invalid type: boolean `true`, expected u32", nullptr},
        {"u32", "[]", "invalid type: sequence, expected u32", nullptr},
        {"u64", "18446744073709551615", nullptr, "18446744073709551615"},
        {"u64", "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64",
         nullptr},
        {"i32", "-2147483648", nullptr, "-2147483648"},
        {"i32", "2147483647", nullptr, "2147483647"},
        {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32", nullptr},
        {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32", nullptr},
        {"i64", "-9223372036854775808", nullptr, "-9223372036854775808"},
        {"i64", "9223372036854775807", nullptr, "9223372036854775807"},
        {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64", nullptr},
        {"i64", "-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i64",
         nullptr},
        {"f64", "5", nullptr, "5.0"},
        {"f64", "-3", nullptr, "-3.0"},
        {"f64", "1e16", nullptr, "1e+16"},
        {"f64", "null", "invalid type: null, expected f64", nullptr},
        {"f64", "\"x\"", "invalid type: string \"x\", expected f64", nullptr},
        {"f32", "0.1", nullptr, "0.1"},
        {"f32", "16777217", nullptr, "16777216.0"},
        // Rounded once to the nearest f32: 2^60 + 2^36 + 1 lies just above a halfway point.
        {"f32", "1152921573326323713", nullptr, "1.1529216e+18"},
        {"f32", "3.4028235e38", nullptr, "3.4028235e+38"},
        {"f32", "3.40282356e38", nullptr, "3.4028235e+38"},
        {"f32", "1e39", nullptr, "null"},
        {"f32", "[1]", "invalid type: sequence, expected f32", nullptr},
    };
    for (const auto& c : cases) {
        // Doubled braces are literal braces for fmt, so key `u8` and number `256` give
        // `{"u8":256}`. That is 10 bytes, and the expected column is 9.
        const std::string input = fmt::format("{{\"{}\":{}}}", c.key, c.number);
        if (c.error) {
            // From bytes, the error names the value's last byte: the one before the brace.
            EXPECT_EQ(bytes_error<Numbers>(input), fmt::format("{} at line 1 column {}", c.error, input.size() - 1));
            EXPECT_EQ(value_error<Numbers>(input), c.error);
            // `written` is a null pointer in the failing rows, and comparing a std::string with a
            // null pointer is undefined, so these rows must not go on to the checks below.
            continue;
        }
        for (bool from_value : {false, true}) {
            Numbers n = from_value ? rec::from_value<Numbers>(json::parse(input)) : rec::from_bytes<Numbers>(input);
            // Parses the written record again to pick out the one member under test. For f32 this
            // also shows that the shortest float text is written: 0.1 comes back as `0.1`, without
            // the extra digits of its double value.
            json::Value written = json::parse(rec::to_compact(n));
            std::string text = json::to_compact(*written.find(c.key));
            EXPECT_EQ(text, c.written) << input;
            // The JSON value of the record holds what the writer writes.
            EXPECT_EQ(json::to_compact(*rec::to_value(n).find(c.key)), c.written) << input;
        }
    }
}

// JSON has no NaN or infinity, so writing them loses information: the null they become is refused
// on reading, and such a record does not survive a round trip.
TEST(RecordReading, NonFiniteFloatIsWrittenAsNullAndNotReadBack) {
    Numbers n;
    n.f64 = std::numeric_limits<double>::quiet_NaN();
    n.f32 = std::numeric_limits<float>::infinity();
    std::string text = rec::to_compact(n);
    EXPECT_EQ(text, R"({"u8":0,"u16":0,"u32":0,"u64":0,"i32":0,"i64":0,"f32":null,"f64":null})");
    EXPECT_TRUE(rec::to_value(n).find("f64")->is_null());
    // Reading stops at f32, the first of the two nulls; column 58 is the last byte of that null.
    EXPECT_EQ(bytes_error<Numbers>(text), "invalid type: null, expected f32 at line 1 column 58");
}

TEST(RecordReading, ArrayForm) {
    // The length in a "too short" error is the index of the first missing element that has no
    // default, not the number of elements given. For too many elements the routes differ: bytes
    // stop at the first byte of the extra element with "trailing characters" (column 13 for the 2
    // in `["x",1,true,2]`), while the parsed value knows its full size and reports length 4.
    check_routes<Pair>({
        {R"(["x",1,true])", "ok", "ok"},
        // The defaulted b before c shifts the numbering: the first missing element without a default is c.
        {R"(["x"])", "invalid length 2, expected struct Pair with 3 elements at line 1 column 4",
         "invalid length 2, expected struct Pair with 3 elements"},
        {R"([])", "invalid length 0, expected struct Pair with 3 elements at line 1 column 1",
         "invalid length 0, expected struct Pair with 3 elements"},
        {"[\n  \"x\"\n]", "invalid length 2, expected struct Pair with 3 elements at line 3 column 0",
         "invalid length 2, expected struct Pair with 3 elements"},
        {R"(["x",1,"t"])", R"(invalid type: string "t", expected a boolean at line 1 column 10)",
         R"(invalid type: string "t", expected a boolean)"},
        {R"(["x",1,true,2])", "trailing characters at line 1 column 13",
         "invalid length 4, expected fewer elements in array"},
        {R"(["x",1,true, {"a":[]}])", "trailing characters at line 1 column 14",
         "invalid length 4, expected fewer elements in array"},
        {R"(["x",1,true,])", "trailing comma at line 1 column 13", ""},
        {R"(["x",1,true,)", "EOF while parsing a value at line 1 column 12", ""},
        {R"(["x",1,true)", "EOF while parsing a list at line 1 column 11", ""},
        {R"(["x",1)", "EOF while parsing a list at line 1 column 6", ""},
        {R"(["x",)", "EOF while parsing a value at line 1 column 5", ""},
        {R"(["x" 1])", "expected `,` or `]` at line 1 column 6", ""},
        {R"(["x",1,true] [])", "trailing characters at line 1 column 14", ""},
    });
    // An optional key without a default must still have its element.
    check_routes<Trio>({
        {R"(["x"])", "invalid length 1, expected struct Trio with 3 elements at line 1 column 4",
         "invalid length 1, expected struct Trio with 3 elements"},
        {R"(["x",null])", "ok", "ok"},
    });
    // All three required elements are present here; the error comes from the optional `note` at
    // index 6, after three entries that can default.
    check_routes<Kinds>({
        {R"(["a",true,[]])", "invalid length 6, expected struct Kinds with 8 elements at line 1 column 12",
         "invalid length 6, expected struct Kinds with 8 elements"},
    });
    // A record with a single field, for the singular "1 element" in the message.
    check_routes<records::LoreMarker>({
        {"[]", "invalid length 0, expected struct LoreMarker with 1 element at line 1 column 1",
         "invalid length 0, expected struct LoreMarker with 1 element"},
    });
    // The array form exists for reading; the writer produces the object form whichever form was
    // read.
    Pair p = rec::from_bytes<Pair>(R"(["x",3,true])");
    EXPECT_EQ(rec::to_compact(p), R"({"a":"x","b":3,"c":true})");
    Trio t = rec::from_value<Trio>(json::parse(R"(["x",null])"));
    EXPECT_EQ(rec::to_compact(t), R"({"a":"x","b":null,"c":false})");
}

TEST(RecordReading, KeepingRecordHoldsUnknownKeysInByteOrder) {
    // `b` is given twice and is not declared, so the later 3 wins without an error. Byte order
    // puts `A` (0x41) before `a` (0x61).
    const std::string input = R"({"b":1,"id":"k","A":[2],"a":{"z":1,"y":2},"b":3})";
    for (bool from_value : {false, true}) {
        Keeper k = from_value ? rec::from_value<Keeper>(json::parse(input)) : rec::from_bytes<Keeper>(input);
        // The text writers emit the declared fields first and then the kept keys. The JSON value
        // below is one sorted object, so there `id` comes after `b`.
        EXPECT_EQ(rec::to_compact(k), R"({"id":"k","A":[2],"a":{"y":2,"z":1},"b":3})");
        EXPECT_EQ(rec::to_pretty(k),
                  "{\n  \"id\": \"k\",\n  \"A\": [\n    2\n  ],\n  \"a\": {\n    \"y\": 2,\n    \"z\": 1\n  },\n"
                  "  \"b\": 3\n}");
        EXPECT_EQ(json::to_compact(rec::to_value(k)), R"({"A":[2],"a":{"y":2,"z":1},"b":3,"id":"k"})");
    }
    // Keeping unknown keys doesn't loosen the rule for declared ones: a second `id` is still
    // refused from bytes. From the parsed value it reads, since parsing already kept just the last
    // one.
    check_routes<Keeper>({
        {R"(["k"])", "invalid type: sequence, expected struct Keeper at line 1 column 5",
         "invalid type: sequence, expected struct Keeper"},
        {R"({"id":"k","id":"k"})", "duplicate field `id` at line 1 column 14", "ok"},
        // Kept values are read into the record: UTF-8 is checked.
        {"{\"id\":\"k\",\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 17", ""},
    });
    // A kept value spends the nesting budget; the record's own object is the first level.
    EXPECT_EQ(bytes_error<Keeper>(R"({"id":"k","x":)" + nested(126) + "}"), "ok");
    // The record is level 1, so 126 arrays reach level 127 and pass, and 127 arrays reach 128 and
    // fail. The prefix is 14 bytes long, so the 127th opening bracket is byte 141.
    EXPECT_EQ(bytes_error<Keeper>(R"({"id":"k","x":)" + nested(127) + "}"),
              "recursion limit exceeded at line 1 column 141");
}

TEST(RecordReading, NestingLimitAndDeepSkippedValues) {
    // `any` is a declared field and its value is stored, so it counts against the nesting limit.
    // The prefix is 40 bytes long, and the bracket that goes too deep is byte 40 + 127 = 167.
    const std::string prefix = R"({"name":"a","flag":true,"list":[],"any":)";
    EXPECT_EQ(bytes_error<Kinds>(prefix + nested(126) + "}"), "ok");
    EXPECT_EQ(bytes_error<Kinds>(prefix + nested(127) + "}"), "recursion limit exceeded at line 1 column 167");
    // An unknown key's value is skipped without budget or recursion, however deep.
    std::string deep_arrays = nested(100000);
    std::string deep_objects;
    // Each round opens an object and an array, so this value is 200000 levels deep. It mixes both
    // container kinds, which the skipping code has to close in the right order.
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"k\":[";
    for (int i = 0; i < 100000; ++i) deep_objects += "]}";
    EXPECT_EQ(bytes_error<Kinds>(R"({"junk":)" + deep_arrays + "," + kKindsMin.substr(1)), "ok");
    EXPECT_EQ(bytes_error<Kinds>(R"({"junk":)" + deep_objects + "," + kKindsMin.substr(1)), "ok");
    // The same check on a record from the manifest parts, in which `x` is not a declared key.
    EXPECT_EQ(bytes_error<records::CoverImage>(R"({"kind":"k","x":)" + deep_arrays + "}"), "ok");
    // ... and its syntax errors are still found, deep down.
    EXPECT_EQ(bytes_error<Kinds>(R"({"junk":)" + std::string(100000, '[')),
              "EOF while parsing a list at line 1 column 100008");
    // `{"junk":` is 8 bytes, followed by 100000 brackets and `1,]`; the closing bracket after the
    // comma is byte 100011. Finding this error requires knowing that the innermost open container
    // is an array.
    EXPECT_EQ(bytes_error<Kinds>(R"({"junk":)" + std::string(100000, '[') + "1,]"),
              "trailing comma at line 1 column 100011");
    // A deep value of the wrong type is named without recursion.
    EXPECT_EQ(bytes_error<Kinds>(R"({"name":)" + deep_arrays + "}"),
              "invalid type: sequence, expected a string at line 1 column 200008");
}

TEST(RecordReading, BytesAndTextRoutes) {
    const std::string input = "{\"name\":\"x\xff\",\"flag\":true,\"list\":[]}";
    // from_text does not check UTF-8 and passes the stray 0xff byte through into the string.
    // Callers of this route have to ensure valid UTF-8 themselves if they need it.
    EXPECT_EQ(rec::from_text<Kinds>(input).name, "x\xff");
    // The column is that of the closing quote (byte 12), not of the bad byte at 11.
    EXPECT_EQ(bytes_error<Kinds>(input), "invalid unicode code point at line 1 column 12");
    // Otherwise both routes read the same record with the same errors.
    const std::string good = R"({"name":"n","flag":true,"list":["a"],"note":null})";
    EXPECT_EQ(rec::to_compact(rec::from_text<Kinds>(good)), rec::to_compact(rec::from_bytes<Kinds>(good)));
    try {
        rec::from_text<Kinds>(R"({"name":"a","name":"b"})");
        // Reached when the duplicate key raises no error. FAIL() returns from the test body and
        // doesn't throw, so the handler below cannot swallow it.
        FAIL();
    } catch (const json::ParseError& e) {
        EXPECT_EQ(std::string(e.what()), "duplicate field `name` at line 1 column 18");
    }
}

TEST(RecordWriting, WriteRulesAndLayouts) {
    // Everything is at its initial value, so four rules drop their keys and `kept` remains. The
    // object stays valid with the first key omitted: no stray comma is written.
    Omits empty;
    EXPECT_EQ(rec::to_compact(empty), R"({"kept":null})");
    EXPECT_EQ(rec::to_pretty(empty), "{\n  \"kept\": null\n}");
    // Aggregate initialisation follows the member order none, empty, flag, count, kept; reordering
    // the members of Omits would break or change this line.
    Omits full{"n", {"e"}, true, 3, "k"};
    EXPECT_EQ(rec::to_compact(full), R"({"none":"n","empty":["e"],"flag":true,"count":3,"kept":"k"})");
    // A text key and an empty list: four lines, no final line break.
    Kinds k;
    k.name = "a/\xc3\xa9\x1f";
    EXPECT_EQ(rec::to_pretty(k),
              "{\n"
              "  \"name\": \"a/\xc3\xa9\\u001f\",\n"
              "  \"flag\": false,\n"
              "  \"list\": [],\n"
              "  \"inner\": {\n"
              "    \"id\": \"\",\n"
              "    \"n\": 0\n"
              "  },\n"
              "  \"counts\": {},\n"
              "  \"shade\": \"light\",\n"
              "  \"note\": null,\n"
              "  \"any\": null\n"
              "}");
    // Starts with text already in the buffer to show that append_compact adds to it and does not
    // clear it.
    std::string out = "[";
    rec::append_compact(out, Pair{"x", 1, true});
    EXPECT_EQ(out, R"([{"a":"x","b":1,"c":true})");
    // The record's JSON value sorts its keys.
    EXPECT_EQ(json::to_compact(rec::to_value(Pair{"x", 1, true})), R"({"a":"x","b":1,"c":true})");
    // Same record as above, where the table order began with `none`; as a JSON value its keys are
    // sorted and `count` comes first.
    EXPECT_EQ(json::to_compact(rec::to_value(full)), R"({"count":3,"empty":["e"],"flag":true,"kept":"k","none":"n"})");
}

TEST(RecordReading, RepeatedMapKeyReplacesAKeepingRecordWhole) {
    // The later value wins whole: no unknown key of the earlier one survives.
    const std::string input = R"({"byName":{"x":{"id":"a","p":1},"x":{"id":"b","q":2}}})";
    // From the parsed value the first `x` is gone before the record is read, so the bytes route is
    // the one that must discard the earlier Keeper, including its `p`.
    for (bool from_value : {false, true}) {
        Shelf s = from_value ? rec::from_value<Shelf>(json::parse(input)) : rec::from_bytes<Shelf>(input);
        EXPECT_EQ(rec::to_compact(s), R"({"byName":{"x":{"id":"b","q":2}}})");
    }
}

TEST(RecordReading, SequencesInSequencesOfTheirOwnTypeAndAfterAFailedRead) {
    // Written without spaces and in table order, so that the text can be compared directly with
    // the writer's output. The branches have two and one children, which would reveal elements
    // that ended up at the wrong level.
    const std::string tree = R"({"name":"root","children":[{"name":"a","children":[{"name":"a1","children":[]},)"
                             R"({"name":"a2","children":[]}]},{"name":"b","children":[{"name":"b1","children":[]}]}]})";
    struct Case {
        const char* input;
        const char* error;
    };
    // Each fails inside nested sequences, with elements already read on every level.
    const Case failing[] = {
        {R"({"name":"x","children":[{"name":"y","children":[{"name":"z","children":[]},7]}]})",
         "invalid type: integer `7`, expected struct Branch at line 1 column 76"},
        {R"({"name":"x","children":[{"name":"y","children":[]},{"name":"w","children":[{"name":"z","children":[])",
         "EOF while parsing an object at line 1 column 100"},
    };
    // A good read follows each failed one on purpose. If the reader held on to partly filled
    // sequences between calls, elements such as `y` or `z` would turn up in the tree.
    for (const Case& c : failing) {
        EXPECT_EQ(bytes_error<Branch>(c.input), c.error);
        // Nothing of the failed read shows up in the next one.
        const Branch root = rec::from_bytes<Branch>(tree);
        // An ASSERT, because the next lines index into `children` and would read out of bounds if
        // it were too short.
        ASSERT_EQ(root.children.size(), 2u);
        EXPECT_EQ(root.children[0].children.size(), 2u);
        EXPECT_EQ(root.children[1].children[0].name, "b1");
        EXPECT_EQ(rec::to_compact(root), tree);
    }
}

TEST(RecordReading, RepeatedMapKeyReplacesTheTextOfAString) {
    // The later text replaces the earlier one in the same string, from short
    // to long, long to short, and through escapes.
    const std::string long_text(40, 'l');
    const std::string input = R"({"a":"s","a":")" + long_text + R"(","b":")" + long_text + R"(","b":"t",)" +
                              R"("c":"\u00e9)" + long_text + R"(","c":"","d":"x\ny","d":")" + long_text + "\"}";
    // The document here is a bare map and not a record, hence document_from_bytes. Its keys are
    // data, so repeating them is no duplicate-field error.
    const auto texts = rec::document_from_bytes<std::map<std::string, std::string>>(input);
    EXPECT_EQ(texts, (std::map<std::string, std::string>{
                         {"a", long_text}, {"b", "t"}, {"c", ""}, {"d", long_text}}));
}
