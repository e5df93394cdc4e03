// The fast voice engine library through its C interface, on generated
// models whose samples follow a known formula.
#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane_vits.h"
#include "support/temp_home.h"
#include "support/vits_models.h"

namespace fs = std::filesystem;
using orvik::testing::ramp_bias;

namespace {

// The voice engine is driven from opening through running to closing, with small generated models
// whose samples can be worked out by hand. One run returns the number of samples written, the
// negative of the number needed when the buffer is too small, or 0 when it can't run. Paths go in
// as UTF-16, which this helper makes from ASCII ones. The remaining tests cover files that can't
// be opened, the number of threads an engine starts and stops, and a path beyond ASCII.
std::u16string wide(const fs::path& p) {
    std::u16string out;
    for (unsigned char c : p.string()) out += static_cast<char16_t>(c);  // test paths are ASCII
    return out;
}

// Linux lists one entry per thread in this folder, and the names starting with a dot are its own
// and its parent's. If the folder can't be opened the count is 0.
int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

class MorvaneVits : public ::testing::Test {
protected:
    // The models are written once and shared by the whole suite, so tests should leave the
    // generated files as they are.
    static void SetUpTestSuite() {
        folder_ = new orvik::testing::TempDir;
        orvik::testing::make_vits_models(folder_->path());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::u16string model(const char* name) { return wide(folder_->path() / name); }
    static orvik::testing::TempDir* folder_;
};
orvik::testing::TempDir* MorvaneVits::folder_ = nullptr;

TEST_F(MorvaneVits, VersionIsOne) { EXPECT_EQ(mv_version(), 1); }

TEST_F(MorvaneVits, RunsAThreeInputVoiceAndCopiesItsSamples) {
    MvEngine* engine = mv_open(model("ramp4.onnx").c_str(), 2);
    ASSERT_NE(engine, nullptr);
    const std::vector<int64_t> ids{1, 10, 0, 11, 0, 2};
    // The fill value shows where writing stopped: six ids at four samples each make 24, so out[24]
    // must still hold it.
    std::vector<float> out(64, -99.0f);
    int32_t got = mv_run(engine, ids.data(), 6, 0.5f, 1.0f, 0.25f, 7, out.data(), 64);
    ASSERT_EQ(got, 24);
    const float bias = ramp_bias(0.5f, 1.0f, 0.25f, 6);
    for (int j = 0; j < 6; ++j) {
        // Sample k of id j is the id times k/8 plus the bias. For the id 10 and k = 3 that is 3.75
        // plus the bias. The speaker 7 isn't part of the expected bias, as this model has no input
        // for it.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out[j * 4 + k], ids[j] * (k / 8.0f) + bias) << j << "," << k;
    }
    EXPECT_EQ(out[24], -99.0f);
    mv_close(engine);
}

TEST_F(MorvaneVits, FeedsTheSpeakerOnlyToAFourInputVoice) {
    MvEngine* engine = mv_open(model("ramp4_sid.onnx").c_str(), 1);
    ASSERT_NE(engine, nullptr);
    const std::vector<int64_t> ids{3, 4};
    std::vector<float> out(8);
    ASSERT_EQ(mv_run(engine, ids.data(), 2, 0.0f, 0.5f, 0.0f, 6, out.data(), 8), 8);
    // The first sample has k = 0 and is the bias alone, which here includes speaker 6; the last
    // adds 4 times 3/8, or 1.5.
    EXPECT_EQ(out[0], ramp_bias(0.0f, 0.5f, 0.0f, 2, 6, true));
    EXPECT_EQ(out[7], 4 * (3 / 8.0f) + ramp_bias(0.0f, 0.5f, 0.0f, 2, 6, true));
    mv_close(engine);
}

TEST_F(MorvaneVits, TooSmallABufferGivesTheNeededCountAndLeavesItUntouched) {
    MvEngine* engine = mv_open(model("ramp4.onnx").c_str(), 2);
    ASSERT_NE(engine, nullptr);
    const std::vector<int64_t> ids(5, 9);
    std::vector<float> out(20, -1.0f);
    // Five ids need 20 samples and there is room for 19. A negative capacity is answered in the
    // same way, and a call with the full 20 then succeeds on the same engine.
    EXPECT_EQ(mv_run(engine, ids.data(), 5, 1, 1, 1, 0, out.data(), 19), -20);
    EXPECT_EQ(out, std::vector<float>(20, -1.0f));
    EXPECT_EQ(mv_run(engine, ids.data(), 5, 1, 1, 1, 0, out.data(), -3), -20);
    EXPECT_EQ(mv_run(engine, ids.data(), 5, 1, 1, 1, 0, out.data(), 20), 20);
    EXPECT_EQ(out[19], 9 * (3 / 8.0f) + ramp_bias(1, 1, 1, 5));
    mv_close(engine);
}

TEST_F(MorvaneVits, LongOutputsNeedTheReportedBuffer) {
    MvEngine* engine = mv_open(model("ramp4096.onnx").c_str(), 2);
    ASSERT_NE(engine, nullptr);
    std::vector<int64_t> ids(200, 3);
    std::vector<float> out(661500);
    // 200 ids at 4096 samples each make 819200, which the first buffer can't hold. The caller
    // takes the size from the negative answer and runs again.
    ASSERT_EQ(mv_run(engine, ids.data(), 200, 0, 0, 0, 0, out.data(), 661500), -819200);
    out.assign(819200, 0.0f);
    ASSERT_EQ(mv_run(engine, ids.data(), 200, 0, 0, 0, 0, out.data(), 819200), 819200);
    EXPECT_EQ(out[819199], 3 * (4095 / 8.0f) + ramp_bias(0, 0, 0, 200));
    mv_close(engine);
}

TEST_F(MorvaneVits, RefusesMissingArguments) {
    MvEngine* engine = mv_open(model("ramp4.onnx").c_str(), 2);
    ASSERT_NE(engine, nullptr);
    int64_t ids[2] = {1, 2};
    float out[8] = {};
    // Missing input gives 0, which can't be mistaken for a needed count, since those are negative.
    EXPECT_EQ(mv_run(engine, ids, 0, 1, 1, 1, 0, out, 8), 0);
    EXPECT_EQ(mv_run(engine, ids, -1, 1, 1, 1, 0, out, 8), 0);
    EXPECT_EQ(mv_run(engine, nullptr, 2, 1, 1, 1, 0, out, 8), 0);
    EXPECT_EQ(mv_run(engine, ids, 2, 1, 1, 1, 0, nullptr, 8), 0);
    EXPECT_EQ(mv_run(nullptr, ids, 2, 1, 1, 1, 0, out, 8), 0);
    mv_close(engine);
    mv_close(nullptr);
}

TEST_F(MorvaneVits, VoicesThatDoNotFitTheInterfaceFailTheRunAndStayUsable) {
    int64_t ids[2] = {1, 2};
    float out[8] = {};
    for (const char* name : {"wrong_input.onnx", "int_output.onnx"}) {
        MvEngine* engine = mv_open(model(name).c_str(), 2);
        ASSERT_NE(engine, nullptr) << name;
        EXPECT_EQ(mv_run(engine, ids, 2, 1, 1, 1, 0, out, 8), 0) << name;
        // The second run shows that a failed one leaves the engine able to answer again rather
        // than crash.
        EXPECT_EQ(mv_run(engine, ids, 2, 1, 1, 1, 0, out, 8), 0) << name;
        mv_close(engine);
    }
}

TEST_F(MorvaneVits, OpenFailsCleanlyOnMissingAndDamagedFiles) {
    const fs::path junk = folder_->path() / "junk.onnx";
    std::ofstream(junk) << "this is not a model";
    const fs::path empty = folder_->path() / "empty.onnx";
    std::ofstream{empty};
    // The last path is the folder itself, which exists but can't be read as a model.
    for (const fs::path& p : {folder_->path() / "absent.onnx", junk, empty, folder_->path()}) {
        EXPECT_EQ(mv_open(wide(p).c_str(), 2), nullptr) << p;
    }
    EXPECT_EQ(mv_open(nullptr, 2), nullptr);
    // Repeated failures leave no threads behind.
    const int before = thread_count();
    // Twenty tries asking for four threads each would make even one thread left per failure plain
    // in the count.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(mv_open(wide(junk).c_str(), 4), nullptr);
    EXPECT_EQ(thread_count(), before);
}

TEST_F(MorvaneVits, ThreadsBelowOneMeanTwo) {
    struct Case {
        int32_t threads;
        int extra;  // intra-operation threads beyond the caller's own
    };
    // ThreadSanitizer starts a thread of its own when the process first has
    // two; an engine with a worker opened once beforehand lets that happen
    // outside the counts.
    mv_close(mv_open(model("ramp4.onnx").c_str(), 2));
    // The calling thread counts as one of the threads asked for, so 3 starts two more and 1 starts
    // none. 0 and -4 are treated as 2 and start one.
    for (Case c : {Case{0, 1}, Case{-4, 1}, Case{1, 0}, Case{3, 2}}) {
        const int before = thread_count();
        MvEngine* engine = mv_open(model("ramp4.onnx").c_str(), c.threads);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(thread_count() - before, c.extra) << c.threads;
        mv_close(engine);
        // Closing must have ended the workers by the time it returns, or the next case would start
        // from a wrong count.
        EXPECT_EQ(thread_count(), before) << c.threads;
    }
}

TEST_F(MorvaneVits, PathsBeyondAsciiReachTheRuntime) {
    const fs::path named = folder_->path() / "st\xC3\xB8rre \xE2\x82\xAC.onnx";
    fs::copy_file(folder_->path() / "ramp4.onnx", named);
    // The same name is written as UTF-8 bytes for the file and as UTF-16 here. Only the folder
    // goes through wide(), which turns each byte into one unit and would spoil the letters beyond
    // ASCII.
    std::u16string path = wide(folder_->path()) + u"/st\u00F8rre \u20AC.onnx";
    MvEngine* engine = mv_open(path.c_str(), 1);
    ASSERT_NE(engine, nullptr);
    mv_close(engine);
}

}  // namespace
