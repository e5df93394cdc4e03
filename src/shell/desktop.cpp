/*
 * Runs the GTK and WebKit window that shows the front end, and the main loop around it. The page
 * reaches the program through POST requests on a custom URI scheme: each call is checked for token
 * and permission, then goes to the main loop for plugin commands or to one worker thread for the
 * others, and its answer finishes the request on the main thread. Events travel the other way,
 * from any thread through the sink to script evaluated in the page. Window, view and sink are
 * attached at setup and cleared together when the window is destroyed, which also ends the loop.
 */
#include "shell/desktop.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/startup.h"
#include "app/window_state.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/sanitizer_build.h"
#include "base/uuid.h"
#include "commands/speech/resources.h"
#include "config/app_context.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_script.h"
#include "shell/city_downloads.h"
#include "shell/event_hub.h"
#include "shell/main_loop.h"
#include "shell/message_dialog.h"
#include "shell/placement.h"
#include "shell/plugin_commands.h"
#include "shell/serial_worker.h"
#include "shell/status_notifier.h"
#include "shell/window_host.h"

namespace orvik::shell {

namespace {

constexpr int kFailureStatus = 1;

// Ends the process through std::exit, so destructors of objects still alive on the stack, such as
// the shell and the application in run, do not run. The line goes to stderr and is flushed first.
[[noreturn]] void fail(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::exit(kFailureStatus);
}

// ---- the main loop ----------------------------------------------------------

// A scheme request that waits for its answer; its reference is given back
// on the main thread.
class HeldRequest {
public:
    // Takes a reference of its own, so the request outlives the scheme callback and can be
    // finished later. Copying is deleted because a second holder would give the same reference
    // back twice; sharing goes through a shared_ptr instead.
    explicit HeldRequest(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~HeldRequest() {
        WebKitURISchemeRequest* request = request_;
        // The last holder may be a responder dropped on the worker thread, so the unref is posted.
        // The lambda captures the raw pointer and not this, because the holder is gone by the time
        // it runs.
        post_to_main([request] { g_object_unref(request); });
    }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;
    WebKitURISchemeRequest* get() const { return request_; }

private:
    WebKitURISchemeRequest* request_;
};

// The answer's body is handed to WebKit as it is, not copied: the bytes
// live until WebKit lets them go.
void finish_request(WebKitURISchemeRequest* request, HttpAnswer answer) {
    // Ownership of the string passes to the GBytes, whose free function deletes it. The size is
    // read here once, before WebKit can let go of the bytes, and is given to the response as the
    // length of the stream.
    auto* body = new std::string(std::move(answer.body));
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer held) { delete static_cast<std::string*>(held); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!answer.content_type.empty()) soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The three unrefs drop only this function's own references. The response keeps the stream and
    // the stream keeps the bytes, so the body stays alive while WebKit is still reading it.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Copies names and values into strings of its own, since the iterator hands out pointers into the
// request's headers. A request without headers gives an empty list, and a header without a value
// gives an empty one.
std::vector<std::pair<std::string, std::string>> request_headers(WebKitURISchemeRequest* request) {
    std::vector<std::pair<std::string, std::string>> out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers) return out;
    SoupMessageHeadersIter it;
    const char* name = nullptr;
    const char* value = nullptr;
    soup_message_headers_iter_init(&it, headers);
    while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value ? value : "");
    return out;
}

// Reads the body in pieces of up to 64 KiB and appends each, so zero bytes in it survive. It
// blocks until the stream ends and runs on the main thread in both of its callers. No stream at
// all means an empty body.
std::string request_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[64 * 1024];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    // WebKit hands the body stream over with a reference that belongs to the caller, so it is
    // given back here.
    g_object_unref(stream);
    return body;
}

// Two UUIDs in their usual text form have 36 characters each, 4 of them hyphens; joined and
// stripped they leave 2 * 32 = 64 hexadecimal digits. The shell draws one token when it is built
// and uses it for its whole life.
std::string random_token() {
    std::string token = new_uuid_v4() + new_uuid_v4();
    std::erase(token, '-');
    return token;
}

// The reason of a failed read is dropped: the caller sees only an empty optional. The size limit
// passed on is the one for documents.
std::optional<std::string> read_file(const std::string& path) {
    std::error_code error;
    return try_read_regular_file(path, error, max_file_bytes(FileKind::Document));
}

// A variable that is set but empty counts as not set, so ORVIK_TEST_SCRIPT= on the command line
// does not switch the test mode on.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Compares the GObject type name, which needs no header of the Wayland backend. A null display
// counts as not Wayland, so callers that need a display check for it themselves.
bool is_wayland(GdkDisplay* display) {
    return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

// GDK gives geometry in application pixels, while MonitorInfo carries physical ones, so position
// and size are both multiplied by the monitor's scale. A 1920x1080 geometry at (1920, 0) with
// scale 2 becomes 3840x2160 at (3840, 0).
MonitorInfo monitor_info(GdkMonitor* monitor) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    MonitorInfo info;
    if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
    info.position = {geometry.x * scale, geometry.y * scale};
    info.size = {geometry.width * scale, geometry.height * scale};
    info.scale_factor = scale;
    return info;
}

// Case-insensitive glob for one extension: "png" -> "*.[pP][nN][gG]".
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        // Only letters have two cases; digits and dots come out equal and fall through, so "mp3"
        // gives "*.[mM][pP]3". The characters with a meaning in a glob are put in brackets, where
        // they stand for themselves.
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// ---- events -----------------------------------------------------------------

class DesktopShell;

// Events from the commands, from any thread, delivered on the main loop to
// the page's listeners. Before the window exists, and after it is gone,
// events are dropped.
class MainLoopEventSink final : public dispatch::EventSink {
public:
    // Called with the shell at the end of the setup and with null when the window is destroyed or
    // the shell ends. The pointer is atomic because emit reads it from other threads.
    void attach(DesktopShell* shell) { shell_.store(shell); }
    void emit(std::string_view event, std::string_view payload_json) override;

private:
    std::atomic<DesktopShell*> shell_{nullptr};
};

// The updater's check with the built-in settings, for the running version.
UpdateService update_service_of(const config::AppContext& context) {
    UpdateService service;
    service.current_version = context.package_info.version;
    // The configuration and the version are captured as copies, so the check does not depend on
    // the context's lifetime. The updater settings are read from that copy at each check, not
    // here.
    service.check = [config = context.config, current = context.package_info.version] {
        return config::check_for_update(config::read_updater_settings(config), current);
    };
    return service;
}

// What the app namespace answers: the configuration's identity and the
// version of this shell (the program's build: the configured version's
// MAJOR.MINOR.PATCH, as the build's project version has it).
AppIdentity app_identity_of(const config::AppContext& context) {
    AppIdentity identity;
    identity.name = context.config.product_name;
    identity.version = context.package_info.version.to_string();
    identity.identifier = context.config.identifier;
    const config::SemVer& version = context.package_info.version;
    // Built from the three numbers alone, so a version such as 1.4.2-beta.1 gives "1.4.2" here
    // while identity.version keeps what to_string makes of the whole version.
    identity.shell_version = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    const speech::ResourceRoots roots = speech::ResourceRoots::current();
    if (roots.resource_folder) identity.resource_folder = roots.resource_folder->string();
    return identity;
}

