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
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/startup.h"
#include "app/window_state.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/uuid.h"
#include "config/app_context.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_script.h"
#include "shell/city_downloads.h"
#include "shell/event_hub.h"
#include "shell/placement.h"
#include "shell/plugin_commands.h"
#include "shell/serial_worker.h"
#include "shell/window_host.h"

namespace orvik::shell {

namespace {

constexpr int kFailureStatus = 1;

[[noreturn]] void fail(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::exit(kFailureStatus);
}

// ---- the main loop ----------------------------------------------------------

// Runs the job on the main loop, later, whatever thread posts it. Jobs
// still waiting when the loop has ended are dropped.
void post_to_main(std::function<void()> job) {
    auto* held = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A scheme request that waits for its answer; its reference is given back
// on the main thread.
class HeldRequest {
public:
    explicit HeldRequest(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~HeldRequest() {
        WebKitURISchemeRequest* request = request_;
        post_to_main([request] { g_object_unref(request); });
    }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;
    WebKitURISchemeRequest* get() const { return request_; }

private:
    WebKitURISchemeRequest* request_;
};

void finish_request(WebKitURISchemeRequest* request, const HttpAnswer& answer) {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!answer.content_type.empty()) soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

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

std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (header_name_equals(n, name)) return v;
    }
    return std::nullopt;
}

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
    g_object_unref(stream);
    return body;
}

std::string random_token() {
    std::string token = new_uuid_v4() + new_uuid_v4();
    std::erase(token, '-');
    return token;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool is_wayland(GdkDisplay* display) {
    return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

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
    void attach(DesktopShell* shell) { shell_.store(shell); }
    void emit(std::string_view event, std::string_view payload_json) override;

private:
    std::atomic<DesktopShell*> shell_{nullptr};
};

// The updater's check with the built-in settings, for the running version.
UpdateService update_service_of(const config::AppContext& context) {
    UpdateService service;
    service.current_version = context.package_info.version;
    service.check = [config = context.config, current = context.package_info.version] {
        return config::check_for_update(config::read_updater_settings(config), current);
    };
    return service;
}

// ---- the window -------------------------------------------------------------

class DesktopShell final : public WindowHost {
public:
    DesktopShell(app::Application& application, MainLoopEventSink& sink)
        : application_(application),
          context_(application.app().configuration()),
          token_(random_token()),
          events_([this](const std::vector<std::uint32_t>& ids, std::string_view event, std::string_view payload) {
              deliver(ids, event, payload);
          }),
          plugins_(*this, events_, context_.permissions, update_service_of(context_)),
          sink_(sink),
          worker_("orvik-commands") {
        test_script_path_ = environment("ORVIK_TEST_SCRIPT");
        test_report_path_ = environment("ORVIK_TEST_REPORT");
        test_snapshot_path_ = environment("ORVIK_TEST_SNAPSHOT");
    }

    ~DesktopShell() override {
        sink_.attach(nullptr);
        if (web_context_) g_signal_handlers_disconnect_by_data(web_context_, this);
        if (window_) {
            g_signal_handlers_disconnect_by_data(window_, this);
            g_signal_handlers_disconnect_by_data(view_, this);
            gtk_widget_destroy(window_);
        }
    }

    // The setup step: the configuration's window "main", at the saved
    // placement, with the navigation rule and the download handler. Throws
    // orvik::Error when the window cannot be made.
    void setup_main_window();

    void emit_on_main(const std::string& event, const std::string& payload) { events_.emit(event, payload); }

    bool restart_requested() const { return restart_; }
    int exit_status() const { return exit_status_; }

    // WindowHost.
    PhysicalSize inner_size() override;
    PhysicalSize outer_size() override;
    std::optional<PhysicalPosition> inner_position() override;
    std::optional<PhysicalPosition> outer_position() override;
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
    void launch_uri(const std::string& uri) override;
    void exit_process(int code) override;
    void restart_process() override;

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    void serve(WebKitURISchemeRequest* request);
    void serve_asset(WebKitURISchemeRequest* request, const UrlParts& url);
    void serve_call(WebKitURISchemeRequest* request, std::string command);
    void serve_test_report(WebKitURISchemeRequest* request);
    void deliver(const std::vector<std::uint32_t>& ids, std::string_view event, std::string_view payload);
    // Links refused by the navigation rule: out through the opener's scope,
    // failures ignored.
    void open_outside(const std::string& uri);
    void run_test_script();
    void quit(int status);
    std::vector<app::MonitorArea> monitor_areas() const;
    WebKitWebContext* make_web_context(const config::WindowEntry& entry);
    GtkWidget* file_dialog(const FileDialogOptions& options, GtkFileChooserAction action, const char* accept);

    app::Application& application_;
    const config::AppContext& context_;
    const std::string token_;
    EventHub events_;
    PluginCommands plugins_;
    MainLoopEventSink& sink_;

    std::optional<std::string> test_script_path_;
    std::optional<std::string> test_report_path_;
    std::optional<std::string> test_snapshot_path_;
    bool test_script_started_ = false;

    WebKitWebContext* web_context_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool restart_ = false;
    int exit_status_ = 0;

    // Last: its thread ends first, before anything that its jobs use.
    SerialWorker worker_;
};

void MainLoopEventSink::emit(std::string_view event, std::string_view payload_json) {
    if (!shell_.load()) return;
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
    for (const std::filesystem::path& made : {folder / "webkit", data, cache}) ::mkdir(made.c_str(), 0700);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

WebKitWebContext* DesktopShell::make_web_context(const config::WindowEntry& entry) {
    WebKitWebContext* context = entry.incognito ? webkit_web_context_new_ephemeral() : persistent_web_context();
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), &DesktopShell::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(&DesktopShell::on_download_started), this);
    web_context_ = context;
    return context;
}

void DesktopShell::setup_main_window() {
    const auto& windows = context_.config.app.windows;
    if (windows.empty()) fail("The main window must be declared in the configuration (app > windows)");
    const config::WindowEntry entry = windows.front();

    GdkDisplay* display = gdk_display_get_default();
    const bool positions_supported = !is_wayland(display);
    const std::optional<records::WindowState> saved = app::load_window_state();
    std::optional<std::vector<app::MonitorArea>> monitors;
    if (display) monitors = monitor_areas();
    std::optional<std::span<const app::MonitorArea>> monitor_span;
    if (monitors) monitor_span = std::span<const app::MonitorArea>(*monitors);
    const WindowPlacement placement = plan_window_placement(entry, saved, monitor_span, positions_supported);

    // The web view, with the bridge in the top frame of our own pages.
    WebKitWebContext* web_context = make_web_context(entry);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(token_);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, entry.devtools.value_or(false));
    webkit_settings_set_enable_javascript(settings, !entry.javascript_disabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (entry.user_agent) webkit_settings_set_user_agent(settings, entry.user_agent->c_str());
    if (test_script_path_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (entry.background_color) {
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
    gtk_window_set_keep_below(window, entry.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
    gtk_window_set_accept_focus(window, entry.focusable);
    gtk_window_set_focus_on_map(window, entry.focus);
    if (entry.visible_on_all_workspaces) gtk_window_stick(window);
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
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                      static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                      static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }

    gtk_window_set_default_size(window, static_cast<int>(placement.width), static_cast<int>(placement.height));
    if (placement.position) {
        gtk_window_move(window, static_cast<int>(placement.position->x), static_cast<int>(placement.position->y));
    } else if (placement.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (placement.maximized) gtk_window_maximize(window);
    if (entry.fullscreen) gtk_window_fullscreen(window);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopShell::on_destroy), this);

    const std::string url = entry.url.kind == config::WindowUrl::Kind::App ? app_page_url(entry.url.value)
                                                                             : entry.url.value;
    webkit_web_view_load_uri(view_, url.c_str());
    if (entry.visible) {
        gtk_widget_show_all(window_);
    } else {
        gtk_widget_show(GTK_WIDGET(view_));
    }
    sink_.attach(this);
}

// ---- requests of our scheme ----------------------------------------------------

void DesktopShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<DesktopShell*>(self)->serve(request);
}

void DesktopShell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::optional<UrlParts> url = split_url(uri ? uri : "");
    if (!url || url->host != kHost) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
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
    finish_request(request, answer);
}

