#include "commands/backup/archive.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/descriptor.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/zip.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::backup {

namespace {

constexpr std::string_view kDescriptionEntry = "backup.json";
constexpr std::string_view kManifestEntry = "book/manifest.json";
constexpr std::uint64_t kMaxDescriptionBytes = 1 << 20;

// Every entry's fixed time (the earliest a ZIP entry can hold) and the
// library's default level.
ZipEntryOptions entry_options(std::optional<std::uint64_t> size) {
    ZipEntryOptions options;
    options.method = ZipMethod::Deflated;
    options.level = -1;
    options.size_hint = size;
    return options;
}

// The entry name of a relative path: components as UTF-8 joined by "/".
std::string entry_name(std::string_view prefix, const fs::path& relative) {
    std::string name(prefix);
    bool first = true;
    for (const auto& component : relative) {
        if (!first) name += '/';
        first = false;
        name += utf8_lossy(component.native());
    }
    return name;
}

// Streams one file into the archive; a file that vanished (or turned into a
// link) since the listing is passed over.
void add_file(ZipWriter& zip, const fs::path& path, const fs::path& relative, std::string_view prefix) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ELOOP) return;
        throw Error(fmt::format("{}: {}", relative.native(), os_error_text(errno)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw Error(fmt::format("{}: {}", relative.native(), os_error_text(errno)));
    if (!S_ISREG(info.st_mode)) return;
    zip.begin_entry(entry_name(prefix, relative), entry_options(static_cast<std::uint64_t>(info.st_size)));
    static thread_local std::string buffer(256 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(os_error_text(errno));
        }
        if (n == 0) break;
        zip.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    zip.end_entry();
}

// Depth-first, each folder's entries sorted by name bytes.
void add_folder_to_archive(ZipWriter& zip, const fs::path& folder, const fs::path& relative_folder,
                           std::string_view prefix, bool include_history) {
    std::error_code error;
    const auto entries = storage::try_list_folder(folder, error);
    if (!entries) throw Error(error_text(error));
    for (const auto& entry : *entries) {
        std::error_code status_error;
        const fs::file_status status = entry.symlink_status(status_error);
        if (status_error || fs::is_symlink(status)) continue;
        const fs::path relative = relative_folder / entry.path().filename();
        if (fs::is_directory(status)) {
            add_folder_to_archive(zip, entry.path(), relative, prefix, include_history);
            continue;
        }
        if (skip_backup_entry(relative, include_history)) continue;
        add_file(zip, entry.path(), relative, prefix);
    }
}

[[noreturn]] void fail(const std::string& text) { throw Error(text); }

// The temporary archive this run created: removed when the run fails before
// moving it into place, as long as the name still holds this very file (by
// device and inode), so that no run removes a file that another one made.
class OwnTemporaryFile {
public:
    OwnTemporaryFile(const fs::path& path, int fd) : path_(path) {
        struct stat info {};
        if (::fstat(fd, &info) == 0) {
            device_ = info.st_dev;
            inode_ = info.st_ino;
            known_ = true;
        }
    }
    ~OwnTemporaryFile() {
        if (moved_ || !known_) return;
        struct stat info {};
        if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
            (void)::unlink(path_.c_str());
        }
    }
    OwnTemporaryFile(const OwnTemporaryFile&) = delete;
    OwnTemporaryFile& operator=(const OwnTemporaryFile&) = delete;
    void moved() { moved_ = true; }

private:
    const fs::path& path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool known_ = false;
    bool moved_ = false;
};

}  // namespace

bool skip_backup_entry(const fs::path& relative, bool include_history) {
    if (!include_history && !relative.empty() && *relative.begin() == "history") return true;
    const std::string name = utf8_lossy(relative.filename().native());
    if (name.starts_with('.') && name.find(".tmp-") != std::string::npos) return true;
    return name.ends_with(".part");
}