// How long a page asked to close may take to answer before its window is
// ended (not counting the time the program's own commands take).
constexpr guint kCloseAnswerMillis = 10000;

// ---- the window -------------------------------------------------------------

class DesktopShell final : public WindowHost {
public:
    // Members are built in the order of their declaration, not of this list: context_ and events_
    // must stay declared before plugins_, whose arguments use them. The delivery lambda captures
    // this, but it has no page to reach before setup_main_window sets view_, and deliver returns
    // early until then.
    DesktopShell(app::Application& application, MainLoopEventSink& sink)
        : application_(application),
          context_(application.app().configuration()),
          token_(random_token()),
          events_([this](const std::vector<std::uint32_t>& ids, std::string_view event, std::string_view payload) {
              deliver(ids, event, payload);
          }),
          plugins_(*this, events_, context_.permissions, update_service_of(context_), app_identity_of(context_)),
          sink_(sink),
          worker_("orvik-commands") {
        test_script_path_ = environment("ORVIK_TEST_SCRIPT");
        test_report_path_ = environment("ORVIK_TEST_REPORT");
        test_snapshot_path_ = environment("ORVIK_TEST_SNAPSHOT");
        // The page query and the shorter answer time are read only along with a test script. In a
        // normal run both variables are ignored and the bound stays at kCloseAnswerMillis.
        if (test_script_path_) {
            test_page_query_ = backup_interval_query(environment("ORVIK_TEST_BACKUP_INTERVAL_MS"));
            close_answer_millis_ = test_millis(environment("ORVIK_TEST_CLOSE_ANSWER_MS")).value_or(kCloseAnswerMillis);
        }
        // Once the page reports its keys as stored, the bound is taken off, so a window whose page
        // has answered is not destroyed by the timer afterwards.
        events_.watch(std::string(kCloseSavedEvent), [this] { stop_close_bound(); });
    }

