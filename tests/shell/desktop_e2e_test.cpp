// The real program in a real window (a virtual display), driven through the
// stand-in front end by automation scripts.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/backup/backup_book.h"
#include "commands/backup/settings.h"
#include "commands/library/create_project.h"
#include "commands/series/membership.h"
#include "desktop_runner.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/backup.h"
#include "records/book_manifest.h"
#include "records/scene.h"
#include "records/series.h"
#include "records/record.h"
#include "base/zip.h"
#include "support/hang_limit.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace orvik;
using orvik::testing::desktop_available;
using orvik::testing::run_desktop;

namespace {

// Runs the desktop program end to end and checks what it reported and what it left on disk.
// prepare_script joins parameters, shared helpers and a named script into one file, and
// run_desktop runs the program with it and returns exit status, output and an optional report.
// Tests read the report through parsed_report, member and text, and compare it with files under
// the temporary home. Where the script ends by closing the window, a report must be absent and
// files are the evidence. Companion processes play the part of the panel, the file manager or the
// author's keyboard.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The script with its parameters in front, the bound of its waits
// (WAIT_LIMIT_MS) and the helpers every script may use (common.js): each
// waits for what it expects however long a busy machine takes, and gives up
// well before the run itself is stopped, so that its report names what never
// came.
fs::path prepare_script(const fs::path& folder, const std::string& name, const std::string& params_json) {
    const fs::path scripts = fs::path(ORVIK_SOURCE_DIR) / "tests" / "shell" / "scripts";
    const fs::path script = folder / name;
    // Half the hang limit leaves the other half for the script to report its failure: a limit of
    // 60 s would give waits of 30000 ms.
    const auto wait_limit = std::chrono::duration_cast<std::chrono::milliseconds>(orvik::testing::kHangLimit / 2);
    // The order matters: a JavaScript const cannot be read before its declaration has run, so the
    // parameters and the wait limit come before the helpers and the script. A second call with the
    // same folder and name overwrites the first script. The stream closes with the statement, so
    // the file is whole when the program starts.
    std::ofstream(script, std::ios::binary) << "const PARAMS = " << params_json << ";\n"
                                            << "const WAIT_LIMIT_MS = " << wait_limit.count() << ";\n"
                                            << slurp(scripts / "common.js") << slurp(scripts / name);
    return script;
}

// Without a report this records a failure with everything the run printed and returns null.
// ADD_FAILURE is used because the ASSERT macros need a function returning void. The test therefore
// goes on, and callers assert is_object() before they read members.
json::Value parsed_report(const orvik::testing::DesktopRun& run) {
    if (!run.report) {
        ADD_FAILURE() << "no report (exit " << run.exit_status << (run.timed_out ? ", timed out" : "")
                      << ")\nstdout:\n"
                      << run.out << "\nstderr:\n"
                      << run.err;
        return nullptr;
    }
    return json::parse(*run.report);
}

// An absent key gives a reference to one shared default value, so a lookup does not fail by itself
// and the caller's comparison does. A found member is a reference into v, so v must outlive it;
// callers keep the report in a named variable for that reason.
const json::Value& member(const json::Value& v, std::string_view key) {
    static const json::Value none;
    const json::Value* m = v.find(key);
    return m ? *m : none;
}

// A value that is no string reads as empty text, so a test that needs the text to be present has
// to compare it or check that it is not empty.
std::string text(const json::Value& v) { return v.is_string() ? v.as_string() : std::string(); }

class DesktopSession : public orvik::testing::TempHomeTest {
protected:
    // Skipping returns from SetUp at once and the test body is not run; a fatal failure of the
    // assertion below has the same effect. On a machine without a display the tests are thus
    // skipped, while a program that was not built is a failure.
    void SetUp() override {
        if (!desktop_available()) GTEST_SKIP() << "no display and no xvfb-run";
        ASSERT_TRUE(fs::exists(orvik::testing::desktop_program_path())) << "the desktop program is not built";
        // Inside the temporary home, so scripts, records and exports of one test are not seen by
        // the next.
        work_ = temp_home_.home() / "run";
        fs::create_directories(work_);
    }
    fs::path work_;
};

}  // namespace

