// Merging books through the headless invoke tool on a temporary home: the
// merged book on disk and in the answer, the sources left alone, and the
// library without a trace of a merge that failed.
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "merge/merge_fixture.h"
#include "support/run_process.h"

namespace fs = std::filesystem;

namespace orvik::merge {
namespace {

using testing::BookSpec;
using testing::ChapterSpec;
using testing::invoke_error;
using testing::invoke_ok;
using testing::read_json_file;
using testing::read_text;
using testing::snapshot;
using testing::write_text;
using json::Value;

// Identifier-shaped texts, so that the merge treats them as identifiers.
std::string uuid(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

std::string merge_args(const std::string& title, const std::vector<std::string>& sources,
                       const std::string& more = "") {
    json::Array names(sources.begin(), sources.end());
    std::string args = R"({"title":)" + json::to_compact(Value(title)) + R"(,"sources":)" + json::to_compact(Value(names));
    if (!more.empty()) args += "," + more;
    return args + "}";
}

std::vector<std::string> chapter_ids(const Value& manifest) {
    std::vector<std::string> ids;
    for (const Value& chapter : manifest.find("structure")->as_array()) ids.push_back(chapter.find("id")->as_string());
    return ids;
}

std::vector<std::string> scene_ids(const Value& manifest) {
    std::vector<std::string> ids;
    for (const Value& chapter : manifest.find("structure")->as_array()) {
        for (const Value& scene : chapter.find("scenes")->as_array()) ids.push_back(scene.find("id")->as_string());
    }
    return ids;
}

class MergeProjects : public testing::MergeTest {
protected:
    // "One": two chapters, three scenes, a character, a lore entry and free
    // documents; "Two": one chapter of one scene and a character of its own
    // plus the same character as "One".
    void add_two_books() {
        BookSpec one{.id = uuid(1), .title = "One"};
        one.chapters = {ChapterSpec{uuid(10), "First", {{uuid(11), "a"}, {uuid(12), "b"}}},
                        ChapterSpec{uuid(20), "Second", {{uuid(21), "c"}}}};
        one.characters = {{uuid(100), "Mira"}};
        const fs::path a = add_book("One.orvikproj", one);
        write_text(a / "characters" / (uuid(100) + ".json"), R"({"id":")" + uuid(100) + R"(","name":"Mira"})");
        write_text(a / "lore" / (uuid(200) + ".json"), R"({"id":")" + uuid(200) + R"(","title":"Realm"})");
        write_text(a / "relationships.json", R"({"links":[{"id":"r1","kind":"friend","note":"first"}]})");
        write_text(a / "lore.md", "  Notes of one.  \n");
        write_text(a / "outline.json", R"({"schemaVersion":3,"doc":{"type":"doc","content":[{"type":"paragraph"}]}})");

        BookSpec two{.id = uuid(2), .title = "Two", .lore = true};
        two.chapters = {ChapterSpec{uuid(30), "Third", {{uuid(31), "d"}}}};
        two.characters = {{uuid(100), "Mira again"}, {uuid(101), "Tomas"}};
        const fs::path b = add_book("Two.orvikproj", two);
        write_text(b / "characters" / (uuid(101) + ".json"), R"({"id":")" + uuid(101) + R"(","name":"Tomas"})");
        // The same character file as One's (from a common series, say): its
        // id is shared, so it keeps it and the summaries meet.
        write_text(b / "characters" / (uuid(100) + ".json"), R"({"id":")" + uuid(100) + R"(","name":"Mira"})");
        write_text(b / "relationships.json",
                   R"({"links":[{"id":"r1","kind":"enemy","extra":1},{"id":"r2","kind":"rival"}]})");
        write_text(b / "lore.md", "Notes of two.");
        write_text(b / "outline.json", R"({"doc":{"content":[{"type":"heading"}]}})");
    }
};

TEST_F(MergeProjects, TwoBooksMakeOneWithTheirChaptersInOrderAndTheSourcesUnchanged) {
    add_two_books();
    const auto before_one = snapshot(root() / "One.orvikproj");
    const auto before_two = snapshot(root() / "Two.orvikproj");

    const Value result = invoke_ok("merge_projects", merge_args("Omnibus", {"One.orvikproj", "Two.orvikproj"}));
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result.find("folderName")->as_string(), "Omnibus.orvikproj");
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.as_object()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 5u);

