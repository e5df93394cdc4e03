#pragma once
// Video export through the ffmpeg program: the narration arrives first as
// raw PCM (kept in a private file in the temporary folder), then ffmpeg is
// started with a fixed argument list (no shell), JPEG frames are piped to
// its standard input, and at the end the finished MP4 is renamed from its
// ".part" file into place. One export exists at a time; its state is
// process-wide.
//
// Safety: ffmpeg writes only to "file:" + an absolute path, so no output or
// narration name can make it fetch or upload anything; the narration file is
// created exclusively with mode 0600; a second start stops and waits for the
// previous ffmpeg; a cancel also stops an ffmpeg that a finish waits for;
// no narration or ".part" file is left after a finish, a cancel or a
// failure, except that a finished video whose final rename fails stays in
// its ".part" file.
//
// Failures throw orvik::Error with the user's text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::video {

inline constexpr const char* kEncoderMissingText = "The video encoder is missing from this installation of Morvane.";
inline constexpr const char* kNotBeingMadeText = "The video isn't being made.";
inline constexpr const char* kExpectedRawBytesText = "Expected raw bytes.";

// How long the "ffmpeg -version" probe may take. It answers in a fraction of
// a second; the limit only stops an ffmpeg that hangs, and leaves room for a
// machine busy with other work, where starting ffmpeg takes many times
// longer. (video_encoder_available runs within the caller's call, so the
// limit is not minutes.)
inline constexpr std::chrono::milliseconds kProbeTimeLimit{15'000};

//! The ffmpeg to start: the first installed copy (<folder>/ffmpeg/ffmpeg in
//! the executable, resource and development folders), else "ffmpeg" when
//! "ffmpeg -version" on PATH exits 0 within the time limit; none otherwise.
std::optional<std::string> find_ffmpeg(std::chrono::milliseconds time_limit = kProbeTimeLimit);

//! The argument list for one export (after the program name).
std::vector<std::string> ffmpeg_arguments(std::uint32_t fps, std::uint32_t narration_rate,
                                          const std::filesystem::path& narration,
                                          const std::filesystem::path& partial);

//! The ".part" path beside the target ("video.part" for a target without a
//! file name).
std::filesystem::path partial_path_of(const std::filesystem::path& target);

//! Keeps at most the last `limit` bytes of the text, starting on a whole
//! character.
void keep_tail(std::string& text, std::size_t limit);

void video_encode_audio(std::optional<std::string_view> body, std::optional<std::string_view> rate_header);
void video_encode_start(const std::string& path, std::uint32_t fps);
void video_encode_frame(std::optional<std::string_view> body);
void video_encode_finish();
void video_encode_cancel() noexcept;

}  // namespace orvik::video
