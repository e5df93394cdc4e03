// The natural engine behind the speech commands, through the headless tool
// run from a copy of an installation (<temp>/bin/orvik-invoke with its
// resources folder beside it) holding the tiny generated model, and in
// process for what only the process itself can see (its mappings).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app.h"
#include "app/managed_states.h"
#include "app/tts_state.h"
#include "commands/speech/conventions.h"
#include "commands/speech/synthesizer.h"
#include "commands/tts/natural_engine.h"
#include "commands/tts/tts_commands.h"
#include "dispatch/events.h"
#include "json/reader.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "tiny_model.h"

namespace orvik::speech {
namespace {

namespace fs = std::filesystem;
using orvik::testing::read_text;
using orvik::testing::write_text;

// One frame is 1920 samples of 2 bytes, 3840 bytes in all, or 80 ms at the engine's 24000 Hz.
constexpr std::size_t kBytesPerFrame = 1920 * 2;

// Sets up the tool and a small configuration but no model, so each test chooses the model's
// end-of-speech bias through write_tiny_installation or leaves the folder out. Both environment
// variables must be settled before batch() starts the tool, which inherits them.
class NaturalInstallation : public orvik::testing::TempHomeTest {
protected:
    void SetUp() override {
        bin_ = temp_home_.home() / "bin";
        fs::create_directories(bin_);
        std::error_code error;
        fs::create_hard_link(orvik::testing::invoke_tool_path(), bin_ / "orvik-invoke", error);
        if (error) fs::copy_file(orvik::testing::invoke_tool_path(), bin_ / "orvik-invoke");
        write_text(temp_home_.home() / "tiny.yaml", testing::tiny_config_template());
        temp_home_.environment().set("ORVIK_TTS_CONFIG", (temp_home_.home() / "tiny.yaml").string());
        // A value left in the caller's environment would otherwise change the mode of every test
        // here.
        temp_home_.environment().unset("WV_SERIAL");
    }
    fs::path tts() const { return bin_ / "resources" / "tts"; }

    // One answer line per request.
    std::vector<std::string> batch(const std::vector<std::string>& requests) {
        return orvik::testing::run_batch((bin_ / "orvik-invoke").string(), requests);
    }
    // The engine is inserted as raw JSON, so callers pass "\"natural\"" with its quotes, or null
    // without; an empty string leaves the key out. The text is not escaped either. The answer file
    // belongs beside args, not inside it, which is why the last brace is added at the end.
    std::string say(const std::string& text, const std::string& voice, const std::string& answer = {},
                    const std::string& engine = {}) {
        std::string request = fmt::format(R"({{"cmd":"tts_synthesize","args":{{"text":"{}","voice":"{}"{}}})", text, voice,
                                          engine.empty() ? "" : ",\"engine\":" + engine);
        if (!answer.empty()) request += fmt::format(R"(,"answerFile":"{}")", answer);
        return request + "}";
    }
    static std::string raw(std::size_t bytes) { return fmt::format("{{\"raw\":{}}}", bytes); }
    static std::string err(const std::string& text) { return fmt::format("{{\"err\":\"{}\"}}", text); }

    fs::path bin_;
};

TEST_F(NaturalInstallation, SpeaksThroughTheCommands) {
    // The high bias makes the model signal the end of speech at once, which keeps the lengths
    // short and predictable.
    testing::write_tiny_installation(tts(), {.eos_bias = 10.0f});
    const fs::path answer = temp_home_.home() / "answer.pcm";
    const auto lines = batch({
        R"({"cmd":"tts_status"})",
        say("Hello there.", "alba", answer.string()),
        say("Hello there.", "alba", {}, "\"natural\""),
        say(" one two three four five six seven eight nine ten ", "alba", {}, "\"Fast\""),
        say("Hello.", "Alba"),
        say("?! \u2026", "alba"),
        say("?!", "nobody"),
        say("x", "bettina"),
        R"({"cmd":"tts_unload"})",
        say("\u0416", "alba", {}, "null"),
    });
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0],
              "{\"ok\":{\"available\":true,\"engines\":[{\"id\":\"natural\",\"label\":\"Natural sounding\","
              "\"sampleRate\":24000,\"voices\":[{\"id\":\"alba\",\"label\":\"Alba\"}]}]}}");
    // The end of speech fires at the first frame: 5 more below five words, else 3.
    EXPECT_EQ(lines[1], raw(6 * kBytesPerFrame));
    EXPECT_EQ(read_text(answer).size(), 6 * kBytesPerFrame);
    EXPECT_EQ(lines[2], raw(6 * kBytesPerFrame));
    // Ten words give 1 + 3 = 4 frames, and the engine name "Fast" still leads to the natural
    // engine.
    EXPECT_EQ(lines[3], raw(4 * kBytesPerFrame));
    EXPECT_EQ(lines[4], err("Unknown voice: Alba"));
    EXPECT_EQ(lines[5], raw(0));
    // This engine checks the voice name before it looks for something to say, so an unknown voice
    // is refused even for bare punctuation.
    EXPECT_EQ(lines[6], err("Unknown voice: nobody"));
    // bettina is a known name without a voice file in this installation, so the refusal comes from
    // opening the file.
    EXPECT_EQ(lines[7], err("Couldn't load the voice bettina: No such file or directory (os error 2)"));
    EXPECT_EQ(lines[8], "{\"ok\":null}");
    // The request after the unload loads the model again and speaks as before.
    EXPECT_EQ(lines[9], raw(6 * kBytesPerFrame));
}

