// Every argument kind taken from the payload, with the exact rejection texts;
// the body runs only when every argument was taken.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/city_download_state.h"
#include "dispatch/args.h"
#include "dispatch/registry.h"
#include "harness.h"
#include "records/manifest_parts.h"
#include "records/shell_records.h"

using namespace orvik;
using namespace orvik::dispatch;
using orvik::testing::DispatchHarness;
using orvik::testing::rejection_text;

namespace {

// Registers small probe commands, sends them payloads through the dispatcher and compares the
// answer or rejection text exactly. Each probe declares where its parameters come from, and its
// body echoes what it got, so a decoded value shows up in the answer. Most bodies also raise this
// counter, which lets the table test prove that a rejected call stopped before the body. The
// counter is shared by the whole program and is not reset, so a test must compare it with a value
// taken just before its call.
std::atomic<int> body_runs{0};

// One probe command per kind; each echoes what it received so that the
// decoded value can be checked.
void register_probes(Registry& r) {
    // The sources after the function match its parameters in order. The app handle fills the first
    // one and takes nothing from the payload, and the key names the member that fills the second.
    r.add("probe_text", RunClass::Sync, [](app::App&, std::string s) { ++body_runs; return s; }, app_handle(),
          arg<std::string>("folderName"));
    // The optional type is what permits a missing member. The same key without it, as in
    // probe_text, is a rejection.
    r.add("probe_optional_text", RunClass::Sync, [](app::App&, std::optional<std::string> s) { ++body_runs; return s; },
          app_handle(), arg<std::optional<std::string>>("folderName"));
    r.add("probe_bool", RunClass::Sync, [](app::App&, bool b) { ++body_runs; return b; }, app_handle(),
          arg<bool>("archived"));
    r.add("probe_optional_bool", RunClass::Sync, [](app::App&, std::optional<bool> b) { ++body_runs; return b; },
          app_handle(), arg<std::optional<bool>>("onlyIfChanged"));
    // Echoed as a number, so the table can check that the largest 32-bit value, 4294967295, comes
    // through unchanged.
    r.add("probe_u32", RunClass::Sync, [](app::App&, std::uint32_t n) { ++body_runs; return n; }, app_handle(),
          arg<std::uint32_t>("days"));
    r.add("probe_texts", RunClass::Sync, [](app::App&, std::vector<std::string> v) { ++body_runs; return v; },
          app_handle(), arg<std::vector<std::string>>("order"));
    r.add("probe_floats", RunClass::Sync, [](app::App&, std::vector<float> v) { ++body_runs; return v; },
          app_handle(), arg<std::vector<float>>("samples"));
    // Bytes travel as a JSON list of numbers here, and not as a raw body.
    r.add("probe_bytes", RunClass::Sync,
          [](app::App&, std::vector<std::uint8_t> v) {
              ++body_runs;
              // Widened to 32-bit numbers so that the answer is an ordinary number list, such as
              // [0,127,255].
              return std::vector<std::uint32_t>(v.begin(), v.end());
          },
          app_handle(), arg<std::vector<std::uint8_t>>("bytes"));
    // Takes the member as it is, with no type to enforce, which leaves absence as the one failure
    // that concerns this argument.
    r.add("probe_any_json", RunClass::Sync, [](app::App&, json::Value v) { ++body_runs; return v; }, app_handle(),
          arg<json::Value>("document"));
    // The record is read and then written again, so the answer shows how both its object and its
    // array form were understood.
    r.add("probe_record", RunClass::Sync, [](app::App&, records::WindowState s) { ++body_runs; return s; },
          app_handle(), arg<records::WindowState>("state"));
    r.add("probe_optional_record", RunClass::Sync,
          [](app::App&, std::optional<records::SeriesMembership> s) { ++body_runs; return s; }, app_handle(),
          arg<std::optional<records::SeriesMembership>>("request"));
    // The answer spells out members that the input left out, as null, which shows that each
    // element went through the record's reader.
    r.add("probe_records", RunClass::Sync,
          [](app::App&, std::vector<records::CoverImage> v) { ++body_runs; return v; }, app_handle(),
          arg<std::vector<records::CoverImage>>("covers"));
    // The first parameter is a managed state object and not the app. Setting the target and
    // reading it back shows that the body received a usable object by reference.
    r.add("probe_state", RunClass::Sync,
          [](app::CityDownloadState& s, std::string name) {
              ++body_runs;
              s.set_target(name);
              return s.target();
          },
          managed<app::CityDownloadState>(), arg<std::string>("folderName"));
    // The raw request passes to the body without decoding, so the checks on payload and header are
    // the body's own and their order decides which text is seen.
    r.add("probe_raw", RunClass::Sync,
          [](app::App&, RawRequest raw) {
              ++body_runs;
              // Tested before the header: a call with JSON and no header is answered with this
              // text and not with the one about x-folder.
              if (!raw.payload.is_raw()) throw Error("Expected raw bytes.");
              auto folder = raw.header_text("x-folder");
              if (!folder) throw Error("Missing x-folder");
              // Joins the header and the bytes with a colon, so one string shows both, for example
              // "a:x" for header a and body x.
              return fmt::format("{}:{}", *folder, raw.payload.bytes());
          },
          app_handle(), raw_request({{"x-folder", RequestHeader::Required, "the folder"}}));
    // Declares x-folder but asks for x-other. The fallback "none" would appear if an undeclared
    // header were treated as merely absent, and the test below expects a rejection instead.
    r.add("probe_undeclared_header", RunClass::Sync,
          [](RawRequest raw) { return std::string(raw.header_bytes("x-other").value_or("none")); },
          raw_request({{"x-folder", RequestHeader::Required, "the folder"}}));
    // Several arguments: the first that fails decides.
    r.add("probe_several", RunClass::Sync,
          [](app::App&, std::string, std::uint32_t, records::WindowState) { ++body_runs; }, app_handle(),
          arg<std::string>("folderName"), arg<std::uint32_t>("count"), arg<records::WindowState>("state"));
    r.add("probe_all_optional", RunClass::Sync,
          [](app::App&, std::optional<std::string> a, std::optional<bool> b) {
              ++body_runs;
              // The suffix depends on whether the boolean is present and not on its value: sceneId
              // "s1" with auto true gives "s1+b", and false would give the same.
              return a.value_or("none") + (b ? "+b" : "");
          },
          app_handle(), arg<std::optional<std::string>>("sceneId"), arg<std::optional<bool>>("auto"));
}

// Stands for a raw body "abc" in place of JSON.
constexpr const char* kRaw = "<raw>";

// Builds the outer frame that every argument rejection shares: the key, the command, then the
// reason.
std::string invalid(const char* command, const char* key, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}
// The reason repeats the command and key already in the frame, so for probe_text the text ends in
// "command probe_text missing required key folderName".
std::string missing(const char* command, const char* key) {
    return invalid(command, key, fmt::format("command {} missing required key {}", command, key));
}
// The reason for a raw body sent to a command that wants named members. It differs from the
// missing key text, since a raw body has no members to look for.
std::string bytes_payload(const char* command, const char* key) {
    return invalid(command, key,
                   fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                               key));
}

