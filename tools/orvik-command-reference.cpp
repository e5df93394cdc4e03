// orvik-command-reference: writes the reference of every command
// (docs/commands.md) from the dispatcher's own table and the records' field
// tables, so that the document names exactly the commands, arguments,
// request headers, answers and record members the program has.
//
//   orvik-command-reference                 the reference on stdout
//   orvik-command-reference --write FILE    the reference into FILE
//   orvik-command-reference --check FILE    status 0 when FILE holds it,
//                                           1 (and how to write it) when not
//
// Status 64 for a malformed command line, 1 when a file cannot be read or
// written.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/all_commands.h"
#include "base/atomic_file.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/text_choices.h"
#include "dispatch/registry.h"
#include "records/record_info.h"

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

This file is generated from the dispatcher's table of commands and from the
records' own field tables by the tool `orvik-command-reference`
(`tools/orvik-command-reference.cpp`); do not edit it by hand.
`cmake --build build --target command-reference` writes it again, and the
test `CommandReference.MatchesTheRegistry` fails while it differs from the
tables.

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
  naming the first such member. A text argument followed by quoted values in
  parentheses accepts only those values (compared byte for byte); the
  command refuses any other with its own text. "raw body" means the command takes the bytes and
  request headers of `orvik.invokeRaw` instead of JSON arguments; its headers
  are listed under [Request headers](#request-headers).
- **answer**: what a call answers: `null`, "raw bytes" (a `Uint8Array`
  through the bridge), or a JSON value of the kind given.
- **refusal**: `text` commands reject with the user's text as a JSON string;
  `ErrorBody` commands (those named `cloud_*`, `collab_*` and `exchange_*`)
  with an object `{ code, extra, message }`. Refused arguments always give
  the text above.
- **registered at**: the file that holds the command's row (search it for
  the command's name).

Kinds: `text` (a JSON string); `boolean`; `u8`, `u16`, `u32`, `u64` (whole
numbers written without a fraction, `3` and not `3.0`, from 0 to the largest
of that many bits) and `i8` … `i64` (the same, signed); `f32`, `f64` (any JSON
number); `JSON value` (any value, `null` included); `list of X` (an array);
`map of text to X` (an object whose members are all X); `X or null` (for an
argument: the member may also be `null` or left out). Any other name is a
record: a JSON object with that record's members, listed under
[Records](#records).
)";

constexpr std::string_view kRecordsIntroduction = R"(
## Records

Each record that a command takes or answers, and each record inside one,
with its members in the order they are written. A record is read from a JSON
object; keys that it does not name are ignored unless it keeps them.

- **kind**: as in the table of commands; `X or null` accepts `null`.
- **when absent**: what a member that the object leaves out reads as (its
  value in JSON); "refused" for a required member, whose absence refuses the
  whole record with "missing field `key`".
- **written**: "always", or when the writer leaves the member out of the
  object.
)";

// Where the row is, relative to the repository. The build names the files
// of the repository relative to it (-fmacro-prefix-map); any other file is
// named either absolute or relative to the build folder.
std::string repository_path(std::string_view file) {
    namespace fs = std::filesystem;
    fs::path path(file);
    if (path.is_relative() && fs::exists(fs::path(ORVIK_SOURCE_DIR) / path)) return path.generic_string();
    if (path.is_relative()) path = fs::path(ORVIK_BINARY_DIR) / path;
    const fs::path relative = path.lexically_normal().lexically_relative(fs::path(ORVIK_SOURCE_DIR));
    if (relative.empty() || *relative.begin() == "..") return std::string(file);
    return relative.generic_string();
}

