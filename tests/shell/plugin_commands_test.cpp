// The shell's own commands over a made-up window.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "config/permission_catalogue.h"
#include "config/permissions.h"
#include "json/reader.h"
#include "shell/event_hub.h"
#include "shell/plugin_commands.h"
#include "shell/window_host.h"

using namespace orvik;
using namespace orvik::shell;

namespace {

class FakeWindow final : public WindowHost {
public:
    PhysicalSize inner{1200, 900};
    std::optional<PhysicalPosition> position = PhysicalPosition{300, 150};
    double scale = 1.5;
    bool maximized = false;
    std::vector<MonitorInfo> screens{{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2880, 1620}, 1.5}};
    std::vector<std::string> launched;
    std::optional<FileDialogOptions> dialog;
    std::function<void(std::vector<std::string>)> open_done;
    std::function<void(std::optional<std::string>)> save_done;
    std::optional<int> exited;
    bool restarted = false;

    PhysicalSize inner_size() override { return inner; }
    PhysicalSize outer_size() override { return {inner.width + 10, inner.height + 40}; }
    std::optional<PhysicalPosition> inner_position() override { return position; }
    std::optional<PhysicalPosition> outer_position() override { return position; }
    double scale_factor() override { return scale; }
    bool is_maximized() override { return maximized; }
    void toggle_maximize() override { maximized = !maximized; }
    std::vector<MonitorInfo> monitors() override { return screens; }
    std::optional<MonitorInfo> current_monitor() override { return screens.back(); }
    std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
    void open_file_dialog(const FileDialogOptions& o, std::function<void(std::vector<std::string>)> done) override {
        dialog = o;
        open_done = std::move(done);
    }
    void save_file_dialog(const FileDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
        dialog = o;
        save_done = std::move(done);
    }
    void launch_uri(const std::string& uri) override { launched.push_back(uri); }
    void exit_process(int code) override { exited = code; }
    void restart_process() override { restarted = true; }
};

struct Delivery {
    std::vector<std::uint32_t> listeners;
    std::string event;
    std::string payload;
};

class PluginCommandsTest : public ::testing::Test {
protected:
    PluginCommandsTest()
        : authority_(make_authority()),
          events_([this](const std::vector<std::uint32_t>& ids, std::string_view event, std::string_view payload) {
              deliveries_.push_back({ids, std::string(event), std::string(payload)});
          }),
          commands_(window_, events_, authority_) {}

    static config::PermissionAuthority make_authority() {
        config::PermissionCatalogue catalogue = config::build_permission_catalogue();
        config::ResolvedPermissions resolved = config::resolve_front_end_permissions(catalogue);
        return config::PermissionAuthority(std::move(catalogue), std::move(resolved));
    }

    // Calls the command and gives its answer (none while it waits, on a dialog).
    std::optional<dispatch::Answer> call(const std::string& key, std::string_view args = "{}") {
        auto answer = std::make_shared<std::optional<dispatch::Answer>>();
        dispatch::InvokeRequest request;
        request.command = key;
        request.payload = dispatch::Payload::json(json::parse(args));
        request.responder = dispatch::Responder([answer](dispatch::Answer a) { *answer = std::move(a); });
        commands_.handle(std::move(request));
        last_ = answer;
        return *answer;
    }

    static std::string json_of(const std::optional<dispatch::Answer>& a) {
        if (!a) return "<no answer>";
        return (a->kind == dispatch::AnswerKind::Rejection ? "rejected " : "") + a->body;
    }

    FakeWindow window_;
    config::PermissionAuthority authority_;
    std::vector<Delivery> deliveries_;
    EventHub events_;
    PluginCommands commands_;
    std::shared_ptr<std::optional<dispatch::Answer>> last_;
};

}  // namespace

TEST_F(PluginCommandsTest, WindowAnswersInPhysicalPixels) {
    struct Case {
        const char* key;
        const char* answer;
    };
    const Case cases[] = {
        {"plugin:window|inner_size", R"({"height":900,"width":1200})"},
        {"plugin:window|outer_size", R"({"height":940,"width":1210})"},
        {"plugin:window|inner_position", R"({"x":300,"y":150})"},
        {"plugin:window|outer_position", R"({"x":300,"y":150})"},
        {"plugin:window|scale_factor", "1.5"},
        {"plugin:window|is_maximized", "false"},
        {"plugin:window|available_monitors",
         R"([{"name":"left","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920}},)"
         R"({"name":"right","position":{"x":1920,"y":0},"scaleFactor":1.5,"size":{"height":1620,"width":2880}}])"},
        {"plugin:window|current_monitor",
         R"({"name":"right","position":{"x":1920,"y":0},"scaleFactor":1.5,"size":{"height":1620,"width":2880}})"},
        {"plugin:window|primary_monitor", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_of(call(c.key)), c.answer) << c.key;

    EXPECT_EQ(json_of(call("plugin:window|toggle_maximize")), "null");
    EXPECT_EQ(json_of(call("plugin:window|is_maximized")), "true");
    EXPECT_EQ(json_of(call("plugin:window|internal_toggle_maximize")), "null");
    EXPECT_FALSE(window_.maximized);
}

