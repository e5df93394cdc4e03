#include "commands/images/picture_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "commands/images/png_memory.h"

namespace orvik::images {

// The C libraries report failures by longjmp. Each decode and encode below
// therefore keeps its C++ objects in a state struct owned by the caller and
// runs the library calls in a function that holds no object with a
// destructor, so a longjmp never skips one.

namespace {

bool decoded_size_allowed(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0) return false;
    // Checked in steps so that the product cannot overflow.
    if (width > kMaxDecodedBytes || height > kMaxDecodedBytes) return false;
    const std::uint64_t pixels = width * height;
    return pixels <= kMaxDecodedBytes / bytes_per_pixel;
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

bool is_png(std::string_view bytes) { return starts_with(bytes, "\x89PNG\r\n\x1a\n"); }
bool is_jpeg(std::string_view bytes) { return starts_with(bytes, "\xff\xd8\xff"); }
bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP";
}

// ---- JPEG -------------------------------------------------------------------

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings are passed over, except running out of data: a truncated
// picture is not decoded (the library would pad it with grey).
void jpeg_on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
    }
}

void jpeg_quiet(j_common_ptr) {}

void install_jpeg_errors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_on_error;
    errors.manager.emit_message = jpeg_on_message;
    errors.manager.output_message = jpeg_quiet;
}

struct JpegDecode {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    std::string_view bytes;
    RowSink* sink = nullptr;
    std::vector<std::uint8_t> scanline;
    std::vector<std::uint8_t> converted;

    JpegDecode() {
        std::memset(&cinfo, 0, sizeof cinfo);
        install_jpeg_errors(errors);
        cinfo.err = &errors.manager;
    }
    ~JpegDecode() { jpeg_destroy_decompress(&cinfo); }
};

// CMYK samples as Adobe writes them (inverted) or plain, to RGB.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
}

// Whether the bytes from the first scan on can code every block that the
// frame declares. The decoder itself trusts the frame: a scan that ends
// early is finished with zeros (a warning, not an error), so a file of a
// few hundred bytes declaring a hundred million pixels would be decoded,
// and for a progressive one its coefficients held, in full.
//
// The least that codes a block, by how the picture is coded:
// - sequential Huffman: every block of every component has a DC code and at
//   least one AC code (an end of block), each at least one bit: 2 bits;
// - progressive Huffman: the first DC scan codes every block, at least one
//   bit each; the AC scans may then cover up to 32767 blocks with one
//   end-of-band run, so they add nothing to count on: 1 bit. (A progression
//   without a DC scan, which the decoder only warns of, is held to the
//   same.)
// - arithmetic coding can code a flat picture in almost nothing, so it has
//   no such floor; it is held to the progressive one, which no photo or
//   drawing comes near (they take tens of bits a block), only a picture
//   flat over millions of pixels.
// Only a picture whose bytes fall short of that is refused, before any
// room is made for it: every real picture has far more, and one cut short
// is still refused as before when its data ends.
bool jpeg_bytes_can_code_blocks(const jpeg_decompress_struct& cinfo) {
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        blocks += static_cast<std::uint64_t>(component.width_in_blocks) * component.height_in_blocks;
    }
    const std::uint64_t bits_per_block = cinfo.progressive_mode || cinfo.arith_code ? 1 : 2;
    // Everything after the first scan's header counts, markers and later
    // scans' tables included, so that the bound never undercounts.
    const std::uint64_t coded_bits = static_cast<std::uint64_t>(cinfo.src->bytes_in_buffer) * 8;
    return coded_bits >= blocks * bits_per_block;
}