    const Value manifest = read_json_file(root() / "Omnibus.orvikproj" / "manifest.json");
    EXPECT_EQ(manifest, *result.find("manifest"));
    EXPECT_EQ(manifest.find("title")->as_string(), "Omnibus");
    EXPECT_NE(manifest.find("id")->as_string(), uuid(1));
    EXPECT_EQ(manifest.find("createdAt")->as_string(), manifest.find("updatedAt")->as_string());
    EXPECT_EQ(manifest.find("author")->as_string(), "Author of One");
    EXPECT_EQ(manifest.find("bookType")->as_string(), "fiction");
    EXPECT_FALSE(manifest.find("isSample")->as_bool());
    EXPECT_TRUE(manifest.find("lore")->find("hasContent")->as_bool());
    EXPECT_EQ(manifest.find("series"), nullptr);
    EXPECT_EQ(chapter_ids(manifest), (std::vector<std::string>{uuid(10), uuid(20), uuid(30)}));
    EXPECT_EQ(scene_ids(manifest), (std::vector<std::string>{uuid(11), uuid(12), uuid(21), uuid(31)}));
    EXPECT_EQ(manifest.find("lastEditPosition")->find("chapterId")->as_string(), uuid(10));
    EXPECT_EQ(manifest.find("lastEditPosition")->find("sceneId")->as_string(), uuid(11));
    const json::Array& characters = manifest.find("characters")->as_array();
    ASSERT_EQ(characters.size(), 2u);
    EXPECT_EQ(characters[0].find("name")->as_string(), "Mira");
    EXPECT_EQ(characters[1].find("name")->as_string(), "Tomas");

    const fs::path merged = root() / "Omnibus.orvikproj";
    for (const std::string& scene : scene_ids(manifest)) EXPECT_TRUE(fs::exists(merged / "scenes" / (scene + ".json")));
    EXPECT_TRUE(fs::exists(merged / "characters" / (uuid(100) + ".json")));
    EXPECT_TRUE(fs::exists(merged / "characters" / (uuid(101) + ".json")));
    EXPECT_TRUE(fs::exists(merged / "lore" / (uuid(200) + ".json")));
    EXPECT_FALSE(fs::exists(merged / "history"));
    EXPECT_FALSE(fs::exists(merged / "book-matter.json"));

    // Free documents on one path are merged: the first book's scalars win,
    // arrays gain the elements matched by id.
    EXPECT_EQ(read_json_file(merged / "relationships.json"),
              json::parse(R"({"links":[{"extra":1,"id":"r1","kind":"friend","note":"first"},{"id":"r2","kind":"rival"}]})"));
    EXPECT_EQ(read_text(merged / "lore.md"), "Notes of one.\n\nNotes of two.");
    EXPECT_EQ(read_json_file(merged / "outline.json"), json::parse(R"({"schemaVersion":1,"doc":{"type":"doc","content":[
        {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"One"}]},{"type":"paragraph"},
        {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Two"}]},{"type":"heading"}]}})"));