void write_backup_archive(const fs::path& temporary_path, const fs::path& final_path,
                          const records::BackupInfo& info, const fs::path& book_folder, bool include_history,
                          const std::optional<records::SeriesPart>& series, const fs::path& library_root) {
    // A new file only: a file or link already at the temporary name (left by
    // another run) is neither truncated nor followed.
    UniqueFd fd(::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // Taken: another program is writing this archive in this second.
        if (errno == EEXIST) fail(kBackupJustMadeText);
        fail(os_error_text(errno));
    }
    OwnTemporaryFile own(temporary_path, fd.get());
    // Writing and checking a large book can take longer than the hour after
    // which another run takes a quiet temporary archive for a leftover.
    InUseLock in_use;
    if (const std::error_code held = in_use.hold(temporary_path)) fail(error_text(held));
    {
        ZipWriter zip(fd.get());
        zip.add_entry(kDescriptionEntry, rec::to_pretty(info), entry_options(std::nullopt));
        add_folder_to_archive(zip, book_folder, {}, "book/", include_history);
        if (series) {
            for (const auto& kind : series->kinds) {
                const fs::path folder = paths::series_kind_folder(library_root, series->series_id, kind);
                // A kind folder that a link takes out of the library is not
                // the library's: like every reader of series material, the
                // backup passes over it.
                if (!storage::is_folder(folder) || !lies_inside_folder(library_root, folder)) continue;
                add_folder_to_archive(zip, folder, {}, "series/" + kind + "/", include_history);
            }
        }
        zip.finish();
    }
    if (::fsync(fd.get()) != 0) fail(os_error_text(errno));
    read_backup_info(temporary_path);
    // A plain rename, which every file system takes (network shares refuse
    // the rename flags): the backup does not start when the final name is
    // taken, and the temporary name is this run's alone, so only another
    // program's archive of the same book from the same second could stand
    // there now.
    if (::rename(temporary_path.c_str(), final_path.c_str()) != 0) fail(os_error_text(errno));
    own.moved();
    if (fd.close() != 0) fail(os_error_text(errno));
    // The new name itself survives a crash once the folder is synced.
    const UniqueFd folder(::open(final_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) (void)::fsync(folder.get());
}

ZipReadOptions backup_read_options() {
    ZipReadOptions options;
    options.limits.max_entries = 500'000;
    options.limits.max_entry_bytes = std::uint64_t{16} << 30;
    options.limits.max_total_bytes = std::uint64_t{64} << 30;
    return options;
}

ZipReader open_backup_archive(const fs::path& archive) {
    try {
        return ZipReader::open(archive, backup_read_options());
    } catch (const ZipError& error) {
        fail(error.what());
    }
}

namespace {

// An archive opened with its description read: the first steps of
// read_backup_info, with its texts.
struct DescribedArchive {
    ZipReader zip;
    records::BackupInfo info;
};

DescribedArchive open_described_archive(const fs::path& archive) {
    std::optional<ZipReader> zip;
    try {
        zip.emplace(ZipReader::open(archive, backup_read_options()));
    } catch (const ZipError& error) {
        if (error.kind() == ZipFailure::Open) fail(error.what());
        fail(fmt::format("Not a readable backup: {}", error.what()));
    }

    const auto description = zip->find(kDescriptionEntry);
    if (!description) fail("This is not a Morvane backup.");
    std::string bytes;
    try {
        bytes = zip->read_whole(*description, kMaxDescriptionBytes);
    } catch (const ZipError& error) {
        switch (error.kind()) {
            case ZipFailure::EntryOpen:
            case ZipFailure::UnsupportedMethod:
            case ZipFailure::SymlinkEntry: fail("This is not a Morvane backup.");
            default: fail(error.what());
        }
    }
    records::BackupInfo info;
    try {
        info = rec::from_bytes<records::BackupInfo>(bytes);
    } catch (const Error& error) {
        fail(fmt::format("Unreadable backup description: {}", error.what()));
    }
    return DescribedArchive{std::move(*zip), std::move(info)};
}

}  // namespace

records::BackupInfo read_backup_info(const fs::path& archive) {
    auto [zip, info] = open_described_archive(archive);
    if (info.format >= 2) fail("This backup was made by a newer version of Morvane.");

    bool has_manifest = false;
    const auto& entries = zip.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == kManifestEntry) has_manifest = true;
        try {
            zip.read(i, [](std::string_view) {});
        } catch (const ZipError& error) {
            switch (error.kind()) {
                case ZipFailure::EntryOpen:
                case ZipFailure::UnsupportedMethod: fail(error.what());
                case ZipFailure::SymlinkEntry: fail("The backup holds a link, which Morvane doesn't restore.");
                default: fail(fmt::format("A file in the backup is damaged: {}", error.what()));
            }
        }
    }
    if (!has_manifest) fail("The backup has no book in it.");
    return info;
}

std::optional<std::string> recorded_book_id(const fs::path& archive) noexcept {
    try {
        return open_described_archive(archive).info.book_id;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace orvik::backup
