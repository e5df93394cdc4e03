// The three sample books through the headless invoke tool on a temporary
// home: what a fresh build holds, that a second call writes nothing, what a
// deleted file makes happen, and that the library listing leaves them out.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/samples/sample_books.h"
#include "commands/samples/sample_pictures.h"
#include "commands/samples/sample_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik::samples {
namespace {

using json::Value;
using testing::invoke_ok;
using testing::read_text;

// Every file below the folder with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> files_of(const fs::path& folder) {
    // Keys are paths relative to the folder, so two snapshots are equal only when the same files
    // hold the same bytes with the same write time. A file written again with equal bytes
    // therefore still shows up, as far as the file system's clock can tell the two times apart.
    // Folders are skipped, so a new empty folder goes unseen.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = {read_text(entry.path()), entry.last_write_time()};
        }
    }
    return files;
}

std::vector<fs::path> files_in(const fs::path& folder) {
    // Sorted, because directory_iterator promises no order. The listing is one level deep and
    // holds subfolders as well as files.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// What the JFIF header and the baseline frame header of a JPEG say.
struct JpegFacts {
    // The defaults stand for a header that was not found. The unit starts at -1 because a value
    // read from the file is a byte and can't be negative.
    bool jfif = false;
    int density_unit = -1;
    int x_density = 0, y_density = 0;
    bool baseline = false;
    int width = 0, height = 0, components = 0;
};

// Walks the marker segments from just behind the two-byte start marker up to the first frame
// header, and returns what it has gathered when no further marker follows. Reads go through at(),
// so a segment that is cut short throws std::out_of_range instead of reading past the end.
JpegFacts jpeg_facts(const std::string& bytes) {
    JpegFacts facts;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); };
    // JPEG stores its numbers high byte first: the bytes 0x02 0xC5 give 2 * 256 + 197 = 709.
    auto word = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return facts;
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && byte(at) == 0xFF) {
        const int marker = byte(at + 1);
        const std::size_t length = word(at + 2);
        // The length 5 is passed to the string because the identifier ends in a zero byte, at
        // which a plain literal would stop. Behind it come two version bytes, which puts the
        // density unit at offset 11 and the densities at 12 and 14.
        if (marker == 0xE0 && bytes.compare(at + 4, 5, std::string("JFIF\0", 5)) == 0) {
            facts.jfif = true;
            facts.density_unit = byte(at + 11);
            facts.x_density = word(at + 12);
            facts.y_density = word(at + 14);
        }
        // 0xC0 starts a baseline frame and 0xC2 a progressive one. Both lay out height, width and
        // component count the same way, so the size is read for either and only the flag differs.
        // The walk can stop here, since the JFIF header stands before the frame header.
        if (marker == 0xC0 || marker == 0xC2) {
            facts.baseline = marker == 0xC0;
            facts.height = word(at + 5);
            facts.width = word(at + 7);
            facts.components = byte(at + 9);
            break;
        }
        // The length counts its own two bytes but not the two of the marker. A 16-byte JFIF
        // segment at offset 2 thus puts the next marker at 2 + 2 + 16 = 20.
        at += 2 + length;
    }
    return facts;
}

// Takes the first text node of each paragraph. Every paragraph must have a content list with at
// least one node: one without, like the paragraph in the map sample's scene, would make find
// return null and must not be passed in.
std::vector<std::string> paragraphs_of(const Value& doc) {
    std::vector<std::string> texts;
    for (const Value& paragraph : doc.find("content")->as_array()) {
        texts.push_back(paragraph.find("content")->as_array()[0].find("text")->as_string());
    }
    return texts;
}

// Every object of the value lists its keys in ascending byte order in `text`.
void expect_sorted_keys(const std::string& text) {
    // The text is parsed and written again, so the check leans on the key order of
    // json::to_pretty. It also pins the layout: a different indent or an extra line end fails as
    // well.
    EXPECT_EQ(json::to_pretty(json::parse(text)), text);
}

// The commands answer with no more than a folder name, so the tests read what was built straight
// from disk below root().
class SampleBooks : public testing::TempHomeTest {
protected:
    fs::path root() const { return temp_home_.library_root(); }
};

