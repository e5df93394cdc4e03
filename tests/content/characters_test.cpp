// A book's characters, merged with those of a series that shares them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content/characters.h"
#include "commands/content/record_folder.h"
#include "content_fixture.h"
#include "records/character.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using records::CharacterFile;
using testing::error_of;
using testing::kInvalidProjectPath;
using testing::read_text;
using testing::write_text;

constexpr const char* kSeries = "saga";
constexpr const char* kOther = "Other.orvikproj";

CharacterFile make_character(std::string id, std::string name) {
    CharacterFile character;
    character.schema_version = 1;
    character.id = std::move(id);
    character.name = std::move(name);
    // "fields" is a required key of a character file, as the listing test below shows; one entry
    // is enough to see it kept.
    character.fields = {{"role", "Role", "hero", std::nullopt}};
    return character;
}

// "id:name:shared" for each listed character.
std::vector<std::string> summary(const std::vector<CharacterFile>& characters) {
    std::vector<std::string> out;
    // The suffix shows where a character came from: with it from the series, without it from the
    // book's own folder.
    for (const auto& c : characters) out.push_back(c.id + ":" + c.name + (c.shared ? ":shared" : ""));
    return out;
}

// Gives two books that can join the same series, so a test can change something through one book
// and look at it through the other.
class CharactersTest : public testing::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        make_book(kOther, "book-2");
    }
    void share_characters() const {
        // The first of the three flags turns on the sharing of characters; the other two belong to
        // other content and stay off.
        join_series(kBook, kSeries, true, false, false);
        join_series(kOther, kSeries, true, false, false);
    }
    fs::path own() const { return book() / "characters"; }
    fs::path series() const { return series_folder(kSeries, "characters"); }
    // Writes the file directly, without the rules that choose between the book's and the series'
    // folder.
    void store(const fs::path& folder, const CharacterFile& character) const {
        write_text(folder / (character.id + ".json"), rec::to_pretty(character));
    }
};

TEST_F(CharactersTest, ABookWithoutCharactersListsNothing) {
    // Three stages: no series at all, a series that has no characters folder yet, and a series
    // with one character.
    EXPECT_TRUE(list_characters(kBook).empty());
    share_characters();
    EXPECT_TRUE(list_characters(kBook).empty());
    store(series(), make_character("s1", "Sam"));
    EXPECT_EQ(summary(list_characters(kBook)), std::vector<std::string>{"s1:Sam:shared"});
}

TEST_F(CharactersTest, TheBooksOwnCopyHidesTheSeriesCopy) {
    share_characters();
    store(series(), make_character("c1", "Series Ann"));
    store(series(), make_character("c2", "Bob"));
    store(own(), make_character("c1", "Book Ann"));
    // The copies of "c1" are matched by id, so "Series Ann" is hidden although the names differ.
    // The merged list is then sorted by name across both folders: "Bob" comes before "Book Ann"
    // because "b" is below "o" in the third byte.
    EXPECT_EQ(summary(list_characters(kBook)), (std::vector<std::string>{"c2:Bob:shared", "c1:Book Ann"}));
}

TEST_F(CharactersTest, TheListIsSortedStablyByNameBytes) {
    store(own(), make_character("1", "anna"));
    store(own(), make_character("2", "Bert"));
    store(own(), make_character("3", "Ann"));
    store(own(), make_character("4", "Bert"));
    store(own(), make_character("5", "Émile"));
    // Upper case sorts before lower case by byte, so "Bert" precedes "anna", and "Émile" is last
    // because its first UTF-8 byte is above all ASCII. The two named "Bert" keep the order of
    // their files, 2 before 4.
    EXPECT_EQ(summary(list_characters(kBook)),
              (std::vector<std::string>{"3:Ann", "2:Bert", "4:Bert", "1:anna", "5:Émile"}));
}