// Numbers carry a decimal part, as in 800.0, because that is how the record writes them. The same
// text can therefore serve as input and as expected answer.
const std::string kWindow = R"({"x":1.5,"y":-2.0,"width":800.0,"height":600.0,"maximized":true})";

}  // namespace

// Walks one table of calls, so that a new argument kind or text needs a probe and some rows but no
// new test code.
TEST(ArgumentDecoding, EveryKindWithItsTexts) {
    struct Row {
        const char* command;
        // JSON text as the page would send it, or the marker for a raw body.
        std::string payload;
        // The full answer text or the full rejection text, depending on the flag below. Both are
        // compared in whole, so a changed word in a message fails the row.
        std::string expected;
        // Needed because the two kinds of expected text cannot be told apart by their content.
        bool rejected;
    };
    // Some rules the rows fix: keys are case-sensitive and unknown members are ignored. A number
    // of the right kind outside the range is an invalid value (4294967296 for u32), while a
    // fraction is an invalid type, even 7.0. Null and absence are equal for optional arguments,
    // but a wrong type is still rejected. JSON that is not an object acts as if it had no members,
    // so required keys are missing and optional ones are empty. A raw body is rejected even when
    // every argument is optional.
    const std::vector<Row> rows = {
        // text
        {"probe_text", R"({"folderName":"Book.orvikproj"})", R"("Book.orvikproj")", false},
        {"probe_text", R"({"folderName":""})", R"("")", false},
        {"probe_text", R"({})", missing("probe_text", "folderName"), true},
        {"probe_text", R"({"folderName":5})",
         invalid("probe_text", "folderName", "invalid type: integer `5`, expected a string"), true},
        {"probe_text", R"({"folderName":null})",
         invalid("probe_text", "folderName", "invalid type: null, expected a string"), true},
        {"probe_text", R"({"folderName":["a"]})",
         invalid("probe_text", "folderName", "invalid type: sequence, expected a string"), true},
        {"probe_text", R"(["Book.orvikproj"])", missing("probe_text", "folderName"), true},
        {"probe_text", R"("Book.orvikproj")", missing("probe_text", "folderName"), true},
        {"probe_text", R"(null)", missing("probe_text", "folderName"), true},
        {"probe_text", kRaw, bytes_payload("probe_text", "folderName"), true},
        {"probe_text", R"({"FolderName":"a"})", missing("probe_text", "folderName"), true},
        {"probe_text", R"({"folderName":"a","unknown":{"deep":[1,2]}})", R"("a")", false},
        // optional text
        {"probe_optional_text", R"({})", "null", false},
        {"probe_optional_text", R"({"folderName":null})", "null", false},
        {"probe_optional_text", R"({"folderName":"A"})", R"("A")", false},
        {"probe_optional_text", R"({"folderName":5})",
         invalid("probe_optional_text", "folderName", "invalid type: integer `5`, expected a string"), true},
        {"probe_optional_text", R"([1])", "null", false},
        {"probe_optional_text", kRaw, bytes_payload("probe_optional_text", "folderName"), true},
        // boolean and optional boolean
        {"probe_bool", R"({"archived":false})", "false", false},
        {"probe_bool", R"({"archived":"true"})",
         invalid("probe_bool", "archived", "invalid type: string \"true\", expected a boolean"), true},
        {"probe_bool", R"({"archived":null})",
         invalid("probe_bool", "archived", "invalid type: null, expected a boolean"), true},
        {"probe_bool", R"({"archived":1})",
         invalid("probe_bool", "archived", "invalid type: integer `1`, expected a boolean"), true},
        {"probe_bool", R"({})", missing("probe_bool", "archived"), true},
        {"probe_optional_bool", R"({"onlyIfChanged":null})", "null", false},
        {"probe_optional_bool", R"({"onlyIfChanged":true})", "true", false},
        {"probe_optional_bool", R"({"onlyIfChanged":0})",
         invalid("probe_optional_bool", "onlyIfChanged", "invalid type: integer `0`, expected a boolean"), true},
        // unsigned 32-bit integer
        {"probe_u32", R"({"days":0})", "0", false},
        {"probe_u32", R"({"days":4294967295})", "4294967295", false},
        {"probe_u32", R"({"days":4294967296})",
         invalid("probe_u32", "days", "invalid value: integer `4294967296`, expected u32"), true},
        {"probe_u32", R"({"days":-1})", invalid("probe_u32", "days", "invalid value: integer `-1`, expected u32"),
         true},
        {"probe_u32", R"({"days":2.5})",
         invalid("probe_u32", "days", "invalid type: floating point `2.5`, expected u32"), true},
        {"probe_u32", R"({"days":7.0})",
         invalid("probe_u32", "days", "invalid type: floating point `7.0`, expected u32"), true},
        {"probe_u32", R"({"days":"7"})", invalid("probe_u32", "days", "invalid type: string \"7\", expected u32"),
         true},
        {"probe_u32", R"({"days":null})", invalid("probe_u32", "days", "invalid type: null, expected u32"), true},
        // list of texts
        {"probe_texts", R"({"order":[]})", "[]", false},
        {"probe_texts", R"({"order":["b","a","b"]})", R"(["b","a","b"])", false},
        {"probe_texts", R"({"order":"a"})",
         invalid("probe_texts", "order", "invalid type: string \"a\", expected a sequence"), true},
        {"probe_texts", R"({"order":["a",1]})",
         invalid("probe_texts", "order", "invalid type: integer `1`, expected a string"), true},
        {"probe_texts", R"({"order":null})", invalid("probe_texts", "order", "invalid type: null, expected a sequence"),
         true},
        // list of 32-bit floats: integers are samples too
        {"probe_floats", R"({"samples":[0,1,-1,0.5]})", "[0.0,1.0,-1.0,0.5]", false},
        {"probe_floats", R"({"samples":[0.1]})", "[0.1]", false},
        {"probe_floats", R"({"samples":[0,"a"]})",
         invalid("probe_floats", "samples", "invalid type: string \"a\", expected f32"), true},
        {"probe_floats", R"({"samples":{}})",
         invalid("probe_floats", "samples", "invalid type: map, expected a sequence"), true},
        // bytes
        {"probe_bytes", R"({"bytes":[]})", "[]", false},
        {"probe_bytes", R"({"bytes":[0,127,255]})", "[0,127,255]", false},
        {"probe_bytes", R"({"bytes":[1,256]})",
         invalid("probe_bytes", "bytes", "invalid value: integer `256`, expected u8"), true},
        {"probe_bytes", R"({"bytes":[-1]})", invalid("probe_bytes", "bytes", "invalid value: integer `-1`, expected u8"),
         true},
        {"probe_bytes", R"({"bytes":[1.5]})",
         invalid("probe_bytes", "bytes", "invalid type: floating point `1.5`, expected u8"), true},
        {"probe_bytes", R"({"bytes":"AAEC"})",
         invalid("probe_bytes", "bytes", "invalid type: string \"AAEC\", expected a sequence"), true},
        {"probe_bytes", kRaw, bytes_payload("probe_bytes", "bytes"), true},
        // any JSON value: null is a value; objects come back with sorted keys
        {"probe_any_json", R"({"document":null})", "null", false},
        {"probe_any_json", R"({"document":{"b":1,"a":{"d":[{"z":1,"y":2}],"c":2}}})",
         R"({"a":{"c":2,"d":[{"y":2,"z":1}]},"b":1})", false},
        {"probe_any_json", R"({"document":{"a":1,"a":2}})", R"({"a":2})", false},
        {"probe_any_json", R"({})", missing("probe_any_json", "document"), true},
        // named record: object or array form, by its reader
        {"probe_record", "{\"state\":" + kWindow + "}", kWindow, false},
        {"probe_record", R"({"state":[1,2,800,600,false]})",
         R"({"x":1.0,"y":2.0,"width":800.0,"height":600.0,"maximized":false})", false},
        {"probe_record", R"({"state":{"x":1,"y":2,"width":800,"height":600}})",
         invalid("probe_record", "state", "missing field `maximized`"), true},
        {"probe_record", R"({"state":{"x":1,"y":2,"width":800,"height":600,"maximized":1}})",
         invalid("probe_record", "state", "invalid type: integer `1`, expected a boolean"), true},
        {"probe_record", R"({"state":"x"})",
         invalid("probe_record", "state", "invalid type: string \"x\", expected struct WindowState"), true},
        {"probe_record", R"({"state":null})",
         invalid("probe_record", "state", "invalid type: null, expected struct WindowState"), true},
        {"probe_record", R"({})", missing("probe_record", "state"), true},
        // optional record
        {"probe_optional_record", R"({})", "null", false},
        {"probe_optional_record", R"({"request":null})", "null", false},
        {"probe_optional_record",
         R"({"request":{"seriesId":"s","number":2,"links":{"characters":true,"lore":false,"research":false}}})",
         R"({"seriesId":"s","number":2,"links":{"characters":true,"lore":false,"research":false}})", false},
        {"probe_optional_record", R"({"request":{"number":2}})",
         invalid("probe_optional_record", "request", "missing field `seriesId`"), true},
        {"probe_optional_record", R"({"request":7})",
         invalid("probe_optional_record", "request", "invalid type: integer `7`, expected struct SeriesMembership"),
         true},
        // list of records: one refused element fails the whole argument
        {"probe_records", R"({"covers":[{"kind":"generated"},{"kind":"uploaded","path":"cover.jpg"}]})",
         R"([{"kind":"generated","path":null,"generatedSeed":null},{"kind":"uploaded","path":"cover.jpg","generatedSeed":null}])",
         false},
        {"probe_records", R"({"covers":[{"kind":"generated"},{"path":"x"}]})",
         invalid("probe_records", "covers", "missing field `kind`"), true},
        {"probe_records", R"({"covers":{"kind":"generated"}})",
         invalid("probe_records", "covers", "invalid type: map, expected a sequence"), true},
        // managed state before the payload member
        {"probe_state", R"({"folderName":"A.orvikproj"})", R"("A.orvikproj")", false},
        {"probe_state", R"({})", missing("probe_state", "folderName"), true},
        // several arguments: the first failure in parameter order wins
        {"probe_several", R"({"count":"x","state":5})", missing("probe_several", "folderName"), true},
        {"probe_several", R"({"folderName":1,"count":"x"})",
         invalid("probe_several", "folderName", "invalid type: integer `1`, expected a string"), true},
        {"probe_several", R"({"folderName":"a","count":"x","state":5})",
         invalid("probe_several", "count", "invalid type: string \"x\", expected u32"), true},
        {"probe_several", R"({"folderName":"a","count":1})", missing("probe_several", "state"), true},
        {"probe_several", kRaw, bytes_payload("probe_several", "folderName"), true},
        {"probe_several", "{\"folderName\":\"a\",\"count\":1,\"state\":" + kWindow + "}", "null", false},
        // a payload that is not an object leaves only optional arguments to run
        {"probe_all_optional", R"([1,2])", R"("none")", false},
        {"probe_all_optional", R"({"sceneId":"s1","auto":true})", R"("s1+b")", false},
        {"probe_all_optional", kRaw, bytes_payload("probe_all_optional", "sceneId"), true},
    };

    // One harness serves all rows, so a rejected call must also leave the dispatcher fit for the
    // next one.
    DispatchHarness h;
    register_probes(h.registry());
    for (const Row& row : rows) {
        // Names the failing row by command and payload, as every row reports from the same few
        // lines.
        SCOPED_TRACE(std::string(row.command) + " " + row.payload);
        // The marker is compared as text, and it is not valid JSON, so no real payload in the
        // table can be mistaken for it.
        Payload payload = row.payload == kRaw ? Payload::raw("abc") : orvik::testing::json_payload(row.payload);
        // Taken anew for each row, because earlier rows and other tests have already raised the
        // counter.
        int before = body_runs.load();
        Answer a = h.call(orvik::testing::make_request(row.command, std::move(payload)));
        if (row.rejected) {
            EXPECT_EQ(rejection_text(a), row.expected);
            // An equal count proves that decoding failed before the body was entered, and not that
            // the body ran and its answer was dropped.
            EXPECT_EQ(body_runs.load(), before) << "the body ran after an argument error";
        } else {
            // A rejection has another kind, so this catches a call that failed where an answer was
            // expected.
            EXPECT_EQ(a.kind, AnswerKind::Json);
            EXPECT_EQ(a.body, row.expected);
            // Exactly one run: a body that was skipped or called twice would fail here.
            EXPECT_EQ(body_runs.load(), before + 1);
        }
    }
}

