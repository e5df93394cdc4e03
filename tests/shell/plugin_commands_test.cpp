// The shell's own commands over a made-up window.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "config/permission_catalogue.h"
#include "config/permissions.h"
#include "json/reader.h"
#include "json/writer.h"
#include "shell/event_hub.h"
#include "shell/plugin_commands.h"
#include "shell/window_host.h"
#include "support/hang_limit.h"

using namespace orvik;
using namespace orvik::shell;

namespace {

// Sends JSON requests to PluginCommands and compares the JSON text of the answers, with a made-up
// window in place of a real one. The fake holds state that tests set, records the actions asked of
// it, and keeps the callbacks of dialogs, menus and trays so that a test can complete them when it
// chooses. The fixture joins it to the built-in permissions and to an EventHub whose deliveries
// land in a list. `call` returns whatever has been answered by then; an answer that comes by way
// of the main thread appears once the test runs the jobs queued in the fake.
class FakeWindow final : public WindowHost {
public:
    PhysicalSize inner{1200, 900};
    std::optional<PhysicalPosition> position = PhysicalPosition{300, 150};
    // A scale other than 1 makes a mix-up of logical and physical pixels visible: the logical
    // point 10,20 has to arrive as 15,30.
    double scale = 1.5;
    bool maximized = false;
    // Side by side in physical pixels: the right monitor covers x 1920 to 4800, so the point
    // 2000,10 is on it, and -5,10 is on neither.
    std::vector<MonitorInfo> screens{{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2880, 1620}, 1.5}};
    std::vector<std::string> launched;
    std::optional<FileDialogOptions> dialog;
    // Kept when a dialog is asked for; the request stays unanswered until the test calls it with
    // the chosen paths, where an empty list means that the user cancelled. The next open dialog
    // replaces it.
    std::function<void(std::vector<std::string>)> open_done;
    std::function<void(std::optional<std::string>)> save_done;
    std::optional<int> exited;
    bool restarted = false;
    WindowFlags state;
    std::optional<PhysicalPosition> pointer = PhysicalPosition{640, 480};
    std::vector<std::string> actions;
    std::optional<MessageDialogOptions> message;
    // Takes the index of the pressed button in the order shown, not a label.
    std::function<void(std::size_t)> message_done;
    std::vector<std::string> revealed;
    std::optional<std::string> reveal_failure;

    PhysicalSize inner_size() override { return inner; }
    // The made-up frame adds 10 and 40, so 1200×900 inside is 1210×940 outside and an answer built
    // from the wrong size is noticed.
    PhysicalSize outer_size() override { return {inner.width + 10, inner.height + 40}; }
    std::optional<PhysicalPosition> inner_position() override { return position; }
    std::optional<PhysicalPosition> outer_position() override { return position; }
    double scale_factor() override { return scale; }
    bool is_maximized() override { return maximized; }
    void toggle_maximize() override { maximized = !maximized; }
    std::vector<MonitorInfo> monitors() override { return screens; }
    std::optional<MonitorInfo> current_monitor() override { return screens.back(); }
    // Having no primary monitor covers the `null` answer, while the current one is the last of the
    // list.
    std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
    void open_file_dialog(const FileDialogOptions& o, std::function<void(std::vector<std::string>)> done) override {
        dialog = o;
        open_done = std::move(done);
    }
    void save_file_dialog(const FileDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
        dialog = o;
        save_done = std::move(done);
    }
    WindowFlags flags() override { return state; }
    std::string title() override { return "Orvik Author"; }
    std::string theme() override { return "dark"; }
    std::optional<PhysicalPosition> cursor_position() override { return pointer; }
    void close_window() override { actions.push_back("close"); }
    void destroy_window() override { actions.push_back("destroy"); }
    void hide_window() override { actions.push_back("hide"); }
    void minimize_window() override { actions.push_back("minimize"); }
    void set_fullscreen(bool on) override { actions.push_back(on ? "fullscreen" : "windowed"); }
    void start_dragging() override { actions.push_back("drag"); }
    void toggle_devtools() override { actions.push_back("devtools"); }
    void message_dialog(const MessageDialogOptions& o, std::function<void(std::size_t)> done) override {
        message = o;
        message_done = std::move(done);
    }
    // Answers before it returns, unlike the dialogs. An empty `reveal_failure` reports success; a
    // text reports that failure.
    void reveal_items(const std::vector<std::string>& paths,
                      std::function<void(std::optional<std::string>)> done) override {
        revealed = paths;
        done(reveal_failure);
    }
    std::vector<PopupEntry> popped;
    std::optional<PhysicalPosition> popped_at;
    // Calling this with an entry's id plays the user's choice in the menu popped up last.
    std::function<void(const std::string&)> menu_activated;
    void popup_menu(const std::vector<PopupEntry>& entries, std::optional<PhysicalPosition> at,
                    std::function<void(const std::string&)> activated) override {
        popped = entries;
        popped_at = at;
        menu_activated = std::move(activated);
    }
    bool tray = true;
    std::map<std::string, TrayItem> trays;
    std::function<void(const std::string&)> tray_clicked;
    std::function<void(const std::string&)> tray_menu;
    bool tray_available() override { return tray; }
    // Runs for a new tray and again for each change to one, so the whole item and both callbacks
    // are replaced. The parameter `menu_activated` hides the member of that name: the tray's
    // callback goes to `tray_menu`, and the popup's stays as it was.
    void show_tray(const TrayItem& item, std::function<void(const std::string&)> clicked,
                   std::function<void(const std::string&)> menu_activated) override {
        trays[item.id] = item;
        tray_clicked = std::move(clicked);
        tray_menu = std::move(menu_activated);
    }
    void remove_tray(const std::string& id) override { trays.erase(id); }
    // "PIX" followed by width, height and the RGBA bytes.
    std::optional<RgbaImage> decode_image(const std::string& bytes) override {
        {
            // Pictures can be decoded on a worker thread while the test's thread uses the fake, so
            // this list shares the lock of the job queue.
            const std::lock_guard lock(main_jobs_mutex);
            decoded_on.push_back(std::this_thread::get_id());
        }
        // Five bytes are the least: three letters and one byte each for width and height. The
        // casts below keep a size above 127 from turning negative where char is signed.
        if (bytes.size() < 5 || bytes.compare(0, 3, "PIX") != 0) return std::nullopt;
        RgbaImage image;
        image.width = static_cast<unsigned char>(bytes[3]);
        image.height = static_cast<unsigned char>(bytes[4]);
        image.rgba.assign(bytes.begin() + 5, bytes.end());
        return image;
    }
    // Jobs for the main thread wait until the test runs them.
    std::mutex main_jobs_mutex;
    std::vector<std::function<void()>> main_jobs;
    std::vector<std::thread::id> decoded_on;
    void run_on_main(std::function<void()> job) override {
        const std::lock_guard lock(main_jobs_mutex);
        main_jobs.push_back(std::move(job));
    }
    // Runs the jobs posted so far on this thread; false when there were none.
    bool run_main_jobs() {
        // The queue is emptied under the lock but run without it, because a job may post another
        // one, which takes the same lock. A job posted that way waits for the next call.
        std::vector<std::function<void()>> jobs;
        {
            const std::lock_guard lock(main_jobs_mutex);
            jobs.swap(main_jobs);
        }
        for (auto& job : jobs) job();
        return !jobs.empty();
    }
    void launch_uri(const std::string& uri) override { launched.push_back(uri); }
    void exit_process(int code) override { exited = code; }
    void restart_process() override { restarted = true; }
};

