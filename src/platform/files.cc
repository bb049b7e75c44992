#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>

#include "platform/owned_fd.h"
#include "platform/quote.h"
#include "platform/utf8.h"

namespace pelg::files {

namespace {

// The system's reason in lower case, the way error texts read elsewhere in messages.
std::string reason(int code) {
  std::string text = std::strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

FileInfo infoOf(const struct ::stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) info.Type = FileType::Regular;
  else if (S_ISDIR(st.st_mode)) info.Type = FileType::Directory;
  else if (S_ISLNK(st.st_mode)) info.Type = FileType::Symlink;
  else info.Type = FileType::Other;
  info.Perm = static_cast<unsigned>(st.st_mode) & 0777u;
  info.Size = static_cast<long long>(st.st_size);
  return info;
}

// A path the system would end at its NUL: refused before any call, named in quotes.
bool cutShort(const std::string& path) { return path.find('\0') != std::string::npos; }

Error cutShortError(std::string_view op, const std::string& path) { return systemError(op, quote(path), EINVAL); }

// The path rel below base when target lies there ("." for base itself).
std::optional<std::string> below(const std::string& base, const std::string& target) {
  auto inside = files::rel(base, target);
  if (!inside || climbsOut(*inside)) return std::nullopt;
  return *inside;
}

}  // namespace

Status checkOutsidePath(std::string_view path) {
  for (size_t pos = 0; pos < path.size();) {
    auto b = static_cast<unsigned char>(path[pos]);
    if (b < 0x20 || b == 0x7f) return Error(quote(path) + ": a path may not hold control characters");
    if (b < 0x80) {
      ++pos;
      continue;
    }
    utf8::Rune rune = utf8::decode(path, pos);
    if (rune.Size > 1 && rune.Cp >= 0x80 && rune.Cp <= 0x9f) {
      return Error(quote(path) + ": a path may not hold control characters");
    }
    pos += rune.Size;
  }
  return {};
}

namespace {

// What a link's text says, for a link that cannot be resolved.
std::string linkText(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Why the link at path leads nowhere, after its text: resolving it failed with failure.
std::string nowhere(const Error& failure) {
  if (isNotExist(failure)) return ", which does not exist";
  const SystemError* detail = failure.find<SystemError>();
  return ", which cannot be resolved (" + (detail != nullptr ? reason(detail->Code) : failure.message()) + ")";
}

}  // namespace

Result<std::optional<LinkOut>> linkOut(const std::string& root, const std::string& rel) {
  std::string cleaned = clean(rel);
  if (cleaned == ".") return std::optional<LinkOut>();
  // A part that is no link stays where its parent resolves; only links can lead
  // out, so the root is resolved only once a link is met: most paths hold none.
  std::optional<std::string> resolvedRoot;
  for (size_t end = 0; end != std::string::npos;) {
    end = cleaned.find('/', end + 1);
    std::string part = cleaned.substr(0, end);
    std::string at = join(root, part);
    auto entry = lstat(at);
    if (!entry) return std::optional<LinkOut>();
    if (entry->Type != FileType::Symlink) continue;
    auto resolved = realPath(at);
    if (!resolved) return Error(quote(part) + ": a symbolic link to " + quote(linkText(at)) + nowhere(resolved.error()));
    if (!resolvedRoot) {
      auto r = realPath(root);
      resolvedRoot = r ? *r : root;
    }
    if (!below(*resolvedRoot, *resolved)) return std::optional<LinkOut>(LinkOut{part, *resolved});
  }
  return std::optional<LinkOut>();
}

namespace {

std::string joinParts(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.append("/").append(parts[i]);
  return out.empty() ? std::string("/") : out;
}

}  // namespace

std::vector<std::string> pathParts(std::string_view path) {
  std::vector<std::string> parts;
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = j + 1;
  }
  return parts;
}

Result<std::optional<std::string>> projectPart(const std::string& root, const std::string& path) {
  if (cutShort(path)) return cutShortError("open", path);
  std::string raw = path;
  if (!isAbs(raw)) {
    auto wd = cwd();
    if (!wd) return wd.error();
    raw = *wd + "/" + raw;
  }
  // Cleaned lexically only where that is what the system does: "x/.." is x's
  // parent only when x is no link.
  std::vector<std::string> parts = pathParts(raw);
  std::vector<std::string> kept;
  for (const std::string& part : parts) {
    if (part != "..") {
      kept.push_back(part);
      continue;
    }
    if (kept.empty()) continue;
    std::string at = joinParts(kept, kept.size());
    if (auto entry = lstat(at); entry && entry->Type == FileType::Symlink) {
      auto resolved = realPath(at);
      return Error(quote(path) + ": \"..\" after the symbolic link " + quote(at) + " (to " +
                   quote(resolved ? *resolved : linkText(at)) + "); pelg writes nothing through a link");
    }
    kept.pop_back();
  }
  const std::string lexical = joinParts(kept, kept.size());

  auto absRoot = abs(root);
  if (!absRoot) return absRoot.error();
  if (auto inside = below(*absRoot, lexical)) return std::optional<std::string>(*inside);
  auto realRoot = realPath(*absRoot);
  if (!realRoot) return std::optional<std::string>();
  if (auto inside = below(*realRoot, lexical)) return std::optional<std::string>(*inside);
  // Named through a link to the project folder: the rest of the way is the project's.
  for (size_t count = 1; count < kept.size(); ++count) {
    std::string prefix = joinParts(kept, count);
    if (!lstat(prefix)) break;
    auto resolved = realPath(prefix);
    if (resolved && *resolved == *realRoot) {
      std::vector<std::string> rest(kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end());
      return std::optional<std::string>(joinParts(rest, rest.size()).substr(1));
    }
  }
  return std::optional<std::string>();
}

Error linkInProject(const std::string& root, const std::string& link) {
  std::string at = join(root, link);
  auto resolved = realPath(at);
  if (!resolved) {
    return Error(quote(link) + ": a symbolic link to " + quote(linkText(at)) + nowhere(resolved.error()) +
                 "; pelg writes nothing through a link in the project");
  }
  auto realRoot = realPath(root);
  if (realRoot && !below(*realRoot, *resolved)) {
    return Error(quote(link) + ": a symbolic link to " + quote(*resolved) +
                 ", outside the project; pelg writes nothing through it");
  }
  return Error(quote(link) + ": a symbolic link to " + quote(*resolved) +
               "; pelg writes nothing through a link in the project");
}

Status checkLinksWithin(const std::string& root, const std::string& path) {
  auto part = projectPart(root, path);
  if (!part) return part.error();
  if (!*part) return {};
  std::vector<std::string> parts = pathParts(**part);
  std::string walked;
  for (const std::string& name : parts) {
    walked = walked.empty() ? name : walked + "/" + name;
    auto entry = lstat(join(root, walked));
    if (!entry) return {};  // nothing is there yet, so no link either
    if (entry->Type == FileType::Symlink) return linkInProject(root, walked);
  }
  return {};
}

Error systemError(std::string_view op, std::string_view path, int code) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(reason(code));
  return Error(std::move(text), std::make_shared<const SystemError>(code));
}

