// The bridge's wire form: which pages may call, how calls become requests
// and answers become responses, and where the web view may go.
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_script.h"

using namespace orvik;
using namespace orvik::shell;

TEST(BridgeUrls, SplitKeepsThePathAsItStands) {
    // Scheme and host come back in lower case so that they can be compared directly. The path
    // keeps its case and its %20, and the query and fragment are cut off.
    auto parts = split_url("ORVIK://App/assets/a%20b.js?x=1#top");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "orvik");
    EXPECT_EQ(parts->host, "app");
    EXPECT_EQ(parts->path, "/assets/a%20b.js");

    // An address that ends at its host gives an empty path, not "/".
    parts = split_url("orvik://app");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->path, "");
    // No "//" follows the first colon here, so there is no host, and the address inside the blob
    // is not split any further.
    parts = split_url("blob:orvik://app/5d0c");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "blob");
    EXPECT_EQ(parts->host, "");
    EXPECT_FALSE(split_url("no scheme here"));
    EXPECT_FALSE(split_url(":empty"));
    // The slash is added only when the page name lacks one, so both spellings give a single slash
    // behind the host.
    EXPECT_EQ(app_page_url("index.html"), "orvik://app/index.html");
    EXPECT_EQ(app_page_url("/vendor/fmg/index.html"), "orvik://app/vendor/fmg/index.html");
}

