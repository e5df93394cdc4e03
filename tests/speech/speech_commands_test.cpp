// Dictation and text-to-speech through the headless tool, run from a copy of
// an installation: <temp>/bin/orvik-invoke with its resources folder beside
// it (the engine libraries come from the build tree's resources/dlls).
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dictation/recognizer.h"
#include "commands/dictation/whisper_model_check.h"
#include "commands/fast_g2p/g2p.h"
#include "commands/speech/conventions.h"
#include "commands/tts/fast_engine.h"
#include "json/reader.h"
#include "records/voice_config.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/vits_models.h"

namespace fs = std::filesystem;
using namespace orvik;
using orvik::testing::ProcessResult;
using orvik::testing::run_process;

namespace {

// Creates missing parent folders and replaces a file that is already there, so a test can write
// the same path again to move on to its next case. Binary mode keeps bytes such as \xff unchanged.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kDictionary =
    "hello  HH AH0 L OW1\n"
    "world  W ER1 L D\n";

// Ids of the voice: the begin, pad and end marks and the symbols of
// "həlˈoʊ, wˈɜːld".
const char* const kVoiceSettings = R"({
  "audio": {"sample_rate": 22050},
  "phoneme_id_map": {"^": [1], "_": [0], "$": [2], " ": [3], ",": [4],
    "h": [20], "ə": [21], "l": [22], "ˈ": [23], "o": [24], "ʊ": [25],
    "w": [26], "ɜ": [27], "ː": [28], "d": [29], "ab": [99]},
  "inference": {"noise_scale": 0.5, "length_scale": 1.0, "noise_w": 0.25}
})";

// Each test starts with the tool alone in bin and no resources folder; the install helpers and
// write_file then add the pieces a case needs. Every run() is a new process, so an engine loaded
// by one is gone by the next, while the requests of one batch() share a process.
class Installation : public orvik::testing::TempHomeTest {
protected:
    void SetUp() override {
        bin_ = temp_home_.home() / "bin";
        fs::create_directories(bin_);
        const fs::path tool = bin_ / "orvik-invoke";
        std::error_code error;
        // A hard link is quick and gives the tool a path of its own inside bin, next to the folder
        // the tests fill. Linking can fail, for instance across file systems, and then the tool is
        // copied.
        fs::create_hard_link(orvik::testing::invoke_tool_path(), tool, error);
        if (error) fs::copy_file(orvik::testing::invoke_tool_path(), tool);
    }
    fs::path resources() const { return bin_ / "resources"; }

    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {}) {
        return run_process((bin_ / "orvik-invoke").string(), args, input);
    }
    // Gives back standard output whole, with its final newline, which is why callers compare with
    // text such as "null\n". A failed expectation is recorded but does not stop the test.
    std::string ok(const std::string& command, const std::string& args = "{}") {
        ProcessResult r = run({command, args});
        EXPECT_EQ(r.exit_status, 0) << command << ": " << r.err;
        return r.out;
    }
    // The counterpart for refusals: expects exit status 1 and gives back standard error less one
    // final newline, so callers can compare with the bare message.
    std::string error(const std::string& command, const std::string& args = "{}") {
        ProcessResult r = run({command, args});
        EXPECT_EQ(r.exit_status, 1) << command << ": " << r.out;
        if (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
        return r.err;
    }
    // One answer line per request of a batch.
    std::vector<std::string> batch(const std::vector<std::string>& requests) {
        return orvik::testing::run_batch((bin_ / "orvik-invoke").string(), requests);
    }

    // Puts a generated model under the file name of the amy voice. The tests expect 4 samples per
    // id from quiet4.onnx and 4096 from quiet4096.onnx. Overwriting is allowed, so a model already
    // in place can be replaced.
    void install_fast_voice(const char* model = "quiet4.onnx") {
        orvik::testing::TempDir models;
        orvik::testing::make_vits_models(models.path());
        write_file(resources() / "fast" / "cmudict.dict", kDictionary);
        fs::copy_file(models.path() / model, resources() / "fast" / "en_US-amy-medium.onnx",
                      fs::copy_options::overwrite_existing);
        write_file(resources() / "fast" / "en_US-amy-medium.onnx.json", kVoiceSettings);
    }

    // The default encoder text is one the fake recogniser accepts; a test passes other bytes to
    // have the load refused.
    void install_whisper(const std::string& encoder = "fake-whisper encoder") {
        write_file(resources() / "whisper" / "base.en-encoder.int8.onnx", encoder);
        write_file(resources() / "whisper" / "base.en-decoder.int8.onnx", "fake-whisper decoder");
        write_file(resources() / "whisper" / "base.en-tokens.txt", "a 0\nb 1\n");
    }
    // Installs the fake under the file name of the sherpa-onnx C library; without this step a test
    // meets the real library. Call it once per test, because copy_file without options fails when
    // the target exists.
    void install_fake_recognizer() {
        fs::create_directories(resources() / "dlls");
        fs::copy_file(ORVIK_FAKE_RECOGNIZER, resources() / "dlls" / "libsherpa-onnx-c-api.so");
    }

    fs::path bin_;
};

