/*
 * Answers the page's plugin commands. The constructor registers a handler under each command key;
 * handle() finds it, runs it on a Call and turns an exception into a rejection. Handlers read
 * their arguments through the Call, act on the window host, the event hub or the tables of images,
 * menus and tray icons, and answer through the request's Responder. Those tables draw their
 * resource ids from one counter, so that one close command can serve them. Work that ends after
 * the handler has returned keeps its own copy of the Responder and must report its own failures.
 */
#include "shell/plugin_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/regular_file.h"
#include "dispatch/args.h"
#include "json/reader.h"
#include "json/writer.h"
#include "shell/path_functions.h"

namespace orvik::shell {

using dispatch::ArgError;

namespace {

// A negative side is raised to 0 before the cast, since it would turn into a huge unsigned number.
// The rest is rounded to whole pixels: 799.6 gives 800 and -3 gives 0.
json::Value size_value(const PhysicalSize& s) {
    return json::Value::object({{"width", static_cast<std::uint64_t>(std::llround(std::max(0.0, s.width)))},
                                {"height", static_cast<std::uint64_t>(std::llround(std::max(0.0, s.height)))}});
}

// Signed, unlike the sizes, because a point can lie left of or above the origin. Halves round away
// from zero: -10.5 gives -11.
json::Value position_value(const PhysicalPosition& p) {
    return json::Value::object({{"x", static_cast<long long>(std::llround(p.x))},
                                {"y", static_cast<long long>(std::llround(p.y))}});
}

// A monitor without a name still has the member "name", as null. The scale factor is passed on
// unrounded, since 1.25 and the like are meaningful.
json::Value monitor_value(const MonitorInfo& m) {
    return json::Value::object({{"name", m.name ? json::Value(*m.name) : json::Value(nullptr)},
                                {"position", position_value(m.position)},
                                {"size", size_value(m.size)},
                                {"scaleFactor", m.scale_factor}});
}

json::Value optional_monitor_value(const std::optional<MonitorInfo>& m) {
    return m ? monitor_value(*m) : json::Value(nullptr);
}

// Turns a value into a success answer. Call::answer uses it for handlers that answer while they
// run, and the callbacks of dialogs and worker jobs use it directly.
dispatch::Answer answer_of(const json::Value& value) {
    std::string out;
    json::append_compact(out, value);
    return dispatch::Answer::json(std::move(out));
}

// The check's answer: null when there is no newer version.
json::Value update_value(const config::SemVer& current, const std::optional<config::UpdateOffer>& offer) {
    if (!offer) return json::Value(nullptr);
    // "date" and "body" are present even when the offer lacks them, as null, so the object has the
    // same members for any offer.
    return json::Value::object({{"currentVersion", current.to_string()},
                                {"version", offer->version.to_string()},
                                {"date", offer->pub_date ? json::Value(*offer->pub_date) : json::Value(nullptr)},
                                {"body", offer->notes ? json::Value(*offer->notes) : json::Value(nullptr)}});
}

constexpr std::string_view kNoPositionsText = "The window system does not report window positions (Wayland)";
constexpr std::string_view kNoPointerText = "The window system does not report the pointer's position (Wayland)";
// The label of the one window and of its web view; add() compares the calls' "label" argument with
// it.
constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kNulInPathReason = "a path cannot hold a NUL character";

// The system call would cut a path at a NUL and name another file, so no
// path argument may hold one. `member` names the member of an options
// object that holds the path.
void check_path_text(std::string_view command, std::string_view key, std::string_view path,
                     std::string_view member = {}) {
    if (path.find('\0') == std::string_view::npos) return;
    // With `member` the reason tells which part of the options is meant, as in "defaultPath: a
    // path cannot hold a NUL character"; without it the key alone is enough.
    throw ArgError(dispatch::invalid_args_text(
        command, key,
        member.empty() ? std::string(kNulInPathReason) : fmt::format("{}: {}", member, kNulInPathReason)));
}

}  // namespace

std::string not_supported_text(std::string_view key) { return fmt::format("{} is not supported on this platform", key); }

// One running call, as a handler sees it. It refers to the request that handle() holds, so it must
// not be kept beyond the handler; a callback that answers later copies the Responder instead.
struct PluginCommands::Call {
    dispatch::InvokeRequest& request;
    std::string_view command;  // the part after "|", as the argument texts name it

    // The payload member `key` read as T; absent or null gives none for an
    // optional T. Throws the invalid-arguments error.
    template <class T>
    T take(std::string_view key) const {
        // A payload of raw bytes has no members to look up. It is refused before json_value() is
        // called, and for an optional T as well.
        if (request.payload.is_raw()) {
            throw ArgError(dispatch::invalid_args_text(command, key, dispatch::bytes_payload_reason(command, key)));
        }
        const json::Value* member = request.payload.json_value().find(key);
        if (!member) {
            // The choice is made when the template is compiled, because `return std::nullopt`
            // would not compile for a T that is not optional.
            if constexpr (dispatch::detail::is_optional<T>::value) {
                return std::nullopt;
            } else {
                throw ArgError(dispatch::invalid_args_text(command, key, dispatch::missing_key_reason(command, key)));
            }
        }
        try {
            return dispatch::ArgReader<T>::read(*member);
        } catch (const Error& e) {
            // The reader knows the value but not where it came from, so its message is wrapped
            // again with the command and the key.
            throw ArgError(dispatch::invalid_args_text(command, key, e.what()));
        }
    }

    // The same for a path argument: a text or a list of texts, optional or
    // not, none of which may hold a NUL.
    template <class T>
    T take_path(std::string_view key) const {
        T value = take<T>(key);
        auto check = [&](const auto& paths) {
            // A std::string can be looped over too, by its characters, so a single text has to be
            // told from a list by its type.
            if constexpr (std::is_same_v<std::decay_t<decltype(paths)>, std::string>) {
                check_path_text(command, key, paths);
            } else {
                for (const std::string& path : paths) check_path_text(command, key, path);
            }
        };
        if constexpr (dispatch::detail::is_optional<T>::value) {
            // An optional path that was not given has nothing to check and is returned as none.
            if (value) check(*value);
        } else {
            check(value);
        }
        return value;
    }

