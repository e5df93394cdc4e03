// The answer of read_all_scenes, written scene by scene, is byte for byte
// the answer of the list of scenes held as values, through the command as
// the tool runs it too.
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/scenes.h"
#include "dispatch/result.h"
#include "support/run_process.h"

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::manifest_json;
using orvik::testing::write_text;

class WholeBookAnswerTest : public BookTest {
protected:
    void scene(std::string_view id, std::string_view text) {
        write_text(book() / "scenes" / (std::string(id) + ".json"), text);
    }
};

TEST_F(WholeBookAnswerTest, IsTheAnswerOfTheListOfScenesByteForByte) {
    write_text(book() / "manifest.json",
               manifest_json("book-1", R"([{"id":"c1","title":"Ünë \"quoted\"","scenes":[)"
                                       R"({"id":"a","title":"A"},{"id":"missing","title":"Gone"},)"
                                       R"({"id":"bad id","title":"Bad"},{"id":"b","title":"B\u0001"}]},)"
                                       R"({"id":"c2","title":"Two","scenes":[{"id":"a","title":"Again"},)"
                                       R"({"id":"c","title":"C"}]},{"id":"c3","title":"Empty","scenes":[]}])"));
    // Keys out of order and twice, escapes, floats of every form, an array
    // form, unknown keys, deep nesting.
    scene("a", R"({"wordCount":7,"id":"a","schemaVersion":1,"updatedAt":"t","doc":{"z":1,"a":[1.0,-0.0,1e300,)"
               R"(2.5e-7,12345678901234567890,-42,"\u00e9\ud83d\ude00\/\b\f\n\r\t"],"a":"last wins",)"
               R"("n":null,"t":true,"deep":[[[[{"x":[{}]}]]]]},"unknown":{"kept":false}})");
    scene("b", R"([1,"b",3,"u",{"type":"doc","content":[]}])");
    scene("c", "{\"schemaVersion\":1,\"id\":\"other\",\"wordCount\":0,\"updatedAt\":\"\",\"doc\":\"\xc3\xa9\"}");

    const std::string expected = dispatch::make_answer(read_all_scenes(kBook)).body;
    EXPECT_EQ(read_all_scenes_json(kBook), expected);
    EXPECT_TRUE(expected.starts_with(R"([{"chapterId":"c1","chapterTitle":"Ünë \"quoted\"","sceneId":"a",)")) << expected;

    const testing::ProcessResult run = testing::run_invoke_tool({"read_all_scenes", R"({"folderName":"Book.orvikproj"})"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, expected + "\n");
}

TEST_F(WholeBookAnswerTest, AnEmptyBookIsAnEmptyList) {
    EXPECT_EQ(read_all_scenes_json(kBook), "[]");
    write_text(book() / "manifest.json",
               manifest_json("book-1", R"([{"id":"c1","title":"C","scenes":[{"id":"gone","title":"G"}]}])"));
    EXPECT_EQ(read_all_scenes_json(kBook), "[]");
}

}  // namespace
}  // namespace orvik::storage
