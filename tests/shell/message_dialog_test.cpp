// The message dialog laid out in a real display: the test's own DISPLAY, or
// a virtual display started for this process (and ended with it).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/message_dialog.h"
#include "support/hang_limit.h"

using orvik::shell::MessageDialogOptions;
using orvik::shell::MessageKind;
using orvik::shell::new_message_dialog;

namespace {

// Xvfb tells the number of the display it took on a pipe.
bool start_virtual_display() {
    // This process keeps the read end `fds[0]`, and Xvfb gets the write end `fds[1]`. The pipe is
    // made without close-on-exec, so the child still holds it after exec.
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        // Given no display number, Xvfb picks a free one itself, so test processes running side by
        // side do not collide.
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // If Xvfb cannot be started, the child exits, the last write end closes, and the read returns
    // 0 with `number` still empty. That works because the parent closed its own copy of the write
    // end first; otherwise the read would wait forever.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Prepares GTK once per process: the static runs the lambda on the first call, so later tests
// neither start a second Xvfb nor repeat a failed attempt. An empty DISPLAY counts as unset.
bool gtk_ready() {
    static const bool ready = [] {
        const char* display = std::getenv("DISPLAY");
        if ((!display || !*display) && !start_virtual_display()) return false;
        // This has to come before GTK is initialised, or GTK could connect to a Wayland session
        // instead of the X display chosen here.
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

// Runs the main loop for at least the given time without checking for a result; the sleep of 10 ms
// keeps the wait from spinning.
void pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs the main loop until the dialog is on the screen, however long the
// display server takes, and then until nothing more is pending.
bool pump_until_mapped(GtkWidget* dialog) {
    // The condition drives the loop itself, because the dialog becomes mapped through events that
    // are handled nowhere else during the wait.
    const bool mapped = orvik::testing::eventually([&] {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        return gtk_widget_get_mapped(dialog) != FALSE;
    });
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return mapped;
}

// Adds the widget itself if it is an image, then goes down the tree. `gtk_container_forall` also
// visits a container's internal children, which `gtk_container_foreach` would pass over. The plus
// sign turns the lambda into the plain function pointer that GTK takes, so `out` travels as the
// data pointer.
void collect_images(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    if (GTK_IS_IMAGE(widget)) out.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer data) { collect_images(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
            &out);
    }
}

// The icon names of the visible images in the dialog.
std::vector<std::string> shown_icons(GtkWidget* dialog) {
    std::vector<GtkWidget*> images;
    collect_images(dialog, images);
    std::vector<std::string> names;
    for (GtkWidget* image : images) {
        // An icon name can be asked only of an image stored by name; for other images this stays
        // null and they are left out.
        const gchar* name = nullptr;
        if (gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_ICON_NAME) {
            gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
        }
        if (name && gtk_widget_is_visible(image)) names.emplace_back(name);
    }
    return names;
}

// Appends whole copies and then cuts to the exact length: "Discard" for 10000 makes 1429 copies,
// 10003 bytes, cut by 3. The piece must not be empty, or the loop would not end.
std::string repeated(std::string_view piece, std::size_t length) {
    std::string out;
    while (out.size() < length) out += piece;
    out.resize(length);
    return out;
}

class MessageDialogLayout : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_ready()) GTEST_SKIP() << "no display and no Xvfb";
    }
};

}  // namespace

TEST_F(MessageDialogLayout, EveryDialogFitsOnTheScreenWithItsButtonsWhateverItsText) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::string message;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {"a short notice", "Export", "Disk full", {"OK"}},
        {"a 100,000-character title", repeated("harbour ", 100000), "The tide came in.", {"Cancel", "OK"}},
        {"a 100,000-character title without spaces", repeated("x", 100000), "", {"OK"}},
        {"a 100,000-character message", std::nullopt, repeated("Lanterns lit the quay, one by one. ", 100000),
         {"No", "Yes"}},
        {"long button labels", "Save?", "Which one?",
         {repeated("Back ", 10000), repeated("Discard", 10000), repeated("Save ", 10000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageDialogOptions options;
        options.title = c.title;
        options.message = c.message;
        options.buttons = c.buttons;
        // The default is the last button in the list, index 1 for "No", "Yes".
        options.default_button = c.buttons.size() - 1;
        GtkWidget* dialog = new_message_dialog(nullptr, options);
        gtk_widget_show(dialog);
        ASSERT_TRUE(pump_until_mapped(dialog));

        GdkWindow* window = gtk_widget_get_window(dialog);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), window);
        GdkRectangle screen{};
        // A monitor need not start at 0,0, so the checks below add its origin to its size.
        gdk_monitor_get_geometry(monitor, &screen);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        const int width = gdk_window_get_width(window);
        const int height = gdk_window_get_height(window);
        EXPECT_LE(width, screen.width);
        EXPECT_LE(height, screen.height);

        // Each button is shown whole inside the dialog, and so on the screen.
        for (std::size_t i = 0; i < c.buttons.size(); ++i) {
            // A button's response number is its index in `options.buttons`.
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<gint>(i));
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(gtk_widget_is_drawable(button)) << "button " << i;
            int bx = -1;
            int by = -1;
            ASSERT_TRUE(gtk_widget_translate_coordinates(button, dialog, 0, 0, &bx, &by));
            const int bw = gtk_widget_get_allocated_width(button);
            const int bh = gtk_widget_get_allocated_height(button);
            // GTK gives a widget a size of 1 by 1 before its layout, so a larger one shows that
            // the button really got room.
            EXPECT_GT(bw, 1) << "button " << i;
            EXPECT_GT(bh, 1) << "button " << i;
            EXPECT_GE(bx, 0) << "button " << i;
            EXPECT_GE(by, 0) << "button " << i;
            EXPECT_LE(bx + bw, width) << "button " << i;
            EXPECT_LE(by + bh, height) << "button " << i;
            // Adding the window's origin turns dialog coordinates into screen ones: a button at
            // 700, 80 wide, in a window at 100 ends at 880.
            EXPECT_GE(x + bx, screen.x) << "button " << i;
            EXPECT_GE(y + by, screen.y) << "button " << i;
            EXPECT_LE(x + bx + bw, screen.x + screen.width) << "button " << i;
            EXPECT_LE(y + by + bh, screen.y + screen.height) << "button " << i;
        }
        // The pump lets GTK finish taking this dialog down before the next case opens one.
        gtk_widget_destroy(dialog);
        pump(std::chrono::milliseconds(50));
    }
}

TEST_F(MessageDialogLayout, EachKindShowsItsStandardIcon) {
    struct Case {
        MessageKind kind;
        const char* icon;
    };
    const Case cases[] = {
        {MessageKind::Info, "dialog-information"},
        {MessageKind::Warning, "dialog-warning"},
        {MessageKind::Error, "dialog-error"},
    };
    for (const Case& c : cases) {
        MessageDialogOptions options;
        options.title = "Export";
        options.message = "Disk full";
        options.kind = c.kind;
        options.buttons = {"OK"};
        GtkWidget* dialog = new_message_dialog(nullptr, options);
        gtk_widget_show(dialog);
        pump(std::chrono::milliseconds(100));
        // The whole list is compared, so a second visible icon fails as surely as a wrong one.
        EXPECT_EQ(shown_icons(dialog), (std::vector<std::string>{c.icon})) << c.icon;
        gtk_widget_destroy(dialog);
    }
}
