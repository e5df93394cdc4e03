#pragma once
// Export files: bytes that the front end built, stored at a path the user
// chose (not confined to the library), whole in one call or in chunks sent as
// raw request bodies.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/percent.h"
#include "base/text.h"

namespace orvik::storage {

// Writes the bytes to the path through the atomic writer; the folder must
// exist. Throws orvik::Error with the system's text.
void write_export_file(std::string_view path, std::string_view bytes);

// The request headers of one chunk as they arrived (none when absent).
struct ExportChunkHeaders {
    std::optional<std::string_view> path;   // "x-path": the destination, percent-encoded
    std::optional<std::string_view> first;  // "x-first": "1" on the first chunk
    std::optional<std::string_view> last;   // "x-last": "1" on the last chunk
};

// One chunk. `body` is the raw request body, or none when the request carried
// JSON instead ("Expected raw bytes."). A first chunk starts
// "<destination>.part" afresh, a later one appends to it; the last chunk
// renames the part file over the destination. Chunks must come in order.
void write_export_chunk(std::optional<std::string_view> body, const ExportChunkHeaders& headers);

// Percent-decoding of the destination header (base/percent.h): "%" and two
// hexadecimal digits give one byte; a "%" with fewer than two characters
// after it stays as it is; two characters that are not hexadecimal digits
// throw orvik::Error "invalid digit found in string".
using orvik::percent_decode;

// The decoder's message for bytes that are not UTF-8 (base/text.h): "invalid
// utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence
// from index I"; none for valid UTF-8.
using orvik::utf8_error_text;

// The part file of a destination: its last component with ".part" added, or
// "export.part" inside the path when it has no last component (it ends in
// ".." or is a root).
std::filesystem::path export_part_path(const std::filesystem::path& destination);

}  // namespace orvik::storage
