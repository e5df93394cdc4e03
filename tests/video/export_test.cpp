// Video export with the real ffmpeg through the headless tool, and with
// stand-in ffmpeg programs in this process for hangs and restarts.
#include "commands/video/video_export.h"

#include <csignal>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "base/text.h"
#include "json/reader.h"
#include "support/file_helpers.h"
#include "support/hang_limit.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

json::Value ok_null() { return json::parse(R"({"ok":null})"); }
// The text goes between the quotes unescaped, so it must hold nothing that JSON escapes. Longer or
// less certain texts are compared through err_text instead.
json::Value err(std::string_view text) { return json::parse("{\"err\":\"" + std::string(text) + "\"}"); }
// Gives an empty string when the answer has no error text, so a success where a failure was
// expected shows up as a plain mismatch.
std::string err_text(const json::Value& answer) {
    const json::Value* e = answer.find("err");
    return e && e->is_string() ? e->as_string() : "";
}

// Runs exports through the headless tool. TMPDIR points into the temporary home, so whatever an
// export leaves behind can be found with tmp_is_empty at the end of a test.
class VideoExport : public TempHomeTest {
protected:
    VideoExport() {
        fs::create_directories(tmp());
        temp_home_.environment().set("TMPDIR", tmp().string());
    }
    fs::path tmp() const { return temp_home_.home() / "tmp"; }
    fs::path at(const std::string& name) const { return temp_home_.home() / name; }

    // A JPEG frame of that size, made by ffmpeg.
    fs::path frame(int width, int height) const {
        // The size is in the name, so ffmpeg makes each size once per test; the twenty requests
        // for 64x48 share one file.
        const fs::path file = at("frame-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
        if (!fs::exists(file)) {
            const auto made = run_process("/usr/bin/ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                                              "testsrc=s=" + std::to_string(width) + "x" +
                                                                  std::to_string(height),
                                                              "-frames:v", "1", file.string()});
            EXPECT_EQ(made.exit_status, 0) << made.err;
        }
        return file;
    }
    // Silence of the given length as 16-bit samples, two bytes each: 3.0 seconds at 24000 make
    // 72,000 samples and 144,000 bytes. The file's name is fixed, so a second call in one test
    // replaces the first one's content.
    fs::path narration(double seconds, std::uint32_t rate) const {
        const fs::path file = at("narration.pcm");
        write_text(file, std::string(static_cast<std::size_t>(seconds * rate) * 2, '\0'));
        return file;
    }
    // The rate is text, not a number, so that tests can send values that aren't valid rates.
    static std::string audio(const fs::path& body, std::string_view rate) {
        return R"({"cmd":"video_encode_audio","bodyFile":")" + body.string() + R"(","headers":{"x-rate":")" +
               std::string(rate) + "\"}}";
    }
    static std::string start(const fs::path& target, int fps) {
        return R"({"cmd":"video_encode_start","args":{"path":")" + target.string() + R"(","fps":)" +
               std::to_string(fps) + "}}";
    }
    static std::string frame_request(const fs::path& jpeg) {
        return R"({"cmd":"video_encode_frame","bodyFile":")" + jpeg.string() + "\"}";
    }
    // Gives ffprobe's answer as key=value lines without section headings, which the tests search
    // for texts such as codec_name=h264.
    std::string probe(const fs::path& file, const std::string& entries) const {
        const auto result = run_process("/usr/bin/ffprobe", {"-v", "error", "-show_entries", entries, "-of",
                                                             "default=noprint_wrappers=1", file.string()});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result.out;
    }
    // Reports each leftover by its path as a failure of its own, so the log names the files and
    // not just a false result.
    bool tmp_is_empty() const {
        bool empty = true;
        for (const auto& e : fs::directory_iterator(tmp())) {
            ADD_FAILURE() << "left in the temporary folder: " << e.path();
            empty = false;
        }
        return empty;
    }
};

