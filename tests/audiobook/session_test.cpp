// Audiobook sessions: through the headless tool (one process, several
// requests), and with a test speech engine in this process.
#include "commands/audiobook/audiobook.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/audiobook_state.h"
#include "app/managed_states.h"
#include "base/fs_error.h"
#include "commands/speech/conventions.h"
#include "commands/speech/synthesizer.h"
#include "dispatch/events.h"
#include "json/reader.h"
#include "support/file_helpers.h"
#include "support/mp3_frames.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Wraps the path for JSON without escaping, so it must hold no quote or backslash.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
// The two answer shapes of the headless tool. `ok` takes JSON text, so a string would need its own
// quotes; `err` takes plain text and adds them.
json::Value ok(std::string_view value_json) { return json::parse("{\"ok\":" + std::string(value_json) + "}"); }
json::Value err(std::string_view text) { return json::parse("{\"err\":\"" + std::string(text) + "\"}"); }

class AudiobookBatch : public TempHomeTest {
protected:
    fs::path at(const std::string& name) const { return temp_home_.home() / "out" / name; }
};

// The requests run in order in one process and share one audiobook, so each answer depends on
// those before it. The sizes below follow from 48000 bytes of sound a second.
TEST_F(AudiobookBatch, WavAudiobookWithSampleHasExactSizes) {
    const auto answers = invoke_batch({
        R"({"cmd":"audiobook_finish","args":{"cancel":false}})",
        R"({"cmd":"audiobook_open_file","args":{"path":"/tmp/x.wav"}})",
        R"({"cmd":"audiobook_begin","args":{"mp3":false,"samplePath":)" + quoted(at("sample.wav")) +
            R"(,"sampleSeconds":2}})",
        R"({"cmd":"audiobook_add_silence","args":{"ms":10}})",
        R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("one/01.wav")) + "}}",
        R"({"cmd":"audiobook_add_silence","args":{"ms":1500}})",
        R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("02.wav")) + "}}",
        R"({"cmd":"audiobook_add_silence","args":{"ms":1000}})",
        R"({"cmd":"audiobook_add_speech","args":{"text":"Hello.","voice":"alba"}})",
        R"({"cmd":"audiobook_finish","args":{"cancel":false}})",
    });
    ASSERT_EQ(answers.size(), 10u);
    // Finishing with no audiobook begun is no error; it reports zero seconds.
    EXPECT_EQ(answers[0], ok("0.0"));
    EXPECT_EQ(answers[1], err(audiobook::kNoAudiobookText));
    EXPECT_EQ(answers[2], ok("null"));
    // An audiobook has begun but no file is open. The refused 10 ms must not turn up in the total
    // or the sample either.
    EXPECT_EQ(answers[3], err(audiobook::kNoAudiobookFileText));
    EXPECT_EQ(answers[4], ok("null"));
    EXPECT_EQ(answers[5], ok("null"));
    EXPECT_EQ(answers[7], ok("null"));
    // No voices are installed in the test's home, so speech fails, yet the audiobook stays usable
    // and the finish below still succeeds.
    EXPECT_EQ(answers[8], err(speech::kSpeechVoicesMissingText));
    // 1.5 s in the first file and 1 s in the second; the total runs across files.
    EXPECT_EQ(answers[9], ok("2.5"));
    // 1.5 s × 48000 = 72000 bytes. Nothing in this test makes the folder `one`, so opening the
    // file has to.
    EXPECT_EQ(read_text(at("one/01.wav")), audiobook::AudioWriter::wav_header(72000) + std::string(72000, '\0'));
    EXPECT_EQ(read_text(at("02.wav")), audiobook::AudioWriter::wav_header(48000) + std::string(48000, '\0'));
    // The sample holds the first two seconds, across both files.
    EXPECT_EQ(read_text(at("sample.wav")), audiobook::AudioWriter::wav_header(96000) + std::string(96000, '\0'));
}

