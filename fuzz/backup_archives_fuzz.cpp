// libFuzzer target for backup archives above ZIP: the input is an archive
// (as its bytes, or as its entries packed into a sound archive:
// fuzz_archive.h) in the backup folder, under the name the program gives a backup. It is
// listed (list_backups), its book's id read (recorded_book_id), verified
// (verify_backup) and restored (restore_backup) into a library that holds a
// book: the description, the book's files, the series kinds, the staging.
//
// Besides not crashing or hanging, it checks what must always hold: every
// failure is the one Error type whose text the author sees; the listing
// names the archive; nothing is written beside the library, the
// application folder and the backup folder; a failed restore adds no
// folder to the library, and a restore adds the book it names (and the
// series folder of kinds the library lacked), which the library lists.
//
// The seeds are archives the program itself made of that library's books:
// run the target with ORVIK_FUZZ_WRITE_SEEDS=<folder> to write them.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "commands/backup/archive.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/listing.h"
#include "commands/backup/restore.h"
#include "commands/backup/settings.h"
#include "commands/library/create_project.h"
#include "commands/library/listing.h"
#include "fuzz_archive.h"
#include "fuzz_cloud.h"
#include "fuzz_home.h"
#include "fuzz_support.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

struct World {
    fuzz::FuzzHome home{"backup"};
    fs::path archive;  // where each input goes
    std::vector<std::pair<std::string, std::string>> seeds;

    World() {
        records::BackupPrefs prefs;
        prefs.destination = (home.outside() / "backups").string();
        fs::create_directories(*prefs.destination);
        backup::set_backup_prefs(prefs);
        const std::string plain = library::create_project("Saga", "One", "Ann", "A tale.", "novel").folder_name;
        const std::string series = library::create_project("Reihe", "", "Ann", "", "novel").folder_name;
        // The second book shares its characters and lore with a series.
        const fs::path manifest_file = home.library() / series / "manifest.json";
        json::Value manifest = json::parse(fuzz::CloudWorld::read_all(manifest_file));
        manifest["series"] =
            json::Value::object({{"seriesId", "s-1"},
                                 {"number", 1},
                                 {"links", json::Value::object({{"characters", true}, {"lore", true}})}});
        fuzz::write_file(manifest_file, json::to_pretty(manifest));
        const fs::path characters = home.library() / "_series" / "s-1" / "characters";
        fs::create_directories(characters);
        fuzz::write_file(characters / "ch-1.json", R"({"schemaVersion":1,"id":"ch-1","name":"Ada"})");
        fs::create_directories(home.library() / "_series" / "s-1" / "lore");
        fuzz::write_file(home.library() / "_series" / "s-1" / "lore" / "notes.md", "# Lore\n");
        for (const auto& [folder, name] : {std::pair{plain, "book"}, std::pair{series, "series_book"}}) {
            prefs.include_history = std::string_view(name) == "book";
            const auto made = backup::archive_book(home.library(), folder, prefs);
            ORVIK_FUZZ_CHECK(made.file.has_value());
            seeds.emplace_back(std::string(name) + ".morvanebackup.zip",
                               fuzz::bytes_input_of(fuzz::CloudWorld::read_all(*made.file)));
            seeds.emplace_back(std::string(name) + ".entries", fuzz::entries_input_of(*made.file));
            if (archive.empty()) archive = *made.file;
        }
        // The inputs take the place of the plain book's archive.
        for (const auto& entry : fs::recursive_directory_iterator(home.outside() / "backups")) {
            if (entry.is_regular_file()) fs::remove(entry.path());
        }
        // The restore of a library without the series folder brings it.
        fs::remove_all(home.library() / "_series");
        library::list_projects();
        home.keep_as_template();
    }
};

World& world() {
    static World w;
    return w;
}

std::set<std::string> names_without_series(const fs::path& library) {
    std::set<std::string> names = fuzz::FuzzHome::names_in(library);
    names.erase("_series");
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    World& w = world();
    if (fuzz::writing_seeds()) {
        for (const auto& [name, bytes] : w.seeds) fuzz::write_seed(name, bytes);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    w.home.restore();
    fs::remove(w.archive);
    const std::set<std::string> before = names_without_series(w.home.library());
    fuzz::write_archive_input(w.archive, std::string_view(reinterpret_cast<const char*>(data), size));

    const auto listed = backup::list_backups();
    ORVIK_FUZZ_CHECK(listed.size() == 1 && listed[0].path == w.archive.string());
    backup::recorded_book_id(w.archive);
    try {
        backup::verify_backup(w.archive.string());
    } catch (const Error&) {}
    bool restored = false;
    std::string folder;
    try {
        folder = backup::restore_backup(w.archive.string());
        restored = true;
        fuzz::note("restored", folder);
    } catch (const Error& e) {
        fuzz::note("refused", e.what());
    }
    w.home.check_confined();
    std::set<std::string> after = names_without_series(w.home.library());
    if (!restored) {
        ORVIK_FUZZ_CHECK(after == before);
        return 0;
    }
    ORVIK_FUZZ_CHECK(!before.contains(folder) && after.erase(folder) == 1 && after == before);
    bool found = false;
    for (const auto& book : library::list_projects()) found = found || book.folder_name == folder;
    ORVIK_FUZZ_CHECK(found);
    return 0;
}