bool isNotExist(const Error& error) {
  if (&error.root() != &error) return false;  // wrapped: no longer the file system's own error
  const SystemError* d = error.find<SystemError>();
  return d != nullptr && d->Code == ENOENT;
}

Result<FileInfo> stat(const std::string& path) {
  if (cutShort(path)) return cutShortError("stat", path);
  struct ::stat st;
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  return infoOf(st);
}

Result<FileInfo> lstat(const std::string& path) {
  if (cutShort(path)) return cutShortError("lstat", path);
  struct ::stat st;
  if (::lstat(path.c_str(), &st) != 0) return systemError("lstat", path, errno);
  return infoOf(st);
}

std::string_view specialKind(unsigned mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

bool isDir(const std::string& path) {
  auto info = stat(path);
  return info.ok() && info->Type == FileType::Directory;
}

namespace {

// Whether a file system is one the kernel makes up of its own state (proc,
// sysfs, cgroups, tracing, devpts and the like, and autofs, whose reading
// mounts): it holds no one's files, some of it has no end (a file of proc
// reads on where its size says 0), and a walk that wanders into it (a rules
// directory of "/") would never finish.
bool kernelFileSystem(const struct ::statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case USBDEVICE_SUPER_MAGIC:
    case AUTOFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool openOnKernelFileSystem(int fd) {
  struct ::statfs fs;
  return ::fstatfs(fd, &fs) == 0 && kernelFileSystem(fs);
}

int64_t effectiveLimit(int64_t limit) { return limit > 0 ? limit : kDefaultReadLimit; }

Error tooLarge(const std::string& path, int64_t limit) {
  return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes (the limit set by " +
               std::string(kReadLimitSetting) + ")");
}

std::atomic<ReadFileHook>& readFileHook() {
  static std::atomic<ReadFileHook> hook{nullptr};
  return hook;
}

}  // namespace

ScopedSeam<ReadFileHook> setReadFileHookForTests(ReadFileHook hook) {
  return {[](ReadFileHook next) { return readFileHook().exchange(next); }, hook};
}

bool onKernelFileSystem(const std::string& path) {
  if (cutShort(path)) return false;
  struct ::statfs fs;
  return ::statfs(path.c_str(), &fs) == 0 && kernelFileSystem(fs);
}

bool onKernelFileSystem(int fd) { return openOnKernelFileSystem(fd); }

Result<std::string> readFile(const std::string& path, int64_t limit) {
  if (ReadFileHook hook = readFileHook().load()) hook(path);
  if (cutShort(path)) return cutShortError("open", path);
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
  OwnedFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.get() < 0) return systemError("open", path, errno);
  struct ::stat st;
  if (::fstat(f.get(), &st) != 0) return systemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return systemError("read", path, EISDIR);
  // Devices, FIFOs and sockets can be endless (/dev/zero) or never end (a FIFO).
  if (!S_ISREG(st.st_mode)) return Error("read " + path + ": not a regular file");
  if (openOnKernelFileSystem(f.get())) return Error("read " + path + ": " + std::string(kKernelFile) + "; not read");
  limit = effectiveLimit(limit);
  if (static_cast<int64_t>(st.st_size) > limit) return tooLarge(path, limit);
  if (int flags = ::fcntl(f.get(), F_GETFL); flags >= 0) ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read", path, errno);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (static_cast<int64_t>(data.size()) + n > limit) return tooLarge(path, limit);
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

Result<std::string> readStream(std::istream& in, std::string_view name, int64_t limit) {
  limit = effectiveLimit(limit);
  std::string data;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    if (static_cast<int64_t>(data.size()) + n > limit) {
      return Error(std::string(name) + ": larger than " + std::to_string(limit) + " bytes (the limit set by " +
                   std::string(kReadLimitSetting) + ")");
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  if (in.bad()) return Error("cannot read " + std::string(name));
  return data;
}

Status writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  if (cutShort(path)) return cutShortError("open", path);
  OwnedFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (f.get() < 0) return systemError("open", path, errno);
  if (Status s = writeAll(f.get(), bytes, path); !s) return s;
  return close(f.release(), path);
}

void walk(const std::string& root, const std::function<bool(const WalkEntry&)>& enter,
          const std::function<void(const WalkEntry&)>& visit,
          const std::function<void(const Error&)>& onError) {
  walk(root, enter, visit, WalkHooks{onError, nullptr, nullptr});
}

namespace {

// A directory's entries with their types as the directory lists them
// (DT_UNKNOWN where it does not), sorted by name. The names are kept in one
// buffer and sorted as views, so that a directory of a million entries is not
// a million strings moved about.
struct TypedDir {
  std::string Names;
  struct Entry {
    size_t At, Size;
    unsigned char Listed;
  };
  std::vector<Entry> Entries;
  std::string_view name(const Entry& e) const { return std::string_view(Names).substr(e.At, e.Size); }
};

// A directory's entries; with refuseKernel, a directory on a kernel file system
// (kernelFileSystem) is an error, as a walk tells it.
Result<TypedDir> readTypedDir(const std::string& path, bool refuseKernel = false) {
  if (cutShort(path)) return cutShortError("open", path);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(path.c_str()), ::closedir);
  if (!d) return systemError("open", path, errno);
  if (refuseKernel && openOnKernelFileSystem(::dirfd(d.get()))) {
    return Error("walk " + path + ": a file system of the kernel (proc, sysfs and the like); not walked");
  }
  TypedDir dir;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return systemError("readdir", path, errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    dir.Entries.push_back({dir.Names.size(), name.size(), e->d_type});
    dir.Names.append(name);
  }
  std::sort(dir.Entries.begin(), dir.Entries.end(),
            [&](const TypedDir::Entry& a, const TypedDir::Entry& b) { return dir.name(a) < dir.name(b); });
  return dir;
}

}  // namespace

Result<std::vector<std::string>> readDir(const std::string& path) {
  Result<TypedDir> dir = readTypedDir(path);
  if (!dir) return dir.error();
  std::vector<std::string> names;
  names.reserve(dir->Entries.size());
  for (const TypedDir::Entry& e : dir->Entries) names.emplace_back(dir->name(e));
  return names;
}

void walk(const std::string& root, const std::function<bool(const WalkEntry&)>& enter,
          const std::function<void(const WalkEntry&)>& visit, const WalkHooks& hooks) {
  const auto& onError = hooks.OnError;
  if (!isDir(root)) return;
  // An explicit stack of pending entries, so that a deep tree cannot exhaust the call stack.
  // Entries are pushed in reverse order so that they come off in byte order, depth first.
  // The paths of an entry are made when it comes off the stack, from its
  // directory's, which are kept until the walk ends.
  struct Directory {
    std::string Path, Rel;
  };
  std::vector<Directory> directories;
  struct Pending {
    size_t Directory;
    std::string Name;
    unsigned char Listed;  // the type the directory gave
  };
  std::vector<Pending> stack;
  auto pushChildren = [&](const std::string& path, const std::string& rel) {
    auto listed = readTypedDir(path, true);
    if (!listed) {
      if (onError) onError(listed.error());
      return;
    }
    directories.push_back({path, rel});
    stack.reserve(stack.size() + listed->Entries.size());
    for (auto it = listed->Entries.rbegin(); it != listed->Entries.rend(); ++it) {
      stack.push_back({directories.size() - 1, std::string(listed->name(*it)), it->Listed});
    }
  };
  pushChildren(root, "");
  while (!stack.empty() && !(hooks.Done && hooks.Done())) {
    Pending pending = std::move(stack.back());
    stack.pop_back();
    const Directory& in = directories[pending.Directory];
    struct {
      std::string Path, Rel, Name;
      unsigned char Listed;
    } p{join(in.Path, pending.Name), in.Rel.empty() ? pending.Name : in.Rel + "/" + pending.Name,
        std::move(pending.Name), pending.Listed};
    // The type the directory listed saves a status call per entry; a path the
    // system would refuse as too long is told without trying it.
    FileType type = FileType::Other;
    int code = p.Path.size() >= PATH_MAX ? ENAMETOOLONG : 0;
    if (code == 0 && p.Listed == DT_REG) {
      type = FileType::Regular;
    } else if (code == 0 && p.Listed == DT_DIR) {
      type = FileType::Directory;
    } else if (code == 0 && p.Listed == DT_LNK) {
      type = FileType::Symlink;
    } else if (code == 0 && p.Listed != DT_UNKNOWN) {
      type = FileType::Other;
    } else if (struct ::stat st; code == 0 && ::lstat(p.Path.c_str(), &st) == 0) {
      type = infoOf(st).Type;
    } else {
      if (code == 0) code = errno;
      if (code != ENOENT && hooks.OnUnread) hooks.OnUnread(WalkEntry{p.Path, p.Rel, p.Name, FileType::Other}, code);
      continue;
    }
    WalkEntry entry{p.Path, p.Rel, p.Name, type};
    if (type == FileType::Directory) {
      if (enter(entry)) pushChildren(p.Path, p.Rel);
    } else {
      visit(entry);
    }
  }
}

Result<std::string> realPath(const std::string& path) {
  if (cutShort(path)) return cutShortError("realpath", path);
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
  if (!resolved) return systemError("realpath", path, errno);
  return std::string(resolved.get());
}

Status mkdirAll(const std::string& path, unsigned mode) {
  if (cutShort(path)) return cutShortError("mkdir", path);
  std::string p = clean(path);
  // Create from the top down; an element that already exists as a directory is
  // fine, the path itself included.
  std::vector<std::string> chain;
  for (std::string cur = p;; cur = dir(cur)) {
    auto info = stat(cur);
    if (info.ok()) {
      if (info->Type != FileType::Directory) return systemError("mkdir", cur, ENOTDIR);
      break;
    }
    chain.push_back(cur);
    std::string parent = dir(cur);
    if (parent == cur) break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0) {
      int code = errno;
      if (code == EEXIST && isDir(*it)) continue;
      return systemError("mkdir", *it, code);
    }
  }
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  if (cutShort(from) || cutShort(to)) return cutShortError("rename", from + " " + to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return systemError("rename", from + " " + to, errno);
  }
  return {};
}

