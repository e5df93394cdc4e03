#pragma once
// A home folder of its own under the temporary folder for a benchmark's
// library, removed at the end. use() points HOME and the XDG variables at it
// (other benchmarks of the same run move them).
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace orvik::bench {

class BenchHome {
public:
    explicit BenchHome(std::string_view prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        use();
    }
    ~BenchHome() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    void use() const {
        ::setenv("HOME", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path library_root() const { return path_ / "Documents" / "Orvik Author"; }

private:
    std::filesystem::path path_;
};

// The manifest of a book whose chapters and scenes are `structure` (a JSON
// array), with no characters and no lore.
inline std::string bench_manifest_json(std::string_view id, std::string_view title, std::string_view structure) {
    return std::string(R"({"schemaVersion":1,"id":")") + std::string(id) + R"(","title":")" + std::string(title) +
           R"(","subtitle":"","author":"","synopsis":"",)"
           R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null},)"
           R"("createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00",)"
           R"("lastEditPosition":{"chapterId":null,"sceneId":null},"structure":)" +
           std::string(structure) + R"(,"characters":[],"lore":{"hasContent":false}})";
}

}  // namespace orvik::bench