    void answer(const json::Value& value) const { request.responder.answer(answer_of(value)); }
};

namespace {

// Reads the options that the open and save dialogs share. Absent or null options give the
// defaults, and so does a single member that is absent or null; members not named here are
// ignored.
FileDialogOptions read_dialog_options(const json::Value* options, std::string_view command) {
    FileDialogOptions out;
    if (!options || options->is_null()) return out;
    auto fail = [&](std::string_view reason) {
        throw ArgError(dispatch::invalid_args_text(command, "options", reason));
    };
    if (!options->is_object()) fail("invalid type: expected an object");
    try {
        if (const json::Value* v = options->find("title"); v && !v->is_null()) {
            out.title = dispatch::ArgReader<std::string>::read(*v);
        }
        if (const json::Value* v = options->find("defaultPath"); v && !v->is_null()) {
            out.default_path = dispatch::ArgReader<std::string>::read(*v);
            // This throws an ArgError from inside the try block, which the first handler below
            // passes on as it is.
            check_path_text(command, "options", *out.default_path, "defaultPath");
        }
        if (const json::Value* v = options->find("directory"); v && !v->is_null()) {
            out.directory = dispatch::ArgReader<bool>::read(*v);
        }
        if (const json::Value* v = options->find("multiple"); v && !v->is_null()) {
            out.multiple = dispatch::ArgReader<bool>::read(*v);
        }
        if (const json::Value* v = options->find("filters"); v && !v->is_null()) {
            // fail() throws, so the lines after each such test can rely on it: v is an array here,
            // and below `name` and `extensions` are not null.
            if (!v->is_array()) fail("filters: expected an array");
            for (const json::Value& f : v->as_array()) {
                DialogFilter filter;
                const json::Value* name = f.find("name");
                const json::Value* extensions = f.find("extensions");
                if (!name || !extensions) fail("filters: each needs name and extensions");
                filter.name = dispatch::ArgReader<std::string>::read(*name);
                filter.extensions = dispatch::ArgReader<std::vector<std::string>>::read(*extensions);
                out.filters.push_back(std::move(filter));
            }
        }
    } catch (const ArgError&) {
        // An ArgError already names the command and the key. Without this handler the next one
        // would wrap its text a second time.
        throw;
    } catch (const Error& e) {
        fail(e.what());
    }
    return out;
}

}  // namespace

// The handlers registered here capture `this`, so the object must stay at its address once it is
// built. Commands are entered by this body and by the add_…_commands methods it calls.
PluginCommands::PluginCommands(WindowHost& host, EventHub& events, const config::PermissionAuthority& authority,
                               std::optional<UpdateService> updates, AppIdentity identity)
    : host_(host), events_(events), authority_(authority), identity_(std::move(identity)) {
    // Events.
    auto event_name = [](Call& c) {
        // Shared by the event commands, which capture this function by value because it is a local
        // of the constructor. A bad name is refused before the event hub sees it.
        std::string event = c.take<std::string>("event");
        if (!EventHub::valid_event_name(event)) {
            throw ArgError(dispatch::invalid_args_text(
                c.command, "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
        }
        return event;
    };
    add("plugin:event|listen", [this, event_name](Call& c) {
        const std::string event = event_name(c);
        const auto handler = c.take<std::uint32_t>("handler");
        events_.listen(event, handler);
        // The handler's number doubles as the event id: the page gets it back here and hands it in
        // as "eventId" to unlisten.
        c.answer(json::Value(static_cast<std::uint64_t>(handler)));
    });
    add("plugin:event|unlisten", [this, event_name](Call& c) {
        const std::string event = event_name(c);
        events_.unlisten(event, c.take<std::uint32_t>("eventId"));
        c.answer(nullptr);
    });
    // Every target of this desktop is its one web view, so emit_to reaches
    // the same listeners as emit.
    add("plugin:event|emit_to", [this, event_name](Call& c) {
        (void)c.take<json::Value>("target");
        const std::string event = event_name(c);
        // A missing payload is sent as null, so listeners get the text "null" rather than an empty
        // one, which would not be JSON.
        const json::Value payload = c.take<std::optional<json::Value>>("payload").value_or(json::Value(nullptr));
        std::string text;
        json::append_compact(text, payload);
        // Answered before the event goes out, for the same reason as in emit below.
        c.answer(nullptr);
        events_.emit(event, text);
    });
    add("plugin:event|emit", [this, event_name](Call& c) {
        const std::string event = event_name(c);
        const json::Value payload = c.take<std::optional<json::Value>>("payload").value_or(json::Value(nullptr));
        std::string text;
        json::append_compact(text, payload);
        // Answer first: a listener may run before the emitter resumes.
        c.answer(nullptr);
        events_.emit(event, text);
    });

    // Native file dialogs: null when cancelled.
    add("plugin:dialog|open", [this](Call& c) {
        // The options are looked up by hand, not with take(), so a raw payload counts as no
        // options and opens the dialog with its defaults.
        const FileDialogOptions options = read_dialog_options(c.request.payload.is_raw()
                                                                  ? nullptr
                                                                  : c.request.payload.json_value().find("options"),
                                                              c.command);
        // The dialog's answer can come after this handler has returned, when `c` no longer exists;
        // hence the copies of the responder and of `multiple`.
        dispatch::Responder responder = c.request.responder;
        host_.open_file_dialog(options, [responder, multiple = options.multiple](std::vector<std::string> paths) {
            json::Value result(nullptr);
            if (!paths.empty()) {
                // The shape follows the request, not the number of files: one chosen file gives
                // ["/a"] with `multiple` and "/a" without. No file at all leaves the null.
                if (multiple) {
                    json::Array list;
                    for (auto& p : paths) list.emplace_back(std::move(p));
                    result = json::Value(std::move(list));
                } else {
                    result = json::Value(std::move(paths.front()));
                }
            }
            responder.answer(answer_of(result));
        });
    });
    add("plugin:dialog|save", [this](Call& c) {
        const FileDialogOptions options = read_dialog_options(c.request.payload.is_raw()
                                                                  ? nullptr
                                                                  : c.request.payload.json_value().find("options"),
                                                              c.command);
        dispatch::Responder responder = c.request.responder;
        host_.save_file_dialog(options, [responder](std::optional<std::string> path) {
            // The path is moved out of the callback's own argument; none, for a cancelled dialog,
            // becomes null and is not an error.
            responder.answer(answer_of(path ? json::Value(std::move(*path)) : json::Value(nullptr)));
        });
    });

    // Links leave the program only within the opener's scope, through the
    // desktop's default handler.
    add("plugin:opener|open_url", [this](Call& c) {
        const std::string url = c.take<std::string>("url");
        const std::optional<std::string> program = c.take<std::optional<std::string>>("with");
        // The check reports a refusal by throwing, as no result is looked at here, so it must
        // stand before the launch. `program` takes part in the check and is not handed to
        // launch_uri.
        config::check_open_url(authority_, url, program);
        host_.launch_uri(url);
        c.answer(nullptr);
    });

    // Process control.
    add("plugin:process|exit", [this](Call& c) {
        // Read as a plain JSON value, so that the range can be tested before a conversion; absent
        // and null both mean 0.
        const std::optional<json::Value> value = c.take<std::optional<json::Value>>("code");
        int code = 0;
        if (value && !value->is_null()) {
            // Fractions and texts are refused, and so are a U64 above 255 and an I64 below -255:
            // 255 and -1 pass, 256 as a U64 does not.
            if (!value->is_integer() || (value->kind() == json::Kind::U64 && value->as_u64() > 255) ||
                (value->kind() == json::Kind::I64 && value->as_i64() < -255)) {
                throw ArgError(dispatch::invalid_args_text(c.command, "code", "expected an exit status"));
            }
            // The kind has to be asked before the value is read, since the two kinds of integer
            // have separate accessors.
            code = value->kind() == json::Kind::U64 ? static_cast<int>(value->as_u64())
                                                    : static_cast<int>(value->as_i64());
        }
        // The answer must go first, because nothing can be sent once the process has ended.
        // Restarting keeps the same order.
        c.answer(nullptr);
        host_.exit_process(code);
    });
    add("plugin:process|restart", [this](Call& c) {
        c.answer(nullptr);
        host_.restart_process();
    });

    add_window_commands();
    add_app_and_path_commands();
    add_dialog_and_opener_commands();
    add_image_commands();
    add_menu_commands();
    add_tray_commands();

    // The update check asks the network, so it answers from the update
    // checker's thread rather than holding up the window.
    if (updates) {
        add("plugin:updater|check", [this, service = std::move(*updates)](Call& c) {
            // The job gets its own copies of the service and of the responder, and does not use
            // `this`.
            update_checker_.post([service, responder = c.request.responder] {
                try {
                    responder.answer(answer_of(update_value(service.current_version, service.check())));
                } catch (const std::exception& e) {
                    // The job runs after handle() has left its try block, so a failed check has to
                    // be caught and turned into a rejection here; otherwise the page would get no
                    // answer.
                    responder.answer(dispatch::Answer::reject_text(e.what()));
                }
            });
        });
    }
}

namespace {

// The message dialog's buttons and what each one answers.
struct MessageQuestion {
    // Button i of the options belongs to entry i of `answers`. Both lists are set together and
    // must keep the same length.
    MessageDialogOptions options;
    std::vector<json::Value> answers;  // one for each button
};

// A missing kind means information. The names are compared exactly, so "Info" is an unknown
// variant and is refused.
MessageKind message_kind(const std::optional<std::string>& kind, std::string_view command) {
    if (!kind || *kind == "info") return MessageKind::Info;
    if (*kind == "warning") return MessageKind::Warning;
    if (*kind == "error") return MessageKind::Error;
    throw ArgError(dispatch::invalid_args_text(command, "kind",
                                               fmt::format("unknown variant `{}`, expected one of `info`, `warning`, "
                                                           "`error`",
                                                           *kind)));
}

}  // namespace

// These handlers ask the host anew on each call and keep no copy of the window's state. add() puts
// the check of the "label" argument in front of them, so none of them has to read it.
void PluginCommands::add_window_commands() {
    // The window. Sizes and positions are physical pixels, as the page's
    // devicePixelRatio-aware code expects them.
    add("plugin:window|inner_size", [this](Call& c) { c.answer(size_value(host_.inner_size())); });
    add("plugin:window|outer_size", [this](Call& c) { c.answer(size_value(host_.outer_size())); });
    add("plugin:window|inner_position", [this](Call& c) {
        std::optional<PhysicalPosition> p = host_.inner_position();
        // An unknown position is an error, not null; handle() passes the text on as a rejection.
        // The outer position does the same.
        if (!p) throw Error(std::string(kNoPositionsText));
        c.answer(position_value(*p));
    });
    add("plugin:window|outer_position", [this](Call& c) {
        std::optional<PhysicalPosition> p = host_.outer_position();
        if (!p) throw Error(std::string(kNoPositionsText));
        c.answer(position_value(*p));
    });
    add("plugin:window|scale_factor", [this](Call& c) { c.answer(host_.scale_factor()); });
    add("plugin:window|is_maximized", [this](Call& c) { c.answer(host_.is_maximized()); });
    // One handler under two keys: add() takes it by value, so each key gets its own copy.
    auto toggle = [this](Call& c) {
        host_.toggle_maximize();
        c.answer(nullptr);
    };
    add("plugin:window|toggle_maximize", toggle);
    add("plugin:window|internal_toggle_maximize", toggle);
    add("plugin:window|available_monitors", [this](Call& c) {
        json::Array list;
        for (const MonitorInfo& m : host_.monitors()) list.push_back(monitor_value(m));
        c.answer(json::Value(std::move(list)));
    });
    add("plugin:window|current_monitor", [this](Call& c) { c.answer(optional_monitor_value(host_.current_monitor())); });
    add("plugin:window|primary_monitor", [this](Call& c) { c.answer(optional_monitor_value(host_.primary_monitor())); });

    // Makes a handler out of a pointer to a member, so flag(&WindowFlags::focused) answers
    // host_.flags().focused. The flags are fetched inside the handler, at the time of the call,
    // and not here.
    auto flag = [this](bool WindowFlags::*member) {
        return [this, member](Call& c) { c.answer(host_.flags().*member); };
    };
    add("plugin:window|is_fullscreen", flag(&WindowFlags::fullscreen));
    add("plugin:window|is_minimized", flag(&WindowFlags::minimized));
    add("plugin:window|is_focused", flag(&WindowFlags::focused));
    add("plugin:window|is_decorated", flag(&WindowFlags::decorated));
    add("plugin:window|is_resizable", flag(&WindowFlags::resizable));
    add("plugin:window|is_maximizable", flag(&WindowFlags::maximizable));
    add("plugin:window|is_minimizable", flag(&WindowFlags::minimizable));
    add("plugin:window|is_closable", flag(&WindowFlags::closable));
    add("plugin:window|is_visible", flag(&WindowFlags::visible));
    add("plugin:window|is_enabled", flag(&WindowFlags::enabled));
    add("plugin:window|is_always_on_top", flag(&WindowFlags::always_on_top));
    add("plugin:window|title", [this](Call& c) { c.answer(host_.title()); });
    add("plugin:window|theme", [this](Call& c) { c.answer(host_.theme()); });
    // The list is fixed, so this handler needs nothing from the host and captures nothing.
    add("plugin:window|get_all_windows", [](Call& c) { c.answer(json::Value::array({json::Value(kMainLabel)})); });
    add("plugin:window|cursor_position", [this](Call& c) {
        const std::optional<PhysicalPosition> p = host_.cursor_position();
        if (!p) throw Error(std::string(kNoPointerText));
        // The pointer's coordinates are not rounded, so position_value() is not used here.
        c.answer(json::Value::object({{"x", p->x}, {"y", p->y}}));
    });
    // The monitor whose physical area holds the point, or null.
    add("plugin:window|monitor_from_point", [this](Call& c) {
        const double x = c.take<double>("x");
        const double y = c.take<double>("y");
        for (const MonitorInfo& m : host_.monitors()) {
            // The left and top edges belong to the monitor, the right and bottom ones do not. With
            // two monitors 1920 wide side by side, x = 1920 lies on the second alone. Where areas
            // overlap, the first in the host's list is answered.
            if (x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y &&
                y < m.position.y + m.size.height) {
                c.answer(monitor_value(m));
                return;
            }
        }
        c.answer(nullptr);
    });
    // The counterpart of `flag` for host methods without arguments: the pointer to the method is
    // kept and called on host_ once the answer is out.
    auto action = [this](void (WindowHost::*member)()) {
        return [this, member](Call& c) {
            // Answer first: destroying the window ends the program.
            c.answer(nullptr);
            (host_.*member)();
        };
    };
    add("plugin:window|close", action(&WindowHost::close_window));
    add("plugin:window|destroy", action(&WindowHost::destroy_window));
    add("plugin:window|hide", action(&WindowHost::hide_window));
    add("plugin:window|minimize", action(&WindowHost::minimize_window));
    add("plugin:window|start_dragging", action(&WindowHost::start_dragging));
    add("plugin:window|set_fullscreen", [this](Call& c) {
        // The argument is read first, so a missing or wrong "value" throws before the window
        // changes.
        host_.set_fullscreen(c.take<bool>("value"));
        c.answer(nullptr);
    });

    // The one web view fills the one window.
    add("plugin:webview|get_all_webviews", [](Call& c) {
        c.answer(json::Value::array({json::Value::object({{"label", kMainLabel}, {"windowLabel", kMainLabel}})}));
    });
    add("plugin:webview|webview_position", [](Call& c) {
        c.answer(position_value(PhysicalPosition{0, 0}));
    });
    // The web view has no size of its own here; the window's inner size is answered, which fits
    // the position 0, 0 above.
    add("plugin:webview|webview_size", [this](Call& c) { c.answer(size_value(host_.inner_size())); });
    add("plugin:webview|internal_toggle_devtools", [this](Call& c) {
        host_.toggle_devtools();
        c.answer(nullptr);
    });
}

void PluginCommands::add_app_and_path_commands() {
    // Turns a pointer to a text member into a function of the identity, the form that `constant`
    // below takes; the fixed null and false answers use the same form.
    auto text = [](std::string AppIdentity::*member) {
        return [member](const AppIdentity& identity) { return json::Value(identity.*member); };
    };
    // Registers a command that takes no arguments. The value is worked out from identity_ at each
    // call, so the handler holds the function and not its result.
    auto constant = [this](std::string key, std::function<json::Value(const AppIdentity&)> value) {
        add(std::move(key), [this, value](Call& c) { c.answer(value(identity_)); });
    };
    constant("plugin:app|name", text(&AppIdentity::name));
    constant("plugin:app|version", text(&AppIdentity::version));
    constant("plugin:app|identifier", text(&AppIdentity::identifier));
    constant(fmt::format("plugin:app|{}", config::kShellVersionCommand), text(&AppIdentity::shell_version));
    // Not a bundle: the program is installed from its build (cmake --install)
    // or a package of the system's package manager.
    constant("plugin:app|bundle_type", [](const AppIdentity&) { return json::Value(nullptr); });
    constant("plugin:app|supports_multiple_windows", [](const AppIdentity&) { return json::Value(false); });
    add("plugin:app|register_listener", [this](Call& c) {
        const std::string event = c.take<std::string>("event");
        // The entry is the pair of event and handler number, so one handler can stand under
        // several events, and remove_listener has to name both parts.
        app_listeners_.emplace(event, c.take<std::uint64_t>("handler"));
        c.answer(nullptr);
    });
    add("plugin:app|remove_listener", [this](Call& c) {
        const std::string event = c.take<std::string>("event");
        // "channelId" is the number that came in as "handler". Erasing a pair that is not there
        // does nothing, and the call still answers null.
        app_listeners_.erase({event, c.take<std::uint64_t>("channelId")});
        c.answer(nullptr);
    });

    // The path commands read their arguments with take_path, which refuses a NUL, and leave the
    // rest to the path functions; an Error from those, such as a path without an extension,
    // becomes a rejection in handle().
    add("plugin:path|normalize", [](Call& c) { c.answer(normalize_path(c.take_path<std::string>("path"))); });
    add("plugin:path|join", [](Call& c) { c.answer(join_paths(c.take_path<std::vector<std::string>>("paths"))); });
    add("plugin:path|resolve", [](Call& c) {
        // The form with an error code does not throw. If the working folder cannot be found, for
        // example because it was deleted, relative parts are resolved from "/".
        std::error_code error;
        const std::filesystem::path here = std::filesystem::current_path(error);
        c.answer(resolve_paths(c.take_path<std::vector<std::string>>("paths"), error ? "/" : here.string()));
    });
    add("plugin:path|dirname", [](Call& c) { c.answer(dirname_of(c.take_path<std::string>("path"))); });
    add("plugin:path|extname", [](Call& c) { c.answer(extname_of(c.take_path<std::string>("path"))); });
    add("plugin:path|basename", [](Call& c) {
        const std::string path = c.take_path<std::string>("path");
        const std::optional<std::string> ext = c.take<std::optional<std::string>>("ext");
        // basename_of gets a view into `ext`, so the text has to live in a variable until the call
        // is over.
        c.answer(basename_of(path, ext ? std::optional<std::string_view>(*ext) : std::nullopt));
    });
    add("plugin:path|is_absolute", [](Call& c) { c.answer(is_absolute_path(c.take_path<std::string>("path"))); });
    add("plugin:path|resolve_directory", [this](Call& c) {
        // The folder is resolved before "path" is read, so an unknown folder number is reported
        // first.
        const std::filesystem::path base =
            base_directory(c.take<std::uint16_t>("directory"), std::filesystem::path(identity_.resource_folder));
        const std::optional<std::string> below = c.take_path<std::optional<std::string>>("path");
        // No path, or an empty one, asks for the folder itself, which is answered as it was
        // resolved.
        if (!below || below->empty()) {
            c.answer(base.string());
            return;
        }
        // Only folders below the base: "a/../.." must not climb out of it.
        for (std::size_t at = 0; at <= below->size();) {
            // The last component has no slash after it; min() ends it at the end of the text, and
            // the next `at` then leaves the loop.
            const std::size_t end = std::min(below->find('/', at), below->size());
            // Whole components are compared: "a..b" and "..." pass, while "a/../b" is refused
            // although it would stay inside the folder.
            if (below->compare(at, end - at, "..") == 0) {
                throw Error(fmt::format("The path {} goes above its folder (\"..\")", *below));
            }
            at = end + 1;
        }
        // Joining, unlike resolving, does not let an absolute part start over: "/x" on the base
        // "/home/u" gives "/home/u/x".
        c.answer(join_paths({base.string(), *below}));
    });
}

void PluginCommands::add_dialog_and_opener_commands() {
    // A modal message on the window. Standard questions answer a boolean
    // (true for OK and Yes); three standard buttons answer "Yes", "No" or
    // "Cancel"; custom buttons answer the chosen label. Closing the dialog
    // chooses its cancelling button.
    add("plugin:dialog|message", [this](Call& c) {
        // The dialog is put together in steps: read the arguments, settle which buttons there are,
        // then let `set` store labels and answers side by side. Nothing is shown until all of this
        // has passed.
        MessageQuestion q;
        q.options.message = c.take<std::string>("message");
        q.options.title = c.take<std::optional<std::string>>("title");
        q.options.kind = message_kind(c.take<std::optional<std::string>>("kind"), c.command);
        // These labels serve the standard forms below. When "buttons" holds custom labels they
        // have no effect.
        const auto ok = c.take<std::optional<std::string>>("okButtonLabel");
        const auto cancel = c.take<std::optional<std::string>>("cancelButtonLabel");
        const auto yes = c.take<std::optional<std::string>>("yesButtonLabel");
        const auto no = c.take<std::optional<std::string>>("noButtonLabel");
        const std::optional<json::Value> buttons = c.take<std::optional<json::Value>>("buttons");
        auto fail = [&c](std::string_view reason) {
            throw ArgError(dispatch::invalid_args_text(c.command, "buttons", reason));
        };
        // Buttons stand cancel first, the affirmative last and default.
        auto set = [&q](std::vector<std::string> labels, std::vector<json::Value> answers, bool cancellable) {
            q.options.buttons = std::move(labels);
            q.answers = std::move(answers);
            // Each use of `set` passes at least one label, so the subtraction cannot wrap around.
            q.options.default_button = q.options.buttons.size() - 1;
            // A dialog with a single button gets no cancelling button from here; the option keeps
            // its default.
            if (cancellable) q.options.cancel_button = 0;
        };
        // Gives exactly `count` labels or throws, so the callers may index the result without a
        // test. A single label may come bare: {"OkCustom": "Fine"} and {"OkCustom": ["Fine"]} mean
        // the same.
        auto custom = [&](const json::Value& labels, std::size_t count) {
            std::vector<std::string> out;
            if (count == 1 && labels.is_string()) {
                out.push_back(labels.as_string());
            } else if (labels.is_array() && labels.as_array().size() == count) {
                for (const json::Value& l : labels.as_array()) {
                    if (!l.is_string()) fail("button labels must be strings");
                    out.push_back(l.as_string());
                }
            } else {
                fail(fmt::format("expected {} button label{}", count, count == 1 ? "" : "s"));
            }
            return out;
        };
        // "buttons" decides when it is given. Otherwise a yes or no label asks for YesNo, a cancel
        // label alone for OkCancel, and with none of these a lone OK remains.
        std::string form = "Ok";
        if (buttons && buttons->is_string()) {
            form = buttons->as_string();
        } else if (buttons && buttons->is_object() && buttons->as_object().size() == 1) {
            // The object has exactly one member here: its name chooses the form and its value
            // holds the labels.
            const auto& [name, labels] = *buttons->as_object().begin();
            if (name == "OkCustom") {
                const std::vector<std::string> l = custom(labels, 1);
                set(l, {json::Value(l[0])}, false);
            } else if (name == "OkCancelCustom") {
                // The page's order is turned round: ["Save", "Discard"] is shown as Discard, Save.
                // Button 0, Discard, then cancels, button 1, Save, is the default, and the answer
                // is the chosen label itself.
                const std::vector<std::string> l = custom(labels, 2);  // [ok, cancel]
                set({l[1], l[0]}, {json::Value(l[1]), json::Value(l[0])}, true);
            } else if (name == "YesNoCancelCustom") {
                // Reversed in the same way: cancel becomes button 0, no button 1, and yes button
                // 2, the default.
                const std::vector<std::string> l = custom(labels, 3);  // [yes, no, cancel]
                set({l[2], l[1], l[0]}, {json::Value(l[2]), json::Value(l[1]), json::Value(l[0])}, true);
            } else {
                fail(fmt::format("unknown buttons `{}`", name));
            }
        } else if (buttons && !buttons->is_null()) {
            fail("expected a text or an object of custom labels");
        } else if (yes || no) {
            form = "YesNo";
        } else if (cancel) {
            form = "OkCancel";
        }
        // Custom forms have filled the buttons by now, so this block is left to the standard
        // forms, with the page's labels in place of the usual words where it gave some.
        if (q.options.buttons.empty()) {
            const std::string ok_text = ok.value_or("OK");
            const std::string cancel_text = cancel.value_or("Cancel");
            if (form == "Ok") {
                set({ok_text}, {json::Value(true)}, false);
            } else if (form == "OkCancel") {
                set({cancel_text, ok_text}, {json::Value(false), json::Value(true)}, true);
            } else if (form == "YesNo") {
                set({no.value_or("No"), yes.value_or("Yes")}, {json::Value(false), json::Value(true)}, true);
            } else if (form == "YesNoCancel") {
                set({cancel_text, no.value_or("No"), yes.value_or("Yes")},
                    {json::Value("Cancel"), json::Value("No"), json::Value("Yes")}, true);
            } else {
                // `form` can be a text from the page, so a name that is not known ends here,
                // before a dialog is opened.
                fail(fmt::format("unknown buttons `{}`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`",
                                 form));
            }
        }
        dispatch::Responder responder = c.request.responder;
        host_.message_dialog(q.options, [responder, answers = q.answers](std::size_t chosen) {
            // `answers` has at least one entry, and min() keeps the index inside it. at()
            // therefore cannot throw in this callback, where handle() would no longer catch it.
            responder.answer(answer_of(answers.at(std::min(chosen, answers.size() - 1))));
        });
    });

    // The file manager shows the item; the path must name something that
    // exists (a link counts as itself).
    add("plugin:opener|reveal_item_in_dir", [this](Call& c) {
        // "path" and "paths" may both be given; they are gathered into one list, with the single
        // path first.
        std::vector<std::string> paths;
        if (auto one = c.take_path<std::optional<std::string>>("path")) paths.push_back(std::move(*one));
        if (auto many = c.take_path<std::optional<std::vector<std::string>>>("paths")) {
            for (std::string& p : *many) paths.push_back(std::move(p));
        }
        // Reached when both are missing and also when "paths" is an empty list; the error names
        // "path" in either case.
        if (paths.empty()) {
            throw ArgError(
                dispatch::invalid_args_text(c.command, "path", dispatch::missing_key_reason(c.command, "path")));
        }
        for (std::string& path : paths) {
            std::error_code error;
            // A relative path is taken from the working folder. The error code keeps a failure
            // from throwing, so that it gets the same message as a missing item.
            const std::filesystem::path absolute = std::filesystem::absolute(path, error);
            struct stat info {};
            // lstat looks at the link itself, so a link whose target is gone can still be shown.
            if (path.empty() || error || ::lstat(absolute.c_str(), &info) != 0) {
                // One missing item refuses the whole call: reveal_items runs after the loop, so
                // nothing has been shown yet.
                throw Error(fmt::format("The item {} cannot be shown: it does not exist", path));
            }
            // Tidied as text after the test, so lstat saw the path as it was given: "/a/./b" is
            // passed on as "/a/b".
            path = absolute.lexically_normal().string();
        }
        dispatch::Responder responder = c.request.responder;
        host_.reveal_items(paths, [responder](std::optional<std::string> failure) {
            // A failure text from the host rejects the call, and none means success, answered as
            // null.
            responder.answer(failure ? dispatch::Answer::reject_text(*failure) : answer_of(json::Value(nullptr)));
        });
    });
}

namespace {

// Bytes as the page sends them: a list of numbers 0 to 255.
std::string byte_list(const json::Value& value, std::string_view command, std::string_view key) {
    // fail() throws on the first thing that does not fit, so a list is either taken whole or
    // refused.
    auto fail = [&] { throw ArgError(dispatch::invalid_args_text(command, key, "expected a list of bytes")); };
    if (!value.is_array()) fail();
    std::string out;
    out.reserve(value.as_array().size());
    for (const json::Value& b : value.as_array()) {
        // The kind is tested before the value is read. A value of another kind, such as a text or
        // a fraction, is refused even if it could be converted.
        if (b.kind() != json::Kind::U64 || b.as_u64() > 255) fail();
        // The cast keeps the byte's bits: where char is signed, 255 is held as -1, and turns into
        // 255 again when it is copied to an unsigned byte.
        out += static_cast<char>(b.as_u64());
    }
    return out;
}

}  // namespace

// Images live in images_ under a resource id, and the page holds that id alone. They stay there
// until resources|close erases them, so the page has to close what it made.
void PluginCommands::add_image_commands() {
    auto keep = [this](RgbaImage image) {
        // Hands out the next id and moves the image in under it. The number is used up by this, so
        // a later image does not get the id of a closed one.
        const std::uint64_t id = next_resource_++;
        images_.emplace(id, std::move(image));
        return json::Value(id);
    };
    // Returns a reference, to spare a copy of the pixels; it is good as long as the entry stays in
    // images_. An id that was closed or never given out is an error.
    auto image_of = [this](Call& c) -> const RgbaImage& {
        const auto id = c.take<std::uint64_t>("rid");
        auto it = images_.find(id);
        if (it == images_.end()) throw Error(fmt::format("resource id {} is invalid", id));
        return it->second;
    };
    add("plugin:image|new", [keep](Call& c) {
        RgbaImage image;
        const std::string bytes = byte_list(c.take<json::Value>("rgba"), c.command, "rgba");
        image.width = c.take<std::uint32_t>("width");
        image.height = c.take<std::uint32_t>("height");
        // Four bytes of two 32-bit sides need up to 66 bits.
        const unsigned __int128 needed = static_cast<unsigned __int128>(image.width) * image.height * 4;
        // The length must match exactly, so too many bytes are refused as well as too few: 2×3
        // pixels need 24 bytes. The later reading of pixels by width and height relies on this.
        if (bytes.size() != needed) {
            throw Error(fmt::format("The image of {}×{} pixels needs {} bytes of RGBA, not {}", image.width,
                                    image.height, needed, bytes.size()));
        }
        image.rgba.assign(bytes.begin(), bytes.end());
        c.answer(keep(std::move(image)));
    });
    auto decoded = [this, keep](Call& c, const std::string& bytes, std::string_view what) {
        // No image means that the bytes could not be decoded; `what` begins the message for the
        // page.
        std::optional<RgbaImage> image = host_.decode_image(bytes);
        if (!image) throw Error(fmt::format("{} is not a picture that can be read", what));
        c.answer(keep(std::move(*image)));
    };
    add("plugin:image|from_bytes", [decoded](Call& c) {
        // These bytes are decoded while the handler runs, unlike the files of from_path below.
        decoded(c, byte_list(c.take<json::Value>("bytes"), c.command, "bytes"), "The data");
    });
    // The file is read (no more than a picture's cap) and decoded off the
    // window's thread; the picture is kept, and the call answered, back on it.
    add("plugin:image|from_path", [this, keep](Call& c) {
        std::string path = c.take_path<std::string>("path");
        // The job owns the path and its copy of the responder, because the call is over when it
        // runs. `alive` is a weak pointer, so the waiting job does not itself keep alive_ in
        // existence.
        picture_reader_.post([this, keep, path = std::move(path), responder = c.request.responder,
                              alive = std::weak_ptr<int>(alive_)] {
            std::error_code error;
            // None means that the file was not read, and `error` holds the cause. The cap is
            // passed in, so an oversized file is reported as a failure and not decoded.
            const std::optional<std::string> bytes =
                try_read_regular_file(path, error, max_file_bytes(FileKind::Picture));
            std::optional<RgbaImage> image;
            std::string failure;
            if (!bytes) {
                // A file that is too large is told apart by the error code; the other causes share
                // one text.
                failure = fmt::format("The picture {} cannot be read: {}", path,
                                      error == ReadFileError::TooLarge ? too_large_text(FileKind::Picture)
                                                                       : "it is not a file");
            } else if (!(image = host_.decode_image(*bytes))) {
                failure = fmt::format("The file {} is not a picture that can be read", path);
            }
            // images_ and next_resource_ are used on the window's thread, so the result goes back
            // there before it is kept. The lambda is mutable because the image is moved out of it.
            host_.run_on_main([keep, alive, responder, image = std::move(image), failure = std::move(failure)]() mutable {
                // `keep` uses this object, which may have gone while the file was read. The test
                // holds for the lines below as long as the object is destroyed on this same
                // thread.
                if (alive.expired()) return;
                if (!image) {
                    // Failures travel as text to this point, since an exception on the worker
                    // would not reach handle().
                    responder.answer(dispatch::Answer::reject_text(failure));
                    return;
                }
                responder.answer(answer_of(keep(std::move(*image))));
            });
        });
    });
    add("plugin:image|rgba", [image_of](Call& c) {
        json::Array bytes;
        // One number per byte, in the form that image|new takes back: an image of 2×3 pixels gives
        // a list of 24.
        for (std::uint8_t b : image_of(c).rgba) bytes.emplace_back(static_cast<std::uint64_t>(b));
        c.answer(json::Value(std::move(bytes)));
    });
    add("plugin:image|size", [image_of](Call& c) {
        const RgbaImage& image = image_of(c);
        c.answer(json::Value::object({{"width", static_cast<std::uint64_t>(image.width)},
                                      {"height", static_cast<std::uint64_t>(image.height)}}));
    });
    add("plugin:resources|close", [this](Call& c) {
        // The page does not say what the id belongs to, so it is tried on the images, the menus
        // and the tray icons. An id that no table holds is not an error here.
        const auto rid = c.take<std::uint64_t>("rid");
        images_.erase(rid);
        menus_.close(rid);
        if (auto tray = trays_.find(rid); tray != trays_.end()) {
            // The desktop's icon goes first, because its text id is stored in the entry that the
            // next line erases.
            host_.remove_tray(tray->second.id);
            trays_.erase(tray);
        }
        c.answer(nullptr);
    });
}

namespace {

constexpr const char* kMenuEvent = "orvik://menu-event";

// A popup position: { x, y }, { Physical: { x, y } } or { Logical: { x, y } }
// (logical pixels are multiplied by the scale factor).
std::optional<PhysicalPosition> popup_position(const std::optional<json::Value>& at, double scale,
                                               std::string_view command) {
    // No position is a valid request and is passed on as none; a position of the wrong shape is an
    // error.
    if (!at || at->is_null()) return std::nullopt;
    auto fail = [command] {
        throw ArgError(dispatch::invalid_args_text(command, "at", "expected a position { x, y }"));
    };
    const json::Value* point = &*at;
    double factor = 1;
    // The bare form has two members, x and y, so an object with a single member can be the wrapped
    // form.
    if (at->is_object() && at->as_object().size() == 1) {
        const auto& [name, inner] = *at->as_object().begin();
        if (name == "Physical" || name == "Logical") {
            point = &inner;
            // At a scale of 1.5, { Logical: { x: 10, y: 20 } } becomes 15, 30, while Physical and
            // the bare form are taken as they are.
            factor = name == "Logical" ? scale : 1;
        }
    }
    // Something other than an object gives null pointers here, so that one test below covers a
    // wrong shape, a missing coordinate and one that is not a number.
    const json::Value* x = point->is_object() ? point->find("x") : nullptr;
    const json::Value* y = point->is_object() ? point->find("y") : nullptr;
    if (!x || !y || !x->is_number() || !y->is_number()) fail();
    return PhysicalPosition{x->to_double() * factor, y->to_double() * factor};
}

}  // namespace

// Menus and their items are kept in menus_ and addressed by resource id together with a kind,
// which the page sends along with each call on an existing one.
void PluginCommands::add_menu_commands() {
    // Reads the "kind" argument. An unknown name is refused here, so the handlers work with a
    // valid MenuKind.
    auto kind_of = [](Call& c) {
        const std::string name = c.take<std::string>("kind");
        const std::optional<MenuKind> kind = menu_kind_of(name);
        if (!kind)
            throw ArgError(dispatch::invalid_args_text(c.command, "kind", fmt::format("unknown kind `{}`", name)));
        return *kind;
    };
    add("plugin:menu|new", [this, kind_of](Call& c) {
        const MenuKind kind = kind_of(c);
        const json::Value options = c.take<std::optional<json::Value>>("options").value_or(json::Value(nullptr));
        // The id is taken before the menu is made, because create() stores the menu under it. If a
        // later step throws, the number is skipped and not used again.
        const std::uint64_t rid = next_resource_++;
        json::Value made = menus_.create(kind, options, rid);
        if (const json::Value* items = options.is_object() ? options.find("items") : nullptr) {
            // The items get ids of their own from the same counter, which is why it is passed
            // along. No position means the end, as for append.
            menus_.insert(rid, kind, *items, std::nullopt, next_resource_);
        }
        c.answer(made);
    });
    // An Edit menu of the standard editing items.
    add("plugin:menu|create_default", [this](Call& c) {
        const std::uint64_t rid = next_resource_++;
        json::Value made = menus_.create(MenuKind::Menu, json::Value(nullptr), rid);
        // Goes through the same insert() as items from the page, so the standard menu is described
        // in the page's own JSON form: an entry with "items" is a submenu and one with "item" a
        // ready-made item.
        menus_.insert(rid, MenuKind::Menu,
                      json::parse(R"([{"text":"Edit","items":[{"item":"Undo"},{"item":"Redo"},{"item":"Separator"},)"
                                  R"({"item":"Cut"},{"item":"Copy"},{"item":"Paste"},{"item":"SelectAll"}]}])"),
                      std::nullopt, next_resource_);
        c.answer(made);
    });
    // Makes the handlers of append and prepend. A fixed position wins; without one the call's
    // optional "position" is used, and if that is missing too, the items go to the end.
    auto inserting = [this, kind_of](std::optional<std::size_t> fixed) {
        return [this, kind_of, fixed](Call& c) {
            const auto rid = c.take<std::uint64_t>("rid");
            const MenuKind kind = kind_of(c);
            std::optional<std::size_t> position = fixed;
            if (!position) position = c.take<std::optional<std::uint64_t>>("position");
            menus_.insert(rid, kind, c.take<json::Value>("items"), position, next_resource_);
            c.answer(nullptr);
        };
    };
    add("plugin:menu|append", inserting(std::nullopt));
    add("plugin:menu|prepend", inserting(0));
    add("plugin:menu|insert", [this, kind_of](Call& c) {
        const auto rid = c.take<std::uint64_t>("rid");
        const MenuKind kind = kind_of(c);
        // Required here, unlike in append, so a call without a position is refused and not treated
        // as an append.
        const auto position = c.take<std::uint64_t>("position");
        menus_.insert(rid, kind, c.take<json::Value>("items"), position, next_resource_);
        c.answer(nullptr);
    });
    add("plugin:menu|remove", [this, kind_of](Call& c) {
        const auto rid = c.take<std::uint64_t>("rid");
        const MenuKind kind = kind_of(c);
        const json::Value item = c.take<json::Value>("item");
        // The array and its length are tested before element 0 is touched. The id alone is used;
        // the kind beside it is not checked.
        if (!item.is_array() || item.as_array().empty() || item.as_array()[0].kind() != json::Kind::U64) {
            throw ArgError(dispatch::invalid_args_text(c.command, "item", "expected [rid, kind]"));
        }
        menus_.remove(rid, kind, item.as_array()[0].as_u64());
        c.answer(nullptr);
    });
    add("plugin:menu|remove_at", [this, kind_of](Call& c) {
        const auto rid = c.take<std::uint64_t>("rid");
        const MenuKind kind = kind_of(c);
        c.answer(menus_.remove_at(rid, kind, c.take<std::uint64_t>("position")));
    });
    add("plugin:menu|items", [this, kind_of](Call& c) {
        const auto rid = c.take<std::uint64_t>("rid");
        c.answer(menus_.items(rid, kind_of(c)));
    });
    add("plugin:menu|get", [this, kind_of](Call& c) {
        const auto rid = c.take<std::uint64_t>("rid");
        const MenuKind kind = kind_of(c);
        c.answer(menus_.find(rid, kind, c.take<std::string>("id")));
    });
    add("plugin:menu|popup", [this, kind_of](Call& c) {
        const auto rid = c.take<std::uint64_t>("rid");
        const MenuKind kind = kind_of(c);
        // The position is converted here, with the scale factor at the time of the call, so the
        // host gets physical pixels in either form.
        const std::optional<PhysicalPosition> at =
            popup_position(c.take<std::optional<json::Value>>("at"), host_.scale_factor(), c.command);
        // Built before the answer, so an error in finding the menu can still reject the call. The
        // entries are a copy that the host shows.
        std::vector<PopupEntry> entries = menus_.popup_tree(rid, kind);
        c.answer(nullptr);
        // What was chosen reaches the page as an event and not as this call's answer. The returned
        // bool can be dropped, since the next popup builds its entries anew and has the changed
        // check mark.
        host_.popup_menu(entries, at, [this](const std::string& id) { menu_chosen(id); });
    });
    // The item's own state.
    auto field = [this, kind_of](auto apply) {
        // Finds the node by id and kind and hands it to `apply`, which reads further arguments and
        // gives the answer. The reference goes into the stored menu, so a change made through it
        // stays.
        return [this, kind_of, apply](Call& c) {
            const auto rid = c.take<std::uint64_t>("rid");
            MenuNode& n = menus_.node(rid, kind_of(c));
            apply(c, n);
        };
    };
    add("plugin:menu|text", field([](Call& c, MenuNode& n) { c.answer(n.text); }));
    add("plugin:menu|set_text", field([](Call& c, MenuNode& n) {
            // take() throws before the assignment, so a missing or wrong argument leaves the item
            // as it was. The other setters work in the same way.
            n.text = c.take<std::string>("text");
            c.answer(nullptr);
        }));
    add("plugin:menu|is_enabled", field([](Call& c, MenuNode& n) { c.answer(n.enabled); }));
    add("plugin:menu|set_enabled", field([](Call& c, MenuNode& n) {
            n.enabled = c.take<bool>("enabled");
            c.answer(nullptr);
        }));
    add("plugin:menu|is_checked", field([](Call& c, MenuNode& n) { c.answer(n.checked); }));
    add("plugin:menu|set_checked", field([](Call& c, MenuNode& n) {
            n.checked = c.take<bool>("checked");
            c.answer(nullptr);
        }));
    add("plugin:menu|set_accelerator", field([](Call& c, MenuNode& n) {
            // Absent or null stores none and so takes the shortcut away.
            n.accelerator = c.take<std::optional<std::string>>("accelerator");
            c.answer(nullptr);
        }));
    add("plugin:menu|set_icon", field([this](Call& c, MenuNode& n) {
            const std::optional<std::uint64_t> icon = c.take<std::optional<std::uint64_t>>("icon");
            // The item stores the image's id and not its pixels, so the id is checked while the
            // page can still be told. Null removes the icon.
            if (icon && !images_.contains(*icon)) throw Error(fmt::format("resource id {} is invalid", *icon));
            n.icon = icon;
            c.answer(nullptr);
        }));
}

// Runs when an item is chosen in a popup or in a tray menu. Returns whether a check mark was
// turned, which tells the caller that a shown copy of the menu is out of date.
bool PluginCommands::menu_chosen(const std::string& id) {
    // May be null, if the menu was closed while its copy was still on the screen; the event is
    // sent even then.
    MenuNode* n = menus_.by_id(id);
    const bool turned = n && n->kind == MenuKind::Check;
    // Turned before the event goes out, so a listener that asks is_checked gets the new state.
    if (turned) n->checked = !n->checked;
    std::string payload;
    json::append_compact(payload, json::Value::object({{"id", id}}));
    events_.emit(kMenuEvent, payload);
    return turned;
}

namespace {

constexpr const char* kTrayEvent = "orvik://tray-event";
constexpr std::string_view kNoTrayText =
    "The desktop has no tray: nothing on the session bus shows status-notifier items";

// A menu reference as the page sends it: [rid, kind], or null for none.
std::optional<std::pair<std::uint64_t, MenuKind>> menu_reference(const json::Value* value, std::string_view command) {
    // A missing reference and null both mean no menu; anything else has to be a complete pair.
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_array() && value->as_array().size() == 2 && value->as_array()[0].kind() == json::Kind::U64 &&
        value->as_array()[1].is_string()) {
        // An unknown kind does not return here and falls through to the same error as a wrong
        // shape.
        if (const std::optional<MenuKind> kind = menu_kind_of(value->as_array()[1].as_string())) {
            return std::pair{value->as_array()[0].as_u64(), *kind};
        }
    }
    throw ArgError(dispatch::invalid_args_text(command, "menu", "expected [rid, kind]"));
}

}  // namespace

// Builds the whole item from the stored fields and hands it to the host, for a new icon and after
// each change alike. The callbacks capture the id and not `tray`, which is a local variable while
// an icon is being created.
void PluginCommands::show_tray(const Tray& tray) {
    TrayItem item;
    item.id = tray.id;
    if (tray.icon) {
        // The image may have been closed since its id was stored; the tray icon is then shown
        // without a picture, and no error is raised.
        if (auto it = images_.find(*tray.icon); it != images_.end()) item.icon = it->second;
    }
    item.tooltip = tray.tooltip;
    item.title = tray.title;
    item.visible = tray.visible;
    item.menu_on_left_click = tray.menu_on_left_click;
    // A menu closed in the meantime is left out in the same way. popup_tree() gives a copy, so
    // later changes to the menu are not seen until the next show_tray().
    if (tray.menu && menus_.has(tray.menu->first)) item.menu = menus_.popup_tree(tray.menu->first, tray.menu->second);
    host_.show_tray(
        item,
        [this, id = tray.id](const std::string& click) {
            // The page gets the tray's id and the kind of click, as in {"id": "orvik-tray-7",
            // "type": …}.
            std::string payload;
            json::append_compact(payload, json::Value::object({{"id", id}, {"type", click}}));
            events_.emit(kTrayEvent, payload);
        },
        [this, id = tray.id](const std::string& chosen) {
            // Without a turned check mark the copy on the desktop still matches. Otherwise the
            // icon is looked up again by its id, since it may have been removed by now.
            if (!menu_chosen(chosen)) return;
            // The desktop shows a copy of the menu: give it the new check.
            if (const auto shown = tray_by_id(id); shown != trays_.end()) show_tray(shown->second);
        });
}

// The map is ordered by resource id, so finding a text id means walking through it. The iterator
// lets callers read the resource id or erase the entry; end() means there is none.
std::map<std::uint64_t, PluginCommands::Tray>::iterator PluginCommands::tray_by_id(std::string_view id) {
    return std::ranges::find_if(trays_, [id](const auto& entry) { return entry.second.id == id; });
}

void PluginCommands::add_tray_commands() {
    // Returns what it was given, so it can be wrapped around a value in an assignment. None
    // passes, since a tray may have no icon.
    auto check_icon = [this](std::optional<std::uint64_t> icon) {
        if (icon && !images_.contains(*icon)) throw Error(fmt::format("resource id {} is invalid", *icon));
        return icon;
    };
    auto check_menu = [this](std::optional<std::pair<std::uint64_t, MenuKind>> menu) {
        // The node itself is not used: the call is there for the error it raises when the id or
        // the kind is wrong, before the tray stores the reference.
        if (menu) menus_.node(menu->first, menu->second);
        return menu;
    };
    add("plugin:tray|new", [this, check_icon, check_menu](Call& c) {
        // Asked first, so that on a desktop without a tray no id is used up and no options are
        // read.
        if (!host_.tray_available()) throw Error(std::string(kNoTrayText));
        const json::Value options = c.take<std::optional<json::Value>>("options").value_or(json::Value(nullptr));
        if (!options.is_null() && !options.is_object()) {
            throw ArgError(dispatch::invalid_args_text(c.command, "options", "expected an object"));
        }
        // Treats null like a missing member, so callers have one case to handle; with null options
        // each member is missing.
        auto member = [&options](std::string_view key) -> const json::Value* {
            const json::Value* v = options.is_object() ? options.find(key) : nullptr;
            return v && !v->is_null() ? v : nullptr;
        };
        auto text = [&](std::string_view key) -> std::optional<std::string> {
            const json::Value* v = member(key);
            if (!v) return std::nullopt;
            if (!v->is_string())
                throw ArgError(
                    dispatch::invalid_args_text(c.command, "options", fmt::format("{}: expected a text", key)));
            return v->as_string();
        };
        // Taken early because the default text id contains it: resource id 7 gives "orvik-tray-7".
        const std::uint64_t rid = next_resource_++;
        Tray tray;
        tray.id = text("id").value_or(fmt::format("orvik-tray-{}", rid));
        // Text ids must be unique, since tray_by_id() stops at the first match and the events name
        // the tray by this id alone.
        if (tray_by_id(tray.id) != trays_.end()) {
            throw Error(fmt::format("A tray icon with the id {} exists already", tray.id));
        }
        if (const json::Value* icon = member("icon")) {
            if (icon->kind() != json::Kind::U64) {
                throw ArgError(dispatch::invalid_args_text(c.command, "options", "icon: expected an image's rid"));
            }
            tray.icon = check_icon(icon->as_u64());
        }
        tray.menu = check_menu(menu_reference(member("menu"), c.command));
        tray.tooltip = text("tooltip").value_or("");
        tray.title = text("title").value_or("");
        tray.temp_dir_path = text("tempDirPath");
        // take_path() covers arguments of their own, not members of the options, so the NUL check
        // is made by hand.
        if (tray.temp_dir_path) check_path_text(c.command, "options", *tray.temp_dir_path, "tempDirPath");
        // Both spellings are accepted, and the second wins when both are given. A value that is
        // not a boolean is ignored, and the default stays.
        for (const char* key : {"showMenuOnLeftClick", "menuOnLeftClick"}) {
            if (const json::Value* v = member(key); v && v->is_bool()) tray.menu_on_left_click = v->as_bool();
        }
        if (const json::Value* v = member("iconAsTemplate"); v && v->is_bool()) tray.icon_as_template = v->as_bool();
        // Shown before it is stored, so that an exception from the host leaves no entry behind.
        show_tray(tray);
        // The answer is built now because the next line moves the tray, and its id with it.
        json::Value made = json::Value::array({json::Value(rid), json::Value(tray.id)});
        trays_.emplace(rid, std::move(tray));
        c.answer(made);
    });
    add("plugin:tray|get_by_id", [this](Call& c) {
        const auto tray = tray_by_id(c.take<std::string>("id"));
        // The map's key is the resource id, which the page needs for the other tray calls; an
        // unknown text id answers null.
        c.answer(tray == trays_.end() ? json::Value(nullptr) : json::Value(tray->first));
    });
    add("plugin:tray|remove_by_id", [this](Call& c) {
        const std::string id = c.take<std::string>("id");
        // An id that is not there is no error, so removing the same tray twice answers null both
        // times.
        if (const auto tray = tray_by_id(id); tray != trays_.end()) {
            host_.remove_tray(id);
            trays_.erase(tray);
        }
        c.answer(nullptr);
    });
    // Changes to one tray icon, shown at once.
    auto change = [this](auto apply) {
        // Wraps the setters below: look the tray up, let `apply` change the stored fields, show
        // the result, then answer. If `apply` throws on a bad argument, nothing is shown anew and
        // the call is rejected.
        return [this, apply](Call& c) {
            const auto rid = c.take<std::uint64_t>("rid");
            auto it = trays_.find(rid);
            if (it == trays_.end()) throw Error(fmt::format("resource id {} is invalid", rid));
            apply(c, it->second);
            show_tray(it->second);
            c.answer(nullptr);
        };
    };
    add("plugin:tray|set_icon", change([check_icon](Call& c, Tray& t) {
            // Absent or null takes the icon away; an id is checked before the old one is replaced.
            t.icon = check_icon(c.take<std::optional<std::uint64_t>>("icon"));
        }));
    add("plugin:tray|set_icon_with_as_template", change([check_icon](Call& c, Tray& t) {
            t.icon = check_icon(c.take<std::optional<std::uint64_t>>("icon"));
            // Missing means false here, so the call sets both fields; set_icon_as_template below
            // requires its value.
            t.icon_as_template = c.take<std::optional<bool>>("asTemplate").value_or(false);
        }));
    add("plugin:tray|set_icon_as_template", change([](Call& c, Tray& t) {
            t.icon_as_template = c.take<bool>("asTemplate");
        }));
    add("plugin:tray|set_menu", change([check_menu](Call& c, Tray& t) {
            const std::optional<json::Value> menu = c.take<std::optional<json::Value>>("menu");
            // The reference is read through a pointer into `menu`, which therefore has to be a
            // variable of its own. Null or absent detaches the menu.
            t.menu = check_menu(menu_reference(menu ? &*menu : nullptr, c.command));
        }));
    add("plugin:tray|set_tooltip", change([](Call& c, Tray& t) {
            // Absent or null stores an empty text, the same state as a new tray without a tooltip;
            // the title works alike.
            t.tooltip = c.take<std::optional<std::string>>("tooltip").value_or("");
        }));
    add("plugin:tray|set_title", change([](Call& c, Tray& t) {
            t.title = c.take<std::optional<std::string>>("title").value_or("");
        }));
    add("plugin:tray|set_visible", change([](Call& c, Tray& t) { t.visible = c.take<bool>("visible"); }));
    add("plugin:tray|set_temp_dir_path", change([](Call& c, Tray& t) {
            // Absent or null stores none, which clears an earlier path.
            t.temp_dir_path = c.take_path<std::optional<std::string>>("path");
        }));
    add("plugin:tray|set_show_menu_on_left_click", change([](Call& c, Tray& t) {
            t.menu_on_left_click = c.take<bool>("onLeft");
        }));
}

// Stores a handler under its full key, as in "plugin:menu|new". The prefix is looked at before the
// key is moved into the table.
void PluginCommands::add(std::string key, Handler handler) {
    // Every window and web view call may name its window, and this desktop
    // has the one: any other is refused before the call reads anything else.
    if (key.starts_with("plugin:window|") || key.starts_with("plugin:webview|")) {
        // The real handler is moved into a wrapper that checks the label first. A call without a
        // label passes, as it means the one window there is.
        handler = [inner = std::move(handler)](Call& c) {
            const auto label = c.take<std::optional<std::string>>("label");
            if (label && *label != kMainLabel) throw Error(fmt::format("The window {} does not exist", *label));
            inner(c);
        };
    }
    // emplace() does not replace an entry, so a key must be registered once; a second handler for
    // it would be dropped without a sign.
    handlers_.emplace(std::move(key), std::move(handler));
}

// Depends on how the object was built: the update check is known only if the constructor was given
// an update service.
bool PluginCommands::implements(std::string_view key) const { return handlers_.find(key) != handlers_.end(); }

// Runs one command from lookup to answer. The request stays in the caller's hands until this
// returns, so handlers may read it freely while they run, but deferred work must copy what it
// needs.
void PluginCommands::handle(dispatch::InvokeRequest&& request) {
    auto it = handlers_.find(request.command);
    if (it == handlers_.end()) {
        request.responder.answer(dispatch::Answer::reject_text(not_supported_text(request.command)));
        return;
    }
    const std::string_view key = request.command;
    const std::size_t bar = key.find('|');
    // The argument errors name the command without its plugin: "plugin:window|title" becomes
    // "title". A key without a bar is used whole.
    Call call{request, bar == std::string_view::npos ? key : key.substr(bar + 1)};
    try {
        it->second(call);
    } catch (const Error& e) {
        // The text of the error goes to the page as it is, so the messages thrown by handlers are
        // written for the page's side.
        request.responder.answer(dispatch::Answer::reject_text(e.what()));
    } catch (const std::exception& e) {
        // Catches what the libraries throw as well, so that such a failure rejects this one call
        // and does not leave handle(). Exceptions in deferred callbacks do not pass through here.
        request.responder.answer(dispatch::Answer::reject_text(e.what()));
    }
}

}  // namespace orvik::shell
