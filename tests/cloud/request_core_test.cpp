// The request core against the loopback service: what is sent, and every
// form in which an answer or its absence becomes an ErrorBody.
#include <gtest/gtest.h>

#include "base/http_get.h"
#include "cloud/api.h"
#include "cloud/transport.h"
#include "cloud_fixture.h"

namespace orvik::testing {
namespace {

using cloud::Method;

// Scripts an answer for a path, sends a request through the cloud functions, then checks both
// sides: the request the service recorded and the value or ErrorBody the caller got. The address
// comes from an environment variable and the limits and transport from process-wide settings, so a
// test changes these before it sends. Failures fall into three groups: no answer at all is
// "offline", a failing status takes its code and message from the body where it can, and a success
// whose body cannot be read is an unexpected answer.
class RequestCoreTest : public CloudTest {
protected:
    // The ErrorBody of a request that must fail.
    records::ErrorBody failure_of(Method method, const std::string& path) {
        try {
            cloud::cloud_request(method, path, std::nullopt, std::nullopt);
            // This records the failure without leaving the function, so the empty ErrorBody below
            // is returned and a caller's loop goes on to its next case.
            ADD_FAILURE() << path << " succeeded";
        } catch (const BodyError& e) {
            return e.body();
        }
        return {};
    }
};

TEST_F(RequestCoreTest, SendsCompactSortedJsonWithTheFixedHeadersAndTheToken) {
    // Keys are out of order at both levels, so the expected body shows that nested objects are
    // sorted too.
    json::Value body = json::Value::object({{"zeta", 1}, {"alpha", json::Value::object({{"b", 2}, {"a", 1}})}});
    service_.script("POST", "/v1/probe", {.body = R"({"ok":true})"});
    const json::Value answer = cloud::cloud_request(Method::Post, "/v1/probe", "tok", std::move(body));
    EXPECT_TRUE(answer.find("ok"));
    const auto sent = service_.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, R"({"alpha":{"a":1,"b":2},"zeta":1})");
    EXPECT_EQ(sent.header("authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("user-agent"), "Morvane/1.0.4");

    // With no token and no body, the authorization and content-type headers must read as empty
    // rather than carry a default.
    cloud::cloud_get("/v1/health", std::nullopt);
    const auto get = service_.requests().back();
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("authorization"), "");
    EXPECT_EQ(get.header("content-type"), "");
    EXPECT_EQ(get.body, "");
}

TEST_F(RequestCoreTest, DecodesEveryFailingAnswer) {
    struct Case {
        std::string name;
        ScriptedAnswer answer;
        std::string code;
        std::string message;
        // An empty string here also switches the check: the message is then only a prefix and the
        // extra must be null. The text "null" means a null extra with an exact message.
        std::string extra;  // compact JSON
    };
    // A string in "error" or "message" is taken even when empty, but a number is not: {"error":7}
    // with status 400 gives the code "error" and the message naming 400. A body that parses is
    // kept whole as the extra, even an array; HTML or nothing leaves it null. A 204 counts as a
    // success status, so its missing body is an unexpected answer instead.
    const std::vector<Case> cases = {
        {"error object", {.status = 409, .body = R"({"error":"email_taken","message":"Taken.","n":1})"}, "email_taken",
         "Taken.", R"({"error":"email_taken","message":"Taken.","n":1})"},
        {"401 decoded like any other", {.status = 401, .body = R"({"error":"x","message":"y"})"}, "x", "y",
         R"({"error":"x","message":"y"})"},
        {"error is a number", {.status = 400, .body = R"({"error":7})"}, "error",
         "Morvane Cloud had a problem (error 400).", R"({"error":7})"},
        {"error is empty", {.status = 400, .body = R"({"error":"","message":""})"}, "", "", R"({"error":"","message":""})"},
        {"an array", {.status = 400, .body = "[1,2]"}, "error", "Morvane Cloud had a problem (error 400).", "[1,2]"},
        {"HTML 502", {.status = 502, .body = "<html>bad gateway</html>", .content_type = "text/html"}, "error",
         "Morvane Cloud had a problem (error 502).", "null"},
        {"empty 500", {.status = 500}, "error", "Morvane Cloud had a problem (error 500).", "null"},
        {"redirect not followed", {.status = 302, .location = "/v1/elsewhere"}, "error",
         "Morvane Cloud had a problem (error 302).", "null"},
        {"204", {.status = 204}, "error", "Morvane Cloud sent something unexpected: ", ""},
        {"HTML 200", {.status = 200, .body = "<html>", .content_type = "text/html"}, "error",
         "Morvane Cloud sent something unexpected: ", ""},
    };
    for (const Case& c : cases) {
        service_.script("GET", "/v1/probe", c.answer);
        const records::ErrorBody e = failure_of(Method::Get, "/v1/probe");
        EXPECT_EQ(e.code, c.code) << c.name;
        if (c.extra.empty()) {
            // The message must be longer than the prefix, because some detail follows it; the
            // wording of that detail is left open.
            EXPECT_TRUE(e.message.starts_with(c.message) && e.message.size() > c.message.size())
                << c.name << ": " << e.message;
            EXPECT_TRUE(e.extra.is_null()) << c.name;
        } else {
            EXPECT_EQ(e.message, c.message) << c.name;
            EXPECT_EQ(json::to_compact(e.extra), c.extra) << c.name;
        }
    }
    // The 302 case named this path as its location, so a followed redirect would show up here.
    EXPECT_TRUE(service_.requests_to("/v1/elsewhere").empty());

    // A body of null is valid JSON and therefore an answer, unlike the empty body of the 204 case.
    service_.script("GET", "/v1/probe", {.status = 200, .body = "null"});
    EXPECT_TRUE(cloud::cloud_get("/v1/probe", std::nullopt).is_null());
}

TEST_F(RequestCoreTest, CapsTheBodyAndTheTime) {
    cloud::CloudLimits limits = cloud::cloud_limits();
    limits.max_json_body = 1000;
    cloud::set_cloud_limits(limits);

    // Valid JSON of 2,002 bytes, quotes included, so the 1,000-byte cap is the only reason for it
    // to fail.
    service_.script("GET", "/v1/probe", {.status = 200, .body = "\"" + std::string(2000, 'a') + "\""});
    records::ErrorBody e = failure_of(Method::Get, "/v1/probe");
    EXPECT_EQ(e.code, "error");
    EXPECT_TRUE(e.message.starts_with("Morvane Cloud sent something unexpected: ")) << e.message;
    service_.script("GET", "/v1/probe", {.status = 400, .body = R"({"error":"big","pad":")" + std::string(2000, 'a') + "\"}"});
    // The code "big" is lost with the oversized body, but the status is already known and still
    // gives the message.
    e = failure_of(Method::Get, "/v1/probe");
    EXPECT_EQ(e.code, "error");
    EXPECT_EQ(e.message, "Morvane Cloud had a problem (error 400).");
    EXPECT_TRUE(e.extra.is_null());

