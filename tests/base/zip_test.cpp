#include "base/zip.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::read_text;
using testing::run_process;
using testing::TempDir;
using testing::write_text;

// Writes an archive through ZipWriter into a new file.
template <class Fill>
void write_zip(const fs::path& path, Fill&& fill) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        ZipWriter zip(fd);
        fill(zip);
        zip.finish();
    }
    ::close(fd);
}

// Runs a Python script with the archive's path as its argument; its output.
std::string python(const std::string& script, const fs::path& path) {
    const auto result = run_process("/usr/bin/python3", {"-c", script, path.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
}

void expect_unzip_t_passes(const fs::path& path) {
    const auto result = run_process("/usr/bin/unzip", {"-t", path.string()});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("No errors detected"), std::string::npos) << result.out;
}

ZipFailure failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ZipError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ZipError";
    return ZipFailure::Open;
}

std::string incompressible(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST(Zip, WrittenArchiveReadsBackAndPassesStandardTools) {
    TempDir dir;
    const fs::path path = dir.path() / "a.zip";
    const std::string big = incompressible(300'000);
    write_zip(path, [&](ZipWriter& zip) {
        zip.add_entry("backup.json", "{\"format\": 1}\n", {});
        zip.add_entry("book/Übung é.txt", std::string(100'000, 'x'), {.level = 9});
        ZipEntryOptions stored{.method = ZipMethod::Stored, .time = {2024, 5, 17, 13, 45, 30}};
        zip.add_entry("stored.bin", "raw bytes", stored);
        // Streamed in pieces with no size hint: ZIP64 fields reserved.
        zip.begin_entry("book/big.bin", {});
        for (std::size_t i = 0; i < big.size(); i += 7000) zip.write(std::string_view(big).substr(i, 7000));
        zip.end_entry();
        zip.add_entry("empty", "", {});
    });
    expect_unzip_t_passes(path);
    EXPECT_EQ(python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.compress_type, i.date_time, bool(i.flag_bits & 0x800), i.file_size)
)",
                     path),
              "backup.json 8 (1980, 1, 1, 0, 0, 0) True 14\n"
              "book/Übung é.txt 8 (1980, 1, 1, 0, 0, 0) True 100000\n"
              "stored.bin 0 (2024, 5, 17, 13, 45, 30) True 9\n"
              "book/big.bin 8 (1980, 1, 1, 0, 0, 0) True 300000\n"
              "empty 8 (1980, 1, 1, 0, 0, 0) True 0\n");

    ZipReader zip = ZipReader::open(path);
    ASSERT_EQ(zip.entries().size(), 5u);
    EXPECT_EQ(zip.read_whole(0, 100), "{\"format\": 1}\n");
    EXPECT_EQ(zip.read_whole(*zip.find("book/big.bin"), 1 << 20), big);
    EXPECT_EQ(zip.entries()[2].method, 0);
    EXPECT_EQ(zip.entries()[2].time.year, 2024);
    EXPECT_EQ(zip.entries()[2].time.second, 30);
    EXPECT_TRUE(zip.entries()[1].confined);
    EXPECT_EQ(failure_of([&] { zip.read_whole(1, 99'999); }), ZipFailure::TooLarge);
    EXPECT_FALSE(zip.find("Backup.json"));
}

TEST(Zip, ManyEntriesGetZip64EndRecords) {
    // 65,535 is the count field's marker value, where both minizip's writer
    // and its reader need help.
    for (const int count : {65'535, 70'000}) {
        TempDir dir;
        const fs::path path = dir.path() / "many.zip";
        write_zip(path, [&](ZipWriter& zip) {
            for (int i = 0; i < count; ++i) zip.add_entry("f/" + std::to_string(i), std::to_string(i), {});
        });
        expect_unzip_t_passes(path);
        const std::string last = std::to_string(count - 1);
        EXPECT_EQ(python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), "
                         "z.read('f/" + last + "'))",
                         path),
                  std::to_string(count) + " b'" + last + "'\n");
        ZipReader zip = ZipReader::open(path, {.limits = {.max_entries = static_cast<std::uint64_t>(count)}});
        ASSERT_EQ(zip.entries().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(zip.read_whole(count - 1, 10), last);
        EXPECT_EQ(failure_of([&] { ZipReader::open(path, {.limits = {.max_entries = 65'534}}); }),
                  ZipFailure::TooManyEntries);
    }
}

TEST(Zip, WriterRefusesNamesItCannotStore) {
    TempDir dir;
    const int fd = ::open((dir.path() / "w.zip").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ZipWriter zip(fd);
    EXPECT_EQ(failure_of([&] { zip.begin_entry(std::string("a\0b", 3), {}); }), ZipFailure::Write);
    EXPECT_EQ(failure_of([&] { zip.begin_entry("", {}); }), ZipFailure::Write);
    ::close(fd);
}

TEST(Zip, WriterReportsTheSystemErrorOfAFailedWrite) {
    TempDir dir;
    const int fd = ::open((dir.path() / "r.zip").c_str(), O_RDONLY | O_CREAT, 0644);
    const std::string detail = [&] {
        try {
            ZipWriter zip(fd);
            zip.add_entry("a", incompressible(600'000), {});
            zip.finish();
        } catch (const ZipError& error) {
            EXPECT_EQ(error.kind(), ZipFailure::Write);
            return std::string(error.what());
        }
        return std::string();
    }();
    EXPECT_EQ(detail, os_error_text(EBADF));
    ::close(fd);
}

TEST(Zip, NameConfinement) {
    struct Case {
        std::string name;
        bool confined;
    };
    const std::vector<Case> cases = {
        {"book/a.json", true},      {"book/sub/", true},     {"a..b/c", true},
        {"", false},                {"/etc/passwd", false},  {"../x", false},
        {"book/../../x", false},    {"book/a/../b", false},  {"book\\..\\x", false},
        {"a\\b", false},            {"./a", false},          {"a//b", false},
        {std::string("a\0b", 3), false}, {"..", false},      {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zip_entry_name_confined(c.name), c.confined) << c.name;
}

// Hostile archives are made by Python's zipfile (and patched where a real
// tool would refuse to write them).
class HostileZip : public ::testing::Test {
protected:
    fs::path make(const std::string& body) {
        const fs::path path = dir_.path() / ("h" + std::to_string(count_++) + ".zip");
        python("import sys, zipfile, struct\np = sys.argv[1]\n" + body, path);
        return path;
    }
    TempDir dir_;
    int count_ = 0;
};

TEST_F(HostileZip, UnconfinedNamesAreMarkedAndNeverExtracted) {
    const fs::path path = make(R"(
with zipfile.ZipFile(p, 'w') as z:
    for n in ['../escape.txt', '/abs.txt', 'a\\..\\b.txt', 'ok/../../x.txt', 'ok/fine.txt']:
        z.writestr(n, 'x')
)");
    ZipReader zip = ZipReader::open(path, {.name_check = [](std::string_view n) { return n != "ok/fine.txt"; }});
    ASSERT_EQ(zip.entries().size(), 5u);
    for (const auto& entry : zip.entries()) EXPECT_FALSE(entry.confined) << entry.name;
    const fs::path root = dir_.path() / "out";
    fs::create_directory(root);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(failure_of([&] { zip.extract(i, root, zip.entries()[i].name); }), ZipFailure::EntryName);
    }
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir_.path() / "x.txt"));
}

TEST_F(HostileZip, SymlinkEntriesAreNeitherReadNorCreated) {
    const fs::path path = make(R"(
with zipfile.ZipFile(p, 'w') as z:
    i = zipfile.ZipInfo('link')
    i.create_system = 3
    i.external_attr = 0o120777 << 16
    z.writestr(i, '/etc/passwd')
)");
    ZipReader zip = ZipReader::open(path);
    ASSERT_EQ(zip.entries().size(), 1u);
    EXPECT_EQ(zip.entries()[0].kind, ZipEntryKind::Symlink);
    EXPECT_EQ(failure_of([&] { zip.read_whole(0, 100); }), ZipFailure::SymlinkEntry);
    EXPECT_EQ(failure_of([&] { zip.extract(0, dir_.path(), "link"); }), ZipFailure::SymlinkEntry);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "link")));
}

TEST_F(HostileZip, ExtractNeverFollowsALinkOrReplacesAFile) {
    const fs::path path = make("with zipfile.ZipFile(p, 'w') as z:\n    z.writestr('a/b.txt', 'new')\n");
    ZipReader zip = ZipReader::open(path);
    const fs::path root = dir_.path() / "root";
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "a");
    EXPECT_EQ(failure_of([&] { zip.extract(0, root, "a/b.txt"); }), ZipFailure::Write);
    EXPECT_TRUE(fs::is_empty(outside));

    fs::remove(root / "a");
    write_text(root / "a" / "b.txt", "old");
    EXPECT_EQ(failure_of([&] { zip.extract(0, root, "a/b.txt"); }), ZipFailure::Write);
    EXPECT_EQ(read_text(root / "a" / "b.txt"), "old");

    zip.extract(0, root, "c/d/e.txt");
    EXPECT_EQ(read_text(root / "c" / "d" / "e.txt"), "new");
}

TEST_F(HostileZip, UnknownMethodsAndEncryptionAreRefused) {
    const fs::path path = make(R"(
with zipfile.ZipFile(p, 'w') as z:
    z.writestr('bz', 'hello' * 100, compress_type=zipfile.ZIP_BZIP2)
    z.writestr('lz', 'hello' * 100, compress_type=zipfile.ZIP_LZMA)
    z.writestr('enc', 'hello')
b = bytearray(open(p, 'rb').read())
c = b.rfind(b'PK\x01\x02')
b[c + 8] |= 1
l = struct.unpack('<I', b[c + 42:c + 46])[0]
b[l + 6] |= 1
open(p, 'wb').write(b)
)");
    ZipReader zip = ZipReader::open(path);
    ASSERT_EQ(zip.entries().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(failure_of([&] { zip.read_whole(i, 1000); }), ZipFailure::UnsupportedMethod) << i;
    }
}

TEST_F(HostileZip, ABombWhoseDeclaredSizeLiesIsCaughtAndCapped) {
    // 20 MB of zeros whose headers claim 1,000 bytes.
    const fs::path path = make(R"(
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('bomb', b'\0' * (20 << 20))
    z.writestr('second', b'\0' * 5000)
b = bytearray(open(p, 'rb').read())
struct.pack_into('<I', b, 22, 1000)
c = b.find(b'PK\x01\x02')
struct.pack_into('<I', b, c + 24, 1000)
open(p, 'wb').write(b)
)");
    std::uint64_t delivered = 0;
    ZipReader zip = ZipReader::open(path);
    EXPECT_EQ(zip.entries()[0].declared_size, 1000u);
    EXPECT_EQ(failure_of([&] { zip.read(0, [&](std::string_view b) { delivered += b.size(); }); }),
              ZipFailure::Damaged);
    EXPECT_LE(delivered, 1000u);
    const fs::path root = dir_.path() / "out";
    fs::create_directory(root);
    EXPECT_EQ(failure_of([&] { zip.extract(0, root, "bomb"); }), ZipFailure::Damaged);
    EXPECT_TRUE(fs::is_empty(root));

    // The total cap counts the bytes actually inflated, across entries.
    ZipReader capped = ZipReader::open(path, {.limits = {.max_total_bytes = 5500}});
    EXPECT_EQ(failure_of([&] { capped.read(0, [](std::string_view) {}); }), ZipFailure::Damaged);
    EXPECT_EQ(failure_of([&] { capped.read(1, [](std::string_view) {}); }), ZipFailure::TooLarge);
}

TEST_F(HostileZip, DamageIsReported) {
    const std::string base = R"(
data = bytes((i * 7919) % 251 for i in range(50000))
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a', data)
b = bytearray(open(p, 'rb').read())
)";
    struct Case {
        std::string name;
        std::string patch;
        ZipFailure expected;
    };
    const std::vector<Case> cases = {
        {"flipped data byte", "b[30 + 1 + 200] ^= 0x55\n", ZipFailure::Damaged},
        {"wrong crc", "c = b.find(b'PK\\x01\\x02')\nb[c + 16] ^= 1\nb[14] ^= 1\n", ZipFailure::Damaged},
        {"declared too long",
         "c = b.find(b'PK\\x01\\x02')\nstruct.pack_into('<I', b, c + 24, 60000)\nstruct.pack_into('<I', b, 22, 60000)\n",
         ZipFailure::Damaged},
        {"truncated", "b = b[:len(b) // 2]\n", ZipFailure::NotZip},
        {"not a zip", "b = bytearray(b'hello world' * 10)\n", ZipFailure::NotZip},
    };
    for (const auto& c : cases) {
        const fs::path path = make(base + c.patch + "open(p, 'wb').write(b)\n");
        EXPECT_EQ(failure_of([&] {
                      ZipReader zip = ZipReader::open(path);
                      zip.read(0, [](std::string_view) {});
                  }),
                  c.expected)
            << c.name;
    }
}

// Damage that leaves the bytes up to the declared size intact: the reader
// must see the compressed stream end exactly at the entry's compressed size.
TEST_F(HostileZip, AStreamThatDoesNotEndAtItsCompressedSizeIsDamaged) {
    const std::string base = R"(
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a', '{"blocks": []}' * 3)
    z.writestr('b', 'tail')
b = bytearray(open(p, 'rb').read())
i = zipfile.ZipFile(p).getinfo('a')
l = i.header_offset
start = l + 30 + struct.unpack('<H', b[l + 26:l + 28])[0] + struct.unpack('<H', b[l + 28:l + 30])[0]
end = start + i.compress_size
)";
    struct Case {
        std::string name;
        std::string patch;
        bool referee_refuses;  // unzip -t refuses it too
    };
    const std::vector<Case> cases = {
        {"first bit flipped", "b[start] ^= 0x01\n", true},
        {"last byte changed", "b[end - 1] ^= 0xFF\n", true},
        // One byte more in both headers: the stream ends before the size.
        {"compressed size one too long",
         "c = b.find(b'PK\\x01\\x02')\nstruct.pack_into('<I', b, c + 20, i.compress_size + 1)\n"
         "struct.pack_into('<I', b, l + 18, i.compress_size + 1)\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = make(base + c.patch + "open(p, 'wb').write(b)\n");
        if (c.referee_refuses) {
            EXPECT_NE(run_process("/usr/bin/unzip", {"-tq", path.string()}).exit_status, 0);
        }
        ZipReader zip = ZipReader::open(path);
        EXPECT_EQ(failure_of([&] { zip.read(0, [](std::string_view) {}); }), ZipFailure::Damaged);
        EXPECT_EQ(zip.read_whole(1, 10), "tail");
        const fs::path root = dir_.path() / ("out-" + std::to_string(count_));
        fs::create_directory(root);
        EXPECT_EQ(failure_of([&] { zip.extract(0, root, "a"); }), ZipFailure::Damaged);
        EXPECT_TRUE(fs::is_empty(root));
    }
}

// Python's zipfile gives entries past 2 GiB ZIP64 sizes in the central
// directory; lowering its limit makes it do so for small entries too (with a
// data descriptor when the output cannot seek, and ZIP64 end records).
TEST_F(HostileZip, Zip64SizesAndDataDescriptorsAreRead) {
    const fs::path path = make(R"(
zipfile.ZIP64_LIMIT = 0
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(p, 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
        with z.open('streamed', 'w', force_zip64=True) as e:
            e.write(b'abc' * 5000)
        z.writestr('stored', b'plain', compress_type=zipfile.ZIP_STORED)
)");
    expect_unzip_t_passes(path);
    // The same archive behind bytes of another program (a self-extractor's):
    // every offset it records is off by their number.
    const fs::path behind = dir_.path() / "behind.zip";
    write_text(behind, std::string(1000, 'M') + read_text(path));
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "abc";
    for (const fs::path& archive : {path, behind}) {
        SCOPED_TRACE(archive.filename().string());
        ZipReader zip = ZipReader::open(archive);
        ASSERT_EQ(zip.entries().size(), 2u);
        EXPECT_EQ(zip.entries()[0].declared_size, 15000u);
        EXPECT_EQ(zip.read_whole(0, 15000), expected);
        EXPECT_EQ(zip.read_whole(1, 10), "plain");
    }
}

// The central directory is read whole and must agree with its end records
// and with every local header. Standard tools refuse each of these too,
// except unzip for a data-descriptor flag set in the directory alone.
TEST_F(HostileZip, ADirectoryThatDisagreesWithItsEndRecordsOrLocalHeadersIsDamaged) {
    const std::string base = R"(
zipfile.ZIP64_LIMIT = 0 if zip64 else zipfile.ZIP64_LIMIT
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'alpha ' * 50)
    z.writestr('b/c.txt', 'charlie ' * 50)
b = bytearray(open(p, 'rb').read())
e = b.rfind(b'PK\x05\x06')
assert (b.rfind(b'PK\x06\x06') >= 0) == zip64
c = b.rfind(b'b/c.txt') - 46
l = b.find(b'b/c.txt') - 30
)";
    struct Case {
        std::string name;
        bool zip64;
        std::string patch;
        bool refused_on_open;  // else reading the second entry fails
        bool unzip_refuses;
    };
    const std::vector<Case> cases = {
        {"both counts lowered", false, "struct.pack_into('<HH', b, e + 8, 1, 1)\n", true, true},
        {"ZIP64 counts lowered", true, "r = b.rfind(b'PK\\x06\\x06')\nstruct.pack_into('<QQ', b, r + 24, 1, 1)\n",
         true, true},
        {"counts lowered beside ZIP64 ones", true, "struct.pack_into('<HH', b, e + 8, 1, 1)\n", true, true},
        {"central name changed", false, "b[c + 46 + 2] ^= 1\n", false, true},
        {"local name changed", false, "b[l + 30 + 2] ^= 1\n", false, true},
        {"data descriptor flag in the local header alone", false, "b[l + 6] |= 8\n", false, true},
        {"data descriptor flag in the directory alone", false, "b[c + 8] |= 8\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = make(std::string("zip64 = ") + (c.zip64 ? "True" : "False") + "\n" + base + c.patch +
                                   "open(p, 'wb').write(b)\n");
        EXPECT_EQ(run_process("/usr/bin/unzip", {"-tq", path.string()}).exit_status != 0, c.unzip_refuses);
        if (c.refused_on_open) {
            EXPECT_EQ(failure_of([&] { ZipReader::open(path); }), ZipFailure::NotZip);
            continue;
        }
        ZipReader zip = ZipReader::open(path);
        ASSERT_EQ(zip.entries().size(), 2u);
        EXPECT_EQ(zip.read_whole(0, 1000).substr(0, 12), "alpha alpha ");
        EXPECT_EQ(failure_of([&] { zip.read_whole(1, 1000); }), ZipFailure::EntryOpen);
        const fs::path root = dir_.path() / ("out-" + std::to_string(count_));
        fs::create_directory(root);
        EXPECT_EQ(failure_of([&] { zip.extract(1, root, "c.txt"); }), ZipFailure::EntryOpen);
        EXPECT_TRUE(fs::is_empty(root));
    }
}

// A later entry of the same name is the one that counts.
TEST_F(HostileZip, EarlierEntriesOfARepeatedNameAreMarkedSuperseded) {
    const fs::path path = make(R"(
import warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(p, 'w') as z:
    z.writestr('a.txt', 'first')
    z.writestr('b.txt', 'only')
    z.writestr('a.txt', 'second')
)");
    ZipReader zip = ZipReader::open(path);
    ASSERT_EQ(zip.entries().size(), 3u);
    EXPECT_TRUE(zip.entries()[0].superseded);
    EXPECT_FALSE(zip.entries()[1].superseded);
    EXPECT_FALSE(zip.entries()[2].superseded);
}

TEST(Zip, OpenFailsWithTheSystemText) {
    TempDir dir;
    try {
        ZipReader::open(dir.path() / "missing.zip");
        FAIL();
    } catch (const ZipError& error) {
        EXPECT_EQ(error.kind(), ZipFailure::Open);
        EXPECT_EQ(std::string(error.what()), os_error_text(ENOENT));
    }
    EXPECT_EQ(failure_of([&] { ZipReader::open(dir.path()); }), ZipFailure::Open);
}

}  // namespace
}  // namespace orvik
