// libFuzzer target for uploaded pictures: the input is read as the cover
// upload reads it (decode_picture into a row sink, and through the
// resampler into a JPEG) and as the PNG recompressor reads it
// (optimize_png). Besides not
// crashing, it checks what must always hold: a sink sees one begin with
// sides of at least 1 and at most that many rows, every one of them whole
// (each byte is read); a decode that succeeds hands over exactly `height`
// rows; a recompressed PNG decodes to the same rows as its source.
//
// Run it with a memory limit and a time limit per input: a small file that
// makes a reader allocate or work for what it only declares is a finding.
#include <algorithm>
#include <cstdint>
#include <new>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "commands/images/covers.h"
#include "commands/images/picture_codec.h"
#include "commands/images/png_optimize.h"
#include "fuzz_support.h"

using namespace orvik;
using namespace orvik::images;

namespace {

using fuzz::check;

// Counts the rows and folds every byte of them into a digest.
class DigestSink : public RowSink {
public:
    void begin(std::uint32_t width, std::uint32_t height, PixelFormat format) override {
        check(!begun && width >= 1 && height >= 1);
        begun = true;
        row_bytes = static_cast<std::size_t>(width) * channels_of(format);
        this->height = height;
        this->format = format;
    }
    void row(const std::uint8_t* pixels) override {
        check(begun && rows < height);
        ++rows;
        for (std::size_t i = 0; i < row_bytes; ++i) digest = (digest ^ pixels[i]) * 1099511628211ull;
    }

    bool begun = false;
    std::size_t row_bytes = 0;
    std::uint32_t height = 0;
    std::uint32_t rows = 0;
    PixelFormat format = PixelFormat::Rgb;
    std::uint64_t digest = 14695981039346656037ull;
};

struct Decoded {
    bool ok = false;
    DigestSink sink;
};

Decoded decode(std::string_view bytes) {
    Decoded d;
    d.ok = decode_picture(bytes, d.sink);
    if (d.ok) check(d.sink.begun && d.sink.rows == d.sink.height);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Decoded source = decode(input);

    // The cover upload's steps, resampling and encoding the JPEG, into a
    // small box (the cover's own box, 900 pixels, would spend each input's
    // time in the encoder).
    Resampler resampler([](PictureSize size) {
        return PictureSize{std::min<std::uint32_t>(size.width, 17), std::min<std::uint32_t>(size.height, 9)};
    });
    try {
        if (decode_picture(input, resampler)) {
            check(source.ok && resampler.complete());
            check(encode_jpeg(resampler.take_picture(), kCoverJpegQuality).has_value());
        }
    } catch (const std::bad_alloc&) {
        // The cover upload keeps a picture that it runs out of memory on.
    }

    for (const int effort : {0, 2}) {
        PngOptimizeOptions options;
        options.effort = effort;
        options.strip_safe = effort == 0;
        const std::optional<std::string> optimized = optimize_png(input, options);
        // What the recompressor gives out is a PNG that shows the same (the
        // decoder's cap counts expanded pixels, so it may refuse a picture
        // the recompressor takes).
        if (!optimized || !source.ok) continue;
        const Decoded again = decode(*optimized);
        check(again.ok && again.sink.height == source.sink.height && again.sink.row_bytes == source.sink.row_bytes &&
              again.sink.format == source.sink.format && again.sink.digest == source.sink.digest);
    }
    return 0;
}