// The PCM the quiet ramp models give for these ids: (id*k/1024 + bias)/64.
std::string quiet_pcm(const std::vector<std::int64_t>& ids, int frame) {
    // The bias depends on the three inference values of kVoiceSettings and on the number of ids,
    // so matching samples show that all of these reached the model.
    const float bias = orvik::testing::ramp_bias(0.5f, 1.0f, 0.25f, static_cast<long long>(ids.size()));
    // With 4 samples per id the ramp climbs by id/1024 a sample. With 4096 it climbs 4096 times
    // more slowly, so even k = 4095 adds less than id/1024.
    const float step = frame == 4 ? 1024.0f : 1024.0f * 4096.0f;
    std::vector<float> samples;
    for (std::int64_t id : ids) {
        // For id 20 in a frame of 4, k = 3 adds 20 * 3/1024 = 0.0586 to the bias, and the sum is
        // divided by 64. Callers compare bytes, so the order of these float operations matters.
        for (int k = 0; k < frame; ++k) samples.push_back((id * (k / step) + bias) * (1 / 64.0f));
    }
    return speech::samples_to_pcm16(samples);
}

// Builds the expected ids with the library's own steps: normalise the text, look up its phonemes,
// map them to ids. FastSynthesisGivesTheModelsSamples pins the result for one text to a list
// written out in full.
std::vector<std::int64_t> voice_ids(const std::string& text) {
    const auto dictionary = fast_g2p::parse_pronunciation_dict(kDictionary);
    records::VoiceConfig config = rec::from_text<records::VoiceConfig>(kVoiceSettings);
    return speech::phonemes_to_ids(fast_g2p::text_to_phonemes(dictionary, speech::normalize_speech_text(text)),
                                   records::phoneme_lookup(config));
}

// ---- text to speech -------------------------------------------------------------

TEST_F(Installation, TtsStatusListsOnlyInstalledVoices) {
    EXPECT_EQ(ok("tts_status"), "{\"available\":false,\"engines\":[]}\n");
    write_file(resources() / "fast" / "en_US-amy-medium.onnx", "model");
    EXPECT_EQ(ok("tts_status"), "{\"available\":false,\"engines\":[]}\n");  // no dictionary: no folder
    write_file(resources() / "fast" / "cmudict.dict", kDictionary);
    EXPECT_EQ(ok("tts_status"), "{\"available\":false,\"engines\":[]}\n");  // settings missing
    // Presence is enough for the status: the model is plain text and the settings are an empty
    // object, yet the voice is listed with a sample rate of 22050.
    write_file(resources() / "fast" / "en_US-amy-medium.onnx.json", "{}");
    EXPECT_EQ(ok("tts_status"),
              "{\"available\":true,\"engines\":[{\"id\":\"fast\",\"label\":\"Fast\",\"sampleRate\":22050,"
              "\"voices\":[{\"id\":\"amy\",\"label\":\"Amy\"}]}]}\n");
}