TEST(SampleText, CountsRunsOfNonWhiteSpace) {
    struct Case {
        std::vector<std::string> paragraphs;
        std::uint32_t words;
    };
    // Counts add up over the list, and the end of a paragraph ends a word: "one", "" and "two
    // three" give 1 + 0 + 2 = 3. Some literals are cut in two after a hex escape, because a
    // following letter such as b is a hex digit too and would be taken into the escape.
    const std::vector<Case> cases = {
        {{}, 0},
        {{"   \t\n "}, 0},
        {{"one two \xE2\x80\x94 three"}, 4},             // a dash between spaces is a word
        {{"Mira's well-worn cloak"}, 3},                  // apostrophes and hyphens join
        {{"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xAF" "d"}, 4},  // no-break and ideographic spaces split
        {{"one", "", "two three"}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(count_words(c.paragraphs), c.words) << ::testing::PrintToString(c.paragraphs);
}

TEST(SampleText, SceneDocHoldsOneParagraphOfOneTextNodePerText) {
    const Value doc = sample_scene_doc({"First.", "", "Third."});
    // The empty text still gets its own text node, which paragraphs_of relies on when it reads the
    // first node of each paragraph.
    EXPECT_EQ(json::to_compact(doc),
              R"({"content":[{"content":[{"text":"First.","type":"text"}],"type":"paragraph"},)"
              R"({"content":[{"text":"","type":"text"}],"type":"paragraph"},)"
              R"({"content":[{"text":"Third.","type":"text"}],"type":"paragraph"}],"type":"doc"})");
}

TEST(SamplePictures, AreBaselineJfifJpegsOfTheirSize) {
    // The pictures are square, so one size serves for width and height. A dpi of 0 means that the
    // density is not checked for that picture.
    const struct {
        std::string bytes;
        int size;
        int dpi;
    } pictures[] = {{tutorial_portrait_jpeg(), 709, 300}, {picture_book_page_jpeg(1), 1024, 0},
                    {picture_book_page_jpeg(2), 1024, 0}, {picture_book_page_jpeg(3), 1024, 0}};
    for (const auto& picture : pictures) {
        const JpegFacts facts = jpeg_facts(picture.bytes);
        EXPECT_TRUE(facts.jfif);
        EXPECT_TRUE(facts.baseline);
        EXPECT_EQ(facts.width, picture.size);
        EXPECT_EQ(facts.height, picture.size);
        EXPECT_EQ(facts.components, 3);
        if (picture.dpi != 0) {
            EXPECT_EQ(facts.density_unit, 1);
            EXPECT_EQ(facts.x_density, picture.dpi);
            EXPECT_EQ(facts.y_density, picture.dpi);
        }
        // The size picks the band: 709 is the portrait, anything else a page. The bands catch a
        // picture that came out nearly empty or far too heavy without pinning its exact bytes
        // here.
        EXPECT_GT(picture.bytes.size(), picture.size == 709 ? 120'000u : 200'000u);
        EXPECT_LT(picture.bytes.size(), picture.size == 709 ? 260'000u : 420'000u);
    }
    EXPECT_EQ(picture_book_page_jpeg(2), picture_book_page_jpeg(2));  // the same bytes every time
}

TEST_F(SampleBooks, TheTutorialBookHoldsItsManuscriptCharacterLoreBeatsAndBoard) {
    EXPECT_EQ(invoke_ok("ensure_sample_project", "{}").as_string(), "Morvane Tutorial Sample.orvikproj");
    const fs::path book = root() / "Morvane Tutorial Sample.orvikproj";
    const Value manifest = json::parse(read_text(book / "manifest.json"));
    EXPECT_EQ(manifest.find("title")->as_string(), "The Long Road");
    EXPECT_EQ(manifest.find("subtitle")->as_string(), "A Morvane tutorial book");
    // The length stands in for the whole text. It counts UTF-8 bytes, not characters, so a dash or
    // curly quote put into the text adds three and not one.
    EXPECT_EQ(manifest.find("synopsis")->as_string().size(), 99u);
    EXPECT_TRUE(manifest.find("isSample")->as_bool());
    EXPECT_TRUE(manifest.find("lore")->find("hasContent")->as_bool());
    EXPECT_TRUE(manifest.find("characters")->as_array().empty());
    EXPECT_EQ(manifest.find("createdAt")->as_string(), manifest.find("updatedAt")->as_string());
    // find returns null only for a key that isn't there, so these two must be left out of the
    // manifest altogether; a JSON null in their place would fail.
    EXPECT_EQ(manifest.find("series"), nullptr);
    EXPECT_EQ(manifest.find("wordGoal"), nullptr);

    // One entry per scene in reading order, counted through both chapters without starting again
    // at the second. The sum, 116 + 80 + 86 + 82 = 364, is checked once more after the loop.
    const std::vector<std::uint32_t> expected_words = {116, 80, 86, 82};
    const std::vector<std::string> expected_titles = {"Arrival", "The Stranger", "A Reckoning", "Departure"};
    std::vector<std::string> all_paragraphs;
    std::size_t scene = 0;
    // Gathers the identifiers from all parts of the book. A repeated one collapses in the set and
    // makes the final count too small; the same set later shows that a rebuilt book shares none of
    // them.
    std::set<std::string> ids = {manifest.find("id")->as_string()};
    const json::Array& chapters = manifest.find("structure")->as_array();
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0].find("title")->as_string(), "Chapter 1: The Long Road");
    EXPECT_EQ(chapters[1].find("title")->as_string(), "Chapter 2: Old Debts");
    for (const Value& chapter : chapters) {
        ids.insert(chapter.find("id")->as_string());
        for (const Value& node : chapter.find("scenes")->as_array()) {
            // Stops the test before a fifth scene would index past the end of the expected titles
            // and words.
            ASSERT_LT(scene, 4u);
            const std::string id = node.find("id")->as_string();
            ids.insert(id);
            EXPECT_EQ(node.find("title")->as_string(), expected_titles[scene]);
            const std::string text = read_text(book / "scenes" / (id + ".json"));
            // The document's objects list their keys in byte order.
            EXPECT_LT(text.find("\"content\": ["), text.find("\"type\": \"doc\""));
            EXPECT_LT(text.find("\"text\": "), text.find("\"type\": \"text\""));
            const Value file = json::parse(text);
            const std::vector<std::string> paragraphs = paragraphs_of(*file.find("doc"));
            // The words are counted from the text itself and then compared with the stored
            // wordCount, so a change to a scene's text that forgets either number fails here.
            EXPECT_EQ(count_words(paragraphs), expected_words[scene]) << expected_titles[scene];
            EXPECT_EQ(file.find("wordCount")->as_u64(), expected_words[scene]);
            for (const std::string& paragraph : paragraphs) {
                EXPECT_GE(paragraph.size(), 128u);
                EXPECT_LE(count_words({paragraph}), 32u);
                EXPECT_GE(count_words({paragraph}), 23u);
                all_paragraphs.push_back(paragraph);
            }
            ++scene;
        }
    }
    EXPECT_EQ(all_paragraphs.size(), 13u);
    EXPECT_EQ(count_words(all_paragraphs), 364u);
    EXPECT_EQ(manifest.find("lastEditPosition")->find("sceneId")->as_string(),
              chapters[0].find("scenes")->as_array()[0].find("id")->as_string());

    const std::vector<fs::path> characters = files_in(book / "characters");
    ASSERT_EQ(characters.size(), 2u);
    // The folder holds the character's JSON and the portrait. The JSON is picked by its extension,
    // so the test doesn't depend on which of the two names sorts first.
    const Value character = json::parse(read_text(characters[0].extension() == ".json" ? characters[0] : characters[1]));
    EXPECT_EQ(character.find("name")->as_string(), "Mira Voss");
    ids.insert(character.find("id")->as_string());
    // The path is relative to the book folder and carries the character's new identifier, so it
    // can't be a fixed string; it has to lead from the book to the picture's bytes.
    const std::string portrait = character.find("portraitPath")->as_string();
    EXPECT_EQ(portrait, "characters/" + character.find("id")->as_string() + "-portrait.jpg");
    EXPECT_EQ(read_text(book / portrait), tutorial_portrait_jpeg());
    const json::Array& fields = character.find("fields")->as_array();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[2].find("value")->as_string().size(), 55u);

    // Keyed by category, so two entries of one category would leave fewer than two in the map. The
    // identifier is taken before the entry is moved in.
    std::map<std::string, Value> lore;
    for (const fs::path& path : files_in(book / "lore")) {
        Value entry = json::parse(read_text(path));
        ids.insert(entry.find("id")->as_string());
        lore.emplace(entry.find("category")->as_string(), std::move(entry));
    }
    ASSERT_EQ(lore.size(), 2u);
    EXPECT_EQ(lore["world"].find("notes")->as_string().size(), 196u);
    EXPECT_EQ(lore["history"].find("notes")->as_string().size(), 172u);
    EXPECT_EQ(lore["history"].find("sortKey")->as_string(), "-120");
    EXPECT_EQ(lore["history"].find("claimedAccount")->as_string().size(), 62u);
    EXPECT_EQ(lore["history"].find("actualAccount")->as_string().size(), 80u);

    const json::Array& columns = manifest.find("boardColumns")->as_array();
    ASSERT_EQ(columns.size(), 3u);
    // Column identifiers are new in each book, so the beats are checked by the title of the column
    // that their columnId leads to.
    std::map<std::string, std::string> column_titles;
    for (const Value& column : columns) {
        ids.insert(column.find("id")->as_string());
        column_titles[column.find("id")->as_string()] = column.find("title")->as_string();
    }
    // The files come in the order of their names, which says nothing about the story. Keying by
    // timelineOrder puts the beats in sequence from 0, and two beats with the same order would
    // overwrite each other and fail the count of four.
    std::map<std::int64_t, std::pair<std::string, std::string>> beats;  // timeline order: title, column
    for (const fs::path& path : files_in(book / "beats")) {
        const Value beat = json::parse(read_text(path));
        ids.insert(beat.find("id")->as_string());
        // One time stamp serves the whole build, so a beat made with a clock reading of its own
        // would fail here.
        EXPECT_EQ(beat.find("createdAt")->as_string(), manifest.find("createdAt")->as_string());
        beats[static_cast<std::int64_t>(beat.find("timelineOrder")->as_u64())] = {
            beat.find("title")->as_string(), column_titles[beat.find("columnId")->as_string()]};
    }
    ASSERT_EQ(beats.size(), 4u);  // the tutorial walks through four beats
    EXPECT_EQ(beats[0], (std::pair<std::string, std::string>{"Arrival at Aldenmoor", "Setup"}));
    EXPECT_EQ(beats[2], (std::pair<std::string, std::string>{"The Baron's Ultimatum", "Rising Tension"}));
    EXPECT_EQ(beats[3], (std::pair<std::string, std::string>{"Leaving Aldenmoor", "Resolution"}));

    const std::string board_text = read_text(book / "freeform.json");
    expect_sorted_keys(board_text);
    const Value board = json::parse(board_text);
    const Value& canvas = board.find("canvases")->as_array()[0];
    // The canvas spells its key "colour" while a tag spells it "color". Both are pinned, so
    // evening out the spelling on one side breaks this test.
    EXPECT_EQ(canvas.find("colour")->as_string(), "#a78bfa");
    EXPECT_EQ(canvas.find("color"), nullptr);
    EXPECT_EQ(board.find("tags")->as_array()[0].find("color")->as_string(), "#a78bfa");
    const json::Array& links = canvas.find("links")->as_array();
    ASSERT_EQ(links.size(), 5u);
    // A link without a label has no label key at all, rather than an empty string.
    EXPECT_EQ(links[1].find("label"), nullptr);
    EXPECT_EQ(links[4].find("label"), nullptr);
    EXPECT_EQ(links[2].find("label")->as_string(), "so they");
    const Value& frame = canvas.find("frames")->as_array()[0];
    // The kind is tested first, so as_i64 is asked only of a signed integer. Had the coordinate
    // been written as a fraction, such as -50.0, the kind would differ even though the number is
    // equal.
    EXPECT_TRUE(frame.find("y")->kind() == json::Kind::I64 && frame.find("y")->as_i64() == -50);
    EXPECT_EQ(canvas.find("viewport")->find("zoom")->as_f64(), 0.9);
    const json::Array& cards = canvas.find("cards")->as_array();
    ASSERT_EQ(cards.size(), 5u);
    // Links name their ends by card identifier, so the links have to be written with the same new
    // identifiers as the cards.
    EXPECT_EQ(links[0].find("from")->as_string(), cards[0].find("id")->as_string());
    EXPECT_EQ(links[0].find("to")->as_string(), cards[1].find("id")->as_string());
    EXPECT_EQ(cards[4].find("tagIds")->as_array().size(), 2u);
    ids.insert(canvas.find("id")->as_string());
    ids.insert(frame.find("id")->as_string());
    // The braces copy the three lists into a temporary that lives as long as the loop.
    for (const Value& list : {*board.find("tags"), *canvas.find("cards"), *canvas.find("links")}) {
        for (const Value& item : list.as_array()) ids.insert(item.find("id")->as_string());
    }
    // The sum is 1 manifest, 2 chapters, 4 scenes, 1 character, 2 lore entries, 3 columns, 4
    // beats, 1 canvas, 1 frame, 5 cards and 5 links, which makes 29, and 3 tags. Adding anything
    // with an identifier to the sample changes this number.
    EXPECT_EQ(ids.size(), 32u);  // every identifier of the book is its own

    // Removing the manifest makes the next call build a new book beside
    // what is left, with identifiers of its own.
    fs::remove(book / "manifest.json");
    invoke_ok("ensure_sample_project", "{}");
    const Value rebuilt = json::parse(read_text(book / "manifest.json"));
    EXPECT_FALSE(ids.contains(rebuilt.find("id")->as_string()));
    // The four scenes of the first build stay as files beside the four new ones. Only the new ones
    // may be listed in the manifest, which the loop below checks.
    EXPECT_EQ(files_in(book / "scenes").size(), 8u);
    std::size_t listed = 0;
    for (const Value& chapter : rebuilt.find("structure")->as_array()) {
        for (const Value& node : chapter.find("scenes")->as_array()) {
            EXPECT_FALSE(ids.contains(node.find("id")->as_string()));
            ++listed;
        }
    }
    EXPECT_EQ(listed, 4u);
}

