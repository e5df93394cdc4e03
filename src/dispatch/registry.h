#pragma once
// The declarative table of commands: one row per command with its name, its
// run class, its argument descriptors in parameter order and its body. Each
// subsystem adds its own rows (register_<subsystem>_commands); a name
// without a row is an unknown command.
//
//     registry.add("read_scene", RunClass::Sync, &read_scene, arg<std::string>("folderName"),
//                  arg<std::string>("sceneId"));
//
// (tests/dispatch/documented_row_test.cpp compiles this row.) The body is
// called with the taken arguments in the same order: its parameters are the
// descriptors' types exactly, by value or by reference (a text may be taken
// as std::string_view, a list as a std::span of its elements), so a row
// lists app_handle() when, and only when, its body takes app::App&. A body
// whose parameters are anything else, a conversion included, fails to
// compile, in add()'s one static_assert. Its value becomes the answer
// (result.h), and an exception it throws the rejection: orvik::BodyError
// gives its ErrorBody object; orvik::Error gives its text (for commands with
// the ErrorBody form: an ErrorBody of code "error"); any other exception is
// an abnormal end (abnormal_end_text).
#include <functional>
#include <memory>
#include <span>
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

// The parameters of a body, decayed, when it has exactly one signature (a
// function or a lambda that is not generic); `known` is false otherwise.
template <class Body>
struct BodyParams {
    static constexpr bool known = false;
};
template <class Body>
requires requires { &Body::operator(); }
struct BodyParams<Body> : BodyParams<decltype(&Body::operator())> {};
template <class R, class... Params>
struct BodyParams<R (*)(Params...)> {
    static constexpr bool known = true;
    using type = std::tuple<std::decay_t<Params>...>;
};
template <class R, class... Params>
struct BodyParams<R (*)(Params...) noexcept> : BodyParams<R (*)(Params...)> {};
template <class C, class R, class... Params>
struct BodyParams<R (C::*)(Params...)> : BodyParams<R (*)(Params...)> {};
template <class C, class R, class... Params>
struct BodyParams<R (C::*)(Params...) const> : BodyParams<R (*)(Params...)> {};
template <class C, class R, class... Params>
struct BodyParams<R (C::*)(Params...) noexcept> : BodyParams<R (*)(Params...)> {};
template <class C, class R, class... Params>
struct BodyParams<R (C::*)(Params...) const noexcept> : BodyParams<R (*)(Params...)> {};

// Whether a body's parameter (decayed) takes a descriptor's type as it is:
// the same type, or a view of the same elements (std::string_view of a
// text, std::span<const E> of a list), never a conversion of the value.
template <class Param, class Taken>
struct TakesAsItIs : std::is_same<Param, Taken> {};
template <>
struct TakesAsItIs<std::string_view, std::string> : std::true_type {};
template <class E>
struct TakesAsItIs<std::span<const E>, std::vector<E>> : std::true_type {};

template <class Params, class Taken>
struct AllTakeAsTheyAre : std::false_type {};
template <class... Params, class... Taken>
requires(sizeof...(Params) == sizeof...(Taken)) struct AllTakeAsTheyAre<std::tuple<Params...>, std::tuple<Taken...>>
    : std::conjunction<TakesAsItIs<Params, Taken>...> {
};

// Whether a body's parameters are the descriptors' types, in order, with no
// conversion between them: the reference documents the descriptor's kind, so
// a body taking a bool for a u32 or a u8 for a u64 must not register. A body
// takes a type by value or by reference, as it likes.
template <class Body, class... Descriptors>
constexpr bool params_are_descriptors() {
    using Params = BodyParams<Body>;
    if constexpr (!Params::known) {
        return false;
    } else {
        return AllTakeAsTheyAre<typename Params::type,
                                std::tuple<std::decay_t<typename Descriptors::type>...>>::value &&
               std::is_invocable_v<const Body&, typename Descriptors::type...>;
    }
}

template <class Body, class... Descriptors>
inline constexpr bool body_fits_descriptors = params_are_descriptors<Body, Descriptors...>();

}  // namespace detail

template <class Body, class... Descriptors>
void Registry::add(CommandName name, RunClass run_class, Body body, Descriptors... descriptors) {
    constexpr bool callable = detail::body_fits_descriptors<Body, Descriptors...>;
    static_assert(callable, "Registry::add: the body's parameters are not the argument descriptors' types, in order");
    if constexpr (callable) {
        using Args = std::tuple<typename Descriptors::type...>;
        using Result = decltype(std::apply(std::declval<const Body&>(), std::declval<Args>()));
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
                    std::apply(body, std::move(*args));
                    return null_answer();
                } else {
                    return make_answer(std::apply(body, std::move(*args)));
                }
            };
        };
        insert(std::move(row));
    }
}

}  // namespace orvik::dispatch