// One call of the hub's callback. Two listeners of the same event share one entry, with both
// numbers in `listeners`; `payload` is JSON text.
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
              // The event and payload are views, so they are copied into strings that outlive the
              // callback.
              deliveries_.push_back({ids, std::string(event), std::string(payload)});
          }),
          commands_(window_, events_, authority_) {}

    // Builds on the real built-in catalogue, so tests that walk through `resolved().allowed` see
    // what the front end is actually granted. The permissions are resolved while the catalogue is
    // still whole; it is moved away afterwards.
    static config::PermissionAuthority make_authority() {
        config::PermissionCatalogue catalogue = config::build_permission_catalogue();
        config::ResolvedPermissions resolved = config::resolve_front_end_permissions(catalogue);
        return config::PermissionAuthority(std::move(catalogue), std::move(resolved));
    }

    // Calls the command and gives its answer (none while it waits, on a dialog).
    std::optional<dispatch::Answer> call(const std::string& key, std::string_view args = "{}") {
        // The slot is shared with the responder, so a dialog's callback can still fill it after
        // `call` has returned. `last_` points to the slot of the latest call, so a test has to
        // read a late answer before it calls again.
        auto answer = std::make_shared<std::optional<dispatch::Answer>>();
        dispatch::InvokeRequest request;
        request.command = key;
        request.payload = dispatch::Payload::json(json::parse(args));
        request.responder = dispatch::Responder([answer](dispatch::Answer a) { *answer = std::move(a); });
        commands_.handle(std::move(request));
        last_ = answer;
        return *answer;
    }

    // The same for a command that answers from the main loop, later: runs
    // the jobs posted to the main thread until the answer comes.
    std::optional<dispatch::Answer> call_and_wait(const std::string& key, std::string_view args = "{}") {
        call(key, args);
        // The answer may not be there when `call` returns, so the shared slot is watched instead
        // of the returned value.
        const std::shared_ptr<std::optional<dispatch::Answer>> answer = last_;
        EXPECT_TRUE(orvik::testing::eventually([&] {
            window_.run_main_jobs();
            return answer->has_value();
        })) << key << " was never answered";
        // After a timeout this is empty, which `json_of` writes as `<no answer>`, so the caller's
        // comparison fails too.
        return *answer;
    }

    // Makes one comparable text of an answer. Strings keep their JSON quotes, and a refusal gets
    // `rejected ` in front, so a failure cannot pass for a result with the same body.
    static std::string json_of(const std::optional<dispatch::Answer>& a) {
        if (!a) return "<no answer>";
        return (a->kind == dispatch::AnswerKind::Rejection ? "rejected " : "") + a->body;
    }

    // Members are built in this order: the commands come after the window, the hub and the
    // authority they are given, and the list of deliveries before the hub whose callback fills it.
    FakeWindow window_;
    config::PermissionAuthority authority_;
    std::vector<Delivery> deliveries_;
    EventHub events_;
    PluginCommands commands_;
    std::shared_ptr<std::optional<dispatch::Answer>> last_;
};

}  // namespace

// Answers are compared as text, so key order and number form count: keys come sorted, height
// before width, and a scale of one is written `1.0`.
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
    // The second toggling command works on the same state, so it undoes the first and the window
    // ends as it began.
    EXPECT_EQ(json_of(call("plugin:window|internal_toggle_maximize")), "null");
    EXPECT_FALSE(window_.maximized);
}

// A hidden position has to be a refusal, since a made-up value such as 0,0 would pass for a real
// place. The size does not depend on it and is still answered.
TEST_F(PluginCommandsTest, PositionsAreAnErrorWhereTheWindowSystemHidesThem) {
    window_.position.reset();
    EXPECT_EQ(json_of(call("plugin:window|outer_position")),
              R"x(rejected "The window system does not report window positions (Wayland)")x");
    EXPECT_EQ(json_of(call("plugin:window|inner_size")), R"({"height":900,"width":1200})");
}

// Walks through the commands granted to the front end and calls those without a handler. They
// still have to answer, naming their full key, or the page would wait for a reply that does not
// come.
TEST_F(PluginCommandsTest, EveryGrantedCommandWithoutAHandlerSaysSoClearly) {
    int unsupported = 0;
    for (const auto& [key, records] : authority_.resolved().allowed) {
        if (commands_.implements(key)) continue;
        ++unsupported;
        EXPECT_EQ(json_of(call(key)), "rejected \"" + key + " is not supported on this platform\"");
    }
    // Keeps the loop above from passing without having checked a single command.
    EXPECT_GT(unsupported, 0);
    // Only what this desktop cannot have is left: the scenes of iOS windows,
    // the menu bar of macOS, and installing updates (the package manager's).
    std::vector<std::string> left;
    for (const auto& [key, records] : authority_.resolved().allowed) {
        if (!commands_.implements(key)) left.push_back(key);
    }
    // The rest is listed in full, so a new handler for one of these keys, or a newly granted key
    // without a handler, fails here until the list is changed. The order is that in which
    // `allowed` is walked.
    EXPECT_EQ(left, (std::vector<std::string>{
                        "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
                        "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp",
                        "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
                        "plugin:updater|install", "plugin:window|activity_name", "plugin:window|scene_identifier"}));
    // What the stand-in front end and the window placement rely on is here.
    for (const char* key : {"plugin:window|inner_size", "plugin:window|outer_position", "plugin:window|scale_factor",
                            "plugin:window|is_maximized", "plugin:event|listen", "plugin:event|unlisten",
                            "plugin:event|emit", "plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_url",
                            "plugin:process|restart"}) {
        // The page can use a command only when both hold: it has a handler and it is granted.
        EXPECT_TRUE(commands_.implements(key)) << key;
        EXPECT_TRUE(authority_.resolved().allowed.contains(key)) << key;
    }
}