TEST_F(SampleBooks, ASecondCallWritesNothingAndAMissingFileIsNotWrittenBack) {
    struct Sample {
        const char* command;
        const char* folder;
        const char* deletable;  // a file whose loss the command leaves alone
    };
    // The picture book gives up a picture here and not picturebook.json, because losing that
    // document does make the command build again.
    const Sample samples[] = {
        {"ensure_sample_project", "Morvane Tutorial Sample.orvikproj", "freeform.json"},
        {"ensure_map_sample_project", "Morvane Map Sample.orvikproj", "lore/tutorial-map.json"},
        {"ensure_children_sample_project", "Morvane Picture Book Sample.orvikproj", "manuscript/wemi-2.jpg"},
    };
    for (const Sample& sample : samples) {
        EXPECT_EQ(invoke_ok(sample.command, "{}").as_string(), sample.folder);
        const fs::path book = root() / sample.folder;
        const auto first = files_of(book);
        EXPECT_EQ(invoke_ok(sample.command, "{}").as_string(), sample.folder);
        // The snapshots hold write times too, so a command that wrote the same bytes again would
        // fail.
        EXPECT_EQ(files_of(book), first) << sample.command;

        fs::remove(book / sample.deletable);
        // Taken after the removal, so the comparison shows both that the file did not come back
        // and that nothing else was touched.
        const auto without = files_of(book);
        invoke_ok(sample.command, "{}");
        EXPECT_EQ(files_of(book), without) << sample.command;
        EXPECT_FALSE(fs::exists(book / sample.deletable));
    }
    // A damaged manifest still marks a finished sample.
    testing::write_text(root() / "Morvane Map Sample.orvikproj" / "manifest.json", "");
    // The manifest is empty now and can't be read as JSON. That the folder stays unchanged shows
    // that the command goes by the manifest being there, not by what it says.
    const auto damaged = files_of(root() / "Morvane Map Sample.orvikproj");
    invoke_ok("ensure_map_sample_project", "{}");
    EXPECT_EQ(files_of(root() / "Morvane Map Sample.orvikproj"), damaged);

    // All three samples lie in the library by now. The damaged one has to be left out as well,
    // though its isSample flag can no longer be read.
    EXPECT_TRUE(invoke_ok("list_projects", "{}").as_array().empty());
}