TEST_F(DesktopSession, AnAuthorCreatesABookWritesASceneAndUsesEveryKindOfCall) {
    const fs::path exported = work_ / "exported scene.txt";
    const fs::path snapshot = fs::path(ORVIK_BINARY_DIR) / "tests" / "shell-author-session.png";
    fs::create_directories(snapshot.parent_path());
    std::error_code ec;
    // A picture left by an earlier run would make the existence check at the end pass for nothing.
    // The error code keeps a failed removal from throwing.
    fs::remove(snapshot, ec);

    std::string params;
    const fs::path chunked = work_ / "chunked.txt";
    params = "{\"exportPath\":";
    // Paths are written as JSON strings with their escapes, so a quote or a backslash in a path
    // cannot break the script's first line.
    json::append_quoted(params, exported.string());
    params += ",\"chunkedPath\":";
    json::append_quoted(params, chunked.string());
    params += "}";
    const auto run = run_desktop(prepare_script(work_, "author_session.js", params), work_, snapshot);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    // Asserted before the details: once the script has given up, its own failure text says more
    // than the later comparisons would.
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;

    // The bridge is in place, and the window opened at the configuration's size.
    EXPECT_EQ(member(report, "bridgeInstalled"), json::Value(true));
    const json::Value& initial = member(report, "initialPlacement");
    EXPECT_EQ(member(initial, "width").to_double(), 800);
    EXPECT_EQ(member(initial, "height").to_double(), 600);
    EXPECT_EQ(member(initial, "maximized"), json::Value(false));

    // The book was made through the library form and is listed there.
    const std::string folder = text(member(report, "folderName"));
    // The folder name is the title with ".orvikproj" added.
    EXPECT_EQ(folder, "The Harbour Town.orvikproj");
    EXPECT_EQ(text(member(report, "bookTitle")), "The Harbour Town");
    const fs::path book = temp_home_.library_root() / folder;
    ASSERT_TRUE(fs::is_directory(book));
    EXPECT_EQ(member(report, "libraryFolders"), json::Value::array({json::Value(folder)}));

    // The scene saved from the editor is on disk, one paragraph a line.
    const std::string scene_id = text(member(report, "sceneId"));
    ASSERT_FALSE(scene_id.empty());
    const auto scene = rec::from_bytes<records::SceneFile>(slurp(book / "scenes" / (scene_id + ".json")));
    // Six words in the first paragraph, none in the empty one and seven in the last make 13.
    EXPECT_EQ(scene.word_count, 13u);
    EXPECT_EQ(text(member(report, "wordCountShown")), "13 words");
    // The empty line of the editor is a paragraph without a "content" key, not one with an empty
    // list.
    const json::Value expected_doc = json::parse(
        R"({"type":"doc","content":[)"
        R"({"type":"paragraph","content":[{"type":"text","text":"The tide came in at dusk."}]},)"
        R"({"type":"paragraph"},)"
        R"({"type":"paragraph","content":[{"type":"text","text":"Lanterns lit the quay, one by one."}]}]})");
    EXPECT_EQ(scene.doc, expected_doc);
    EXPECT_FALSE(scene.updated_at.empty());

    // A second scene joined the manifest and has its file.
    const std::string second = text(member(report, "secondSceneId"));
    EXPECT_TRUE(fs::exists(book / "scenes" / (second + ".json")));
    EXPECT_EQ(member(report, "sceneButtons").as_array().size(), 2u);

    // Task command with a raw body, task command with a raw answer.
    EXPECT_EQ(member(report, "rasterWrite"), json::Value(nullptr));
    // The length is given because the literal holds a zero byte, at which a plain C string would
    // end after four bytes. The last two bytes are not valid UTF-8, so a detour through text on
    // the way to disk or back would change them.
    const std::string layer("\x89PNG\x00\x01\x02\xff\xfe", 9);
    EXPECT_EQ(slurp(book / "lore" / "harbour-map.base.png"), layer);
    EXPECT_EQ(member(report, "rasterReadIsBytes"), json::Value(true));
    EXPECT_EQ(member(report, "rasterRead"),
              json::Value::array({137, 80, 78, 71, 0, 1, 2, 255, 254}));
    EXPECT_EQ(member(report, "taskRejection"), json::Value("Unknown layer"));
    EXPECT_EQ(text(member(report, "reservedHeader")),
              "TypeError: orvik: header x-orvik-token is reserved for the bridge");

    // Sub-frames get no bridge, calls without the run's secret are refused,
    // and shell commands without a grant are refused by the access test.
    EXPECT_EQ(text(member(report, "bridgeInFrame")), "undefined");
    // 403 is HTTP's "Forbidden".
    EXPECT_EQ(member(report, "callWithoutSecret"), json::Value(403));
    EXPECT_EQ(member(report, "exitRefused"), json::Value("Command plugin:process|exit not allowed by ACL"));

    // The raw-body export of the editor.
    EXPECT_EQ(member(report, "exported"), json::Value(true));
    // Each paragraph ends in a newline, so the empty one in the middle comes out as the blank
    // line.
    EXPECT_EQ(slurp(exported), "The tide came in at dusk.\n\nLanterns lit the quay, one by one.\n");

    // Sync commands sent together ran in the order sent.
    EXPECT_EQ(slurp(chunked), text(member(report, "chunks")));

    // Events: delivered to a listener, not after it is removed.
    EXPECT_EQ(member(report, "pings"), json::parse(R"([{"n":1}])"));

    // The city map went into the book's lore folder and was announced.
    const json::Value& city = member(report, "cityMap");
    EXPECT_EQ(text(member(city, "folderName")), folder);
    EXPECT_EQ(text(member(city, "title")), "Harbour Town");
    const std::string rel = text(member(city, "relPath"));
    ASSERT_TRUE(rel.starts_with("lore/city-") && rel.ends_with(".png")) << rel;
    // A UUID takes 36 characters, 32 digits and 4 hyphens, and ".png" takes 4. With the 10 of the
    // prefix the path is 50 characters long.
    EXPECT_EQ(rel.size(), std::string("lore/city-").size() + 36 + 4);
    const fs::path map_file = book / rel;
    ASSERT_TRUE(fs::exists(map_file));
    // The first eight bytes are the PNG signature; its line-ending bytes would be altered by a
    // transfer in text mode.
    EXPECT_EQ(slurp(map_file).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(text(member(report, "cityNotice")).find("lore/city-"), std::string::npos);

    // A failing command's text reaches the page.
    const std::string banner = text(member(report, "errorBanner"));
    // The part after the colon comes from the failing command, so only the fixed beginning is
    // compared; the size check then makes sure that some reason follows it.
    EXPECT_TRUE(banner.starts_with("The book No Such Book.orvikproj could not be opened: ")) << banner;
    EXPECT_GT(banner.size(), std::string("The book No Such Book.orvikproj could not be opened: ").size());

    // The web view's storage and caches stay in the application folder
    // (mode 0700), not in folders of the program's name elsewhere.
    EXPECT_FALSE(fs::exists(temp_home_.data_home() / "orvik-author"));
    EXPECT_FALSE(fs::exists(temp_home_.home() / ".cache" / "orvik-author"));
    EXPECT_TRUE(fs::is_directory(temp_home_.application_folder() / "webkit" / "cache"));
    EXPECT_TRUE(fs::is_directory(temp_home_.application_folder() / "webkit" / "data"));
    // The mask drops the set-id and sticky bits, so the comparison is about the nine permission
    // bits alone.
    EXPECT_EQ(fs::status(temp_home_.application_folder()).permissions() & fs::perms::all, fs::perms::owner_all);

    // A picture of the window for a person to look at.
    ASSERT_TRUE(fs::exists(snapshot));
    EXPECT_EQ(slurp(snapshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::cout << "screenshot of the author session: " << snapshot.string() << std::endl;
}

TEST_F(DesktopSession, TheWindowComesBackAtItsSavedPlacementAfterARestart) {
    // One call covers both processes: the script saves a placement, restarts the program and
    // reports from the second run.
    const auto run = run_desktop(
        prepare_script(work_, "placement_restart.js",
                       R"({"saved":{"x":140,"y":90,"width":900,"height":640,"maximized":false}})"),
        work_);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    // This script marks success by leaving "failure" out, so the member must equal the default
    // value that member() gives for an absent key.
    ASSERT_EQ(member(report, "failure"), json::Value()) << text(member(report, "failure"));
    EXPECT_EQ(run.exit_status, 0) << run.err;

    // The report comes from the second process, started by the restart.
    EXPECT_EQ(member(report, "run"), json::Value(2));
    const json::Value& first = member(report, "firstPlacement");
    EXPECT_EQ(member(first, "width").to_double(), 800);
    EXPECT_EQ(member(first, "height").to_double(), 600);

    // Compared byte for byte: whole numbers are stored as floating-point numbers, so the 140 of
    // the parameters becomes 140.0 in the file.
    EXPECT_EQ(slurp(temp_home_.application_folder() / "window-state.json"),
              R"({"x":140.0,"y":90.0,"width":900.0,"height":640.0,"maximized":false})");
    const json::Value& placement = member(report, "placement");
    // The placement is in logical units and so is compared without the scale.
    EXPECT_EQ(member(placement, "x").to_double(), 140);
    EXPECT_EQ(member(placement, "y").to_double(), 90);
    EXPECT_EQ(member(placement, "width").to_double(), 900);
    EXPECT_EQ(member(placement, "height").to_double(), 640);
    EXPECT_EQ(member(placement, "maximized"), json::Value(false));
    // Physical pixels at the scale the display reports.
    const double scale = member(report, "scale").to_double();
    EXPECT_EQ(member(member(report, "innerSize"), "width").to_double(), 900 * scale);
    EXPECT_EQ(member(member(report, "outerPosition"), "x").to_double(), 140 * scale);
}

TEST_F(DesktopSession, TheShellsOwnCommandsAnswerThroughTheBridge) {
    // The name has spaces, so the address given to the file manager must be percent-encoded.
    const fs::path shown = work_ / "backups" / "The Harbour Town.zip";
    fs::create_directories(shown.parent_path());
    // The content does not matter; the item has to exist, because a path that does not is refused.
    std::ofstream(shown) << "zip";
    const fs::path record = work_ / "file-manager.txt";
    std::string params = "{\"revealPath\":";
    json::append_quoted(params, shown.string());
    params += ",\"missingPath\":";
    json::append_quoted(params, (work_ / "backups" / "gone.zip").string());
    params += "}";
    orvik::testing::DesktopCompanions companions;
    // A session bus of its own keeps a file manager already running on the machine from answering
    // in place of the companion.
    companions.private_session_bus = true;
    // The arguments of press-keys are pairs of a dialog title and the key to press in it, in the
    // order in which the script opens the dialogs. The three answers are checked below as
    // confirmed, declined and custom.
    companions.commands = {{SHELL_COMPANION, "file-manager", record.string()},
                           {SHELL_COMPANION, "press-keys", "Delete the draft?", "Return", "Keep the notes?", "Escape",
                            "Export format", "Return"}};
    const auto run = run_desktop(prepare_script(work_, "shell_commands.js", params), work_, std::nullopt,
                                 companions);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;

    // The header shows the window's own title (the configuration's).
    EXPECT_EQ(text(member(report, "headerTitle")), "Morvane");

    // Message dialogs, answered by key presses: Return takes the default
    // (affirmative) button, Escape the cancelling one.
    EXPECT_EQ(member(report, "confirmed"), json::Value(true));
    EXPECT_EQ(member(report, "declined"), json::Value(false));
    // A dialog with buttons of its own answers with the text of the button and not with a truth
    // value.
    EXPECT_EQ(member(report, "custom"), json::Value("EPUB"));

    // The window's questions.
    const json::Value& window = member(report, "window");
    // The return type is plain auto, so the lambda returns a copy and not the reference that
    // member() gives. The copy lives until the end of the full expression, which is long enough
    // for the nested lookups below.
    auto ok = [&](std::string_view q) { return member(member(window, q), "ok"); };
    EXPECT_EQ(ok("title"), json::Value("Morvane"));
    EXPECT_EQ(ok("get_all_windows"), json::Value::array({json::Value("main")}));
    for (const char* q : {"is_visible", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
                          "is_closable", "is_enabled"}) {
        EXPECT_EQ(ok(q), json::Value(true)) << q;
    }
    for (const char* q : {"is_fullscreen", "is_minimized", "is_maximized", "is_always_on_top"}) {
        EXPECT_EQ(ok(q), json::Value(false)) << q;
    }
    // Whether the window has the focus is up to the desktop, so just the kind of the answer is
    // checked.
    EXPECT_TRUE(ok("is_focused").is_bool());
    // The theme follows the machine's settings; either of the two names will do.
    EXPECT_TRUE(ok("theme") == json::Value("light") || ok("theme") == json::Value("dark"));
    EXPECT_TRUE(member(ok("cursor_position"), "x").is_number());
    EXPECT_TRUE(member(member(report, "monitorAtOrigin"), "ok").is_object());
    EXPECT_EQ(member(report, "webviews"), json::parse(R"([{"label":"main","windowLabel":"main"}])"));
    EXPECT_EQ(member(report, "webviewSize"), member(report, "innerSize"));

    // The app's identity and folders.
    const json::Value& app = member(report, "app");
    EXPECT_EQ(member(member(app, "name"), "ok"), json::Value("Morvane"));
    EXPECT_EQ(member(member(app, "version"), "ok"), json::Value("1.0.4"));
    EXPECT_EQ(member(member(app, "identifier"), "ok"), json::Value("com.pelmo.orvik-author"));
    // The version depends on the installed library, so only its type is fixed.
    EXPECT_TRUE(member(member(app, "toolkit_version"), "ok").is_string());
    EXPECT_EQ(member(member(app, "bundle_type"), "ok"), json::Value(nullptr));
    EXPECT_EQ(member(member(app, "supports_multiple_windows"), "ok"), json::Value(false));
    EXPECT_EQ(text(member(report, "appData")), temp_home_.application_folder().string());
    EXPECT_EQ(text(member(report, "joined")), "/books/lore.json");

    // The file manager on the session bus was asked to show the item; a
    // missing item is refused before anything is asked.
    EXPECT_EQ(member(report, "revealed"), json::parse(R"({"ok":null})"));
    // The expected address encodes the spaces of the file name but takes the parent path as it
    // stands, so the temporary home's path must hold no character that needs encoding.
    EXPECT_EQ(slurp(record), "ShowItems file://" + shown.parent_path().string() + "/The%20Harbour%20Town.zip\n");
    EXPECT_EQ(text(member(member(report, "revealMissing"), "err")),
              "The item " + (work_ / "backups" / "gone.zip").string() + " cannot be shown: it does not exist");

    // Actions answer null; a hidden window says so.
    for (const auto& [name, answer] : member(report, "actions").as_object()) {
        // The action's name goes with the message, since the answers are all alike.
        EXPECT_EQ(answer, json::parse(R"({"ok":null})")) << name;
    }
    EXPECT_EQ(member(report, "visibleAfterHide"), json::Value(false));
    EXPECT_EQ(text(member(member(report, "stillUnsupported"), "err")),
              "plugin:window|activity_name is not supported on this platform");
}

TEST_F(DesktopSession, TheSceneIsSavedAfterAPauseAndWhenTheWindowCloses) {
    const auto run = run_desktop(prepare_script(work_, "close_saves.js", "{}"), work_);
    // The script ends by closing the window, so a report means that it gave up on the way. The
    // report is dereferenced in the message alone, which is built when the assertion fails and a
    // report is therefore there.
    ASSERT_FALSE(run.report) << *run.report << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The program has to end by itself; a run stopped at the limit would also be without a report.
    EXPECT_FALSE(run.timed_out);
    const fs::path book = temp_home_.library_root() / "The Quiet Pier.orvikproj";
    ASSERT_TRUE(fs::is_directory(book));
    std::vector<fs::path> scenes;
    // The test does not know the scene's id, because no report names it, so the folder is listed
    // and must hold one scene.
    for (const auto& entry : fs::directory_iterator(book / "scenes")) scenes.push_back(entry.path());
    ASSERT_EQ(scenes.size(), 1u);
    const auto scene = rec::from_bytes<records::SceneFile>(slurp(scenes[0]));
    const json::Value expected = json::parse(
        R"({"type":"doc","content":[)"
        R"({"type":"paragraph","content":[{"type":"text","text":"Gulls over the pier."}]},)"
        R"({"type":"paragraph","content":[{"type":"text","text":"The boat came in late."}]}]})");
    // Comparing the whole document shows a lost paragraph and a doubled one alike.
    EXPECT_EQ(scene.doc, expected);
}

TEST_F(DesktopSession, ATrayIconShowsThroughTheDesktopsStatusNotifier) {
    const fs::path record = work_ / "tray-watcher.txt";
    orvik::testing::DesktopCompanions companions;
    companions.private_session_bus = true;
    // The companion takes the place of the desktop's panel and writes what it learns of the icon
    // to the record file.
    companions.commands = {{SHELL_COMPANION, "tray-watcher", record.string()}};
    const auto run = run_desktop(prepare_script(work_, "tray.js", "{}"), work_, std::nullopt, companions);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(member(report, "tray"), json::parse(R"([2,"orvik-tray"])"));
    // The whole record is compared, so the registration must come first and happen once, and the
    // properties must be readable after it.
    EXPECT_EQ(slurp(record), "registered\nId=orvik-tray\nStatus=Active\nToolTip=Orvik Author: writing\nIconPixmap=2x2\n");
    EXPECT_EQ(member(report, "clicked"), json::parse(R"({"id":"orvik-tray","type":"Click"})"));
    // The same number as in the pair reported under "tray": looking the icon up by its id finds
    // that icon and makes no second one.
    EXPECT_EQ(member(report, "byId"), json::Value(2));
    EXPECT_EQ(member(report, "removed"), json::Value(nullptr));
}

TEST_F(DesktopSession, WithoutAStatusNotifierTheDesktopHasNoTray) {
    orvik::testing::DesktopCompanions companions;
    // The bus is private and no tray-watcher is started on it. On the machine's own bus a real
    // panel could accept the icon and the expected refusal would not come.
    companions.private_session_bus = true;
    // The same script as in the test before; here it is expected to stop at making the icon.
    const auto run = run_desktop(prepare_script(work_, "tray.js", "{}"), work_, std::nullopt, companions);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    // The failure is the result wanted, so "ok" is checked for false and the exit status is left
    // alone.
    EXPECT_EQ(member(report, "ok"), json::Value(false));
    EXPECT_NE(text(member(report, "failure"))
                  .find("The desktop has no tray: nothing on the session bus shows status-notifier items"),
              std::string::npos)
        << text(member(report, "failure"));
}

TEST_F(DesktopSession, AMenuPoppedUpWithoutAPlaceOpensAtThePointer) {
    const fs::path record = work_ / "pointer-menu.txt";
    orvik::testing::DesktopCompanions companions;
    // The companion gets the window title and the pointer's place, 300 and 250. The same numbers
    // go to the script in its parameters, and the two must be kept equal.
    companions.commands = {{SHELL_COMPANION, "pointer-menu", record.string(), "Morvane", "300", "250"}};
    const auto run = run_desktop(prepare_script(work_, "pointer_menu.js", R"({"pointer":{"x":300,"y":250}})"), work_,
                                 std::nullopt, companions);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(member(report, "popup"), json::Value(nullptr));
    // GTK complains on standard error when a menu is opened without the event that led to it, so
    // the error output is searched as well as the report.
    EXPECT_EQ(run.err.find("no trigger event"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Gtk-CRITICAL"), std::string::npos) << run.err;

    // The pointer stood inside the window, and the menu window opened where it was.
    const double left = member(member(report, "innerPosition"), "x").to_double();
    const double top = member(member(report, "innerPosition"), "y").to_double();
    EXPECT_LT(left, 300);
    EXPECT_LT(top, 250);
    EXPECT_GT(left + member(member(report, "innerSize"), "width").to_double(), 300);
    EXPECT_GT(top + member(member(report, "innerSize"), "height").to_double(), 250);
    std::istringstream lines(slurp(record));
    std::string word;
    // The menu's start values lie far from the pointer's. If the record ends after its first line,
    // reading the next word fails and leaves "pointer" in word, so the assertion below stops the
    // test before the places are compared.
    int pointer_x = 0, pointer_y = 0, menu_x = -1000, menu_y = -1000;
    lines >> word >> pointer_x >> pointer_y;
    EXPECT_EQ(word, "pointer");
    lines >> word >> menu_x >> menu_y;
    ASSERT_EQ(word, "menu") << slurp(record);
    // Four pixels either way are allowed for the menu's border: with the pointer at 300, the menu
    // may open from 296 to 304.
    EXPECT_NEAR(menu_x, pointer_x, 4);
    EXPECT_NEAR(menu_y, pointer_y, 4);

    // Its first item, chosen by key, reached the page.
    EXPECT_EQ(member(report, "chosen"), json::parse(R"([{"id":"open-notes"}])"));
}

TEST_F(DesktopSession, ATraysMenuIsServedToThePanelAndItsItemsReachThePage) {
    const fs::path record = work_ / "tray-host.txt";
    orvik::testing::DesktopCompanions companions;
    companions.private_session_bus = true;
    // The texts after the record's path are the items the companion chooses, in this order; the
    // last of them belongs to the menu put in place by set_menu.
    companions.commands = {
        {SHELL_COMPANION, "tray-host", record.string(), "Read aloud", "The Harbour Town", "Close the book"}};
    const auto run = run_desktop(prepare_script(work_, "tray_menu.js", "{}"), work_, std::nullopt,
                                 companions);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The panel found the menu beside the item and read it as the page built
    // it (an underscore doubled, so that it shows as itself). The check item
    // turned over and the panel was told to read the menu again; after
    // set_menu it was told of the new menu and read that.
    const std::string first_menu =
        "Open the__library\n"
        "-\n"
        "Read aloud [checkmark on]\n"
        "Recent [submenu]\n"
        "  The Harbour Town\n"
        "Synchronise [disabled]\n";
    // The menu after the click differs from the first in its check mark alone, so it is made from
    // a copy and the two texts cannot drift apart.
    std::string turned_menu = first_menu;
    // The first "on]" in the text is the end of "[checkmark on]", so that item becomes "[checkmark
    // off]". An item added before it whose text holds "on]" would be changed in its place.
    turned_menu.replace(turned_menu.find("on]"), 3, "off]");
    // The record is a strict sequence: the menu is read, an item is clicked, LayoutUpdated
    // arrives, and the menu is read again. The second click leads to the set_menu, which is why
    // the last menu holds nothing but "Close the book".
    EXPECT_EQ(slurp(record), "registered\nMenu=/MenuBar\nItemIsMenu=true\n" + first_menu +
                                 "clicked Read aloud\nLayoutUpdated\n" + turned_menu +
                                 "clicked The Harbour Town\nLayoutUpdated\nClose the book\nclicked Close the book\n");
    EXPECT_EQ(member(report, "chosen"), json::parse(R"([{"id":"read-aloud"},{"id":"harbour"},{"id":"close-book"}])"));
    // The item started checked and was clicked once.
    EXPECT_EQ(member(report, "readAloud"), json::Value(false));
}

TEST_F(DesktopSession, KeysTypedJustBeforeLeavingASceneOrClosingTheWindowAreAllSaved) {
    // The page writes its findings to files, because this run ends with the window closing and
    // brings no report.
    const fs::path result_file = work_ / "leaving.json";
    const fs::path typed_file = work_ / "typed before the close.txt";
    std::string params = "{\"resultPath\":";
    json::append_quoted(params, result_file.string());
    params += ",\"typedPath\":";
    json::append_quoted(params, typed_file.string());
    params += "}";
    const auto run = run_desktop(prepare_script(work_, "keys_before_leaving.js", params), work_);
    ASSERT_FALSE(run.report) << *run.report << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(fs::exists(result_file)) << run.out;
    const json::Value result = json::parse(slurp(result_file));

    // Every key that reached a scene before the editor showed something
    // else is in the scene's file (keys go on coming after the click for as
    // long as the scene is on screen).
    const std::string typed_first = text(member(result, "typedFirst"));
    const std::string typed_second = text(member(result, "typedSecond"));
    // The start of the text is fixed, but its length is not: it depends on how many keys arrived
    // before the editor changed. The stored text is therefore compared with what the page saw
    // typed.
    EXPECT_TRUE(typed_first.starts_with("LINE")) << typed_first;
    EXPECT_TRUE(typed_second.starts_with("LINE")) << typed_second;
    EXPECT_EQ(text(member(result, "storedFirst")), typed_first);
    EXPECT_EQ(text(member(result, "storedSecond")), typed_second);

    // The keys typed up to the window's end are on disk.
    const fs::path book = temp_home_.library_root() / text(member(result, "folderName"));
    const auto scene =
        rec::from_bytes<records::SceneFile>(slurp(book / "scenes" / (text(member(result, "first")) + ".json")));
    const std::string typed = slurp(typed_file);
    // After the visit to the second scene the first one was written in again, so the text at the
    // close is the text stored on leaving it, followed by " AND" and more.
    EXPECT_TRUE(typed.starts_with(text(member(result, "storedFirst")) + " AND")) << typed;
    std::string stored;
    // The pieces are joined without a separator between paragraphs, so this comparison fits a text
    // typed without line breaks.
    for (const json::Value& paragraph : member(scene.doc, "content").as_array()) {
        for (const json::Value& piece : member(paragraph, "content").as_array()) stored += text(member(piece, "text"));
    }
    EXPECT_EQ(stored, typed);
}

TEST_F(DesktopSession, ANoticeMovesNothingAndAnExportStartsInDocumentsOrTheLastExportsFolder) {
    const fs::path elsewhere = work_ / "exports" / "harbour.txt";
    fs::create_directories(elsewhere.parent_path());
    std::string params = "{\"elsewhere\":";
    json::append_quoted(params, elsewhere.string());
    params += "}";
    orvik::testing::DesktopCompanions companions;
    // Both dialogs have the same title and are told apart by order alone. Return accepts the
    // folder and the name that each of them offers, so the files show where it started.
    companions.commands = {{SHELL_COMPANION, "press-keys", "Export scene", "Return", "Export scene", "Return"}};
    const auto run =
        run_desktop(prepare_script(work_, "notice_and_export.js", params), work_, std::nullopt, companions);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;

    // The configured name, asked of the program.
    EXPECT_EQ(text(member(report, "documentTitle")), "Morvane");
    EXPECT_EQ(text(member(report, "heading")), "Morvane");

    // The notice came and went over the page: the scene list stayed put.
    EXPECT_EQ(text(member(report, "noticeText")), "Created “The Harbour Town”.");
    // The places are compared as compact JSON text, so a shift in any of the reported numbers
    // counts, however small.
    EXPECT_EQ(json::to_compact(member(report, "placeWithNotice")),
              json::to_compact(member(report, "placeWithoutNotice")));

    // The first dialog started in the Documents folder; after an export
    // elsewhere the next one started there.
    const std::string expected = "The tide came in at dusk.\n";
    EXPECT_EQ(member(report, "first"), json::Value(true));
    // The name comes from the scene, the folder from the dialog's own start.
    EXPECT_EQ(slurp(temp_home_.documents() / "Scene 1.txt"), expected);
    // This export went to the path given in the parameters. It comes between the two dialogs and
    // is what moves the second one's starting folder.
    EXPECT_EQ(slurp(elsewhere), expected);
    EXPECT_EQ(member(report, "second"), json::Value(true));
    // The second dialog was accepted unchanged, so the file lands beside harbour.txt and not in
    // the Documents folder.
    EXPECT_EQ(slurp(elsewhere.parent_path() / "Scene 1.txt"), expected);
}

TEST_F(DesktopSession, AnAuthorRenamesABookMovesItToTheTrashAndGetsItBack) {
    const fs::path snapshot = fs::path(ORVIK_BINARY_DIR) / "tests" / "shell-library.png";
    fs::create_directories(snapshot.parent_path());
    std::error_code ec;
    fs::remove(snapshot, ec);
    const auto run = run_desktop(prepare_script(work_, "library_actions.js", "{}"), work_, snapshot);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const fs::path root = temp_home_.library_root();

    // The open book got its new title and the folder followed; the text
    // typed just before was saved first.
    EXPECT_EQ(text(member(report, "renamedFolder")), "The Lantern Quay.orvikproj");
    EXPECT_EQ(text(member(report, "renamedHeading")), "The Lantern Quay");
    EXPECT_EQ(member(report, "dirtyAfterRename"), json::Value(false));
    // The folder was moved and not copied: nothing may remain under the old name.
    EXPECT_FALSE(fs::exists(root / "The Harbour Town.orvikproj"));
    const auto manifest =
        rec::from_bytes<records::BookManifest>(slurp(root / "The Lantern Quay.orvikproj" / "manifest.json"));
    EXPECT_EQ(manifest.title, "The Lantern Quay");

    // A book renamed in the library.
    const json::Value& renamed = member(report, "afterLibraryRename");
    // Only the presence of the renamed book is asked, since the list holds the other book too.
    EXPECT_NE(std::find(renamed.as_array().begin(), renamed.as_array().end(), json::Value("First Drafts.orvikproj")),
              renamed.as_array().end())
        << json::to_compact(renamed);
    // The folder and the title inside the manifest have to agree after a rename in the library,
    // just as for the open book.
    EXPECT_EQ(rec::from_bytes<records::BookManifest>(slurp(root / "First Drafts.orvikproj" / "manifest.json")).title,
              "First Drafts");

    // A book gone behind the page's back: the commands' own texts beside it.
    EXPECT_NE(text(member(report, "trashGoneText")).find("No such file or directory"), std::string::npos)
        << text(member(report, "trashGoneText"));
    EXPECT_NE(text(member(report, "renameGoneText")).find("No such file or directory"), std::string::npos)
        << text(member(report, "renameGoneText"));

    // The open book went to the trash with its last keys, and came back.
    const json::Value& after_trash = member(report, "afterTrash");
    EXPECT_EQ(std::find(after_trash.as_array().begin(), after_trash.as_array().end(),
                        json::Value("The Lantern Quay.orvikproj")),
              after_trash.as_array().end());
    EXPECT_EQ(member(report, "trashList"), json::Value::array({json::Value("The Lantern Quay")}));
    // In the trash the folder name gets a prefix ending in two underscores. The prefix changes
    // with the run, so just the end is compared, while the list shows the plain title.
    EXPECT_TRUE(text(member(report, "trashEntry")).ends_with("__The Lantern Quay.orvikproj"));
    EXPECT_EQ(member(report, "trashShownAfterRestore"), json::Value(false));
    // Read from the restored folder: the last paragraph was typed just before the book was
    // trashed, so it shows that the save came before the move.
    const auto scene = rec::from_bytes<records::SceneFile>(
        slurp(root / "The Lantern Quay.orvikproj" / "scenes" / (text(member(report, "sceneId")) + ".json")));
    const json::Value expected =
        json::parse(R"({"type":"doc","content":[)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"Lanterns lit the quay, one by one."}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"The ferry was late."}]}]})");
    EXPECT_EQ(scene.doc, expected);

    // An entry restored already: the command's text beside it.
    EXPECT_EQ(text(member(report, "staleText")), "That book is no longer in the trash.");

    ASSERT_TRUE(fs::exists(snapshot));
    std::cout << "screenshot of the library: " << snapshot.string() << std::endl;
}

namespace {

// The archives in a book's backup folder, oldest first (their names end in
// the time of the backup).
std::vector<fs::path> book_archives(const fs::path& folder) {
    std::vector<fs::path> out;
    // With the error code a folder that does not exist gives an empty list and no exception; the
    // callers check the count.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().ends_with(".morvanebackup.zip")) out.push_back(entry.path());
    }
    // The archives share one folder, so sorting by path sorts by file name, and back() is the
    // newest. Directory iteration itself promises no order.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads one scene from inside an archive, where the book lies under "book/". If the scene is not
// there, a text naming it is returned in place of the content, so the caller's comparison fails
// with the reason in view.
std::string scene_text_in_archive(const fs::path& archive, const std::string& scene_id) {
    ZipReader zip = ZipReader::open(archive);
    const std::optional<std::size_t> index = zip.find("book/scenes/" + scene_id + ".json");
    if (!index) return "(no scene " + scene_id + ")";
    const auto scene = rec::from_bytes<records::SceneFile>(zip.read_whole(*index, 1 << 20));
    std::string out;
    for (const json::Value& paragraph : member(scene.doc, "content").as_array()) {
        // The newline goes between paragraphs: "a" and "b" give "a\nb". As it depends on text
        // already gathered, empty paragraphs at the start leave no trace.
        if (!out.empty()) out += '\n';
        for (const json::Value& piece : member(paragraph, "content").as_array()) out += text(member(piece, "text"));
    }
    return out;
}

}  // namespace

TEST_F(DesktopSession, BackupsAreMadeOnTheIntervalWhileABookIsOpenAndOneIsRestored) {
    const fs::path snapshot = fs::path(ORVIK_BINARY_DIR) / "tests" / "shell-backups.png";
    fs::create_directories(snapshot.parent_path());
    std::error_code ec;
    fs::remove(snapshot, ec);
    orvik::testing::DesktopCompanions companions;
    // Return in the chooser takes the folder it opened in, so the result also shows where it
    // started.
    companions.commands = {{SHELL_COMPANION, "press-keys", "Choose the backup folder", "Return"}};
    // 700 ms replace the interval in minutes, so that a backup falls due while the script runs.
    companions.environment = {"ORVIK_TEST_BACKUP_INTERVAL_MS=700"};
    const auto run = run_desktop(prepare_script(work_, "backup_interval.js", "{}"), work_, snapshot, companions);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // Shows that the shortened interval reached the page, in its address.
    EXPECT_EQ(text(member(report, "address")), "?backupIntervalMs=700");

    // The folder chooser started in the Documents folder and chose it; the
    // number kept went into the settings, the schedule stayed the default.
    const fs::path documents = temp_home_.documents();
    EXPECT_EQ(text(member(report, "folderShown")), documents.string());
    const json::Value& prefs = member(report, "prefs");
    EXPECT_EQ(text(member(prefs, "destination")), documents.string());
    EXPECT_EQ(member(prefs, "keep").to_double(), 5);
    // The setting still holds its 30 minutes: the test's interval is not written into the author's
    // settings.
    EXPECT_EQ(member(prefs, "intervalMinutes").to_double(), 30);
    EXPECT_EQ(member(prefs, "onClose"), json::Value(true));

    // The interval backed the open book up, the status said so while it ran
    // and when it ended, and the panel listed it.
    const std::vector<fs::path> archives = book_archives(documents / "Morvane Backups" / "The Harbour Town");
    // At least one archive and not an exact number, because at 700 ms the interval can come round
    // more than once in a run.
    ASSERT_FALSE(archives.empty());
    const json::Value& statuses = member(report, "statuses");
    // One backup gives two statuses, the start and the end; the first two entries are read below,
    // so a shorter list stops here.
    ASSERT_GE(statuses.as_array().size(), 2u) << json::to_compact(statuses);
    EXPECT_EQ(statuses.as_array()[0], json::Value("Backing up…"));
    // The text goes on with the time of the backup, so its fixed beginning is compared.
    EXPECT_TRUE(text(statuses.as_array()[1]).starts_with("Backed up “The Harbour Town” at "))
        << json::to_compact(statuses);
    const json::Value& listed = member(report, "listed");
    ASSERT_GE(listed.as_array().size(), 2u);
    // The panel's list starts with the book's name and its archives follow, hence the two entries
    // asked for above.
    EXPECT_EQ(listed.as_array()[0], json::Value("The Harbour Town"));

    // Restored as a new book, with the scene as it was backed up.
    EXPECT_EQ(text(member(report, "restoredFolder")), "The Harbour Town (restored).orvikproj");
    EXPECT_EQ(text(member(report, "restoredTitle")), "The Harbour Town (restored)");
    EXPECT_EQ(text(member(report, "restoredText")), "The tide came in at dusk.");
    // The restore adds a book and leaves the original where it was.
    EXPECT_TRUE(fs::is_directory(temp_home_.library_root() / "The Harbour Town.orvikproj"));

    ASSERT_TRUE(fs::exists(snapshot));
    std::cout << "screenshot of the backup panel: " << snapshot.string() << std::endl;
}

// A series book's backup restored from the panel after one of the series'
// characters was deleted by mistake: the character comes back beside the
// others, and the notice says so after the new folder's name.
TEST_F(DesktopSession, ARestoreFromThePanelSaysWhichOfTheSeriesRecordsCameBack) {
    // The book, its series and its backup are made in the test's own process. The program started
    // later uses the same temporary home and finds them there.
    const std::string folder = library::create_project("Voyage", "", "", "", "fiction").folder_name;
    const fs::path book = temp_home_.library_root() / folder;
    fs::create_directories(book / "characters");
    // Two characters, so that one can be deleted and one kept: the notice must count the one that
    // came back and not both.
    for (const std::string id : {"c1", "c2"}) {
        std::ofstream(book / "characters" / (id + ".json"), std::ios::binary)
            << R"({"id":")" << id << R"(","name":"Person )" << id << R"("})";
    }
    records::SeriesRequest request;
    request.series_id = "saga";
    request.number = 1;
    // With characters shared, the book's characters are expected in the series' folder afterwards,
    // which is where one is deleted below.
    request.links.characters = true;
    (void)series::set_book_series(folder, request);
    records::BackupPrefs prefs;
    prefs.destination = temp_home_.documents().string();
    backup::set_backup_prefs(prefs);
    // The backup must be made after the book joined the series and before the character is
    // deleted; otherwise the archive would have nothing to bring back.
    ASSERT_EQ(backup::run_backup(folder).error, std::nullopt);
    const fs::path characters = temp_home_.library_root() / "_series" / "saga" / "characters";
    fs::remove(characters / "c2.json");

    const auto run = run_desktop(prepare_script(work_, "restore_notes.js", "{}"), work_);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const json::Value& notices = member(report, "notices");
    ASSERT_TRUE(notices.is_array() && !notices.as_array().empty()) << json::to_compact(notices);
    // Earlier notices may come before it, so the last one is compared. The 1 in it is c2; c1 was
    // still there and is not counted.
    EXPECT_EQ(text(notices.as_array().back()),
              "Restored as Voyage (restored).orvikproj. 1 of the series' characters that the library lacked came "
              "back from the backup beside the ones it has.")
        << json::to_compact(notices);
    // Exactly the text written at the start, so the file came back from the archive unchanged.
    EXPECT_EQ(slurp(characters / "c2.json"), R"({"id":"c2","name":"Person c2"})");
    EXPECT_TRUE(fs::exists(temp_home_.library_root() / "Voyage (restored).orvikproj" / "manifest.json"));
}

TEST_F(DesktopSession, TheCloseWaitsForARunningBackupSavesTheLastKeysAndBacksUp) {
    const fs::path destination = work_ / "backup drive";
    fs::create_directories(destination);
    const fs::path status_file = work_ / "statuses.txt";
    // Runs the program once in the given mode and expects it to end by itself. Called twice in one
    // home, it finds the book and the archives of the first run again in the second, and the
    // script file is overwritten.
    const auto close_with = [&](const char* mode) {
        std::string params = "{\"mode\":";
        json::append_quoted(params, mode);
        params += ",\"destination\":";
        json::append_quoted(params, destination.string());
        // The page writes its statuses to a file, as no report outlives the close.
        params += ",\"statusPath\":";
        json::append_quoted(params, status_file.string());
        params += ",\"library\":";
        json::append_quoted(params, temp_home_.library_root().string());
        params += "}";
        const auto run = run_desktop(prepare_script(work_, "backup_on_close.js", params), work_);
        EXPECT_FALSE(run.report) << *run.report << "\n" << run.out;
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_FALSE(run.timed_out);
    };
    const fs::path book = temp_home_.library_root() / "The Quiet Pier.orvikproj";
    const fs::path backups = destination / "Morvane Backups" / "The Quiet Pier";

    // The backup asked for ran to its end, the close saved the last keys and
    // backed the book up again: the newest archive holds them.
    close_with("running");
    ASSERT_TRUE(fs::is_directory(book / "scenes"));
    std::vector<fs::path> scenes;
    for (const auto& entry : fs::directory_iterator(book / "scenes")) scenes.push_back(entry.path());
    ASSERT_EQ(scenes.size(), 1u);
    const std::string scene_id = scenes[0].stem().string();
    const std::vector<fs::path> first = book_archives(backups);
    // One archive from the backup the page asked for and a second from the close. Had the close
    // relied on the backup already running, there would be one and the last line might not be in
    // it.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(scene_text_in_archive(first.back(), scene_id), "Gulls over the pier.\nThe boat came in late.");
    const std::string statuses = slurp(status_file);
    const std::size_t waiting = statuses.find("Waiting for the backup to finish before closing…");
    EXPECT_NE(waiting, std::string::npos) << statuses;
    // The search starts where the waiting text was found, so this checks the order as well. If
    // that text was absent, the start is npos and this search finds nothing either.
    EXPECT_NE(statuses.find("Backing up before closing…", waiting), std::string::npos) << statuses;

    // Written in again and closed: one archive more, with the new line.
    close_with("plain");
    const std::vector<fs::path> second = book_archives(backups);
    // Counted against the first run, so the older archives have to be kept and the plain close
    // adds a single one.
    ASSERT_EQ(second.size(), first.size() + 1);
    EXPECT_EQ(scene_text_in_archive(second.back(), scene_id),
              "Gulls over the pier.\nThe boat came in late.\nNobody waited for it.");
}

TEST_F(DesktopSession, AFailedBackupOnCloseAsksTheAuthorUnderTheProductsNameAndTheNextCloseAsksAgain) {
    const fs::path result_file = work_ / "first close.json";
    std::string params = "{\"destination\":";
    // This folder is deliberately not created, so the backup on close cannot succeed.
    json::append_quoted(params, (work_ / "unplugged drive").string());
    params += ",\"resultPath\":";
    json::append_quoted(params, result_file.string());
    params += "}";
    orvik::testing::DesktopCompanions companions;
    // The same question twice: Escape keeps the window open after the first close, Return lets the
    // second one go ahead without a backup.
    companions.commands = {{SHELL_COMPANION, "press-keys", "Close Morvane?", "Escape", "Close Morvane?", "Return"}};
    const auto run = run_desktop(prepare_script(work_, "close_refused.js", params), work_, std::nullopt, companions);
    ASSERT_FALSE(run.report) << *run.report << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(run.timed_out);

    // The first close was called off: the window stayed, open to the keys.
    ASSERT_TRUE(fs::exists(result_file)) << run.out;
    const json::Value result = json::parse(slurp(result_file));
    // The first line was stored although the close was called off: the save comes before the
    // backup and does not depend on it.
    EXPECT_EQ(text(member(result, "stored")), "Gulls over the pier.");
    // The editor must take keys again after a cancelled close, or the second line below could not
    // have been written.
    EXPECT_EQ(member(result, "readOnly"), json::Value(false));
    // The text names both the book and the full path that was tried.
    EXPECT_EQ(text(member(result, "status")), "“The Quiet Pier” was not backed up to " +
                                                  (work_ / "unplugged drive").string() +
                                                  ": The backup folder can't be found. Is the drive connected?");

    // The second close asked again and saved the line written meanwhile.
    const fs::path scenes = temp_home_.library_root() / "The Quiet Pier.orvikproj" / "scenes";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(scenes)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const auto scene = rec::from_bytes<records::SceneFile>(slurp(files[0]));
    const json::Value expected =
        json::parse(R"({"type":"doc","content":[)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"Gulls over the pier."}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"The boat came in late."}]}]})");
    // The second paragraph was written after the cancelled close, so it shows that the second
    // close saved again.
    EXPECT_EQ(scene.doc, expected);
}

namespace {

// The text of the only scene of a book, one paragraph a line.
std::string only_scene_text(const fs::path& book) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(book / "scenes")) files.push_back(entry.path());
    // Any other number of scenes gives a text such as "(0 scenes)", which matches no expected
    // content and shows the number in the failure.
    if (files.size() != 1) return "(" + std::to_string(files.size()) + " scenes)";
    const auto scene = rec::from_bytes<records::SceneFile>(slurp(files[0]));
    std::string out;
    for (const json::Value& paragraph : member(scene.doc, "content").as_array()) {
        if (!out.empty()) out += '\n';
        // An empty paragraph has no "content", so it adds its line break but no text.
        if (const json::Value* pieces = paragraph.find("content")) {
            for (const json::Value& piece : pieces->as_array()) out += text(member(piece, "text"));
        }
    }
    return out;
}

}  // namespace

TEST_F(DesktopSession, KeysTypedIntoTheWindowUpToItsCloseAreStoredAndBackedUpHoweverOftenItIsClosed) {
    const std::string typed = "the ferry left the harbour at nine and nobody saw it go";
    // How often it is closed, and whether the page is held up meanwhile.
    const std::pair<int, bool> cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}};
    for (const auto& [closes, busy] : cases) {
        // For example "2 closes, busy". The name goes into the trace and into the paths below, so
        // each case has its own ready file and its own backup folder.
        const std::string name = std::to_string(closes) + (busy ? " closes, busy" : " closes");
        SCOPED_TRACE(name);
        const fs::path ready = work_ / ("ready " + name);
        const fs::path destination = work_ / ("backup drive " + name);
        fs::create_directories(destination);
        std::string params = "{\"readyPath\":";
        json::append_quoted(params, ready.string());
        params += ",\"destination\":";
        json::append_quoted(params, destination.string());
        // The busy member is left out and not set to false when the page is to run freely.
        params += busy ? ",\"busy\":true}" : "}";
        orvik::testing::DesktopCompanions companions;
        // The companion types into the real window and closes it from outside, so the keys take
        // the same way as an author's. The ready file tells it when the page can take them.
        companions.commands = {
            {SHELL_COMPANION, "type-and-close", ready.string(), "Morvane", typed, std::to_string(closes)}};
        const auto run =
            run_desktop(prepare_script(work_, "keys_then_close.js", params), work_, std::nullopt, companions);
        ASSERT_FALSE(run.report) << *run.report << "\n" << run.out;
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_FALSE(run.timed_out);

        // The ready file holds the name of the book's folder, which is how the test learns it
        // without a report.
        const std::string folder = slurp(ready);
        ASSERT_FALSE(folder.empty());
        const fs::path book = temp_home_.library_root() / folder;
        EXPECT_EQ(only_scene_text(book), typed);
        // The backup on close ran to its end and holds every key.
        const std::vector<fs::path> archives = book_archives(destination / "Morvane Backups" / "The Night Ferry");
        // One archive however often the window was closed: the further closes joined the one under
        // way.
        ASSERT_EQ(archives.size(), 1u);
        std::vector<fs::path> scenes;
        for (const auto& entry : fs::directory_iterator(book / "scenes")) scenes.push_back(entry.path());
        ASSERT_EQ(scenes.size(), 1u);
        EXPECT_EQ(scene_text_in_archive(archives[0], scenes[0].stem().string()), typed);
        // The cases share one temporary home, so the book is removed to let the next case begin
        // without it.
        fs::remove_all(book);
    }
}

TEST_F(DesktopSession, APageThatNeverAnswersACloseIsEndedAfterTheBoundOnceItWasAskedToSave) {
    const fs::path asked = work_ / "asked";
    std::string params = "{\"askedPath\":";
    json::append_quoted(params, asked.string());
    params += "}";
    orvik::testing::DesktopCompanions companions;
    // Shortens the time the program waits for the page's answer to 1500 ms, well inside the limit
    // of the run.
    companions.environment = {"ORVIK_TEST_CLOSE_ANSWER_MS=1500"};
    const auto run = run_desktop(prepare_script(work_, "close_unanswered.js", params), work_, std::nullopt, companions);
    ASSERT_FALSE(run.report) << *run.report << "\n" << run.out;
    // Tells the program's own bound from the runner's: the window must have been ended by the
    // program itself.
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The page wrote this when it was asked to save, so the bound did not end it before the
    // question reached it.
    EXPECT_EQ(slurp(asked), "asked");
    // Asked to save, it saved what was typed before the window went.
    EXPECT_EQ(only_scene_text(temp_home_.library_root() / "The Quiet Pier.orvikproj"), "Gulls over the pier.");
}

TEST_F(DesktopSession, TheBackupsPanelSaysWhatItDoesAndTheMessagesMoveAndCoverNothing) {
    // One folder that does not exist, for the failure text, and one that does, for backups that
    // succeed.
    const fs::path missing = work_ / "unplugged drive";
    const fs::path drive = work_ / "backup drive";
    fs::create_directories(drive);
    std::string params = "{\"missing\":";
    json::append_quoted(params, missing.string());
    params += ",\"drive\":";
    json::append_quoted(params, drive.string());
    params += "}";
    const auto run = run_desktop(prepare_script(work_, "backup_panel.js", params), work_);
    const json::Value report = parsed_report(run);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(member(report, "ok"), json::Value(true)) << text(member(report, "failure")) << "\n" << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The places compared below were measured at the configured width of 800; another width would
    // lay the page out differently.
    EXPECT_EQ(member(report, "width").to_double(), 800);

    EXPECT_EQ(text(member(report, "withoutFolder")), "No backup is made until a backup folder is chosen.");
    // An interval of one minute is worded without a number, other intervals with it, as in the
    // next check.
    EXPECT_EQ(text(member(report, "everyMinute")),
              "Backups are made when the window closes and every minute while a book is open.");
    EXPECT_EQ(text(member(report, "everyFive")),
              "Backups are made when the window closes and every 5 minutes while a book is open.");

    const json::Value& kept = member(report, "keptShown");
    // The number is pinned so that an empty list cannot pass the loop below.
    ASSERT_EQ(kept.as_array().size(), 4u);
    for (const json::Value& entry : kept.as_array()) {
        // The field must show what is stored, and both must be 7, so a field that merely kept the
        // typed text would not do.
        EXPECT_EQ(text(member(entry, "shown")), text(member(entry, "stored"))) << json::to_compact(entry);
        EXPECT_EQ(text(member(entry, "stored")), "7") << json::to_compact(entry);
    }

    // Two books that failed for the same reason share one sentence, with their names joined by
    // "and".
    const std::string books = "“The Harbour Town” and “The Night Ferry”";
    const std::string failure = books + " were not backed up to " + missing.string() +
                                ": The backup folder can't be found. Is the drive connected?";
    EXPECT_EQ(text(member(report, "failure")), failure);
    ASSERT_TRUE(member(report, "placeWithoutStatus").is_object());
    // The page must lie in the same place without a status, with the long failure text and with
    // the text of a finished backup.
    EXPECT_EQ(json::to_compact(member(report, "placeWithStatus")),
              json::to_compact(member(report, "placeWithoutStatus")));
    EXPECT_EQ(json::to_compact(member(report, "placeWithDone")),
              json::to_compact(member(report, "placeWithoutStatus")));

    EXPECT_EQ(member(report, "bannersShown").to_double(), 2);
    // The page reports the elements that a banner covers, with two banners showing; the list has
    // to be empty.
    EXPECT_EQ(json::to_compact(member(report, "covered")), "[]");

    // Two folders of archives for the renamed book, one book in the list.
    EXPECT_TRUE(fs::is_directory(drive / "Morvane Backups" / "The Night Ferry"));
    EXPECT_TRUE(fs::is_directory(drive / "Morvane Backups" / "The Night Ferry Home"));
    // A heading and two archives: the folders differ after the rename, but both are listed under
    // the book's present title.
    EXPECT_EQ(json::to_compact(member(report, "listed")), R"(["The Night Ferry Home","archive","archive"])");
}

TEST_F(DesktopSession, TheFirstCloseWithoutABackupFolderOffersOneAndClosesWhateverTheAuthorAnswers) {
    const fs::path book = temp_home_.library_root() / "The Quiet Pier.orvikproj";
    const fs::path backups = temp_home_.documents() / "Morvane Backups";
    // Runs the program and answers its dialogs with the given pairs of title and key. The scene is
    // checked here because it must be saved whatever the answer. The keys are taken by value so
    // that they can be moved into the command.
    const auto close_answering = [&](std::vector<std::string> keys) {
        orvik::testing::DesktopCompanions companions;
        companions.commands = {{SHELL_COMPANION, "press-keys"}};
        // For a refusal the command becomes press-keys, "Close Morvane?", "Escape".
        for (std::string& key : keys) companions.commands[0].push_back(std::move(key));
        const auto run =
            run_desktop(prepare_script(work_, "close_offers_folder.js", "{}"), work_, std::nullopt, companions);
        EXPECT_FALSE(run.report) << *run.report << "\n" << run.out;
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(only_scene_text(book), "Gulls over the pier.");
    };

    // Declined: the window closed, with the scene saved and no backup.
    close_answering({"Close Morvane?", "Escape"});
    EXPECT_FALSE(fs::exists(backups));
    // Removed so that the second run makes the book anew with a single scene, which
    // only_scene_text requires. The settings stay, and as no folder was chosen the offer must come
    // again.
    fs::remove_all(book);

    // Taken: the folder chooser starts in Documents and chooses it, and the
    // book is backed up there before the window goes.
    close_answering({"Close Morvane?", "Return", "Choose the backup folder", "Return"});
    const std::vector<fs::path> archives = book_archives(backups / "The Quiet Pier");
    // One archive, made by this close in the folder chosen a moment earlier.
    ASSERT_EQ(archives.size(), 1u);
}