TEST(BridgeUrls, NavigationRuleKeepsTheViewOnOurOwnPages) {
    struct Case {
        const char* url;
        bool stays;
    };
    // A blob address is judged by the address inside it, which is why one of ours stays and one
    // from another site doesn't. An address that fits none of the allowed forms, the empty one
    // included, leaves the view.
    const Case cases[] = {
        {"orvik://app/index.html", true},
        {"orvik://app/vendor/fmg/index.html", true},
        {"blob:orvik://app/8e5fad6d-9579-42e6-ab4b-0be068b820f8", true},  // a download the page made
        {"data:image/png;base64,iVBORw0KGgo=", true},
        {"https://example.com/", false},
        {"http://app/index.html", false},  // our host name under another scheme is not us
        {"blob:https://example.com/8e5f", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(navigation_stays_in_view(c.url), c.stays) << c.url;
}

TEST(BridgeUrls, CallOriginTakesOriginThenRefererThenTheView) {
    using Opt = std::optional<std::string>;
    // The first of the three that is present decides alone. The view's own address counts only
    // when the request has neither an Origin nor a Referer.
    EXPECT_TRUE(call_origin(Opt(), Opt(), "orvik://app/index.html").local);
    EXPECT_TRUE(call_origin(Opt(), Opt("orvik://app/index.html"), "orvik://app/").local);
    EXPECT_TRUE(call_origin(Opt("orvik://app"), Opt(), "orvik://app/").local);

    // A foreign Origin wins over a Referer and a view that are both local, and the address handed
    // back is the one that decided.
    const config::CallOrigin remote = call_origin(Opt("https://evil.example"), Opt("orvik://app/"), "orvik://app/");
    EXPECT_FALSE(remote.local);
    EXPECT_EQ(remote.url, "https://evil.example");
    EXPECT_FALSE(call_origin(Opt(), Opt("https://evil.example/page"), "orvik://app/").local);
    EXPECT_FALSE(call_origin(Opt(), Opt(), "https://evil.example/").local);
    // The scheme alone is not enough: the host has to be app as well.
    EXPECT_FALSE(call_origin(Opt(), Opt(), "orvik://other/").local);
}

TEST(BridgeUrls, IpcPathsNameTheCommand) {
    EXPECT_EQ(ipc_command("/__orvik/ipc/write_scene"), "write_scene");
    // The name is decoded after the prefix is taken off: %3A becomes a colon and %7C a bar.
    EXPECT_EQ(ipc_command("/__orvik/ipc/plugin%3Awindow%7Cinner_size"), "plugin:window|inner_size");
    EXPECT_FALSE(ipc_command("/__orvik/ipc/"));
    // A broken escape, with wrong digits or cut short, gives no command at all rather than a name
    // with the raw text in it.
    EXPECT_FALSE(ipc_command("/__orvik/ipc/bad%zz"));
    EXPECT_FALSE(ipc_command("/__orvik/ipc/cut%4"));
    EXPECT_FALSE(ipc_command("/index.html"));
    // Decoding is a single pass: the % that comes from %25 is not read as the start of another
    // escape.
    EXPECT_EQ(percent_decode("a%2Fb%25"), "a/b%");
}

TEST(BridgeCalls, JsonCallsBecomeJsonPayloads) {
    BridgeCall call{"read_scene",
                    {{"X-Orvik-Token", "secret"}, {"x-orvik-payload", "json"}, {"Referer", "orvik://app/"}},
                    R"({"folderName":"A.orvikproj","sceneId":"s1"})"};
    dispatch::InvokeRequest request = invoke_request_of(call);
    EXPECT_EQ(request.command, "read_scene");
    ASSERT_FALSE(request.payload.is_raw());
    EXPECT_EQ(request.payload.json_value(), json::parse(R"({"folderName":"A.orvikproj","sceneId":"s1"})"));
    // The bridge's own headers stay behind; the page's go on.
    EXPECT_EQ(request.headers.find("x-orvik-token"), nullptr);
    EXPECT_EQ(request.headers.find("x-orvik-payload"), nullptr);
    // The page sent this one as "Referer", so header names are matched without regard to case.
    ASSERT_NE(request.headers.find("referer"), nullptr);

    // An empty body counts as a call without arguments and becomes an empty object. A body that is
    // there but isn't JSON throws instead.
    call.body.clear();
    EXPECT_EQ(invoke_request_of(call).payload.json_value(), json::parse("{}"));
    call.body = "{not json";
    EXPECT_THROW(invoke_request_of(call), Error);
}

TEST(BridgeCalls, RawCallsKeepTheirBytesAndHeaders) {
    // The length is given because the bytes start with a zero, at which a plain literal would end
    // up empty.
    const std::string bytes("\x00\xff\x01png", 6);
    BridgeCall call{"write_painted_raster",
                    {{"x-orvik-payload", "raw"}, {"x-folder", "41"}, {"X-Layer", "62617365"}, {"x-orvik-extra", "1"}},
                    bytes};
    dispatch::InvokeRequest request = invoke_request_of(call);
    ASSERT_TRUE(request.payload.is_raw());
    EXPECT_EQ(request.payload.bytes(), bytes);
    EXPECT_EQ(*request.headers.find("x-folder"), "41");
    EXPECT_EQ(*request.headers.find("x-layer"), "62617365");
    // Of the four headers, x-orvik-payload and x-orvik-extra are dropped. The second has no use in
    // this call, so the whole x-orvik- prefix is kept back, not a list of known names.
    EXPECT_EQ(request.headers.entries().size(), 2u);

    BridgeCall unknown{"write_scene", {{"x-orvik-payload", "form"}}, ""};
    EXPECT_THROW(invoke_request_of(unknown), Error);
    BridgeCall missing{"write_scene", {}, "{}"};
    // The body would parse as JSON, but without the payload header the kind is not guessed from
    // it.
    EXPECT_THROW(invoke_request_of(missing), Error);
}

TEST(BridgeCalls, AnswersCarryTheirKind) {
    HttpAnswer json = http_answer_of(dispatch::Answer::json("[1,2]"));
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    // Compares the whole list, so an answer carries exactly this one header besides its content
    // type.
    EXPECT_EQ(json.headers, (std::vector<std::pair<std::string, std::string>>{{"x-orvik-answer", "json"}}));
    EXPECT_EQ(json.body, "[1,2]");

    const std::string pcm("\x01\x00\xff", 3);
    HttpAnswer raw = http_answer_of(dispatch::Answer::raw(pcm));
    // Raw and JSON answers share status 200, so x-orvik-answer is what sets them apart.
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.content_type, "application/octet-stream");
    EXPECT_EQ(raw.headers.front().second, "raw");
    EXPECT_EQ(raw.body, pcm);

    HttpAnswer rejected = http_answer_of(dispatch::Answer::reject_text("Invalid scene id"));
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(rejected.headers.front().second, "rejection");
    // The text is sent as a JSON string, quotes included, so the page can parse a rejection like
    // any other JSON.
    EXPECT_EQ(rejected.body, R"("Invalid scene id")");

    HttpAnswer refused = refused_call("no");
    EXPECT_EQ(refused.status, 403);
    // A refused call never reached a command, and it carries no x-orvik-answer header, which tells
    // it from a command's own rejection.
    EXPECT_TRUE(refused.headers.empty());
}

TEST(BridgeScript, StringLiteralsAreInertAndReadBack) {
    EXPECT_EQ(js_string_literal("plain"), R"("plain")");
    EXPECT_EQ(js_string_literal("a\"b\\c\nd"), R"("a\"b\\c\nd")");
    // Escaping the < keeps a string from closing the script element it may stand in, while the
    // script still reads the same text back.
    EXPECT_EQ(js_string_literal("</script>"), R"("\u003c/script>")");
    // U+2028 and U+2029 count as line ends in older JavaScript and would break a string literal
    // there.
    EXPECT_EQ(js_string_literal("\xe2\x80\xa8\xe2\x80\xa9"), R"("\u2028\u2029")");
    EXPECT_EQ(js_string_literal(std::string("\x01\x00", 2)), R"("\u0001\u0000")");
    EXPECT_EQ(js_string_literal("\xff"), "\"\xef\xbf\xbd\"");  // not UTF-8: the replacement character

    const std::string script = bridge_script("0123abcd");
    EXPECT_NE(script.find(R"(const TOKEN = "0123abcd";)"), std::string::npos);
    EXPECT_NE(script.find("'orvik://app/__orvik/ipc/'"), std::string::npos);
    EXPECT_NE(script.find("window.top !== window"), std::string::npos);
    // Placeholders are marked with @, so the finished script may not hold that character anywhere,
    // not even in a comment.
    EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left";
    EXPECT_EQ(test_prelude("x").find('@'), std::string::npos);
}

TEST(BridgeCalls, OnlyThisRunsSecretIsAccepted) {
    const std::string secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(token_matches(secret, secret));
    std::string last_differs = secret;
    last_differs.back() = 'e';
    std::string first_differs = secret;
    first_differs.front() = '1';
    // Covers a difference in the last character, one in the first, one character too few (63 of
    // 64), one too many, nothing at all, and zero bytes of the right length. A compare that
    // stopped at the shorter length would let some of these through.
    for (const std::string& given : {last_differs, first_differs, secret.substr(0, 63), secret + "0", std::string(),
                                     std::string(secret.size(), '\0')}) {
        EXPECT_FALSE(token_matches(given, secret)) << given;
    }
    EXPECT_TRUE(token_matches("", ""));
}

TEST(BridgeUrls, OnlyAWholeNumberAbove0BecomesTheTestsBackupInterval) {
    // The accepted text goes into the query as it stands, so "007" keeps its zeros. Anything but
    // digits is turned down as a whole: "5&x=1" would otherwise add a second parameter to the
    // page's address.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"700", "?backupIntervalMs=700"},
        {"999999999", "?backupIntervalMs=999999999"},
        {"007", "?backupIntervalMs=007"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"1000000000", std::nullopt},
        {"-5", std::nullopt},
        {"5&x=1", std::nullopt},
        {"5#", std::nullopt},
        {" 5", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [value, query] : cases)
        EXPECT_EQ(backup_interval_query(value), query) << value.value_or("(unset)");
}

TEST(BridgeUrls, OnlyAWholeNumberAbove0IsATestsSpanOfMilliseconds) {
    // Takes and refuses the same kinds of text as the backup interval but gives a number, so "007"
    // becomes 7. The largest value taken here, 999999999, fits well within 32 bits.
    const std::pair<std::optional<std::string>, std::optional<std::uint32_t>> cases[] = {
        {"1500", 1500u},      {"999999999", 999999999u}, {"007", 7u},           {std::nullopt, std::nullopt},
        {"", std::nullopt},   {"0", std::nullopt},       {"000", std::nullopt}, {"1000000000", std::nullopt},
        {"-5", std::nullopt}, {" 5", std::nullopt},      {"1e3", std::nullopt}, {"5ms", std::nullopt},
    };
    for (const auto& [value, millis] : cases) EXPECT_EQ(test_millis(value), millis) << value.value_or("(unset)");
}
