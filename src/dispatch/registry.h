#pragma once
// The declarative table of commands: one row per command with its name, its
// run class, its argument descriptors in parameter order and its body. Each
// subsystem adds its own rows (register_<subsystem>_commands); a name
// without a row is an unknown command.
//
//     registry.add("read_scene", RunClass::Sync, &read_scene, app_handle(), arg<std::string>("folderName"),
//                  arg<std::string>("sceneId"));
//
// (tests/dispatch/documented_row_test.cpp compiles this row.) The body is
// called with the taken arguments in the same order, less the application
// handle when the body does not take it (read_scene takes the two texts
// only); a body that takes anything else fails to compile, in add()'s one
// static_assert. Its value becomes the answer (result.h), and an exception
// it throws the rejection: orvik::BodyError gives its ErrorBody object;
// orvik::Error gives its text (for commands with the ErrorBody form: an
// ErrorBody of code "error"); any other exception is an abnormal end
// (abnormal_end_text).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dispatch/args.h"
#include "dispatch/result.h"

namespace orvik::dispatch {

enum class RunClass {
    Sync,          // within the dispatcher call
    Task,          // a task of the runtime's workers
    TaskBlocking,  // a task whose body runs on the pool for blocking work
};

std::string_view run_class_name(RunClass run_class);

// How a failing body's error reaches the front end.
enum class ErrorForm {
    Text,       // a JSON string
    ErrorBody,  // an ErrorBody object ("code", "extra", "message")
};

// The commands whose names begin with "cloud_", "collab_" or "exchange_"
// fail with an ErrorBody; all others with a text.
ErrorForm error_form_of(std::string_view command);

// A row's command name and where the row is: the file and line of the call
// that registers it, for the reference to point at. A helper that registers
// rows for its callers takes a CommandName too, so that the place is the
// caller's.
struct CommandName {
    CommandName(const char* text, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : name(text), file(file), line(line) {}
    CommandName(std::string_view text, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : name(text), file(file), line(line) {}

    std::string_view name;
    // As the compiler was given it: absolute, or relative to the build folder.
    const char* file;
    int line;
};

// The body bound to its taken arguments; running it gives the answer or
// throws the body's failure.
using PreparedCall = std::function<Answer()>;

struct CommandRow {
    std::string name;
    RunClass run_class = RunClass::Sync;
    ErrorForm error_form = ErrorForm::Text;
    std::vector<ArgInfo> args;
    // What a call answers (answer_kind_name): "null", "raw bytes", "SceneFile" …
    std::string answer_kind;
    // The records that the answer names.
    std::vector<rec::RecordInfoOf> answer_records;
    // Where the row is registered (CommandName).
    std::string_view file;
    int line = 0;
    // Takes the arguments in order (throws ArgError at the first that fails)
    // and binds the body to them.
    std::function<PreparedCall(CallContext&)> prepare;
};

class Registry {
public:
    template <class Body, class... Descriptors>
    void add(CommandName name, RunClass run_class, Body body, Descriptors... descriptors);

    // The row of exactly this name (case-sensitive, whole name); null when
    // none is registered.
    const CommandRow* find(std::string_view name) const;
    // Every row, in no particular order.
    std::vector<const CommandRow*> rows() const;
    std::size_t size() const noexcept { return rows_.size(); }

private:
    // Throws std::logic_error for a name registered twice.
    void insert(CommandRow row);

    std::unordered_map<std::string, CommandRow> rows_;
};

namespace detail {

// Whether a body can be called with these parameters.
template <class Body, class Params>
struct CallableWith;
template <class Body, class... Params>
struct CallableWith<Body, std::tuple<Params...>> : std::is_invocable<const Body&, Params...> {};

// The parameters a row's body is called with: the taken arguments, less the
// application handle when the descriptors begin with app_handle() and the
// body takes the rest only.
template <class Body, class... Descriptors>
struct BodyParams {
    using type = std::tuple<typename Descriptors::type...>;
    static constexpr bool skips_app = false;
};
template <class Body, class... Rest>
struct BodyParams<Body, AppArg, Rest...> {
    static constexpr bool skips_app = !CallableWith<Body, std::tuple<app::App&, typename Rest::type...>>::value &&
                                      CallableWith<Body, std::tuple<typename Rest::type...>>::value;
    using type = std::conditional_t<skips_app, std::tuple<typename Rest::type...>,
                                    std::tuple<app::App&, typename Rest::type...>>;
};

// Whether a row's body can be called with what its descriptors take.
template <class Body, class... Descriptors>
inline constexpr bool body_fits_descriptors =
    CallableWith<Body, typename BodyParams<Body, Descriptors...>::type>::value;

// Calls the body with the taken arguments, less the first when it skips
// the application handle.
template <bool SkipsApp, class Body, class Args>
decltype(auto) call_body(const Body& body, Args&& args) {
    if constexpr (SkipsApp) {
        return std::apply(
            [&body](auto&&, auto&&... rest) -> decltype(auto) { return body(std::forward<decltype(rest)>(rest)...); },
            std::forward<Args>(args));
    } else {
        return std::apply(body, std::forward<Args>(args));
    }
}

}  // namespace detail

template <class Body, class... Descriptors>
void Registry::add(CommandName name, RunClass run_class, Body body, Descriptors... descriptors) {
    using Params = detail::BodyParams<Body, Descriptors...>;
    constexpr bool callable = detail::body_fits_descriptors<Body, Descriptors...>;
    static_assert(callable, "Registry::add: the body's parameters are not the argument descriptors' types, in order");
    if constexpr (callable) {
        using Args = std::tuple<typename Descriptors::type...>;
        using Result =
            decltype(detail::call_body<Params::skips_app>(std::declval<const Body&>(), std::declval<Args>()));
        CommandRow row;
        row.name = std::string(name.name);
        row.run_class = run_class;
        row.error_form = error_form_of(name.name);
        (row.args.push_back(descriptors.info()), ...);
        row.answer_kind = answer_kind_name<Result>();
        row.answer_records = answer_records<std::remove_cvref_t<Result>>();
        row.file = name.file;
        row.line = name.line;
        row.prepare = [body = std::move(body), descriptors...](CallContext& context) -> PreparedCall {
            // A braced list takes the arguments strictly left to right, and the
            // first that throws stops the rest.
            auto args = std::make_shared<Args>(Args{descriptors.take(context)...});
            return [body, args]() -> Answer {
                if constexpr (std::is_void_v<Result>) {
                    detail::call_body<Params::skips_app>(body, std::move(*args));
                    return null_answer();
                } else {
                    return make_answer(detail::call_body<Params::skips_app>(body, std::move(*args)));
                }
            };
        };
        insert(std::move(row));
    }
}

}  // namespace orvik::dispatch
