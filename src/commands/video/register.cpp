/*
 * Binds the video export's command names to its functions, unpacking raw request bodies and named
 * arguments on the way. An export runs audio, start, frames, then finish or cancel, and its state
 * lives behind those functions, not here.
 */
#include "commands/video/register.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/video/video_export.h"
#include "dispatch/registry.h"

namespace orvik::video {

namespace {

using dispatch::arg;
using dispatch::RawRequest;
using dispatch::RequestHeader;
using dispatch::RunClass;

// An empty raw body gives an empty view, not nullopt; only nullopt makes the callee throw
// "Expected raw bytes."
std::optional<std::string_view> raw_body(const RawRequest& request) {
    if (!request.payload.is_raw()) return std::nullopt;
    return std::string_view(request.payload.bytes());
}

}  // namespace

void register_video_commands(dispatch::Registry& registry) {
    registry.add("video_encoder_available", RunClass::Sync, []() { return find_ffmpeg().has_value(); });
    // RawRequest throws logic_error for a header read but not declared, so both "x-rate" names
    // must match.
    registry.add(
        "video_encode_audio", RunClass::Task,
        [](const RawRequest& request) { video_encode_audio(raw_body(request), request.header_bytes("x-rate")); },
        dispatch::raw_request({{"x-rate", RequestHeader::Required,
                                "the narration's sample rate in Hz, in decimal digits (a leading `+` is allowed)"}}));
    registry.add("video_encode_start", RunClass::Task, &video_encode_start, arg<std::string>("path"),
                 arg<std::uint32_t>("fps"));
    registry.add(
        "video_encode_frame", RunClass::Task, [](const RawRequest& request) { video_encode_frame(raw_body(request)); },
        dispatch::raw_request());
    // Blocks until ffmpeg exits; a cancel can terminate it meanwhile.
    registry.add("video_encode_finish", RunClass::Task, &video_encode_finish);
    registry.add("video_encode_cancel", RunClass::Sync, &video_encode_cancel);
}

}  // namespace orvik::video
