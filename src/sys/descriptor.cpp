/*
 * Closes the owned descriptor at most once: release, close and a move all leave -1 behind, which
 * the destructor skips.
 */
#include "sys/descriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zelvo {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() {
    return std::exchange(fd_, -1);
}

int FileDescriptor::close() {
    // Cleared before the call, so a failed close is not tried again.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace zelvo
