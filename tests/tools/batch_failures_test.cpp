// The batch tool's failures stay with their own line: a request that cannot
// be run answers {"err":…} and the lines after it are still answered, and
// what the tool reads for one line does not grow with the stream.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/sanitizer_build.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace json = orvik::json;

namespace {

// Runs `orvik-invoke --batch` on the file `input` (as its standard input),
// as the only child of a small Python program that then prints the child's
// peak resident memory in KiB on the last line of its own standard output.
struct MeasuredBatch {
    int exit_status = -1;
    std::vector<std::string> answers;
    long peak_kib = -1;
    std::string err;
};
MeasuredBatch batch_with_peak_memory(const fs::path& input, const std::string& limit_kib = "0") {
    static const char* kScript =
        "import resource, subprocess, sys\n"
        "tool, path, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
        "def bound():\n"
        "    if limit: resource.setrlimit(resource.RLIMIT_AS, (limit * 1024, limit * 1024))\n"
        "with open(path, 'rb') as stdin:\n"
        "    done = subprocess.run([tool, '--batch'], stdin=stdin, stdout=subprocess.PIPE, preexec_fn=bound)\n"
        "sys.stdout.buffer.write(done.stdout)\n"
        "print(done.returncode)\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";
    const auto r = orvik::testing::run_process(
        "/usr/bin/python3", {"-c", kScript, orvik::testing::invoke_tool_path(), input.string(), limit_kib});
    MeasuredBatch measured;
    measured.err = r.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    if (r.exit_status != 0 || lines.size() < 2) return measured;
    measured.peak_kib = std::stol(lines.back());
    lines.pop_back();
    measured.exit_status = std::stoi(lines.back());
    lines.pop_back();
    measured.answers = std::move(lines);
    return measured;
}

std::string quoted(const std::string& text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

std::string hex_of(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) (out += kDigits[c >> 4]) += kDigits[c & 15];
    return out;
}

std::string malformed_line(const std::string& reason) {
    return "{\"err\":" + quoted("orvik-invoke: malformed request: " + reason) + "}";
}

class BatchFailures : public orvik::testing::TempHomeTest {};

}  // namespace

TEST_F(BatchFailures, BlankLinesLetGoOfTheReadBuffer) {
    // Blank and white-space lines between requests: the memory the tool
    // writes stays about a block of the stream, not the whole stream.
    const auto blank_stream = [&](int mebibytes) {
        const fs::path input = temp_home_.home() / ("blank-" + std::to_string(mebibytes) + ".txt");
        std::ofstream out(input, std::ios::binary);
        std::string spaces;  // a mebibyte of lines of white space
        while (spaces.size() < (1 << 20)) spaces += std::string(1021, ' ') + "\t\r\n";
        const std::string blanks(1 << 20, '\n');
        out << R"({"cmd":"list_projects"})" "\n";
        for (int i = 0; i < mebibytes; ++i) out << (i % 16 ? spaces : blanks);
        out << R"({"cmd":"list_projects"})" "\n";
        return input;
    };
    const MeasuredBatch r = batch_with_peak_memory(blank_stream(64));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.answers, (std::vector<std::string>{R"({"ok":[]})", R"({"ok":[]})"}));
    // Twice the stream costs no more: a tool that kept what it read would
    // take 64 MiB more. This holds in every build, the sanitizers' too, whose
    // own records of the accesses grow with the first tens of mebibytes
    // read and then stay (ThreadSanitizer's: about 37 MiB).
    const MeasuredBatch twice = batch_with_peak_memory(blank_stream(128));
    ASSERT_EQ(twice.exit_status, 0) << twice.err;
    EXPECT_LT(twice.peak_kib - r.peak_kib, 24 * 1024) << twice.peak_kib << " KiB against " << r.peak_kib;
#if !ORVIK_SANITIZED_BUILD
    // Without a sanitizer's own memory, the blank lines cost less than 24 MiB
    // over the same requests without them.
    const fs::path plain = temp_home_.home() / "plain.txt";
    orvik::testing::write_text(plain, R"({"cmd":"list_projects"})" "\n" R"({"cmd":"list_projects"})" "\n");
    const MeasuredBatch base = batch_with_peak_memory(plain);
    ASSERT_EQ(base.exit_status, 0) << base.err;
    EXPECT_LT(r.peak_kib - base.peak_kib, 24 * 1024) << r.peak_kib << " KiB against " << base.peak_kib;
#endif
}

