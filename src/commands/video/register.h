#pragma once
// The command rows of the video export.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::video {

void register_video_commands(dispatch::Registry& registry);

}  // namespace orvik::video