void DesktopShell::serve_call(WebKitURISchemeRequest* request, std::string command) {
    auto headers = request_headers(request);
    // Only our own page in the main web view, holding this run's secret, may
    // call; anything else is not a bridge call at all.
    const std::optional<std::string> token = find_header(headers, kTokenHeader);
    if (webkit_uri_scheme_request_get_web_view(request) != view_ || !token || !token_matches(*token, token_)) {
        finish_request(request, refused_call("Not a call of the application's own page"));
        return;
    }
    const char* view_uri = webkit_web_view_get_uri(view_);
    const config::CallOrigin origin =
        call_origin(find_header(headers, "Origin"), find_header(headers, "Referer"), view_uri ? view_uri : "");

    auto held = std::make_shared<HeldRequest>(request);
    dispatch::InvokeRequest invoke;
    try {
        invoke = invoke_request_of(BridgeCall{std::move(command), std::move(headers), request_body(request)});
        context_.permissions.check_call(invoke.command, config::kMainWindowLabel, config::kMainWindowLabel, origin);
    } catch (const Error& e) {
        finish_request(request, http_answer_of(dispatch::Answer::reject_text(e.what())));
        return;
    }
    invoke.responder = dispatch::Responder([held](dispatch::Answer answer) {
        post_to_main([held, answer = std::move(answer)] { finish_request(held->get(), http_answer_of(answer)); });
    });

    auto shared = std::make_shared<dispatch::InvokeRequest>(std::move(invoke));
    if (shared->command.starts_with("plugin:")) {
        // The shell's own commands use the window: main loop, but not inside
        // this callback, since a dialog may run a loop of its own.
        post_to_main([this, shared] { plugins_.handle(std::move(*shared)); });
    } else {
        worker_.post([this, shared] { application_.dispatcher().dispatch_or_reject(std::move(*shared)); });
    }
}

