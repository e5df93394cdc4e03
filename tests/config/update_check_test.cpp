// The update check against a real HTTP server on the loopback address.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/http_get.h"
#include "config/updater.h"

namespace orvik::config {
namespace {

const SemVer kCurrent = *parse_semver("1.0.4");

std::string offer_body(std::string_view version) {
    // Doubled braces are fmt's escape for one literal brace, so just the {} after "version" is
    // filled in and the result is a plain JSON object.
    return fmt::format(R"({{"version":"{}","url":"https://c.example/orvik.deb","signature":"c2ln","notes":"n"}})",
                       version);
}

// Runs one server per test on a thread of its own and records the path of each request. A test can
// so check the answer and also whether, and in what order, the client connected.
class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest() {
        // Recorded before the answer goes out, so the client sees it on return.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            // The handler runs on a server thread while the test reads paths_ on its own, so both
            // sides take the lock.
            std::lock_guard lock(mutex_);
            paths_.push_back(req.path);
            // Unhandled passes the request on to the routes a test has registered; Handled would
            // end it here with an empty answer.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Binding happens on this thread before the listener starts, so port_ is set by the time a
        // test builds an address with base().
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~UpdateCheckTest() override {
        // stop() makes listen_after_bind() return, which lets join() finish. The join has to come
        // before the members are destroyed, because the handler uses mutex_ and paths_, and
        // because destroying a joinable thread ends the program.
        server_.stop();
        thread_.join();
    }

    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
    UpdaterSettings settings_for(std::vector<std::string> endpoints) const {
        UpdaterSettings s;
        s.endpoints = std::move(endpoints);
        return s;
    }
    // Returns a copy made under the lock, so the caller can compare it while the server is still
    // running.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

TEST_F(UpdateCheckTest, ReadsTheServicesAnswerAtTheFilledInEndpoint) {
    server_.Get("/none/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/newer/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(offer_body("1.1.0"), "application/json");
    });
    server_.Get("/older/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(offer_body("1.0.3"), "application/json");
    });
    // This text does not pass through fmt, so the double braces stay as they are and reach
    // check_for_update as placeholders.
    const std::string tail = "/{{target}}-{{arch}}/{{current_version}}";

    EXPECT_FALSE(check_for_update(settings_for({base() + "/none" + tail}), kCurrent));
    const auto offer = check_for_update(settings_for({base() + "/newer" + tail}), kCurrent);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version.to_string(), "1.1.0");
    EXPECT_EQ(offer->url, "https://c.example/orvik.deb");
    EXPECT_EQ(offer->notes, "n");
    EXPECT_FALSE(check_for_update(settings_for({base() + "/older" + tail}), kCurrent));

    // The architecture is asked for, not written out, so the test holds on any of them. On x86_64
    // the result is "/linux-x86_64/1.0.4".
    const std::string filled = fmt::format("/linux-{}/1.0.4", update_arch());
    // Comparing the whole list also shows that each check made exactly one request.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/none" + filled, "/newer" + filled, "/older" + filled}));
}

TEST_F(UpdateCheckTest, DoesNotFollowARedirect) {
    server_.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(base() + "/target");
    });
    // If the client followed the redirect it would find a valid, newer offer here and return it
    // without an error.
    server_.Get("/target", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(offer_body("9.0.0"), "application/json");
    });
    try {
        check_for_update(settings_for({base() + "/moved"}), kCurrent);
        // Reached when the call returns normally. ADD_FAILURE records the failure without
        // throwing, so the catch below does not see it.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The update service answered with status 302.");
    }
    EXPECT_EQ(paths(), std::vector<std::string>{"/moved"});
}

TEST_F(UpdateCheckTest, RefusesABodyOverTheCapWithOrWithoutItsLength) {
    // Shared with the server's threads, which may still be writing the body
    // the client gave up on after this test has ended.
    const auto big = std::make_shared<const std::string>(4096, ' ');
    // set_content sends a Content-Length of 4096, so the client can tell from the header that the
    // body is over the cap of 2048.
    server_.Get("/sized", [big](const httplib::Request&, httplib::Response& res) {
        res.set_content(*big, "application/json");
    });
    server_.Get("/chunked", [big](const httplib::Request&, httplib::Response& res) {
        // A chunked answer carries no length, so the cap has to be applied while the body is read.
        // The provider offers 8 * 4096 = 32768 bytes in one call and then marks the end with
        // done().
        res.set_chunked_content_provider("application/json", [big](std::size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 8; ++i) sink.write(big->data(), big->size());
            sink.done();
            return true;
        });
    });
    server_.Get("/fits", [&](const httplib::Request&, httplib::Response& res) {
        // Spaces before the object are valid JSON. With the offer the body is just under 1100
        // bytes, so it passes the cap and must still be parsed.
        res.set_content(std::string(1000, ' ') + offer_body("2.0.0"), "application/json");
    });
    // The timeout is long so that the size, not the time, is what ends the two large answers.
    const HttpGetLimits limits{.max_body_bytes = 2048, .timeout = std::chrono::seconds(10)};
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        try {
            check_for_update(settings_for({base() + path}), kCurrent, limits);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("is larger than 2048 bytes"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(check_for_update(settings_for({base() + "/fits"}), kCurrent, limits));
}

TEST_F(UpdateCheckTest, GivesUpOnASlowServiceAtTheTimeout) {
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.status = 204;
    });
    // The service sleeps 1500 ms against a limit of 200 ms, so the client gives up well before the
    // 204 is sent.
    const HttpGetLimits limits{.max_body_bytes = 1024, .timeout = std::chrono::milliseconds(200)};
    EXPECT_THROW(check_for_update(settings_for({base() + "/slow"}), kCurrent, limits), Error);
}

TEST_F(UpdateCheckTest, RefusesPlainHttpBeyondThisComputerWithoutConnecting) {
    // Answers every GET path, so a request that did get through would succeed and be recorded.
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // 0.0.0.0 reaches this computer's listeners, so a connection would show.
    const std::string refused[] = {fmt::format("http://0.0.0.0:{}/u", port_), "http://example.com/u",
                                   fmt::format("ftp://127.0.0.1:{}/u", port_), "file:///etc/hostname",
                                   "not an address"};
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        // The predicate and the check itself must agree on each address.
        EXPECT_FALSE(is_fetchable_url(url));
        try {
            check_for_update(settings_for({url}), kCurrent);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), fmt::format("The address \"{}\" is refused: only https, or http to "
                                                         "this computer, is used.",
                                                         url));
        }
    }
    EXPECT_TRUE(paths().empty());
    // Accepted are https to another host and http to the loopback names, with or without a port.
    // Only the predicate is asked, so nothing is fetched.
    for (const char* url : {"https://c.example/u", "http://localhost:1/u", "http://127.0.0.1/u", "http://[::1]:8/u"}) {
        EXPECT_TRUE(is_fetchable_url(url)) << url;
    }
    // A refused endpoint is passed over for the next one.
    EXPECT_FALSE(check_for_update(settings_for({"http://example.com/u", base() + "/u"}), kCurrent));
    // One recorded request shows that the second endpoint was asked. Its 204 gives "no update",
    // whereas a refused endpoint on its own throws, as in the loop above.
    EXPECT_EQ(paths(), std::vector<std::string>{"/u"});
}

}  // namespace
}  // namespace orvik::config