    // The answers below stop and wait until the request has given up; the
    // part that does come must come within the limit, which a busy machine
    // still manages in a few seconds.
    limits.request_timeout = std::chrono::milliseconds(3000);
    // The 1,000-byte cap stays in force. The bodies below are only a little over 200 bytes, so it
    // is the time limit that ends these requests.
    cloud::set_cloud_limits(limits);
    HeldAnswers answers;
    const std::shared_future<void> held = answers.held();
    // Before the status line: offline, "took too long".
    service_.script("GET", "/v1/probe", {.status = 200, .body = "{}", .held = held});
    e = failure_of(Method::Get, "/v1/probe");
    EXPECT_EQ(e.code, "offline");
    EXPECT_EQ(e.message, "Morvane Cloud took too long to answer. Try again in a moment.");
    // While a 2xx body is read: the unexpected-answer form.
    service_.script("GET", "/v1/probe",
                    {.status = 200, .body = R"({"a":")" + std::string(200, 'a') + "\"}",
                     .body_stall = std::chrono::milliseconds(1), .held = held});
    e = failure_of(Method::Get, "/v1/probe");
    EXPECT_EQ(e.code, "error");
    EXPECT_TRUE(e.message.starts_with("Morvane Cloud sent something unexpected: ")) << e.message;
    // While an error body is read: the fixed message without extra.
    service_.script("GET", "/v1/probe",
                    {.status = 500, .body = R"({"error":"x","message":")" + std::string(200, 'a') + "\"}",
                     .body_stall = std::chrono::milliseconds(1), .held = held});
    e = failure_of(Method::Get, "/v1/probe");
    EXPECT_EQ(e.code, "error");
    EXPECT_EQ(e.message, "Morvane Cloud had a problem (error 500).");
    EXPECT_TRUE(e.extra.is_null());
    // Let go only after the last request has given up; any earlier, a held answer could arrive
    // complete and change the result.
    answers.let_go();
}