    const json::Array& books = result.find("books")->as_array();
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books[0].find("title")->as_string(), "One");
    EXPECT_EQ(testing::strings_of_values(*books[0].find("chapterIds")), (std::vector<std::string>{uuid(10), uuid(20)}));
    EXPECT_TRUE(books[0].find("coverPath")->is_null());
    EXPECT_EQ(*books[1].find("coverSeed"), json::parse(R"({"gradientFrom":"#000000","gradientTo":"#ffffff"})"));
    EXPECT_TRUE(books[1].find("firstPageId")->is_null());

    EXPECT_EQ(snapshot(root() / "One.orvikproj"), before_one);
    EXPECT_EQ(snapshot(root() / "Two.orvikproj"), before_two);
    EXPECT_TRUE(stray_entries().empty());

    // A second merge under the same title takes the next free name.
    EXPECT_EQ(invoke_ok("merge_projects", merge_args("Omnibus", {"Two.orvikproj", "One.orvikproj"}))
                  .find("folderName")->as_string(),
              "Omnibus 2.orvikproj");
}

TEST_F(MergeProjects, TheSameBookTwiceKeepsBothCopiesOfItsScenesAndItsSharedRecordsOnce) {
    add_two_books();
    const Value result = invoke_ok("merge_projects", merge_args("Twice", {"One.orvikproj", "One.orvikproj"}));
    const Value& manifest = *result.find("manifest");
    const std::vector<std::string> chapters = chapter_ids(manifest);
    const std::vector<std::string> scenes = scene_ids(manifest);
    ASSERT_EQ(chapters.size(), 4u);
    ASSERT_EQ(scenes.size(), 6u);
    EXPECT_EQ(std::set<std::string>(chapters.begin(), chapters.end()).size(), 4u);
    EXPECT_EQ(std::set<std::string>(scenes.begin(), scenes.end()).size(), 6u);
    EXPECT_EQ(scenes[0], uuid(11));
    EXPECT_NE(scenes[3], uuid(11));

    const fs::path merged = root() / "Twice.orvikproj";
    // The second copy's scene file was renamed and its id replaced inside.
    const Value copy = read_json_file(merged / "scenes" / (scenes[3] + ".json"));
    EXPECT_EQ(copy.find("id")->as_string(), scenes[3]);
    EXPECT_EQ(copy.find("doc")->find("content")->as_array()[0].find("content")->as_array()[0].find("text")->as_string(),
              "Words of " + scenes[3]);
    std::size_t scene_files = 0;
    for (const auto& entry : fs::directory_iterator(merged / "scenes")) scene_files += entry.is_regular_file();
    EXPECT_EQ(scene_files, 6u);
    // Identical records keep their ids and are stored once.
    std::size_t character_files = 0;
    for (const auto& entry : fs::directory_iterator(merged / "characters")) character_files += entry.is_regular_file();
    EXPECT_EQ(character_files, 1u);
    EXPECT_TRUE(fs::exists(merged / "characters" / (uuid(100) + ".json")));
    EXPECT_EQ(manifest.find("characters")->as_array().size(), 1u);
    // Each book entry lists its own (new) chapter ids.
    const json::Array& books = result.find("books")->as_array();
    EXPECT_EQ(testing::strings_of_values(*books[1].find("chapterIds")),
              (std::vector<std::string>{chapters[2], chapters[3]}));
}

TEST_F(MergeProjects, ThreeBooksJoinTheirBookMatterGlossaryAndChapterTitles) {
    for (int n = 1; n <= 3; ++n) {
        BookSpec book{.id = uuid(n), .title = fmt::format("Vol {}", n)};
        book.chapters = {ChapterSpec{uuid(n * 10), fmt::format("C{}", n), {{uuid(n * 10 + 1), "s"}}}};
        Value document = Value::object();
        if (n == 1) {
            document = json::parse(R"({"glossary":[{"term":"Mage"},{"term":"Rune"}],
                "chapterTitles":{"look":{"attrs":{"align":"center"},"marks":[{"type":"bold"}]},"own":{}}})");
        } else if (n == 2) {
            document = json::parse(R"({"glossary":[{"term":"  mage "},{"term":"Elf"}],"pageSize":"A5",
                "chapterTitles":{"look":{"attrs":{"align":"left"}},"own":{")" + uuid(20) + R"(":{"attrs":{},"content":[]}}}})");
        }
        book.more.emplace("document", document);
        book.more.emplace("customKey", Value(n));
        const fs::path folder = add_book(fmt::format("V{}.orvikproj", n), book);
        write_text(folder / "book-matter.json",
                   fmt::format(R"({{"parts":[{{"id":"p{}"}}],"inserts":[{{"id":"i{}","beforeChapterId":""}},{{"id":"k{}"}}]}})", n, n, n));
    }
    const Value result = invoke_ok("merge_projects", merge_args("All", {"V1.orvikproj", "V2.orvikproj", "V3.orvikproj"}));
    EXPECT_EQ(*result.find("parts"), json::parse(R"([{"id":"p1"},{"id":"p2"},{"id":"p3"}])"));
    EXPECT_EQ(*result.find("inserts"), json::parse(R"([{"id":"i1","beforeChapterId":")" + uuid(20) + R"("},{"id":"k1"},
        {"id":"i2","beforeChapterId":")" + uuid(30) + R"("},{"id":"k2"},{"id":"i3","beforeChapterId":""},{"id":"k3"}])"));

    const Value& manifest = *result.find("manifest");
    EXPECT_EQ(manifest.find("customKey")->as_u64(), 1u);
    const Value& document = *manifest.find("document");
    EXPECT_EQ(*document.find("glossary"), json::parse(R"([{"term":"Mage"},{"term":"Rune"},{"term":"Elf"}])"));
    EXPECT_EQ(document.find("pageSize")->as_string(), "A5");
    EXPECT_EQ(*document.find("chapterTitles"), json::parse(R"({"look":{"attrs":{"align":"center"},"marks":[{"type":"bold"}]},"own":{
        ")" + uuid(10) + R"(":{"attrs":{"align":"center"},"content":[{"type":"text","text":"C1","marks":[{"type":"bold"}]}]},
        ")" + uuid(20) + R"(":{"attrs":{},"content":[]},
        ")" + uuid(30) + R"(":{"attrs":{},"content":[{"type":"text","text":"C3","marks":[]}]}}})"));
}

