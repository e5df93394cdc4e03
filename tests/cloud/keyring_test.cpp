// The Secret Service store against a real gnome-keyring-daemon: the test
// starts a private session bus (dbus-run-session) with a temporary HOME and
// runtime folder, an unlocked keyring in it, and runs its second half in
// this same program inside that session.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "cloud/credentials.h"
#include "cloud/session.h"
#include "dispatch/events.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/sanitizer_status.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

// Tells the two tests which side they are on: the outer one skips itself when this is set, the
// inner one when it isn't, so a plain run of the whole program never touches the user's own
// keyring.
constexpr const char* kChildVariable = "ORVIK_REAL_KEYRING_CHILD";

TEST(RealKeyring, StoresReadsAndDeletesTheLogin) {
    if (std::getenv(kChildVariable)) GTEST_SKIP() << "runs inside its own session";
    TempHome home;
    const auto runtime = home.home() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    home.environment().set("XDG_RUNTIME_DIR", runtime.string());
    home.environment().set(kChildVariable, "1");
    // Drops the address of the bus the test was started from, so nothing can reach the real
    // session before dbus-run-session sets its own.
    home.environment().unset("DBUS_SESSION_BUS_ADDRESS");
    // The session runs libsecret, whose D-Bus traffic goes through GLib's
    // own threads: only that child leaves their accesses out.
    if (const std::string option = system_library_threads_option(); !option.empty()) {
        const char* old = std::getenv("TSAN_OPTIONS");
        home.environment().set("TSAN_OPTIONS", option + (old != nullptr ? std::string(":") + old : std::string()));
    }
    const auto script = home.home() / "session.sh";
    // The daemon needs a moment to claim its name on the bus, so the script asks every 0.1 seconds
    // and gives up with status 3 after about ten seconds. The test's exit status is saved before
    // kill and wait, which would overwrite it.
    write_text(script, R"(set -u
printf 'test password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "no secret service"; kill $keyring; exit 3; fi
  sleep 0.1
done
"$1" --gtest_filter='RealKeyring.InsideTheSession'
status=$?
kill $keyring
wait $keyring 2>/dev/null
exit $status
)");
    char self[4096] = {};
    // readlink adds no terminating zero, so the path is later built from `self` and the length n.
    // The script receives it as "$1".
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const ProcessResult r = run_process("/usr/bin/dbus-run-session", {"--", "sh", script.string(), std::string(self, n)});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // Status 0 alone proves little: a filter that matches nothing and a skipped test also exit
    // with 0. The count of one passed test shows that the inner test really ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

TEST(RealKeyring, InsideTheSession) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "started by StoresReadsAndDeletesTheLogin";
    cloud::SecretServiceStore store;
    const std::string account = "ada@example.com";
    EXPECT_FALSE(store.read(cloud::kCredentialService, account));
    ASSERT_TRUE(store.write(cloud::kCredentialService, account, SecretText("first")));
    // A second write to the same service and account replaces the first, so the read below finds
    // "second" and not two entries.
    ASSERT_TRUE(store.write(cloud::kCredentialService, account, SecretText("second")));
    EXPECT_EQ(store.read(cloud::kCredentialService, account).value().str(), "second");
    // An entry is found only when both parts match; here first the account differs, then the
    // service.
    EXPECT_FALSE(store.read(cloud::kCredentialService, "bea@example.com"));
    EXPECT_FALSE(store.read("Another Service", account));

    // The whole stored login through the program's store.
    dispatch::NullEventSink events;
    app::App app(events);
    SecretKey key;
    key.data()[0] = 42;
    cloud::save_session(app, cloud::Session{"bea@example.com", SecretText("token-1"), key});
    // No address is passed in: the stored login has to be found without knowing whose it is, which
    // is what a program start needs.
    const auto loaded = cloud::load_stored_session(app);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token.str(), "token-1");
    EXPECT_TRUE(loaded->master_key == key);
    cloud::delete_stored_session(app, "bea@example.com");
    EXPECT_FALSE(cloud::load_stored_session(app));
    EXPECT_TRUE(store.remove(cloud::kCredentialService, account));
    EXPECT_FALSE(store.read(cloud::kCredentialService, account));
}

}  // namespace
}  // namespace orvik::testing
