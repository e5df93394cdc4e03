#pragma once
// Runs the headless invoke tool as its own process under the test's
// environment (so its temporary home), with a body on standard input.
#include <string>
#include <vector>

namespace orvik::testing {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// orvik-invoke with the arguments; `stdin_bytes` is its standard input.
ToolRun run_invoke_tool(const std::vector<std::string>& args, const std::string& stdin_bytes = {});

// The tool's path in the build tree.
std::string invoke_tool_path();

}  // namespace orvik::testing
