#pragma once
// Events to the front end: a name and a compact JSON payload, sent to every
// listener. Each shell (the desktop window, the headless tool, tests)
// provides its own sink.
#include <string_view>

namespace orvik::dispatch {

inline constexpr std::string_view kCityMapSavedEvent = "orvik://city-map-saved";
inline constexpr std::string_view kCloudProgressEvent = "cloud-progress";
inline constexpr std::string_view kCollabProgressEvent = "collab-progress";
// A scene save merged with a change that landed while it waited for the
// book's lock: {"folderName", "sceneId", "conflicts": [the scene's name when
// the merge met a conflict]}. The editor reads the scene again.
inline constexpr std::string_view kSceneMergedEvent = "scene-merged";
// A restore (of a backup or of a cloud copy) that brought back records of a
// series beside the ones the library has: {"folderName", "notes": [a text
// for each kind so completed]}. The command's answer stays as it is; the
// page tells the author.
inline constexpr std::string_view kRestoreNotesEvent = "restore-notes";

class EventSink {
public:
    virtual ~EventSink() = default;
    // May be called from any thread. A sink that cannot deliver an event
    // drops it (or throws; senders ignore the failure).
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

// Delivers nothing.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, std::string_view) override {}
};

}  // namespace orvik::dispatch
