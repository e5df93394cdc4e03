/*
 * Runs the Python model generator in a child process and fails the test with its error output
 * unless it exits with 0.
 */
#include "support/vits_models.h"

#include <gtest/gtest.h>

#include "support/run_process.h"

namespace orvik::testing {

void make_vits_models(const std::filesystem::path& folder) {
    const std::string script = std::string(ORVIK_SOURCE_DIR) + "/tests/support/make_vits_models.py";
    ProcessResult result = run_process("/usr/bin/python3", {script, folder.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
}

}  // namespace orvik::testing
