#include "commands/fonts/user_fonts.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "commands/content/record_folder.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::fonts {

namespace {

constexpr const char* kManifestName = "fonts.json";
constexpr const char* kWrongTypeText = "Choose a .ttf, .otf or .woff font file.";
constexpr const char* kTooLargeText = "That font file is too large (over 25 MB).";
// A pipe, socket or device chosen as a font: reading it could block or
// never end.
constexpr const char* kNotAFileText = "That font file can't be read.";

bool font_extension_allowed(std::string_view source_path) {
    const std::optional<std::string> extension = file_extension_lower(fs::path(std::string(source_path)));
    return extension == "ttf" || extension == "otf" || extension == "woff";
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole source font, refusing what is not a regular file or is larger
// than the limit, as its metadata says or as reading finds.
std::string read_font_source(const fs::path& path) {
    // A NUL would end the path early and open another file.
    if (path.native().find('\0') != std::string::npos) throw Error(os_error_text(EINVAL));
    // Without blocking: opening a pipe would otherwise wait for a writer.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw Error(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw Error(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) throw Error(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) throw Error(kNotAFileText);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFontFileBytes) throw Error(kTooLargeText);

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (length > kMaxFontFileBytes) throw Error(kTooLargeText);
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxFontFileBytes + 1));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + length, bytes.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error(os_error_text(errno));
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    if (length > kMaxFontFileBytes) throw Error(kTooLargeText);
    bytes.resize(length);
    return bytes;
}

fs::path font_file(std::string_view name) {
    check_font_file_name(name);
    return fonts_folder() / std::string(name);
}

}  // namespace

fs::path fonts_folder() {
    fs::path folder = library_root() / "Fonts";
    if (!storage::metadata_readable(folder)) content::create_folder_with_parents(folder);
    return folder;
}

void check_font_file_name(std::string_view name) { check_name(NameRule::FontFile, name); }

std::optional<std::string> read_user_fonts_manifest() {
    const fs::path path = fonts_folder() / kManifestName;
    if (!storage::metadata_readable(path)) return std::nullopt;
    return storage::read_text_file(path);
}

void write_user_fonts_manifest(std::string_view json) {
    write_file_atomic(fonts_folder() / kManifestName, json);
}

void import_user_font_file(std::string_view source_path, std::string_view dest_name) {
    check_font_file_name(dest_name);
    if (!font_extension_allowed(source_path)) throw Error(kWrongTypeText);
    const std::string bytes = read_font_source(fs::path(std::string(source_path)));
    write_file_atomic(fonts_folder() / std::string(dest_name), bytes);
}

std::string read_user_font_file(std::string_view name) { return storage::read_file_bytes(font_file(name)); }

void delete_user_font_file(std::string_view name) {
    const fs::path path = font_file(name);
    if (!storage::metadata_readable(path)) return;
    storage::remove_file(path);
}

}  // namespace orvik::fonts