TEST_F(RequestCoreTest, RefusedAddressesSendNothing) {
    const std::string port = service_.base_url().substr(service_.base_url().rfind(':'));
    // The service's real port is used, so a request that did go out to this machine could be seen
    // by the count after the loop.
    for (const std::string& base : {std::string(""), "ftp://127.0.0.1" + port, "http://0.0.0.0" + port,
                                    "http://example.com" + port, std::string("file:///etc"), "127.0.0.1" + port}) {
        home_.environment().set("MORVANE_CLOUD_URL", base);
        const records::ErrorBody e = failure_of(Method::Get, "/v1/health");
        EXPECT_EQ(e.code, "offline") << base;
        EXPECT_EQ(e.message, "Couldn't reach Morvane Cloud. Check your internet connection.") << base;
    }
    EXPECT_TRUE(service_.requests().empty());
    // Trailing slashes go, all of them; the variable is read on every call.
    home_.environment().set("MORVANE_CLOUD_URL", service_.base_url() + "///");
    EXPECT_EQ(cloud::cloud_base_url(), service_.base_url());
    // Had a slash been left on the base, the target would begin with two.
    cloud::cloud_get("/v1/health", std::nullopt);
    EXPECT_EQ(service_.requests().back().target, "/v1/health");
    home_.environment().unset("MORVANE_CLOUD_URL");
    // Only the text of the built-in address is checked; no request is made to it.
    EXPECT_TRUE(cloud::cloud_base_url().starts_with("https://"));
}

TEST_F(RequestCoreTest, AnUnreachableServiceIsOffline) {
    // A loopback http address is accepted, so unlike the refused ones this fails at connecting;
    // the test relies on nothing listening on port 1.
    home_.environment().set("MORVANE_CLOUD_URL", "http://127.0.0.1:1");
    const records::ErrorBody e = failure_of(Method::Get, "/v1/health");
    EXPECT_EQ(e.code, "offline");
    EXPECT_EQ(e.message, "Couldn't reach Morvane Cloud. Check your internet connection.");
}

TEST_F(RequestCoreTest, BlobTransfersUseTheirOwnHeaders) {
    std::vector<std::uint8_t> stored;
    // Blob endpoints belong to later features; the scripted answers stand in.
    service_.script("PUT", "/v1/blobs/b1", {.status = 201, .body = "{}"});
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
    cloud::cloud_put_blob("/v1/blobs/b1", "tok", bytes);
    const auto put = service_.requests().back();
    EXPECT_EQ(put.method, "PUT");
    // The explicit length is needed: the data starts with a zero byte, which would otherwise end
    // the string at once.
    EXPECT_EQ(put.body, std::string("\0\1\2\xff", 4));
    EXPECT_EQ(put.header("content-type"), "application/octet-stream");
    EXPECT_EQ(put.header("accept"), "*/*");
    EXPECT_EQ(put.header("authorization"), "Bearer tok");
    service_.script("GET", "/v1/blobs/b1", {.status = 200, .body = std::string("\0\1", 2), .content_type = "application/octet-stream"});
    EXPECT_EQ(cloud::cloud_get_blob("/v1/blobs/b1", "tok"), (std::vector<std::uint8_t>{0, 1}));
    service_.script("GET", "/v1/blobs/b1", {.status = 404, .body = R"({"error":"missing","message":"Gone."})"});
    // Caught by hand because failure_of goes through cloud_request, while this checks that the
    // blob call decodes a JSON error body as well.
    try {
        cloud::cloud_get_blob("/v1/blobs/b1", "tok");
        ADD_FAILURE();
    } catch (const BodyError& e) {
        EXPECT_EQ(e.body().code, "missing");
    }
}

