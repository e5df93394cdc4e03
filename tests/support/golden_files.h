#pragma once
// Expected outputs kept as files in the source tree.
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orvik::test {

// The bytes of tests/<folder>/<name> in the source tree.
inline std::string golden_file(std::string_view folder, std::string_view name) {
    std::string path = std::string(ORVIK_SOURCE_DIR) + "/tests/" + std::string(folder) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace orvik::test