TEST_F(Installation, FastSynthesisGivesTheModelsSamples) {
    install_fast_voice();
    const std::vector<std::int64_t> ids = voice_ids("Hello, world");
    // The begin mark 1 comes first, each symbol is followed by the pad 0, and the end mark 2
    // closes the list. The 14 symbols therefore give 1 + 14 * 2 + 1 = 30 ids.
    ASSERT_EQ(ids, (std::vector<std::int64_t>{1, 20, 0, 21, 0, 22, 0, 23, 0, 24, 0, 25, 0, 4, 0, 3, 0, 26, 0, 23, 0,
                                              27, 0, 28, 0, 22, 0, 29, 0, 2}));
    const fs::path answer = temp_home_.home() / "answer.pcm";
    // The first text has outer spaces and a dash, yet must give the ids of "Hello, world", so
    // normalising trims it and reads the dash as a comma. The last has nothing to speak and gets
    // an empty answer even though its voice does not exist.
    const auto lines = batch({
        R"({"cmd":"tts_synthesize","args":{"text":"  Hello\u2014world ","voice":"amy","engine":"fast"},"answerFile":")" +
            answer.string() + "\"}",
        R"({"cmd":"tts_unload"})",
        R"({"cmd":"tts_synthesize","args":{"text":"?! ...","voice":"nobody","engine":"fast"}})",
    });
    ASSERT_EQ(lines.size(), 3u);
    // 30 ids of 4 samples, 2 bytes each, make 240 bytes. The answer line carries just this count,
    // because the samples themselves go to the answer file.
    EXPECT_EQ(lines[0], fmt::format("{{\"raw\":{}}}", ids.size() * 4 * 2));
    EXPECT_EQ(read_file(answer), quiet_pcm(ids, 4));
    EXPECT_EQ(lines[1], "{\"ok\":null}");
    EXPECT_EQ(lines[2], "{\"raw\":0}");
}