TEST_F(SampleBooks, TheMapSampleHoldsOneSceneAndAnUnpaintedMap) {
    EXPECT_EQ(invoke_ok("ensure_map_sample_project", "{}").as_string(), "Morvane Map Sample.orvikproj");
    const fs::path book = root() / "Morvane Map Sample.orvikproj";
    const Value manifest = json::parse(read_text(book / "manifest.json"));
    EXPECT_EQ(manifest.find("title")->as_string(), "Aldenmoor Maps");
    EXPECT_EQ(manifest.find("synopsis")->as_string().size(), 88u);
    EXPECT_TRUE(manifest.find("isSample")->as_bool());
    EXPECT_TRUE(manifest.find("lore")->find("hasContent")->as_bool());
    const std::string scene_id = manifest.find("lastEditPosition")->find("sceneId")->as_string();
    EXPECT_EQ(manifest.find("structure")->as_array()[0].find("scenes")->as_array()[0].find("id")->as_string(), scene_id);
    const Value scene = json::parse(read_text(book / "scenes" / (scene_id + ".json")));
    EXPECT_EQ(scene.find("id")->as_string(), scene_id);
    // This empty paragraph has no content key, unlike the one sample_scene_doc makes for an empty
    // text, which holds a text node.
    EXPECT_EQ(json::to_compact(*scene.find("doc")), R"({"content":[{"type":"paragraph"}],"type":"doc"})");
    const Value map = json::parse(read_text(book / "lore" / "tutorial-map.json"));
    EXPECT_EQ(map.find("category")->as_string(), "map");
    EXPECT_EQ(map.find("mapKind")->as_string(), "painted");
    EXPECT_EQ(map.find("title")->as_string(), "The Realm of Aldenmoor");
    EXPECT_EQ(files_in(book / "lore").size(), 1u);  // no map data or layers yet
    // files_in throws when the folder is missing, so this also shows that an empty characters
    // folder was made.
    EXPECT_TRUE(files_in(book / "characters").empty());

    // A build that stopped before its manifest is built again beside it.
    fs::remove(book / "manifest.json");
    invoke_ok("ensure_map_sample_project", "{}");
    const Value rebuilt = json::parse(read_text(book / "manifest.json"));
    // The new build takes a new scene identifier, so the old scene's file is not overwritten: one
    // old and one new scene make the two counted below.
    EXPECT_NE(rebuilt.find("lastEditPosition")->find("sceneId")->as_string(), scene_id);
    EXPECT_TRUE(fs::exists(book / "scenes" / (scene_id + ".json")));
    EXPECT_EQ(files_in(book / "scenes").size(), 2u);
}

