#pragma once
// The one way files are written whole: readers see the previous complete file
// or the new complete file, never a part.
//
// The bytes go to ".<name>.tmp-<uuid>" beside the target (so a temporary
// name never ends in ".json"), are synced to the device, and the temporary
// file is renamed over the target, which replaces it in one step; then the
// folder is synced. Folders are never created. On failure the target is
// untouched (old content, or still missing) and a temporary file that was
// created is left where it is.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace orvik {

// Mode of the new file before the umask; files that hold secrets pass 0600.
inline constexpr mode_t kDefaultFileMode = 0666;

// Writes and returns the failing step's error, or an empty error on success.
// Error texts come from error_text(): the system's message with
// " (os error N)", or "failed to write whole buffer".
[[nodiscard]] std::error_code try_write_file_atomic(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    mode_t mode = kDefaultFileMode);

// The same, throwing orvik::Error with the error's text.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       mode_t mode = kDefaultFileMode);
void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                       mode_t mode = kDefaultFileMode);

// The temporary path used for the target with the given UUID:
// ".<name>.tmp-<uuid>" in the target's folder ("." for a bare name; the name
// "file" when the target has no last component, such as one ending in "..").
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target,
                                            std::string_view uuid);

}  // namespace orvik
