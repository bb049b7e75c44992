#include "platform/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/ending_signals.h"
#include "platform/files.h"
#include "platform/owned_fd.h"
#include "platform/quote.h"

namespace pelg::files {

namespace {

constexpr std::string_view kOtherKind = "not a regular file, a character device or a FIFO";

std::atomic<WriteHook> writeHook{nullptr};

void step(WriteStep at, const std::string& path) {
  if (WriteHook hook = writeHook.load()) hook(at, path);
}

Error notWritable(const std::string& path, std::string_view what) {
  return Error("write " + path + ": " + std::string(what));
}

// A project holds files: a device or FIFO in it (as an archive unpacked by root may
// leave) is never written into.
Error notAProjectFile(const std::string& path, mode_t mode) {
  return notWritable(path, std::string(files::specialKind(mode)) +
                               ", not a regular file; pelg writes only regular files in the project");
}

// A character device or a FIFO takes the bytes where it is. Opened without
// waiting, so that a FIFO nobody reads cannot hold the program (and a socket
// is never opened); the kind is checked again on the open descriptor, so that
// a file put in its place meanwhile is not written over in part. name is taken
// in the directory dirFd (AT_FDCWD: the working directory), through a final
// link only when follow.
Status writeInPlace(int dirFd, const std::string& name, const std::string& path, std::string_view bytes,
                    bool follow) {
  struct ::stat st;
  if (::fstatat(dirFd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return systemError("stat", path, errno);
  }
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) return notWritable(path, kOtherKind);
  int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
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

// The temporary file being written, as the signal handler sees it: its directory
// and name in a fixed buffer (a handler may not allocate), and a state that lets
// the handler read them only once they are whole.
enum PendingState : int { Free, Filling, Held };
std::atomic<int> pendingState{Free};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the state");
int pendingDir = -1;
char pendingName[NAME_MAX + 1];

// Holds a temporary name for the handler from before the file is made until it
// is renamed or removed; a name that does not fit, or a write while another
// holds the buffer, goes without.
class PendingTemp {
 public:
  PendingTemp() = default;
  ~PendingTemp() { release(); }
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;

  void hold(int dirFd, const std::string& name) {
    int expected = Free;
    if (held_ || name.size() >= sizeof pendingName || !pendingState.compare_exchange_strong(expected, Filling)) return;
    pendingDir = dirFd;
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    pendingState.store(Held);
    held_ = true;
  }
  void release() {
    if (held_) pendingState.store(Free);
    held_ = false;
  }

 private:
  bool held_ = false;
};

// The cleanup of the ending signals (only async-signal-safe calls): the
// temporary file being written goes.
void removePendingTemp() noexcept {
  int saved = errno;
  if (pendingState.load() == Held) (void)::unlinkat(pendingDir, pendingName, 0);
  errno = saved;
}

// The temporary file of one replacement, removed on every way out but its
// rename over the file it replaces (a throw between included).
class TemporaryFile {
 public:
  TemporaryFile(int dirFd, std::string name) : dirFd_(dirFd), name_(std::move(name)) {}
  ~TemporaryFile() {
    if (!renamed_) (void)::unlinkat(dirFd_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& name() const { return name_; }
  void renamed() { renamed_ = true; }

 private:
  int dirFd_;
  std::string name_;
  bool renamed_ = false;
};

// Writes the bytes as name in the open directory dirFd (named dirPath in
// errors): a temporary file made there exclusively, flushed, given mode and
// renamed over name, which is replaced and never followed. The temporary name
// is held for the signal handler before its file exists.
Status replaceAt(int dirFd, const std::string& dirPath, const std::string& name, std::string_view bytes,
                 unsigned mode, std::string_view tempPrefix, std::string_view tempSuffix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<unsigned long> pick(0, 4294967295ul);
  signals::setCleanup(signals::Cleanup::TemporaryFile, removePendingTemp);
  PendingTemp pending;
  std::string tempName;
  OwnedFd file;
  for (int attempt = 0; attempt < 10000 && file.get() < 0; ++attempt) {
    tempName = std::string(tempPrefix) + std::to_string(pick(rng)) + std::string(tempSuffix);
    // The name is recorded and its file made, or the name given up when another
    // file has it, as one step that an ending signal here cannot split.
    signals::Blocked quiet;
    pending.hold(dirFd, tempName);
    file.reset(::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() >= 0) break;
    int code = errno;
    pending.release();
    if (code != EEXIST) return systemError("open", join(dirPath, tempName), code);
  }
  if (file.get() < 0) {
    return systemError("open", join(dirPath, std::string(tempPrefix) + "*" + std::string(tempSuffix)), EEXIST);
  }
  TemporaryFile temporary(dirFd, tempName);
  const std::string tempPath = join(dirPath, tempName);
  step(WriteStep::TemporaryMade, tempPath);

  Status status = writeAll(file.get(), bytes, tempPath);
  // The data must be on disk before the rename makes it the file's content.
  if (status) status = sync(file.get(), tempPath);
  if (status && ::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) status = systemError("chmod", tempPath, errno);
  Status closed = close(file.release(), tempPath);
  if (status) status = closed;
  if (status && ::renameat(dirFd, tempName.c_str(), dirFd, name.c_str()) != 0) {
    status = systemError("rename", tempPath + " " + join(dirPath, name), errno);
  }
  if (status) temporary.renamed();
  return status;
}

// Opens root, then the first count parts below it one directory at a time,
// each without following a link (made first when missing and make), so that
// the descriptor given is the directory that the walk saw.
Result<OwnedFd> openBelow(const std::string& root, const std::vector<std::string>& parts, size_t count, bool make) {
  OwnedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 && errno == ENOENT && make) {
    // A project made now (init): its folder is the user's to name, links and all.
    if (Status made = mkdirAll(root, 0755); !made) return made.error();
    dir.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (dir.get() < 0) return systemError("open", root, errno);
  step(WriteStep::DirectoryOpened, ".");
  std::string walked;
  for (size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    walked = walked.empty() ? parts[i] : walked + "/" + parts[i];
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir.get(), name, kFlags);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST) return systemError("mkdir", join(root, walked), errno);
      next = ::openat(dir.get(), name, kFlags);
    }
    if (next < 0) {
      int code = errno;
      struct ::stat st;
      if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return linkInProject(root, walked);
      }
      return systemError("open", join(root, walked), code);
    }
    dir.reset(next);
    step(WriteStep::DirectoryOpened, walked);
  }
  return dir;
}

// saveProjectFile for the cleaned path rel below the absolute root.
Status saveBelow(const std::string& root, const std::string& rel, std::string_view bytes, unsigned mode,
                 bool makeDirs) {
  const std::string path = join(root, rel);
  std::vector<std::string> parts = pathParts(rel);
  if (parts.empty()) return systemError("write", path, EISDIR);
  auto dir = openBelow(root, parts, parts.size() - 1, makeDirs);
  if (!dir) return dir.error();
  const std::string& name = parts.back();
  const std::string dirPath = files::dir(path);
  struct ::stat st;
  const bool missing = ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
  if (missing && errno != ENOENT) return systemError("stat", path, errno);
  if (missing || S_ISREG(st.st_mode)) {
    // A regular file keeps its permission bits; a new one is given mode.
    unsigned kept = missing ? mode : static_cast<unsigned>(st.st_mode) & 0777u;
    return replaceAt(dir->get(), dirPath, name, bytes, kept, "." + name + ".", ".tmp");
  }
  if (S_ISLNK(st.st_mode)) return linkInProject(root, rel);
  if (S_ISDIR(st.st_mode)) return systemError("write", path, EISDIR);
  return notAProjectFile(path, st.st_mode);
}

}  // namespace