// The begin request leaves samplePath out and still succeeds, unlike one without sampleSeconds.
TEST_F(AudiobookBatch, Mp3AudiobookDecodesToItsLength) {
    const auto answers = invoke_batch({
        R"({"cmd":"audiobook_begin","args":{"mp3":true,"sampleSeconds":0}})",
        R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("book.mp3")) + "}}",
        R"({"cmd":"audiobook_add_silence","args":{"ms":3000}})",
        R"({"cmd":"audiobook_finish","args":{"cancel":false}})",
    });
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3], ok("3.0"));
    const std::string mp3 = read_text(at("book.mp3"));
    auto frames = mp3_frames(mp3);
    ASSERT_TRUE(frames);
    // 3 s at 44.1 kHz is 114.8 frames of 1152 samples; the no-gap flush
    // leaves the last partial window out.
    EXPECT_GE(frames->size(), 112u);
    // The upper bound is 114.8 rounded up: more frames would mean sound that nobody added.
    EXPECT_LE(frames->size(), 115u);
    for (const auto& f : *frames) {
        EXPECT_EQ(f.kbps, 192u);
        EXPECT_EQ(f.sample_rate, 44100u);
        EXPECT_TRUE(f.mono);
    }
    // A second opinion from a separate decoder, which must be installed at this path. Even 112
    // frames last 2.93 s, so the tolerance of 0.1 s covers the whole range of counts accepted
    // above.
    const ProcessResult probe = run_process(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", at("book.mp3").string()});
    ASSERT_EQ(probe.exit_status, 0) << probe.err;
    const double duration = std::stod(probe.out);
    EXPECT_NEAR(duration, 3.0, 0.1);
}

// Covers both ways to discard an audiobook: a new begin drops the one under way, with its sample
// and two files, and a finish with cancel drops the next.
TEST_F(AudiobookBatch, CancelAndNewBeginDeleteEveryFile) {
    // A plain file where a folder would be needed, so that creating blocker/x.wav must fail.
    write_text(at("blocker"), "x");
    const auto answers = invoke_batch({
        R"({"cmd":"audiobook_begin","args":{"mp3":false,"samplePath":)" + quoted(at("s1.wav")) + R"(,"sampleSeconds":1}})",
        R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("a.wav")) + "}}",
        R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("b.wav")) + "}}",
        R"({"cmd":"audiobook_begin","args":{"mp3":false,"samplePath":null}})",
        R"({"cmd":"audiobook_begin","args":{"mp3":false,"samplePath":null,"sampleSeconds":0}})",
        R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("c.wav")) + "}}",
        R"({"cmd":"audiobook_add_silence","args":{"ms":100}})",
        R"({"cmd":"audiobook_finish","args":{"cancel":true}})",
        R"({"cmd":"audiobook_begin","args":{"mp3":false,"samplePath":)" + quoted(at("blocker/x.wav")) +
            R"(,"sampleSeconds":1}})",
        R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("d.wav")) + "}}",
    });
    ASSERT_EQ(answers.size(), 10u);
    // A begin without sampleSeconds is refused before anything happens.
    ASSERT_TRUE(answers[3].find("err"));
    EXPECT_EQ(answers[3].find("err")->as_string(),
              "invalid args `sampleSeconds` for command `audiobook_begin`: command audiobook_begin missing required key sampleSeconds");
    // This begin is valid and finds the first audiobook unfinished, so s1, a and b are deleted
    // here.
    EXPECT_EQ(answers[4], ok("null"));
    // A cancelled audiobook reports zero seconds, although 100 ms had been added.
    EXPECT_EQ(answers[7], ok("0.0"));
    for (const char* name : {"s1.wav", "a.wav", "b.wav", "c.wav"}) EXPECT_FALSE(fs::exists(at(name))) << name;
    // A failed begin leaves no audiobook.
    ASSERT_TRUE(answers[8].find("err"));
    // Only the start is compared, which leaves the reason after the path open.
    EXPECT_TRUE(answers[8].find("err")->as_string().starts_with("Couldn't create " + at("blocker/x.wav").string()));
    EXPECT_EQ(answers[9], err(audiobook::kNoAudiobookText));
}

