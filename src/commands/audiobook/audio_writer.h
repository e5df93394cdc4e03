#pragma once
// One audio file of an audiobook, written as a stream of Speech PCM at
// 24000 Hz: a WAV file (canonical 44-byte header, fixed at finish) or an MP3
// file (192 kbit/s mono at 44100 Hz through an encoder of its own). Output
// goes through an 8192-byte write buffer.
//
// A writer is used by one thread at a time (the audiobook's lock). A failed
// write leaves it usable and the file as it was before that write: whatever
// of the failed piece reached the disk (a disk that filled up half-way) is
// cut off again, so the next write follows the data written before and the
// WAV header's sizes agree with the file. Destroying a writer without
// finish() writes out the buffer (errors ignored) and closes the file as it
// stands: a WAV file keeps its open header (sizes 36 and 0), an MP3 file
// lacks its last frames.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/audiobook/mp3_encoder.h"

namespace orvik::audiobook {

class AudioWriter {
public:
    //! Creates the file (and its missing folders) at `path`, truncating an
    //! existing one; MP3 when a library is given, WAV otherwise. Throws
    //! orvik::Error: "Couldn't create {path}: {system text}", or
    //! kMp3StartFailedText (the empty file stays).
    static std::unique_ptr<AudioWriter> open(const std::string& path,
                                             std::shared_ptr<const Mp3EncoderLibrary> library);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    //! Appends PCM bytes. WAV: every byte; MP3: the whole samples, encoded.
    //! Throws "Couldn't write the audiobook: {system text}" or
    //! kMp3EncodingFailedText.
    void write(std::string_view pcm);

    //! Completes the file (MP3 tail, or the WAV header with its final sizes)
    //! and closes it, also when it fails. Throws the system's text, or
    //! kMp3EncodingFailedText.
    void finish();

    //! The WAV header for that many data bytes (clamped so that the RIFF size
    //! never exceeds 4294967295).
    static std::string wav_header(std::uint64_t data_bytes);

private:
    AudioWriter() = default;
    // Throws the system's error text; the buffer keeps what was not written.
    void write_out();
    // After a failed write: cuts the file back to the bytes known written
    // and writes on from there (the buffer still holds what precedes).
    void cut_back() noexcept;
    // Appends through the buffer; throws the system's error text.
    void append(std::string_view bytes);
    void close_quietly() noexcept;

    int fd_ = -1;
    std::string buffer_;
    std::uint64_t data_bytes_ = 0;
    // Bytes of the file known written (the buffer follows them).
    std::uint64_t written_ = 0;
    std::unique_ptr<Mp3Encoder> encoder_;
    std::string encoded_;
};

}  // namespace orvik::audiobook