TEST_F(CharactersTest, ListSkipsWhatIsNotACharacter) {
    store(own(), make_character("c1", "A"));
    // The extension must be lower case, although the content is valid.
    write_text(own() / "c2.JSON", rec::to_pretty(make_character("c2", "B")));
    write_text(own() / "c3.json", R"({"schemaVersion":1,"id":"c3","name":"C"})");  // no fields
    // Portraits lie in the same folder as the records, so the list has to pass over them.
    write_text(own() / "c1-portrait.png", "png");
    fs::create_directories(own() / "d.json");
    EXPECT_EQ(summary(list_characters(kBook)), std::vector<std::string>{"c1:A"});
}

// An empty record file (what a copy stopped half way leaves at a record's
// name, in the series' folder or the book's own) is no character: the list
// holds every other one, and the series' copy of one whose own file is empty.
TEST_F(CharactersTest, AnEmptyRecordFileIsNoCharacterAndHidesNone) {
    share_characters();
    store(series(), make_character("c1", "Ann"));
    // The book's "c1.json" exists but cannot be read as a character. Hiding by file name alone
    // would lose "c1" from the list; the series' copy must show instead.
    write_text(own() / "c1.json", "");
    write_text(series() / "c2.json", "");
    store(series(), make_character("c3", "Cy"));
    EXPECT_EQ(summary(list_characters(kBook)), (std::vector<std::string>{"c1:Ann:shared", "c3:Cy:shared"}));
    // The other book has no files of its own, so it gives the same result straight from the
    // series.
    EXPECT_EQ(summary(list_characters(kOther)), (std::vector<std::string>{"c1:Ann:shared", "c3:Cy:shared"}));
}

TEST_F(CharactersTest, ANewCharacterOfASharingBookGoesToTheSeries) {
    share_characters();
    write_character(kBook, make_character("c1", "Ann"));
    EXPECT_TRUE(fs::exists(series() / "c1.json"));
    // The book's own folder is not even created, since the series is the home of new characters
    // while sharing is on.
    EXPECT_FALSE(fs::exists(own()));
    EXPECT_EQ(summary(list_characters(kOther)), std::vector<std::string>{"c1:Ann:shared"});
}

TEST_F(CharactersTest, ASharedCharacterWrittenBackIsStoredWithoutTheFlag) {
    share_characters();
    store(series(), make_character("c1", "Ann"));
    // The list sets the flag on characters read from the series, so what is written back below
    // carries shared = true.
    const std::vector<CharacterFile> listed = list_characters(kBook);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(listed[0].shared);
    write_character(kBook, listed[0]);
    // Equal to a character that never had the flag: the write clears it and adds nothing, not even
    // a time stamp.
    EXPECT_EQ(read_text(series() / "c1.json"), rec::to_pretty(make_character("c1", "Ann")));
    EXPECT_EQ(read_text(series() / "c1.json").find("shared"), std::string::npos);
}

TEST_F(CharactersTest, UnknownKeysAreKeptThroughAWrite) {
    // The unknown keys are given as "zodiac" before "age", one with plain text and one with an
    // object, to check order and nested values.
    write_text(own() / "c1.json",
               R"({"schemaVersion":1,"id":"c1","name":"Ann","fields":[],"zodiac":"leo","age":{"y":3}})");
    // The keys have to survive both steps, the reading by the list and the writing. The book
    // shares nothing, so the file stays in its own folder.
    write_character(kBook, list_characters(kBook).at(0));
    const std::string text = read_text(own() / "c1.json");
    // The known keys are written first, including "portraitPath", which the input did not have.
    // The unknown ones follow in alphabetical order, "age" before "zodiac".
    EXPECT_LT(text.find("\"portraitPath\""), text.find("\"age\""));
    EXPECT_LT(text.find("\"age\""), text.find("\"zodiac\""));
}