ScopedSeam<WriteHook> setWriteHookForTests(WriteHook hook) {
  return {[](WriteHook next) { return writeHook.exchange(next); }, hook};
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode, std::string_view tempPrefix,
                   std::string_view tempSuffix) {
  const std::string dirPath = dir(path);
  OwnedFd dirFd(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return systemError("open", dirPath, errno);
  return replaceAt(dirFd.get(), dirPath, base(path), bytes, mode, tempPrefix, tempSuffix);
}

Status saveFile(const std::string& path, std::string_view bytes, unsigned mode) {
  auto info = stat(path);
  if (!info) {
    if (!isNotExist(info.error())) return info.error();
    if (auto entry = lstat(path); entry && entry->Type == FileType::Symlink) {
      char text[PATH_MAX];
      ssize_t n = ::readlink(path.c_str(), text, sizeof text);
      return notWritable(path, "a symbolic link to a file that does not exist (" +
                                   quote(std::string_view(text, n < 0 ? 0 : static_cast<size_t>(n))) + ")");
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
      return writeInPlace(AT_FDCWD, path, path, bytes, true);
  }
}

Status saveProjectFile(const std::string& root, const std::string& path, std::string_view bytes, unsigned mode,
                       bool makeDirs) {
  auto part = projectPart(root, path);
  if (!part) return part.error();
  if (!*part) {
    if (makeDirs) {
      if (Status made = mkdirAll(dir(path), 0755); !made) return made;
    }
    return saveFile(path, bytes, mode);
  }
  auto absRoot = abs(root);
  if (!absRoot) return absRoot.error();
  return saveBelow(*absRoot, **part, bytes, mode, makeDirs);
}

Status checkProjectFileKind(const std::string& path) {
  struct ::stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status();
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return Status();
  return notAProjectFile(path, st.st_mode);
}

Status makeProjectDir(const std::string& root, const std::string& path) {
  auto part = projectPart(root, path);
  if (!part) return part.error();
  if (!*part) return mkdirAll(path, 0755);
  auto absRoot = abs(root);
  if (!absRoot) return absRoot.error();
  std::vector<std::string> parts = pathParts(**part);
  auto made = openBelow(*absRoot, parts, parts.size(), true);
  return made ? Status() : Status(made.error());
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
