#pragma once
// One open file descriptor, closed when its owner goes away.
#include <utility>

#include <unistd.h>

namespace orvik {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const noexcept { return fd_; }
    //! Gives up ownership without closing.
    int release() noexcept { return std::exchange(fd_, -1); }
    //! Closes now; the result of close(2) (0 when nothing was open).
    int close() noexcept { return fd_ >= 0 ? ::close(release()) : 0; }

private:
    int fd_;
};

}  // namespace orvik
