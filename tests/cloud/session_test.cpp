// The account file's device id, the device name and the pending slots.
#include <gtest/gtest.h>

#include <unistd.h>

#include "cloud/session.h"
#include "cloud_fixture.h"
#include "support/file_helpers.h"

namespace orvik::testing {
namespace {

// Covers the state an account keeps between commands. The device id lives in a JSON file that the
// tests write and read back, the device name comes from the environment or the system, and pending
// resets and sign-ups sit in slots in the shared state. The two slots differ: a mismatched address
// uses up a reset but leaves a sign-up in place.
class SessionTest : public CloudTest {
protected:
    std::filesystem::path account_file() const { return home_.application_folder() / "cloud_account.json"; }
};

TEST_F(SessionTest, DeviceIdsShorterThan16BytesAreReplaced) {
    struct Case {
        std::string file;
        bool kept;
    };
    for (const Case& c : std::vector<Case>{{R"({"device_id":"123456789012345","email":"a@b.cd"})", false},
                                           {R"({"device_id":"1234567890123456","email":"a@b.cd"})", true},
                                           {"not json", false}}) {
        write_text(account_file(), c.file);
        const std::string id = cloud::device_id(app());
        const records::Meta meta = cloud::read_account_meta(app());
        EXPECT_EQ(meta.device_id, id);
        if (c.kept) {
            EXPECT_EQ(id, "1234567890123456");
        } else {
            // The prefix "dev-" and 36 more characters.
            EXPECT_EQ(id.size(), 40u) << c.file;
            EXPECT_TRUE(id.starts_with("dev-"));
        }
        // Replacing a short id keeps the other fields; a file that does not parse has no email to
        // keep.
        if (c.file != "not json") {
            EXPECT_EQ(meta.email.value_or(""), "a@b.cd") << c.file;
        }
        // The same id again shows that the replacement was stored, not made anew.
        EXPECT_EQ(cloud::device_id(app()), id);
    }
}

TEST_F(SessionTest, DeviceNameComesFromHostnameThenTheSystem) {
    // Set but empty still counts as set, so there is no fallback.
    home_.environment().set("HOSTNAME", "");
    EXPECT_EQ(cloud::device_name(), "");
    home_.environment().unset("HOSTNAME");
    char name[256] = {};
    // One byte is held back so that a cut-off name still ends in zero.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(cloud::device_name(), name[0] ? std::string(name) : std::string("This computer"));
}

TEST_F(SessionTest, APendingResetServesOneAttempt) {
    cloud::put_pending_reset(state(), cloud::PendingReset{kEmail, SecretText("r"), "", "", nullptr});
    try {
        cloud::take_pending_reset(state(), "bea@example.com");
        ADD_FAILURE();
    } catch (const BodyError& e) {
        EXPECT_EQ(e.body().code, "no_reset");
        EXPECT_EQ(e.body().message, "That reset isn't in progress any more. Start again.");
    }
    // The failed attempt emptied the slot, so even the right address is refused now.
    EXPECT_THROW(cloud::take_pending_reset(state(), kEmail), BodyError);
}

TEST_F(SessionTest, VerifyingAnotherAddressLeavesThePendingSignUp) {
    ok("cloud_signup", args({{"email", kEmail}, {"password", kPassword}}));
    // Drops the sign-up's own requests, so the check below sees only the verification.
    service_.clear_requests();
    EXPECT_EQ(code_of(error("cloud_verify", args({{"email", "bea@example.com"}, {"code", "1"}}))), "no_signup");
    EXPECT_TRUE(service_.requests().empty());
    ok("cloud_verify", args({{"email", kEmail}, {"code", service_.verification_code(kEmail).value()}}));
    EXPECT_TRUE(cloud::current_session(app(), state()));
}

}  // namespace
}  // namespace orvik::testing
