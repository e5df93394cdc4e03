#pragma once
// Runs one command through the headless invoke tool as its own process,
// under the test's environment (so in its temporary home).
#include <string>

#include "json/value.h"

namespace orvik::testing {

struct InvokeResult {
    int status = -1;  // the exit status; -1 when the tool did not exit normally
    std::string out;  // the answer (compact JSON and a line break)
    std::string err;  // the rejection's text and a line break
};

InvokeResult invoke_tool(const std::string& command, const std::string& args_json);

// The answer of a call that must succeed, parsed; fails the test otherwise.
json::Value invoke_ok(const std::string& command, const std::string& args_json);

// The rejection text of a call that must fail (status 1); fails the test
// otherwise.
std::string invoke_error(const std::string& command, const std::string& args_json);

}  // namespace orvik::testing