    // The sink is detached first, so events already posted to the main loop find no shell and are
    // dropped. The timer goes next, since its callback holds this pointer.
    ~DesktopShell() override {
        sink_.attach(nullptr);
        stop_close_bound();
        if (web_context_) g_signal_handlers_disconnect_by_data(web_context_, this);
        if (window_) {
            // The handlers come off before the window is destroyed; otherwise on_destroy would run
            // in the middle of the destructor and call gtk_main_quit for a loop that has already
            // ended. When the user closed the window, on_destroy has set window_ to null and this
            // block is skipped.
            g_signal_handlers_disconnect_by_data(window_, this);
            g_signal_handlers_disconnect_by_data(view_, this);
            // The inspector is touched only if toggle_devtools has connected to it; otherwise
            // there is no handler to take off.
            if (inspector_watched_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
            gtk_widget_destroy(window_);
        }
    }

    // The setup step: the configuration's window "main", at the saved
    // placement, with the navigation rule and the download handler. Throws
    // orvik::Error when the window cannot be made.
    void setup_main_window();

    // The main-thread end of MainLoopEventSink::emit. It hands the event to the hub, which knows
    // the page's listeners and calls deliver with their ids.
    void emit_on_main(const std::string& event, const std::string& payload) { events_.emit(event, payload); }

    bool restart_requested() const { return restart_; }
    int exit_status() const { return exit_status_; }

    // WindowHost.
    PhysicalSize inner_size() override;
    PhysicalSize outer_size() override;
    std::optional<PhysicalPosition> inner_position() override;
    std::optional<PhysicalPosition> outer_position() override;
    // Without a window the scale is 1.0, so the size and position methods can multiply by it
    // without a check of their own.
    double scale_factor() override { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
    bool is_maximized() override { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
    void toggle_maximize() override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<MonitorInfo> current_monitor() override;
    std::optional<MonitorInfo> primary_monitor() override;
    void open_file_dialog(const FileDialogOptions& options,
                          std::function<void(std::vector<std::string>)> done) override;
    void save_file_dialog(const FileDialogOptions& options,
                          std::function<void(std::optional<std::string>)> done) override;
    WindowFlags flags() override;
    std::string title() override;
    std::string theme() override;
    std::optional<PhysicalPosition> cursor_position() override;
    void close_window() override;
    void destroy_window() override;
    void hide_window() override;
    void minimize_window() override;
    void set_fullscreen(bool fullscreen) override;
    void start_dragging() override;
    void toggle_devtools() override;
    void message_dialog(const MessageDialogOptions& options, std::function<void(std::size_t)> done) override;
    void reveal_items(const std::vector<std::string>& paths,
                      std::function<void(std::optional<std::string>)> done) override;
    std::optional<RgbaImage> decode_image(const std::string& bytes) override;
    void run_on_main(std::function<void()> job) override { post_to_main(std::move(job)); }
    void popup_menu(const std::vector<PopupEntry>& entries, std::optional<PhysicalPosition> at,
                    std::function<void(const std::string&)> activated) override;
    bool tray_available() override { return StatusNotifierItems::watcher_present(); }
    // A click on the tray icon and a menu opened by the panel itself both end in choose, so an
    // item acts the same whichever side drew the menu.
    void show_tray(const TrayItem& item, std::function<void(const std::string&)> clicked,
                   std::function<void(const std::string&)> menu_activated) override {
        std::function<void()> open_menu;
        if (item.menu) {
            // The entries and the callback are captured by value, because the menu is opened long
            // after this call has returned. No place is given, so popup_menu opens it at the
            // pointer. An item without a menu passes an empty function.
            open_menu = [this, entries = *item.menu, menu_activated] { popup_menu(entries, std::nullopt, menu_activated); };
        }
        trays_.show(item, std::move(clicked), std::move(open_menu),
                    [this, menu_activated](const MenuItemState& chosen) { choose(chosen, menu_activated); });
    }
    void remove_tray(const std::string& id) override { trays_.remove(id); }
    void launch_uri(const std::string& uri) override;
    void exit_process(int code) override;
    void restart_process() override;

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    // Answers the web view's wish for a new window with none, so window.open in the page never
    // makes a second view. Links meant for a new window are dealt with earlier, in
    // on_decide_policy.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

    void serve(WebKitURISchemeRequest* request);
    void serve_asset(WebKitURISchemeRequest* request, const UrlParts& url);
    bool from_own_page(WebKitURISchemeRequest* request,
                       const std::vector<std::pair<std::string, std::string>>& headers) const;
    void serve_call(WebKitURISchemeRequest* request, std::string command);
    void serve_test_report(WebKitURISchemeRequest* request);
    void deliver(const std::vector<std::uint32_t>& ids, std::string_view event, std::string_view payload);
    // Links refused by the navigation rule: out through the opener's scope,
    // failures ignored.
    void open_outside(const std::string& uri);
    void run_test_script();
    void quit(int status);
    // A close of the window: the page is asked to store every key, and the
    // bound for its answer starts unless it runs already.
    void ask_page_to_close();
    void send_close_marker();
    void stop_close_bound();
    static gboolean on_close_bound(gpointer self);
    std::vector<app::MonitorArea> monitor_areas() const;
    WebKitWebContext* make_web_context(const config::WindowEntry& entry);
    GtkWidget* file_dialog(const FileDialogOptions& options, GtkFileChooserAction action, const char* accept);
    using MenuCallback = std::shared_ptr<std::function<void(const std::string&)>>;
    GtkWidget* build_menu(const std::vector<PopupEntry>& entries, const MenuCallback& activated);
    void choose(const MenuItemState& item, const std::function<void(const std::string&)>& activated);

    app::Application& application_;
    const config::AppContext& context_;
    // Drawn once in the constructor and put into the bridge script; from_own_page compares the
    // header of each call with it.
    const std::string token_;
    EventHub events_;
    PluginCommands plugins_;
    MainLoopEventSink& sink_;

    std::optional<std::string> test_script_path_;
    std::optional<std::string> test_report_path_;
    std::optional<std::string> test_snapshot_path_;
    // A shorter backup interval for the page, in its address (tests only).
    std::optional<std::string> test_page_query_;
    // Keeps the script to one run per process: a reload or a navigation made by the script
    // finishes loading too and would otherwise start it again.
    bool test_script_started_ = false;

    WebKitWebContext* web_context_ = nullptr;
    // window_ and view_ are set in setup_main_window and become null together in on_destroy. Code
    // that runs from the main loop checks them first, since posted jobs can arrive after the
    // window is gone.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool restart_ = false;
    int exit_status_ = 0;
    // The bound of the page's answer to a close, while one runs.
    guint close_bound_source_ = 0;
    // The wait in milliseconds for each round of the close bound; the constructor changes it only
    // for test runs.
    guint close_answer_millis_ = kCloseAnswerMillis;
    // What the configuration asked for, kept because GDK's window state alone may not say so;
    // flags joins the two.
    bool always_on_top_ = false;
    bool inspector_open_ = false;
    bool inspector_watched_ = false;

    StatusNotifierItems trays_;

    // Last: its thread ends first, before anything that its jobs use.
    SerialWorker worker_;
};

void MainLoopEventSink::emit(std::string_view event, std::string_view payload_json) {
    // A first check that saves the copy and the post when nobody listens. It decides nothing for
    // good: the shell may detach before the job runs, so the job loads the pointer again on the
    // main thread.
    if (!shell_.load()) return;
    // The views may point to memory that ends with the caller, so both texts are copied into the
    // job. The job also holds this, so the sink has to live as long as the main loop can run jobs;
    // run declares it before everything else for that.
    post_to_main([this, event = std::string(event), payload = std::string(payload_json)] {
        if (DesktopShell* shell = shell_.load()) shell->emit_on_main(event, payload);
    });
}

// A web context that keeps the web view's storage and caches inside the
// application folder (mode 0700), not in folders of their own elsewhere in
// the home that other users' programs might read. Without an application
// folder the context is ephemeral: it keeps nothing.
WebKitWebContext* persistent_web_context() {
    std::filesystem::path folder;
    try {
        folder = create_application_folder();
    } catch (const Error&) {
        return webkit_web_context_new_ephemeral();
    }
    const std::filesystem::path data = folder / "webkit" / "data";
    const std::filesystem::path cache = folder / "webkit" / "cache";
    // The parent comes first in the list, since mkdir makes one level at a time. Results are not
    // looked at: from the second start on the folders exist and the call fails with EEXIST, which
    // leaves them as they are.
    for (const std::filesystem::path& made : {folder / "webkit", data, cache}) ::mkdir(made.c_str(), 0700);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the data manager, so the one from the constructor
    // call is given back at once.
    g_object_unref(manager);
    return context;
}

// Everything about the scheme must be in place before the view loads its first page, because the
// page itself comes through it. An incognito entry gets an ephemeral context and so never touches
// the application folder.
WebKitWebContext* DesktopShell::make_web_context(const config::WindowEntry& entry) {
    WebKitWebContext* context = entry.incognito ? webkit_web_context_new_ephemeral() : persistent_web_context();
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), &DesktopShell::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // As a secure scheme, pages served by it are not treated as insecure content, and as a
    // CORS-enabled one it can be the target of cross-origin requests under the CORS rules, which
    // the web view otherwise refuses for unknown schemes.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(&DesktopShell::on_download_started), this);
    // Kept so the destructor can disconnect the download handler, which carries this as its data.
    web_context_ = context;
    return context;
}

void DesktopShell::setup_main_window() {
    const auto& windows = context_.config.app.windows;
    // An empty list ends the process here, before any widget exists. Of several entries only the
    // first is used.
    if (windows.empty()) fail("The main window must be declared in the configuration (app > windows)");
    const config::WindowEntry entry = windows.front();

    GdkDisplay* display = gdk_display_get_default();
    const bool positions_supported = !is_wayland(display);
    const std::optional<records::WindowState> saved = app::load_window_state();
    // An empty optional means there is no display to ask, which differs from a display that
    // reports no monitors. The span made from it points into this vector, so the vector must stay
    // alive until the placement is planned.
    std::optional<std::vector<app::MonitorArea>> monitors;
    if (display) monitors = monitor_areas();
    std::optional<std::span<const app::MonitorArea>> monitor_span;
    if (monitors) monitor_span = std::span<const app::MonitorArea>(*monitors);
    const WindowPlacement placement = plan_window_placement(entry, saved, monitor_span, positions_supported);

    // The web view, with the bridge in the top frame of our own pages.
    WebKitWebContext* web_context = make_web_context(entry);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(token_);
    // Injected at the start of the document, so the bridge is there before the page's own scripts
    // run and can call it. The token is part of the script text, which is how the page comes to
    // hold it.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    // Developer tools are off unless the entry turns them on; toggle_devtools can still enable
    // them later.
    webkit_settings_set_enable_developer_extras(settings, entry.devtools.value_or(false));
    webkit_settings_set_enable_javascript(settings, !entry.javascript_disabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (entry.user_agent) webkit_settings_set_user_agent(settings, entry.user_agent->c_str());
    // In a test run the page's console goes to standard output, the same stream that takes the
    // report when no report file is named.
    if (test_script_path_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // The context is a construct-only property of the view, so everything is passed to
    // g_object_new. The view takes its own references to the settings and the content manager, and
    // the two unrefs below drop ours.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (entry.background_color) {
        // GdkRGBA wants channels from 0 to 1, the configuration has them from 0 to 255: an alpha
        // of 51 becomes 0.2.
        GdkRGBA rgba{entry.background_color->red / 255.0, entry.background_color->green / 255.0,
                     entry.background_color->blue / 255.0, entry.background_color->alpha / 255.0};
        webkit_web_view_set_background_color(view_, &rgba);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopShell::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&DesktopShell::on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopShell::on_load_changed), this);

    // The window itself.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, entry.title.c_str());
    gtk_window_set_resizable(window, entry.resizable);
    gtk_window_set_decorated(window, entry.decorations);
    gtk_window_set_deletable(window, entry.closable);
    gtk_window_set_keep_above(window, entry.always_on_top);
    always_on_top_ = entry.always_on_top;
    gtk_window_set_keep_below(window, entry.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
    gtk_window_set_accept_focus(window, entry.focusable);
    gtk_window_set_focus_on_map(window, entry.focus);
    if (entry.visible_on_all_workspaces) gtk_window_stick(window);
    // GTK takes limits in pairs, so a limit given for one side needs a neutral value for the
    // other: 0 for a minimum and G_MAXINT for a maximum. With only max_width = 900, the hints say
    // 900 by G_MAXINT and the mask holds just the maximum bit, so the zero minimums are not
    // applied.
    if (entry.min_width || entry.min_height || entry.max_width || entry.max_height) {
        GdkGeometry hints{};
        int mask = 0;
        if (entry.min_width || entry.min_height) {
            hints.min_width = static_cast<int>(entry.min_width.value_or(0));
            hints.min_height = static_cast<int>(entry.min_height.value_or(0));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (entry.max_width || entry.max_height) {
            hints.max_width = static_cast<int>(entry.max_width.value_or(G_MAXINT));
            hints.max_height = static_cast<int>(entry.max_height.value_or(G_MAXINT));
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (context_.default_window_icon) {
        const config::WindowIcon& icon = *context_.default_window_icon;
        // g_bytes_new copies the pixels, so the icon does not depend on the configuration's
        // buffer. They are RGBA with 8 bits a channel and no padding, hence the row length of
        // width * 4: 32 pixels make 128 bytes.
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                      static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                      static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }

    gtk_window_set_default_size(window, static_cast<int>(placement.width), static_cast<int>(placement.height));
    // A planned position wins over centring. When the plan has neither, the window manager places
    // the window.
    if (placement.position) {
        gtk_window_move(window, static_cast<int>(placement.position->x), static_cast<int>(placement.position->y));
    } else if (placement.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (placement.maximized) gtk_window_maximize(window);
    if (entry.fullscreen) gtk_window_fullscreen(window);

    // Adding the view to the window hands it over: the container takes the view's floating
    // reference, and destroying the window destroys the view too. That is why on_destroy clears
    // both pointers.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopShell::on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopShell::on_delete), this);

    std::string url = entry.url.kind == config::WindowUrl::Kind::App ? app_page_url(entry.url.value) : entry.url.value;
    // The test query goes only onto the application's own pages; an outside address from the
    // configuration is loaded exactly as written.
    if (test_page_query_ && entry.url.kind == config::WindowUrl::Kind::App) url += *test_page_query_;
    webkit_web_view_load_uri(view_, url.c_str());
    if (entry.visible) {
        gtk_widget_show_all(window_);
    } else {
        // For a window that starts hidden, the view is marked visible anyway, so showing the
        // window alone later brings its content along.
        gtk_widget_show(GTK_WIDGET(view_));
    }
    // Attached last, so an event can only reach a shell whose view exists. Events emitted during
    // the setup are dropped by the sink.
    sink_.attach(this);
}

// ---- requests of our scheme ----------------------------------------------------

void DesktopShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<DesktopShell*>(self)->serve(request);
}

// The entry for everything the page loads or calls under the scheme. A POST to a command path is a
// bridge call, a POST to the report path counts only in a test run, and all the rest, other POSTs
// included, is looked up as an asset. An address that does not parse or names another host ends as
// a load error.
void DesktopShell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::optional<UrlParts> url = split_url(uri ? uri : "");
    if (!url || url->host != kHost) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The method can be null; such a request is treated as a GET, which leads to the assets.
    const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                   ? webkit_uri_scheme_request_get_http_method(request)
                                   : "GET";
    if (method == "POST") {
        if (std::optional<std::string> command = ipc_command(url->path)) {
            serve_call(request, std::move(*command));
            return;
        }
        if (test_script_path_ && url->path == kTestReportPath) {
            serve_test_report(request);
            return;
        }
    }
    serve_asset(request, *url);
}

void DesktopShell::serve_asset(WebKitURISchemeRequest* request, const UrlParts& url) {
    std::optional<config::ServedAsset> asset;
    try {
        // An Error from the lookup is swallowed and leaves the optional empty, so it ends in the
        // same not-found error as an asset that is missing.
        asset = context_.assets.serve(url.path);
    } catch (const Error&) {
    }
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The front end has no entry page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    HttpAnswer answer;
    answer.content_type = asset->mime_type;
    answer.body = std::move(asset->bytes);
    finish_request(request, std::move(answer));
}

// Only our own page in the main web view, holding this run's secret, may
// call; anything else is not a bridge call at all.
bool DesktopShell::from_own_page(WebKitURISchemeRequest* request,
                                 const std::vector<std::pair<std::string, std::string>>& headers) const {
    const std::optional<std::string> token = find_header(headers, kTokenHeader);
    return webkit_uri_scheme_request_get_web_view(request) == view_ && token && token_matches(*token, token_);
}

// Runs inside WebKit's callback on the main thread. Headers, address and body are read here,
// before the work moves elsewhere, because WebKit objects belong to this thread; from then on only
// plain data and the held request travel.
void DesktopShell::serve_call(WebKitURISchemeRequest* request, std::string command) {
    auto headers = request_headers(request);
    // The refusal is finished at once and nothing of the body is read, so a foreign call never
    // reaches the permission check or a command.
    if (!from_own_page(request, headers)) {
        finish_request(request, refused_call("Not a call of the application's own page"));
        return;
    }
    const char* view_uri = webkit_web_view_get_uri(view_);
    const config::CallOrigin origin =
        call_origin(find_header(headers, "Origin"), find_header(headers, "Referer"), view_uri ? view_uri : "");

    // Every copy of the responder shares this one holder, and the request is released when the
    // last copy goes, whether the answer came or not.
    auto held = std::make_shared<HeldRequest>(request);
    dispatch::InvokeRequest invoke;
    try {
        // Building the request and the permission check share one handler: an Error from either
        // becomes a rejection with its text, sent before anything is queued. The command and the
        // headers are moved from here, so only invoke may be used below.
        invoke = invoke_request_of(BridgeCall{std::move(command), std::move(headers), request_body(request)});
        context_.permissions.check_call(invoke.command, config::kMainWindowLabel, config::kMainWindowLabel, origin);
    } catch (const Error& e) {
        finish_request(request, http_answer_of(dispatch::Answer::reject_text(e.what())));
        return;
    }
    // May be called from the worker thread, so it only posts. The second function handed over
    // takes the text of a failure and turns it into a rejection, which keeps the page from waiting
    // for an answer that could not be built.
    invoke.responder = dispatch::Responder([held](dispatch::Answer answer) {
        // The answer is made whole before the request is finished, so a
        // failure leaves the request open for the refusal.
        post_to_main([held, answer = std::move(
                                answer)]() mutable { finish_request(held->get(), http_answer_of(std::move(answer))); },
                     [held](const std::string& text) {
                         finish_request(held->get(), http_answer_of(dispatch::Answer::reject_text(text)));
                     });
    });

    // Jobs are held in std::function objects elsewhere in this code, and sharing the request lets
    // a job be copied without copying the request; the job moves out of it when it runs.
    auto shared = std::make_shared<dispatch::InvokeRequest>(std::move(invoke));
    if (shared->command.starts_with("plugin:")) {
        // The shell's own commands use the window: main loop, but not inside
        // this callback, since a dialog may run a loop of its own.
        post_to_main([this, shared] { plugins_.handle(std::move(*shared)); },
                     [responder = shared->responder](const std::string& text) {
                         if (!responder.answered()) responder.answer(dispatch::Answer::reject_text(text));
                     });
    } else {
        // One thread takes these jobs, so a long command holds up the ones behind it but not the
        // window. It is also the thread whose idleness on_close_bound asks for.
        worker_.post([this, shared] { application_.dispatcher().dispatch_or_reject(std::move(*shared)); });
    }
}

// The end of a test run: the page posts its report, which is written out, and the program quits.
// The same check as for bridge calls stands in front.
void DesktopShell::serve_test_report(WebKitURISchemeRequest* request) {
    auto headers = request_headers(request);
    if (!from_own_page(request, headers)) {
        finish_request(request, refused_call("Not a call of the application's own page"));
        return;
    }
    const std::string report = request_body(request);
    HttpAnswer ok;
    ok.content_type = "text/plain";
    // Answered before the report is written and the loop is ended, since nothing would deliver an
    // answer after that.
    finish_request(request, std::move(ok));

    if (test_report_path_) {
        std::ofstream out(*test_report_path_, std::ios::binary | std::ios::trunc);
        out << report;
    } else {
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    // Without a snapshot path the run ends here with status 0. With one, quitting waits for the
    // snapshot's callback, because the picture is made asynchronously and needs the main loop.
    if (!test_snapshot_path_) {
        quit(0);
        return;
    }
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self) {
            auto* shell = static_cast<DesktopShell*>(self);
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            int status = 0;
            if (surface) {
                // A report that arrived is not enough for success when a picture was asked for:
                // failing to take it or to write it makes the exit status kFailureStatus.
                if (cairo_surface_write_to_png(surface, shell->test_snapshot_path_->c_str()) != CAIRO_STATUS_SUCCESS) {
                    status = kFailureStatus;
                }
                cairo_surface_destroy(surface);
            } else {
                std::fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "unknown error");
                if (error) g_error_free(error);
                status = kFailureStatus;
            }
            shell->quit(status);
        },
        this);
}

// ---- navigation, loading, downloads --------------------------------------------

gboolean DesktopShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = target ? target : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_stays_in_view(uri)) return FALSE;

    webkit_policy_decision_ignore(decision);
    // Hand it out only when a person asked for it: a click, a form, a key.
    // Frames that load outside pages by themselves are refused silently.
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    if (webkit_navigation_action_is_user_gesture(action) || kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) {
        shell->open_outside(uri);
    }
    return TRUE;
}

// The check throws when the address is outside the opener's scope, so launch_uri is then not
// reached. There is no caller waiting for a result, and a refused link simply does nothing.
void DesktopShell::open_outside(const std::string& uri) {
    try {
        config::check_open_url(context_.permissions, uri, std::nullopt);
        launch_uri(uri);
    } catch (const Error&) {
    }
}

void DesktopShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    // The clearing belongs to the commit and not to the end of the load: scripts of the new page
    // register their listeners while it loads, and clearing later would remove those as well.
    if (event == WEBKIT_LOAD_COMMITTED) {
        shell->events_.clear();  // the listeners of the page that has gone
    } else if (event == WEBKIT_LOAD_FINISHED && shell->test_script_path_ && !shell->test_script_started_) {
        shell->test_script_started_ = true;
        shell->run_test_script();
    }
}

void DesktopShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    // The signal comes from the context, so downloads of other views, or of none, are left to
    // WebKit.
    if (webkit_download_get_web_view(download) != shell->view_) return;
    // The destination is decided while the download waits. FALSE passes the choice on to WebKit,
    // TRUE means it has been set here.
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer s) -> gboolean {
                         auto* sh = static_cast<DesktopShell*>(s);
                         std::optional<std::filesystem::path> destination =
                             redirect_download(sh->application_.app(), suggested ? suggested : "");
                         if (!destination) return FALSE;  // the web view's own destination
                         webkit_download_set_destination(d, destination->c_str());
                         return TRUE;
                     }),
                     shell);
    // WebKit emits "finished" after "failed" too, and "finished" carries no result. The mark on
    // the download object carries the failure from the first handler to the second.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                         g_object_set_data(G_OBJECT(d), "orvik-failed", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer s) {
                         auto* sh = static_cast<DesktopShell*>(s);
                         const bool failed = g_object_get_data(G_OBJECT(d), "orvik-failed") != nullptr;
                         std::optional<std::filesystem::path> path;
                         if (const char* destination = webkit_download_get_destination(d)) {
                             if (g_str_has_prefix(destination, "file://")) {
                                 if (gchar* file = g_filename_from_uri(destination, nullptr, nullptr)) {
                                     path = file;
                                     g_free(file);
                                 }
                             } else {
                                 path = destination;
                             }
                         }
                         finish_download(sh->application_.app(), path, !failed);
                     }),
                     shell);
}

