#pragma once
// The cloud tests' world: a temporary home, the loopback test service that
// MORVANE_CLOUD_URL points at, an in-memory credential store in place of
// the Secret Service, short time limits, and a dispatcher with the cloud
// account commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/cloud_state.h"
#include "cloud/api.h"
#include "cloud/commands.h"
#include "cloud/credentials.h"
#include "cloud/register.h"
#include "support/cloud_service/cloud_service.h"
#include "support/cloud_service/cloud_test_setting.h"
#include "support/hang_limit.h"
#include "dispatch/harness.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/temp_home.h"

namespace orvik::testing {

inline constexpr const char* kPassword = "correct horse battery";
inline constexpr const char* kEmail = "ada@example.com";

class CloudTest : public ::testing::Test {
protected:
    CloudTest() { cloud::register_cloud_account_commands(harness_.registry()); }

    app::App& app() { return harness_.app(); }
    app::CloudState& state() { return harness_.app().state<app::CloudState>(); }

    // Calls a command and gives its answer.
    dispatch::Answer call(const std::string& command, const std::string& args_json = "{}") {
        return harness_.call(command, args_json);
    }
    // The parsed answer of a call that must succeed.
    json::Value ok(const std::string& command, const std::string& args_json = "{}") {
        dispatch::Answer a = call(command, args_json);
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Json) << command << ": " << a.body;
        if (a.kind != dispatch::AnswerKind::Json) return nullptr;
        return json::parse(a.body);
    }
    // The ErrorBody of a call that must fail.
    json::Value error(const std::string& command, const std::string& args_json = "{}") {
        dispatch::Answer a = call(command, args_json);
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Rejection) << command << ": " << a.body;
        return json::parse(a.body);
    }
    static std::string code_of(const json::Value& e) {
        const json::Value* c = e.find("code");
        return c && c->is_string() ? c->as_string() : "<no code>";
    }
    static std::string message_of(const json::Value& e) {
        const json::Value* m = e.find("message");
        return m && m->is_string() ? m->as_string() : "<no message>";
    }

    // Signs up and verifies an account; gives the recovery key text.
    std::string sign_up(const std::string& email = kEmail, const std::string& password = kPassword) {
        ok("cloud_signup", args({{"email", email}, {"password", password}}));
        const auto code = service_.verification_code(email);
        EXPECT_TRUE(code);
        const json::Value text = ok("cloud_verify", args({{"email", email}, {"code", code.value_or("")}}));
        return text.is_string() ? text.as_string() : std::string();
    }

    static std::string args(std::initializer_list<std::pair<const std::string, json::Value>> members) {
        return json::to_compact(json::Value::object(members));
    }

    TempHome home_;
    CloudTestService service_;
    std::shared_ptr<cloud::MemoryCredentialStore> store_ = std::make_shared<cloud::MemoryCredentialStore>();
    CloudTestSetting setting_{service_, home_.environment(), store_};
    DispatchHarness harness_;
};

}  // namespace orvik::testing