// A table cell's text with the characters that would end the cell escaped.
std::string cell(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string argument_list(const CommandRow& row) {
    std::string out;
    for (const ArgInfo& arg : row.args) {
        std::string item;
        if (arg.source == ArgSource::Payload) {
            item = fmt::format("`{}`: {}", arg.key, arg.kind);
            if (!arg.choices.empty()) item += " (" + orvik::quoted_choices(arg.choices) + ")";
        } else if (arg.source == ArgSource::Raw) {
            item = arg.kind;
            std::string names;
            for (const RequestHeader& header : arg.headers) {
                names += fmt::format("{}`{}`", names.empty() ? "" : ", ", header.name);
            }
            if (!names.empty()) item += " (headers " + names + ")";
        } else {
            continue;  // the application handle and managed states are not given by the caller
        }
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out.empty() ? "–" : out;
}

std::string headers_section(const std::vector<const CommandRow*>& rows) {
    std::string out = "\n## Request headers\n\n";
    out += "The request headers that the raw-body commands read, in the order they\n"
           "read them. Header names are compared without regard to case; a value\n"
           "counts as text only when it holds tabs and the characters from blank to\n"
           "tilde.\n\n";
    out += "| command | header | needed | meaning |\n";
    out += "|---|---|---|---|\n";
    for (const CommandRow* row : rows) {
        for (const ArgInfo& arg : row->args) {
            if (arg.source != ArgSource::Raw) continue;
            if (arg.headers.empty()) out += fmt::format("| `{}` | – | – | none is read |\n", row->name);
            for (const RequestHeader& header : arg.headers) {
                out += fmt::format("| `{}` | `{}` | {} | {} |\n", row->name, header.name,
                                   header.need == RequestHeader::Required ? "required" : "optional",
                                   cell(header.meaning));
            }
        }
    }
    return out;
}

// Every record that the rows name, and every record inside those, by name.
std::map<std::string_view, const orvik::rec::RecordInfo*> named_records(const std::vector<const CommandRow*>& rows) {
    std::map<std::string_view, const orvik::rec::RecordInfo*> found;
    std::vector<orvik::rec::RecordInfoOf> pending;
    for (const CommandRow* row : rows) {
        pending.insert(pending.end(), row->answer_records.begin(), row->answer_records.end());
        for (const ArgInfo& arg : row->args) pending.insert(pending.end(), arg.records.begin(), arg.records.end());
    }
    while (!pending.empty()) {
        const orvik::rec::RecordInfo& info = pending.back()();
        pending.pop_back();
        if (!found.emplace(info.name, &info).second) continue;
        for (const orvik::rec::MemberInfo& member : info.members) {
            pending.insert(pending.end(), member.records.begin(), member.records.end());
        }
    }
    return found;
}

std::string record_section(const orvik::rec::RecordInfo& info) {
    std::string out = fmt::format("\n### {}\n\n", info.name);
    std::vector<std::string> notes;
    if (info.written_as_array) {
        notes.push_back(fmt::format("Written as a JSON array of its {} members in this order, not as an object "
                                    "(the keys name their places).",
                                    info.members.size()));
    }
    if (info.keeps_unknown_keys) {
        notes.push_back("Keys that it does not name are kept, and written again after its members.");
    }
    if (info.reads_array_form && !info.written_as_array) {
        if (info.shortest_array == 0) {
            notes.push_back("Also read from a JSON array of its members in this order, which may end before any "
                            "of them.");
        } else {
            notes.push_back(fmt::format("Also read from a JSON array of its members in this order, of at least {} "
                                        "element{}.",
                                        info.shortest_array, info.shortest_array == 1 ? "" : "s"));
        }
    }
    for (const std::string& note : notes) out += note + "\n";
    if (!notes.empty()) out += "\n";
    out += "| member | kind | when absent | written |\n";
    out += "|---|---|---|---|\n";
    for (const orvik::rec::MemberInfo& member : info.members) {
        const std::string absent = member.presence == orvik::rec::Presence::Required
                                       ? std::string("refused")
                                       : fmt::format("`{}`", cell(member.if_absent));
        const std::string written =
            member.left_out_when.empty() ? std::string("always") : fmt::format("left out when {}", member.left_out_when);
        out += fmt::format("| `{}` | {} | {} | {} |\n", member.key, member.kind, absent, written);
    }
    return out;
}

std::string command_reference(const Registry& registry) {
    std::vector<const CommandRow*> rows = registry.rows();
    std::sort(rows.begin(), rows.end(), [](const CommandRow* a, const CommandRow* b) { return a->name < b->name; });
    std::string out(kIntroduction);
    out += fmt::format("\n## The {} commands\n\n", rows.size());
    out += "| command | run | arguments | answer | refusal | registered at |\n";
    out += "|---|---|---|---|---|---|\n";
    for (const CommandRow* row : rows) {
        // The file only: a line number would change with every row or
        // comment added above it, in rows that did not change.
        const std::string place = repository_path(row->file);
        out += fmt::format("| `{}` | {} | {} | {} | {} | [{}](../{}) |\n", row->name, run_class_name(row->run_class),
                           argument_list(*row), row->answer_kind,
                           row->error_form == ErrorForm::ErrorBody ? "ErrorBody" : "text", place, place);
    }
    out += headers_section(rows);
    const auto records = named_records(rows);
    out += kRecordsIntroduction;
    out += fmt::format("\nThe {} records: ", records.size());
    bool first = true;
    for (const auto& [name, info] : records) {
        if (!first) out += ", ";
        first = false;
        std::string anchor(name);
        std::transform(anchor.begin(), anchor.end(), anchor.begin(), [](unsigned char c) { return std::tolower(c); });
        out += fmt::format("[{}](#{})", name, anchor);
    }
    out += ".\n";
    for (const auto& [name, info] : records) out += record_section(*info);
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