// A stand-in put in place of the network gets every exchange, as the core
// built it, and its answers are decoded as the network's are; taken out
// again, the network is used.
TEST_F(RequestCoreTest, AStandInTakesThePlaceOfTheNetwork) {
    std::vector<HttpRequest> seen;
    cloud::set_cloud_transport([&seen](const HttpRequest& request) {
        seen.push_back(request);
        HttpExchange exchange;
        // The request has already been added, so the first call sees a size of 1 and gets 200; the
        // next gets 409.
        exchange.status = seen.size() == 1 ? 200 : 409;
        exchange.body = seen.size() == 1 ? R"({"ok":1})" : R"({"error":"behind","message":"Pull first."})";
        return exchange;
    });
    struct NetworkAgain {
        ~NetworkAgain() { cloud::set_cloud_transport({}); }
    } network_again;
    EXPECT_EQ(json::to_compact(cloud::cloud_request(Method::Post, "/v1/probe", "tok", json::Value::object({}))),
              R"({"ok":1})");
    const records::ErrorBody failed = failure_of(Method::Get, "/v1/probe");
    EXPECT_EQ(failed.code, "behind");
    EXPECT_EQ(failed.message, "Pull first.");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].url, cloud::cloud_base_url() + "/v1/probe");
    EXPECT_EQ(seen[0].body, std::optional<std::string>("{}"));
    EXPECT_TRUE(service_.requests().empty()) << "nothing reached the network";

    EXPECT_TRUE(cloud::set_cloud_transport({}));
    service_.script("GET", "/v1/probe", {.body = R"({"ok":2})"});
    EXPECT_EQ(json::to_compact(cloud::cloud_get("/v1/probe", std::nullopt)), R"({"ok":2})");
    EXPECT_EQ(service_.requests().size(), 1u);
}

TEST(TextEncoders, PercentAndHex) {
    // Encoding works byte by byte: the two UTF-8 bytes of the accented letter become %C3%AB, and
    // the space becomes %20, not a plus.
    EXPECT_EQ(cloud::percent_encode_component("Zo\xc3\xab 1/2"), "Zo%C3%AB%201%2F2");
    EXPECT_EQ(cloud::percent_encode_component("-._~@"), "-._~@");
    EXPECT_EQ(cloud::percent_encode_component("+"), "%2B");
    EXPECT_EQ(cloud::percent_encode_component(""), "");
    EXPECT_EQ(cloud::cloud_path_segment("../x"), "..%2Fx");
    // Encoding leaves dots alone, so "." and ".." would keep their meaning in a path, and an empty
    // segment would vanish between slashes. They throw instead.
    for (const char* refused : {"", ".", ".."}) {
        try {
            cloud::cloud_path_segment(refused);
            ADD_FAILURE() << refused;
        } catch (const BodyError& e) {
            EXPECT_EQ(e.body().code, "error");
        }
    }
    // The starting "x" shows that the digits are appended; 0x0F becomes "0f", with its leading
    // zero.
    std::string out = "x";
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xAB};
    cloud::hex_encode_lower(bytes, out);
    EXPECT_EQ(out, "x000fab");
}

}  // namespace
}  // namespace orvik::testing
