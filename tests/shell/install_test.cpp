// cmake --install into a temporary prefix: the program, the tool, the engine
// libraries, the desktop entry and the icon land in their places, and the
// installed program starts from there.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "config/built_in_config.h"
#include "desktop_runner.h"
#include "json/reader.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace install_test {

// Installs the build with `cmake --install` into a prefix under the temporary home, inspects the
// files that land there, and then starts the installed tool and program through their links in
// `bin`. A failed install ends the test at once, since each later check reads its result, while a
// wrong file is recorded and the checks go on. `slurp` gives a file's bytes as a string, empty
// when the file cannot be opened, so a missing desktop entry shows up as failed searches. The last
// stage needs a display; without one it is skipped after the file checks and the tool's run have
// counted.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Installation : public orvik::testing::TempHomeTest {};

TEST_F(Installation, InstallsIntoAPrefixFromWhichTheProgramStarts) {
    // The blank in the folder name runs through the install, the links and both launches, so a
    // step that splits a path at spaces fails here.
    const fs::path prefix = temp_home_.home() / "prefix with space";
    const auto install = orvik::testing::run_process(CMAKE_COMMAND, {"--install", ORVIK_BINARY_DIR, "--prefix",
                                                                     prefix.string()});
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;

    const fs::path folder = prefix / "lib" / "orvik-author";
    for (const char* program : {"orvik-author", "orvik-invoke"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / program)) << program;
        // The stored target is compared without being followed, so the link has to be relative,
        // such as `../lib/orvik-author/orvik-invoke`; an absolute one to the same file would fail.
        EXPECT_EQ(fs::read_symlink(prefix / "bin" / program), fs::path("../lib/orvik-author") / program);
    }
    for (const char* library : {"libmorvane_lame.so", "libmorvane_vits.so"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / "resources" / "dlls" / library)) << library;
    }
    const std::string entry = slurp(prefix / "share" / "applications" / "com.pelmo.orvik-author.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // The name the window's title shows.
    EXPECT_NE(entry.find("\nName=" + std::string(config::kProductName) + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=" + prefix.string() + "/bin/orvik-author\n"), std::string::npos) << entry;
    // The line breaks on both sides make this a match of the whole line, so a longer value that
    // begins the same way does not pass.
    EXPECT_NE(entry.find("\nIcon=com.pelmo.orvik-author\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" /
                                    "com.pelmo.orvik-author.svg"));
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        const auto validate = orvik::testing::run_process(
            "/usr/bin/desktop-file-validate",
            {(prefix / "share" / "applications" / "com.pelmo.orvik-author.desktop").string()});
        EXPECT_EQ(validate.exit_status, 0) << validate.out << validate.err;
    }

    // The tool through its link, from another working folder.
    const auto listed = orvik::testing::run_process((prefix / "bin" / "orvik-invoke").string(), {"list_projects"});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.out, "[]\n");

    // The program through its link: it finds its resources beside itself.
    if (!orvik::testing::desktop_available()) GTEST_SKIP() << "no display and no xvfb-run";
    const fs::path work = temp_home_.home() / "run";
    fs::create_directories(work);
    const fs::path script = work / "installed_start.js";
    fs::copy_file(fs::path(ORVIK_SOURCE_DIR) / "tests" / "shell" / "scripts" / "installed_start.js", script);
    const auto run = orvik::testing::run_desktop_program((prefix / "bin" / "orvik-author").string(), script, work);
    // The report is dereferenced next, so the test has to stop when the script reported nothing.
    ASSERT_TRUE(run.report) << run.out << run.err;
    const json::Value report = json::parse(*run.report);
    ASSERT_EQ(*report.find("ok"), json::Value(true)) << *run.report;
    // The program was started through `bin`, yet it must name the folder under `lib`, so it has to
    // look beside the link's target and not beside the link.
    EXPECT_EQ(*report.find("resources"), json::Value((folder / "resources").string()));
    EXPECT_EQ(*report.find("books"), json::Value(json::Array{}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
}

}  // namespace install_test
