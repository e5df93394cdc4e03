// A shared book settles: with nobody editing, every member's sync pushes
// nothing, answers up to date and warns of nothing, whatever optional
// members the owner's manifest lacks or holds as null (a book of an earlier
// version, a file edited by hand), for every role that syncs; and every
// member's copy describes the book as the owner's does.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cloud/exchange/shared_files.h"
#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct ManifestCase {
    const char* name;
    // Changes the owner's manifest before the book is first pushed.
    std::function<void(Value& manifest)> edit;
    // book-matter.json of the owner's book: left as it is when empty,
    // removed when "-".
    std::string book_matter;
};

struct SettleCase {
    ManifestCase manifest;
    const char* role;  // Bob's; Carl is always a co-writer
};

void erase(Value& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) object.as_object().erase(std::string(key));
}

const ManifestCase kManifests[] = {
    {"no_book_type", [](Value& m) { erase(m, {"bookType"}); }, ""},
    {"null_members",
     [](Value& m) {
         for (std::string_view key : {"bookType", "document", "series", "wordGoal"}) m[key] = Value();
     },
     ""},
    {"optional_members_absent",
     [](Value& m) {
         erase(m, {"bookType", "isSample", "boardColumns", "argumentBoardColumns", "document"});
     },
     "-"},
    {"page_with_nulls", [](Value& m) { erase(m, {"bookType"}); },
     R"({"version":1,"bookPage":true,"advanced":null,"partsAlways":true,"parts":null,"inserts":[],"other":null})"},
    {"texts_null_or_absent",
     [](Value& m) {
         m["subtitle"] = Value();
         erase(m, {"synopsis", "bookType"});
     },
     ""},
    {"numbers_and_order",
     [](Value& m) {
         erase(m, {"bookType"});
         m["document"] = json::parse(R"({"z":1.0,"a":[2.50,-0.0],"m":null})");
     },
     ""},
};

std::vector<SettleCase> settle_cases() {
    std::vector<SettleCase> cases;
    for (const ManifestCase& manifest : kManifests) {
        for (const char* role : {"cowriter", "editor"}) cases.push_back({manifest, role});
    }
    return cases;
}

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.manifest.name << ", " << c.role; }

using SettleTest = SharedSagaTest<SettleCase>;

TEST_P(SettleTest, WithNobodyEditingEverySyncPushesNothingAndIsUpToDate) {
    const SettleCase c = GetParam();
    sign_up(carl_);
    Value manifest;
    ASSERT_NO_FATAL_FAILURE(share(c.role, [&](const fs::path& book) {
        manifest = json::parse(read_text(book / "manifest.json"));
        c.manifest.edit(manifest);
        write_text(book / "manifest.json", json::to_pretty(manifest));
        const fs::path matter = book / "book-matter.json";
        if (c.manifest.book_matter == "-") {
            fs::remove(matter);
        } else if (!c.manifest.book_matter.empty()) {
            write_text(matter, c.manifest.book_matter);
        }
    }));
    const fs::path manifest_path = ann_.library() / ann_folder_ / "manifest.json";
    share_with(ann_, carl_, "cowriter");
    const std::string carl_folder = join(ann_, carl_);
    ASSERT_FALSE(carl_folder.empty());

    struct Member {
        Person& who;
        const std::string& folder;
    };
    const std::vector<Member> members{{ann_, ann_folder_}, {bob_, bob_folder_}, {carl_, carl_folder}};
    for (const Member& m : members) sync(m.who, m.folder);
    const std::size_t versions = service_.shared_book(collab_id())->versions.size();
    for (int round = 2; round <= 4; ++round) {
        for (const Member& m : members) {
            const Value answer = sync(m.who, m.folder);
            ASSERT_TRUE(answer.is_object());
            EXPECT_EQ(answer.find("pushed")->as_u64(), 0u) << m.who.name() << ", round " << round;
            EXPECT_TRUE(answer.find("upToDate")->as_bool()) << m.who.name() << ", round " << round;
            EXPECT_EQ(texts(*answer.find("warnings")), std::vector<std::string>{})
                << m.who.name() << ", round " << round;
        }
    }
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions);
    const auto description = [&](const Member& m) {
        m.who.use(env_);
        return exchange::collect_shared_files(m.who.library() / m.folder).at("book.json");
    };
    for (const Member& m : members) EXPECT_EQ(description(m), description(members[0])) << m.who.name();

    // The owner's manifest is not given what it lacks.
    const Value stored = json::parse(read_text(manifest_path));
    EXPECT_EQ(stored.find("bookType") != nullptr, manifest.find("bookType") != nullptr);
}

