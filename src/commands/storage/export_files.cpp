#include "commands/storage/export_files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"

namespace fs = std::filesystem;

namespace orvik::storage {

namespace {

// The system call would cut a path at a NUL and write somewhere else.
constexpr const char* kNulInPathText = "Invalid destination.";

bool is_visible_ascii(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
    }
    return true;
}

// A header that is not visible ASCII counts as absent.
std::string_view header_text(std::optional<std::string_view> value) {
    if (!value || !is_visible_ascii(*value)) return {};
    return *value;
}

bool header_is_one(std::optional<std::string_view> value) { return header_text(value) == "1"; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

[[noreturn]] void throw_os_error() { throw Error(os_error_text(errno)); }

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_os_error();
        }
        if (written == 0) throw Error(error_text(write_zero_error()));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_export_file(std::string_view path, std::string_view bytes) {
    if (path.find('\0') != std::string_view::npos) throw Error(kNulInPathText);
    write_file_atomic(fs::path(std::string(path)), bytes);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || text.size() - i < 3) {
            out += text[i];
            continue;
        }
        const int high = hex_digit(text[i + 1]);
        const int low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) throw Error("invalid digit found in string");
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            width = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            width = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            width = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }
        const auto invalid = [&](std::size_t length) {
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, i);
        };
        if (width == 0) return invalid(1);
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            const unsigned char byte = at(i + k);
            const bool fits = k == 1 ? (byte >= low && byte <= high) : continuation(byte);
            if (!fits) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

fs::path export_part_path(const fs::path& destination) {
    const std::string& text = destination.native();
    // The last component, ignoring empty ones and ".", as a path's file name
    // is usually understood ("a/b/" and "a/b/." both end in "b").
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = text.rfind('/', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        const std::string_view component(text.data() + start, end - start);
        if (component.empty() || component == ".") {
            end = start == 0 ? 0 : start - 1;
            continue;
        }
        if (component == "..") break;
        return fs::path(text.substr(0, start) + std::string(component) + ".part");
    }
    return destination / "export.part";
}

void write_export_chunk(std::optional<std::string_view> body, const ExportChunkHeaders& headers) {
    if (!body) throw Error("Expected raw bytes.");
    const std::string decoded = percent_decode(header_text(headers.path));
    if (auto error = utf8_error_text(decoded)) throw Error(*error);
    if (decoded.empty()) throw Error("Missing destination.");
    if (decoded.find('\0') != std::string::npos) throw Error(kNulInPathText);

    const fs::path destination(decoded);
    const fs::path part = export_part_path(destination);
    const bool first = header_is_one(headers.first);
    const int flags = first ? (O_WRONLY | O_CREAT | O_TRUNC) : (O_WRONLY | O_APPEND);
    const int fd = ::open(part.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) throw_os_error();
    try {
        write_all(fd, *body);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw_os_error();

    if (header_is_one(headers.last)) {
        // rename() replaces an existing destination in one step, so the old
        // export stays whole until the new one is complete.
        if (::rename(part.c_str(), destination.c_str()) != 0) throw_os_error();
    }
}

}  // namespace orvik::storage
