#pragma once
// Changing a file that others may replace at the same moment, without a lock
// and without losing their write.
//
// The usual atomic write (a temporary file renamed over the target) drops
// whatever another writer put there since the file was read. Here the new
// content is swapped in with renameat2(RENAME_EXCHANGE) instead, which hands
// back the content it displaced: when that is not what the change was based
// on, someone else wrote in between, and the change is made again on their
// content (or their content is put back when the change no longer applies).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::library {

struct FileEdit {
    bool edited = false;  // the file holds the edit's result
    std::string content;  // what the file holds at the end
};

// The change: the new content for the given content, or none to leave it.
using EditStep = std::function<std::optional<std::string>(std::string_view content)>;

// Replaces `path`, whose content was read as `known`, with edit(content) of
// the content it holds at the moment of replacing. Throws orvik::Error with
// the system's text when the file cannot be replaced; it then holds what it
// held (a missing file is such a failure: it is not made again).
FileEdit edit_file_in_place(const std::filesystem::path& path, std::string known, const EditStep& edit);

}  // namespace orvik::library
