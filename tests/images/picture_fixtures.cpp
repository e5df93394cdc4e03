/*
 * Builds PNG, JPEG and WebP files in memory from raw samples, and decodes JPEG bytes back into
 * sizes, tables and samples that a test can compare. For PNG and JPEG an outer function owns a
 * writer or reader object, and an inner function returning bool holds the setjmp point. An error
 * raised inside that inner function jumps back to it, comes out as false and becomes a
 * std::runtime_error, after which the owner's destructor frees the library state. WebP reports
 * failure through return values, so its path needs no jump.
 */
#include "images/picture_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace orvik::testing {

// The channel count comes from the length of `pixel`: a 2 × 1 picture of {1, 2, 3} gets three
// channels and the samples 1, 2, 3, 1, 2, 3. Widening the width to size_t first keeps the pixel
// count from being computed in 32 bits.
RawPicture RawPicture::filled(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel) {
    RawPicture picture;
    picture.width = width;
    picture.height = height;
    picture.channels = static_cast<unsigned>(pixel.size());
    picture.samples.reserve(static_cast<std::size_t>(width) * height * pixel.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        picture.samples.insert(picture.samples.end(), pixel.begin(), pixel.end());
    }
    return picture;
}

namespace {

// libpng hands over the encoded file piece by piece; the io pointer is the string registered with
// png_set_write_fn, so the pieces must be appended in call order.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
// A string has nothing to flush, but passing null instead would select libpng's own flush, which
// treats the io pointer as a stdio FILE.
void png_no_flush(png_structp) {}

// `png` must stay declared before `info`, whose initialiser uses it. libpng keeps the address of
// `out`, so the object has to stay in place until writing ends.
struct PngWriter {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// Expects the image header to be set already and `rows` to hold one pointer per image row. The
// caller owns the rows and the output, so a jump back to setjmp skips no destructor in this
// function.
bool write_png_rows(PngWriter& w, const std::vector<png_bytep>& rows, bool pack) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_info(w.png, w.info);
    // Transformations of the rows are set once the header is written.
    if (pack) png_set_packing(w.png);
    // Gives 7 passes for Adam7 and 1 without interlacing. Each pass is fed all the full rows and
    // libpng picks the pixels it needs, so the rows must stay unchanged until the last pass.
    const int passes = png_set_interlace_handling(w.png);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_bytep row : rows) png_write_row(w.png, row);
    }
    png_write_end(w.png, nullptr);
    return true;
}

