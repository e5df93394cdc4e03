// libFuzzer target for share files above ZIP: the input is a share file (as
// its bytes, or as its entries packed into a sound archive: fuzz_archive.h),
// opened with exchange_open into a library that holds a book, an exchange of
// it with a partner, and the partner's book (an update of a known exchange
// merges into the book; an invitation of an unknown one imports a new book).
// Everything past the archive is tried: the header's ids, roles and sizes,
// the entry names, "base/" against "files/", the merges, the writes.
//
// Besides not crashing or hanging, it checks what must always hold: the
// answer is a success or an ErrorBody (BodyError, or the plain Error the
// command boundary answers "error"); nothing is written beside the library
// and the application folder; a failure adds no book folder, and a success
// adds at most the one it names; after a success every book folder of the
// library is one that the library lists.
//
// The seeds are share files the program itself made for that library: run
// the target with ORVIK_FUZZ_WRITE_SEEDS=<folder> to write them.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/exchange/making.h"
#include "cloud/exchange/opening.h"
#include "commands/library/create_project.h"
#include "commands/library/listing.h"
#include "fuzz_archive.h"
#include "fuzz_cloud.h"
#include "fuzz_home.h"
#include "fuzz_support.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

std::string paragraph_scene(const fs::path& scene_file, std::string_view text) {
    json::Value scene = json::parse(fuzz::CloudWorld::read_all(scene_file));
    json::Value paragraph = json::Value::object(
        {{"type", "paragraph"},
         {"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", std::string(text)}})})}});
    scene["updatedAt"] = json::Value("2026-01-01T00:00:00+00:00");
    scene["doc"] = json::Value::object({{"type", "doc"}, {"content", json::Value::array({paragraph})}});
    return json::to_pretty(scene);
}

// The first scene file of a book.
fs::path first_scene(const fs::path& book) {
    for (const auto& entry : fs::directory_iterator(book / "scenes")) return entry.path();
    std::abort();
}

struct World {
    fuzz::FuzzHome ann{"share-ann"};
    fuzz::FuzzHome bob{"share-bob"};
    std::string own_invitation;
    std::string update;
    std::string invitation;

    World() {
        ann.enter();
        const std::string folder = library::create_project("Saga", "One", "Ann", "A tale.", "novel").folder_name;
        const fs::path ann_scene = first_scene(ann.library() / folder);
        fuzz::write_file(ann_scene, paragraph_scene(ann_scene, "Ann wrote this."));
        const auto made = exchange::exchange_create(ann.dirs(), folder, "Ann", "Bob", "cowriter",
                                                    (ann.outside() / "invite.morvaneshare").string());
        own_invitation = fuzz::CloudWorld::read_all(ann.outside() / "invite.morvaneshare");

        bob.enter();
        const auto opened = exchange::exchange_open(bob.dirs(), ann.outside() / "invite.morvaneshare");
        const fs::path bob_scene = first_scene(bob.library() / opened.folder);
        fuzz::write_file(bob_scene, paragraph_scene(bob_scene, "Bob changed it."));
        fuzz::write_file(bob.library() / opened.folder / "comments.json",
                         R"({"schemaVersion":1,"threads":[{"id":"t1","body":"Why?","resolved":false,"replies":[]}]})");
        exchange::exchange_update(bob.dirs(), opened.folder, made.exchange_id, "Bob",
                                  (bob.outside() / "update.morvaneshare").string());
        update = fuzz::CloudWorld::read_all(bob.outside() / "update.morvaneshare");
        const std::string own = library::create_project("Bobs Buch", "", "Bob", "", "nonfiction").folder_name;
        exchange::exchange_create(bob.dirs(), own, "Bob", "Ann", "editor",
                                  (bob.outside() / "bob.morvaneshare").string());
        invitation = fuzz::CloudWorld::read_all(bob.outside() / "bob.morvaneshare");

        ann.enter();
        library::list_projects();
        ann.keep_as_template();
    }
};

World& world() {
    static World w;
    return w;
}

std::set<std::string> book_folders(const fs::path& library) {
    std::set<std::string> out;
    for (const auto& name : fuzz::FuzzHome::names_in(library)) {
        if (name.ends_with(".orvikproj")) out.insert(name);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    World& w = world();
    if (fuzz::writing_seeds()) {
        for (const auto& [name, file] : {std::pair{"own_invitation", &w.own_invitation}, std::pair{"update", &w.update},
                                         std::pair{"invitation", &w.invitation}}) {
            fuzz::write_seed(std::string(name) + ".morvaneshare", fuzz::bytes_input_of(*file));
            const fs::path archive = w.ann.outside() / "seed.zip";
            fuzz::write_file(archive, *file);
            fuzz::write_seed(std::string(name) + ".entries", fuzz::entries_input_of(archive));
        }
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    w.ann.restore();
    const std::set<std::string> before = book_folders(w.ann.library());
    const fs::path file = w.ann.outside() / "in.morvaneshare";
    fuzz::write_archive_input(file, std::string_view(reinterpret_cast<const char*>(data), size));

    bool opened = false;
    std::string folder;
    try {
        const auto result = exchange::exchange_open(w.ann.dirs(), file);
        opened = true;
        folder = result.folder;
        ORVIK_FUZZ_CHECK(result.kind == "new" || result.kind == "merged");
        fuzz::note("opened", result.kind + " " + result.folder + " taken " + std::to_string(result.taken) + " merged " +
                                 std::to_string(result.merged));
    } catch (const Error& e) {
        fuzz::note("refused", e.what());
        // BodyError or the plain Error: both reach the author as an ErrorBody.
    }
    w.ann.check_confined();
    std::set<std::string> after = book_folders(w.ann.library());
    if (!opened) {
        ORVIK_FUZZ_CHECK(after == before);
        return 0;
    }
    after.erase(folder);
    std::set<std::string> others = before;
    others.erase(folder);
    ORVIK_FUZZ_CHECK(after == others);
    std::set<std::string> listed;
    for (const auto& book : library::list_projects()) listed.insert(book.folder_name);
    for (const auto& name : book_folders(w.ann.library())) ORVIK_FUZZ_CHECK(listed.contains(name));
    ORVIK_FUZZ_CHECK(listed.contains(folder));
    return 0;
}