// Leaves each file in a different state at exit. The sample is full after 1 of the 1.5 seconds,
// the first file ended when the second was opened, and the second is still open. Both formats are
// tried.
TEST_F(AudiobookBatch, AnAudiobookUnfinishedAtExitLeavesNoFiles) {
    for (const char* mp3 : {"false", "true"}) {
        const std::string kind = std::string(mp3) == "true" ? ".mp3" : ".wav";
        const auto answers = invoke_batch({
            R"({"cmd":"audiobook_begin","args":{"mp3":)" + std::string(mp3) + R"(,"samplePath":)" +
                quoted(at("sample" + kind)) + R"(,"sampleSeconds":1}})",
            R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("01" + kind)) + "}}",
            R"({"cmd":"audiobook_add_silence","args":{"ms":1500}})",
            R"({"cmd":"audiobook_open_file","args":{"path":)" + quoted(at("02" + kind)) + "}}",
            R"({"cmd":"audiobook_add_silence","args":{"ms":500}})",
        });
        ASSERT_EQ(answers.size(), 5u);
        for (const auto& answer : answers) EXPECT_EQ(answer, ok("null"));
        // The program ended without audiobook_finish: every file of it is gone,
        // the finished sample and first file as well.
        for (const char* name : {"sample", "01", "02"}) EXPECT_FALSE(fs::exists(at(name + kind))) << name << kind;
    }
}

// A speech engine that says `pcm` for every text, or fails.
class TestEngine : public speech::Synthesizer {
public:
    // Raw sound at 48000 bytes a second, so its length gives the seconds directly.
    std::string pcm;
    // Any voice but alba throws, which lets a test fail the synthesis itself. Empty text gives no
    // bytes and so adds no time.
    std::string synthesize(app::App&, const std::string& text, const std::string& voice) override {
        if (voice != "alba") throw Error("Unknown voice: " + voice);
        return text.empty() ? std::string() : pcm;
    }
};

// Calls the commands directly, with the test engine in place of the natural one. The registry of
// engines outlives a test, so the destructor puts the earlier engine back.
class AudiobookSpeech : public TempHomeTest {
protected:
    AudiobookSpeech() : app_(events_) {
        app::register_managed_states(app_.states());
        // The bytes are not zero, so that speech can be told from silence in the files: 36000 /
        // 48000 = 0.75 s.
        engine_->pcm = std::string(36000, '\x02');  // 0.75 s
        previous_ = speech::register_synthesizer(speech::kNaturalEngineId, engine_);
    }
    ~AudiobookSpeech() override { speech::register_synthesizer(speech::kNaturalEngineId, previous_); }
    app::AudiobookState& state() { return app_.state<app::AudiobookState>(); }

    // Declared before app_, which is built on it and must be destroyed first.
    dispatch::NullEventSink events_;
    app::App app_;
    std::shared_ptr<TestEngine> engine_ = std::make_shared<TestEngine>();
    std::shared_ptr<speech::Synthesizer> previous_;
};