// Runs for every destruction of the window while the loop is alive, whoever caused it. The timer
// is removed first, as it would otherwise fire for a window that is gone; then the pointers are
// cleared, the sink is detached and the loop ends, which lets run go on.
void DesktopShell::on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    shell->stop_close_bound();
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->sink_.attach(nullptr);
    gtk_main_quit();
}

gboolean DesktopShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    // With no listener in the page nobody could answer, so FALSE lets GTK destroy the window.
    // Otherwise TRUE keeps it open, and it goes when destroy_window is called, by the page or by
    // the bound.
    if (shell->events_.listeners_of(kCloseRequestedEvent).empty()) return FALSE;
    shell->ask_page_to_close();
    return TRUE;
}

// Every close asks the page again, however often it comes: a page busy
// storing its keys answers when they are stored, and a page that has
// answered answers again at once.
void DesktopShell::ask_page_to_close() {
    events_.emit(kCloseRequestedEvent, "null");
    send_close_marker();
    if (!close_bound_source_) close_bound_source_ = g_timeout_add(close_answer_millis_, &on_close_bound, this);
}

void DesktopShell::send_close_marker() {
    if (!view_) return;
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    // Without a realized window or a keyboard no marker is sent; the event has already gone and
    // the bound still runs.
    if (!target || !keyboard) return;
    // The web view hands keys on one at a time, so the event sent at once
    // could overtake keys typed before the close; the bridge holds the close
    // until this key, sent behind them, comes.
    const guint keyval = gdk_keyval_from_name(std::string(kCloseMarkerKey).c_str());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(GTK_WIDGET(view_))), keyval,
                                          &keys, &count) &&
        count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    // A release follows the press, so the page does not see the key as held down.
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free gives back the window's reference, so the event must own one; without the
        // extra ref the view's window would lose a reference with each marker.
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        event->key.state = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
        gdk_event_set_device(event, keyboard);
        gtk_widget_event(GTK_WIDGET(view_), event);
        gdk_event_free(event);
    }
}

// May be called when no timer runs. The id is set to 0 because g_source_remove on an id that is
// already gone is a GLib error, and because ask_page_to_close reads 0 as "start one".
void DesktopShell::stop_close_bound() {
    if (close_bound_source_) g_source_remove(close_bound_source_);
    close_bound_source_ = 0;
}

// The page did not answer in time. While the program's commands still run,
// the page waits for them and is not stuck: it gets the bound again.
gboolean DesktopShell::on_close_bound(gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    // Going on means another full interval, not a check as soon as the worker is done: with 10000
    // ms and a command that ends after 12 s, the window is ended at 20 s unless the page has
    // answered by then.
    if (!shell->worker_.idle()) return G_SOURCE_CONTINUE;
    // Cleared before the window is destroyed, because on_destroy calls stop_close_bound, which
    // would otherwise remove the very source that is running now, and the return value would end
    // it a second time.
    shell->close_bound_source_ = 0;
    shell->destroy_window();
    return G_SOURCE_REMOVE;
}

