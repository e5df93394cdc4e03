// libFuzzer target for the ZIP reader over archive bytes. The reader works on
// files, so each input is written to one temporary file first. Besides not
// crashing, it checks what must always hold: every refusal is a ZipError,
// an entry marked confined passes the confinement rule, an entry read to its
// end gives exactly its declared size in blocks of 8 KiB at most, and so does
// the file that extraction writes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/zip.h"
#include "fuzz_support.h"

using namespace orvik;

namespace {

using fuzz::check;

// The archive file and an extraction root, in a folder of the fuzzing
// process.
struct Scratch {
    fuzz::ScratchFolder folder{"zip-fuzz"};
    std::filesystem::path archive = folder.path() / "input.zip";
    std::filesystem::path root = folder.path() / "out";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch s;
    fuzz::write_file(s.archive, std::string_view(reinterpret_cast<const char*>(data), size));
    ZipReadOptions options;
    options.limits.max_entries = 4096;
    options.limits.max_entry_bytes = 1 << 20;
    options.limits.max_total_bytes = 8 << 20;
    std::optional<ZipReader> zip;
    try {
        zip.emplace(ZipReader::open(s.archive, options));
    } catch (const ZipError&) {
        return 0;
    }
    const auto& entries = zip->entries();
    check(entries.size() <= options.limits.max_entries);
    std::error_code ec;
    std::filesystem::remove_all(s.root, ec);
    std::filesystem::create_directory(s.root);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (entry.confined) check(zip_entry_name_confined(entry.name));
        try {
            std::uint64_t got = 0;
            zip->read(i, [&](std::string_view block) {
                check(block.size() <= 8192);
                got += block.size();
            });
            check(got == entry.declared_size);
        } catch (const ZipError&) {
        }
        if (!entry.confined || entry.kind != ZipEntryKind::File) continue;
        try {
            zip->extract(i, s.root, entry.name);
            check(std::filesystem::file_size(s.root / entry.name) == entry.declared_size);
        } catch (const ZipError&) {
        }
    }
    return 0;
}