void DesktopShell::serve_test_report(WebKitURISchemeRequest* request) {
    auto headers = request_headers(request);
    const std::optional<std::string> token = find_header(headers, kTokenHeader);
    if (webkit_uri_scheme_request_get_web_view(request) != view_ || !token || !token_matches(*token, token_)) {
        finish_request(request, refused_call("Not a call of the application's own page"));
        return;
    }
    const std::string report = request_body(request);
    HttpAnswer ok;
    ok.content_type = "text/plain";
    finish_request(request, ok);

    if (test_report_path_) {
        std::ofstream out(*test_report_path_, std::ios::binary | std::ios::trunc);
        out << report;
    } else {
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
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

void DesktopShell::open_outside(const std::string& uri) {
    try {
        config::check_open_url(context_.permissions, uri, std::nullopt);
        launch_uri(uri);
    } catch (const Error&) {
    }
}

void DesktopShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        shell->events_.clear();  // the listeners of the page that has gone
    } else if (event == WEBKIT_LOAD_FINISHED && shell->test_script_path_ && !shell->test_script_started_) {
        shell->test_script_started_ = true;
        shell->run_test_script();
    }
}

void DesktopShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    if (webkit_download_get_web_view(download) != shell->view_) return;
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

void DesktopShell::on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->sink_.attach(nullptr);
    gtk_main_quit();
}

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
    if (!gdk) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const double scale = scale_factor();
    return {frame.width * scale, frame.height * scale};
}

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

std::optional<MonitorInfo> DesktopShell::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::nullopt;
    return monitor_info(m);
}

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
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : extension_pattern(ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (options.default_path) {
        const std::string& path = *options.default_path;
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
    auto* held = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<std::function<void(std::vector<std::string>)>> callback(
                             static_cast<std::function<void(std::vector<std::string>)>*>(data));
                         std::vector<std::string> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f; f = f->next) {
                                 paths.emplace_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*callback)(std::move(paths));
                     }),
                     held);
    gtk_widget_show(dialog);
}

void DesktopShell::save_file_dialog(const FileDialogOptions& options,
                                    std::function<void(std::optional<std::string>)> done) {
    GtkWidget* dialog = file_dialog(options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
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
    restart_ = true;
    quit(0);
}

}  // namespace

int run(int argc, char** argv) {
    g_set_prgname("orvik-author");
    g_set_application_name(config::kProductName.data());

    // GTK takes its own options out of argv; a restart gets the original.
    std::vector<std::string> original_args(argv, argv + argc);

    MainLoopEventSink events;
    std::unique_ptr<app::Application> application = app::start_application(events);

    if (!gtk_init_check(&argc, &argv)) {
        fail("An error occurred while running the application: cannot open the display (is DISPLAY set?)");
    }

    bool restart = false;
    int status = 0;
    {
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
    application.reset();

    if (restart) {
        std::vector<char*> args;
        for (std::string& a : original_args) args.push_back(a.data());
        args.push_back(nullptr);
        execv("/proc/self/exe", args.data());
        fail(std::string("The application could not start anew: ") + std::strerror(errno));
    }
    return status;
}

}  // namespace orvik::shell