TEST_F(MergeProjects, PictureBooksAreJoinedPageAfterPage) {
    for (int n = 1; n <= 2; ++n) {
        BookSpec book{.id = uuid(n), .title = fmt::format("Pictures {}", n), .book_type = "children"};
        book.chapters = {ChapterSpec{uuid(n * 10), "C", {{uuid(n * 10 + 1), "s"}}}};
        const fs::path folder = add_book(fmt::format("P{}.orvikproj", n), book);
        write_text(folder / "picturebook.json",
                   fmt::format(R"({{"format":{{"presetId":"p{}"}},"pages":[{{"id":"page-{}a"}},{{"id":"page-{}b"}}]{}}})", n, n,
                               n, n == 2 ? R"(,"sections":[{"id":"s2"}])" : ""));
    }
    const Value result = invoke_ok("merge_projects", merge_args("Both", {"P1.orvikproj", "P2.orvikproj"}));
    EXPECT_EQ(result.find("manifest")->find("bookType")->as_string(), "children");
    EXPECT_EQ(read_json_file(root() / "Both.orvikproj" / "picturebook.json"),
              json::parse(R"({"format":{"presetId":"p1"},"pages":[{"id":"page-1a"},{"id":"page-1b"},{"id":"page-2a"},
                  {"id":"page-2b"}],"sections":[{"id":"s2"}]})"));
    EXPECT_EQ(result.find("books")->as_array()[1].find("firstPageId")->as_string(), "page-2a");
}

TEST_F(MergeProjects, AChildrensBookJoinsAnotherKindOnlyWithItsRedrawnChapters) {
    BookSpec story{.id = uuid(1), .title = "Story"};
    story.chapters = {ChapterSpec{uuid(10), "C", {{uuid(11), "s"}}}};
    add_book("Story.orvikproj", story);
    BookSpec pictures{.id = uuid(2), .title = "Pictures", .book_type = "children"};
    pictures.chapters = {ChapterSpec{uuid(20), "Pages", {{uuid(21), "s"}}}};
    write_text(add_book("Pictures.orvikproj", pictures) / "picturebook.json", R"({"pages":[{"id":"pg"}]})");

    const std::string needs = "A children's book needs its pages redrawn before it can join a book of another kind.";
    EXPECT_EQ(invoke_error("merge_projects", merge_args("M", {"Story.orvikproj", "Pictures.orvikproj"})), needs);
    EXPECT_EQ(invoke_error("merge_projects", merge_args("M", {"Story.orvikproj", "Pictures.orvikproj"}, R"("redrawn":null)")),
              needs);
    EXPECT_EQ(invoke_error("merge_projects", merge_args("M", {"Story.orvikproj", "Pictures.orvikproj"}, R"("redrawn":{})")),
              needs);
    EXPECT_FALSE(fs::exists(root() / "M.orvikproj"));
    EXPECT_NE(invoke_error("merge_projects", merge_args("M", {"Story.orvikproj"}, R"("redrawn":[])")).find("redrawn"),
              std::string::npos);

    const Value result = invoke_ok(
        "merge_projects",
        merge_args("M", {"Story.orvikproj", "Pictures.orvikproj"},
                   R"("redrawn":{"Pictures.orvikproj":[{"id":")" + uuid(40) + R"(","title":"Redrawn","scenes":[{"id":")" +
                       uuid(41) + R"(","title":"r"}]}]})"));
    const Value& manifest = *result.find("manifest");
    EXPECT_EQ(manifest.find("bookType")->as_string(), "nonfiction");
    EXPECT_EQ(chapter_ids(manifest), (std::vector<std::string>{uuid(10), uuid(40)}));
    EXPECT_FALSE(fs::exists(root() / "M.orvikproj" / "scenes" / (uuid(21) + ".json")));
    EXPECT_FALSE(fs::exists(root() / "M.orvikproj" / "picturebook.json"));
    EXPECT_TRUE(result.find("books")->as_array()[1].find("firstPageId")->is_null());
}

