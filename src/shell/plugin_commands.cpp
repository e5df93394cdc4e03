#include "shell/plugin_commands.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "dispatch/args.h"
#include "json/writer.h"

namespace orvik::shell {

namespace {

json::Value size_value(const PhysicalSize& s) {
    return json::Value::object({{"width", static_cast<std::uint64_t>(std::llround(std::max(0.0, s.width)))},
                                {"height", static_cast<std::uint64_t>(std::llround(std::max(0.0, s.height)))}});
}

json::Value position_value(const PhysicalPosition& p) {
    return json::Value::object({{"x", static_cast<long long>(std::llround(p.x))},
                                {"y", static_cast<long long>(std::llround(p.y))}});
}

json::Value monitor_value(const MonitorInfo& m) {
    return json::Value::object({{"name", m.name ? json::Value(*m.name) : json::Value(nullptr)},
                                {"position", position_value(m.position)},
                                {"size", size_value(m.size)},
                                {"scaleFactor", m.scale_factor}});
}

json::Value optional_monitor_value(const std::optional<MonitorInfo>& m) {
    return m ? monitor_value(*m) : json::Value(nullptr);
}

dispatch::Answer answer_of(const json::Value& value) {
    std::string out;
    json::append_compact(out, value);
    return dispatch::Answer::json(std::move(out));
}

// The check's answer: null when there is no newer version.
json::Value update_value(const config::SemVer& current, const std::optional<config::UpdateOffer>& offer) {
    if (!offer) return json::Value(nullptr);
    return json::Value::object({{"currentVersion", current.to_string()},
                                {"version", offer->version.to_string()},
                                {"date", offer->pub_date ? json::Value(*offer->pub_date) : json::Value(nullptr)},
                                {"body", offer->notes ? json::Value(*offer->notes) : json::Value(nullptr)}});
}

constexpr std::string_view kNoPositionsText = "The window system does not report window positions (Wayland)";

}  // namespace

std::string not_supported_text(std::string_view key) { return fmt::format("{} is not supported on this platform", key); }

struct PluginCommands::Call {
    dispatch::InvokeRequest& request;
    std::string_view command;  // the part after "|", as the argument texts name it

    // The payload member `key` read as T; absent or null gives none for an
    // optional T. Throws the invalid-arguments error.
    template <class T>
    T take(std::string_view key) const {
        if (request.payload.is_raw()) {
            throw Error(dispatch::invalid_args_text(command, key, dispatch::bytes_payload_reason(command, key)));
        }
        const json::Value* member = request.payload.json_value().find(key);
        if (!member) {
            if constexpr (dispatch::detail::is_optional<T>::value) {
                return std::nullopt;
            } else {
                throw Error(dispatch::invalid_args_text(command, key, dispatch::missing_key_reason(command, key)));
            }
        }
        try {
            return dispatch::ArgReader<T>::read(*member);
        } catch (const Error& e) {
            throw Error(dispatch::invalid_args_text(command, key, e.what()));
        }
    }