TEST_F(Installation, LongSpeechTakesTheBufferTheLibraryAsksFor) {
    install_fast_voice("quiet4096.onnx");
    std::string text;
    for (int i = 0; i < 12; ++i) text += "hello world ";
    const std::vector<std::int64_t> ids = voice_ids(text);
    // 661500 samples are 30 seconds at the voice's 22050 Hz. The assertion stops the test if the
    // text ever becomes too short to go past that length.
    ASSERT_GT(ids.size() * 4096, 661500u);
    ProcessResult r = run({"tts_synthesize", R"({"text":")" + text + R"(","voice":"amy","engine":"fast"})"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Outside a batch the samples come straight out on standard output instead of being counted in
    // a JSON line.
    EXPECT_EQ(r.out, quiet_pcm(ids, 4096));
}

// The cases follow the order of the checks: each one repairs what the previous one tripped over,
// so the next message can appear. Moving a step changes which message comes first.
TEST_F(Installation, FastSynthesisErrors) {
    // Nothing is installed yet, so this answer shows that the voice name is checked before the
    // files, and that its case matters.
    EXPECT_EQ(error("tts_synthesize", R"({"text":"Hi","voice":"Amy","engine":"fast"})"), "Unknown voice: Amy");
    EXPECT_EQ(error("tts_synthesize", R"({"text":"Hi","voice":"amy","engine":"fast"})"),
              "The fast reading voices are missing from this installation of Morvane.");
    write_file(resources() / "fast" / "en_US-amy-medium.onnx", "model");
    write_file(resources() / "fast" / "cmudict.dict", kDictionary);
    EXPECT_EQ(error("tts_synthesize", R"({"text":"Hi","voice":"amy","engine":"fast"})"),
              "The fast reading voice is incomplete (missing en_US-amy-medium).");
    write_file(resources() / "fast" / "en_US-amy-medium.onnx.json", "{}");
    // The reader's own message follows the prefix (its position is the reader's).
    EXPECT_EQ(error("tts_synthesize", R"({"text":"Hi","voice":"amy","engine":"fast"})")
                  .rfind("The voice settings are unreadable: missing field `phoneme_id_map` at line 1", 0),
              0u);
    write_file(resources() / "fast" / "en_US-amy-medium.onnx.json", "\xff");
    EXPECT_EQ(error("tts_synthesize", R"({"text":"Hi","voice":"amy","engine":"fast"})"),
              "Couldn't read the voice settings: stream did not contain valid UTF-8");
    // The settings are good now, so what fails is the model file, which still holds the plain text
    // "model".
    write_file(resources() / "fast" / "en_US-amy-medium.onnx.json", kVoiceSettings);
    EXPECT_EQ(error("tts_synthesize", R"({"text":"Hi","voice":"amy","engine":"fast"})"),
              "Couldn't load the fast reading voice.");
    // The model file is still unusable, so getting this message instead of the previous one shows
    // that the dictionary is read before the model is loaded.
    write_file(resources() / "fast" / "cmudict.dict", "\xC3");
    EXPECT_EQ(error("tts_synthesize", R"({"text":"Hi","voice":"amy","engine":"fast"})"),
              "Couldn't read the pronunciation dictionary: stream did not contain valid UTF-8");
}

TEST_F(Installation, OnlyTheExactIdFastPicksTheFastEngine) {
    install_fast_voice();
    // The fast voice is installed, so a request that reached the fast engine would not end in this
    // message. Another letter case, no engine, null and an empty name all lead to the natural
    // engine, whose files are absent here.
    for (const char* engine : {R"(,"engine":"Fast")", "", R"(,"engine":null)", R"(,"engine":"")"}) {
        EXPECT_EQ(error("tts_synthesize", std::string(R"({"text":"Hello","voice":"alba")") + engine + "}"),
                  "The speech voices are missing from this installation of Morvane.")
            << engine;
    }
    // For a missing voice or an engine of the wrong type the test looks just for the field's name
    // in the message, leaving the rest of the wording open.
    EXPECT_NE(error("tts_synthesize", R"({"text":"Hello","engine":"fast"})").find("voice"), std::string::npos);
    EXPECT_NE(error("tts_synthesize", R"({"text":"Hello","voice":"amy","engine":5})").find("engine"),
              std::string::npos);
    // Unloading succeeds when nothing has been loaded, since this run is a fresh process.
    EXPECT_EQ(ok("tts_unload"), "null\n");
}

TEST(FastEngine, PhonemesToIds) {
    records::VoiceConfig config = rec::from_text<records::VoiceConfig>(
        R"({"phoneme_id_map": {"^": [1], "_": [0], "$": [2], "a": [10], "b": [11, 12], "ab": [99], "c": []},
            "inference": {"noise_scale": 0, "length_scale": 0, "noise_w": 0}})");
    const auto map = records::phoneme_lookup(config);
    // Of the seven keys, "ab" is dropped because it is longer than one character and "c" because
    // it has no ids.
    EXPECT_EQ(map.size(), 5u);
    // The text is read character by character, so the entry "ab" with id 99 plays no part. Of the
    // two ids of "b" the first, 11, is used.
    EXPECT_EQ(speech::phonemes_to_ids("ab", map), (std::vector<std::int64_t>{1, 10, 0, 11, 0, 2}));
    // An unknown character is skipped together with its pad, so "axb" gives the same ids as "ab".
    EXPECT_EQ(speech::phonemes_to_ids("axb", map), (std::vector<std::int64_t>{1, 10, 0, 11, 0, 2}));
    EXPECT_EQ(speech::phonemes_to_ids("", map), (std::vector<std::int64_t>{1, 2}));
    // A map without the begin, pad and end marks simply yields none of them. The literal below is
    // split because "\x88a" would be read as one longer hex escape.
    const speech::PhonemeIdMap bare{{U'a', 10}, {U'\u02C8', 7}};
    EXPECT_EQ(speech::phonemes_to_ids("\xCB\x88" "a?", bare), (std::vector<std::int64_t>{7, 10}));
}

// Voice threads stay between 2 and 4 and recogniser threads between 2 and 8. A processor count of
// 0 is raised to 2 like a count of 1.
TEST(FastEngine, ThreadCounts) {
    EXPECT_EQ(speech::fast_voice_threads(0), 2);
    EXPECT_EQ(speech::fast_voice_threads(1), 2);
    EXPECT_EQ(speech::fast_voice_threads(3), 3);
    EXPECT_EQ(speech::fast_voice_threads(16), 4);
    EXPECT_EQ(speech::recognizer_threads(0), 2);
    EXPECT_EQ(speech::recognizer_threads(1), 2);
    EXPECT_EQ(speech::recognizer_threads(16), 8);
}

TEST(FastEngine, VoicesUseTheProcessorsThisProcessMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // Collects the numbers of the allowed processors, which need not start at 0 or be consecutive.
    // With processors 2, 3 and 6 allowed, the one-processor case pins the thread to 2.
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    // As under "taskset -c N": one processor, however many the machine has.
    struct Case {
        std::size_t processors;
        std::int32_t threads;
    } cases[] = {{1, 2}, {3, 3}, {cpus.size(), std::clamp<std::int32_t>(static_cast<std::int32_t>(cpus.size()), 2, 4)}};
    for (const auto& c : cases) {
        // A machine that allows fewer processors than the case needs cannot run it; with two
        // allowed, the case of three is passed over.
        if (c.processors > cpus.size()) continue;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (std::size_t i = 0; i < c.processors; ++i) CPU_SET(cpus[i], &narrowed);
        ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        EXPECT_EQ(speech::process_hardware_threads(), c.processors);
        EXPECT_EQ(speech::fast_voice_open_threads(), c.threads) << c.processors;
    }
    // The narrowed set would otherwise stay in force for the tests that run later in this process.
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

TEST(FastEngine, MissingLibraryIsReported) {
    orvik::testing::TempDir empty;
    speech::ResourceRoots roots{empty.path(), empty.path() / "resources", std::nullopt};
    try {
        speech::load_fast_voice_engine(roots);
    } catch (const Error& e) {
        // Once a library is bound in this process it is reused, whatever
        // the folders; otherwise nothing is found.
        EXPECT_STREQ(e.what(), "The fast voice engine (morvane_vits) is missing from this installation of Morvane.");
    }
}

// ---- dictation -------------------------------------------------------------------

std::string samples_json(const std::vector<float>& samples) {
    std::string out = "{\"samples\":[";
    // The comma goes before each sample but the first, so an empty recording gives an empty list.
    // fmt writes the shortest text that reads back as the same float, so the levels reach the tool
    // exactly.
    for (std::size_t i = 0; i < samples.size(); ++i) out += (i ? "," : "") + fmt::format("{}", samples[i]);
    return out + "]}";
}

TEST_F(Installation, DictationStatusNeedsAllThreeFiles) {
    EXPECT_EQ(ok("dictation_status"), "{\"available\":false}\n");
    install_whisper();
    EXPECT_EQ(ok("dictation_status"), "{\"available\":true}\n");
    // A folder takes the place of the token file: the name still exists, but the status wants a
    // regular file.
    fs::remove(resources() / "whisper" / "base.en-tokens.txt");
    fs::create_directory(resources() / "whisper" / "base.en-tokens.txt");
    EXPECT_EQ(ok("dictation_status"), "{\"available\":false}\n");
}

TEST_F(Installation, DictationLoadErrors) {
    EXPECT_EQ(error("dictation_load"), "The speech model is missing from this installation of Morvane.");
    EXPECT_EQ(error("dictation_transcribe", R"({"samples":[0]})"),
              "The speech model is missing from this installation of Morvane.");
    // The model is missing here too, yet the message is about the samples, so the arguments are
    // read before the model is looked for.
    EXPECT_NE(error("dictation_transcribe", R"({"samples":[0,"a"]})").find("samples"), std::string::npos);
    EXPECT_EQ(ok("dictation_unload"), "null\n");
}

TEST_F(Installation, TheRealRecognizerRefusesMissingAndDamagedModelsCleanly) {
    install_whisper(std::string(4000, '\x07'));  // not a model: the library throws inside
    EXPECT_EQ(error("dictation_load"), "Couldn't load the speech model: Failed to create recognizer");
    // As with the status, a folder in place of the decoder counts as a missing file, and the load
    // stops before the library is asked.
    fs::remove(resources() / "whisper" / "base.en-decoder.int8.onnx");
    fs::create_directory(resources() / "whisper" / "base.en-decoder.int8.onnx");
    EXPECT_EQ(error("dictation_load"), "The speech model is missing from this installation of Morvane.");
    // Both requests go to one process: the failed transcription, which tries to load the model
    // itself, must leave the tool able to answer the second.
    const auto lines = batch({R"({"cmd":"dictation_transcribe","args":{"samples":[0,1,-1]}})",
                              R"({"cmd":"dictation_status"})"});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "{\"err\":\"The speech model is missing from this installation of Morvane.\"}",
                         "{\"ok\":{\"available\":false}}"}));
}

