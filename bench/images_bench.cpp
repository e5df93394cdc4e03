// Shrinking a 24-megapixel camera-sized JPEG into a 900 × 900 cover, with
// the memory the shrinking itself needs at its peak.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "resident_memory.h"

#include "commands/images/covers.h"
#include "commands/images/picture_codec.h"

namespace {

using orvik::images::Picture;
using orvik::images::PixelFormat;

// A 6000 × 4000 picture with gradients and fine texture, so that the JPEG
// has the detail of a photograph rather than flat areas.
std::string make_photo_jpeg() {
    Picture picture;
    picture.width = 6000;
    picture.height = 4000;
    picture.format = PixelFormat::Rgb;
    picture.pixels.resize(std::size_t{6000} * 4000 * 3);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const std::size_t i = (std::size_t{y} * picture.width + x) * 3;
            picture.pixels[i] = static_cast<std::uint8_t>((x * 255 / picture.width + (noise >> 28)) & 0xff);
            picture.pixels[i + 1] = static_cast<std::uint8_t>((y * 255 / picture.height + (noise >> 26)) & 0xff);
            picture.pixels[i + 2] = static_cast<std::uint8_t>(((x ^ y) & 0x3f) + (noise >> 29));
        }
    }
    return *orvik::images::encode_jpeg(picture, 90);
}

// The JPEG is made in a child process, so that this process never holds the
// 72 MB picture and the memory figure below is the shrinking's own, not
// freed memory of the picture's making being reused.
const std::string& photo_jpeg() {
    static const std::string jpeg = [] {
        int fds[2];
        if (::pipe(fds) != 0) return make_photo_jpeg();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            const std::string bytes = make_photo_jpeg();
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) ::_exit(1);
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string bytes;
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return bytes;
    }();
    return jpeg;
}

using orvik::bench::reset_peak;
using orvik::bench::resident_kib;

void BM_ShrinkCover24MegapixelJpeg(benchmark::State& state) {
    const std::string& input = photo_jpeg();
    // Measured once, on the first run, before any shrinking has left freed
    // memory behind for later runs to reuse.
    static const long peak_growth_kib = [&input] {
        if (!reset_peak()) return -1L;
        const long before = resident_kib("VmRSS:");
        benchmark::DoNotOptimize(orvik::images::shrink_cover_image(input).size());
        return resident_kib("VmHWM:") - before;
    }();
    std::size_t output_bytes = 0;
    for (auto _ : state) {
        std::string cover = orvik::images::shrink_cover_image(input);
        benchmark::DoNotOptimize(cover.data());
        output_bytes = cover.size();
    }
    state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
    state.counters["output_kB"] = static_cast<double>(output_bytes) / 1e3;
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_growth_kib) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_ShrinkCover24MegapixelJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
