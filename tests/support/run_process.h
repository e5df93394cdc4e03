#pragma once
// Runs a program as its own process under the test's environment (so in its
// temporary home): its standard input is the given bytes, its standard output
// and error are collected. The streams are files rather than pipes, so
// nothing can block, whatever the program writes or leaves unread. A program
// still running at the hang limit (support/hang_limit.h) is killed, and the
// test fails. In a sanitizer build a child that ends with a sanitizer's
// report fails the test too, with its report (support/sanitizer_status.h).
#include <string>
#include <vector>

#include <sys/types.h>

#include "json/value.h"

namespace orvik::testing {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally (or did not start)
    std::string out;
    std::string err;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes = {});

// As run_process, for a child with a fault planted in it: the test fails
// unless the child ends with a sanitizer's report.
ProcessResult run_planted_fault(const std::string& program, const std::vector<std::string>& args);

// Waits for the child `pid` to end, however long a busy machine makes it
// take, and gives its wait status in `status`; false when it is still
// running at the hang limit (the caller stops it).
bool waited_for_end(pid_t pid, int& status);

// The headless invoke tool in the build tree (every test program is built
// after it).
std::string invoke_tool_path();

// orvik-invoke with the arguments; `stdin_bytes` is its standard input.
ProcessResult run_invoke_tool(const std::vector<std::string>& args, const std::string& stdin_bytes = {});

// The answer of `orvik-invoke COMMAND ARGS_JSON` that must succeed, parsed;
// fails the test otherwise (and gives null).
json::Value invoke_ok(const std::string& command, const std::string& args_json);

// The rejection text of a call that must fail (status 1), without its line
// break; fails the test otherwise.
std::string invoke_error(const std::string& command, const std::string& args_json);

// `program --batch` (the headless tool, or a copy of it beside its own
// resources) fed one request per line; gives its answer lines as they are.
// Fails the test unless the program exits 0.
std::vector<std::string> run_batch(const std::string& program, const std::vector<std::string>& requests);

// `orvik-invoke --batch` fed one request per line (each a JSON object such as
// {"cmd":"list_projects","args":{}}); gives each answer line parsed
// ({"ok":…}, {"raw":N} or {"err":…}). Fails the test unless the tool exits 0
// with one line per request.
std::vector<json::Value> invoke_batch(const std::vector<std::string>& requests);

}  // namespace orvik::testing
