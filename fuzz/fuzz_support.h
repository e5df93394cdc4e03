#pragma once
// What the fuzz targets share: a check that aborts (libFuzzer then reports
// the input), inputs in blocks of exactly their size, a folder of the
// fuzzing process for the files a reader takes, and writing bytes out whole.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace orvik::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// The same, naming the check that failed in the report.
inline void check_at(bool ok, const char* file, int line, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}
// With ORVIK_FUZZ_VERBOSE set, writes what a step answered to the standard
// error stream (to see how far the seeds get).
inline void note(std::string_view what, std::string_view text) {
    static const bool verbose = std::getenv("ORVIK_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "%.*s: %.*s\n", int(what.size()), what.data(), int(text.size()), text.data());
}
#define ORVIK_FUZZ_CHECK(condition) ::orvik::fuzz::check_at((condition), __FILE__, __LINE__, #condition)

// A copy of bytes in a heap block of exactly their size, for a reader's
// input: AddressSanitizer then reports a read one byte past its end. A part
// of a larger input, a std::string (whose block holds a terminating NUL and
// may hold room to spare), a vector's spare capacity or a literal beside
// others would each give that byte a valid home, and the over-read would
// pass unseen. libFuzzer's own input is such a block; what a target cuts
// from it or builds is not.
class ExactBlock {
public:
    explicit ExactBlock(std::string_view bytes) : size_(bytes.size()), bytes_(new char[bytes.size()]) {
        if (size_ != 0) std::memcpy(bytes_.get(), bytes.data(), size_);
    }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// A fresh folder under /tmp ("/tmp/orvik-<stem>-XXXXXX"), removed with
// everything in it when the process ends (keep one as a static).
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view stem) {
        std::string name = "/tmp/orvik-" + std::string(stem) + "-XXXXXX";
        check(::mkdtemp(name.data()) != nullptr);
        path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        check(n > 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Big-endian numbers and length-prefixed parts of an input, as the targets
// whose inputs are lists of parts read and write them: a number or a length
// past the end is cut to what is there.
inline std::uint64_t take_number(std::string_view& input, std::size_t bytes) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        n <<= 8;
        if (!input.empty()) {
            n |= static_cast<std::uint8_t>(input.front());
            input.remove_prefix(1);
        }
    }
    return n;
}
inline std::string_view take_bytes(std::string_view& input, std::uint64_t length) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, input.size()));
    const std::string_view part = input.substr(0, n);
    input.remove_prefix(n);
    return part;
}
inline void put_number(std::string& out, std::uint64_t n, std::size_t bytes) {
    for (std::size_t i = bytes; i-- > 0;) out += static_cast<char>((n >> (8 * i)) & 0xff);
}

// The file holding exactly the bytes (made or truncated).
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0);
    write_all(fd, bytes);
    ::close(fd);
}

}  // namespace orvik::fuzz