    void answer(const json::Value& value) const { request.responder.answer(answer_of(value)); }
};

namespace {

FileDialogOptions read_dialog_options(const json::Value* options, std::string_view command) {
    FileDialogOptions out;
    if (!options || options->is_null()) return out;
    auto fail = [&](std::string_view reason) {
        throw Error(dispatch::invalid_args_text(command, "options", reason));
    };
    if (!options->is_object()) fail("invalid type: expected an object");
    try {
        if (const json::Value* v = options->find("title"); v && !v->is_null()) {
            out.title = dispatch::ArgReader<std::string>::read(*v);
        }
        if (const json::Value* v = options->find("defaultPath"); v && !v->is_null()) {
            out.default_path = dispatch::ArgReader<std::string>::read(*v);
        }
        if (const json::Value* v = options->find("directory"); v && !v->is_null()) {
            out.directory = dispatch::ArgReader<bool>::read(*v);
        }
        if (const json::Value* v = options->find("multiple"); v && !v->is_null()) {
            out.multiple = dispatch::ArgReader<bool>::read(*v);
        }
        if (const json::Value* v = options->find("filters"); v && !v->is_null()) {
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
    } catch (const Error& e) {
        if (std::string_view(e.what()).starts_with("invalid args")) throw;
        fail(e.what());
    }
    return out;
}

}  // namespace

PluginCommands::PluginCommands(WindowHost& host, EventHub& events, const config::PermissionAuthority& authority,
                               std::optional<UpdateService> updates)
    : host_(host), events_(events), authority_(authority) {
    // The window. Sizes and positions are physical pixels, as the page's
    // devicePixelRatio-aware code expects them.
    add("plugin:window|inner_size", [this](Call& c) { c.answer(size_value(host_.inner_size())); });
    add("plugin:window|outer_size", [this](Call& c) { c.answer(size_value(host_.outer_size())); });
    add("plugin:window|inner_position", [this](Call& c) {
        std::optional<PhysicalPosition> p = host_.inner_position();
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

    // Events.
    auto event_name = [](Call& c) {
        std::string event = c.take<std::string>("event");
        if (!EventHub::valid_event_name(event)) {
            throw Error(dispatch::invalid_args_text(
                c.command, "event",
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
        }
        return event;
    };
    add("plugin:event|listen", [this, event_name](Call& c) {
        const std::string event = event_name(c);
        const auto handler = c.take<std::uint32_t>("handler");
        events_.listen(event, handler);
        c.answer(json::Value(static_cast<std::uint64_t>(handler)));
    });
    add("plugin:event|unlisten", [this, event_name](Call& c) {
        const std::string event = event_name(c);
        events_.unlisten(event, c.take<std::uint32_t>("eventId"));
        c.answer(nullptr);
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
        const FileDialogOptions options = read_dialog_options(c.request.payload.is_raw()
                                                                  ? nullptr
                                                                  : c.request.payload.json_value().find("options"),
                                                              c.command);
        dispatch::Responder responder = c.request.responder;
        host_.open_file_dialog(options, [responder, multiple = options.multiple](std::vector<std::string> paths) {
            json::Value result(nullptr);
            if (!paths.empty()) {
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
            responder.answer(answer_of(path ? json::Value(std::move(*path)) : json::Value(nullptr)));
        });
    });

    // Links leave the program only within the opener's scope, through the
    // desktop's default handler.
    add("plugin:opener|open_url", [this](Call& c) {
        const std::string url = c.take<std::string>("url");
        const std::optional<std::string> program = c.take<std::optional<std::string>>("with");
        config::check_open_url(authority_, url, program);
        host_.launch_uri(url);
        c.answer(nullptr);
    });

    // Process control.
    add("plugin:process|exit", [this](Call& c) {
        const std::optional<json::Value> value = c.take<std::optional<json::Value>>("code");
        int code = 0;
        if (value && !value->is_null()) {
            if (!value->is_integer() || (value->kind() == json::Kind::U64 && value->as_u64() > 255) ||
                (value->kind() == json::Kind::I64 && value->as_i64() < -255)) {
                throw Error(dispatch::invalid_args_text(c.command, "code", "expected an exit status"));
            }
            code = value->kind() == json::Kind::U64 ? static_cast<int>(value->as_u64())
                                                    : static_cast<int>(value->as_i64());
        }
        c.answer(nullptr);
        host_.exit_process(code);
    });
    add("plugin:process|restart", [this](Call& c) {
        c.answer(nullptr);
        host_.restart_process();
    });

    // The update check asks the network, so it answers from a thread of its
    // own rather than holding up the window.
    if (updates) {
        add("plugin:updater|check", [service = std::move(*updates)](Call& c) {
            std::thread([service, responder = c.request.responder] {
                try {
                    responder.answer(answer_of(update_value(service.current_version, service.check())));
                } catch (const std::exception& e) {
                    responder.answer(dispatch::Answer::reject_text(e.what()));
                }
            }).detach();
        });
    }
}

void PluginCommands::add(std::string key, Handler handler) { handlers_.emplace(std::move(key), std::move(handler)); }

bool PluginCommands::implements(std::string_view key) const { return handlers_.find(key) != handlers_.end(); }

void PluginCommands::handle(dispatch::InvokeRequest&& request) {
    auto it = handlers_.find(request.command);
    if (it == handlers_.end()) {
        request.responder.answer(dispatch::Answer::reject_text(not_supported_text(request.command)));
        return;
    }
    const std::string_view key = request.command;
    const std::size_t bar = key.find('|');
    Call call{request, bar == std::string_view::npos ? key : key.substr(bar + 1)};
    try {
        it->second(call);
    } catch (const Error& e) {
        request.responder.answer(dispatch::Answer::reject_text(e.what()));
    } catch (const std::exception& e) {
        request.responder.answer(dispatch::Answer::reject_text(e.what()));
    }
}

}  // namespace orvik::shell