TEST_F(MergeProjects, FictionJoiningNonFictionGetsSceneBreaksBetweenTheScenesOfAChapter) {
    BookSpec story{.id = uuid(1), .title = "Story"};
    story.chapters = {ChapterSpec{uuid(10), "C", {{uuid(11), "a"}, {uuid(12), "b"}, {uuid(13), "c"}}}};
    const fs::path folder = add_book("Story.orvikproj", story);
    // The second scene ends with a scene break already, empty paragraphs aside.
    write_text(folder / "scenes" / (uuid(12) + ".json"),
               R"({"schemaVersion":1,"id":")" + uuid(12) + R"(","wordCount":0,"updatedAt":"2024-01-01T00:00:00+00:00",
                   "doc":{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]},
                   {"type":"sceneBreak"},{"type":"paragraph"},{"type":"paragraph","content":[]}]}})");
    BookSpec facts{.id = uuid(2), .title = "Facts", .book_type = "nonfiction"};
    facts.chapters = {ChapterSpec{uuid(20), "F", {{uuid(21), "a"}, {uuid(22), "b"}}}};
    add_book("Facts.orvikproj", facts);

    const Value result = invoke_ok("merge_projects", merge_args("Mixed", {"Story.orvikproj", "Facts.orvikproj"}));
    EXPECT_EQ(result.find("manifest")->find("bookType")->as_string(), "nonfiction");
    auto last_type = [&](int n) {
        const Value scene = read_json_file(root() / "Mixed.orvikproj" / "scenes" / (uuid(n) + ".json"));
        const json::Array& content = scene.find("doc")->find("content")->as_array();
        return std::pair{content.back().find("type")->as_string(), content.size()};
    };
    EXPECT_EQ(last_type(11), (std::pair<std::string, std::size_t>{"sceneBreak", 2}));
    EXPECT_EQ(last_type(12), (std::pair<std::string, std::size_t>{"paragraph", 4}));
    EXPECT_EQ(last_type(13), (std::pair<std::string, std::size_t>{"paragraph", 1}));
    EXPECT_EQ(last_type(21), (std::pair<std::string, std::size_t>{"paragraph", 1}));  // already non-fiction
}

// Only a book of type exactly "fiction" gets scene breaks in a non-fiction
// merge; its scenes are copied unchanged for every other type.
TEST_F(MergeProjects, BooksOfOtherTypesJoiningNonFictionKeepTheirScenes) {
    BookSpec facts{.id = uuid(2), .title = "Facts", .book_type = "nonfiction"};
    facts.chapters = {ChapterSpec{uuid(20), "F", {{uuid(21), "a"}}}};
    add_book("Facts.orvikproj", facts);
    for (const std::string type : {"poetry", "Fiction", "novel", ""}) {
        SCOPED_TRACE(type);
        const std::string folder = "Verse " + type + ".orvikproj";
        BookSpec verse{.id = uuid(1), .title = "Verse", .book_type = type};
        verse.chapters = {ChapterSpec{uuid(10), "C", {{uuid(11), "a"}, {uuid(12), "b"}}}};
        const std::string scene = read_text(add_book(folder, verse) / "scenes" / (uuid(11) + ".json"));
        const Value result = invoke_ok("merge_projects", merge_args("Mixed " + type, {folder, "Facts.orvikproj"}));
        EXPECT_EQ(result.find("manifest")->find("bookType")->as_string(), "nonfiction");
        const fs::path merged = root() / result.find("folderName")->as_string();
        EXPECT_EQ(read_text(merged / "scenes" / (uuid(11) + ".json")), scene);
    }
}

