// What each kind of error thrown by a body answers, in each error form and
// run class: the command boundary is the one place that chooses the code.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/crypto.h"
#include "dispatch/registry.h"
#include "dispatch/runtime.h"
#include "harness.h"
#include "json/error.h"
#include "json/writer.h"
#include "records/error_body.h"

using namespace orvik;
using namespace orvik::dispatch;
using orvik::testing::DispatchHarness;

namespace {

std::string text_rejection(std::string_view text) { return json::to_compact(json::Value(std::string(text))); }

std::string body_rejection(std::string_view code, std::string_view message, json::Value extra = nullptr) {
    return json::to_compact(
        records::write_error_body(records::ErrorBody{std::string(code), std::string(message), extra}));
}

}  // namespace

TEST(ErrorCodes, EachErrorTypeInEachForm) {
    const std::string aead_text = cloud::CryptoError(cloud::CryptoError::Kind::Aead).what();
    const std::string parse_text = json::ParseError("expected value", 1, 7).what();
    const json::Value extra = json::Value::object({{"retryAfter", 3}});
    const std::string abnormal = abnormal_end_text("vector too long");
    const std::string unknown = abnormal_end_text("unknown failure");

    struct Case {
        const char* error;
        std::function<void()> raise;
        std::string as_text;  // compact JSON of the rejection of a command without a prefix
        std::string as_body;  // … and of a "cloud_", "collab_" or "exchange_" command
    };
    const std::vector<Case> cases = {
        {"plain", [] { throw Error("The book is gone."); }, text_rejection("The book is gone."),
         body_rejection("error", "The book is gone.")},
        // A reader's error is a plain Error to the boundary.
        {"parse", [] { throw json::ParseError("expected value", 1, 7); }, text_rejection(parse_text),
         body_rejection("error", parse_text)},
        // A body error answers its own body whatever the form.
        {"body", [extra] { throw BodyError("busy", "A backup is running.", extra); },
         body_rejection("busy", "A backup is running.", extra), body_rejection("busy", "A backup is running.", extra)},
        {"crypto", [] { throw cloud::CryptoError(cloud::CryptoError::Kind::Aead); },
         body_rejection("crypto", aead_text), body_rejection("crypto", aead_text)},
        {"crypto_message", [] { throw cloud::CryptoError(cloud::CryptoError::Kind::Message, "bad version"); },
         body_rejection("crypto", "Unreadable data: bad version"),
         body_rejection("crypto", "Unreadable data: bad version")},
        // Anything else is an abnormal end.
        {"other", [] { throw std::runtime_error("vector too long"); }, text_rejection(abnormal),
         body_rejection("error", abnormal)},
        {"unknown", [] { throw 7; }, text_rejection(unknown), body_rejection("error", unknown)},
    };
    const RunClass run_classes[] = {RunClass::Sync, RunClass::Task, RunClass::TaskBlocking};

    DispatchHarness h;
    for (const Case& c : cases) {
        for (const RunClass run_class : run_classes) {
            for (const std::string prefix : {"", "cloud_", "collab_", "exchange_"}) {
                const std::string command =
                    prefix + "probe_" + c.error + "_" + std::to_string(static_cast<int>(run_class));
                h.registry().add(
                    std::string_view(command), run_class,
                    [raise = c.raise](app::App&) -> std::string {
                        raise();
                        return "not reached";
                    },
                    app_handle());
                SCOPED_TRACE(command);
                const Answer a = h.call(command, "{}");
                EXPECT_EQ(a.kind, AnswerKind::Rejection);
                EXPECT_EQ(a.body, prefix.empty() ? c.as_text : c.as_body);
            }
        }
    }
}