TEST_F(VideoExport, MakesAnMp4WithVideoAndNarration) {
    const fs::path target = at("movie.mp4");
    // Something is at the target already: the finished video has to take its place.
    write_text(target, "an older video");
    // The plus sign in front of the rate is accepted.
    std::vector<std::string> requests = {R"({"cmd":"video_encoder_available"})", audio(narration(3.0, 24000), "+24000"),
                                         start(target, 10)};
    for (int i = 0; i < 20; ++i) requests.push_back(frame_request(frame(64, 48)));
    requests.push_back(R"({"cmd":"video_encode_finish"})");
    const auto answers = invoke_batch(requests);
    ASSERT_EQ(answers.size(), requests.size());
    EXPECT_EQ(answers[0], json::parse(R"({"ok":true})"));
    // Covers the narration, the start, each frame and the finish.
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], ok_null()) << i;
    const std::string streams = probe(target, "stream=codec_type,codec_name,width,height,sample_rate,channels");
    EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
    // Relies on ffprobe printing the height right after the width.
    EXPECT_NE(streams.find("width=64\nheight=48"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;
    EXPECT_NE(streams.find("channels=1"), std::string::npos) << streams;
    // Twenty frames at ten a second; the longer narration is cut (-shortest).
    const std::string format = probe(target, "format=duration,format_name");
    // Skips the nine characters of "duration="; stod stops at the end of the number.
    const double duration = std::stod(format.substr(format.find("duration=") + 9));
    EXPECT_NEAR(duration, 2.0, 0.1) << format;
    EXPECT_FALSE(fs::exists(at("movie.mp4.part")));
    EXPECT_TRUE(tmp_is_empty());
}

// Both sides of the frame are odd, which the encoder doesn't take. The start and the frames are
// still answered with ok, and the failure comes out at the finish.
TEST_F(VideoExport, OddFrameSizesFailWithFfmpegsText) {
    const fs::path target = at("odd.mp4");
    std::vector<std::string> requests = {audio(narration(1.0, 22050), "22050"), start(target, 5)};
    for (int i = 0; i < 5; ++i) requests.push_back(frame_request(frame(63, 47)));
    requests.push_back(R"({"cmd":"video_encode_finish"})");
    const auto answers = invoke_batch(requests);
    ASSERT_EQ(answers.size(), requests.size());
    // Stops before the last answer, which is the finish and is checked by itself.
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], ok_null()) << i;
    const std::string text = err_text(answers.back());
    EXPECT_NE(text.find("width not divisible by 2 (63x47)"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(at("odd.mp4.part")));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(VideoExport, AFailedFinalRenameKeepsTheFinishedVideo) {
    // The target is a folder: the rename fails after ffmpeg has finished.
    const fs::path target = at("movie.mp4");
    // Writing a file below the target makes the target a folder that isn't empty.
    write_text(target / "inside.txt", "kept");
    std::vector<std::string> requests = {audio(narration(1.0, 24000), "24000"), start(target, 10)};
    for (int i = 0; i < 10; ++i) requests.push_back(frame_request(frame(64, 48)));
    requests.push_back(R"({"cmd":"video_encode_finish"})");
    const auto answers = invoke_batch(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], ok_null()) << i;
    // Renaming a file onto a folder fails with EISDIR, and the answer is the system's text for it.
    EXPECT_EQ(answers.back(), err(os_error_text(EISDIR)));
    // The video is whole in its partial file; the folder is untouched.
    const std::string format = probe(at("movie.mp4.part"), "format=duration");
    // Ten frames at ten a second make one second.
    EXPECT_NEAR(std::stod(format.substr(format.find("duration=") + 9)), 1.0, 0.1) << format;
    EXPECT_EQ(read_text(target / "inside.txt"), "kept");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(VideoExport, FfmpegFailureReportsItsTextAndLeavesNothing) {
    const fs::path target = at("bad.mp4");
    // A rate of 0 frames a second passes the start and is refused by ffmpeg itself. The second
    // finish shows what state the failure leaves.
    const auto answers = invoke_batch({audio(narration(1.0, 24000), "24000"), start(target, 0),
                                       frame_request(frame(64, 48)), R"({"cmd":"video_encode_finish"})",
                                       R"({"cmd":"video_encode_finish"})"});
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[1], ok_null());
    const std::string text = err_text(answers[3]);
    EXPECT_NE(text.find("framerate"), std::string::npos) << text;
    // The text comes without white space at either end, though ffmpeg ends its messages with line
    // breaks.
    EXPECT_EQ(text, std::string(trim_white_space(text)));
    // A failed finish ends the export, so there is nothing left for another one to finish.
    EXPECT_EQ(answers[4], err(video::kNotBeingMadeText));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(at("bad.mp4.part")));
    EXPECT_TRUE(tmp_is_empty());
}

