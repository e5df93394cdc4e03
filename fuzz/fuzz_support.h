#pragma once
// What the fuzz targets share: a check that aborts (libFuzzer then reports
// the input), a folder of the fuzzing process for the files a reader takes,
// and writing bytes out whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvik::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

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

// The file holding exactly the bytes (made or truncated).
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0);
    write_all(fd, bytes);
    ::close(fd);
}

}  // namespace orvik::fuzz
