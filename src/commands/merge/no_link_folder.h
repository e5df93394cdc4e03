#pragma once
// Reading a book folder without ever following a symbolic link below the
// library root: every folder and file is opened relative to its parent's
// descriptor with O_NOFOLLOW, so a link planted inside a book (to a folder
// outside the library, say) is never read through, and nothing can swap a
// link in between the test and the open.
//
// A handle owns one descriptor; it is closed with the handle. No method
// throws: failures come back as the system's error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvik::merge {

enum class EntryKind { File, Folder, Other };  // Other: links, pipes, sockets, devices

struct FolderEntry {
    std::string name;  // the name's bytes as the system gives them
    EntryKind kind = EntryKind::Other;
};

class NoLinkFolder {
public:
    NoLinkFolder() = default;
    ~NoLinkFolder();
    NoLinkFolder(NoLinkFolder&& other) noexcept;
    NoLinkFolder& operator=(NoLinkFolder&& other) noexcept;
    NoLinkFolder(const NoLinkFolder&) = delete;
    NoLinkFolder& operator=(const NoLinkFolder&) = delete;

    //! The library root itself, which may be a link (only what lies below it
    //! is opened without following links).
    static std::optional<NoLinkFolder> open_root(const std::filesystem::path& root, std::error_code& error);

    //! The folder `name` directly inside this one; a link there fails (ELOOP
    //! or ENOTDIR).
    std::optional<NoLinkFolder> open_child(std::string_view name, std::error_code& error) const;

    //! The folder reached by the components one after another, none of them
    //! a link. open_path({"_series", id, "lore"}) on the root.
    std::optional<NoLinkFolder> open_path(const std::vector<std::string>& components, std::error_code& error) const;

    //! The whole content of the regular file `name` directly inside; a link,
    //! folder, pipe or device fails, and so does a file larger than
    //! `max_bytes` (the errors of try_read_regular_file_at).
    std::optional<std::string> read_file(std::string_view name, std::error_code& error,
                                         std::uint64_t max_bytes) const;

    //! The entries (without "." and ".."), sorted by the bytes of their names.
    std::optional<std::vector<FolderEntry>> list(std::error_code& error) const;

    //! The path by which the folder was reached, for messages.
    const std::filesystem::path& path() const { return path_; }

private:
    NoLinkFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace orvik::merge
