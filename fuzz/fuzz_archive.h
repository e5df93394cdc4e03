#pragma once
// The inputs of the targets that open an archive (share files, backups):
// the first byte says how the rest becomes the archive.
//   even: the rest is the archive's bytes, as they are;
//   odd:  the rest is a list of entries, each
//             u16 length, the name, u32 length, the bytes
//         (big-endian; a length past the end is cut to it), packed into a
//         sound archive with the program's ZIP writer, stored or deflated
//         by the low bit of the name's length byte. So the mutations reach
//         what the program does with the names and contents above the ZIP
//         reader, which refuses almost every mutated archive at its CRCs.
// Seeds of the second form are cut from the program's own archives.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/zip.h"
#include "fuzz_support.h"

namespace orvik::fuzz {

//! Writes the archive the input stands for at `path`.
inline void write_archive_input(const std::filesystem::path& path, std::string_view input) {
    if (input.empty() || static_cast<std::uint8_t>(input[0]) % 2 == 0) {
        write_file(path, input.empty() ? input : input.substr(1));
        return;
    }
    input.remove_prefix(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ORVIK_FUZZ_CHECK(fd >= 0);
    {
        ZipWriter zip(fd);
        while (!input.empty()) {
            const std::uint64_t name_length = take_number(input, 2);
            const std::string_view name = take_bytes(input, name_length);
            const std::string_view bytes = take_bytes(input, take_number(input, 4));
            // The writer takes names that are not empty, hold no NUL and are
            // shorter than 64 KiB (what a ZIP can hold at all).
            if (name.empty() || name.find('\0') != std::string_view::npos) continue;
            ZipEntryOptions options;
            options.method = name_length % 2 == 0 ? ZipMethod::Deflated : ZipMethod::Stored;
            zip.add_entry(name, bytes, options);
        }
        zip.finish();
    }
    ::close(fd);
}

//! The input of the second form holding every entry of the archive.
inline std::string entries_input_of(const std::filesystem::path& archive) {
    std::string out(1, '\1');
    ZipReader zip = ZipReader::open(archive);
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        const ZipEntry& entry = zip.entries()[i];
        if (entry.kind != ZipEntryKind::File) continue;
        const std::string bytes = zip.read_whole(i, 1u << 24);
        put_number(out, entry.name.size(), 2);
        out += entry.name;
        put_number(out, bytes.size(), 4);
        out += bytes;
    }
    return out;
}

//! The input of the first form: the archive's bytes.
inline std::string bytes_input_of(std::string_view archive) { return std::string(1, '\0') + std::string(archive); }

}  // namespace orvik::fuzz
