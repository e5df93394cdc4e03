#pragma once
// Runs a program with the test's environment, feeding its standard input and
// collecting its standard output and error.
#include <string>
#include <vector>

namespace orvik::testing {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes = {});

}  // namespace orvik::testing
