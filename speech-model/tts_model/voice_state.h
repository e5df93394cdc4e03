#pragma once
// Voice states: a voice is not a parameter of the model but a primed
// streaming state, the key and value caches of every attention module of the
// flow language model's transformer. A voice file is one safetensors file;
// every tensor named "<module>/cache" ([2, batch, positions, heads, head
// width]: keys at index 0, values at index 1 of the first dimension) becomes
// the state entry "flow_lm.<module>" with
//   "k_buf", "v_buf"  [batch, heads, positions, head width], dense copies
//                     holding exactly the cached positions (no spare room, so
//                     the attention never writes into them)
//   "pos" (u32), "l" (i64)  the number of cached positions; "head" (i64) 0.
// Other tensors are ignored.
//
// The file is hostile input: the weight reader checks its container, and the
// caches taken from it are capped in count and in bytes, so a damaged or huge
// file fails with a text instead of exhausting memory.
//
// A VoiceState is never changed after loading; copies (one per chunk of
// text) copy both map levels and share the tensors.
#include <cstdint>
#include <filesystem>

#include "speech-model/modules/streaming_state.h"

namespace orvik::speech {

// Limits on what one voice file may make us hold.
inline constexpr std::size_t kMaxVoiceCaches = 256;
inline constexpr std::uint64_t kMaxVoiceCacheBytes = 1ULL << 30;

struct VoiceState {
    StreamingState modules;
};

//! The voice state of the file. Throws orvik::Error: the operating system's
//! text for an unreadable file, the weight reader's for a damaged one, the
//! tensor library's for a cache of the wrong form, "{path} holds no attention
//! cache" when no tensor name ends in "/cache", and "voice file {path} holds
//! more than ..." past the limits above.
//! read_voice_state("voices/alba.safetensors").modules.count("flow_lm.transformer.layers.0.self_attn") == 1
VoiceState read_voice_state(const std::filesystem::path& path);

}  // namespace orvik::speech
