#include "platform/atomic_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"

namespace pelg::files {

namespace {

constexpr std::string_view kOtherKind = "not a regular file, a character device or a FIFO";

Error notWritable(const std::string& path, std::string_view what) {
  return Error("write " + path + ": " + std::string(what));
}

// A character device or a FIFO takes the bytes where it is. Opened without
// waiting, so that a FIFO nobody reads cannot hold the program (and a socket
// is never opened); the kind is checked again on the open descriptor, so that
// a file put in its place meanwhile is not written over in part.
Status writeInPlace(const std::string& path, std::string_view bytes) {
  struct ::stat st;
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) return notWritable(path, kOtherKind);
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENXIO) return notWritable(path, "no process reads this FIFO");
    return systemError("open", path, errno);
  }
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return systemError("stat", path, code);
  }
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return notWritable(path, kOtherKind);
  }
  // The reader is there now; the bytes go to it at its pace.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  Status written = writeAll(fd, bytes, path);
  Status closed = close(fd, path);
  return written ? closed : written;
}

// The temporary file being written, as the signal handler sees it: a fixed
// buffer (a handler may not allocate) and a state that lets the handler read it
// only once it is whole.
enum PendingState : int { Free, Filling, Held };
std::atomic<int> pendingState{Free};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the state");
char pendingPath[PATH_MAX];

// Holds the temporary path for the handler while it exists; a path that does not
// fit, or a write while another holds the buffer, goes without.
class PendingTemp {
 public:
  explicit PendingTemp(const std::string& path) {
    int expected = Free;
    if (path.size() >= sizeof pendingPath || !pendingState.compare_exchange_strong(expected, Filling)) return;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    pendingState.store(Held);
    held_ = true;
  }
  ~PendingTemp() {
    if (held_) pendingState.store(Free);
  }
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;

 private:
  bool held_ = false;
};

// Only async-signal-safe calls: the file goes, then the signal's own action
// ends the process once the handler returns (the signal is blocked until then).
void removePendingTemp(int signal) {
  int saved = errno;
  if (pendingState.load() == Held) (void)::unlink(pendingPath);
  // Put in front of the handler that ends the running programs, it ends them itself.
  process::endRunningPrograms();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  (void)::raise(signal);
  errno = saved;
}

}  // namespace

void removeTemporaryFileOnSignals() {
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = removePendingTemp;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    (void)::sigaction(signal, &handler, nullptr);
  }
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode, std::string_view tempPrefix,
                   std::string_view tempSuffix) {
  auto temp = createTemp(dir(path), tempPrefix, tempSuffix);
  if (!temp) return temp.error();
  const std::string tempPath = temp->Path;
  PendingTemp pending(tempPath);

  Status status = writeAll(temp->Fd, bytes, tempPath);
  // The data must be on disk before the rename makes it the file's content.
  if (status) status = sync(temp->Fd, tempPath);
  Status closed = close(temp->Fd, tempPath);
  if (status) status = closed;
  if (status) status = chmod(tempPath, mode);
  if (status) status = rename(tempPath, path);
  if (!status) (void)remove(tempPath);
  return status;
}

Status saveFile(const std::string& path, std::string_view bytes, unsigned mode) {
  auto info = stat(path);
  if (!info) {
    if (!isNotExist(info.error())) return info.error();
    if (auto entry = lstat(path); entry && entry->Type == FileType::Symlink) {
      return notWritable(path, "a symbolic link to a file that does not exist");
    }
    return replaceFile(path, bytes, mode, "." + base(path) + ".", ".tmp");
  }
  switch (info->Type) {
    case FileType::Regular: {
      // The file itself is replaced, in its own directory; the links that lead to it stay.
      auto target = realPath(path);
      if (!target) return target.error();
      return replaceFile(*target, bytes, info->Perm, "." + base(*target) + ".", ".tmp");
    }
    case FileType::Directory:
      return systemError("write", path, EISDIR);
    default:
      return writeInPlace(path, bytes);
  }
}

unsigned modeOr(const std::string& path, unsigned fallback) {
  auto info = stat(path);
  return info ? info->Perm : fallback;
}

Status removeTree(const std::string& path) {
  auto top = lstat(path);
  if (!top) return isNotExist(top.error()) ? Status() : Status(top.error());
  if (top->Type != FileType::Directory) return remove(path);

  // Depth first without recursion: a directory is removed once its entries are.
  struct Pending {
    std::string Path;
    bool Emptied;
  };
  std::vector<Pending> stack{{path, false}};
  while (!stack.empty()) {
    if (stack.back().Emptied) {
      if (Status s = remove(stack.back().Path); !s) return s;
      stack.pop_back();
      continue;
    }
    stack.back().Emptied = true;
    std::string current = stack.back().Path;
    auto names = readDir(current);
    if (!names) return names.error();
    for (const std::string& name : *names) {
      std::string child = join(current, name);
      auto info = lstat(child);
      if (!info) {
        if (isNotExist(info.error())) continue;
        return info.error();
      }
      if (info->Type == FileType::Directory) {
        stack.push_back({std::move(child), false});
      } else if (Status s = remove(child); !s) {
        return s;
      }
    }
  }
  return Status();
}

}  // namespace pelg::files
