#pragma once
// One of the managed states (app/managed_states.h), read by the shell's
// city-map downloads and the command that sets their target.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/shell_records.h"

namespace orvik::app {

// The book that receives redirected city-map downloads, and the downloads
// under way. The two locks are never held together.
class CityDownloadState {
public:
    static constexpr std::string_view state_name = "CityDownloadState";

    std::optional<std::string> target() const;
    void set_target(std::optional<std::string> folder_name);

    // Remembers a redirected download (replacing one with the same path).
    void add_pending(const std::filesystem::path& destination, records::CityMapSaved announcement);
    // Forgets the download of that path and gives its announcement, if any.
    std::optional<records::CityMapSaved> take_pending(const std::filesystem::path& destination);

private:
    mutable std::mutex target_mutex_;
    std::optional<std::string> target_;
    std::mutex pending_mutex_;
    std::map<std::filesystem::path, records::CityMapSaved> pending_;
};

}  // namespace orvik::app
