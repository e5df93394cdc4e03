#pragma once
// Share files: the ZIP archive that carries one round of a book exchange
// between two computers without a server. Entries, in order: "exchange.json"
// (the header), then for each sent file "files/<path>" and, for ".json"
// files with a base, "base/<path>"; then "base/<path>" of removed files.
// Every entry is DEFLATE with the DOS time 1980-01-01 00:00:00.
//
// A share file carries no signature: anyone holding one file of an exchange
// could write a later one. The receiver therefore applies only the role it
// recorded itself and checks restricted changes against its own base.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/exchange.h"

namespace orvik::exchange {

//! What one share file sends.
struct OutgoingChanges {
    std::vector<std::string> removed;           // ascending byte order
    std::vector<std::string> warnings;          // changes that stay on this computer
    std::map<std::string, std::string> files;   // path -> current bytes
};

//! The contents of an opened share file.
struct ShareFileContents {
    json::Value header;
    std::map<std::string, std::string> files;  // below "files/"
    std::map<std::string, std::string> base;   // below "base/"
};

//! The header object (reads the clock once and draws one file id).
json::Value build_exchange_header(const records::ExchangeState& state, const OutgoingChanges& changes,
                                  std::string_view title, std::string_view from_name, std::string_view to_name,
                                  std::string_view sender_role, std::string_view recipient_role,
                                  std::string_view kind);

//! Writes the archive under a temporary name beside `destination` and
//! renames it into place (rename(2) replaces an existing file in one step,
//! so the old file is never lost). Returns the finished file's size.
std::uint64_t write_share_file(const std::filesystem::path& destination,
                               const std::map<std::string, std::string>& base_text,
                               const OutgoingChanges& changes, const json::Value& header);

//! The temporary path: the extension replaced by "morvaneshare.part", or
//! ".morvaneshare.part" appended to a name without one.
std::filesystem::path share_file_temporary_path(const std::filesystem::path& destination);

//! The member's text when a string, else "".
std::string header_text(const json::Value& header, std::string_view key);

//! Limits of the reader.
inline constexpr std::uint64_t kMaxShareBytes = 6ULL * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kMaxShareEntries = 200'000;
inline constexpr std::uint64_t kMaxIdLength = 128;

//! Reads and checks a share file (hostile input): every "files/" name must be
//! a shared file name, declared and inflated sizes are capped, a size or CRC
//! mismatch is damage, "format" must be 1.
ShareFileContents read_share_file(const std::filesystem::path& path);

}  // namespace orvik::exchange
