/*
 * Streams PCM into a WAV or MP3 file through a small write buffer. open picks the format: with an
 * encoder library, write encodes the samples first; without one, a header with zero sizes goes
 * ahead of the data and finish overwrites it. written_ counts the bytes known to be in the file
 * and the buffer holds those that follow, so a failed write can be cut back to that point. finish
 * closes the file even on failure, and the destructor closes one that was never finished.
 */
#include "commands/audiobook/audio_writer.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "commands/speech/conventions.h"

namespace orvik::audiobook {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBufferSize = 8192;
// The largest data size whose RIFF size still fits 32 bits: 4294967259 + 36 = 4294967295.
constexpr std::uint64_t kMaxWavDataBytes = 4294967259u;

// Lowest byte first whatever the machine's own order, as WAV requires: 24000 becomes C0 5D 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// Writes every byte at the file's position; a short write continues with the
// rest and an interrupted one is repeated. Gives errno, or 0.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress and no error would repeat forever, so it counts as an I/O error.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::string AudioWriter::wav_header(std::uint64_t data_bytes) {
    const auto size = static_cast<std::uint32_t>(std::min(data_bytes, kMaxWavDataBytes));
    std::string h;
    h.reserve(44);
    h += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. One second of
    // sound has 48000 data bytes and gives 48036.
    put_u32(h, size + 36);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);
    put_u16(h, 1);
    put_u32(h, 24000);
    put_u32(h, 48000);
    put_u16(h, 2);
    put_u16(h, 16);
    h += "data";
    put_u32(h, size);
    return h;
}

std::unique_ptr<AudioWriter> AudioWriter::open(const std::string& path,
                                               std::shared_ptr<const Mp3EncoderLibrary> library) {
    const fs::path file(path);
    // The system call would stop at the NUL and create a file under a shortened name.
    if (path.find('\0') != std::string::npos) throw Error("Couldn't create " + path + ": " + os_error_text(EINVAL));
    std::error_code ignored;
    // A failure here is left to the open below, which then reports the missing folder.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Error("Couldn't create " + path + ": " + os_error_text(errno));
    // The writer owns the descriptor from here on, so it is closed if starting the encoder throws.
    std::unique_ptr<AudioWriter> writer(new AudioWriter());
    writer->fd_ = fd;
    writer->buffer_.reserve(kWriteBufferSize);
    if (library) {
        writer->encoder_ = std::make_unique<Mp3Encoder>(std::move(library), 24000, 44100, 192);
    } else {
        writer->buffer_ = wav_header(0);
    }
    return writer;
}

AudioWriter::~AudioWriter() { close_quietly(); }

void AudioWriter::close_quietly() noexcept {
    // Makes a second call harmless, as when the destructor runs after finish.
    if (fd_ < 0) return;
    if (!buffer_.empty()) (void)write_all(fd_, buffer_);
    buffer_.clear();
    ::close(fd_);
    fd_ = -1;
    encoder_.reset();
}

void AudioWriter::write_out() {
    if (buffer_.empty()) return;
    const int error = write_all(fd_, buffer_);
    if (error) throw Error(os_error_text(error));
    // Counted only once the whole buffer is out; after a failure written_ still marks where the
    // buffer's bytes belong.
    written_ += buffer_.size();
    buffer_.clear();
}

// Both calls are needed: truncating doesn't move the file position, and writing on from the old
// one would leave a gap of zeros.
void AudioWriter::cut_back() noexcept {
    (void)::ftruncate(fd_, static_cast<off_t>(written_));
    (void)::lseek(fd_, static_cast<off_t>(written_), SEEK_SET);
}

void AudioWriter::append(std::string_view bytes) {
    // With 8000 bytes held, a piece of 300 would exceed 8192: the 8000 go out and the 300 are
    // buffered. A piece of 8192 or more skips the buffer.
    if (buffer_.size() + bytes.size() <= kWriteBufferSize) {
        buffer_.append(bytes);
        return;
    }
    write_out();
    if (bytes.size() >= kWriteBufferSize) {
        const int error = write_all(fd_, bytes);
        if (error) throw Error(os_error_text(error));
        written_ += bytes.size();
    } else {
        buffer_.append(bytes);
    }
}

void AudioWriter::write(std::string_view pcm) {
    if (fd_ < 0) throw Error("Couldn't write the audiobook: " + os_error_text(EBADF));
    if (!encoder_) {
        try {
            append(pcm);
        } catch (const Error& e) {
            cut_back();
            throw Error(std::string("Couldn't write the audiobook: ") + e.what());
        }
        // Counted only after append succeeded, so the final header doesn't include a piece that
        // was cut off.
        data_bytes_ += pcm.size();
        return;
    }
    std::vector<std::int16_t> samples;
    try {
        samples = speech::pcm16_samples(pcm);
    } catch (const std::bad_alloc&) {
        throw Error(kMp3EncodingFailedText);
    }
    encoded_.clear();
    encoder_->encode(samples, encoded_);
    try {
        append(encoded_);
    } catch (const Error& e) {
        cut_back();
        throw Error(std::string("Couldn't write the audiobook: ") + e.what());
    }
}

void AudioWriter::finish() {
    if (fd_ < 0) throw Error(os_error_text(EBADF));
    if (encoder_) {
        std::optional<Error> failure;
        try {
            encoded_.clear();
            encoder_->flush(encoded_);
            append(encoded_);
            write_out();
        } catch (const Error& e) {
            // Kept and thrown after closing, so the caller gets the first error and the file is
            // closed either way.
            failure = e;
        }
        close_quietly();
        if (failure) throw *failure;
        return;
    }
    std::optional<Error> failure;
    try {
        // The buffer must go out before the seek; its bytes would otherwise land at the start of
        // the file.
        write_out();
        if (::lseek(fd_, 0, SEEK_SET) < 0) throw Error(os_error_text(errno));
        // The same 44 bytes long as the header written at open, so it replaces that one without
        // touching the sound data.
        const int error = write_all(fd_, wav_header(data_bytes_));
        if (error) throw Error(os_error_text(error));
    } catch (const Error& e) {
        failure = e;
        buffer_.clear();  // what failed to go out is not written again at close
    }
    close_quietly();
    if (failure) throw *failure;
}

}  // namespace orvik::audiobook
