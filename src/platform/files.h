#pragma once
// A small file-system layer over POSIX: whole-file reads and writes, status,
// directory walks, symbolic-link resolution, renames and lexical path
// operations. Failures are Errors whose text names the operation and the path
// ("open x: no such file or directory").

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/test_seam.h"

namespace pelg::files {

/// The detail of a file-system error: the errno value of the failed call.
class SystemError : public ErrorDetail {
 public:
  explicit SystemError(int code) : Code(code) {}
  int Code;
};

/// "op path: reason" with the errno value kept as a SystemError detail.
Error systemError(std::string_view op, std::string_view path, int code);
/// Whether the error itself (not an error that wraps it) says that a file does not exist.
bool isNotExist(const Error& error);

/// Whether a path that came from outside (a document, a client, a record) may be
/// used at all: a NUL would cut it short at the system call, so that it names
/// another file, and other control characters (C0, DEL and C1, tab and line feed
/// included) forge what people read about it. Refused: "%q: a path may not hold
/// control characters". Every confinement check runs it first.
Status checkOutsidePath(std::string_view path);

/// A symbolic link on the way from a root down to a path below it that leads out of the root.
struct LinkOut {
  std::string Link;    // the link, relative to the root ("/"-separated, as the path names it)
  std::string Target;  // where it leads: its path with every link resolved
};

/// The first symbolic link on the way from root down to root joined with the
/// cleaned relative path rel (which must not climb out) whose resolution lies
/// outside the resolved root; none when every link that exists on the way stays
/// inside (the parts that do not exist yet lead nowhere). A link that cannot be
/// resolved is an error naming it, its text and why ("%q: a symbolic link to %q,
/// which does not exist", or "..., which cannot be resolved (too many levels of
/// symbolic links)").
/// The one confinement walk of every project path: the checks of proposed paths,
/// of paths joined to a project and of the files commands write.
Result<std::optional<LinkOut>> linkOut(const std::string& root, const std::string& rel);

/// Where a file that a command writes at path (absolute, or relative to the
/// working directory) lies for the project at root: its "/"-separated path below
/// root when it is the project's, none when it lies outside. The project's are
/// the paths below root, named through root as given or as resolved, or through
/// a link outside the project that leads to root itself (a link to the project
/// folder). A ".." that would climb back out of a symbolic link is refused,
/// whatever the path: the system would resolve it where the link leads, not
/// where the path reads ("%q: \"..\" after the symbolic link %q (to %q); pelg
/// writes nothing through a link").
Result<std::optional<std::string>> projectPart(const std::string& root, const std::string& path);

/// The parts of a "/"-separated path, without empty ones and ".".
std::vector<std::string> pathParts(std::string_view path);

/// The refusal of a write through the symbolic link at link (relative to root),
/// naming the link and where it leads: "%q: a symbolic link to %q; pelg writes
/// nothing through a link in the project", or for a link that leads out of it
/// "%q: a symbolic link to %q, outside the project; pelg writes nothing through it",
/// or for one that leads nowhere its text and why ("%q: a symbolic link to %q,
/// which does not exist; pelg writes nothing through a link in the project").
Error linkInProject(const std::string& root, const std::string& link);

/// Whether a file may be written at path as a file of the project at root (see
/// projectPart): a path outside the project is no concern here; one inside is
/// refused (linkInProject) when its last part, or a directory on its way below
/// root, is a symbolic link, wherever the link leads. A check ahead of a write
/// that another program makes; pelg's own writes of project files check as they
/// go (saveProjectFile), so that no change between check and write can redirect
/// them.
Status checkLinksWithin(const std::string& root, const std::string& path);

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType Type = FileType::Other;
  unsigned Perm = 0;  // the nine permission bits
  long long Size = 0;
};

/// Status of the file, following symbolic links.
Result<FileInfo> stat(const std::string& path);
/// Status of the entry itself, not following a final symbolic link.
Result<FileInfo> lstat(const std::string& path);
/// What an entry of the mode (a stat's st_mode) is when it is neither a regular file, a
/// directory nor a link: "a character device", "a block device", "a FIFO", "a socket" or
/// "a special file".
std::string_view specialKind(unsigned mode);
/// Whether stat succeeds and names a directory.
bool isDir(const std::string& path);

/// The most bytes readFile and readStream take when nothing else was chosen:
/// large, so that only an endless or absurd input meets it.
inline constexpr int64_t kDefaultReadLimit = int64_t{1} << 30;
/// The most bytes of one file that analyze scans when nothing else was chosen:
/// far below the read limit, since a source file larger than this is generated
/// or data, and scanning it costs more than its hits are worth.
inline constexpr int64_t kDefaultScanLimit = 2097152;
/// The environment variable the command line sets both limits from: when it is
/// set, one number of bytes for every file the program reads or scans.
inline constexpr std::string_view kReadLimitSetting = "PELG_MAX_FILE_BYTES";

/// What a message calls a file on a file system the kernel makes of its own state.
inline constexpr std::string_view kKernelFile = "a file of the kernel (proc, sysfs and the like)";
/// Whether the path, its links followed, lies on a file system the kernel makes
/// of its own state (proc, sysfs, cgroups, devpts, autofs and the like): no
/// one's files, and some of them never end. False when its status cannot be read.
bool onKernelFileSystem(const std::string& path);
/// The same for an open file.
bool onKernelFileSystem(int fd);

