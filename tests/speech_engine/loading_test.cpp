// Model loading: the built-in configuration's paths, the refusals and the
// texts of missing or damaged files, and the module choices of the loader.
#include <gtest/gtest.h>

#include "speech-model/models/errors.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"
#include "tiny_model.h"

namespace orvik::speech {
namespace {

namespace fs = std::filesystem;
using orvik::testing::error_of;
using orvik::testing::TempDir;
using orvik::testing::write_text;

// Searching backwards from position 0 can match at the very start and nowhere else, so this tests
// for a prefix without scanning the text.
bool begins(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Both helpers return the text of the failure, and build() returns an empty string on success.
// dir_ is declared before built_, so the folder outlives the model built from it.
class Loading : public ::testing::Test {
protected:
    // Loads with the built-in configuration. The model is dropped; the tests look at the text
    // alone, which tells how far loading got.
    std::string load(const fs::path& weights, const fs::path& tokenizer) {
        return error_of([&] { load_speech_model(weights, tokenizer, 0.3f, 1, -4.0f); });
    }
    // Takes the configuration by value, so the paths filled in here stay local. A weights_path set
    // by the caller is kept.
    std::string build(const testing::GeneratedModelOptions& options, Config config = testing::tiny_speech_config()) {
        testing::write_generated_weights(dir_.path() / "w.safetensors", config, options);
        testing::write_generated_tokenizer(dir_.path() / "t.json", 128);
        if (!config.weights_path) config.weights_path = (dir_.path() / "w.safetensors").string();
        config.flow_lm.lookup_table.tokenizer_path = (dir_.path() / "t.json").string();
        // The model is built before emplace replaces the old one, so a failed build leaves the
        // previous model in built_. Check for an empty text before reading it.
        return error_of([&] { built_.emplace(build_model_from_config(config, 0.3f, 1, -4.0f, std::nullopt)); });
    }
    TempDir dir_;
    std::optional<SpeechModel> built_;
};

TEST_F(Loading, FileAndPathRefusals) {
    fs::create_directories(dir_.path() / "sub");
    testing::write_generated_weights(dir_.path() / "sub" / "tiny.safetensors", testing::tiny_speech_config());
    write_text(dir_.path() / "damaged.safetensors", "\x10\x00\x00\x00\x00\x00\x00\x00{\"a\":");
    // Never written, so no load in this test can succeed. The weights cases pass it too and still
    // report the weights' failure, which shows that the weights are opened first.
    const fs::path missing_tokenizer = dir_.path() / "none.json";
    const std::string tokenizer_missing = "Failed to load tokenizer from file: ";

    EXPECT_EQ(load(dir_.path() / "missing.safetensors", missing_tokenizer), "No such file or directory (os error 2)");
    EXPECT_EQ(load("hf://org/model.safetensors", missing_tokenizer),
              "Downloads are not supported; use a local file path: hf://org/model.safetensors");
    // The prefix alone is enough to be refused as a download, while "hf:/x" with one slash is an
    // ordinary path that does not exist.
    EXPECT_EQ(load("hf://", missing_tokenizer), "Downloads are not supported; use a local file path: hf://");
    EXPECT_EQ(load("hf:/x", missing_tokenizer), "No such file or directory (os error 2)");
    EXPECT_TRUE(begins(load(dir_.path() / "damaged.safetensors", missing_tokenizer), "invalid safetensors"));
    // The weights open; the tokenizer is the next step.
    const fs::path tiny = dir_.path() / "sub" / "tiny.safetensors";
    EXPECT_EQ(load(tiny, "hf://org/tokenizer.json"),
              "Downloads are not supported; use a local file path: hf://org/tokenizer.json");
    EXPECT_TRUE(begins(load(tiny, missing_tokenizer), tokenizer_missing)) << load(tiny, missing_tokenizer);
    // Backslashes are read as "/": the same file opens.
    std::string backslashed = tiny.string();
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    // On Linux a backslash is an ordinary character in a file name. Unconverted, this path would
    // give the missing-file text; the tokenizer's text shows that the weights were found.
    EXPECT_TRUE(begins(load(backslashed, missing_tokenizer), tokenizer_missing));
}

TEST_F(Loading, PathsWithQuotesAndLineBreaksStayPaths) {
    // Quotes, line breaks, ": " and "#" have a meaning in YAML, so a path pasted unquoted into a
    // YAML configuration would be cut or misread.
    for (const char* name : {"a\"b", "line\nbreak", "colon: #hash", "'single'"}) {
        const fs::path folder = dir_.path() / name;
        fs::create_directories(folder);
        testing::write_generated_weights(folder / "w.safetensors", testing::tiny_speech_config());
        const std::string text = load(folder / "w.safetensors", folder / "t.json");
        // No t.json is written, so the tokenizer's failure is the expected end; reaching it proves
        // that the weights opened under this name.
        EXPECT_TRUE(begins(text, "Failed to load tokenizer from file: ")) << name << ": " << text;
    }
}

TEST_F(Loading, TinyModelLoadsWithTheEngineSettings) {
    // An assertion, because built_ is empty if the build failed and is dereferenced next.
    ASSERT_EQ(build({}), "");
    const SpeechModel& model = *built_;
    EXPECT_EQ(model.sample_rate, 24000u);
    EXPECT_EQ(model.latent_dim, 8);
    EXPECT_EQ(model.d_model, 32);
    EXPECT_EQ(model.flow_decode_steps, 1u);
    EXPECT_FLOAT_EQ(model.temperature, 0.3f);
    EXPECT_FLOAT_EQ(model.eos_threshold, -4.0f);
    EXPECT_FALSE(model.noise_clamp.has_value());
    // Model width 32 by the wide projection's 16; the narrow form tested below has 8 columns, the
    // latent width.
    EXPECT_EQ(model.speaker_proj_weight.shape(), (Shape{32, 16}));
    EXPECT_TRUE(model.codec.upsample.has_value());
}

TEST_F(Loading, ModuleChoicesAndFailures) {
    ASSERT_EQ(build({.narrow_speaker_projection = true}), "");
    EXPECT_EQ(built_->speaker_proj_weight.shape(), (Shape{32, 8}));
    // The downsampling weights may be absent: the model loads and leaves the module empty. Missing
    // upsampling weights, below, fail the build and are named in the text.
    ASSERT_EQ(build({.with_downsample = false}), "");
    EXPECT_FALSE(built_->codec.downsample.has_value());
    EXPECT_EQ(build({.with_upsample = false}), "cannot find tensor codec.upsample.convtr.convtr.weight");

    Config no_path = testing::tiny_speech_config();
    // Calls the builder directly, since build() would fill in the missing path. The tokenizer is
    // still written, leaving the weights path as the one thing missing.
    no_path.weights_path.reset();
    testing::write_generated_tokenizer(dir_.path() / "t.json", 128);
    no_path.flow_lm.lookup_table.tokenizer_path = (dir_.path() / "t.json").string();
    EXPECT_EQ(error_of([&] { build_model_from_config(no_path, 0.3f, 1, -4.0f, std::nullopt); }),
              "weights_path not specified in config");

    Config wider = testing::tiny_speech_config();
    testing::write_generated_weights(dir_.path() / "w.safetensors", wider);
    wider.weights_path = (dir_.path() / "w.safetensors").string();
    // One entry more than the 128 of the configuration. build() always writes 128 entries, so this
    // case too is put together by hand.
    testing::write_generated_tokenizer(dir_.path() / "t129.json", 129);
    wider.flow_lm.lookup_table.tokenizer_path = (dir_.path() / "t129.json").string();
    EXPECT_EQ(error_of([&] { build_model_from_config(wider, 0.3f, 1, -4.0f, std::nullopt); }),
              "Tokenizer vocab size 129 doesn't match n_bins 128");
}

TEST_F(Loading, SpeakerProjectionOfNeitherWidthFails) {
    // The generated weights again, with the projection stored [32, 5].
    Config config = testing::tiny_speech_config();
    testing::write_generated_weights(dir_.path() / "g.safetensors", config);
    std::vector<std::pair<std::string, Tensor>> tensors;
    {
        const auto generated = WeightFile::open(dir_.path() / "g.safetensors");
        for (const auto& [name, entry] : generated->entries()) {
            const bool projection = name == "flow_lm.speaker_proj_weight";
            // clone() gives each tensor storage of its own, because the list outlives the weight
            // file, which is closed at the end of this block.
            tensors.emplace_back(name, projection ? Tensor::zeros({32, 5}) : generated->tensor(name, entry.shape).clone());
        }
    }
    write_safetensors(dir_.path() / "w.safetensors", tensors);
    testing::write_generated_tokenizer(dir_.path() / "t.json", 128);
    config.weights_path = (dir_.path() / "w.safetensors").string();
    config.flow_lm.lookup_table.tokenizer_path = (dir_.path() / "t.json").string();
    // The text names the narrow shape [32, 8] as expected, although [32, 16] loads as well.
    EXPECT_EQ(error_of([&] { build_model_from_config(config, 0.3f, 1, -4.0f, std::nullopt); }),
              "shape mismatch for flow_lm.speaker_proj_weight: expected [32, 8], found [32, 5]");
}

}  // namespace
}  // namespace orvik::speech