bool run_jpeg_decode(JpegDecode& d) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(d.bytes.data()),
                 static_cast<unsigned long>(d.bytes.size()));
    jpeg_read_header(&d.cinfo, TRUE);

    PixelFormat format = PixelFormat::Rgb;
    bool cmyk = false;
    switch (d.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            d.cinfo.out_color_space = JCS_GRAYSCALE;
            format = PixelFormat::Grey;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            d.cinfo.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default:
            d.cinfo.out_color_space = JCS_RGB;
            break;
    }
    const std::uint32_t width = d.cinfo.image_width;
    const std::uint32_t height = d.cinfo.image_height;
    const unsigned decoded_channels = cmyk ? 4 : channels_of(format);
    if (!decoded_size_allowed(width, height, decoded_channels)) return false;
    if (!jpeg_bytes_can_code_blocks(d.cinfo)) return false;

    jpeg_start_decompress(&d.cinfo);
    d.scanline.resize(static_cast<std::size_t>(width) * decoded_channels);
    if (cmyk) d.converted.resize(static_cast<std::size_t>(width) * 3);
    d.sink->begin(width, height, format);
    while (d.cinfo.output_scanline < height) {
        JSAMPROW row = d.scanline.data();
        if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) return false;
        if (cmyk) {
            cmyk_to_rgb(d.scanline.data(), d.converted.data(), width, d.cinfo.saw_Adobe_marker);
            d.sink->row(d.converted.data());
        } else {
            d.sink->row(d.scanline.data());
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

bool decode_jpeg(std::string_view bytes, RowSink& sink) {
    JpegDecode d;
    d.bytes = bytes;
    d.sink = &sink;
    return run_jpeg_decode(d);
}

// ---- PNG --------------------------------------------------------------------

struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngInput input;
    std::uint64_t most_inflated = 0;  // what the image data can hold at most
    RowSink* sink = nullptr;
    std::vector<std::uint8_t> raw;  // one row, or the whole picture when interlaced
    std::vector<png_bytep> row_pointers;
    std::vector<std::uint8_t> converted;

    ~PngDecode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Drops the alpha sample of grey+alpha (2) and RGBA (4) pixels.
const std::uint8_t* without_alpha(const std::uint8_t* row, unsigned channels, std::uint32_t width,
                                  std::uint8_t* out) {
    if (channels != 2 && channels != 4) return row;
    const unsigned kept = channels - 1;
    for (std::uint32_t x = 0; x < width; ++x) {
        for (unsigned c = 0; c < kept; ++c) out[x * kept + c] = row[x * channels + c];
    }
    return out;
}

bool run_png_decode(PngDecode& d) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_read_fn(d.png, &d.input, png_read_bytes);
    png_read_info(d.png, d.info);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(d.png, d.info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
    const bool has_trns = png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;

    // The decoded form: palettes expand to RGB, a tRNS chunk adds alpha.
    unsigned decoded_channels = 3;
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: decoded_channels = has_trns ? 2 : 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: decoded_channels = 2; break;
        case PNG_COLOR_TYPE_RGB: decoded_channels = has_trns ? 4 : 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: decoded_channels = 4; break;
        case PNG_COLOR_TYPE_PALETTE: decoded_channels = has_trns ? 4 : 3; break;
        default: return false;
    }
    if (!decoded_size_allowed(width, height, decoded_channels * (bit_depth == 16 ? 2u : 1u))) return false;
    // Rows that the image data cannot hold are not made room for.
    if (png_get_rowbytes(d.png, d.info) > d.most_inflated / height) return false;

    const bool grey = color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA;
    // Only the sample layout changes; transparency (tRNS) is not applied,
    // so every pixel keeps its stored colour.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
    if (grey && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
    if (bit_depth == 16) png_set_scale_16(d.png);
    const int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);

    const unsigned channels = png_get_channels(d.png, d.info);
    const std::size_t row_bytes = png_get_rowbytes(d.png, d.info);
    if (png_get_bit_depth(d.png, d.info) != 8 || row_bytes != static_cast<std::size_t>(width) * channels) {
        return false;
    }
    const PixelFormat format = grey ? PixelFormat::Grey : PixelFormat::Rgb;
    if (channels != (grey ? 1u : 3u) && channels != (grey ? 2u : 4u)) return false;
    d.converted.resize(static_cast<std::size_t>(width) * channels_of(format));

    if (passes > 1) {
        d.raw.resize(row_bytes * height);
        d.row_pointers.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) d.row_pointers[y] = d.raw.data() + row_bytes * y;
        png_read_image(d.png, d.row_pointers.data());
        d.sink->begin(width, height, format);
        for (png_uint_32 y = 0; y < height; ++y) {
            d.sink->row(without_alpha(d.row_pointers[y], channels, width, d.converted.data()));
        }
    } else {
        d.raw.resize(row_bytes);
        d.sink->begin(width, height, format);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(d.png, d.raw.data(), nullptr);
            d.sink->row(without_alpha(d.raw.data(), channels, width, d.converted.data()));
        }
    }
    return true;
}