// One process takes all the requests, so each answer depends on what came before it. Moving or
// adding a request shifts the indexes below and may change the state that later ones meet.
TEST_F(VideoExport, RefusesOutOfOrderCallsAndBadBodies) {
    const fs::path pcm = narration(0.5, 24000);
    // Three bytes can't be made up of two-byte samples.
    write_text(at("odd.pcm"), "abc");
    write_text(at("not.jpg"), "GIF89a....");
    const auto answers = invoke_batch({
        R"({"cmd":"video_encode_cancel"})",
        R"({"cmd":"video_encode_frame","bodyFile":")" + frame(64, 48).string() + "\"}",
        R"({"cmd":"video_encode_finish"})",
        start(at("a.mp4"), 10),
        audio(pcm, "24000 "),
        audio(pcm, "-1"),
        audio(pcm, ""),
        audio(pcm, "4294967296"),
        R"({"cmd":"video_encode_audio","bodyFile":")" + pcm.string() + "\"}",
        R"({"cmd":"video_encode_audio","args":{},"headers":{"x-rate":"24000"}})",
        R"({"cmd":"video_encode_frame","args":{}})",
        audio(at("odd.pcm"), "24000"),
        audio(pcm, "0"),
        audio(pcm, "24000"),
        start(fs::path("relative.mp4"), 10),
        start(at("a.mp4"), 10),
        frame_request(at("not.jpg")),
        R"({"cmd":"video_encode_cancel"})",
    });
    ASSERT_EQ(answers.size(), 18u);
    // Cancelling when no export is running is not an error.
    EXPECT_EQ(answers[0], ok_null());
    EXPECT_EQ(answers[1], err(video::kNotBeingMadeText));
    EXPECT_EQ(answers[2], err(video::kNotBeingMadeText));
    // A start needs the narration first. The same start succeeds as answer 15, once audio has been
    // accepted.
    EXPECT_EQ(answers[3], err("The narration hasn't been sent yet."));
    // A trailing space, a minus sign, an empty rate, 4294967296 (one more than 32 bits can hold)
    // and no header at all share one message.
    for (int i = 4; i <= 8; ++i) EXPECT_EQ(answers[i], err("Missing sample rate.")) << i;
    // Arguments sent where a raw body is expected, for the narration here and for a frame next.
    EXPECT_EQ(err_text(answers[9]), video::kExpectedRawBytesText);
    EXPECT_EQ(err_text(answers[10]), video::kExpectedRawBytesText);
    EXPECT_EQ(err_text(answers[11]), "The narration isn't 16-bit audio.");
    // A rate of 0 is taken when the narration is sent.
    EXPECT_EQ(answers[12], ok_null());
    EXPECT_EQ(answers[13], ok_null());
    EXPECT_EQ(err_text(answers[14]), "The video file's path must be absolute.");
    // The refused relative path didn't use up the narration: this start works without sending it
    // again.
    EXPECT_EQ(answers[15], ok_null());
    EXPECT_EQ(err_text(answers[16]), "The frame isn't a JPEG image.");
    EXPECT_EQ(answers[17], ok_null());
    EXPECT_FALSE(fs::exists(at("a.mp4")));
    EXPECT_FALSE(fs::exists(at("a.mp4.part")));
    // The cancel at the end has to clear away both the narration and the partial video.
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(VideoExport, UnavailableWithoutFfmpeg) {
    fs::create_directories(at("empty-bin"));
    // PATH names only an empty folder, so no ffmpeg can be found through it.
    temp_home_.environment().set("PATH", at("empty-bin").string());
    const auto answers = invoke_batch({R"({"cmd":"video_encoder_available"})", audio(narration(0.1, 8000), "8000"),
                                       start(at("a.mp4"), 10), R"({"cmd":"video_encode_cancel"})"});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], json::parse(R"({"ok":false})"));
    // The start fails although the narration was sent before it, and the cancel after it must
    // leave the temporary folder empty.
    EXPECT_EQ(answers[2], err(video::kEncoderMissingText));
    EXPECT_TRUE(tmp_is_empty());
}