// Builds one call for all the listeners of an event. Ids 3 and 7 give window.__orvikDeliver([3,7],
// ...), with the event and the payload's JSON text as string literals, so quotes in them cannot
// end the argument. In a page without the function, the test in front makes the script do nothing.
void DesktopShell::deliver(const std::vector<std::uint32_t>& ids, std::string_view event, std::string_view payload) {
    if (!view_) return;
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) list += fmt::format("{}{}", i ? "," : "", ids[i]);
    list += "]";
    const std::string script = fmt::format("window.__orvikDeliver && window.__orvikDeliver({}, {}, {});", list,
                                           js_string_literal(event), js_string_literal(payload));
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The prelude is given the run's token, so the script can post its report past from_own_page. The
// path is passed as the source's address, which makes errors in the script name the file. A script
// that cannot be read ends the run as failed.
void DesktopShell::run_test_script() {
    std::optional<std::string> source = read_file(*test_script_path_);
    if (!source) {
        std::fprintf(stderr, "cannot read the automation script %s\n", test_script_path_->c_str());
        quit(kFailureStatus);
        return;
    }
    const std::string script = test_prelude(token_) + *source;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        test_script_path_->c_str(), nullptr, nullptr, nullptr);
}

// Only ends the loop; run then destroys the shell and returns the status. The status is stored
// first and a later call replaces it.
void DesktopShell::quit(int status) {
    exit_status_ = status;
    gtk_main_quit();
}

// ---- WindowHost -----------------------------------------------------------------

PhysicalSize DesktopShell::inner_size() {
    if (!window_) return {};
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    const double scale = scale_factor();
    return {width * scale, height * scale};
}

PhysicalSize DesktopShell::outer_size() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    // Before the window is realized there is no frame to measure, so the inner size stands in for
    // it.
    if (!gdk) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const double scale = scale_factor();
    return {frame.width * scale, frame.height * scale};
}

// Empty on Wayland, where a client is not told where its window is, and before the window is
// realized. This is the origin of the content; outer_position gives that of the frame around it.
std::optional<PhysicalPosition> DesktopShell::inner_position() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk || is_wayland(gdk_window_get_display(gdk))) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const double scale = scale_factor();
    return PhysicalPosition{x * scale, y * scale};
}

std::optional<PhysicalPosition> DesktopShell::outer_position() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk || is_wayland(gdk_window_get_display(gdk))) return std::nullopt;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const double scale = scale_factor();
    return PhysicalPosition{frame.x * scale, frame.y * scale};
}

void DesktopShell::toggle_maximize() {
    if (!window_) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
}

std::vector<MonitorInfo> DesktopShell::monitors() {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
    }
    return out;
}

// The same walk as monitors, in the form that the window placement takes. It needs no window, so
// the setup can use it before one is made.
std::vector<app::MonitorArea> DesktopShell::monitor_areas() const {
    std::vector<app::MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m) continue;
        const MonitorInfo info = monitor_info(m);
        out.push_back(app::MonitorArea{info.position.x, info.position.y, info.size.width, info.size.height,
                                       info.scale_factor});
    }
    return out;
}

std::optional<MonitorInfo> DesktopShell::current_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!display || !gdk) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
    if (!m) return std::nullopt;
    return monitor_info(m);
}

// Can be empty even with monitors attached, since GDK reports none when no monitor is set as the
// primary one.
std::optional<MonitorInfo> DesktopShell::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::nullopt;
    return monitor_info(m);
}

// Builds the dialog without showing it; the two callers add their own options and the response
// handler. The parent may be null when the window is gone.
GtkWidget* DesktopShell::file_dialog(const FileDialogOptions& options, GtkFileChooserAction action,
                                     const char* accept) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title ? options.title->c_str() : nullptr,
                                                    window_ ? GTK_WINDOW(window_) : nullptr, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    for (const DialogFilter& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            // The extension "*" means all files and is passed as the plain pattern. For the others
            // the temporary string lives until the call has returned, and GTK copies the pattern,
            // so the pointer does not dangle.
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : extension_pattern(ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (options.default_path) {
        const std::string& path = *options.default_path;
        // An existing folder is simply opened. For saving, "/tmp/out/take.wav" is split into the
        // folder "/tmp/out", used only if it exists, and the suggested name "take.wav", which need
        // not exist. For opening, the path is selected as a file.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gchar* folder = g_path_get_dirname(path.c_str());
            gchar* name = g_path_get_basename(path.c_str());
            if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
            gtk_file_chooser_set_current_name(chooser, name);
            g_free(folder);
            g_free(name);
        } else {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }
    return dialog;
}

void DesktopShell::open_file_dialog(const FileDialogOptions& options,
                                    std::function<void(std::vector<std::string>)> done) {
    GtkWidget* dialog = file_dialog(
        options, options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    // The callback is moved to the heap because this function returns while the dialog is still
    // open. The response handler takes it into a unique_ptr, so it is freed there after one use.
    auto* held = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<std::function<void(std::vector<std::string>)>> callback(
                             static_cast<std::function<void(std::vector<std::string>)>*>(data));
                         std::vector<std::string> paths;
                         // Any answer other than accept leaves the list empty, and that is how the
                         // caller sees a cancelled dialog. Both the names and the list itself
                         // belong to us and are freed.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f; f = f->next) {
                                 paths.emplace_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                         }
                         // The dialog is destroyed before the callback runs, so a callback that
                         // opens another dialog does not find this one still on the screen.
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*callback)(std::move(paths));
                     }),
                     held);
    gtk_widget_show(dialog);
}

void DesktopShell::save_file_dialog(const FileDialogOptions& options,
                                    std::function<void(std::optional<std::string>)> done) {
    GtkWidget* dialog = file_dialog(options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    // GTK itself asks before an existing file is chosen, so a path that reaches the callback has
    // been confirmed if it was there.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    auto* held = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<std::function<void(std::optional<std::string>)>> callback(
                             static_cast<std::function<void(std::optional<std::string>)>*>(data));
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 path = file;
                                 g_free(file);
                             }
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*callback)(std::move(path));
                     }),
                     held);
    gtk_widget_show(dialog);
}

WindowFlags DesktopShell::flags() {
    WindowFlags f;
    if (!window_) {
        f.visible = false;
        return f;
    }
    GtkWindow* window = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A window that is not realized yet has no GdkWindow; the state is then 0, so it counts as
    // neither fullscreen nor minimized.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
    f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    f.maximized = gtk_window_is_maximized(window);
    f.focused = gtk_window_is_active(window);
    f.decorated = gtk_window_get_decorated(window);
    f.resizable = gtk_window_get_resizable(window);
    // A GTK window is maximized by resizing it; one of fixed size cannot be.
    f.maximizable = f.resizable;
    f.minimizable = true;
    f.closable = gtk_window_get_deletable(window);
    f.visible = gtk_widget_get_visible(window_);
    f.enabled = gtk_widget_is_sensitive(window_);
    // Either source is enough: the state the window system reports, or the configured wish. A
    // window configured to stay on top is therefore reported so even if the window manager does
    // not confirm it.
    f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0 || always_on_top_;
    return f;
}

