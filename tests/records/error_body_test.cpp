/*
 * Checks that an ErrorBody is written with its three keys present and sorted, and that a BodyError
 * caught as a plain Error still gives access to its body.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/error_body.h"

using namespace orvik;
using namespace orvik::records;

// Sent as a JSON value: the keys come out as code, extra, message.
TEST(ErrorBodyValue, KeysSortedAllPresent) {
    EXPECT_EQ(json::to_compact(write_error_body(ErrorBody{"offline", "Morvane Cloud can't be reached.", {}})),
              R"({"code":"offline","extra":null,"message":"Morvane Cloud can't be reached."})");
    // Sorting reaches into extra at each depth: message, error, z come out as error, message, z,
    // and the inner b, a as a, b.
    ErrorBody from_service{"quota", "Over quota", json::parse(R"({"message":"Over quota","error":"quota","z":[{"b":1,"a":2}]})")};
    EXPECT_EQ(json::to_compact(write_error_body(from_service)),
              R"({"code":"quota","extra":{"error":"quota","message":"Over quota","z":[{"a":2,"b":1}]},)"
              R"("message":"Over quota"})");
}

TEST(ErrorBodyValue, ThrownAsBodyError) {
    try {
        throw BodyError("busy", "A cloud backup is already running.");
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "A cloud backup is already running.");
        // Catching by reference keeps the thrown object whole, so the cast can find the BodyError
        // behind the base class.
        const auto* body_error = dynamic_cast<const BodyError*>(&e);
        ASSERT_NE(body_error, nullptr);
        EXPECT_EQ(body_error->body().code, "busy");
        EXPECT_TRUE(body_error->body().extra.is_null());
    }
}