/// The whole content of a regular file. Refused without reading: a directory
/// ("read x: is a directory"), anything else that is not a regular file, a FIFO
/// or device included ("read x: not a regular file"), a file on the kernel's
/// file systems (onKernelFileSystem: "read x: a file of the kernel (proc, sysfs
/// and the like); not read"), and a file larger than
/// limit bytes ("read x: larger than N bytes (the limit set by PELG_MAX_FILE_BYTES)");
/// a limit of 0 or less is kDefaultReadLimit.
Result<std::string> readFile(const std::string& path, int64_t limit);
/// For tests only: a function called with the path of every readFile before it
/// opens the file (nullptr for none), so that a test can count what a run reads;
/// set for the guard's life, while no file is being read.
using ReadFileHook = void (*)(const std::string& path);
ScopedSeam<ReadFileHook> setReadFileHookForTests(ReadFileHook hook);
/// Everything left in the stream (standard input), held to limit bytes as readFile
/// is; name stands for the stream in errors ("standard input: larger than N bytes ...",
/// "cannot read standard input").
Result<std::string> readStream(std::istream& in, std::string_view name, int64_t limit);
/// Creates or truncates the file (mode for a new file, before the umask) and writes all bytes.
Status writeFile(const std::string& path, std::string_view bytes, unsigned mode);

/// The names in the directory, sorted by byte order, without "." and "..".
Result<std::vector<std::string>> readDir(const std::string& path);

/// One entry met by walk: its path (root joined with the relative path), the
/// relative path ("/"-separated) and its type as seen without following links.
struct WalkEntry {
  std::string Path;
  std::string Rel;
  std::string Name;
  FileType Type;
};

/// Visits the tree under root depth first, each directory's entries in byte
/// order; symbolic links are entries, never followed. The root itself is not
/// visited; a root that is a link to a directory is followed. enter decides
/// whether a directory below the root is walked into; visit is called for
/// every entry that is not a directory. Unreadable directories are left out,
/// and onError, when given, is told of each; so is a directory, the root
/// included, on a file system the kernel makes of its own state (proc, sysfs,
/// cgroups, devpts, autofs and the like), which is never walked.
void walk(const std::string& root, const std::function<bool(const WalkEntry&)>& enter,
          const std::function<void(const WalkEntry&)>& visit,
          const std::function<void(const Error&)>& onError = nullptr);

/// What else a walk tells, and when it ends early.
struct WalkHooks {
  std::function<void(const Error&)> OnError;  // a directory that cannot be read
  /// An entry whose status cannot be read for another reason than that it is
  /// gone (its Type is Other), with the system's error number.
  std::function<void(const WalkEntry&, int)> OnUnread;
  std::function<bool()> Done;  // asked before each entry: true ends the walk
};
void walk(const std::string& root, const std::function<bool(const WalkEntry&)>& enter,
          const std::function<void(const WalkEntry&)>& visit, const WalkHooks& hooks);

/// The path with every symbolic link resolved; the file must exist.
Result<std::string> realPath(const std::string& path);

/// Creates the directory and any missing parents with the mode (before the umask).
Status mkdirAll(const std::string& path, unsigned mode = 0755);
Status rename(const std::string& from, const std::string& to);
Status chmod(const std::string& path, unsigned mode);
/// Removes a file or an empty directory.
Status remove(const std::string& path);

/// Writes all bytes to the descriptor; path only names it in an error.
Status writeAll(int fd, std::string_view bytes, const std::string& path);
/// Flushes the descriptor's data to the storage device.
Status sync(int fd, const std::string& path);
/// Closes the descriptor, reporting a failed close.
Status close(int fd, const std::string& path);

/// An exclusive advisory lock (flock) on an existing file or directory, held
/// until the object is destroyed; other processes and threads that lock the
/// same path wait for it.
class ExclusiveLock {
 public:
  ExclusiveLock() = default;
  explicit ExclusiveLock(int fd) : fd_(fd) {}
  ~ExclusiveLock();
  ExclusiveLock(ExclusiveLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  int fd_ = -1;
};
/// Waits for and takes the exclusive lock of the path.
Result<ExclusiveLock> lockExclusive(const std::string& path);

// Lexical path operations ("/" is the separator).

bool isAbs(std::string_view path);
/// The shortest equivalent path: repeated separators, "." elements and
/// "x/.." pairs removed, ".." at the root dropped; "" becomes ".".
std::string clean(std::string_view path);
/// The parts joined with "/" and cleaned; empty parts are skipped.
std::string join(std::string_view a, std::string_view b);
/// Everything before the last element, cleaned ("." when none).
std::string dir(std::string_view path);
/// The last element, trailing separators ignored ("." for an empty path).
std::string base(std::string_view path);
/// The working directory.
Result<std::string> cwd();
/// The cleaned absolute form of the path, joined to the working directory when relative.
Result<std::string> abs(std::string_view path);
/// The path of target relative to base, both absolute or both relative; an
/// error when it cannot be expressed (one absolute, or base climbs above target).
Result<std::string> rel(std::string_view basePath, std::string_view target);
/// Whether the cleaned relative path leads above its base: it is ".." or begins with "../".
inline bool climbsOut(std::string_view cleaned) { return cleaned == ".." || cleaned.starts_with("../"); }

}  // namespace pelg::files
