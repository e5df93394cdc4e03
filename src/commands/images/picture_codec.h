#pragma once
// Decoding uploaded pictures (PNG, JPEG, WebP, told apart by their content)
// and encoding JPEG. The codec libraries stay inside the .cpp file.
//
// Decoding hands the picture over row by row, already in the form a JPEG
// takes: 8-bit grey for grey pictures, 8-bit RGB for all others, alpha
// dropped (not blended: a transparent pixel keeps the colour stored under
// it). So a large picture never has to be held whole when it is shrunk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::images {

// A picture whose decoded form (every pixel in the decoder's own layout,
// alpha and 16-bit samples included) would need more than this is refused.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

enum class PixelFormat : std::uint8_t { Grey, Rgb };

inline constexpr unsigned channels_of(PixelFormat format) {
    return format == PixelFormat::Grey ? 1u : 3u;
}

// Receives one decoded picture: begin once, then `height` rows of
// width × channels bytes, top to bottom. Either may throw; decoding then
// stops and the exception propagates.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void begin(std::uint32_t width, std::uint32_t height, PixelFormat format) = 0;
    virtual void row(const std::uint8_t* pixels) = 0;
};

// False when the bytes are not a PNG, JPEG or WebP picture that decodes
// whole (truncated and damaged data included), when the picture is too
// large, or when it declares more pixels than its bytes can code (refused
// before the sink sees anything); the sink may have seen part of it then.
bool decode_picture(std::string_view bytes, RowSink& sink);

// An 8-bit picture held whole, rows top to bottom without padding.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Rgb;
    std::vector<std::uint8_t> pixels;
    // The density written in the JFIF header; 0 leaves the encoder's
    // default (no unit, aspect 1:1).
    std::uint16_t dots_per_inch = 0;
};

// A baseline JPEG at the given quality (1 to 100, the standard's example
// tables scaled the usual way), with the encoder's default 2×2 chroma
// subsampling for colour pictures; none when encoding fails.
std::optional<std::string> encode_jpeg(const Picture& picture, int quality);

}  // namespace orvik::images