// The metadata of a Whisper encoder that the recogniser accepts (English only).
const std::vector<std::string> kWhisperMetadata = {
    "n_mels=80",    "n_text_layer=4", "n_text_ctx=448",   "n_text_state=384", "n_vocab=3",
    "sot=0",        "eot=1",          "blank_id=2",       "translate=2",      "transcribe=2",
    "is_multilingual=0", "no_timestamps=2", "no_speech=2", "sot_sequence=0"};

// A valid ONNX model (python3-onnx) with that custom metadata.
void write_metadata_model(const fs::path& file, const std::vector<std::string>& metadata) {
    fs::create_directories(file.parent_path());
    // The script gets the output path first and then each "key=value" pair as an argument of its
    // own. With no pairs the model has no custom metadata.
    std::vector<std::string> args = {std::string(ORVIK_SOURCE_DIR) + "/tests/speech/make_metadata_model.py",
                                     file.string()};
    args.insert(args.end(), metadata.begin(), metadata.end());
    const ProcessResult made = run_process("/usr/bin/python3", args);
    // ASSERT_EQ leaves just this helper, not the calling test, and needs a function that returns
    // void.
    ASSERT_EQ(made.exit_status, 0) << made.err;
}

TEST_F(Installation, TheRealRecognizerRefusesAForeignOnnxModelWithoutEndingTheProgram) {
    // Token texts in base64, as the recogniser reads them.
    write_file(resources() / "whisper" / "base.en-tokens.txt", "YQ== 0\nYg== 1\nYw== 2\n");
    // The decoder carries no metadata in any case, and the last case still loads, so the refusals
    // here are about the encoder alone.
    write_metadata_model(resources() / "whisper" / "base.en-decoder.int8.onnx", {});
    struct Case {
        std::vector<std::string> metadata;
        std::string answer;
    } cases[] = {
        {{}, R"({"err":"Couldn't load the speech model: base.en-encoder.int8.onnx is not a Whisper encoder: it has no \"n_mels\""})"},
        {{"n_mels=80", "n_text_layer=-1"},
         R"({"err":"Couldn't load the speech model: base.en-encoder.int8.onnx is not a Whisper encoder: its \"n_text_layer\" is negative"})"},
        {[] {
             // Replaces the last entry, so sot_sequence must stay at the end of kWhisperMetadata.
             // The semicolon is what makes the list unreadable, as the numbers are separated by
             // commas.
             auto m = kWhisperMetadata;
             m.back() = "sot_sequence=1;2";
             return m;
         }(),
         R"({"err":"Couldn't load the speech model: base.en-encoder.int8.onnx is not a Whisper encoder: its \"sot_sequence\" is not a list of numbers"})"},
        {kWhisperMetadata, R"({"ok":null})"},
    };
    for (const auto& c : cases) {
        write_metadata_model(resources() / "whisper" / "base.en-encoder.int8.onnx", c.metadata);
        // The program goes on after the refusal and answers the next request.
        const auto lines = batch({R"({"cmd":"dictation_load"})", R"({"cmd":"dictation_status"})"});
        // The status stays available even after a refused load, because it goes by the files being
        // there and not by whether they can be used.
        EXPECT_EQ(lines, (std::vector<std::string>{c.answer, "{\"ok\":{\"available\":true}}"}))
            << c.metadata.size();
    }
}

TEST(WhisperModelCheck, MetadataTheRecognizerWouldEndTheProgramFor) {
    auto with = [](std::vector<std::pair<std::string, std::string>> changes) {
        speech::ModelMetadata m;
        for (const std::string& pair : kWhisperMetadata) {
            // Splits at the first equals sign: "n_mels=80" becomes the key n_mels with the value
            // 80.
            const auto eq = pair.find('=');
            m[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        for (auto& [key, value] : changes) {
            if (value == "<none>") m.erase(key);
            else m[key] = value;
        }
        return m;
    };
    using Fault = std::optional<std::string>;
    // No fault means the metadata is accepted. Empty pieces are skipped in number lists but
    // counted in the language codes: "5,,6" matches "en,de", two and two, while "5,6" against
    // "en,,de" is two against three. The language lists are required once is_multilingual is 1.
    struct Case {
        std::vector<std::pair<std::string, std::string>> changes;
        Fault fault;
    } cases[] = {
        {{}, std::nullopt},
        {{{"no_speech", "<none>"}}, "it has no \"no_speech\""},
        {{{"sot", ""}}, "it has no \"sot\""},
        {{{"eot", "-3"}}, "its \"eot\" is negative"},
        // Read as C's atoi does: not a number is 0, trailing text is ignored.
        {{{"n_vocab", "many"}, {"n_mels", "80x"}, {"n_text_ctx", " +7"}}, std::nullopt},
        {{{"sot_sequence", ""}}, "it has no \"sot_sequence\""},
        {{{"sot_sequence", "1,,-2,+3,"}}, std::nullopt},
        {{{"sot_sequence", "1.5"}}, "its \"sot_sequence\" is not a list of numbers"},
        {{{"sot_sequence", "1,-"}}, "its \"sot_sequence\" is not a list of numbers"},
        {{{"is_multilingual", "1"}}, "it has no \"all_language_tokens\""},
        {{{"is_multilingual", "1"}, {"all_language_tokens", "5,x"}}, "its \"all_language_tokens\" is not a list of numbers"},
        {{{"is_multilingual", "1"}, {"all_language_tokens", "5,6"}}, "it has no \"all_language_codes\""},
        {{{"is_multilingual", "1"}, {"all_language_tokens", "5,,6"}, {"all_language_codes", "en,de"}}, std::nullopt},
        {{{"is_multilingual", "1"}, {"all_language_tokens", "5,6"}, {"all_language_codes", "en,,de"}},
         "its \"all_language_tokens\" and \"all_language_codes\" differ in length"},
    };
    for (const auto& c : cases) EXPECT_EQ(speech::whisper_metadata_fault(with(c.changes)), c.fault) << c.changes.size();
    // With everything missing the answer names n_mels, so that key is checked first and the check
    // stops at its first fault.
    EXPECT_EQ(speech::whisper_metadata_fault({}), Fault("it has no \"n_mels\""));
}

TEST_F(Installation, TranscribesThroughTheRecognizerAndTrims) {
    install_whisper();
    install_fake_recognizer();
    std::vector<float> samples(16000, 0.0f);
    // The fake answers one word per stretch of sound, "w" and the level in hundredths without its
    // sign: 0.25 gives w25 and -0.5 gives w50.
    std::fill(samples.begin() + 1000, samples.begin() + 3000, 0.25f);
    std::fill(samples.begin() + 5000, samples.begin() + 6000, -0.5f);
    // The first request loads the model by itself, and the last one has to load it again after the
    // unload. An empty recording gives empty text. In 0, 1, -1 the change of level starts a new
    // word, hence w100 twice.
    const auto lines = batch({R"({"cmd":"dictation_transcribe","args":)" + samples_json(samples) + "}",
                              R"({"cmd":"dictation_load"})", R"({"cmd":"dictation_unload"})",
                              R"({"cmd":"dictation_transcribe","args":{"samples":[]}})",
                              R"({"cmd":"dictation_transcribe","args":{"samples":[0,1,-1]}})"});
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"ok\":\"w25 w50\"}", "{\"ok\":null}", "{\"ok\":null}",
                                               "{\"ok\":\"\"}", "{\"ok\":\"w100 w100\"}"}));
}

TEST_F(Installation, LongDictationIsRecognisedInWindowsAndJoined) {
    install_whisper();
    install_fake_recognizer();
    // 70 seconds: 35 words of 1.5 s, each followed by 0.5 s of silence.
    std::vector<float> samples;
    std::string expected;
    for (int i = 0; i < 35; ++i) {
        // Levels run from 5 to 39, so each word is different. A word lost, cut in two by a window
        // edge or joined in the wrong order would show in the text.
        const int amplitude = 5 + i;
        samples.insert(samples.end(), 24000, amplitude / 100.0f);
        samples.insert(samples.end(), 8000, 0.0f);
        expected += (i ? " w" : "w") + std::to_string(amplitude);
    }
    // Too long for a command line: through a batch on standard input.
    const auto lines = batch({R"({"cmd":"dictation_transcribe","args":)" + samples_json(samples) + "}"});
    EXPECT_EQ(lines, std::vector<std::string>{"{\"ok\":\"" + expected + "\"}"});
}

// Checks the fake itself: it looks at the encoder's content and fails in the same words as the
// real library.
TEST_F(Installation, TheFakeRecognizerRefusesAForeignModel) {
    install_whisper("not the fake model");
    install_fake_recognizer();
    EXPECT_EQ(error("dictation_load"), "Couldn't load the speech model: Failed to create recognizer");
}

TEST(DictationWindows, CutAtQuietPointsWithinTheLimit) {
    // 480000 samples are 30 seconds at 16000 Hz. A recording of that length stays whole, although
    // the windows of a longer one are kept to 28 seconds. Each pair is an offset and a count.
    std::vector<float> short_recording(480000, 0.5f);
    EXPECT_EQ(speech::dictation_windows(short_recording),
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 480000}}));
    // An empty recording still gives one window, of length zero, rather than an empty list.
    EXPECT_EQ(speech::dictation_windows({}), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    // Loud throughout but for one quiet stretch at 25 s.
    std::vector<float> loud(16000 * 50, 0.5f);
    // The quiet stretch is 640 samples, or 40 ms, long. The checks accept a cut anywhere inside
    // it, and the second window must take up exactly there and run to the end.
    std::fill(loud.begin() + 400000, loud.begin() + 400640, 0.0f);
    const auto windows = speech::dictation_windows(loud);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].first, 0u);
    EXPECT_GE(windows[0].second, 400000u);
    EXPECT_LE(windows[0].second, 400640u);
    EXPECT_EQ(windows[1].first, windows[0].second);
    EXPECT_EQ(windows[1].first + windows[1].second, loud.size());
    // Nothing quiet: every window ends by 28 s, and all samples are covered.
    std::vector<float> noise(16000 * 95);
    // A full-strength tone that repeats about every 126 samples, so no stretch of it is quieter
    // than the rest.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(i * 0.05f);
    std::size_t covered = 0;
    for (const auto& [offset, count] : speech::dictation_windows(noise)) {
        // Each window must begin where the previous one ended, which rules out gaps and overlaps.
        // 95 seconds are 1520000 samples, so at 448000 or fewer each there are at least four
        // windows.
        EXPECT_EQ(offset, covered);
        EXPECT_LE(count, 448000u);
        covered += count;
    }
    EXPECT_EQ(covered, noise.size());
}

}  // namespace
