#pragma once
// What the shell's own commands ("plugin:…") need of the desktop: the main
// window, its monitors, the native dialogs, the link opener and process
// control. The GTK window implements it; tests use a fake. Every member is
// called on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/menu_model.h"

namespace orvik::shell {

// Sizes and positions in physical pixels (logical pixels × scale factor).
struct PhysicalSize {
    double width = 0;
    double height = 0;
};
struct PhysicalPosition {
    double x = 0;
    double y = 0;
};

struct MonitorInfo {
    std::optional<std::string> name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1;
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
    bool directory = false;  // open: choose folders instead of files
    bool multiple = false;   // open: more than one
};

enum class MessageKind { Info, Warning, Error };

// A modal question or notice on the main window. The buttons stand in the
// order given; `default_button` answers the Enter key, `cancel_button` the
// Escape key and the window's close button.
struct MessageDialogOptions {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    std::vector<std::string> buttons;
    std::size_t default_button = 0;
    std::optional<std::size_t> cancel_button;
};

// The window's state as the desktop reports it.
struct WindowFlags {
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool enabled = true;
    bool always_on_top = false;
};

// An image of RGBA pixels, four bytes a pixel, rows top to bottom.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An icon in the desktop's tray (a status-notifier item).
struct TrayItem {
    std::string id;
    std::optional<RgbaImage> icon;
    std::string tooltip;
    std::string title;
    bool visible = true;
    // A primary click opens the menu rather than announcing the click.
    bool menu_on_left_click = true;
    std::optional<std::vector<PopupEntry>> menu;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual PhysicalSize inner_size() = 0;
    virtual PhysicalSize outer_size() = 0;
    // None where the window system does not tell positions (Wayland).
    virtual std::optional<PhysicalPosition> inner_position() = 0;
    virtual std::optional<PhysicalPosition> outer_position() = 0;
    virtual double scale_factor() = 0;
    virtual bool is_maximized() = 0;
    virtual void toggle_maximize() = 0;
    virtual WindowFlags flags() = 0;
    virtual std::string title() = 0;
    // "light" or "dark", as the desktop's theme is.
    virtual std::string theme() = 0;
    // The pointer on the screen; none where the window system does not tell
    // it (Wayland outside the window).
    virtual std::optional<PhysicalPosition> cursor_position() = 0;

    // As if the user closed the window: a page that listens to
    // "orvik://close-requested" is asked first and ends it with destroy.
    virtual void close_window() = 0;
    // Ends the window, and with it the program, at once.
    virtual void destroy_window() = 0;
    virtual void hide_window() = 0;
    virtual void minimize_window() = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    // Moves the window with the pointer while its primary button is held.
    virtual void start_dragging() = 0;
    // Opens the web view's inspector, or closes it when it is open.
    virtual void toggle_devtools() = 0;

    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual std::optional<MonitorInfo> current_monitor() = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;

    // Shows the dialog and calls `done` once with the chosen paths (empty
    // when the user cancelled).
    virtual void open_file_dialog(const FileDialogOptions& options,
                                  std::function<void(std::vector<std::string>)> done) = 0;
    virtual void save_file_dialog(const FileDialogOptions& options,
                                  std::function<void(std::optional<std::string>)> done) = 0;

    // Shows the message dialog and calls `done` once with the index of the
    // chosen button.
    virtual void message_dialog(const MessageDialogOptions& options, std::function<void(std::size_t)> done) = 0;

    // Shows the items (absolute paths) selected in the desktop's file
    // manager, or opens the first one's folder; `done` gets none, or the
    // reason it could not.
    virtual void reveal_items(const std::vector<std::string>& paths,
                              std::function<void(std::optional<std::string>)> done) = 0;

    // Pops the menu up at the point (physical pixels in the window), or at
    // the pointer; `activated` gets the id of each item chosen.
    virtual void popup_menu(const std::vector<PopupEntry>& entries, std::optional<PhysicalPosition> at,
                            std::function<void(const std::string&)> activated) = 0;

    // False when the desktop shows no tray: nothing on the session bus
    // gathers status-notifier items.
    virtual bool tray_available() = 0;
    // Shows the tray item of that id, or brings the shown one up to date.
    // `clicked` gets "Click" (primary) or "MiddleClick"; `menu_activated`
    // the id of a chosen menu item.
    virtual void show_tray(const TrayItem& item, std::function<void(const std::string&)> clicked,
                           std::function<void(const std::string&)> menu_activated) = 0;
    virtual void remove_tray(const std::string& id) = 0;

    // The picture in the bytes (PNG, JPEG, and the other formats the
    // desktop's image loaders read); none when they are no picture. Unlike
    // the other members it may be called on any thread.
    virtual std::optional<RgbaImage> decode_image(const std::string& bytes) = 0;

    // Runs the job on the main thread, later; may be called on any thread.
    virtual void run_on_main(std::function<void()> job) = 0;

    // Hands the address to the desktop's default handler; throws orvik::Error
    // with the desktop's reason when it cannot.
    virtual void launch_uri(const std::string& uri) = 0;

    // End the event loop; the program then exits with the code, or starts
    // itself anew.
    virtual void exit_process(int code) = 0;
    virtual void restart_process() = 0;
};

}  // namespace orvik::shell