TEST_F(PluginCommandsTest, EventsReachTheirListenersOnly) {
    // The answer to `listen` is the handler's own number, which `unlisten` takes later as
    // `eventId`.
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"orvik://city-map-saved","handler":7})")), "7");
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"orvik://city-map-saved","handler":9})")), "9");
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"other","handler":3})")), "3");

    EXPECT_EQ(json_of(call("plugin:event|emit", R"({"event":"orvik://city-map-saved","payload":{"b":1,"a":[true]}})")),
              "null");
    // One emit makes one delivery for both listeners, in the order they registered. The listener
    // of `other` is left out, and the payload's keys come out sorted: `{"b":1,"a":[true]}` arrives
    // with `a` first.
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(deliveries_[0].listeners, (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(deliveries_[0].event, "orvik://city-map-saved");
    EXPECT_EQ(deliveries_[0].payload, R"({"a":[true],"b":1})");

    EXPECT_EQ(json_of(call("plugin:event|unlisten", R"({"event":"orvik://city-map-saved","eventId":7})")), "null");
    // An emit without a payload is delivered as `null`.
    call("plugin:event|emit", R"({"event":"orvik://city-map-saved"})");
    ASSERT_EQ(deliveries_.size(), 2u);
    EXPECT_EQ(deliveries_[1].listeners, (std::vector<std::uint32_t>{9}));
    EXPECT_EQ(deliveries_[1].payload, "null");

    // An event nobody listens to goes nowhere; a new page starts with none.
    call("plugin:event|emit", R"({"event":"nobody"})");
    // Handler 3 still listened to `other` up to here, so the count staying at 2 shows that `clear`
    // dropped it.
    events_.clear();
    call("plugin:event|emit", R"({"event":"other"})");
    EXPECT_EQ(deliveries_.size(), 2u);
}

// A refusal names the argument and the bare command, `listen` for `plugin:event|listen`. Covered
// are a missing name, a name with a blank in it, and a negative handler.
TEST_F(PluginCommandsTest, EventArgumentsAreChecked) {
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"handler":1})")),
              "rejected \"invalid args `event` for command `listen`: command listen missing required key event\"");
    EXPECT_EQ(json_of(call("plugin:event|listen", R"({"event":"a b","handler":1})")),
              "rejected \"invalid args `event` for command `listen`: Event name must include only alphanumeric "
              "characters, `-`, `/`, `:` and `_`.\"");
    // Only the beginning is compared, which leaves the wording of the number error open.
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
    // The list holds exactly the four accepted addresses, so a refused one did not reach the
    // window.
    EXPECT_EQ(window_.launched, (std::vector<std::string>{"https://example.com/a?b#c", "http://example.com",
                                                          "mailto:author@example.com", "tel:+4712345678"}));
}

TEST_F(PluginCommandsTest, FileDialogsAnswerWhenTheyClose) {
    // There is no answer while the dialog is open; it comes when the test calls `open_done`.
    EXPECT_FALSE(call("plugin:dialog|open", R"({"options":{"title":"Pick","multiple":true,"filters":[)"
                                            R"({"name":"Pictures","extensions":["png","jpg"]}]}})"));
    ASSERT_TRUE(window_.dialog);
    EXPECT_EQ(window_.dialog->title, "Pick");
    EXPECT_TRUE(window_.dialog->multiple);
    ASSERT_EQ(window_.dialog->filters.size(), 1u);
    EXPECT_EQ(window_.dialog->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
    window_.open_done({"/a.png", "/b.jpg"});
    EXPECT_EQ(json_of(*last_), R"(["/a.png","/b.jpg"])");

    // Without `multiple` the answer is a single string and not a list of one. An empty choice, as
    // after Cancel, becomes `null`.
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

    // A wrong type within the options is reported under the outer argument `options`, with the
    // value that was found.
    EXPECT_EQ(json_of(call("plugin:dialog|open", R"({"options":{"multiple":"yes"}})")),
              R"x(rejected "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean")x");
}

TEST_F(PluginCommandsTest, ProcessControl) {
    // The fake only notes the restart and the exit, so both answers can still be compared.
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
    // The lambda holds `offer` and `fail` by reference, so changing them below changes the next
    // check without building the commands anew.
    service.check = [&]() -> std::optional<config::UpdateOffer> {
        if (fail) throw Error("The update service answered with status 500.");
        return offer;
    };
    PluginCommands commands(window_, events_, authority_, service);
    auto check = [&](const std::string& key) {
        // A promise lets the answer arrive from another thread, and the shared pointer keeps it
        // alive for as long as the responder exists.
        auto answer = std::make_shared<std::promise<dispatch::Answer>>();
        auto future = answer->get_future();
        dispatch::InvokeRequest request;
        request.command = key;
        request.payload = dispatch::Payload::json(json::parse("{}"));
        request.responder = dispatch::Responder([answer](dispatch::Answer a) { answer->set_value(std::move(a)); });
        commands.handle(std::move(request));
        // Nothing runs the fake's main jobs during this wait, so the update check has to answer
        // without the main thread's help.
        EXPECT_EQ(future.wait_for(orvik::testing::kHangLimit), std::future_status::ready);
        return json_of(future.get());
    };

    EXPECT_EQ(check("plugin:updater|check"), "null");
    offer = config::UpdateOffer{*config::parse_semver("1.1.0"), "https://c.example/o.deb", "c2ln", "Fixes",
                                "2024-05-01T00:00:00+00:00"};
    EXPECT_EQ(check("plugin:updater|check"),
              R"({"body":"Fixes","currentVersion":"1.0.4","date":"2024-05-01T00:00:00+00:00","version":"1.1.0"})");
    // Missing notes and a missing date are written as `null`, so the keys `body` and `date` are
    // still there for the page.
    offer->notes.reset();
    offer->pub_date.reset();
    EXPECT_EQ(check("plugin:updater|check"), R"({"body":null,"currentVersion":"1.0.4","date":null,"version":"1.1.0"})");
    // An error thrown by the service comes back as a rejection with the error's own text.
    fail = true;
    EXPECT_EQ(check("plugin:updater|check"), R"(rejected "The update service answered with status 500.")");
    // These keys are granted, and the service is present, yet neither gives them a handler.
    for (const std::string key : {"plugin:updater|download", "plugin:updater|install",
                                  "plugin:updater|download_and_install"}) {
        EXPECT_TRUE(authority_.resolved().allowed.contains(key)) << key;
        EXPECT_EQ(check(key), "rejected \"" + key + " is not supported on this platform\"");
    }
}

TEST_F(PluginCommandsTest, WindowQuestionsAndActionsReachTheOneWindow) {
    // Four flags are set here so that their rows cannot pass on the fake's untouched state; the
    // other flag rows expect that state.
    window_.state.fullscreen = true;
    window_.state.resizable = false;
    window_.state.maximizable = false;
    window_.state.focused = true;
    struct Case {
        const char* key;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"plugin:window|is_fullscreen", R"({"label":"main"})", "true"},
        {"plugin:window|is_minimized", "{}", "false"},
        {"plugin:window|is_focused", "{}", "true"},
        {"plugin:window|is_decorated", "{}", "true"},
        {"plugin:window|is_resizable", "{}", "false"},
        {"plugin:window|is_maximizable", "{}", "false"},
        {"plugin:window|is_minimizable", "{}", "true"},
        {"plugin:window|is_closable", "{}", "true"},
        {"plugin:window|is_visible", "{}", "true"},
        {"plugin:window|is_enabled", "{}", "true"},
        {"plugin:window|is_always_on_top", "{}", "false"},
        {"plugin:window|title", "{}", R"("Orvik Author")"},
        {"plugin:window|theme", "{}", R"("dark")"},
        {"plugin:window|get_all_windows", "{}", R"(["main"])"},
        {"plugin:window|cursor_position", "{}", R"({"x":640.0,"y":480.0})"},
        {"plugin:window|monitor_from_point", R"({"x":2000,"y":10})",
         R"({"name":"right","position":{"x":1920,"y":0},"scaleFactor":1.5,"size":{"height":1620,"width":2880}})"},
        {"plugin:window|monitor_from_point", R"({"x":-5,"y":10})", "null"},
        {"plugin:window|is_visible", R"({"label":"other"})", R"(rejected "The window other does not exist")"},
        {"plugin:webview|get_all_webviews", "{}", R"([{"label":"main","windowLabel":"main"}])"},
        {"plugin:webview|webview_position", "{}", R"({"x":0,"y":0})"},
        {"plugin:webview|webview_size", "{}", R"({"height":900,"width":1200})"},
    };
    // A row without a label means the one window, as `main` does. The pointer is answered with
    // decimals, `640.0`, unlike the whole numbers of window positions, and a point on no monitor
    // gives `null` instead of an error.
    for (const Case& c : cases) EXPECT_EQ(json_of(call(c.key, c.args)), c.answer) << c.key << " " << c.args;

    for (const char* key : {"plugin:window|close", "plugin:window|destroy", "plugin:window|hide",
                            "plugin:window|minimize", "plugin:window|start_dragging",
                            "plugin:webview|internal_toggle_devtools"}) {
        EXPECT_EQ(json_of(call(key, R"({"label":"main"})")), "null") << key;
    }
    EXPECT_EQ(json_of(call("plugin:window|set_fullscreen", R"({"value":false})")), "null");
    // The whole list is compared in order, so an action that is missing, doubled or swapped with
    // another fails. `windowed` is what the fake notes for `set_fullscreen` with false.
    EXPECT_EQ(window_.actions, (std::vector<std::string>{"close", "destroy", "hide", "minimize", "drag", "devtools",
                                                         "windowed"}));
    // A missing `value` is refused and not taken for false.
    EXPECT_TRUE(json_of(call("plugin:window|set_fullscreen", "{}")).starts_with("rejected \"invalid args `value`"));

    // Like a hidden window position, a hidden pointer is a refusal.
    window_.pointer.reset();
    EXPECT_EQ(json_of(call("plugin:window|cursor_position")),
              R"x(rejected "The window system does not report the pointer's position (Wayland)")x");
}

TEST_F(PluginCommandsTest, TheAppTellsItsIdentity) {
    AppIdentity identity;
    identity.name = "Morvane";
    identity.version = "1.0.4";
    identity.identifier = "com.pelmo.orvik-author";
    identity.shell_version = "0.1.0";
    // The fixture's commands were built without an identity, so this test makes its own over the
    // same window, hub and authority.
    PluginCommands commands(window_, events_, authority_, std::nullopt, identity);
    auto ask = [&](const std::string& key, std::string_view args = "{}") {
        // The responder writes to a local, which works because the commands asked here answer
        // before `handle` returns. One that did not would show up as `<no answer>`.
        std::optional<dispatch::Answer> answer;
        dispatch::InvokeRequest request;
        request.command = key;
        request.payload = dispatch::Payload::json(json::parse(args));
        request.responder = dispatch::Responder([&answer](dispatch::Answer a) { answer = std::move(a); });
        commands.handle(std::move(request));
        return json_of(answer);
    };
    EXPECT_EQ(ask("plugin:app|name"), R"("Morvane")");
    EXPECT_EQ(ask("plugin:app|version"), R"("1.0.4")");
    EXPECT_EQ(ask("plugin:app|identifier"), R"("com.pelmo.orvik-author")");
    EXPECT_EQ(ask("plugin:app|" + std::string(config::kShellVersionCommand)), R"("0.1.0")");
    EXPECT_EQ(ask("plugin:app|bundle_type"), "null");
    EXPECT_EQ(ask("plugin:app|supports_multiple_windows"), "false");
    // Both listener calls are acknowledged with `null`, but their arguments are still checked: the
    // last line leaves out `handler` and is refused.
    EXPECT_EQ(ask("plugin:app|register_listener", R"({"event":"backButton","handler":4})"), "null");
    EXPECT_EQ(ask("plugin:app|remove_listener", R"({"event":"backButton","channelId":4})"), "null");
    EXPECT_TRUE(ask("plugin:app|register_listener", R"({"event":"backButton"})").starts_with("rejected"));
}

// The paths are worked out as text and need not exist. `join` glues its parts, so "a" and "/b"
// give "a/b", whereas `resolve` starts afresh at an absolute part: "/foo/bar" and "/tmp/file/"
// give "/tmp/file". `normalize` keeps a closing slash, as in "a/", and `resolve` drops it.
TEST_F(PluginCommandsTest, PathFunctions) {
    struct Case {
        const char* key;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"normalize", R"({"path":"/foo/bar//baz/asdf/quux/.."})", R"("/foo/bar/baz/asdf")"},
        {"normalize", R"({"path":""})", R"(".")"},
        {"normalize", R"({"path":"./a/b/../"})", R"("a/")"},
        {"normalize", R"({"path":"a/../../b"})", R"("../b")"},
        {"normalize", R"({"path":"/../x"})", R"("/x")"},
        {"join", R"({"paths":["/foo","bar","baz/asdf","quux",".."]})", R"("/foo/bar/baz/asdf")"},
        {"join", R"({"paths":["a","","/b"]})", R"("a/b")"},
        {"join", R"({"paths":[]})", R"(".")"},
        {"resolve", R"({"paths":["/foo/bar","./baz"]})", R"("/foo/bar/baz")"},
        {"resolve", R"({"paths":["/foo/bar","/tmp/file/"]})", R"("/tmp/file")"},
        {"resolve", R"({"paths":["/a","b/../../.."]})", R"("/")"},
        {"dirname", R"({"path":"/path/to/somedir/"})", R"("/path/to")"},
        {"dirname", R"({"path":"/file"})", R"("/")"},
        {"dirname", R"({"path":"file.txt"})", R"(".")"},
        {"dirname", R"({"path":"/"})", R"(rejected "The path / has no parent folder")"},
        {"extname", R"({"path":"/path/to/file.html"})", R"("html")"},
        {"extname", R"({"path":"archive.tar.gz"})", R"("gz")"},
        {"extname", R"({"path":"/home/.bashrc"})", R"(rejected "The path /home/.bashrc has no extension")"},
        {"extname", R"({"path":"/a/noext"})", R"(rejected "The path /a/noext has no extension")"},
        {"basename", R"({"path":"path/to/app.conf"})", R"("app.conf")"},
        {"basename", R"({"path":"path/to/app.conf","ext":".conf"})", R"("app")"},
        {"basename", R"({"path":"/a/b/"})", R"("b")"},
        {"basename", R"({"path":".conf","ext":".conf"})", R"(".conf")"},
        {"basename", R"({"path":"a/.."})", R"(rejected "The path a/.. has no file name")"},
        {"is_absolute", R"({"path":"/a"})", "true"},
        {"is_absolute", R"({"path":"a/b"})", "false"},
        {"is_absolute", R"({"path":""})", "false"},
        {"normalize", "{}", "rejected \"invalid args `path` for command `normalize`: command normalize missing "
                            "required key path\""},
    };
    // The edge rows fix what happens at the ends of a path. A relative path keeps a ".." it cannot
    // use up, "a/../../b" giving "../b", while at the root it falls away, "/../x" giving "/x". A
    // leading dot starts a name and not an extension, so ".bashrc" has none, and `basename` leaves
    // ".conf" whole although it equals the extension to be cut.
    for (const Case& c : cases) {
        EXPECT_EQ(json_of(call(std::string("plugin:path|") + c.key, c.args)), c.answer) << c.key << " " << c.args;
    }
}

TEST_F(PluginCommandsTest, ResolveDirectoryGivesTheXdgAndApplicationFolders) {
    // The process number keeps test processes that run at the same time out of each other's
    // folder. The path is fixed before TMPDIR is changed below.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("orvik-dirs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / ".config");
    // One entry is relative to the home folder and one is absolute. Folders that the file does not
    // name, such as Documents, have to fall back to their usual name under the home folder.
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Skrivebord\"\nXDG_MUSIC_DIR=\"/srv/music\"\n";
    struct Env {
        const char* name;
        std::optional<std::string> old;
    };
    std::vector<Env> saved;
    // Notes the old value before changing the variable; a null value removes it. A variable that
    // was unset is kept as an empty optional, which differs from one set to an empty string.
    auto set = [&saved](const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    set("HOME", home.c_str());
    set("XDG_CONFIG_HOME", nullptr);
    set("XDG_DATA_HOME", nullptr);
    set("XDG_CACHE_HOME", "/var/cache/ada");
    set("XDG_RUNTIME_DIR", nullptr);
    set("TMPDIR", nullptr);
    const std::string h = home.string();
    struct Case {
        int directory;
        const char* path;
        std::string answer;
    };
    // XDG_CACHE_HOME is set and is used as it stands, with the application's identifier added for
    // number 16. The unset XDG_DATA_HOME falls back to `.local/share` under the home folder, but
    // the runtime folder has no fallback and is refused. Numbers 0 and 24 are unknown, and a path
    // that climbs out of its folder with ".." is refused.
    const Case cases[] = {
        {1, nullptr, "\"/srv/music\""},
        {2, nullptr, "\"/var/cache/ada\""},
        {3, nullptr, "\"" + h + "/.config\""},
        {4, nullptr, "\"" + h + "/.local/share\""},
        {6, nullptr, "\"" + h + "/Documents\""},
        {7, "a/b.txt", "\"" + h + "/Downloads/a/b.txt\""},
        {11, nullptr, "\"/resources\""},
        {12, nullptr, "\"/tmp\""},
        {13, nullptr, "\"" + h + "/.config/com.pelmo.orvik-author\""},
        {14, nullptr, "\"" + h + "/.local/share/com.pelmo.orvik-author\""},
        {16, nullptr, "\"/var/cache/ada/com.pelmo.orvik-author\""},
        {17, nullptr, "\"" + h + "/.local/share/com.pelmo.orvik-author/logs\""},
        {18, nullptr, "\"" + h + "/Skrivebord\""},
        {21, nullptr, "\"" + h + "\""},
        {22, nullptr, "rejected \"The runtime folder cannot be resolved: XDG_RUNTIME_DIR is not set\""},
        {23, nullptr, "\"" + h + "/Templates\""},
        {0, nullptr, "rejected \"Unknown folder number 0\""},
        {24, nullptr, "rejected \"Unknown folder number 24\""},
        {14, "../../etc", "rejected \"The path ../../etc goes above its folder (\\\"..\\\")\""},
    };
    for (const Case& c : cases) {
        std::string args = "{\"directory\":" + std::to_string(c.directory);
        // The key is left out for rows without a path. With one, the path is added below the
        // folder: number 7 with "a/b.txt" ends in "/Downloads/a/b.txt".
        if (c.path) args += std::string(",\"path\":\"") + c.path + "\"";
        args += "}";
        EXPECT_EQ(json_of(call("plugin:path|resolve_directory", args)), c.answer) << args;
    }
    // The environment belongs to the whole process, so later tests would see these values. Going
    // backwards makes the oldest value win if a variable was changed more than once.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->old) {
            ::setenv(it->name, it->old->c_str(), 1);
        } else {
            ::unsetenv(it->name);
        }
    }
    std::filesystem::remove_all(home);
}

TEST_F(PluginCommandsTest, MessageDialogsAnswerInTheFormOfTheirQuestion) {
    struct Case {
        const char* args;
        std::vector<std::string> buttons;  // in the order shown
        // Counts in the order shown, so 0 is the leftmost entry of `buttons` and not the first
        // label of the request.
        std::size_t chosen;
        const char* answer;
    };
    // The request names the main choice first, and the dialog shows it last: `OkCancel` becomes
    // "Cancel", "OK", so index 1 means true. Plain and relabelled questions with one or two
    // buttons answer with a boolean. `YesNoCancel` and the custom sets answer with the label of
    // the pressed button, since a boolean could not tell three buttons apart.
    const Case cases[] = {
        {R"({"message":"Saved."})", {"OK"}, 0, "true"},
        {R"({"message":"Delete?","buttons":"OkCancel"})", {"Cancel", "OK"}, 1, "true"},
        {R"({"message":"Delete?","buttons":"OkCancel"})", {"Cancel", "OK"}, 0, "false"},
        {R"({"message":"Keep?","buttons":"YesNo"})", {"No", "Yes"}, 1, "true"},
        {R"({"message":"Keep?","yesButtonLabel":"Keep","noButtonLabel":"Drop"})", {"Drop", "Keep"}, 0, "false"},
        {R"({"message":"Go?","okButtonLabel":"Go","cancelButtonLabel":"Stay"})", {"Stay", "Go"}, 1, "true"},
        {R"({"message":"Save?","buttons":"YesNoCancel"})", {"Cancel", "No", "Yes"}, 1, R"("No")"},
        {R"({"message":"Hm","buttons":{"OkCustom":"Fine"}})", {"Fine"}, 0, R"("Fine")"},
        {R"({"message":"Hm","buttons":{"OkCancelCustom":["Send","Wait"]}})", {"Wait", "Send"}, 1, R"("Send")"},
        {R"({"message":"Hm","buttons":{"YesNoCancelCustom":["Save","Discard","Back"]}})",
         {"Back", "Discard", "Save"}, 0, R"("Back")"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(call("plugin:dialog|message", c.args)) << c.args;
        ASSERT_TRUE(window_.message) << c.args;
        EXPECT_EQ(window_.message->buttons, c.buttons) << c.args;
        // The main choice, shown last, is the default, and the first button stands for Cancel. A
        // lone button has no Cancel, so `cancel_button` stays empty.
        EXPECT_EQ(window_.message->default_button, c.buttons.size() - 1) << c.args;
        EXPECT_EQ(window_.message->cancel_button, c.buttons.size() > 1 ? std::optional<std::size_t>(0) : std::nullopt);
        window_.message_done(c.chosen);
        EXPECT_EQ(json_of(*last_), c.answer) << c.args;
    }
    call("plugin:dialog|message", R"({"message":"Disk full","title":"Export","kind":"error"})");
    EXPECT_EQ(window_.message->kind, MessageKind::Error);
    EXPECT_EQ(window_.message->title, "Export");
    EXPECT_EQ(window_.message->message, "Disk full");
    window_.message_done(0);

    EXPECT_EQ(json_of(call("plugin:dialog|message", R"({"message":"x","kind":"loud"})")),
              "rejected \"invalid args `kind` for command `message`: unknown variant `loud`, expected one of `info`, "
              "`warning`, `error`\"");
    EXPECT_EQ(json_of(call("plugin:dialog|message", R"({"message":"x","buttons":"Maybe"})")),
              "rejected \"invalid args `buttons` for command `message`: unknown buttons `Maybe`, expected one of "
              "`Ok`, `OkCancel`, `YesNo`, `YesNoCancel`\"");
    // `OkCancelCustom` takes exactly two labels; one is refused and not filled up with a standard
    // one.
    EXPECT_EQ(json_of(call("plugin:dialog|message", R"({"message":"x","buttons":{"OkCancelCustom":["a"]}})")),
              "rejected \"invalid args `buttons` for command `message`: expected 2 button labels\"");
    EXPECT_TRUE(json_of(call("plugin:dialog|message", "{}")).starts_with("rejected \"invalid args `message`"));
}

TEST_F(PluginCommandsTest, RevealShowsExistingItemsOnly) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvik-reveal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "backup.zip") << "zip";
    const std::string file = (folder / "backup.zip").string();

    std::string args = "{\"path\":";
    // Written as a JSON string, the path survives any character in the temporary folder's name
    // that needs escaping.
    json::append_quoted(args, file);
    args += "}";
    EXPECT_EQ(json_of(call("plugin:opener|reveal_item_in_dir", args)), "null");
    EXPECT_EQ(window_.revealed, (std::vector<std::string>{file}));

    std::string missing = "{\"paths\":[";
    json::append_quoted(missing, file);
    missing += ",";
    json::append_quoted(missing, (folder / "gone.zip").string());
    missing += "]}";
    // Emptied so that the check after the next call cannot see the earlier success. One missing
    // item refuses the whole request: nothing is shown, although the first path exists.
    window_.revealed.clear();
    EXPECT_EQ(json_of(call("plugin:opener|reveal_item_in_dir", missing)),
              "rejected \"The item " + (folder / "gone.zip").string() + " cannot be shown: it does not exist\"");
    EXPECT_TRUE(window_.revealed.empty());

    // From here the fake reports a failure, whose text has to reach the page unchanged even though
    // the item exists.
    window_.reveal_failure = "The file manager could not show it: no application opens folders";
    EXPECT_EQ(json_of(call("plugin:opener|reveal_item_in_dir", args)),
              R"(rejected "The file manager could not show it: no application opens folders")");
    EXPECT_TRUE(json_of(call("plugin:opener|reveal_item_in_dir", "{}")).starts_with("rejected \"invalid args `path`"));
    std::filesystem::remove_all(folder);
}

// A picture file is read, no more than a picture's cap of it, and decoded
// off the window's thread; the answer comes back on the window's thread.
TEST_F(PluginCommandsTest, APictureFileIsReadOffTheWindowsThreadWithinACap) {
    auto quoted = [](const std::string& text) {
        std::string out;
        json::append_quoted(out, text);
        return out;
    };
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("orvik-pictures-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        // Nine bytes in the fake's own format: three letters, width 1, height 1, and the four
        // bytes of one pixel.
        std::ofstream(folder / "pic.pix", std::ios::binary) << std::string("PIX\x01\x01\x09\x09\x09\xff", 9);
        std::ofstream(folder / "huge.pix", std::ios::binary) << "PIX";
    }
    // Grows the file to 1 GiB without writing that much. It still begins like a picture, so its
    // size is the reason left for refusing it.
    std::filesystem::resize_file(folder / "huge.pix", std::uintmax_t{1} << 30);
    const std::string pic = "{\"path\":" + quoted((folder / "pic.pix").string()) + "}";

    // The request must come back unanswered, because reading the file in this call would hold up
    // the window's thread.
    EXPECT_EQ(call("plugin:image|from_path", pic), std::nullopt);
    EXPECT_TRUE(orvik::testing::eventually([&] {
        window_.run_main_jobs();
        return last_->has_value();
    }));
    EXPECT_EQ(json_of(*last_), "1");
    EXPECT_EQ(json_of(call("plugin:image|rgba", R"({"rid":1})")), "[9,9,9,255]");
    ASSERT_EQ(window_.decoded_on.size(), 1u);
    // The test's thread plays the window's thread, so the decoding has to have run on another one.
    EXPECT_NE(window_.decoded_on[0], std::this_thread::get_id());

    EXPECT_EQ(json_of(call_and_wait("plugin:image|from_path", "{\"path\":" + quoted((folder / "huge.pix").string()) + "}")),
              "rejected \"The picture " + (folder / "huge.pix").string() +
                  " cannot be read: The file is too large (over 64 MB).\"");
    // The count has not moved, so the large file was turned away before it reached the decoder.
    EXPECT_EQ(window_.decoded_on.size(), 1u);
    std::filesystem::remove_all(folder);
}

TEST_F(PluginCommandsTest, EmitToReachesTheOneWebView) {
    call("plugin:event|listen", R"({"event":"saved","handler":5})");
    // With the target `Any`, the event is delivered as `emit` would deliver it.
    EXPECT_EQ(json_of(call("plugin:event|emit_to", R"({"target":{"kind":"Any"},"event":"saved","payload":[1]})")),
              "null");
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(deliveries_[0].listeners, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(deliveries_[0].payload, "[1]");
}

TEST_F(PluginCommandsTest, ImagesAreResourcesOfThePage) {
    // Two by one pixels need 2 × 1 × 4 = 8 bytes, which is what is given. The answer is the
    // picture's resource number, counted from 1, by which later calls name it.
    EXPECT_EQ(json_of(call("plugin:image|new", R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})")), "1");
    EXPECT_EQ(json_of(call("plugin:image|size", R"({"rid":1})")), R"({"height":1,"width":2})");
    EXPECT_EQ(json_of(call("plugin:image|rgba", R"({"rid":1})")), "[1,2,3,4,5,6,7,8]");
    // "PIX", 1 × 1, one pixel.
    EXPECT_EQ(json_of(call("plugin:image|from_bytes", R"({"bytes":[80,73,88,1,1,9,9,9,255]})")), "2");
    EXPECT_EQ(json_of(call("plugin:image|rgba", R"({"rid":2})")), "[9,9,9,255]");
    EXPECT_EQ(json_of(call("plugin:image|from_bytes", R"({"bytes":[1,2,3]})")),
              R"(rejected "The data is not a picture that can be read")");
    EXPECT_EQ(json_of(call_and_wait("plugin:image|from_path", R"({"path":"/no/such/picture.png"})")),
              R"(rejected "The picture /no/such/picture.png cannot be read: it is not a file")");
    EXPECT_EQ(json_of(call("plugin:image|new", R"({"rgba":[1,2,3],"width":1,"height":1})")),
              "rejected \"The image of 1×1 pixels needs 4 bytes of RGBA, not 3\"");
    // 256 does not fit in a byte and is refused; cut to eight bits it would turn into 0 unnoticed.
    EXPECT_EQ(json_of(call("plugin:image|new", R"({"rgba":[256,0,0,0],"width":1,"height":1})")),
              "rejected \"invalid args `rgba` for command `new`: expected a list of bytes\"");

    // Closing frees this one number. Number 2 keeps its meaning and is not moved down.
    EXPECT_EQ(json_of(call("plugin:resources|close", R"({"rid":1})")), "null");
    EXPECT_EQ(json_of(call("plugin:image|size", R"({"rid":1})")), R"(rejected "resource id 1 is invalid")");
    EXPECT_EQ(json_of(call("plugin:image|size", R"({"rid":2})")), R"({"height":1,"width":1})");
}

TEST_F(PluginCommandsTest, ContextMenusAreBuiltAndPoppedUp) {
    // A menu with a new item, a check item, a separator and a submenu.
    EXPECT_EQ(json_of(call("plugin:menu|new", R"({"kind":"Menu","options":{"id":"scene","items":[)"
                                              R"({"id":"rename","text":"Rename"},)"
                                              R"({"id":"pin","text":"Pinned","checked":false},)"
                                              R"({"item":"Separator"},)"
                                              R"({"id":"move","text":"Move to","items":[{"id":"ch2","text":"Chapter 2"}]}]}})")),
              R"([1,"scene"])");
    // The menu took number 1 and its contents 2 to 6 in the order they are written, with the
    // submenu's item right after the submenu, so this item is 7.
    EXPECT_EQ(json_of(call("plugin:menu|new", R"({"kind":"MenuItem","options":{"id":"delete","text":"Delete"}})")),
              R"([7,"delete"])");
    EXPECT_EQ(json_of(call("plugin:menu|append", R"({"rid":1,"kind":"Menu","items":[[7,"MenuItem"]]})")), "null");
    EXPECT_EQ(json_of(call("plugin:menu|prepend", R"({"rid":1,"kind":"Menu","items":[{"item":"Copy"}]})")), "null");
    // `append` took the existing item 7 by its number, while `prepend` got a description and made
    // item 8 from it. Items without an id get one from their number, such as `orvik-menu-8`. A
    // submenu's own items are not listed here.
    EXPECT_EQ(json_of(call("plugin:menu|items", R"({"rid":1,"kind":"Menu"})")),
              R"([[8,"orvik-menu-8","Predefined"],[2,"rename","MenuItem"],[3,"pin","Check"],)"
              R"([4,"orvik-menu-4","Predefined"],[5,"move","Submenu"],[7,"delete","MenuItem"]])");
    // The search goes down into submenus: `ch2` sits inside `move`.
    EXPECT_EQ(json_of(call("plugin:menu|get", R"({"rid":1,"kind":"Menu","id":"ch2"})")), R"([6,"ch2","MenuItem"])");
    EXPECT_EQ(json_of(call("plugin:menu|get", R"({"rid":1,"kind":"Menu","id":"none"})")), "null");
    // A predefined item that was given no text shows its own name.
    EXPECT_EQ(json_of(call("plugin:menu|text", R"({"rid":8,"kind":"Predefined"})")), R"("Copy")");

    // State.
    EXPECT_EQ(json_of(call("plugin:menu|set_enabled", R"({"rid":7,"kind":"MenuItem","enabled":false})")), "null");
    EXPECT_EQ(json_of(call("plugin:menu|is_enabled", R"({"rid":7,"kind":"MenuItem"})")), "false");
    EXPECT_EQ(json_of(call("plugin:menu|set_text", R"({"rid":2,"kind":"MenuItem","text":"Rename…"})")), "null");
    EXPECT_EQ(json_of(call("plugin:menu|is_checked", R"({"rid":3,"kind":"Check"})")), "false");
    EXPECT_EQ(json_of(call("plugin:menu|set_accelerator", R"({"rid":2,"kind":"MenuItem","accelerator":"F2"})")),
              "null");
    // The kind has to fit the resource. Number 3 is a check item, so asking for it as a `MenuItem`
    // is refused just like an unknown number.
    EXPECT_EQ(json_of(call("plugin:menu|is_checked", R"({"rid":3,"kind":"MenuItem"})")),
              R"(rejected "resource id 3 is invalid")");

    // The popup shows the tree; a chosen item is announced, a check item
    // turns over.
    call("plugin:event|listen", R"({"event":"orvik://menu-event","handler":1})");
    EXPECT_EQ(json_of(call("plugin:menu|popup", R"({"rid":1,"kind":"Menu","at":{"Logical":{"x":10,"y":20}}})")),
              "null");
    // Six entries at the top level: Copy, Rename…, Pinned, the separator, Move to and Delete. The
    // submenu's single item counts among its children.
    ASSERT_EQ(window_.popped.size(), 6u);
    EXPECT_EQ(window_.popped[1].text, "Rename…");
    EXPECT_EQ(window_.popped[5].enabled, false);
    EXPECT_EQ(window_.popped[4].children.size(), 1u);
    // The logical 10,20 has been multiplied by the scale of 1.5 into physical pixels.
    EXPECT_EQ(window_.popped_at->x, 15);
    EXPECT_EQ(window_.popped_at->y, 30);
    window_.menu_activated("pin");
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(deliveries_[0].event, "orvik://menu-event");
    EXPECT_EQ(deliveries_[0].payload, R"({"id":"pin"})");
    // The item was created unchecked, so the choice above has turned it over in the stored menu
    // and not only in the popup.
    EXPECT_EQ(json_of(call("plugin:menu|is_checked", R"({"rid":3,"kind":"Check"})")), "true");

    // `remove_at` goes by position and returns the item that it took out, whereas `remove` names
    // the item and returns nothing.
    EXPECT_EQ(json_of(call("plugin:menu|remove_at", R"({"rid":1,"kind":"Menu","position":0})")),
              R"([8,"orvik-menu-8","Predefined"])");
    EXPECT_EQ(json_of(call("plugin:menu|remove", R"({"rid":1,"kind":"Menu","item":[7,"MenuItem"]})")), "null");
    EXPECT_EQ(json_of(call("plugin:menu|items", R"({"rid":1,"kind":"Menu"})")),
              R"([[2,"rename","MenuItem"],[3,"pin","Check"],[4,"orvik-menu-4","Predefined"],[5,"move","Submenu"]])");
    // Submenu 5 is inside menu 1, so taking in menu 1 would close a ring, and walking the tree
    // would not end.
    EXPECT_EQ(json_of(call("plugin:menu|append", R"({"rid":5,"kind":"Submenu","items":[[1,"Menu"]]})")),
              R"(rejected "A menu cannot hold itself")");
    EXPECT_EQ(json_of(call("plugin:resources|close", R"({"rid":1})")), "null");
    EXPECT_EQ(json_of(call("plugin:menu|items", R"({"rid":1,"kind":"Menu"})")), R"(rejected "resource id 1 is invalid")");

    // The new menu is number 9 although 1 was closed, so a freed number is not handed out again
    // and an old reference cannot reach a new menu.
    EXPECT_TRUE(json_of(call("plugin:menu|create_default")).starts_with("[9,"));
    // Menu bars of macOS have no counterpart here.
    for (const char* key : {"plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
                            "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_window_menu"}) {
        EXPECT_EQ(json_of(call(key)), std::string("rejected \"") + key + " is not supported on this platform\"");
    }
}

TEST_F(PluginCommandsTest, TrayIconsShowInTheDesktopsTray) {
    // A tray that is refused takes no resource number: the picture made next still gets 1.
    window_.tray = false;
    EXPECT_EQ(json_of(call("plugin:tray|new", R"({"options":{"id":"main-tray"}})")),
              R"(rejected "The desktop has no tray: nothing on the session bus shows status-notifier items")");
    window_.tray = true;

    EXPECT_EQ(json_of(call("plugin:image|new", R"({"rgba":[1,2,3,4],"width":1,"height":1})")), "1");
    EXPECT_EQ(json_of(call("plugin:menu|new", R"({"kind":"Menu","options":{"items":[{"id":"show","text":"Show"}]}})")),
              R"([2,"orvik-menu-2"])");
    // The picture is 1, the menu 2 and its item 3, which leaves 4 for the tray. The icon and the
    // menu are given by those numbers.
    EXPECT_EQ(json_of(call("plugin:tray|new", R"({"options":{"id":"main-tray","icon":1,"menu":[2,"Menu"],)"
                                              R"("tooltip":"Orvik Author","showMenuOnLeftClick":false}})")),
              R"([4,"main-tray"])");
    ASSERT_TRUE(window_.trays.contains("main-tray"));
    const TrayItem& shown = window_.trays["main-tray"];
    EXPECT_EQ(shown.tooltip, "Orvik Author");
    // The window gets the pixels and the menu's entries themselves, not their resource numbers.
    EXPECT_EQ(shown.icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(shown.menu);
    EXPECT_EQ(shown.menu->at(0).id, "show");
    EXPECT_FALSE(shown.menu_on_left_click);
    // Ids are unique among trays, so a second one is refused and does not replace the first.
    EXPECT_EQ(json_of(call("plugin:tray|new", R"({"options":{"id":"main-tray"}})")),
              R"(rejected "A tray icon with the id main-tray exists already")");

    EXPECT_EQ(json_of(call("plugin:tray|get_by_id", R"({"id":"main-tray"})")), "4");
    EXPECT_EQ(json_of(call("plugin:tray|get_by_id", R"({"id":"other"})")), "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_tooltip", R"({"rid":4,"tooltip":"Writing"})")), "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_title", R"({"rid":4,"title":"3 words"})")), "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_visible", R"({"rid":4,"visible":false})")), "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_show_menu_on_left_click", R"({"rid":4,"onLeft":true})")), "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_temp_dir_path", R"({"rid":4,"path":"/tmp"})")), "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_icon_as_template", R"({"rid":4,"asTemplate":true})")), "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_icon_with_as_template", R"({"rid":4,"icon":null,"asTemplate":false})")),
              "null");
    EXPECT_EQ(json_of(call("plugin:tray|set_menu", R"({"rid":4,"menu":null})")), "null");
    // Number 9 does not exist and number 1 is a picture, not a tray. Both are refused in the same
    // words.
    EXPECT_EQ(json_of(call("plugin:tray|set_icon", R"({"rid":4,"icon":9})")), R"(rejected "resource id 9 is invalid")");
    EXPECT_EQ(json_of(call("plugin:tray|set_icon", R"({"rid":1,"icon":null})")), R"(rejected "resource id 1 is invalid")");
    // Each accepted change above has reached the window. The nulls for menu and icon took them
    // away, and the refused icon changes left nothing behind.
    const TrayItem& changed = window_.trays["main-tray"];
    EXPECT_EQ(changed.tooltip, "Writing");
    EXPECT_EQ(changed.title, "3 words");
    EXPECT_FALSE(changed.visible);
    EXPECT_TRUE(changed.menu_on_left_click);
    EXPECT_FALSE(changed.menu);
    EXPECT_FALSE(changed.icon);

    // A click is announced.
    call("plugin:event|listen", R"({"event":"orvik://tray-event","handler":2})");
    // The window reports just the kind of click; the command adds the tray's id to the event.
    window_.tray_clicked("Click");
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(deliveries_[0].payload, R"({"id":"main-tray","type":"Click"})");

    EXPECT_EQ(json_of(call("plugin:tray|remove_by_id", R"({"id":"main-tray"})")), "null");
    EXPECT_FALSE(window_.trays.contains("main-tray"));
    // Removing the tray by its id ends its resource too, so number 4 no longer leads anywhere.
    EXPECT_EQ(json_of(call("plugin:tray|set_title", R"({"rid":4,"title":"x"})")), R"(rejected "resource id 4 is invalid")");
}

