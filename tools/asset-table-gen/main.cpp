// asset-table-gen: compiles a front end's build folder into a C++ source with
// a perfect-hash table of Brotli streams.
//
//   asset-table-gen [--quality N] FUNCTION FOLDER OUT.cpp OUT.bin
//
// OUT.cpp defines orvik::config::generated::FUNCTION(), returning the table's
// EmbeddedAssetRecord; it pulls the compressed bytes in from OUT.bin, whose
// path it records as given (pass an absolute path).
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "asset_table_gen.h"

namespace {

int usage() {
    std::fputs("usage: asset-table-gen [--quality N] FUNCTION FOLDER OUT.cpp OUT.bin\n", stderr);
    return 2;
}

bool is_identifier(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    int quality = 11;
    int i = 1;
    if (i + 1 < argc && std::string_view(argv[i]) == "--quality") {
        try {
            quality = std::stoi(argv[i + 1]);
        } catch (const std::exception&) {
            return usage();
        }
        if (quality < 0 || quality > 11) return usage();
        i += 2;
    }
    if (argc - i != 4 || !is_identifier(argv[i])) return usage();
    const std::string function = argv[i];
    const std::string folder = argv[i + 1];
    const std::string out_cpp = argv[i + 2];
    const std::string out_bin = argv[i + 3];
    try {
        const auto files = orvik::assetgen::collect_files(folder);
        const auto table = orvik::assetgen::build_table(files, quality);
        const auto emitted = orvik::assetgen::emit_table(table, function, out_bin);
        write_file(out_bin, emitted.blob);
        write_file(out_cpp, emitted.source);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "asset-table-gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
