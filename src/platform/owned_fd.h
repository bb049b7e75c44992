#pragma once
// A file descriptor closed on every way out.

#include <unistd.h>

#include <utility>

namespace pelg::files {

/// Owns a descriptor (-1 for none) and closes it when destroyed or replaced;
/// a close that must be reported is made by whoever takes it with release.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  /// Closes the descriptor held and holds fd.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Gives the descriptor up unclosed.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace pelg::files