TEST_F(PluginCommandsTest, ACheckItemChosenInTheTraysMenuShowsItsNewStateThere) {
    EXPECT_EQ(json_of(call("plugin:menu|new", R"({"kind":"Menu","options":{"items":[)"
                                              R"({"id":"read-aloud","text":"Read aloud","checked":true},)"
                                              R"({"id":"open","text":"Open"}]}})")),
              R"([1,"orvik-menu-1"])");
    EXPECT_EQ(json_of(call("plugin:tray|new", R"({"options":{"id":"main-tray","menu":[1,"Menu"]}})")),
              R"([4,"main-tray"])");
    call("plugin:event|listen", R"({"event":"orvik://menu-event","handler":2})");
    ASSERT_TRUE(window_.trays["main-tray"].menu);
    EXPECT_TRUE(window_.trays["main-tray"].menu->at(0).checked);

    // The tray's menu, as the desktop shows it, follows the turn-over.
    auto chosen = window_.tray_menu;
    // The test calls a copy of the callback, because the choice makes the tray show again, which
    // replaces `tray_menu`. Calling the member directly would overwrite a function while it is
    // still running.
    chosen("read-aloud");
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(deliveries_[0].payload, R"({"id":"read-aloud"})");
    EXPECT_EQ(json_of(call("plugin:menu|is_checked", R"({"rid":2,"kind":"Check"})")), "false");
    ASSERT_TRUE(window_.trays["main-tray"].menu);
    EXPECT_FALSE(window_.trays["main-tray"].menu->at(0).checked);
    // Taken afresh, since the tray has been shown again with a new callback in the meantime.
    chosen = window_.tray_menu;
    chosen("read-aloud");
    EXPECT_TRUE(window_.trays["main-tray"].menu->at(0).checked);
}

// Takes its keys from the granted permissions, so a window or web view command that gets a handler
// later is covered without a change here. A request for another window must be refused and not
// carried out on the only one there is.
TEST_F(PluginCommandsTest, EveryWindowKeyRefusesAnotherWindow) {
    const std::string other = R"(rejected "The window other does not exist")";
    std::vector<std::string> checked;
    for (const auto& [key, records] : authority_.resolved().allowed) {
        if (!commands_.implements(key)) continue;
        if (!key.starts_with("plugin:window|") && !key.starts_with("plugin:webview|")) continue;
        // Noted so that the list further down can prove that the loop really reached these keys.
        checked.push_back(key);
        // Refused before any other argument is read.
        EXPECT_EQ(json_of(call(key, R"({"label":"other"})")), other) << key;
        // Here the other arguments are filled in as well, so the refusal cannot stem from a
        // missing one.
        EXPECT_EQ(json_of(call(key, R"({"label":"other","x":1,"y":1,"value":true})")), other) << key;
    }
    // Nothing happened to the one window.
    EXPECT_TRUE(window_.actions.empty());
    // Both toggling commands were among those refused. Two toggles would cancel out, which is why
    // the answers are compared as well.
    EXPECT_FALSE(window_.maximized);
    for (const char* key : {"plugin:window|inner_size", "plugin:window|outer_size", "plugin:window|inner_position",
                            "plugin:window|outer_position", "plugin:window|scale_factor",
                            "plugin:window|is_maximized", "plugin:window|toggle_maximize",
                            "plugin:window|internal_toggle_maximize", "plugin:window|available_monitors",
                            "plugin:window|current_monitor", "plugin:window|primary_monitor",
                            "plugin:window|monitor_from_point", "plugin:window|cursor_position",
                            "plugin:window|get_all_windows", "plugin:window|is_visible", "plugin:window|close",
                            "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools"}) {
        EXPECT_NE(std::find(checked.begin(), checked.end(), key), checked.end()) << key;
    }
    // The window's own label and none are the same window.
    EXPECT_EQ(json_of(call("plugin:window|inner_size", R"({"label":"main"})")), R"({"height":900,"width":1200})");
    EXPECT_EQ(json_of(call("plugin:window|toggle_maximize", R"({"label":"main"})")), "null");
    EXPECT_TRUE(window_.maximized);
    // A label of the wrong type is an argument error and not an unknown window.
    EXPECT_TRUE(json_of(call("plugin:window|scale_factor", R"({"label":7})"))
                    .starts_with("rejected \"invalid args `label` for command `scale_factor`: "));
}

// C functions end a text at a NUL, so such a path could be checked as one file and opened as
// another. Each command that takes a path therefore has to refuse it, in the same words.
TEST_F(PluginCommandsTest, APathHoldingANulIsRefusedByEveryCommandThatTakesOne) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvik-nul-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // A picture that the made-up window decodes: the part before the NUL.
    std::ofstream(folder / "pic.png", std::ios::binary) << std::string("PIX\x01\x01\x09\x09\x09\xff", 9);
    auto quoted = [](const std::string& text) {
        std::string out;
        json::append_quoted(out, text);
        return out;
    };
    // Cut at the NUL, this path names `pic.png`, which exists and can be decoded, so a command
    // that lets it through would succeed visibly instead of failing for want of a file.
    const std::string cut = quoted((folder / "pic.png").string() + std::string(1, '\0') + ".txt");
    // Makes sure that the NUL is still in the arguments, as an escape; without it the rows below
    // would test ordinary paths.
    ASSERT_NE(cut.find("\\u0000"), std::string::npos);
    // This tray becomes resource 1, which the row for `set_temp_dir_path` needs so that the path
    // is the only thing wrong with it.
    EXPECT_EQ(json_of(call("plugin:tray|new", R"({"options":{"id":"t"}})")), R"([1,"t"])");

    struct Case {
        const char* key;
        std::string args;
        const char* argument;  // the argument that the refusal names
        const char* within;    // the member of `options` that holds the path
    };
    const Case cases[] = {
        {"plugin:image|from_path", "{\"path\":" + cut + "}", "path", nullptr},
        {"plugin:path|normalize", R"({"path":"/a/b\u0000/../c"})", "path", nullptr},
        {"plugin:path|join", R"({"paths":["/a","b\u0000c"]})", "paths", nullptr},
        {"plugin:path|resolve", R"({"paths":["/a\u0000"]})", "paths", nullptr},
        {"plugin:path|dirname", R"({"path":"/a\u0000/b"})", "path", nullptr},
        {"plugin:path|basename", R"({"path":"/a/b\u0000.txt"})", "path", nullptr},
        {"plugin:path|extname", R"({"path":"/a/b.t\u0000xt"})", "path", nullptr},
        {"plugin:path|is_absolute", R"({"path":"\u0000"})", "path", nullptr},
        {"plugin:path|resolve_directory", R"({"directory":12,"path":"a\u0000b"})", "path", nullptr},
        {"plugin:opener|reveal_item_in_dir", "{\"path\":" + cut + "}", "path", nullptr},
        {"plugin:opener|reveal_item_in_dir", "{\"paths\":[" + quoted(folder.string()) + "," + cut + "]}", "paths",
         nullptr},
        {"plugin:dialog|open", R"({"options":{"defaultPath":"/tmp/a\u0000b"}})", "options", "defaultPath"},
        {"plugin:dialog|save", R"({"options":{"defaultPath":"/tmp/a\u0000b"}})", "options", "defaultPath"},
        {"plugin:tray|new", R"({"options":{"id":"u","tempDirPath":"/tmp/\u0000"}})", "options", "tempDirPath"},
        {"plugin:tray|set_temp_dir_path", R"({"rid":1,"path":"/tmp/\u0000"})", "path", nullptr},
    };
    for (const Case& c : cases) {
        const std::string key = c.key;
        // The refusal names the command without its plugin, `normalize` for
        // `plugin:path|normalize`. For a path inside the options it adds the member, as in
        // `options` followed by "defaultPath: ".
        const std::string command = key.substr(key.find('|') + 1);
        const std::string expected = "rejected \"invalid args `" + std::string(c.argument) + "` for command `" +
                                     command + "`: " + (c.within ? std::string(c.within) + ": " : "") +
                                     "a path cannot hold a NUL character\"";
        EXPECT_EQ(json_of(call(c.key, c.args)), expected) << c.key << " " << c.args;
    }
    // Nothing was decoded, shown, asked or kept.
    EXPECT_EQ(json_of(call("plugin:image|size", R"({"rid":2})")), R"(rejected "resource id 2 is invalid")");
    EXPECT_TRUE(window_.revealed.empty());
    EXPECT_FALSE(window_.dialog);
    // The tray `t` from the start is still the only one; `u` was not made.
    EXPECT_EQ(window_.trays.size(), 1u);
    // The same paths without the NUL are served.
    EXPECT_FALSE(json_of(call_and_wait("plugin:image|from_path", "{\"path\":" + quoted((folder / "pic.png").string()) + "}"))
                     .starts_with("rejected"));
    EXPECT_EQ(json_of(call("plugin:path|normalize", R"({"path":"/a/b/../c"})")), R"("/a/c")");
    std::filesystem::remove_all(folder);
}

