#pragma once
// Files of every kind a command may be told to write to, for the tests of how
// files are written: FIFOs with and without a reader, private device nodes
// (never the system's own /dev entries, which a faulty write would replace for
// every program on the machine), sockets, and what lies at a path afterwards.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace pelg::test_support {

/// What is at the path itself (a final link not followed): "missing", "file",
/// "directory", "link", "fifo", "character device", "socket" or "other".
inline std::string kindAt(const std::string& path) {
  struct ::stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "character device";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "other";
}

/// The inode number at the path (following links), 0 when there is none: a
/// file replaced by a rename gets another one.
inline unsigned long long inodeAt(const std::string& path) {
  struct ::stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

/// A node of the memory devices: minor 3 discards what is written, minor 7 is
/// always full. Needs the right to make devices: false without it.
inline bool makeMemoryDevice(const std::string& path, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

/// A FIFO with its reading end open (without waiting for a writer), so that a
/// writer neither waits nor blocks while its bytes fit in the pipe.
class FIFOReader {
 public:
  explicit FIFOReader(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) == 0) fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~FIFOReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FIFOReader(const FIFOReader&) = delete;
  FIFOReader& operator=(const FIFOReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  /// Everything written so far.
  std::string drain() {
    std::string got;
    char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    return got;
  }

 private:
  int fd_ = -1;
};

/// A listening socket bound at the path, closed when this goes.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) {
    struct ::sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const struct ::sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace pelg::test_support
