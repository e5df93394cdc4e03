// orvik-command-reference: writes the reference of every command
// (docs/commands.md) from the dispatcher's own table, so that the document
// names exactly the commands, arguments and answers the program has.
//
//   orvik-command-reference                 the reference on stdout
//   orvik-command-reference --write FILE    the reference into FILE
//   orvik-command-reference --check FILE    status 0 when FILE holds it,
//                                           1 (and how to write it) when not
//
// Status 64 for a malformed command line, 1 when a file cannot be read or
// written.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/all_commands.h"
#include "base/atomic_file.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "dispatch/registry.h"

namespace {

using namespace orvik::dispatch;

constexpr int kUsageStatus = 64;
constexpr const char* kUsage =
    "usage: orvik-command-reference [--write FILE | --check FILE]\n";

// How the file is written again, for the staleness test to print.
std::string how_to_write(std::string_view program, std::string_view path) {
    return fmt::format("write it again with `cmake --build <build folder> --target command-reference` or `{} --write {}`",
                       program, path);
}

constexpr std::string_view kIntroduction = R"(# Every command of the program

This file is generated from the dispatcher's table of commands by the tool
`orvik-command-reference` (`tools/orvik-command-reference.cpp`); do not edit
it by hand. `cmake --build build --target command-reference` writes it again,
and the test `CommandReference.MatchesTheRegistry` fails while it differs from
the table.

These are the program's own commands: the front end calls them with
`orvik.invoke(name, args)` or, for those that take a raw body,
`orvik.invokeRaw(name, body, headers)` (see [bridge.md](bridge.md), which also
lists the desktop shell's `plugin:*` keys); `orvik-invoke` runs them without a
window (README.md).

## Reading the table

- **run**: `sync` commands run within the call, one after the other in the
  order they were sent; `task` commands run as tasks of the program's workers
  and answer when they finish; `task with blocking step` commands are tasks
  whose work runs on the pool for long blocking steps (archives, key
  derivation, speech, encoding).
- **arguments**: the members of the JSON arguments, in the order they are
  taken, each with its kind. A call whose member is missing or of another
  kind is refused with "invalid args `key` for command `name`: reason",
  naming the first such member. "raw body" means the command takes the bytes
  and request headers of `orvik.invokeRaw` instead of JSON arguments.
- **answer**: what a call answers: `null`, "raw bytes" (a `Uint8Array`
  through the bridge), or a JSON value of the kind given.
- **refusal**: `text` commands reject with the user's text as a JSON string;
  `ErrorBody` commands (those named `cloud_*`, `collab_*` and `exchange_*`)
  with an object `{ code, extra, message }`. Refused arguments always give
  the text above.

Kinds: `text` (a JSON string); `boolean`; `u8`, `u16`, `u32`, `u64` (whole
numbers written without a fraction, `3` and not `3.0`, from 0 to the largest
of that many bits) and `i8` … `i64` (the same, signed); `f32`, `f64` (any JSON
number); `JSON value` (any value, `null` included); `list of X` (an array);
`map of text to X` (an object whose members are all X); `X or null` (for an
argument: the member may also be `null` or left out). Any other name is a
record: a JSON object with that record's members.
)";

std::string argument_list(const CommandRow& row) {
    std::string out;
    for (const ArgInfo& arg : row.args) {
        std::string item;
        if (arg.source == ArgSource::Payload) item = fmt::format("`{}`: {}", arg.key, arg.kind);
        else if (arg.source == ArgSource::Raw) item = arg.kind;
        else continue;  // the application handle and managed states are not given by the caller
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out.empty() ? "–" : out;
}

std::string command_reference(const Registry& registry) {
    std::vector<const CommandRow*> rows = registry.rows();
    std::sort(rows.begin(), rows.end(), [](const CommandRow* a, const CommandRow* b) { return a->name < b->name; });
    std::string out(kIntroduction);
    out += fmt::format("\n## The {} commands\n\n", rows.size());
    out += "| command | run | arguments | answer | refusal |\n";
    out += "|---|---|---|---|---|\n";
    for (const CommandRow* row : rows) {
        out += fmt::format("| `{}` | {} | {} | {} | {} |\n", row->name, run_class_name(row->run_class),
                           argument_list(*row), row->answer_kind,
                           row->error_form == ErrorForm::ErrorBody ? "ErrorBody" : "text");
    }
    return out;
}

// The first line (from 1) at which the two texts differ.
std::size_t first_different_line(std::string_view a, std::string_view b) {
    const auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(std::count(a.begin(), at_a, '\n')) + 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!(args.empty() || (args.size() == 2 && (args[0] == "--write" || args[0] == "--check")))) {
        std::cerr << kUsage;
        return kUsageStatus;
    }
    Registry registry;
    orvik::app::register_all_commands(registry);
    const std::string reference = command_reference(registry);
    if (args.empty()) {
        std::cout << reference;
        return 0;
    }
    const std::string& path = args[1];
    if (args[0] == "--write") {
        if (const std::error_code error = orvik::try_write_file_atomic(path, reference)) {
            std::cerr << "orvik-command-reference: cannot write " << path << ": " << orvik::error_text(error) << "\n";
            return 1;
        }
        return 0;
    }
    std::error_code error;
    const std::optional<std::string> current = orvik::try_read_regular_file(path, error, orvik::max_file_bytes(orvik::FileKind::Document));
    if (!current) {
        std::cerr << path << " cannot be read: " << how_to_write(argv[0], path) << "\n";
        return 1;
    }
    if (*current != reference) {
        std::cerr << path << " is out of date: from line " << first_different_line(*current, reference)
                  << " on it differs from the table of commands; " << how_to_write(argv[0], path) << "\n";
        return 1;
    }
    return 0;
}