TEST_F(MergeProjects, RefusalsWriteNothing) {
    add_two_books();
    struct Case {
        std::vector<std::string> sources;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"One.orvikproj"}, "Choose at least two books to put together."},
        {{}, "Choose at least two books to put together."},
        {{"One.orvikproj", "Two.orvikproj/x"}, "Invalid project path"},
        {{"One.orvikproj", "Two:orvikproj"}, "Invalid project path"},
        {{"One.orvikproj", "..\\Two.orvikproj"}, "Invalid project path"},
        {{"One.orvikproj", "Gone.orvikproj"}, "Couldn't read Gone.orvikproj: " + os_error_text(ENOENT)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(invoke_error("merge_projects", merge_args("M", c.sources)), c.message);
    }
    write_text(root() / "Broken.orvikproj" / "manifest.json", "{");
    EXPECT_TRUE(invoke_error("merge_projects", merge_args("M", {"One.orvikproj", "Broken.orvikproj"}))
                    .starts_with("Couldn't read Broken.orvikproj: EOF while parsing"));
    EXPECT_FALSE(fs::exists(root() / "M.orvikproj"));
    EXPECT_TRUE(stray_entries().empty());
}

TEST_F(MergeProjects, AFailureHalfWayLeavesNoBookAndNoStagingFolder) {
    add_two_books();
    // A damaged picture book ends the merge before anything is placed.
    write_text(root() / "Two.orvikproj" / "picturebook.json", "not json");
    EXPECT_EQ(invoke_error("merge_projects", merge_args("M", {"One.orvikproj", "Two.orvikproj"})),
              "The pages of \"Two\" couldn't be read.");
    fs::remove(root() / "Two.orvikproj" / "picturebook.json");

    // "extra" is a file in one book and a folder in the other: writing the
    // merged book fails after its first files are written.
    write_text(root() / "One.orvikproj" / "extra", "a file");
    write_text(root() / "Two.orvikproj" / "extra" / "inside.txt", "a folder");
    const auto before_one = snapshot(root() / "One.orvikproj");
    const auto before_two = snapshot(root() / "Two.orvikproj");
    EXPECT_EQ(invoke_error("merge_projects", merge_args("M", {"One.orvikproj", "Two.orvikproj"})), os_error_text(ENOTDIR));
    EXPECT_FALSE(fs::exists(root() / "M.orvikproj"));
    EXPECT_TRUE(stray_entries().empty());
    EXPECT_EQ(snapshot(root() / "One.orvikproj"), before_one);
    EXPECT_EQ(snapshot(root() / "Two.orvikproj"), before_two);
}

TEST_F(MergeProjects, TheWalkFollowsNoLinksAndTakesOnlyTheBooksOwnFiles) {
    add_two_books();
    const fs::path one = root() / "One.orvikproj";
    write_text(temp_home_.home() / "outside" / "secret.txt", "secret");
    fs::create_directory_symlink(temp_home_.home() / "outside", one / "linked-folder");
    fs::create_symlink(temp_home_.home() / "outside" / "secret.txt", one / "scenes" / "linked.json");
    fs::create_symlink(temp_home_.home() / "outside" / "secret.txt", one / "characters" / "linked.json");
    const std::vector<std::string> left_out = {"cover.png", "cover/project.json", "history/x/1.json", "book-matter.json",
                                               "notes.bak", "characters.before-series/a.json", ".hidden",
                                               "scenes/.x.json.tmp-1234"};
    for (const std::string& path : left_out) write_text(one / path, "{}");
    const std::vector<std::string> taken = {"scenes/.hidden.json", "manuscript/notes.bak", "manuscript/a.before-series"};
    for (const std::string& path : taken) write_text(one / path, "{}");

    invoke_ok("merge_projects", merge_args("M", {"One.orvikproj", "Two.orvikproj"}));
    const auto merged = snapshot(root() / "M.orvikproj");
    for (const auto& [path, content] : merged) {
        EXPECT_EQ(content.find("secret"), std::string::npos) << path;
        EXPECT_FALSE(path.starts_with("linked-folder")) << path;
    }
    for (const std::string& path : left_out) EXPECT_FALSE(merged.contains(path)) << path;
    for (const std::string& path : taken) EXPECT_TRUE(merged.contains(path)) << path;
}