TEST(ArgumentDecoding, RawBodyAndHeadersReachTheBodyUnread) {
    DispatchHarness h;
    register_probes(h.registry());

    Headers headers;
    // Sent with capitals while the probe asks for x-folder, so the lookup must ignore case.
    headers.add("X-Folder", "Book.orvikproj");
    // The length is given because the body starts with a zero byte, which would otherwise end the
    // string at once and leave the payload empty.
    Answer a = h.call(orvik::testing::make_request("probe_raw", Payload::raw(std::string("\0\x01", 2)), headers));
    EXPECT_EQ(a.kind, AnswerKind::Json);
    // The answer is parsed first because JSON has to escape control characters. The length is 17:
    // fourteen characters of the name, the colon and the two bytes.
    EXPECT_EQ(json::parse(a.body).as_string(), std::string("Book.orvikproj:\0\x01", 17));

    // A JSON payload or a missing header is the body's own refusal.
    EXPECT_EQ(rejection_text(h.call("probe_raw", "{}")), "Expected raw bytes.");
    // The body is raw this time, so the probe gets past its first check and stops at the absent
    // header.
    EXPECT_EQ(rejection_text(h.call(orvik::testing::make_request("probe_raw", Payload::raw("x")))), "Missing x-folder");

    Headers bad;
    // The last two bytes are one accented letter in UTF-8. Header text is limited to plain ASCII,
    // so asking for it as text fails, with a message that differs from that of a missing header.
    bad.add("x-folder", "caf\xc3\xa9");
    EXPECT_EQ(rejection_text(h.call(orvik::testing::make_request("probe_raw", Payload::raw("x"), bad))),
              "failed to convert header to a str");
    Headers tab;
    // A tab, a space and a tilde lie at the edges of what is still accepted as header text, and
    // they must arrive unchanged.
    tab.add("x-folder", "a\tb ~");
    EXPECT_EQ(json::parse(h.call(orvik::testing::make_request("probe_raw", Payload::raw("x"), tab)).body).as_string(),
              "a\tb ~:x");
}