TEST_F(BatchFailures, PathsHoldingNulAreRefused) {
    const fs::path home = temp_home_.home();
    const std::string kNul(1, '\0');
    fs::create_directories(temp_home_.library_root() / "Book.orvikproj");
    orvik::testing::write_text(home / "a", "PNG bytes");
    // The raster's headers carry their texts in hexadecimal.
    const std::string headers =
        R"("headers":{"x-folder":")" + hex_of("Book.orvikproj") + R"(","x-entry":")" + hex_of("e1") +
        R"(","x-layer":")" + hex_of("ink") + "\"}";
    const std::string raster = R"("args":{"folderName":"Book.orvikproj","entryId":"e1","layer":"ink"})";
    const auto answers = orvik::testing::invoke_batch({
        R"({"cmd":"write_painted_raster","bodyFile":)" + quoted((home / "a").string() + kNul + "b") + "," + headers +
            "}",
        R"({"cmd":"write_painted_raster","bodyFile":)" + quoted((home / "a").string()) + "," + headers + "}",
        R"({"cmd":"read_painted_raster",)" + raster + R"(,"answerFile":)" + quoted((home / "out").string() + kNul + "x") +
            "}",
        R"({"cmd":"read_painted_raster",)" + raster + R"(,"answerFile":)" + quoted((home / "copy").string()) + "}",
    });
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(json::to_compact(answers[0]),
              malformed_line("\"bodyFile\" must be a path without a NUL character"));
    EXPECT_EQ(json::to_compact(answers[1]), R"({"ok":null})");
    EXPECT_EQ(json::to_compact(answers[2]),
              malformed_line("\"answerFile\" must be a path without a NUL character"));
    EXPECT_FALSE(fs::exists(home / "out"));
    EXPECT_EQ(json::to_compact(answers[3]), R"({"raw":9})");
    EXPECT_EQ(orvik::testing::read_text(home / "copy"), "PNG bytes");
}

TEST_F(BatchFailures, BodyFilesThatCannotBeABodyAreThatLinesError) {
    const fs::path home = temp_home_.home();
    const fs::path folder = home / "a folder";
    fs::create_directories(folder);
    // Larger than any body is sent, without taking the disk's room.
    const fs::path huge = home / "huge.bin";
    {
        std::ofstream(huge, std::ios::binary).put('x');
    }
    fs::resize_file(huge, (std::uint64_t{4} << 30) + 1);
    const fs::path dest = home / "out.bin";
    const std::string chunk = R"(,"headers":{"x-path":)" + quoted(dest.string()) + R"(,"x-first":"1","x-last":"1"}})";
    const auto answers = orvik::testing::invoke_batch({
        R"({"cmd":"write_export_chunk","bodyFile":)" + quoted(folder.string()) + chunk,
        R"({"cmd":"write_export_chunk","bodyFile":)" + quoted(huge.string()) + chunk,
        R"({"cmd":"write_export_chunk","bodyFile":"/dev/zero")" + chunk,
        R"({"cmd":"list_projects"})",
    });
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(json::to_compact(answers[0]), malformed_line("can't read " + folder.string() + ": " + orvik::os_error_text(EISDIR)));
    EXPECT_EQ(json::to_compact(answers[1]),
              malformed_line(huge.string() + " is larger than 4294967296 bytes, the most a body may hold"));
    EXPECT_EQ(json::to_compact(answers[2]),
              malformed_line(std::string("can't read /dev/zero: ") + orvik::kNotRegularFileText));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(json::to_compact(answers[3]), R"({"ok":[]})");
}

TEST_F(BatchFailures, RunningOutOfMemoryIsOneLinesError) {
    // A body file larger than the memory the tool may take (its address
    // space is bounded): the read fails for want of memory, and the tool
    // answers that line and the next.
    if (ORVIK_SANITIZED_BUILD) GTEST_SKIP() << "the sanitizers reserve more address space than the bound allows";
    const fs::path body = temp_home_.home() / "large.bin";
    {
        std::ofstream(body, std::ios::binary).put('x');
    }
    fs::resize_file(body, std::uint64_t{3} << 30);
    const fs::path input = temp_home_.home() / "requests.txt";
    orvik::testing::write_text(input, R"({"cmd":"write_export_chunk","bodyFile":)" + quoted(body.string()) + "}\n" +
                                          R"({"cmd":"list_projects"})" "\n");
    const MeasuredBatch r = batch_with_peak_memory(input, std::to_string(2 << 20));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.answers, (std::vector<std::string>{
                             R"({"err":"orvik-invoke: not enough memory for this request"})",
                             R"({"ok":[]})",
                         }));
}
