// A file descriptor owned by one object and closed when it goes, so that no early return leaks
// one.
#pragma once

namespace zelvo {

class FileDescriptor {
  public:
    FileDescriptor() : fd_(-1) {}
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release();
    // Closes now so that a failure can be reported; returns the errno or 0.
    int close();

  private:
    int fd_;
};

}  // namespace zelvo