// A body can read only the headers that its row declares, so that the
// reference, which lists the declared ones, names every header it reads.
TEST(ArgumentDecoding, AHeaderThatTheRowDoesNotDeclareCannotBeRead) {
    DispatchHarness h;
    register_probes(h.registry());

    Headers headers;
    // The header really is sent, so the rejection comes from the missing declaration and not from
    // absence.
    headers.add("x-other", "sent");
    const std::string text =
        rejection_text(h.call(orvik::testing::make_request("probe_undeclared_header", Payload::raw("x"), headers)));
    // Looks for the sentence within the text and does not compare the whole, so wording around it
    // may change. The full text is printed when the search fails.
    EXPECT_NE(text.find("the request header x-other is read but not declared in the command's row"),
              std::string::npos)
        << text;
}
TEST(ArgumentDecoding, RowsListTheirArgumentsInParameterOrder) {
    // A bare registry is enough, because rows can be inspected without a running dispatcher.
    Registry r;
    register_probes(r);
    const CommandRow* row = r.find("probe_several");
    // Stops the test if the row is absent, as the loop below would otherwise follow a null
    // pointer.
    ASSERT_NE(row, nullptr);
    std::vector<std::string> keys;
    for (const auto& a : row->args) keys.push_back(a.key);
    // The app handle is listed too, under the key "app", although the payload does not supply it.
    // Code that reads a row's arguments must expect such an entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "folderName", "count", "state"}));
    // The name is already taken, and the different signature does not make it a separate command.
    // Adding it again throws instead of replacing the first row.
    EXPECT_THROW(r.add("probe_text", RunClass::Sync, [](app::App&) {}, app_handle()), std::logic_error);
}