// The partial file lies in the target's own folder. A path that ends in no usable file name, such
// as "/v/" or "/v/..", gets the name "video" instead.
TEST(PartialPath, BesideTheTarget) {
    EXPECT_EQ(video::partial_path_of("/v/movie.mp4"), fs::path("/v/movie.mp4.part"));
    EXPECT_EQ(video::partial_path_of("/v/"), fs::path("/v/video.part"));
    EXPECT_EQ(video::partial_path_of("/v/.."), fs::path("/v/video.part"));
}

TEST(ErrorTail, KeepsWholeCharacters) {
    // The accented letter is two bytes in UTF-8, so the text has 1511 bytes and its last 1500
    // would begin with the letter's second byte. The broken letter is dropped and 1499 bytes
    // remain.
    std::string text = std::string(10, 'a') + "\u00e9" + std::string(1499, 'b');
    video::keep_tail(text, 1500);
    EXPECT_EQ(text, std::string(1499, 'b'));
    std::string short_text = "ab";
    video::keep_tail(short_text, 1500);
    EXPECT_EQ(short_text, "ab");
}

TEST(FfmpegArguments, FixedListWithFileUrls) {
    const auto args = video::ffmpeg_arguments(30, 24000, "/tmp/n.pcm", "/v/http:x.mp4.part");
    // The checks below go by position, so an argument added in front of them moves their indexes
    // as well as this count.
    ASSERT_EQ(args.size(), 38u);
    EXPECT_EQ(args[7], "30");
    EXPECT_EQ(args[15], "24000");
    EXPECT_EQ(args[19], "file:/tmp/n.pcm");
    // The file: prefix keeps ffmpeg from reading a protocol out of a path that has a colon in it.
    EXPECT_EQ(args.back(), "file:/v/http:x.mp4.part");
}

// Stand-in ffmpeg programs on PATH, in this process.
class FakeFfmpeg : public TempHomeTest {
protected:
    FakeFfmpeg() {
        fs::create_directories(bin_.path());
        temp_home_.environment().set("PATH", bin_.path().string());
        fs::create_directories(temp_home_.home() / "tmp");
        temp_home_.environment().set("TMPDIR", (temp_home_.home() / "tmp").string());
    }
    // The export's state belongs to the process and not to the fixture. Without the cancel, a test
    // that stops early would pass its running program on to the next one.
    ~FakeFfmpeg() override { video::video_encode_cancel(); }
    // Writes the script as an executable named ffmpeg. Scripts meant to get past the probe must
    // exit with 0 when their first argument is -version.
    void install(const std::string& script) {
        const fs::path program = bin_.path() / "ffmpeg";
        write_text(program, "#!/bin/sh\n" + script);
        ::chmod(program.c_str(), 0755);
    }
    TempDir bin_;
};