TEST_F(NaturalInstallation, LongestChunksInSerialModeToo) {
    // The low bias keeps the end of speech from firing, so the chunk runs to its limit of 65
    // frames, 5.2 seconds of sound.
    testing::write_tiny_installation(tts(), {.eos_bias = -10.0f});
    temp_home_.environment().set("WV_SERIAL", "");
    const auto lines = batch({say("Hello there you.", "alba")});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], raw(65 * kBytesPerFrame));
}

TEST_F(NaturalInstallation, MissingOrDamagedModelFolder) {
    const std::string missing = err(kSpeechVoicesMissingText);
    // Text with nothing to speak gets its empty answer even without a model folder; the folder
    // matters once there is something to say.
    EXPECT_EQ(batch({say("Hi.", "alba"), say("...", "alba"), R"({"cmd":"tts_status"})"}),
              (std::vector<std::string>{missing, raw(0), "{\"ok\":{\"available\":false,\"engines\":[]}}"}));
    testing::write_tiny_installation(tts(), {.eos_bias = 10.0f});
    fs::remove(tts() / "voices" / "alba.safetensors");
    // Complete folder, no voice file: no natural engine offered.
    EXPECT_EQ(batch({R"({"cmd":"tts_status"})"}), (std::vector<std::string>{"{\"ok\":{\"available\":false,\"engines\":[]}}"}));
    fs::remove_all(tts() / "voices");
    EXPECT_EQ(batch({say("Hi.", "alba")}), (std::vector<std::string>{missing}));
    fs::create_directories(tts() / "voices");
    write_text(tts() / "voices" / "alba.safetensors", "not a voice");
    // An 8-byte little-endian length of 2 and then "{}" form a safetensors header that lists no
    // tensors. The size 10 is given because the literal contains zero bytes. The voice file is bad
    // too, but the message is about the model, so that is loaded first.
    write_text(tts() / "model.safetensors", std::string("\x02\x00\x00\x00\x00\x00\x00\x00{}", 10));
    const auto damaged = batch({say("Hi.", "alba")});
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].rfind("{\"err\":\"Couldn't load the reading voice: ", 0), 0u) << damaged[0];
    // Puts back a good model, and a good voice with it, so the voice has to be spoiled again
    // afterwards.
    testing::write_tiny_installation(tts(), {.eos_bias = 10.0f});
    write_text(tts() / "voices" / "alba.safetensors", "not a voice");
    const auto bad_voice = batch({say("Hi.", "alba")});
    ASSERT_EQ(bad_voice.size(), 1u);
    EXPECT_EQ(bad_voice[0].rfind("{\"err\":\"Couldn't load the voice alba: invalid safetensors", 0), 0u) << bad_voice[0];
}

// The mappings of this process that show the file.
std::size_t mappings_of(const fs::path& file) {
    // Linux lists one mapping per line with the file's path, so counting the path counts the
    // mappings. One file can have several, which is why callers ask for at least 1 after a load
    // and exactly 0 after an unload.
    const std::string maps = read_text("/proc/self/maps");
    std::size_t count = 0;
    for (std::size_t at = maps.find(file.string()); at != std::string::npos; at = maps.find(file.string(), at + 1))
        ++count;
    return count;
}

TEST(NaturalEngine, UnloadReleasesTheModelAndLoadsAgain) {
    orvik::testing::TempDir dir;
    orvik::testing::EnvironmentGuard environment;
    write_text(dir.path() / "tiny.yaml", testing::tiny_config_template());
    environment.set("ORVIK_TTS_CONFIG", (dir.path() / "tiny.yaml").string());
    testing::write_tiny_installation(dir.path() / "tts", {.eos_bias = 10.0f});
    ResourceRoots roots;
    roots.resource_folder = dir.path();

    dispatch::NullEventSink events;
    app::App app(events);
    // The states must be registered before app.state can hand one out.
    app::register_managed_states(app.states());
    app::TtsState& state = app.state<app::TtsState>();
    const fs::path weights = dir.path() / "tts" / "model.safetensors";
    EXPECT_EQ(mappings_of(weights), 0u);
    // The first synthesis loads the engine, as the mapping counts before and after it show.
    EXPECT_EQ(synthesize_natural(app, "Hello there.", "alba", roots).size(), 6 * kBytesPerFrame);
    EXPECT_GE(mappings_of(weights), 1u);
    state.natural_engine.with([](std::shared_ptr<NaturalEngine>& engine) {
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->voices.size(), 1u);
    });

    // Removing the folder after loading: the missing text, the model stays.
    fs::rename(dir.path() / "tts", dir.path() / "moved");
    // The folder is checked on each request, even while a loaded model could still answer.
    EXPECT_EQ(orvik::testing::error_of([&] { synthesize_natural(app, "Hi.", "alba", roots); }), kSpeechVoicesMissingText);
    // The folder must have its old name back before the unload is checked: the list of mappings
    // shows current paths, so a model still mapped under "moved" would not be counted.
    fs::rename(dir.path() / "moved", dir.path() / "tts");
    state.natural_engine.with([](std::shared_ptr<NaturalEngine>& engine) { EXPECT_TRUE(engine); });

    // No synthesis is running, so the slot is free and is emptied at once instead of being marked.
    tts_unload(state);
    EXPECT_EQ(mappings_of(weights), 0u);  // the weights' memory went back with the model
    state.natural_engine.with([](std::shared_ptr<NaturalEngine>& engine) { EXPECT_FALSE(engine); });
    EXPECT_EQ(synthesize_natural(app, "Hello there.", "alba", roots).size(), 6 * kBytesPerFrame);
    EXPECT_GE(mappings_of(weights), 1u);
}

}  // namespace
}  // namespace orvik::speech
