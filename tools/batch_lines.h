#pragma once
// The lines of `orvik-invoke --batch`: the stream cut into lines where they
// lie, and a line read into the members that make its request. The tool
// and its fuzz target share them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "base/document_arena.h"
#include "dispatch/invoke.h"
#include "json/value.h"

namespace orvik::invoke_tool {

// A line of the batch input, and what keeps its text alive.
struct InputLine {
    std::string_view text;
    std::shared_ptr<const void> owner;
};

// The members of a batch line that make its request; each as the last of
// its key, as reading the line into a value would keep it.
struct BatchLine {
    std::optional<json::Value> cmd;
    std::optional<dispatch::ArgsPlace> args;
    std::optional<json::Value> body_file;
    std::optional<json::Value> headers;
    std::optional<json::Value> answer_file;
};

// Reads a batch line as json::parse would (the same errors at the same
// places), taking only the place of "args" in it, so that the arguments are
// read from the line itself.
BatchLine read_batch_line(std::string_view line);

// Bytes read from the stream, in one block of the heap (on huge pages when
// it is large, see base/document_arena.h).
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t capacity)
        : data_(static_cast<char*>(document_arena::heap_allocate(capacity))), capacity_(capacity) {}
    ~ReadBuffer() { document_arena::heap_free(data_); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size = 0;

private:
    char* data_;
    std::size_t capacity_;
};

// The lines of a stream, read a block at a time into one buffer and handed
// on where they lie: a line of any length costs one pass to find its end.
// Before each block, the part of a line read so far moves to the front of the
// buffer (unless the last line still holds it; a full buffer held or not
// makes way for a larger one), so that the memory written stays about the
// longest line and a block, whatever the stream's length: fresh memory costs
// more to fault in than to fill. The buffer's room beyond that is only
// address space until it is written: from a file, it is the rest of the file
// (up to kWholeFile), so that a long line never moves to a larger buffer.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) file_size_ = st.st_size;
        buffer_ = std::make_shared<ReadBuffer>(std::clamp(unread_in_file() + 1, 2 * kBlock, kWholeFile));
    }

    // The next line without its line break (the last one may lack it);
    // false at the end of the stream.
    bool next(InputLine& line) {
        for (;;) {
            char* const data = buffer_->data();
            const void* found = std::memchr(data + searched_, '\n', buffer_->size - searched_);
            if (found != nullptr) {
                const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
                take_line(line, end, end + 1);
                return true;
            }
            searched_ = buffer_->size;
            if (!read_more()) {
                if (start_ == buffer_->size) return false;
                take_line(line, buffer_->size, buffer_->size);
                return true;
            }
        }
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    static constexpr std::size_t kWholeFile = std::size_t{64} << 20;

    // What the file holds beyond the stream's place (none for a stream that
    // is not a file, or a file that grew past the size it had at the start).
    std::size_t unread_in_file() const {
        if (file_size_ == 0) return 0;
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        return at >= 0 && at <= file_size_ ? static_cast<std::size_t>(file_size_ - at) : 0;
    }

    // The line [start_, end), the next one beginning at `next`.
    void take_line(InputLine& line, std::size_t end, std::size_t next) {
        line.text = std::string_view(buffer_->data() + start_, end - start_);
        line.owner = buffer_;
        start_ = searched_ = next;
    }

    // Reads up to a block of what the stream has now after the part of a
    // line read so far; false at the stream's end (or on an error, which ends
    // it too).
    bool read_more() {
        if (eof_) return false;
        make_room();
        const std::size_t room = std::min(kBlock, buffer_->capacity() - buffer_->size);  // not 0
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_->data() + buffer_->size, room);
            if (n > 0) {
                buffer_->size += static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0 || errno != EINTR) {
                eof_ = true;
                return false;
            }
        }
    }

    // Room after the part of a line read so far, which first moves to the
    // front of the buffer unless the last line still holds it. A buffer that
    // is full makes way for a larger one.
    void make_room() {
        const std::size_t pending = buffer_->size - start_;
        const bool held = buffer_.use_count() > 1;
        if (!held && start_ > 0) {
            std::memmove(buffer_->data(), buffer_->data() + start_, pending);
            buffer_->size = pending;
            searched_ -= start_;
            start_ = 0;
        }
        if (buffer_->size < buffer_->capacity()) return;
        const std::size_t capacity =
            std::max({2 * buffer_->capacity(), pending + kBlock, pending + unread_in_file() + 1});
        auto fresh = std::make_shared<ReadBuffer>(capacity);
        std::memcpy(fresh->data(), buffer_->data() + start_, pending);
        buffer_ = std::move(fresh);
        buffer_->size = pending;
        searched_ -= start_;
        start_ = 0;
    }

    int fd_;
    off_t file_size_ = 0;  // when the stream is a file
    std::shared_ptr<ReadBuffer> buffer_;
    std::size_t start_ = 0;     // where the next line begins in the buffer
    std::size_t searched_ = 0;  // from start_ up to here, the buffer holds no line break
    bool eof_ = false;
};


}  // namespace orvik::invoke_tool