TEST_F(CharactersTest, MakeLocalCopiesTheCharacterAndItsPortrait) {
    share_characters();
    CharacterFile character = make_character("c1", "Ann");
    // The path is relative to the book's or the series' folder. Both keep a "characters" folder,
    // so the same text fits the copy without change.
    character.portrait_path = "characters/c1-portrait.png";
    store(series(), character);
    write_text(series() / "c1-portrait.png", "portrait bytes");

    const CharacterFile local = make_character_local(kBook, "c1");
    // The local copy remembers the id of the series character it was made from.
    EXPECT_EQ(local.series_origin, "c1");
    EXPECT_FALSE(local.shared);
    EXPECT_EQ(local.portrait_path, "characters/c1-portrait.png");
    EXPECT_EQ(read_text(own() / "c1.json"), rec::to_pretty(local));
    EXPECT_EQ(read_text(own() / "c1-portrait.png"), "portrait bytes");
    // Making a copy does not move anything. The series keeps its character, so the other book
    // still lists it as shared below, while this book lists its own copy.
    EXPECT_TRUE(fs::exists(series() / "c1.json"));
    EXPECT_EQ(summary(list_characters(kBook)), std::vector<std::string>{"c1:Ann"});
    EXPECT_EQ(summary(list_characters(kOther)), std::vector<std::string>{"c1:Ann:shared"});

    // Deleting the book's copy brings the series' copy back.
    delete_character(kBook, "c1");
    EXPECT_EQ(summary(list_characters(kBook)), std::vector<std::string>{"c1:Ann:shared"});
}