Status chmod(const std::string& path, unsigned mode) {
  if (cutShort(path)) return cutShortError("chmod", path);
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return systemError("chmod", path, errno);
  return {};
}

Status remove(const std::string& path) {
  if (cutShort(path)) return cutShortError("remove", path);
  if (::remove(path.c_str()) != 0) return systemError("remove", path, errno);
  return {};
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status sync(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return systemError("sync", path, errno);
  return {};
}

Status close(int fd, const std::string& path) {
  if (::close(fd) != 0) return systemError("close", path, errno);
  return {};
}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<ExclusiveLock> lockExclusive(const std::string& path) {
  if (cutShort(path)) return cutShortError("lock", path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  ExclusiveLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return systemError("lock", path, errno);
  }
  return lock;
}

bool isAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s += '/';
  s.append(b);
  return clean(s);
}

std::string dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return clean(path.substr(0, slash + 1));
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

Result<std::string> cwd() {
  std::unique_ptr<char, void (*)(void*)> buffer(::getcwd(nullptr, 0), std::free);
  if (!buffer) return systemError("getwd", ".", errno);
  return std::string(buffer.get());
}

Result<std::string> abs(std::string_view path) {
  if (isAbs(path)) return clean(path);
  auto wd = cwd();
  if (!wd) return wd.error();
  return join(*wd, path);
}

Result<std::string> rel(std::string_view basePath, std::string_view target) {
  std::string b = clean(basePath), t = clean(target);
  if (b == t) return std::string(".");
  if (isAbs(b) != isAbs(t)) {
    return Error("can't make " + t + " relative to " + clean(basePath));
  }
  // Both are clean, so "." stands only for a whole path, which has no parts.
  std::vector<std::string> bs = pathParts(b), ts = pathParts(t);
  size_t common = 0;
  while (common < bs.size() && common < ts.size() && bs[common] == ts[common]) ++common;
  for (size_t k = common; k < bs.size(); ++k) {
    if (bs[k] == "..") return Error("can't make " + t + " relative to " + clean(basePath));
  }
  std::string out;
  for (size_t k = common; k < bs.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = common; k < ts.size(); ++k) {
    if (!out.empty()) out += '/';
    out += ts[k];
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace pelg::files
