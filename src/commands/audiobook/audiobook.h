#pragma once
// The audiobook session that the front end drives: begin (MP3 or WAV, with
// an optional preview sample of the first seconds), open output files one
// after another, add speech and silence to the open file, finish or cancel.
// At most one session exists, in AudiobookState under its one lock; every
// step on the session (file writes and MP3 encoding included) holds that
// lock, synthesis never does.
//
// Failures throw orvik::Error with the user's text; a lock left broken by an
// abnormal failure refuses every later command with the poisoned-lock text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/audiobook/audio_writer.h"

namespace orvik::app {
class App;
struct AudiobookState;
}  // namespace orvik::app

namespace orvik::audiobook {

inline constexpr const char* kNoAudiobookText = "No audiobook is being made.";
inline constexpr const char* kNoAudiobookFileText = "No audiobook file is open.";
inline constexpr std::uint32_t kAudiobookSampleRate = 24000;

// One audiobook being made. A session dropped while it still lists files
// (the program ends before audiobook_finish) deletes them as a cancel does,
// so that no half-written file is left looking like a finished one; a
// finish forgets its files before it completes them, and they stay.
struct AudiobookSession {
    AudiobookSession() = default;
    ~AudiobookSession();
    AudiobookSession(const AudiobookSession&) = delete;
    AudiobookSession& operator=(const AudiobookSession&) = delete;

    std::vector<std::filesystem::path> created_files;
    std::unique_ptr<AudioWriter> open_output;
    std::unique_ptr<AudioWriter> sample;
    std::uint64_t sample_budget = 0;
    std::shared_ptr<const Mp3EncoderLibrary> mp3_library;
    std::uint64_t total = 0;
};

//! Deletes an unfinished audiobook's files and starts a new one.
void audiobook_begin(app::AudiobookState& state, bool mp3, const std::optional<std::string>& sample_path,
                     std::uint32_t sample_seconds);
//! Finishes the open file (if any) and opens the next one.
void audiobook_open_file(app::AudiobookState& state, const std::string& path);
//! Appends Speech PCM at 24000 Hz to the open file and the sample.
void add_audiobook_pcm(app::AudiobookState& state, std::string_view pcm);
//! Appends ms milliseconds of silence, written in fixed-size pieces.
void audiobook_add_silence(app::AudiobookState& state, std::uint32_t ms);
//! Synthesises the text with the natural engine, then appends it; gives the
//! seconds of speech added.
double audiobook_add_speech(app::App& app, const std::string& text, const std::string& voice);
//! Ends the session: with cancel, deletes its files and gives 0; otherwise
//! finishes its files and gives the seconds in all output files.
double audiobook_finish(app::AudiobookState& state, bool cancel);

}  // namespace orvik::audiobook