std::string DesktopShell::title() {
    const char* title = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return title ? title : "";
}

// Dark if the setting asks for it or the theme's name ends in one of the three suffixes, so
// "Adwaita-dark" gives "dark" without the setting. Without settings the answer is "light".
std::string DesktopShell::theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return "light";
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    const bool dark = prefer_dark || (name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark") ||
                                               g_str_has_suffix(name, ":dark")));
    g_free(name);
    return dark ? "dark" : "light";
}

std::optional<PhysicalPosition> DesktopShell::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || is_wayland(display)) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const double scale = scale_factor();
    return PhysicalPosition{x * scale, y * scale};
}

// Goes the same way as the window's close button, through on_delete, so the page is asked first if
// it listens. destroy_window skips that question.
void DesktopShell::close_window() {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void DesktopShell::destroy_window() {
    if (window_) gtk_widget_destroy(window_);
}

void DesktopShell::hide_window() {
    if (window_) gtk_widget_hide(window_);
}

void DesktopShell::minimize_window() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void DesktopShell::set_fullscreen(bool fullscreen) {
    if (!window_) return;
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
}

// The page asks on a press of the primary button; the window manager moves
// the window until it is let go.
void DesktopShell::start_dragging() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!window_ || !pointer) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The coordinates are those of the root window, as the window manager expects. When no event
    // is being handled, the time is GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

void DesktopShell::toggle_devtools() {
    if (!view_) return;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Turned on here even if the configuration left it off, because WebKit shows the inspector
    // only with this setting enabled.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    // Connected once, at the first use. The user can also close the inspector by its own button,
    // and without the handler the next toggle would try to close one that is not there.
    if (!inspector_watched_) {
        inspector_watched_ = true;
        g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) {
                             static_cast<DesktopShell*>(self)->inspector_open_ = false;
                         }),
                         this);
    }
    if (inspector_open_) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    inspector_open_ = !inspector_open_;
}

void DesktopShell::message_dialog(const MessageDialogOptions& options, std::function<void(std::size_t)> done) {
    GtkWidget* dialog = new_message_dialog(window_ ? GTK_WINDOW(window_) : nullptr, options);
    GtkWidget* default_button =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<gint>(options.default_button));
    struct Pending {
        std::function<void(std::size_t)> done;
        std::size_t closed;  // the answer of Escape and the close button
    };
    // The buttons answer with their index, while GTK's own answers, such as the one for closing
    // the dialog, are negative. With cancel_button = 2, a click on the first button gives 0 and
    // Escape gives 2; without a cancel button Escape gives the default one.
    auto* pending = new Pending{std::move(done), options.cancel_button.value_or(options.default_button)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         gtk_widget_destroy(GTK_WIDGET(d));
                         p->done(response >= 0 ? static_cast<std::size_t>(response) : p->closed);
                     }),
                     pending);
    gtk_widget_show(dialog);
    // The focus is set after the dialog is shown, so that Enter presses the default button.
    if (default_button) gtk_widget_grab_focus(default_button);
}

namespace {

// The folder of the path, through the desktop's handler of folders.
std::optional<std::string> open_containing_folder(const std::string& path) {
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
    g_free(folder);
    GError* error = nullptr;
    const bool opened = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (opened) return std::nullopt;
    std::string reason = error ? error->message : "no application opens folders";
    if (error) g_error_free(error);
    return fmt::format("The file manager could not show {}: {}", path, reason);
}

}  // namespace

// The desktop's file manager through org.freedesktop.FileManager1; where no
// file manager answers on the session bus, the containing folder opens.
void DesktopShell::reveal_items(const std::vector<std::string>& paths,
                                std::function<void(std::optional<std::string>)> done) {
    struct Pending {
        std::function<void(std::optional<std::string>)> done;
        std::string first;
    };
    // paths must hold at least one item, since the first is kept for the fallback. Pending is
    // owned by exactly one of two ends: the branch without a bus or the callback of the call.
    auto* pending = new Pending{std::move(done), paths.front()};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        std::unique_ptr<Pending> p(pending);
        p->done(open_containing_folder(p->first));
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& path : paths) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        // A path that cannot become an address, such as a relative one, is left out, and the
        // others are still shown.
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
    }
    // Asynchronous, with 10000 ms for the answer, so a slow file manager does not freeze the
    // window. Building the variant uses up the builder, which therefore needs no clearing.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* failure = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
            if (reply) {
                g_variant_unref(reply);
                p->done(std::nullopt);
                return;
            }
            if (failure) g_error_free(failure);
            // Any failure of the call, a timeout included, leads to the folder of the first path;
            // folders of the other paths are not opened.
            p->done(open_containing_folder(p->first));
        },
        pending);
    // The pending call keeps its own reference to the connection, so ours can go now.
    g_object_unref(bus);
}

// The editing items' names are the web view's own names of the commands.
static_assert(std::string_view(WEBKIT_EDITING_COMMAND_COPY) == "Copy" &&
              std::string_view(WEBKIT_EDITING_COMMAND_CUT) == "Cut" &&
              std::string_view(WEBKIT_EDITING_COMMAND_PASTE) == "Paste" &&
              std::string_view(WEBKIT_EDITING_COMMAND_SELECT_ALL) == "SelectAll" &&
              std::string_view(WEBKIT_EDITING_COMMAND_UNDO) == "Undo" &&
              std::string_view(WEBKIT_EDITING_COMMAND_REDO) == "Redo");

// What choosing an item does, in the window's menus and in the tray's: an
// editing item runs on the page, a page item is told to the page.
void DesktopShell::choose(const MenuItemState& item, const std::function<void(const std::string&)>& activated) {
    // Asked again at the moment of choice, as the tray's panel can send a click for any item.
    // Editing commands come before the callback, so the page is not told about them; without a
    // view they do nothing.
    if (!can_choose(item)) return;
    if (const std::optional<std::string_view> command = editing_command(item)) {
        if (view_) webkit_web_view_execute_editing_command(view_, std::string(*command).c_str());
        return;
    }
    if (activated) activated(item.id);
}

// Calls itself for each submenu, and all levels share the one callback through the shared_ptr.
// Only items that can be chosen get a handler, so headings of submenus and disabled items stay
// silent.
GtkWidget* DesktopShell::build_menu(const std::vector<PopupEntry>& entries, const MenuCallback& activated) {
    GtkWidget* menu = gtk_menu_new();
    for (const PopupEntry& e : entries) {
        GtkWidget* item = nullptr;
        if (is_separator(e)) {
            item = gtk_separator_menu_item_new();
        } else if (e.kind == MenuKind::Check) {
            item = gtk_check_menu_item_new_with_label(e.text.c_str());
            // Setting the mark emits "activate" when it changes the state, so this must come
            // before the handler is connected; otherwise building a menu with a checked item would
            // already choose it.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        } else {
            item = gtk_menu_item_new_with_label(e.text.c_str());
        }
        gtk_widget_set_sensitive(item, is_separator(e) || shows_enabled(e));
        if (holds_items(e.kind)) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(e.children, activated));
        } else if (can_choose(e)) {
            // The item carries its own copies of the state and the callback, because the entries
            // may be gone when it is clicked. Both are deleted together with the widget, so they
            // live exactly as long as they can be used.
            g_object_set_data_full(G_OBJECT(item), "orvik-item", new MenuItemState(e),
                                   [](gpointer data) { delete static_cast<MenuItemState*>(data); });
            g_object_set_data_full(G_OBJECT(item), "orvik-activated", new MenuCallback(activated),
                                   [](gpointer data) { delete static_cast<MenuCallback*>(data); });
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer self) {
                                 const auto* state =
                                     static_cast<const MenuItemState*>(g_object_get_data(G_OBJECT(i), "orvik-item"));
                                 auto* callback =
                                     static_cast<MenuCallback*>(g_object_get_data(G_OBJECT(i), "orvik-activated"));
                                 if (state && callback && *callback) static_cast<DesktopShell*>(self)->choose(*state, **callback);
                             }),
                             this);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
}