TEST_F(MergeProjects, SeriesRecordsComeOnceAndABadSeriesIdNamesNoFolder) {
    for (int n = 1; n <= 2; ++n) {
        BookSpec book{.id = uuid(n), .title = fmt::format("Part {}", n)};
        book.chapters = {ChapterSpec{uuid(n * 10), "C", {{uuid(n * 10 + 1), "s"}}}};
        book.more.emplace("series", json::parse(R"({"seriesId":"saga","number":)" + std::to_string(n) +
                                                R"(,"links":{"characters":true,"lore":false,"research":false}})"));
        add_book(fmt::format("Part{}.orvikproj", n), book);
    }
    write_text(root() / "_series" / "saga" / "characters" / (uuid(500) + ".json"), R"({"id":")" + uuid(500) + R"("})");
    // A book whose series id would climb out of the series folders.
    BookSpec odd{.id = uuid(3), .title = "Odd"};
    odd.more.emplace("series", json::parse(R"({"seriesId":"../outside","number":0,"links":{"characters":true}})"));
    add_book("Odd.orvikproj", odd);
    write_text(root() / "outside" / "characters" / "stolen.json", "{}");

    const Value result = invoke_ok("merge_projects", merge_args("Saga", {"Part1.orvikproj", "Part2.orvikproj", "Odd.orvikproj"}));
    const fs::path merged = root() / "Saga.orvikproj";
    std::vector<std::string> characters;
    for (const auto& entry : fs::directory_iterator(merged / "characters")) characters.push_back(entry.path().filename());
    EXPECT_EQ(characters, std::vector<std::string>{uuid(500) + ".json"});
    EXPECT_EQ(result.find("manifest")->find("series"), nullptr);
}

// An empty record file is what a copy stopped half way leaves at a
// record's name (a series join or leave killed on a disk without rename
// flags, before its retry): it holds nothing, so the record beside it, in
// the series' folder or in another book, is the one the merged book gets.
TEST_F(MergeProjects, AnEmptyRecordFileNeverStandsInForTheRecord) {
    const std::string mira = R"({"id":"mira","name":"Mira"})";
    const std::string tomas = R"({"id":"tomas","name":"Tomas"})";
    BookSpec one{.id = uuid(1), .title = "Part 1"};
    one.more.emplace("series", json::parse(R"({"seriesId":"saga","number":1,)"
                                           R"("links":{"characters":true,"lore":false,"research":false}})"));
    write_text(add_book("Part1.orvikproj", one) / "characters" / "mira.json", "");
    write_text(root() / "_series" / "saga" / "characters" / "mira.json", mira);
    write_text(add_book("Part2.orvikproj", BookSpec{.id = uuid(2), .title = "Part 2"}) / "characters" / "tomas.json",
               "");
    write_text(add_book("Part3.orvikproj", BookSpec{.id = uuid(3), .title = "Part 3"}) / "characters" / "tomas.json",
               tomas);

    (void)invoke_ok("merge_projects", merge_args("Saga", {"Part1.orvikproj", "Part2.orvikproj", "Part3.orvikproj"}));
    const fs::path characters = root() / "Saga.orvikproj" / "characters";
    EXPECT_EQ(read_text(characters / "mira.json"), mira);
    EXPECT_EQ(read_text(characters / "tomas.json"), tomas);
}

TEST_F(MergeProjects, AnUploadedCoverBecomesAVolumeCover) {
    add_two_books();
    BookSpec covered{.id = uuid(3), .title = "Covered"};
    covered.cover = json::parse(R"({"kind":"uploaded","path":"cover.PNG","generatedSeed":null})");
    write_text(add_book("Covered.orvikproj", covered) / "cover.PNG", "picture bytes");
    BookSpec escaping{.id = uuid(4), .title = "Escaping"};
    escaping.cover = json::parse(R"({"kind":"uploaded","path":"../One.orvikproj/lore.md","generatedSeed":null})");
    add_book("Escaping.orvikproj", escaping);

    const Value result =
        invoke_ok("merge_projects", merge_args("Covers", {"Covered.orvikproj", "One.orvikproj", "Escaping.orvikproj"}));
    const json::Array& books = result.find("books")->as_array();
    const std::string path = books[0].find("coverPath")->as_string();
    EXPECT_TRUE(path.starts_with("manuscript/volume-cover-") && path.ends_with(".png")) << path;
    EXPECT_EQ(read_text(root() / "Covers.orvikproj" / path), "picture bytes");
    EXPECT_TRUE(books[0].find("coverSeed")->is_null());
    EXPECT_TRUE(books[2].find("coverPath")->is_null());
    EXPECT_FALSE(fs::exists(root() / "Covers.orvikproj" / "cover.PNG"));
    EXPECT_EQ(result.find("manifest")->find("coverImage")->find("path")->as_string(), "cover.PNG");
}

}  // namespace
}  // namespace orvik::merge
