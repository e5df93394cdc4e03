#pragma once
// A home of the fuzzing process for the targets that run what the program
// does with a file in a library: HOME and the XDG folders point into a
// scratch folder, so the library root is <home>/Documents/Orvik Author and
// the application folder <home>/.local/share/com.pelmo.orvik-author. A
// target builds its library once, keeps it as the template, and puts the
// template back before each input; after each input it checks that nothing
// was written beside the library or the application folder.
#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "cloud/exchange/book_folders.h"
#include "fuzz_support.h"

namespace orvik::fuzz {

// Random bytes of a fixed sequence for the whole process, from before the
// first draw: the ids, names and nonces of the library a target builds are
// then the same at every start, so the seeds written for it (which name
// its books, exchanges and blobs) fit it again.
struct FixedRandomness {
    static inline std::atomic<std::uint64_t> draws{0};
};
inline void use_fixed_randomness() {
    static const bool installed = [] {
        struct Fixed {
            static const char* name() { return "fuzz-fixed"; }
            static void buf(void* out, std::size_t size) {
                unsigned char seed[randombytes_SEEDBYTES] = {};
                const std::uint64_t n = FixedRandomness::draws++;
                std::memcpy(seed, &n, sizeof n);
                randombytes_buf_deterministic(out, size, seed);
            }
            static std::uint32_t random() {
                std::uint32_t value = 0;
                buf(&value, sizeof value);
                return value;
            }
        };
        static randombytes_implementation fixed = {&Fixed::name, &Fixed::random, nullptr,
                                                   nullptr,      &Fixed::buf,    nullptr};
        return randombytes_set_implementation(&fixed) == 0;
    }();
    ORVIK_FUZZ_CHECK(installed);
}

class FuzzHome {
public:
    explicit FuzzHome(std::string_view stem) : scratch_((use_fixed_randomness(), stem)) {
        std::filesystem::create_directories(library());
        std::filesystem::create_directories(app_folder());
        std::filesystem::create_directories(outside());
        enter();
    }

    //! Points the environment at this home (for code that reads it).
    void enter() const {
        ORVIK_FUZZ_CHECK(::setenv("HOME", home().c_str(), 1) == 0);
        ORVIK_FUZZ_CHECK(::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1) == 0);
        ORVIK_FUZZ_CHECK(::setenv("XDG_DATA_HOME", (home() / ".local" / "share").c_str(), 1) == 0);
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    std::filesystem::path home() const { return scratch_.path() / "home"; }
    std::filesystem::path library() const { return home() / "Documents" / "Orvik Author"; }
    std::filesystem::path app_folder() const { return home() / ".local" / "share" / "com.pelmo.orvik-author"; }
    //! A folder beside the home for the input files and what the target
    //! makes besides the library.
    std::filesystem::path outside() const { return scratch_.path() / "outside"; }
    exchange::ExchangeDirs dirs() const { return {library(), app_folder()}; }

    //! Keeps the home as it is now as the template.
    void keep_as_template() {
        const auto kept = scratch_.path() / "template";
        std::filesystem::remove_all(kept);
        std::filesystem::copy(home(), kept, std::filesystem::copy_options::recursive);
        home_names_ = names_in(home());
        documents_names_ = names_in(home() / "Documents");
        share_names_ = names_in(home() / ".local" / "share");
    }

    //! The home as it was kept.
    void restore() const {
        std::error_code ec;
        std::filesystem::remove_all(home(), ec);
        ORVIK_FUZZ_CHECK(!ec);
        std::filesystem::copy(scratch_.path() / "template", home(), std::filesystem::copy_options::recursive, ec);
        ORVIK_FUZZ_CHECK(!ec);
    }

    //! Aborts when something was written beside the library root or the
    //! application folder, or beside the home in the scratch folder.
    void check_confined() const {
        ORVIK_FUZZ_CHECK((names_in(scratch_.path()) == std::set<std::string>{"home", "outside", "template"}));
        ORVIK_FUZZ_CHECK(names_in(home()) == home_names_);
        ORVIK_FUZZ_CHECK(names_in(home() / "Documents") == documents_names_);
        ORVIK_FUZZ_CHECK(names_in(home() / ".local" / "share") == share_names_);
    }

    static std::set<std::string> names_in(const std::filesystem::path& folder) {
        std::set<std::string> names;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            names.insert(it->path().filename().string());
        }
        return names;
    }

private:
    ScratchFolder scratch_;
    std::set<std::string> home_names_;
    std::set<std::string> documents_names_;
    std::set<std::string> share_names_;
};

}  // namespace orvik::fuzz
