#pragma once
// Speech generation: a text and a voice state in, 24000 Hz mono float
// samples out ([1, N]). The text is cut into chunks (text/pause.h); each
// chunk starts from a fresh copy of the voice state, is fed through the flow
// transformer, and then yields latent frames (12.5 a second) eight at a time
// until its end of speech or its frame limit; the codec turns each block into
// 1920 samples a frame.
//
// Threaded (the default): the calling thread runs the flow language model and
// sends the blocks over an unbounded channel to one decoder thread, which
// decodes them while the next frames are generated; the decoder thread is
// always waited for before generate_speech returns. While the decoder thread
// has no block to decode it computes a share of the flow model's large
// products (tensor/product_helper.h), in blocks that give the same bits
// whoever computes them; the other way round, the calling thread computes a
// share of the first block's decoding (the codec's blocks) before it makes
// the next frames, as nothing else delays the first audio as much. Serial (WV_SERIAL set to
// any valid UTF-8 value, the empty one included): both run one after the
// other on the calling thread. The flow noise is drawn on the calling thread
// in both modes, so one seed (seed_flow_noise) gives the same samples either
// way.
//
// Every failure of either thread ends the call with orvik::Error and no
// audio: the step's own text, "The audio decoder stopped unexpectedly" when
// the decoder thread ended abnormally, "No audio generated", "The audio
// decoder could not be started: {}", or kGenerationCancelledText.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "speech-model/tts_model/model.h"

namespace orvik::speech {

inline constexpr const char* kGenerationCancelledText = "Speech generation was cancelled.";

// Frames a block holds at most.
inline constexpr std::int64_t kFramesPerBlock = 8;

struct GenerationOptions {
    // None: WV_SERIAL decides, read on every call.
    std::optional<bool> serial;
    // When it becomes true the generation stops before its next frame (and
    // the decoder before its next block) and fails with kGenerationCancelledText.
    const std::atomic<bool>* cancel = nullptr;
    // Called with every decoded audio block [1, 1, S] as soon as it exists, on
    // the thread that decoded it (tests and the first-audio benchmark).
    std::function<void(const Tensor&)> on_audio_block;
    // Threaded: the generating thread helps decode the first block before it
    // goes on with the frames, so the first audio comes sooner. False leaves
    // that block to the decoder thread alone (the benchmark's baseline); the
    // samples are the same either way.
    bool help_first_decode = true;
};

//! The samples of the text in the voice, [1, N]. The model and the voice
//! state are only read.
Tensor generate_speech(const SpeechModel& model, std::string_view text, const VoiceState& voice,
                       const GenerationOptions& options = {});

//! True when WV_SERIAL asks for serial generation (set and valid UTF-8).
bool serial_generation_requested();

// The numbers of one chunk, from its prepared text and its text before
// preparation: max_frames = 13 · (words + 2), frames_after_eos 5 below five
// words of the raw chunk, else 3. chunk_limits("Hello there you.") gives
// {65, 9, 5}.
struct ChunkLimits {
    std::int64_t max_frames = 0;
    std::int64_t max_blocks = 0;
    std::int64_t frames_after_eos = 0;
};
ChunkLimits chunk_limits(std::string_view prepared_text, std::string_view chunk_text);

// Words split at Unicode white space: count_words("  a b\tc ") == 3.
std::size_t count_words(std::string_view text);

//! A chunk's stream of latent blocks [1, 512, n], 1 ≤ n ≤ 8, each frame
//! already through the codec's quantizer projection. When the chunk cannot be
//! started, a stream that yields that error once. `cancel` may be null.
std::unique_ptr<LatentBlockIterator> start_chunk_generation(const SpeechModel& model, std::string_view chunk_text,
                                                            const VoiceState& voice,
                                                            const std::atomic<bool>* cancel = nullptr);

//! Pays, while a model loads, for what its first generation would otherwise
//! pay for: OpenBLAS loading and its per-caller buffers, the pages of the
//! weights a generation reads, the codec's rearranged taps, and a second
//! thread's allocator arena and codec scratch (conv.h), which the next
//! decoder thread takes over. Runs a short text's worth of positions through
//! the flow transformer and one flow step on the calling thread while a
//! second thread decodes one block, as a generation does; draws no noise
//! (temperature 0), keeps nothing and never fails (a model that cannot run
//! fails when it generates).
void rehearse_generation(const SpeechModel& model);

//! The same for a voice, on the calling thread: a chunk's start on a copy of
//! the voice's state makes its caches grow once, so the memory a chunk of
//! this voice needs is already the thread's when a generation starts.
void rehearse_voice(const SpeechModel& model, const VoiceState& voice);

}  // namespace orvik::speech