TEST_F(PluginCommandsTest, PositionsAreAnErrorWhereTheWindowSystemHidesThem) {
    window_.position.reset();
    EXPECT_EQ(json_of(call("plugin:window|outer_position")),
              R"x(rejected "The window system does not report window positions (Wayland)")x");
    EXPECT_EQ(json_of(call("plugin:window|inner_size")), R"({"height":900,"width":1200})");
}

TEST_F(PluginCommandsTest, EveryGrantedCommandWithoutAHandlerSaysSoClearly) {
    int unsupported = 0;
    for (const auto& [key, records] : authority_.resolved().allowed) {
        if (commands_.implements(key)) continue;
        ++unsupported;
        EXPECT_EQ(json_of(call(key)), "rejected \"" + key + " is not supported on this platform\"");
    }
    EXPECT_GT(unsupported, 0);
    // What the stand-in front end and the window placement rely on is here.
    for (const char* key : {"plugin:window|inner_size", "plugin:window|outer_position", "plugin:window|scale_factor",
                            "plugin:window|is_maximized", "plugin:event|listen", "plugin:event|unlisten",
                            "plugin:event|emit", "plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_url",
                            "plugin:process|restart"}) {
        EXPECT_TRUE(commands_.implements(key)) << key;
        EXPECT_TRUE(authority_.resolved().allowed.contains(key)) << key;
    }
}

