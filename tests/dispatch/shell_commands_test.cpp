// The shell's own commands through the program's start-up and registry, on
// real folders under a temporary home.
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/city_download_state.h"
#include "app/startup.h"
#include "app/window_state.h"
#include "harness.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace orvik;
using orvik::testing::rejection_text;

namespace {

// A file that can't be opened gives an empty text rather than an error, so a comparison with
// non-empty content also proves that the file exists. Binary mode keeps the bytes as they are.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the folders above the file first. The unnamed stream closes at the end of its statement,
// so the bytes can be read back right after the call.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Each test starts the application anew. The base class with the temporary home is built before
// the members, so that home object exists by the time start_application runs.
class ShellCommands : public orvik::testing::TempHomeTest {
protected:
    ShellCommands() : application_(app::start_application(events_)) {}

    // Sends a command through the started application's dispatcher and waits for its answer. The
    // promise is shared with the responder, which may be called on another thread. It can be
    // fulfilled only once: a second answer would make set_value throw.
    dispatch::Answer call(const std::string& command, const std::string& payload) {
        dispatch::InvokeRequest request =
            orvik::testing::make_request(command, orvik::testing::json_payload(payload));
        auto promise = std::make_shared<std::promise<dispatch::Answer>>();
        auto answer = promise->get_future();
        request.responder = dispatch::Responder([promise](dispatch::Answer a) { promise->set_value(std::move(a)); });
        // A false return means that no command took the name, so the rejection is built here
        // instead of waiting on the future. The request got a copy of the name, which is why
        // command can still be used after the move.
        if (!application_->dispatcher().dispatch(std::move(request))) {
            return dispatch::Answer::reject_text(dispatch::command_not_found_text(command));
        }
        return answer.get();
    }

    fs::path window_file() const { return temp_home_.application_folder() / "window-state.json"; }

    // Must stay above application_: the constructor passes it to start_application, and members
    // are built in the order of their declaration. In reverse, the application is destroyed before
    // the sink.
    dispatch::NullEventSink events_;
    std::unique_ptr<app::Application> application_;
};

}  // namespace

// The payload gives the keys in another order and some numbers without a fraction. The file has
// the record's own order, x, y, width, height, maximized, and writes whole numbers as 10.0, with
// no line break at the end.
TEST_F(ShellCommands, SaveWindowStateWritesOneCompactLine) {
    dispatch::Answer a =
        call("save_window_state", R"({"state":{"maximized":false,"height":700,"width":1000.5,"y":-20,"x":10}})");
    EXPECT_EQ(a.kind, dispatch::AnswerKind::Json);
    EXPECT_EQ(a.body, "null");
    EXPECT_EQ(read_file(window_file()), R"({"x":10.0,"y":-20.0,"width":1000.5,"height":700.0,"maximized":false})");
    // The mask keeps only the read, write and execute bits, so that special mode bits can't fail
    // the check. The folder must be open to its owner alone.
    EXPECT_EQ(fs::status(temp_home_.application_folder()).permissions() & fs::perms::all, fs::perms::owner_all);

    auto loaded = app::load_window_state();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 1000.5);
    EXPECT_EQ(loaded->y, -20);

    // Saving again replaces the whole file.
    call("save_window_state", R"({"state":[0,0,600,400,true]})");
    // The second text is shorter than the first, so a leftover tail of the old content would show.
    // This state was sent as a list, whose values are taken in the order of the fields.
    EXPECT_EQ(read_file(window_file()), R"({"x":0.0,"y":0.0,"width":600.0,"height":400.0,"maximized":true})");
}

// A missing argument and a missing field inside the argument give different texts, yet both are
// refused while the arguments are read, before a file is made.
TEST_F(ShellCommands, SaveWindowStateRefusesBadArgumentsAndWritesNothing) {
    EXPECT_EQ(rejection_text(call("save_window_state", "{}")),
              "invalid args `state` for command `save_window_state`: command save_window_state missing required key "
              "state");
    EXPECT_EQ(rejection_text(call("save_window_state", R"({"state":{"x":1,"y":2,"width":800,"height":600}})")),
              "invalid args `state` for command `save_window_state`: missing field `maximized`");
    EXPECT_FALSE(fs::exists(window_file()));
}

// With both variables gone there is no place for the application folder. Saving then rejects,
// while loading just reports that there is no state.
TEST_F(ShellCommands, SaveWindowStateWithoutAnApplicationFolder) {
    temp_home_.environment().unset("HOME");
    temp_home_.environment().unset("XDG_DATA_HOME");
    EXPECT_EQ(rejection_text(call("save_window_state", R"({"state":[0,0,800,600,false]})")), "No config folder");
    EXPECT_FALSE(app::load_window_state());
}

