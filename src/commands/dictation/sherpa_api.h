#pragma once
// The few parts of the offline speech recogniser's C interface
// (libsherpa-onnx-c-api.so, release 1.13.8) that dictation uses, declared by
// hand: the library ships no headers we use. Only the fields we set are
// named; the other model families' fields are left zero, which the library
// reads as "not set". The layout is that of the 1.13.8 release on x86-64.
#include <cstddef>
#include <cstdint>

namespace orvik::speech::sherpa {

inline constexpr const char* kLibraryVersion = "1.13.8";
inline constexpr const char* kRuntimeVersion = "1.28.2";

struct FeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

struct WhisperConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};

struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    const char* transducer[3];
    const char* paraformer_model;
    const char* nemo_ctc_model;
    WhisperConfig whisper;
    const char* tdnn_model;
    const char* tokens;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    unsigned char other_model_families[360];
    const char* lm_model;
    float lm_scale;
    const char* decoding_method;
    unsigned char search_and_rules[72];
};

static_assert(sizeof(FeatureConfig) == 8);
static_assert(sizeof(WhisperConfig) == 48);
static_assert(offsetof(OfflineRecognizerConfig, whisper) == 48);
static_assert(offsetof(OfflineRecognizerConfig, tokens) == 104);
static_assert(offsetof(OfflineRecognizerConfig, num_threads) == 112);
static_assert(offsetof(OfflineRecognizerConfig, provider) == 120);
static_assert(offsetof(OfflineRecognizerConfig, bpe_vocab) == 144);
static_assert(offsetof(OfflineRecognizerConfig, lm_model) == 512);
static_assert(offsetof(OfflineRecognizerConfig, decoding_method) == 528);
static_assert(sizeof(OfflineRecognizerConfig) == 608);

struct OfflineRecognizerResult {
    const char* text;
    unsigned char details[120];
};
static_assert(sizeof(OfflineRecognizerResult) == 128);

struct Recognizer;
struct Stream;

using CreateRecognizerFn = const Recognizer* (*)(const OfflineRecognizerConfig*);
using DestroyRecognizerFn = void (*)(const Recognizer*);
using CreateStreamFn = const Stream* (*)(const Recognizer*);
using DestroyStreamFn = void (*)(const Stream*);
using AcceptWaveformFn = void (*)(const Stream*, std::int32_t sample_rate, const float* samples, std::int32_t n);
using DecodeStreamFn = void (*)(const Recognizer*, const Stream*);
using GetResultFn = const OfflineRecognizerResult* (*)(const Stream*);
using DestroyResultFn = void (*)(const OfflineRecognizerResult*);
using VersionFn = const char* (*)();

}  // namespace orvik::speech::sherpa