TEST_F(PluginCommandsTest, EventsReachTheirListenersOnly) {
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"orvik://city-map-saved","handler":7})")), "7");
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"orvik://city-map-saved","handler":9})")), "9");
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"other","handler":3})")), "3");

    EXPECT_EQ(json_of(call("plugin:event|emit", R"({"event":"orvik://city-map-saved","payload":{"b":1,"a":[true]}})")),
              "null");
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(deliveries_[0].listeners, (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(deliveries_[0].event, "orvik://city-map-saved");
    EXPECT_EQ(deliveries_[0].payload, R"({"a":[true],"b":1})");

    EXPECT_EQ(json_of(call("plugin:event|unlisten", R"({"event":"orvik://city-map-saved","eventId":7})")), "null");
    call("plugin:event|emit", R"({"event":"orvik://city-map-saved"})");
    ASSERT_EQ(deliveries_.size(), 2u);
    EXPECT_EQ(deliveries_[1].listeners, (std::vector<std::uint32_t>{9}));
    EXPECT_EQ(deliveries_[1].payload, "null");

    // An event nobody listens to goes nowhere; a new page starts with none.
    call("plugin:event|emit", R"({"event":"nobody"})");
    events_.clear();
    call("plugin:event|emit", R"({"event":"other"})");
    EXPECT_EQ(deliveries_.size(), 2u);
}

TEST_F(PluginCommandsTest, EventArgumentsAreChecked) {
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"handler":1})")),
              "rejected \"invalid args `event` for command `listen`: command listen missing required key event\"");
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"a b","handler":1})")),
              "rejected \"invalid args `event` for command `listen`: Event name must include only alphanumeric "
              "characters, `-`, `/`, `:` and `_`.\"");
    EXPECT_TRUE(json_of(call("plugin:event|listen", R"({"event":"ok","handler":-1})"))
                    .starts_with("rejected \"invalid args `handler` for command `listen`: "));
    EXPECT_EQ(json_of(call("plugin:event|emit", R"({})")),
              "rejected \"invalid args `event` for command `emit`: command emit missing required key event\"");
}

TEST_F(PluginCommandsTest, LinksOpenOnlyWithinTheOpenersScope) {
    struct Case {
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"url":"https://example.com/a?b#c"})", "null"},
        {R"({"url":"http://example.com"})", "null"},
        {R"({"url":"mailto:author@example.com"})", "null"},
        {R"({"url":"tel:+4712345678"})", "null"},
        {R"({"url":"HTTPS://example.com"})", R"(rejected "Not allowed to open url HTTPS://example.com")"},
        {R"({"url":"file:///etc/passwd"})", R"(rejected "Not allowed to open url file:///etc/passwd")"},
        {R"x({"url":"javascript:alert(1)"})x", R"x(rejected "Not allowed to open url javascript:alert(1)")x"},
        {R"({"url":"https://example.com","with":"firefox"})",
         R"(rejected "Not allowed to open url https://example.com with firefox")"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_of(call("plugin:opener|open_url", c.args)), c.answer) << c.args;
    EXPECT_EQ(window_.launched, (std::vector<std::string>{"https://example.com/a?b#c", "http://example.com",
                                                          "mailto:author@example.com", "tel:+4712345678"}));
}

TEST_F(PluginCommandsTest, FileDialogsAnswerWhenTheyClose) {
    EXPECT_FALSE(call("plugin:dialog|open", R"({"options":{"title":"Pick","multiple":true,"filters":[)"
                                            R"({"name":"Pictures","extensions":["png","jpg"]}]}})"));
    ASSERT_TRUE(window_.dialog);
    EXPECT_EQ(window_.dialog->title, "Pick");
    EXPECT_TRUE(window_.dialog->multiple);
    ASSERT_EQ(window_.dialog->filters.size(), 1u);
    EXPECT_EQ(window_.dialog->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
    window_.open_done({"/a.png", "/b.jpg"});
    EXPECT_EQ(json_of(*last_), R"(["/a.png","/b.jpg"])");

    call("plugin:dialog|open", "{}");
    window_.open_done({"/only.txt"});
    EXPECT_EQ(json_of(*last_), R"("/only.txt")");
    call("plugin:dialog|open", "{}");
    window_.open_done({});
    EXPECT_EQ(json_of(*last_), "null");

    call("plugin:dialog|save", R"({"options":{"defaultPath":"/tmp/scene.txt"}})");
    EXPECT_EQ(window_.dialog->default_path, "/tmp/scene.txt");
    window_.save_done(std::string("/tmp/out.txt"));
    EXPECT_EQ(json_of(*last_), R"("/tmp/out.txt")");
    call("plugin:dialog|save", "{}");
    window_.save_done(std::nullopt);
    EXPECT_EQ(json_of(*last_), "null");

    EXPECT_EQ(json_of(call("plugin:dialog|open", R"({"options":{"multiple":"yes"}})")),
              R"x(rejected "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean")x");
}

TEST_F(PluginCommandsTest, ProcessControl) {
    EXPECT_EQ(json_of(call("plugin:process|restart")), "null");
    EXPECT_TRUE(window_.restarted);
    EXPECT_EQ(json_of(call("plugin:process|exit", R"({"code":3})")), "null");
    EXPECT_EQ(window_.exited, 3);
}

TEST_F(PluginCommandsTest, TheUpdateCheckAnswersFromItsServiceAndDownloadsStayUnsupported) {
    std::optional<config::UpdateOffer> offer;
    bool fail = false;
    UpdateService service;
    service.current_version = *config::parse_semver("1.0.4");
    service.check = [&]() -> std::optional<config::UpdateOffer> {
        if (fail) throw Error("The update service answered with status 500.");
        return offer;
    };
    PluginCommands commands(window_, events_, authority_, service);
    auto check = [&](const std::string& key) {
        auto answer = std::make_shared<std::promise<dispatch::Answer>>();
        auto future = answer->get_future();
        dispatch::InvokeRequest request;
        request.command = key;
        request.payload = dispatch::Payload::json(json::parse("{}"));
        request.responder = dispatch::Responder([answer](dispatch::Answer a) { answer->set_value(std::move(a)); });
        commands.handle(std::move(request));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return json_of(future.get());
    };

    EXPECT_EQ(check("plugin:updater|check"), "null");
    offer = config::UpdateOffer{*config::parse_semver("1.1.0"), "https://c.example/o.deb", "c2ln", "Fixes",
                                "2024-05-01T00:00:00+00:00"};
    EXPECT_EQ(check("plugin:updater|check"),
              R"({"body":"Fixes","currentVersion":"1.0.4","date":"2024-05-01T00:00:00+00:00","version":"1.1.0"})");
    offer->notes.reset();
    offer->pub_date.reset();
    EXPECT_EQ(check("plugin:updater|check"), R"({"body":null,"currentVersion":"1.0.4","date":null,"version":"1.1.0"})");
    fail = true;
    EXPECT_EQ(check("plugin:updater|check"), R"(rejected "The update service answered with status 500.")");
    for (const std::string key : {"plugin:updater|download", "plugin:updater|install",
                                  "plugin:updater|download_and_install"}) {
        EXPECT_TRUE(authority_.resolved().allowed.contains(key)) << key;
        EXPECT_EQ(check(key), "rejected \"" + key + " is not supported on this platform\"");
    }
}