// Any count other than 1, 2 or 3 is taken as RGBA.
int color_type_for(unsigned channels) {
    switch (channels) {
        case 1: return PNG_COLOR_TYPE_GRAY;
        case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3: return PNG_COLOR_TYPE_RGB;
        default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

}  // namespace

// A colour type given in the options wins over the one derived from the channels. It must then
// agree with `channels`, because the rows here are sized by `channels` while libpng reads as many
// samples as the colour type calls for.
std::string make_png(const RawPicture& picture, const PngOptions& options) {
    PngWriter w;
    png_set_write_fn(w.png, &w.out, png_append, png_no_flush);
    const int color_type = options.color_type >= 0 ? options.color_type : color_type_for(picture.channels);
    png_set_IHDR(w.png, w.info, picture.width, picture.height, options.bit_depth, color_type,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(w.png, options.compression);

    // Samples of fewer than 8 bits are packed by the writer from one byte
    // each; 16-bit samples repeat the byte.
    const std::size_t row_samples = static_cast<std::size_t>(picture.width) * picture.channels;
    // Both vectors get their full size up front, and each row is filled before its pointer is
    // taken, so the pointers stay valid throughout the write.
    std::vector<std::vector<std::uint8_t>> storage(picture.height);
    std::vector<png_bytep> rows(picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.samples.data() + row_samples * y;
        if (options.bit_depth == 16) {
            storage[y].resize(row_samples * 2);
            // PNG stores the high byte first, but equal bytes make the order irrelevant: 0x80
            // becomes 0x8080 and 255 becomes 65535, so the full range is kept.
            for (std::size_t i = 0; i < row_samples; ++i) storage[y][2 * i] = storage[y][2 * i + 1] = in[i];
        } else {
            // Values are not scaled for low depths: a 2-bit sample is expected as 0 to 3.
            storage[y].assign(in, in + row_samples);
        }
        rows[y] = storage[y].data();
    }
    if (!write_png_rows(w, rows, options.bit_depth < 8)) throw std::runtime_error("PNG writing failed");
    // A member is not moved implicitly on return, so the explicit move saves copying the whole
    // file.
    return std::move(w.out);
}

std::string make_palette_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b, bool transparent) {
    PngWriter w;
    png_set_write_fn(w.png, &w.out, png_append, png_no_flush);
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Entry 1 is in the palette but no pixel refers to it.
    png_color palette[2] = {{r, g, b}, {0, 0, 0}};
    png_set_PLTE(w.png, w.info, palette, 2);
    // tRNS may list fewer alphas than the palette has entries; those left out are opaque, so only
    // entry 0 is affected.
    png_byte alpha[1] = {0};
    if (transparent) png_set_tRNS(w.png, w.info, alpha, 1, nullptr);
    // These are palette indices, not colours, and all rows point at this one buffer.
    std::vector<std::uint8_t> row(width, 0);
    std::vector<png_bytep> rows(height, row.data());
    if (!write_png_rows(w, rows, false)) throw std::runtime_error("PNG writing failed");
    return std::move(w.out);
}

// Memory for the input is one row plus one pointer per row: 50000 × 50000 takes 50,000 bytes of
// samples and, with 8-byte pointers, 400,000 bytes of pointers. Without filters and at level 1,
// each row costs the encoder little work.
std::string make_black_grey_png(std::uint32_t width, std::uint32_t height) {
    PngWriter w;
    png_set_write_fn(w.png, &w.out, png_append, png_no_flush);
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(w.png, 1);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    std::vector<std::uint8_t> row(width, 0);
    std::vector<png_bytep> rows(height, row.data());
    if (!write_png_rows(w, rows, false)) throw std::runtime_error("PNG writing failed");
    return std::move(w.out);
}

namespace {

// `manager` must stay the first member: libjpeg passes back only a pointer to it, which
// on_jpeg_error casts to the whole struct to reach `jump`.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// error_exit must not return to libjpeg, and the library's default ends the process. The jump
// lands in whichever run_jpeg function set `jump` last.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

// The error manager is installed before any other libjpeg call, since even creating the compressor
// can report an error. The library allocates `out` with malloc, hence free in the destructor.
struct JpegWriter {
    jpeg_compress_struct cinfo{};
    JpegErrors errors{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    JpegWriter() {
        cinfo.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = on_jpeg_error;
    }
    ~JpegWriter() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

bool run_jpeg_write(JpegWriter& w, const RawPicture& picture, int quality, JpegCoding coding) {
    if (setjmp(w.errors.jump)) return false;
    jpeg_create_compress(&w.cinfo);
    jpeg_mem_dest(&w.cinfo, &w.out, &w.size);
    w.cinfo.image_width = picture.width;
    w.cinfo.image_height = picture.height;
    w.cinfo.input_components = static_cast<int>(picture.channels);
    w.cinfo.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set before; quality, progression
    // and arithmetic coding come after, or the defaults would overwrite them.
    jpeg_set_defaults(&w.cinfo);
    jpeg_set_quality(&w.cinfo, quality, TRUE);
    if (coding == JpegCoding::Progressive) jpeg_simple_progression(&w.cinfo);
    if (coding == JpegCoding::Arithmetic) w.cinfo.arith_code = TRUE;
    jpeg_start_compress(&w.cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.channels;
    // jpeg_write_scanlines advances next_scanline, which serves as both the loop counter and the
    // row index.
    while (w.cinfo.next_scanline < picture.height) {
        JSAMPROW row = const_cast<JSAMPLE*>(picture.samples.data() + stride * w.cinfo.next_scanline);
        jpeg_write_scanlines(&w.cinfo, &row, 1);
    }
    jpeg_finish_compress(&w.cinfo);
    return true;
}

struct JpegReader {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    JpegReader() {
        cinfo.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = on_jpeg_error;
    }
    ~JpegReader() { jpeg_destroy_decompress(&cinfo); }
};

bool run_jpeg_read(JpegReader& r, std::string_view bytes, JpegFacts& facts) {
    if (setjmp(r.errors.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    jpeg_mem_src(&r.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&r.cinfo, TRUE);
    facts.width = r.cinfo.image_width;
    facts.height = r.cinfo.image_height;
    facts.components = r.cinfo.num_components;
    facts.progressive = r.cinfo.progressive_mode;
    // The tables are taken by slot, 0 as luma and 1 as chroma. An empty slot leaves its vector
    // empty.
    for (int t = 0; t < 2; ++t) {
        const JQUANT_TBL* table = r.cinfo.quant_tbl_ptrs[t];
        if (!table) continue;
        auto& out = t == 0 ? facts.luma_table : facts.chroma_table;
        for (int i = 0; i < DCTSIZE2; ++i) out.push_back(table->quantval[i]);
    }
    jpeg_start_decompress(&r.cinfo);
    // The output sizes are set by jpeg_start_decompress, so the sample buffer can only be sized
    // after it.
    facts.picture.width = r.cinfo.output_width;
    facts.picture.height = r.cinfo.output_height;
    facts.picture.channels = static_cast<unsigned>(r.cinfo.output_components);
    const std::size_t stride = static_cast<std::size_t>(facts.picture.width) * facts.picture.channels;
    facts.picture.samples.resize(stride * facts.picture.height);
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        JSAMPROW row = facts.picture.samples.data() + stride * r.cinfo.output_scanline;
        jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r.cinfo);
    return true;
}

}  // namespace

std::string make_jpeg(const RawPicture& picture, int quality, JpegCoding coding) {
    JpegWriter w;
    if (!run_jpeg_write(w, picture, quality, coding)) throw std::runtime_error("JPEG writing failed");
    // Copies the bytes before `w` goes out of scope and frees them.
    return std::string(reinterpret_cast<const char*>(w.out), w.size);
}

namespace {

std::string encode_webp(const RawPicture& picture, bool lossless) {
    WebPConfig config;
    WebPPicture pic;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) throw std::runtime_error("WebP init failed");
    config.lossless = lossless ? 1 : 0;
    // Without `exact` the encoder may change the colour of fully transparent pixels to compress
    // better.
    config.exact = 1;
    pic.use_argb = 1;
    pic.width = static_cast<int>(picture.width);
    pic.height = static_cast<int>(picture.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const int stride = static_cast<int>(picture.width * picture.channels);
    // Only four channels are read as RGBA; any other count is read as three samples per pixel.
    // Encoding runs only when the import succeeded.
    const bool ok = (picture.channels == 4 ? WebPPictureImportRGBA(&pic, picture.samples.data(), stride)
                                           : WebPPictureImportRGB(&pic, picture.samples.data(), stride)) &&
                    WebPEncode(&config, &pic);
    // Success is checked only after the picture and the writer are released, so the throw leaks
    // neither.
    WebPPictureFree(&pic);
    std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok) throw std::runtime_error("WebP writing failed");
    return out;
}

}  // namespace

std::string make_webp_rgba(const RawPicture& picture) { return encode_webp(picture, true); }

std::string make_webp_lossy(const RawPicture& picture) { return encode_webp(picture, false); }

JpegFacts read_jpeg(std::string_view bytes) {
    JpegFacts facts;
    // Walk the segments up to the first frame marker: SOF0 is baseline.
    auto at = [&bytes](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    // Starts behind the two-byte start marker. Running out of bytes or meeting something other
    // than 0xff ends the walk with baseline_frame still false; whether the bytes are a JPEG is
    // left to libjpeg below.
    for (std::size_t i = 2; i + 4 <= bytes.size() && at(i) == 0xff;) {
        const unsigned marker = at(i + 1);
        // 0xc0 to 0xcf are frame markers except these three, which are the Huffman tables, a
        // reserved code and the arithmetic conditioning.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            facts.baseline_frame = marker == 0xc0;
            break;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length bytes
        // 0x00 0x10 puts the next one at 2 + 2 + 16 = 20.
        i += 2 + (at(i + 2) << 8 | at(i + 3));
    }
    JpegReader r;
    if (!run_jpeg_read(r, bytes, facts)) throw std::runtime_error("not a JPEG");
    return facts;
}

}  // namespace orvik::testing