// The limits include their ends: width 600 to 10000 and height 400 to 10000, so 599.9, 399 and
// 10000.1 fail. An unknown key such as "monitor" is ignored, but a repeated key, a number in place
// of a boolean, a missing field or text after the closing brace refuses the whole file. The list
// form and surrounding white space are accepted.
TEST_F(ShellCommands, LoadWindowStateAcceptsOnlyAWholeStateInRange) {
    struct Case {
        std::string content;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"x":1,"y":2,"width":600,"height":400,"maximized":false})", true},
        {R"({"x":1,"y":2,"width":10000,"height":10000,"maximized":true})", true},
        {R"({"x":1,"y":2,"width":599.9,"height":400,"maximized":false})", false},
        {R"({"x":1,"y":2,"width":800,"height":10000.1,"maximized":false})", false},
        {R"({"x":1,"y":2,"width":800,"height":399,"maximized":false})", false},
        {R"({"x":1,"y":2,"width":800,"height":600,"maximized":false,"monitor":"DP-1"})", true},
        {R"({"x":1,"y":2,"width":800,"height":600,"maximized":1})", false},
        {R"({"x":1,"y":2,"width":800,"height":600})", false},
        {R"({"x":1,"x":1,"y":2,"width":800,"height":600,"maximized":false})", false},
        {R"([1,2,800,600,false])", true},
        {"  {\"x\":1,\"y\":2,\"width\":800,\"height\":600,\"maximized\":false}\n\t ", true},
        {R"({"x":1,"y":2,"width":800,"height":600,"maximized":false}x)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(window_file(), c.content);
        EXPECT_EQ(app::load_window_state().has_value(), c.accepted);
        EXPECT_EQ(read_file(window_file()), c.content);  // never touched
    }
    // A missing file also gives no state, and loading must not create one.
    fs::remove(window_file());
    EXPECT_FALSE(app::load_window_state());
    EXPECT_FALSE(fs::exists(temp_home_.application_folder() / "window-state.json"));
}

// The window counts as on screen when one probe point near its top left corner lies inside a
// monitor. For the 800 by 600 window used here the point is 80 to the right of x and 20 below y.
TEST(WindowPlacement, ProbePointMustBeStrictlyInsideAMonitor) {
    // Monitor areas are in physical pixels and are divided by the scale before they are compared:
    // 1920 / 1.5 = 1280 for the left edge, (1920 + 2880) / 1.5 = 3200 for the right and 1620 / 1.5
    // = 1080 for the bottom.
    const app::MonitorArea scaled{1920, 0, 2880, 1620, 1.5};  // logical x 1280..3200, y 0..1080
    const app::MonitorArea plain{0, 0, 1920, 1080, 1};
    auto at = [](double x, double y) { return records::WindowState{x, y, 800, 600, false}; };
    const app::MonitorArea both[] = {plain, scaled};
    EXPECT_TRUE(app::position_on_screen(at(1300, 100), std::span(&scaled, 1)));
    EXPECT_FALSE(app::position_on_screen(at(1200, 100), std::span(&scaled, 1)));   // probe x 1280: on the edge
    EXPECT_FALSE(app::position_on_screen(at(1300, -20), std::span(&scaled, 1)));   // probe y 0: on the edge
    // The same position failed above with the scaled monitor alone; the point (1280, 120) is
    // inside the plain one, and a single match is enough.
    EXPECT_TRUE(app::position_on_screen(at(1200, 100), std::span(both)));          // inside the first
    EXPECT_FALSE(app::position_on_screen(at(5000, 100), std::span(both)));          // monitor since removed
    // With no monitors nothing can match, so the answer is false.
    EXPECT_FALSE(app::position_on_screen(at(10, 10), std::span<const app::MonitorArea>()));
}

TEST_F(ShellCommands, CityDownloadTarget) {
    // A reference to the state that the running commands use, so it shows their effect at once and
    // can also be set directly.
    auto& state = application_->app().state<app::CityDownloadState>();
    EXPECT_EQ(call("set_city_download_target", R"({"folderName":"Book A.orvikproj"})").body, "null");
    EXPECT_EQ(state.target(), "Book A.orvikproj");
    // Dots inside a name are allowed; only a name that is nothing but "." or ".." is refused, as
    // the list below shows.
    EXPECT_EQ(call("set_city_download_target", R"({"folderName":"..Saga..orvikproj"})").body, "null");
    EXPECT_EQ(state.target(), "..Saga..orvikproj");

    // The entries are JSON texts with their quotes, so "a\\b" arrives as a\b. A refused name must
    // leave the earlier target in place, which is checked after each call.
    for (const char* bad : {R"("")", R"(".")", R"("..")", R"("a/b")", R"("a\\b")", R"("a:b")"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rejection_text(call("set_city_download_target", std::string(R"({"folderName":)") + bad + "}")),
                  "Invalid project path");
        EXPECT_EQ(state.target(), "..Saga..orvikproj");
    }
    // A value of the wrong type is refused with the argument's own text, not with the one for a
    // bad path, and the target stays as it was.
    EXPECT_EQ(rejection_text(call("set_city_download_target", R"({"folderName":5})")),
              "invalid args `folderName` for command `set_city_download_target`: invalid type: integer `5`, expected "
              "a string");
    EXPECT_EQ(state.target(), "..Saga..orvikproj");

    EXPECT_EQ(call("set_city_download_target", R"({"folderName":null})").body, "null");
    EXPECT_FALSE(state.target());
    // The target is set again first, so that the next call has something to clear: a missing
    // folderName counts as null.
    state.set_target("X.orvikproj");
    EXPECT_EQ(call("set_city_download_target", "{}").body, "null");
    EXPECT_FALSE(state.target());
}