TEST_F(FakeFfmpeg, CancelStopsAFinishThatHangs) {
    // With exec the sleep takes over the shell's process, so stopping that process leaves no child
    // behind that holds the error output open.
    install("[ \"$1\" = -version ] && exit 0\necho 'stuck encoder' >&2\nexec /bin/sleep 600\n");
    video::video_encode_audio(std::string(100, '\0'), "24000");
    video::video_encode_start((temp_home_.home() / "a.mp4").string(), 10);
    // The finish blocks, so it runs on a thread of its own while this one cancels.
    auto finish = std::async(std::launch::async, [] { return error_of([] { video::video_encode_finish(); }); });
    // Still waiting after 300 ms, so the cancel below meets a finish that is under way.
    EXPECT_EQ(finish.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    video::video_encode_cancel();
    ASSERT_EQ(finish.wait_for(kHangLimit), std::future_status::ready);
    // The cancelled finish fails with what the encoder had written to its error output.
    EXPECT_EQ(finish.get(), "stuck encoder");
    EXPECT_TRUE(fs::is_empty(temp_home_.home() / "tmp"));
}

TEST_F(FakeFfmpeg, AFailureReportsTheEncodersTextThatComesAfterItEnds) {
    // The encoder's error output is read by another thread, which may run
    // after the encoder has ended (on a busy machine it runs late; here a
    // child of the encoder writes the text a moment after it): the text is
    // still what the failure says.
    install("[ \"$1\" = -version ] && exit 0\n/bin/cat > /dev/null\n"
            "(/bin/sleep 0.5; echo 'the encoder gave up' >&2) &\nexit 1\n");
    video::video_encode_audio(std::string(100, '\0'), "24000");
    video::video_encode_start((temp_home_.home() / "a.mp4").string(), 10);
    EXPECT_EQ(error_of([] { video::video_encode_finish(); }), "the encoder gave up");
    EXPECT_TRUE(fs::is_empty(temp_home_.home() / "tmp"));
}

TEST_F(FakeFfmpeg, SecondStartEndsAndReapsTheFirst) {
    const fs::path pids = temp_home_.home() / "pids";
    // The process id written by $$ stays the same through exec, so it is that of the program the
    // export started.
    install("[ \"$1\" = -version ] && exit 0\necho $$ >> '" + pids.string() + "'\nexec /bin/sleep 600\n");
    video::video_encode_audio(std::string(100, '\0'), "24000");
    video::video_encode_start((temp_home_.home() / "a.mp4").string(), 10);
    // Its line is whole once the next line break is there.
    ASSERT_TRUE(eventually([&] { return read_text(pids).ends_with('\n'); })) << "the first ffmpeg never started";
    // stoi stops at the line break, so the first line is what is read.
    const pid_t first = std::stoi(read_text(pids));
    write_text(temp_home_.home() / "a.mp4.part", "partial");
    // No cancel and no new narration come before this: the second start must end the first export
    // by itself and can use the narration already sent.
    video::video_encode_start((temp_home_.home() / "b.mp4").string(), 10);
    // Reaped: not even a zombie answers a signal.
    EXPECT_EQ(::kill(first, 0), -1);
    EXPECT_FALSE(fs::exists(temp_home_.home() / "a.mp4.part"));
    video::video_encode_cancel();
    EXPECT_TRUE(fs::is_empty(temp_home_.home() / "tmp"));
}

TEST_F(FakeFfmpeg, ProbeHasATimeLimit) {
    // An ffmpeg that never answers: the probe gives up at its limit (a short
    // one here) instead of waiting for the program to end.
    install("exec /bin/sleep 3600\n");
    // Runs on another thread so that a probe without a working limit fails at the wait below.
    auto probe = std::async(std::launch::async, [] { return video::find_ffmpeg(std::chrono::milliseconds(300)); });
    ASSERT_EQ(probe.wait_for(kHangLimit), std::future_status::ready) << "the probe waited for ffmpeg to end";
    // A program that doesn't answer in time counts as no ffmpeg at all.
    EXPECT_EQ(probe.get(), std::nullopt);
}

}  // namespace
}  // namespace orvik::testing