TEST_F(SampleBooks, ThePictureBookSampleHoldsItsPagesAndIsRebuiltWhenADocumentIsMissing) {
    EXPECT_EQ(invoke_ok("ensure_children_sample_project", "{}").as_string(), "Morvane Picture Book Sample.orvikproj");
    const fs::path book = root() / "Morvane Picture Book Sample.orvikproj";
    const std::string document = read_text(book / "picturebook.json");
    // The document is the same in every build, the identifiers inside it included. That is why it
    // can be compared with the same bytes again after each rebuild, while the manifest gets a new
    // identifier.
    EXPECT_EQ(document, picture_book_document());
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(read_text(book / "manuscript" / ("wemi-" + std::to_string(n) + ".jpg")), picture_book_page_jpeg(n));
    }

    // ASCII, CR LF line ends only, one-space indent, no final line end, sorted keys.
    for (const char c : document) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
    for (std::size_t i = document.find('\n'); i != std::string::npos; i = document.find('\n', i + 1)) {
        // With a line feed at the very start, i - 1 would wrap round to the largest index, so the
        // test stops first.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(document[i - 1], '\r');
    }
    EXPECT_NE(document.back(), '\n');
    EXPECT_EQ(document.substr(0, 14), "{\r\n \"format\": ");
    EXPECT_GT(document.size(), 8000u);
    EXPECT_LT(document.size(), 11000u);
    // The writer ends its lines with a line feed alone, so the carriage returns are taken out
    // before the two texts are compared.
    std::string lf;
    for (const char c : document) {
        if (c != '\r') lf += c;
    }
    const Value value = json::parse(document);
    std::string two_space = json::to_pretty(value);
    std::string halved;  // the two-space layout with each indentation halved
    // Goes line by line. The last line has no line feed behind it and leaves by the break, so none
    // is added; the <= still lets an empty last line through.
    for (std::size_t start = 0; start <= two_space.size();) {
        const std::size_t end = two_space.find('\n', start);
        const std::string line = two_space.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only the leading spaces are halved, so 4 become 2 while spaces inside a string stay. An
        // empty line gives npos, which is treated as an indent of 0.
        const std::size_t indent = line.find_first_not_of(' ');
        halved += std::string((indent == std::string::npos ? 0 : indent) / 2, ' ') + line.substr(indent == std::string::npos ? 0 : indent);
        if (end == std::string::npos) break;
        halved += '\n';
        start = end + 1;
    }
    // The rewritten text has the writer's key order and layout, so this one comparison covers the
    // sorted keys and the one-space indent together.
    EXPECT_EQ(lf, halved);

    const json::Array& pages = value.find("pages")->as_array();
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].find("image")->find("path")->as_string(), "manuscript/wemi-1.jpg");
    // A page without a picture keeps its image key with a null value, whereas layoutMemory is left
    // out entirely.
    EXPECT_TRUE(pages[3].find("image")->is_null());
    EXPECT_EQ(pages[3].find("layoutMemory"), nullptr);
    EXPECT_EQ(pages[2].find("textBoxes")->as_array().size(), 2u);
    EXPECT_EQ(pages[3].find("textBoxes")->as_array()[1].find("color")->as_string(), "#000000");
    EXPECT_EQ(pages[2].find("layoutMemory")->find("text")->find("bgColor")->as_string(), "#fffaf0");
    const std::string section_scene =
        value.find("sections")->as_array()[0].find("scenes")->as_array()[0].find("id")->as_string();
    for (const Value& page : pages) EXPECT_EQ(page.find("sceneId")->as_string(), section_scene);

    const Value manifest = json::parse(read_text(book / "manifest.json"));
    EXPECT_EQ(manifest.find("title")->as_string(), "Wemi and the Bugs");
    EXPECT_EQ(manifest.find("bookType")->as_string(), "children");
    EXPECT_EQ(manifest.find("synopsis")->as_string().size(), 93u);
    EXPECT_FALSE(manifest.find("lore")->find("hasContent")->as_bool());
    EXPECT_TRUE(manifest.find("isSample")->as_bool());
    // The section's scene belongs to the picture book document. The manifest opens on a different
    // scene, so the two identifiers can't stand in for each other.
    EXPECT_NE(section_scene, manifest.find("lastEditPosition")->find("sceneId")->as_string());

    // Without its picture book the sample is built again: a new manifest.
    fs::remove(book / "picturebook.json");
    invoke_ok("ensure_children_sample_project", "{}");
    // The manifest was still there, so it alone does not mark this sample as finished: the picture
    // book document has to be there too.
    EXPECT_NE(json::parse(read_text(book / "manifest.json")).find("id")->as_string(), manifest.find("id")->as_string());
    EXPECT_EQ(read_text(book / "picturebook.json"), document);

    // Without its manifest, the picture book is written again as shipped.
    testing::write_text(book / "picturebook.json", "{}");
    fs::remove(book / "manifest.json");
    invoke_ok("ensure_children_sample_project", "{}");
    // The file held "{}" before the call, so it can only match if the build wrote over it.
    EXPECT_EQ(read_text(book / "picturebook.json"), document);
    // Three builds have run in this folder, each adding a scene file with a new name and leaving
    // the earlier ones in place.
    EXPECT_EQ(files_in(book / "scenes").size(), 3u);
}

TEST_F(SampleBooks, AFileWhereTheBookFolderShouldBeIsReported) {
    testing::write_text(root() / "Morvane Map Sample.orvikproj", "in the way");
    const std::string error = testing::invoke_error("ensure_map_sample_project", "{}");
    // Only the start of the system's error note is looked for, since the number behind it can
    // differ between platforms.
    EXPECT_NE(error.find("(os error"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvik::samples