TEST_F(ShellCommands, ImportManuscriptImageBytes) {
    // The file name is a random (version 4) UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b. The capture takes what follows the dot.
    const std::regex name(R"(manuscript/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.(.*))");
    struct Case {
        const char* extension;
        const char* ending;
    };
    // Leading dots are dropped and the rest is lower-cased, so "..Jpg" gives "jpg". An extension
    // that is empty or only dots leaves a name that ends in the dot itself.
    const Case cases[] = {{".PNG", "png"}, {"..Jpg", "jpg"}, {"webp", "webp"}, {"", ""}, {"...", ""}};
    // The book's folder has to exist beforehand, since the command refuses to create it.
    fs::create_directories(temp_home_.library_root() / "Book.orvikproj");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        dispatch::Answer a = call("import_manuscript_image_bytes",
                                  std::string(R"({"folderName":"Book.orvikproj","extension":")") + c.extension +
                                      R"(","bytes":[137,80,78,71,0,255]})");
        ASSERT_EQ(a.kind, dispatch::AnswerKind::Json) << a.body;
        std::string rel = json::parse(a.body).as_string();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rel, m, name)) << rel;
        EXPECT_EQ(m[1].str(), c.ending);
        // The length 6 is needed because the bytes contain a zero: without it the text would end
        // after "PNG". 137 and 255 in the payload are \x89 and \xff here.
        EXPECT_EQ(read_file(temp_home_.library_root() / "Book.orvikproj" / rel), std::string("\x89PNG\0\xff", 6));
    }

    // The same bytes twice: two files.
    const std::string payload = R"({"folderName":"Book.orvikproj","extension":"png","bytes":[1]})";
    std::string first = json::parse(call("import_manuscript_image_bytes", payload).body).as_string();
    std::string second = json::parse(call("import_manuscript_image_bytes", payload).body).as_string();
    // The name comes from a new UUID on each call, not from the content, so a second import never
    // replaces the first picture.
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(temp_home_.library_root() / "Book.orvikproj" / first));
    EXPECT_TRUE(fs::exists(temp_home_.library_root() / "Book.orvikproj" / second));
}

// A book folder that is gone (renamed or trashed meanwhile) is not made
// again around the picture.
TEST_F(ShellCommands, ImportManuscriptImageBytesRefusesAVanishedBook) {
    // Only the library root is made, so the missing book folder is the sole reason for the
    // rejection.
    fs::create_directories(temp_home_.library_root());
    EXPECT_EQ(rejection_text(call("import_manuscript_image_bytes",
                                  R"({"folderName":"Gone.orvikproj","extension":"png","bytes":[1]})")),
              "This book's folder no longer exists. It may have been renamed or deleted.");
    EXPECT_FALSE(fs::exists(temp_home_.library_root() / "Gone.orvikproj"));
}

// Both the folder name and the extension become part of a path, so a separator in either is
// refused. Book.orvikproj doesn't exist in this test, yet the extension cases still answer
// "Invalid project path": that check comes before the one for the folder.
TEST_F(ShellCommands, ImportManuscriptImageBytesRefusesPathsAndWritesNothing) {
    for (const char* payload : {
             R"({"folderName":"..","extension":"png","bytes":[1]})",
             R"({"folderName":"a/b","extension":"png","bytes":[1]})",
             R"({"folderName":"a\\b","extension":"png","bytes":[1]})",
             R"({"folderName":"Book.orvikproj","extension":"p/ng","bytes":[1]})",
             R"({"folderName":"Book.orvikproj","extension":"..\\png","bytes":[1]})",
         }) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(rejection_text(call("import_manuscript_image_bytes", payload)), "Invalid project path");
    }
    // 256 is one above the largest u8, so reading the arguments fails and the value isn't cut down
    // to 0.
    EXPECT_EQ(rejection_text(call("import_manuscript_image_bytes",
                                  R"({"folderName":"Book.orvikproj","extension":"png","bytes":[256]})")),
              "invalid args `bytes` for command `import_manuscript_image_bytes`: invalid value: integer `256`, "
              "expected u8");
    EXPECT_FALSE(fs::exists(temp_home_.library_root() / "Book.orvikproj"));
    EXPECT_FALSE(fs::exists(temp_home_.library_root() / "a"));
}
