#pragma once
// What the shell's own commands ("plugin:…") need of the desktop: the main
// window, its monitors, the native dialogs, the link opener and process
// control. The GTK window implements it; tests use a fake. Every member is
// called on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual std::optional<MonitorInfo> current_monitor() = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;

    // Shows the dialog and calls `done` once with the chosen paths (empty
    // when the user cancelled).
    virtual void open_file_dialog(const FileDialogOptions& options,
                                  std::function<void(std::vector<std::string>)> done) = 0;
    virtual void save_file_dialog(const FileDialogOptions& options,
                                  std::function<void(std::optional<std::string>)> done) = 0;

    // Hands the address to the desktop's default handler; throws orvik::Error
    // with the desktop's reason when it cannot.
    virtual void launch_uri(const std::string& uri) = 0;

    // End the event loop; the program then exits with the code, or starts
    // itself anew.
    virtual void exit_process(int code) = 0;
    virtual void restart_process() = 0;
};

}  // namespace orvik::shell
