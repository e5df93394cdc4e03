// The generated samples, to the last bit, against checksums recorded from
// the generation loop before its first audio was made faster: the loop, its
// decoder thread, the shared products and the work done while loading may
// change how fast the samples come, never which samples. Each case runs
// threaded (the generating thread helping decode the first block, and not)
// and serially; on the tiny generated model also with small product
// blocks (other calls, so other checksums), so that its products are shared
// between the two threads, and on the full-size one (the shapes of the
// shipped model, whose large products are shared at their own blocks), with
// its weights stored as 32-bit floats and as bfloat16 (the 16-bit products'
// own path, widened inside them).
//
// The checksums hold for the OpenBLAS kernels they were recorded with
// (kRecordedKernels); another processor's kernels may round differently, and
// there the test is skipped, naming the kernels it found.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "speech-model/models/flow_lm.h"
#include "speech-model/tensor/ops.h"
#include "speech-model/tts_model/generation.h"
#include "support/temp_home.h"
#include "tiny_model.h"

namespace orvik::speech {
namespace {

using orvik::testing::TempDir;

// The kernels OpenBLAS chose for the processor the checksums were recorded
// on (an AMD EPYC with AVX2).
constexpr const char* kRecordedKernels = "Haswell";

// The kernels OpenBLAS chooses here (the library the products load).
std::string blas_kernels() {
    void* library = ::dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return "none";
    auto* corename = reinterpret_cast<char* (*)()>(::dlsym(library, "openblas_get_corename"));
    std::string name = corename != nullptr ? corename() : "unknown";
    ::dlclose(library);
    return name;
}

#define SKIP_UNLESS_RECORDED_KERNELS()                                                             \
    if (const std::string kernels = blas_kernels(); kernels != kRecordedKernels)                   \
    GTEST_SKIP() << "the checksums were recorded with OpenBLAS's " << kRecordedKernels << " kernels, " \
                 << "this processor's are " << kernels

// FNV-1a over the samples' bits.
std::uint64_t checksum(const Tensor& audio) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (float s : audio.to_vector()) {
        const auto bits = std::bit_cast<std::uint32_t>(s);
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

// Small product blocks cut every product differently (other OpenBLAS calls,
// other roundings), so they have checksums of their own; with them even the
// tiny model's products are shared with the decoder thread.
// DecoderAlone: threaded, the first block left to the decoder thread (the
// generating thread does not help decode it).
enum class Mode { Threaded, Serial, SharedProducts, SerialSmallBlocks, DecoderAlone };

struct Spoken {
    std::uint64_t samples = 0;
    std::uint64_t checksum = 0;
};

Spoken speak(const SpeechModel& model, const VoiceState& voice, const char* text, std::uint64_t seed, Mode mode) {
    std::optional<ProductBlocking> previous;
    if (mode == Mode::SharedProducts || mode == Mode::SerialSmallBlocks) previous = set_product_blocking({.vector_rows = 4, .min_shared_work = 1});
    struct Restore {
        std::optional<ProductBlocking>& previous;
        ~Restore() {
            if (previous) set_product_blocking(*previous);
        }
    } restore{previous};
    seed_flow_noise(seed);
    GenerationOptions options;
    options.serial = mode == Mode::Serial || mode == Mode::SerialSmallBlocks;
    options.help_first_decode = mode != Mode::DecoderAlone;
    const Tensor audio = generate_speech(model, text, voice, options);
    return {static_cast<std::uint64_t>(audio.numel()), checksum(audio)};
}

struct RecordedCase {
    const char* text;
    std::uint64_t seed;
    std::uint64_t samples;
    std::uint64_t checksum;
    // None: the small blocks are not tried (the full-size model's products
    // are shared with the decoder thread at their own blocks already).
    std::optional<std::uint64_t> small_blocks_checksum;
};

void expect_recorded(const SpeechModel& model, const VoiceState& voice, const RecordedCase& c) {
    for (Mode mode : {Mode::Threaded, Mode::Serial, Mode::SharedProducts, Mode::SerialSmallBlocks, Mode::DecoderAlone}) {
        const bool small = mode == Mode::SharedProducts || mode == Mode::SerialSmallBlocks;
        if (small && !c.small_blocks_checksum) continue;
        const Spoken got = speak(model, voice, c.text, c.seed, mode);
        EXPECT_EQ(got.samples, c.samples) << c.text << " mode " << static_cast<int>(mode);
        EXPECT_EQ(got.checksum, small ? *c.small_blocks_checksum : c.checksum) << c.text << " mode " << static_cast<int>(mode) << ": 0x" << std::hex
                                            << got.checksum;
    }
}

TEST(RecordedAudio, TinyModelGivesTheRecordedSamples) {
    SKIP_UNLESS_RECORDED_KERNELS();
    TempDir dir;
    const RecordedCase cases[] = {
        {"Hello there.", 11, 52 * 1920, 0x570e8789e1cd9eb7ull, 0x49df7e3c96205228ull},
        {"This first sentence has quite a few words in it. And this second sentence also carries several words.", 4,
         312 * 1920, 0x9f32a4f321811deaull, 0x5be4e781834ada70ull},
    };
    testing::write_tiny_installation(dir.path(), {.eos_bias = -10.0f});
    const std::shared_ptr<const SpeechModel> model = testing::load_tiny_model(dir.path());
    const VoiceState voice = load_voice_state(*model, dir.path() / "voices" / "alba.safetensors");
    for (const RecordedCase& c : cases) expect_recorded(*model, voice, c);

    // A model whose end of speech comes at random places.
    TempDir random_dir;
    testing::write_tiny_installation(random_dir.path(), {.seed = 3});
    const std::shared_ptr<const SpeechModel> random_model = testing::load_tiny_model(random_dir.path());
    const VoiceState random_voice = load_voice_state(*random_model, random_dir.path() / "voices" / "alba.safetensors");
    expect_recorded(*random_model, random_voice,
                    {"one two three four five six seven eight nine ten.", 21, 4 * 1920, 0xf93d0b20721fa029ull, 0x621cfb43c35ef4adull});
}

// The full-size model with its weights stored as `dtype`: 16-bit weights stay
// at their width in memory and are widened inside the products.
void expect_full_size_recorded(DType dtype, std::uint64_t checksum) {
    TempDir dir;
    const Config config = testing::full_speech_config();
    testing::write_generated_weights(dir.path() / "model.safetensors", config, {.eos_bias = -10.0f, .dtype = dtype});
    testing::write_generated_tokenizer(dir.path() / "tokenizer.json", config.flow_lm.lookup_table.n_bins);
    testing::write_generated_voice(dir.path() / "voice.safetensors", config, 125);
    const SpeechModel model =
        load_speech_model(dir.path() / "model.safetensors", dir.path() / "tokenizer.json", 0.3f, 1, -4.0f);
    const VoiceState voice = load_voice_state(model, dir.path() / "voice.safetensors");
    // Two words: 52 frames, six blocks of 8 and one of 4.
    expect_recorded(model, voice, {"Hi there.", 7, 52 * 1920, checksum, std::nullopt});
}

TEST(RecordedAudio, FullSizeModelGivesTheRecordedSamples) {
    SKIP_UNLESS_RECORDED_KERNELS();
    expect_full_size_recorded(DType::F32, 0xb5b844b5542ff207ull);
}

TEST(RecordedAudio, FullSizeModelOf16BitWeightsGivesTheRecordedSamples) {
    SKIP_UNLESS_RECORDED_KERNELS();
    expect_full_size_recorded(DType::BF16, 0x18c0e5e7b6021f21ull);
}

}  // namespace
}  // namespace orvik::speech