// A context menu over the window; it is let go once it has closed and its
// chosen item has run. Without a place it opens at the pointer: where the
// event that led to it happened, else where the seat's pointer is now (a
// page's handler of a right click calls in later, when GTK holds no event).
void DesktopShell::popup_menu(const std::vector<PopupEntry>& entries, std::optional<PhysicalPosition> at,
                              std::function<void(const std::string&)> activated) {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return;
    GtkWidget* menu = build_menu(entries, std::make_shared<std::function<void(const std::string&)>>(std::move(activated)));
    // Ties the menu to the window, which gives it a parent to be shown over and a widget it
    // belongs to.
    gtk_menu_attach_to_widget(GTK_MENU(menu), window_, nullptr);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         // GTK emits "deactivate" before the "activate" of the chosen item.
                         // Destroying the menu right here would take the item away before it has
                         // run, so that waits for the next idle moment.
                         g_idle_add(
                             [](gpointer m) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(m));
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     nullptr);
    // This is a copy that belongs to us, or null. Each way out of the function frees it once:
    // before the early return, when it is replaced, or as the trigger at the end.
    GdkEvent* current = gtk_get_current_event();
    const bool has_trigger = current && gdk_event_get_window(current);
    if (!at && has_trigger) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), current);
        gdk_event_free(current);
        return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkRectangle point{0, 0, 1, 1};
    if (at) {
        const double scale = scale_factor();
        // The place comes in physical pixels relative to the window and GTK wants application
        // pixels: (300, 150) at scale 2 opens the menu at (150, 75).
        point.x = static_cast<int>(at->x / scale);
        point.y = static_cast<int>(at->y / scale);
    } else if (pointer) {
        // Asked relative to the window, since the rectangle below is in the window's coordinates
        // too. With neither a place nor a pointer it stays at the corner, (0, 0).
        gdk_window_get_device_position(gdk, pointer, &point.x, &point.y, nullptr);
    }
    // GTK takes its grab for the menu from the event that led to it; without
    // one, a press of no button at the point stands in for it.
    GdkEvent* trigger = current;
    if (!has_trigger) {
        if (current) gdk_event_free(current);
        trigger = gdk_event_new(GDK_BUTTON_PRESS);
        // As with the close marker, freeing the event gives back a reference to the window, so it
        // needs one of its own.
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
        trigger->button.send_event = TRUE;
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.x = point.x;
        trigger->button.y = point.y;
        trigger->button.button = 0;
        if (pointer) gdk_event_set_device(trigger, pointer);
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

// Any format that the installed GdkPixbuf loaders know comes out as plain RGBA; data that does not
// decode gives an empty result.
std::optional<RgbaImage> DesktopShell::decode_image(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                                 nullptr);
    // Closed even when the write failed, because a loader must be closed before its last reference
    // goes. Closing also finishes the decoding, so truncated data can fail here after a successful
    // write.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* loaded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<RgbaImage> out;
    if (loaded) {
        // Makes a new image with four channels, whether or not the source had alpha, and adds no
        // transparent colour. The loaded one still belongs to the loader, so only this copy is
        // released below.
        GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
        if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
            RgbaImage image;
            image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
            image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
            // The product is computed in std::size_t, as it can pass 32 bits: 40000 * 40000 * 4 is
            // 6.4 billion.
            image.rgba.reserve(std::size_t{image.width} * image.height * 4);
            for (std::uint32_t y = 0; y < image.height; ++y) {
                // Rows are copied one by one because the image may have padding between them,
                // while the result must be packed: a 3 pixel wide row gives 12 bytes whatever the
                // stride is.
                const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
                image.rgba.insert(image.rgba.end(), row, row + std::size_t{image.width} * 4);
            }
            out = std::move(image);
        }
        if (pixbuf) g_object_unref(pixbuf);
    }
    g_object_unref(loader);
    return out;
}

// Throws an Error with the reason when the desktop cannot open the address. Commands can pass that
// on to the page; open_outside swallows it.
void DesktopShell::launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string reason = error ? error->message : "no application handles it";
        if (error) g_error_free(error);
        throw Error(fmt::format("Could not open {}: {}", uri, reason));
    }
}

void DesktopShell::exit_process(int code) { quit(code); }

void DesktopShell::restart_process() {
    // Only a note for run, which starts the program again after the loop has ended and the shell
    // and the application have been taken down.
    restart_ = true;
    quit(0);
}

}  // namespace

int run(int argc, char** argv) {
    g_set_prgname("orvik-author");
    // The constant is handed over as a C string, so its characters must end in a zero byte.
    g_set_application_name(config::kProductName.data());

    // GTK takes its own options out of argv; a restart gets the original.
    std::vector<std::string> original_args(argv, argv + argc);

    // Declared before the application and the shell, because both use it and posted events hold a
    // pointer to it; it is destroyed last of the three.
    MainLoopEventSink events;
    std::unique_ptr<app::Application> application = app::start_application(events);

    if (!gtk_init_check(&argc, &argv)) {
        fail("An error occurred while running the application: cannot open the display (is DISPLAY set?)");
    }
    // The icon that an installation puts in the desktop's icon theme.
    gtk_window_set_default_icon_name(kApplicationId);

    bool restart = false;
    int status = 0;
    {
        // The block ends the shell before the application: its destructor stops the worker, whose
        // jobs use the application's dispatcher. Status and restart flag are read out before that.
        DesktopShell shell(*application, events);
        try {
            shell.setup_main_window();
        } catch (const std::exception& e) {
            fail(std::string("The setup of the main window failed: ") + e.what());
        }
        gtk_main();
        restart = shell.restart_requested();
        status = shell.exit_status();
    }
    // Done before the restart, because execv replaces the process without running any destructor;
    // what the application writes or releases at its end would otherwise be skipped.
    application.reset();

    if (restart) {
        std::vector<char*> args;
        // The pointers lead into original_args, so that vector must not change or end before
        // execv. The null at the end is required by execv.
        for (std::string& a : original_args) args.push_back(a.data());
        args.push_back(nullptr);
        // Starts the same program file that is running now, whatever the first argument says. It
        // returns only on failure, so the line after it needs no condition.
        execv("/proc/self/exe", args.data());
        fail(std::string("The application could not start anew: ") + std::strerror(errno));
    }
    return status;
}

}  // namespace orvik::shell
