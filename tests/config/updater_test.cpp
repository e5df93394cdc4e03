/*
 * Checks the parts of the updater that need no network: filling the placeholders of an endpoint,
 * and turning a status and body into an offer, no offer or an error. An answer is first judged by
 * its status, then by the form of its JSON, and at last by whether its version is newer than the
 * running one. The tests share nothing but the constant current version, so they can run in any
 * order.
 */
#include "config/updater.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace orvik::config {
namespace updater_test {

const SemVer kCurrent = *parse_semver("1.0.4");

TEST(Updater, EndpointPlaceholdersAreFilledInWhenChecking) {
    const UpdaterSettings settings = read_updater_settings(build_built_in_config());
    // The stored text keeps the placeholders literally.
    EXPECT_NE(settings.endpoints[0].find("/v1/update/{{target}}-{{arch}}/{{current_version}}"), std::string::npos);
    // With target "linux", architecture "x86_64" and version 1.0.4 the three placeholders become
    // "linux-x86_64/1.0.4".
    EXPECT_EQ(expand_update_endpoint("https://c.example/v1/update/{{target}}-{{arch}}/{{current_version}}", "linux",
                                     "x86_64", kCurrent),
              "https://c.example/v1/update/linux-x86_64/1.0.4");
    // A placeholder may occur more than once, stand next to another, or be left out; each
    // occurrence is replaced.
    EXPECT_EQ(expand_update_endpoint("{{arch}}/{{arch}}{{target}}", "linux", "aarch64", kCurrent),
              "aarch64/aarch64linux");
    EXPECT_EQ(update_target(), "linux");
    EXPECT_FALSE(update_arch().empty());
}

TEST(Updater, ReadsTheServicesAnswer) {
    // Status 204 means no update, so the empty body is not treated as invalid JSON, as it is with
    // status 200 further down.
    EXPECT_FALSE(read_update_answer(204, "", kCurrent));

    auto offer = read_update_answer(
        200, R"({"version":"1.1.0","url":"https://c.example/orvik_1.1.0_amd64.deb","signature":"c2ln","notes":"Fixes","pub_date":"2024-05-01T00:00:00+00:00"})",
        kCurrent);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version.to_string(), "1.1.0");
    EXPECT_EQ(offer->url, "https://c.example/orvik_1.1.0_amd64.deb");
    EXPECT_EQ(offer->signature, "c2ln");
    EXPECT_EQ(offer->notes, "Fixes");
    EXPECT_EQ(offer->pub_date, "2024-05-01T00:00:00+00:00");

    // The optional keys: a null "notes" and a missing "pub_date" both read as absent.
    auto minimal = read_update_answer(200, R"({"version":"1.0.5","url":"u","signature":"s","notes":null})", kCurrent);
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->notes);
    EXPECT_FALSE(minimal->pub_date);

    auto answer_for = [](std::string version) {
        return read_update_answer(200, R"({"version":")" + version + R"(","url":"u","signature":"s"})", kCurrent);
    };
    // Not newer: no update.
    for (const char* version : {"1.0.4", "1.0.3", "0.9.9", "1.0.4+rebuild", "1.0.4-rc.1"}) {
        // By SemVer precedence build metadata is ignored, so 1.0.4+rebuild equals 1.0.4, and the
        // pre-release 1.0.4-rc.1 comes before it.
        EXPECT_FALSE(answer_for(version)) << version;
    }
    // A pre-release of a later version is newer.
    EXPECT_TRUE(answer_for("1.0.5-beta.1"));
}

TEST(Updater, RefusesAnswersNotOfItsForm) {
    struct Case {
        int status;
        const char* body;
        const char* message_start;
    };
    // The "{}" with status 404 shows that the status is reported before the body is looked at.
    // Version "2" is valid JSON text but lacks the minor and patch numbers.
    const Case cases[] = {
        {500, "", "The update service answered with status 500."},
        {404, "{}", "The update service answered with status 404."},
        {200, "", "The update service sent an invalid answer: "},
        {200, "[1]", "The update service sent an invalid answer: not a JSON object."},
        {200, R"({"url":"u","signature":"s"})", "The update service sent an invalid answer: \"version\""},
        {200, R"({"version":"2","url":"u","signature":"s"})", "The update service sent an invalid answer: \"2\""},
        {200, R"({"version":"2.0.0","signature":"s"})", "The update service sent an invalid answer: \"url\""},
        {200, R"({"version":"2.0.0","url":"u"})", "The update service sent an invalid answer: \"signature\""},
        {200, R"({"version":"2.0.0","url":"u","signature":7})", "The update service sent an invalid answer: \"signature\""},
        {200, R"({"version":"2.0.0","url":"u","signature":"s","notes":1})", "The update service sent an invalid answer: \"notes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            read_update_answer(c.status, c.body, kCurrent);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // rfind with position 0 can match at the start alone, so this asks whether the message
            // begins with the expected text. The rest may hold details that the test leaves open.
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
}

}  // namespace updater_test
}  // namespace orvik::config