TEST_F(PluginCommandsTest, AnImagesSizeIsCountedWithoutWrapping) {
    struct Case {
        const char* args;
        const char* answer;
    };
    // The byte count is width × height × 4 and has to be written out in full even beyond 64 bits,
    // as in the first row. The third row comes to 2^34, which a 32-bit count would take for 0. A
    // width of 0 needs no bytes, so an empty list fits it and is accepted.
    const Case cases[] = {
        {R"({"rgba":[],"width":4294967295,"height":4294967295})",
         "rejected \"The image of 4294967295×4294967295 pixels needs 73786976260478468100 bytes of RGBA, not 0\""},
        // 2^31 × 2^31 × 4 is 2^64, which a 64-bit count would take for 0.
        {R"({"rgba":[],"width":2147483648,"height":2147483648})",
         "rejected \"The image of 2147483648×2147483648 pixels needs 18446744073709551616 bytes of RGBA, not 0\""},
        {R"({"rgba":[1,2,3,4],"width":1073741824,"height":4})",
         "rejected \"The image of 1073741824×4 pixels needs 17179869184 bytes of RGBA, not 4\""},
        {R"({"rgba":[],"width":0,"height":4294967295})", "1"},
        {R"({"rgba":[1,2,3,4,5,6,7,8],"width":1,"height":2})", "2"},
    };
    // The three refused sizes use up no resource numbers, which is why the two accepted ones
    // answer 1 and 2.
    for (const Case& c : cases) EXPECT_EQ(json_of(call("plugin:image|new", c.args)), c.answer) << c.args;
    EXPECT_EQ(json_of(call("plugin:image|size", R"({"rid":2})")), R"({"height":2,"width":1})");
}
