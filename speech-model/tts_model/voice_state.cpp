#include "speech-model/tts_model/voice_state.h"

#include <fmt/format.h>

#include "speech-model/modules/attention.h"
#include "speech-model/weights/safetensors.h"

namespace orvik::speech {

namespace {

constexpr std::string_view kCacheSuffix = "/cache";

// Keys (index 0) or values (index 1) of a cache [2, B, P, ...] as a dense
// [B, ..., P, ...] with dimensions 1 and 2 swapped.
Tensor cache_half(const Tensor& cache, std::int64_t index) {
    return cache.narrow(0, index, 1).squeeze(0).transpose(1, 2).clone();
}

}  // namespace

VoiceState read_voice_state(const std::filesystem::path& path) {
    const std::shared_ptr<const WeightFile> file = WeightFile::open(path);
    VoiceState voice;
    std::uint64_t bytes = 0;
    for (const auto& [name, entry] : file->entries()) {
        if (name.size() < kCacheSuffix.size() || name.compare(name.size() - kCacheSuffix.size(), kCacheSuffix.size(), kCacheSuffix) != 0)
            continue;
        if (voice.modules.size() >= kMaxVoiceCaches)
            throw Error(fmt::format("voice file {} holds more than {} attention caches", path.string(), kMaxVoiceCaches));
        // The element count is known to fit (the reader checked it); count what
        // we are about to copy before copying it.
        std::uint64_t count = 1;
        for (std::int64_t size : entry.shape) count *= static_cast<std::uint64_t>(size);
        bytes += count * sizeof(float);
        if (bytes > kMaxVoiceCacheBytes)
            throw Error(fmt::format("voice file {} holds more than {} bytes of attention caches", path.string(),
                                    kMaxVoiceCacheBytes));
        const Tensor cache = file->tensor(name, entry.shape);
        const std::int64_t positions = cache.dim(2);
        ModuleState state;
        state["k_buf"] = cache_half(cache, 0);
        state["v_buf"] = cache_half(cache, 1);
        write_attention_positions(state, static_cast<std::uint32_t>(positions), static_cast<std::uint64_t>(positions), 0);
        voice.modules["flow_lm." + name.substr(0, name.size() - kCacheSuffix.size())] = std::move(state);
    }
    if (voice.modules.empty()) throw Error(fmt::format("{} holds no attention cache", path.string()));
    return voice;
}

}  // namespace orvik::speech