TEST_F(AudiobookSpeech, SpeechAndSilenceFillFileAndSample) {
    const fs::path dir = temp_home_.home();
    // Synthesis comes first: its failure is reported even without an audiobook.
    EXPECT_EQ(error_of([&] { audiobook::audiobook_add_speech(app_, "Hi.", "nobody"); }), "Unknown voice: nobody");
    // With a known voice synthesis succeeds, and only then is the missing audiobook noticed.
    EXPECT_EQ(error_of([&] { audiobook::audiobook_add_speech(app_, "Hi.", "alba"); }), audiobook::kNoAudiobookText);

    audiobook::audiobook_begin(state(), false, (dir / "sample.wav").string(), 1);
    EXPECT_EQ(error_of([&] { audiobook::audiobook_add_speech(app_, "Hi.", "alba"); }), audiobook::kNoAudiobookFileText);
    audiobook::audiobook_open_file(state(), (dir / "a.wav").string());
    EXPECT_EQ(audiobook::audiobook_add_speech(app_, "Hi.", "alba"), 0.75);
    EXPECT_EQ(audiobook::audiobook_add_speech(app_, "", "alba"), 0.0);
    // 250 ms are 12000 bytes, which bring the sample to 36000 + 12000 = 48000, exactly its one
    // second.
    audiobook::audiobook_add_silence(state(), 250);
    // The sample is full by now, so this speech goes to the file alone.
    EXPECT_EQ(audiobook::audiobook_add_speech(app_, "Hi.", "alba"), 0.75);
    // The sample was finished the moment its second was full.
    EXPECT_EQ(read_text(dir / "sample.wav"),
              audiobook::AudioWriter::wav_header(48000) + std::string(36000, '\x02') + std::string(12000, '\0'));
    // 0.75 + 0.25 + 0.75 s, or 84000 bytes in the file checked next.
    EXPECT_EQ(audiobook::audiobook_finish(state(), false), 1.75);
    EXPECT_EQ(read_text(dir / "a.wav"), audiobook::AudioWriter::wav_header(84000) + std::string(36000, '\x02') +
                                            std::string(12000, '\0') + std::string(36000, '\x02'));
    // The first finish ended the audiobook, so a second one finds nothing to count.
    EXPECT_EQ(audiobook::audiobook_finish(state(), false), 0.0);
}

TEST_F(AudiobookSpeech, AFailedWriteIsNeitherCountedNorLeftInTheFile) {
    const fs::path dir = temp_home_.home();
    audiobook::audiobook_begin(state(), false, std::nullopt, 0);
    audiobook::audiobook_open_file(state(), (dir / "a.wav").string());
    EXPECT_EQ(audiobook::audiobook_add_speech(app_, "Hi.", "alba"), 0.75);
    {
        // The disk fills up a third of the way into the next speech.
        FileSizeLimit full(44 + 36000 + 12000);
        EXPECT_EQ(error_of([&] { audiobook::audiobook_add_speech(app_, "Hi.", "alba"); }),
                  "Couldn't write the audiobook: " + os_error_text(EFBIG));
    }
    // Has to start right after the first speech. Had the 12000 bytes of the failed one stayed,
    // they would stand between the two as nonzero bytes.
    audiobook::audiobook_add_silence(state(), 500);
    // 0.75 s of speech and 0.5 s of silence, 36000 + 24000 = 60000 bytes; the failed speech adds
    // nothing, not even its written third.
    EXPECT_EQ(audiobook::audiobook_finish(state(), false), 1.25);
    EXPECT_EQ(read_text(dir / "a.wav"),
              audiobook::AudioWriter::wav_header(60000) + std::string(36000, '\x02') + std::string(24000, '\0'));
}

TEST_F(AudiobookSpeech, SampleOfZeroSecondsEndsAtTheFirstAdd) {
    const fs::path dir = temp_home_.home();
    audiobook::audiobook_begin(state(), false, (dir / "sample.wav").string(), 0);
    audiobook::audiobook_open_file(state(), (dir / "a.wav").string());
    // Even an add of no length makes the sample notice that it is full.
    audiobook::audiobook_add_silence(state(), 0);
    // Read before the finish, so the header with a data size of zero must already be in place.
    EXPECT_EQ(read_text(dir / "sample.wav"), audiobook::AudioWriter::wav_header(0));
    audiobook::audiobook_finish(state(), false);
}

TEST_F(AudiobookSpeech, AbnormalFailureBreaksTheLock) {
    // An exception of this kind, thrown while the session is locked, makes it unusable for good.
    // An ordinary failure does not: after the failed write in the test above the audiobook carried
    // on.
    EXPECT_THROW(state().session.with([](auto&) -> int { throw std::logic_error("boom"); }), std::logic_error);
    EXPECT_EQ(error_of([&] { audiobook::audiobook_begin(state(), false, std::nullopt, 0); }),
              dispatch::kPoisonedLockText);
    // Cancelling is refused as well, so neither command gets past the broken lock.
    EXPECT_EQ(error_of([&] { audiobook::audiobook_finish(state(), true); }), dispatch::kPoisonedLockText);
}

}  // namespace
}  // namespace orvik::testing