// The owner of a book whose manifest lacks its type changes the title in
// the program (which writes the manifest whole, the type included), while a
// co-writer changes the synopsis in his copy: both changes reach everyone,
// and then the book settles again.
TEST_F(SettleTest, AfterChangesOnBothSidesItSettlesAgain) {
    ASSERT_NO_FATAL_FAILURE(share("cowriter", [](const fs::path& book) {
        Value lacking = json::parse(read_text(book / "manifest.json"));
        lacking.as_object().erase("bookType");
        write_text(book / "manifest.json", json::to_pretty(lacking));
    }));
    const fs::path manifest_path = ann_.library() / ann_folder_ / "manifest.json";
    sync(bob_, bob_folder_);

    Value manifest = ok(ann_, "read_manifest", Value::object({{"folderName", ann_folder_}}));
    manifest["title"] = Value("Saga, retold");
    ok(ann_, "write_manifest", Value::object({{"folderName", ann_folder_}, {"manifest", manifest}}));
    const fs::path bobs = bob_.library() / bob_folder_ / "manifest.json";
    Value bob_manifest = json::parse(read_text(bobs));
    bob_manifest["synopsis"] = Value("Told by Bob");
    write_text(bobs, json::to_pretty(bob_manifest));

    for (int round = 1; round <= 2; ++round) {
        sync(ann_, ann_folder_);
        sync(bob_, bob_folder_);
    }
    for (int round = 3; round <= 4; ++round) {
        for (auto [who, folder] : {std::pair{&ann_, ann_folder_}, std::pair{&bob_, bob_folder_}}) {
            const Value answer = sync(*who, folder);
            EXPECT_EQ(answer.find("pushed")->as_u64(), 0u) << who->name() << ", round " << round;
            EXPECT_TRUE(answer.find("upToDate")->as_bool()) << who->name() << ", round " << round;
        }
    }
    for (const fs::path& file : {manifest_path, bobs}) {
        const Value now = json::parse(read_text(file));
        EXPECT_EQ(*now.find("title"), Value("Saga, retold")) << file;
        EXPECT_EQ(*now.find("synopsis"), Value("Told by Bob")) << file;
    }
}

// The owner's manifest holds members the library can't read as they are (a
// type or a text of null, written by hand): the co-writer's change of the
// description still reaches her copy, where nothing refuses it as damaged,
// and her own change of it, made by hand after, reaches his.
struct UnreadableManifestCase {
    const char* name;
    std::function<void(Value& manifest)> edit;
};

void PrintTo(const UnreadableManifestCase& c, std::ostream* os) { *os << c.name; }

class OwnersUnreadableManifestTest : public SharedSagaTest<UnreadableManifestCase> {};

std::string member_of(const fs::path& manifest, std::string_view key) {
    const Value read = json::parse(read_text(manifest));
    const Value* member = read.find(key);
    return member ? json::to_compact(*member) : "(none)";
}

const UnreadableManifestCase kUnreadableManifests[] = {
    {"book_type_null", [](Value& m) { m["bookType"] = Value(); }},
    {"book_type_and_synopsis_null",
     [](Value& m) {
         m["bookType"] = Value();
         m["synopsis"] = Value();
     }},
    // Filled by the co-writer's description: readable once it is folded in.
    {"subtitle_null", [](Value& m) { m["subtitle"] = Value(); }},
};

TEST_P(OwnersUnreadableManifestTest, TheOthersDescriptionIsTakenAndHersGoesOut) {
    ASSERT_NO_FATAL_FAILURE(share("cowriter", [&](const fs::path& book) {
        Value manifest = json::parse(read_text(book / "manifest.json"));
        GetParam().edit(manifest);
        write_text(book / "manifest.json", json::to_pretty(manifest));
    }));
    const fs::path anns = ann_.library() / ann_folder_ / "manifest.json";
    const fs::path bobs = bob_.library() / bob_folder_ / "manifest.json";
    const std::string type_before = member_of(anns, "bookType");
    sync(bob_, bob_folder_);
    const auto set_synopsis = [](const fs::path& file, const char* text) {
        Value manifest = json::parse(read_text(file));
        manifest["synopsis"] = Value(text);
        write_text(file, json::to_pretty(manifest));
    };
    set_synopsis(bobs, "Told by Bob");
    sync(bob_, bob_folder_);

    const Value answer = sync(ann_, ann_folder_);
    EXPECT_EQ(texts(*answer.find("warnings")), std::vector<std::string>{});
    EXPECT_EQ(member_of(anns, "synopsis"), "\"Told by Bob\"");
    // Her type stays her own.
    EXPECT_EQ(member_of(anns, "bookType"), type_before);

    set_synopsis(anns, "Told by Ann");
    for (int round = 1; round <= 2; ++round) {
        sync(ann_, ann_folder_);
        sync(bob_, bob_folder_);
    }
    for (const fs::path& file : {anns, bobs}) EXPECT_EQ(member_of(file, "synopsis"), "\"Told by Ann\"") << file;
    for (auto [who, folder] : {std::pair{&ann_, ann_folder_}, std::pair{&bob_, bob_folder_}}) {
        const Value last = sync(*who, folder);
        EXPECT_EQ(last.find("pushed")->as_u64(), 0u) << who->name();
        EXPECT_EQ(texts(*last.find("warnings")), std::vector<std::string>{}) << who->name();
    }
}

INSTANTIATE_TEST_SUITE_P(Manifests, OwnersUnreadableManifestTest, ::testing::ValuesIn(kUnreadableManifests),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(ManifestsAndRoles, SettleTest, ::testing::ValuesIn(settle_cases()), [](const auto& info) {
    return std::string(info.param.manifest.name) + "_" + info.param.role;
});

}  // namespace
}  // namespace orvik::testing
