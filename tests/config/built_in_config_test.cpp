/*
 * Pins the values compiled into the application and tests the parsers behind them. The built-in
 * configuration supplies the identity, the main window and the updater plugin's settings; the
 * application context brings it together with package information, permissions and the embedded
 * front end. Many expectations are literals, so a deliberate change to a setting, a version or a
 * permission has to be made in these tests too. URL and version parsing are also run on malformed
 * input, which must yield an empty result.
 */
#include "config/built_in_config.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "config/app_context.h"
#include "config/frontend_assets.h"
#include "config/semver.h"
#include "config/updater.h"

namespace orvik::config {
namespace {

TEST(BuiltInConfig, IdentityAndBuildSettings) {
    const BuiltInConfig config = build_built_in_config();
    EXPECT_EQ(config.product_name, "Morvane");
    EXPECT_EQ(config.version, "1.0.4");
    EXPECT_EQ(config.identifier, "com.pelmo.orvik-author");
    // The identifier names the application folder.
    EXPECT_EQ(config.identifier, kApplicationId);
    EXPECT_EQ(config.build.dev_url.to_string(), "http://localhost:1420/");
    EXPECT_EQ(config.build.dev_url.port, 1420);
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.icns",
                                                             "icons/icon.ico"}));
    // No policy at all, which is different from one that is present but empty.
    EXPECT_FALSE(config.app.csp.has_value());
}

TEST(BuiltInConfig, OneMainWindowThatTheSetupStepCreates) {
    const BuiltInConfig config = build_built_in_config();
    ASSERT_EQ(config.app.windows.size(), 1u);
    const WindowEntry* w = config.find_window("main");
    // find_window returns a pointer into config.app.windows, not a copy, so w is good only while
    // config lives and its window list stays unchanged.
    ASSERT_EQ(w, &config.app.windows[0]);
    EXPECT_FALSE(w->create);
    EXPECT_EQ(w->title, "Morvane");
    EXPECT_EQ(w->url.kind, WindowUrl::Kind::App);
    EXPECT_EQ(w->url.value, "index.html");
    EXPECT_EQ(w->width, 800.0);
    EXPECT_EQ(w->height, 600.0);
    EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
    EXPECT_TRUE(w->decorations && w->visible && w->focus && w->focusable);
    EXPECT_TRUE(w->drag_drop_enabled);
    EXPECT_FALSE(w->center || w->fullscreen || w->maximized || w->transparent || w->always_on_top);
    EXPECT_FALSE(w->x || w->y || w->min_width || w->max_width || w->prevent_overflow);
    EXPECT_TRUE(w->shadow && w->allow_link_preview && w->general_autofill_enabled);
    EXPECT_EQ(w->scroll_bar_style, ScrollBarStyle::Default);
    EXPECT_FALSE(w->devtools.has_value());
    // Window names are matched with regard to case, and an unknown name gives a null pointer.
    EXPECT_EQ(config.find_window("Main"), nullptr);

    // Only "create" and "title" differ from the shell's defaults.
    const WindowEntry defaults;
    // A default window would be created straight away, so the main entry has to turn "create" off
    // explicitly.
    EXPECT_TRUE(defaults.create);
    EXPECT_NE(defaults.title, "Morvane");
}

TEST(BuiltInConfig, UpdaterSettings) {
    const BuiltInConfig config = build_built_in_config();
    const UpdaterSettings s = read_updater_settings(config);
    ASSERT_EQ(s.endpoints.size(), 1u);
    const std::string expected_endpoint =
        std::string(built_in_cloud_base_url()) + "/v1/update/{{target}}-{{arch}}/{{current_version}}";
    // The double-brace placeholders come through unreplaced: reading the settings fills in neither
    // the target nor the version.
    EXPECT_EQ(s.endpoints[0], expected_endpoint);
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix.
    EXPECT_EQ(s.endpoints[0].rfind("https://", 0), 0u);
    EXPECT_EQ(s.windows_install_mode, "passive");
    EXPECT_EQ(s.pubkey, built_in_updater_pubkey());
    // The key is a build setting: absent, or the 152-character base64 form
    // of a minisign public-key file.
    if (!s.pubkey.empty()) { EXPECT_EQ(s.pubkey.size(), 152u); }

    const json::Value* plugin = config.plugin("updater");
    // Stops the test on null, as the next line dereferences the pointer.
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->as_object().size(), 3u);
    EXPECT_EQ(config.plugins.size(), 1u);
}

