#pragma once
// Reading MPEG-1/2 Layer III frame headers, to check what an MP3 encoder
// produced: each frame's bit rate, sample rate and channel mode, and that
// the frames tile the stream exactly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvik::testing {

struct Mp3Frame {
    std::uint32_t kbps = 0;
    std::uint32_t sample_rate = 0;
    bool mono = false;
    std::size_t size = 0;
};

// The header at the start of `bytes`; none when it is not a Layer III frame.
inline std::optional<Mp3Frame> mp3_frame_at(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return std::nullopt;
    const int version = (b(1) >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (b(1) >> 1) & 3;    // 1: Layer III
    if (layer != 1 || version == 1) return std::nullopt;
    static constexpr std::uint32_t kRatesV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr std::uint32_t kRatesV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr std::uint32_t kSampleRates[] = {44100, 48000, 32000};
    const int rate_index = b(2) >> 4;
    const int sample_index = (b(2) >> 2) & 3;
    if (rate_index == 0 || rate_index == 15 || sample_index == 3) return std::nullopt;
    Mp3Frame frame;
    frame.kbps = version == 3 ? kRatesV1[rate_index] : kRatesV2[rate_index];
    frame.sample_rate = kSampleRates[sample_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    frame.mono = (b(3) >> 6) == 3;
    const std::size_t padding = (b(2) >> 1) & 1;
    const std::size_t coefficient = version == 3 ? 144 : 72;
    frame.size = coefficient * frame.kbps * 1000 / frame.sample_rate + padding;
    return frame;
}

// Every frame of the stream in order; none when the bytes are not whole
// frames from start to end.
inline std::optional<std::vector<Mp3Frame>> mp3_frames(std::string_view bytes) {
    std::vector<Mp3Frame> frames;
    while (!bytes.empty()) {
        auto frame = mp3_frame_at(bytes);
        if (!frame || frame->size > bytes.size()) return std::nullopt;
        frames.push_back(*frame);
        bytes.remove_prefix(frame->size);
    }
    return frames;
}

}  // namespace orvik::testing
