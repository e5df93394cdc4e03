#pragma once
// The two cover helpers that other parts of the program use: shrinking an
// uploaded picture into a small cover JPEG, and picking the colours of a
// generated gradient cover.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/images/resample.h"
#include "records/manifest_parts.h"

namespace orvik::images {

// Covers are fitted into a square of this many pixels.
inline constexpr std::uint32_t kCoverBox = 900;
inline constexpr int kCoverJpegQuality = 85;

// The size of a picture fitted into the cover box, aspect kept: both sides
// scaled by min(900 / w, 900 / h), each rounded half away from zero and at
// least 1. Small pictures grow until one side reaches 900.
PictureSize fit_cover_size(PictureSize size);

// The picture (PNG, JPEG or WebP, by content) fitted into the cover box and
// encoded as a baseline JPEG at quality 85: grey pictures stay grey, all
// others become RGB, and alpha is dropped. Bytes that do not decode (or a
// JPEG that cannot be written) come back as they were given. Never throws
// but for running out of memory.
std::string shrink_cover_image(std::string_view bytes);

struct CoverGradient {
    std::string_view from;
    std::string_view to;
};

// The palette of generated covers, by index.
inline constexpr std::array<CoverGradient, 6> kCoverPalette = {{
    {"#0f172a", "#38bdf8"},
    {"#1e293b", "#a855f7"},
    {"#0f172a", "#22c55e"},
    {"#1e293b", "#f97316"},
    {"#0f172a", "#ec4899"},
    {"#1e293b", "#6366f1"},
}};

// A new cover seed: the palette pair at the current time's nanosecond part
// (within its second) modulo 6, read from the injectable clock.
records::GeneratedSeed generate_cover_seed();

}  // namespace orvik::images