// The version text "1.0.4" arrives split into the numbers 1, 0 and 4, with no pre-release or build
// part. The display name and the package name are separate values, so one can't stand in for the
// other.
TEST(BuiltInConfig, PackageInfoHoldsAParsedVersion) {
    const PackageInfo info = build_package_info();
    EXPECT_EQ(info.name, "Morvane");
    EXPECT_EQ(info.version.major, 1u);
    EXPECT_EQ(info.version.minor, 0u);
    EXPECT_EQ(info.version.patch, 4u);
    EXPECT_TRUE(info.version.pre.empty());
    EXPECT_TRUE(info.version.build.empty());
    EXPECT_EQ(info.package_name, "orvik-author");
}

// A URL needs a scheme, "://" and a host. A missing path becomes "/", and a missing port stays
// absent. Port 0, ports above 65535 such as 99999, non-numeric ports and user names are refused.
// As port 0 never parses, the table can use 0 for "none".
TEST(BuiltInConfig, UrlParsing) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;  // 0: none
        const char* path;
    };
    const Case cases[] = {
        {"http://localhost:1420/", true, "localhost", 1420, "/"},
        {"https://cloud.example.com", true, "cloud.example.com", 0, "/"},
        {"HTTP://h:8080/a/b", true, "h", 8080, "/a/b"},
        {"http://:80/", false, "", 0, ""},
        {"http://h:0/", false, "", 0, ""},
        {"http://h:99999/", false, "", 0, ""},
        {"http://h:x/", false, "", 0, ""},
        {"http://user@h/", false, "", 0, ""},
        {"localhost:1420", false, "", 0, ""},
        {"://h/", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        ASSERT_EQ(url.has_value(), c.ok);
        // A refused URL holds no value, so its fields must not be read.
        if (!c.ok) continue;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port.value_or(0), c.port);
        EXPECT_EQ(url->path, c.path);
    }
    // The scheme is printed in lower case even if it was given in capitals.
    EXPECT_EQ(parse_url("HTTP://h:8080/a/b")->to_string(), "http://h:8080/a/b");
}

TEST(AppContext, HoldsEverythingTheShellNeeds) {
    const EmbeddedAssetRecord record = generated::frontend_assets();
    const AppContext ctx = build_app_context_on_thread(record);
    EXPECT_EQ(ctx.config.identifier, "com.pelmo.orvik-author");
    ASSERT_NE(ctx.config.find_window("main"), nullptr);
    EXPECT_FALSE(ctx.config.find_window("main")->create);
    EXPECT_EQ(ctx.package_info.version.to_string(), "1.0.4");
    EXPECT_FALSE(ctx.default_window_icon.has_value());
    // These totals follow the permission definitions; adding or removing one means updating the
    // numbers.
    EXPECT_EQ(ctx.permissions.catalogue().size(), 15u);
    EXPECT_EQ(ctx.permissions.resolved().allowed.size(), 109u);
    // The asset source holds its own copy of the record, pointing at the same
    // static table.
    EXPECT_EQ(ctx.assets.record().files.entries, record.files.entries);
    EXPECT_TRUE(ctx.assets.get("/index.html").has_value());
}

TEST(SemVer, ParseAndCompare) {
    // Exactly three numbers are required. Leading zeros are refused, in the core ("01.0.0") and in
    // numeric pre-release parts ("1.0.0-01"), and so are empty parts ("1.0.0-", "1.0.0-a..b") and
    // characters outside ASCII.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0",
                            "1.0.0-a..b", "1.a.0", "-1.0.0", "1.0.0-é"}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
    // The pre-release text runs from the hyphen to the plus sign and the build text follows it;
    // to_string must put the same text back together.
    auto v = parse_semver("2.10.3-beta.11+build.7");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->minor, 10u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre, "beta.11");
    EXPECT_EQ(v->build, "build.7");
    EXPECT_EQ(v->to_string(), "2.10.3-beta.11+build.7");

    // Ascending precedence (the example order of semantic versioning).
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                               "1.0.4", "1.0.10", "1.2.0", "2.0.0"};
    // The 12 versions form 11 neighbouring pairs, each compared both ways round so that the sign
    // has to flip. Numeric parts compare as numbers: beta.2 comes before beta.11 and 1.0.4 before
    // 1.0.10, where comparing text would reverse both.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(compare_semver(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])) < 0)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_semver(*parse_semver(ascending[i + 1]), *parse_semver(ascending[i])) > 0);
    }
    // Build text takes no part in precedence, so versions that differ only there compare as equal.
    EXPECT_TRUE(compare_semver(*parse_semver("1.0.4+a"), *parse_semver("1.0.4+b")) == 0);
}

}  // namespace
}  // namespace orvik::config