bool decode_png(std::string_view bytes, RowSink& sink) {
    const PngChunkFacts facts = png_chunk_facts(bytes);
    if (!facts.fits) return false;
    PngDecode d;
    d.input.bytes = bytes;
    d.most_inflated = png_most_inflated_bytes(facts.image_data_bytes);
    d.sink = &sink;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_on_error, png_on_warning);
    if (!d.png) return false;
    d.info = png_create_info_struct(d.png);
    if (!d.info) return false;
    return run_png_decode(d);
}

// ---- WebP -------------------------------------------------------------------

// WebPBitstreamFeatures::format of a lossy (VP8) picture.
constexpr int kWebpLossy = 1;

// Whether a lossy WebP of this many bytes can code every macroblock (16 x 16
// pixels) that its frame declares, before room is made for the picture.
// A key frame codes, for every macroblock, its luma and its chroma
// prediction modes, whose first decisions have the fixed probabilities
// 145/256 and 142/256: together at least 1.6 bits, however the boolean
// coder rounds. One bit a macroblock is the floor taken here; real pictures,
// flat ones included, have several times that.
//
// A lossless (VP8L) picture has no such floor: a prefix code of a single
// symbol is read in no bits, so a flat picture of any size fits in a few
// dozen bytes, and a blank canvas is a picture an author may have. Its
// size is bounded by the decoded-picture cap alone.
bool webp_bytes_can_code_macroblocks(std::size_t bytes, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t macroblocks = std::uint64_t{(width + 15) / 16} * ((height + 15) / 16);
    return std::uint64_t{bytes} * 8 >= macroblocks;
}

bool decode_webp(std::string_view bytes, RowSink& sink) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return false;
    if (features.has_animation) return false;
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    if (!decoded_size_allowed(width, height, features.has_alpha ? 4 : 3)) return false;
    if (features.format == kWebpLossy && !webp_bytes_can_code_macroblocks(bytes.size(), width, height)) return false;

    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> rgb(stride * height);
    // The RGB output leaves alpha out without blending.
    if (!WebPDecodeRGBInto(data, bytes.size(), rgb.data(), rgb.size(), static_cast<int>(stride))) {
        return false;
    }
    sink.begin(width, height, PixelFormat::Rgb);
    for (std::uint32_t y = 0; y < height; ++y) sink.row(rgb.data() + stride * y);
    return true;
}

// ---- JPEG encoding ------------------------------------------------------------

struct JpegEncode {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;

    JpegEncode() {
        std::memset(&cinfo, 0, sizeof cinfo);
        install_jpeg_errors(errors);
        cinfo.err = &errors.manager;
    }
    ~JpegEncode() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

bool run_jpeg_encode(JpegEncode& e, const Picture& picture, int quality) {
    if (setjmp(e.errors.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    jpeg_mem_dest(&e.cinfo, &e.out, &e.out_size);
    e.cinfo.image_width = picture.width;
    e.cinfo.image_height = picture.height;
    const unsigned channels = channels_of(picture.format);
    e.cinfo.input_components = static_cast<int>(channels);
    e.cinfo.in_color_space = picture.format == PixelFormat::Grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    if (picture.dots_per_inch != 0) {
        e.cinfo.density_unit = 1;  // dots per inch
        e.cinfo.X_density = picture.dots_per_inch;
        e.cinfo.Y_density = picture.dots_per_inch;
    }
    jpeg_start_compress(&e.cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * channels;
    while (e.cinfo.next_scanline < picture.height) {
        JSAMPROW row = const_cast<JSAMPLE*>(picture.pixels.data() + stride * e.cinfo.next_scanline);
        if (jpeg_write_scanlines(&e.cinfo, &row, 1) != 1) return false;
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

}  // namespace

bool decode_picture(std::string_view bytes, RowSink& sink) {
    if (is_png(bytes)) return decode_png(bytes, sink);
    if (is_jpeg(bytes)) return decode_jpeg(bytes, sink);
    if (is_webp(bytes)) return decode_webp(bytes, sink);
    return false;
}

std::optional<std::string> encode_jpeg(const Picture& picture, int quality) {
    const std::size_t expected =
        static_cast<std::size_t>(picture.width) * picture.height * channels_of(picture.format);
    if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != expected) return std::nullopt;
    JpegEncode e;
    if (!run_jpeg_encode(e, picture, quality)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(e.out), e.out_size);
}

}  // namespace orvik::images
