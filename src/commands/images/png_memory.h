#pragma once
// libpng reading from memory, for the image code's .cpp files only (it
// brings in png.h). Failures longjmp back to the caller's setjmp; warnings
// are dropped.
#include <png.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace orvik::images {

struct PngInput {
    std::string_view bytes;
    std::size_t offset = 0;
};

inline void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->bytes.size() - input->offset) png_error(png, "truncated");
    std::memcpy(out, input->bytes.data() + input->offset, length);
    input->offset += length;
}

[[noreturn]] inline void png_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void png_on_warning(png_structp, png_const_charp) {}

}  // namespace orvik::images