TEST_F(CharactersTest, MakeLocalCopiesNoPortraitFromOutsideTheCharactersFolder) {
    share_characters();
    // Real files at the places the first two paths lead to, so that a copy which followed ".."
    // would find something and leave a trace.
    write_text(root() / "_series" / kSeries / "secret.png", "not a portrait");
    write_text(book(kOther) / "cover.png", "another book's file");
    // The paths climb out with "..", name another folder, contain a backslash, go into a
    // subfolder, point to no file, or have no file name at all.
    const std::vector<std::string> paths = {"characters/../secret.png", "characters/../../Other.orvikproj/cover.png",
                                            "characters/..",           "lore/x.png",
                                            "characters/a\\b.png",     "characters/sub/x.png",
                                            "characters/missing.png",  "characters/"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        // Each path gets an id of its own, c0 to c7, so that no local copy replaces another.
        CharacterFile character = make_character("c" + std::to_string(i), "N");
        character.portrait_path = paths[i];
        store(series(), character);
        // A portrait that is not copied is no error: the character is still made local and keeps
        // its path text as it was.
        EXPECT_EQ(make_character_local(kBook, character.id).portrait_path, paths[i]);
    }
    // The path itself is well formed here, but a folder stands where the image should be.
    fs::create_directories(series() / "folder.png");
    CharacterFile character = make_character("cf", "N");
    character.portrait_path = "characters/folder.png";
    store(series(), character);
    make_character_local(kBook, "cf");

    // The own folder must hold the nine record files, c0 to c7 and cf, and no image. An extra name
    // of any kind makes the comparison fail.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < paths.size(); ++i) expected.push_back("c" + std::to_string(i) + ".json");
    expected.push_back("cf.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::entry_names(own()), expected);
}

TEST_F(CharactersTest, MakeLocalNeedsASharingSeriesAndTheSeriesFile) {
    EXPECT_EQ(error_of([] { make_character_local(kBook, "c1"); }), kNotSharingCharactersText);
    // Being in a series is not enough. This one shares the other two kinds of content but not
    // characters, and gives the same error as having no series.
    join_series(kBook, kSeries, false, true, true);
    EXPECT_EQ(error_of([] { make_character_local(kBook, "c1"); }), kNotSharingCharactersText);
    share_characters();
    // Sharing is now on, so the call gets as far as looking for the series' file, which does not
    // exist.
    EXPECT_EQ(error_of([] { make_character_local(kBook, "c1"); }), testing::no_such_file_text());
    write_text(series() / "bad.json", "{");
    EXPECT_EQ(error_of([] { make_character_local(kBook, "bad"); }), "EOF while parsing an object at line 1 column 1");
    // All the failed attempts ended before the book's characters folder was created.
    EXPECT_FALSE(fs::exists(own()));
}

TEST_F(CharactersTest, DeleteGoesToTheHomeFolder) {
    // The book is in no series yet, so its own folder is the home and the file is missing there.
    EXPECT_EQ(error_of([] { delete_character(kBook, "c1"); }), testing::no_such_file_text());
    share_characters();
    store(series(), make_character("c1", "Ann"));
    // With sharing on and no copy in the book, the delete goes to the series, so the character is
    // gone for every book that shares it.
    delete_character(kBook, "c1");
    EXPECT_FALSE(fs::exists(series() / "c1.json"));
    EXPECT_EQ(error_of([] { delete_character(kBook, "c1"); }), testing::no_such_file_text());
}

TEST_F(CharactersTest, RestorePicksTheBookOrTheHomeFolder) {
    share_characters();
    CharacterFile character = make_character("c1", "Ann");
    // Set as in a character that came from the list. Neither restore may store the flag, as the
    // comparison of the book's file shows.
    character.shared = true;
    // The last argument asks for the book's own folder. With false the character goes home, which
    // is the series here.
    restore_character(kBook, character, false);
    EXPECT_TRUE(fs::exists(series() / "c1.json"));
    EXPECT_FALSE(fs::exists(own() / "c1.json"));
    restore_character(kBook, character, true);
    EXPECT_EQ(read_text(own() / "c1.json"), rec::to_pretty(make_character("c1", "Ann")));
    // Now the book holds the id, so a restore without inBook goes there too.
    character.name = "Annie";
    // The book's copy hides the series' copy, so writing to the series would leave the restored
    // name out of sight. The two checks below show "Annie" in the book and "Ann" still in the
    // series.
    restore_character(kBook, character, false);
    EXPECT_EQ(rec::from_bytes<CharacterFile>(read_text(own() / "c1.json")).name, "Annie");
    EXPECT_EQ(rec::from_bytes<CharacterFile>(read_text(series() / "c1.json")).name, "Ann");
}

TEST_F(CharactersTest, WritesIntoAMissingBookAreRefused) {
    const char* gone = "Gone.orvikproj";
    EXPECT_EQ(error_of([&] { write_character(gone, make_character("c1", "A")); }), kBookFolderMissingText);
    // Asking for the book's own folder does not help either: the book has to exist before its
    // characters folder can be made.
    EXPECT_EQ(error_of([&] { restore_character(gone, make_character("c1", "A"), true); }), kBookFolderMissingText);
    EXPECT_FALSE(fs::exists(book(gone)));
}

TEST_F(CharactersTest, NamesThatLeaveTheFolderAreRefused) {
    // With sharing on, the calls could reach the series folder as well as the book's, so both are
    // looked at in the end.
    share_characters();
    store(series(), make_character("c1", "Ann"));
    // A bad book name is refused by all five calls, including the list, which merely reads.
    for (const std::string& name : testing::kBadFolderNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { list_characters(name); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { write_character(name, make_character("c1", "A")); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_character(name, "c1"); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { restore_character(name, make_character("c1", "A"), true); }),
                  kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { make_character_local(name, "c1"); }), kInvalidProjectPath);
    }
    for (const std::string& id : testing::kBadRecordIds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of([&] { write_character(kBook, make_character(id, "A")); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_character(kBook, id); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { restore_character(kBook, make_character(id, "A"), true); }), kInvalidProjectPath);
        // "c1" exists in the series, but these ids must be refused for their form, before any file
        // is looked up. Otherwise the error would be the one for a missing file.
        EXPECT_EQ(error_of([&] { make_character_local(kBook, id); }), kInvalidProjectPath);
    }
    EXPECT_FALSE(fs::exists(own()));
    // The series still holds the one character stored at the start, so no refused call added or
    // removed a file there.
    EXPECT_EQ(testing::entry_names(series()), std::vector<std::string>{"c1.json"});
}

}  // namespace
}  // namespace orvik::content
