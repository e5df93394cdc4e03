#pragma once
// The MP3 encoder library (libmorvane_lame.so), found among the engine
// library folders (speech/resources.h), loaded once per process, refused
// unless its ml_version answers 1, and bound by name. Every MP3 user
// (encode_mp3, the audiobook's MP3 files) shares the one bound library;
// each opens encoders of its own.
//
// Failures throw orvik::Error with the user's texts below. Safe from any
// thread; one Mp3Encoder is used by one thread at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace orvik::speech {
class SharedLibrary;
}

namespace orvik::audiobook {

inline constexpr const char* kMp3MissingText =
    "The MP3 encoder (morvane_lame) is missing from this installation of Morvane.";
inline constexpr const char* kMp3WrongVersionText = "The MP3 encoder is a different version than Morvane expects.";
inline constexpr const char* kMp3StartFailedText = "Couldn't start the MP3 encoder.";
inline constexpr const char* kMp3EncodingFailedText = "MP3 encoding failed.";

struct Mp3EncoderHandle;

struct Mp3EncoderLibrary {
    using Open = Mp3EncoderHandle* (*)(std::uint32_t, std::uint32_t, std::uint32_t);
    using Encode = std::int32_t (*)(Mp3EncoderHandle*, const std::int16_t*, std::int32_t, std::uint8_t*, std::int32_t);
    using Flush = std::int32_t (*)(Mp3EncoderHandle*, std::uint8_t*, std::int32_t);
    using Close = void (*)(Mp3EncoderHandle*);

    Open ml_open = nullptr;
    Encode ml_encode = nullptr;
    Flush ml_flush = nullptr;
    Close ml_close = nullptr;
    std::shared_ptr<speech::SharedLibrary> module;
};

//! The process's bound library: found, loaded and checked by the first call
//! that succeeds, then shared by every later call without searching again.
//! Throws orvik::Error: kMp3MissingText, "Couldn't load the MP3 encoder: …",
//! "The MP3 encoder isn't the right one: …" or kMp3WrongVersionText.
std::shared_ptr<const Mp3EncoderLibrary> load_mp3_encoder();

//! Loads and binds the library at that absolute path (not kept anywhere);
//! the same failures as load_mp3_encoder but the missing one.
std::shared_ptr<const Mp3EncoderLibrary> bind_mp3_encoder(const std::filesystem::path& library_path);

//! One encoder of the library, closed on destruction.
class Mp3Encoder {
public:
    // The most samples passed to one ml_encode call: 3 × n + 7200 bytes of
    // output must stay within a signed 32-bit size.
    static constexpr std::size_t kMaxSamplesPerCall = 1u << 26;

    //! ml_open(in_rate, out_rate, kbps); throws kMp3StartFailedText for null.
    Mp3Encoder(std::shared_ptr<const Mp3EncoderLibrary> library, std::uint32_t in_rate, std::uint32_t out_rate,
               std::uint32_t kbps);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    //! Encodes the samples (one ml_encode call with a 3 × n + 7200 byte
    //! buffer; longer input in calls of kMaxSamplesPerCall) and appends the
    //! MP3 bytes to `out`. Throws kMp3EncodingFailedText; `out` is then
    //! unchanged.
    void encode(std::span<const std::int16_t> samples, std::string& out);
    //! ml_flush with a 7200-byte buffer; appends the bytes. Throws
    //! kMp3EncodingFailedText.
    void flush(std::string& out);

private:
    std::shared_ptr<const Mp3EncoderLibrary> library_;
    Mp3EncoderHandle* handle_;
    std::string buffer_;
};

//! The encode_mp3 command: PCM bytes (a last odd byte ignored) at
//! sample_rate as 96 kbit/s mono MP3 at 44100 Hz, in one encode and one
//! flush call.
std::string encode_mp3(std::span<const std::uint8_t> pcm, std::uint32_t sample_rate);

}  // namespace orvik::audiobook
