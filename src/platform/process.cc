/*
 * Runs a program with posix_spawn in a process group of its own. Its stdin comes from /dev/null,
 * and its stdout and stderr share one pipe. Output is kept up to a limit, and the whole group is
 * killed when the time limit passes. run reads the pipe and checks for exit in one loop, then
 * waits for exit on its own. It records an exit code or signal in Finished, which failure() puts
 * into words. lookPath searches a PATH-style list for an executable, and executablePath finds the
 * running program's own file.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/files.h"

// The current environment, handed unchanged to posix_spawn.
extern char** environ;

namespace pelg::process {

namespace {

using Clock = std::chrono::steady_clock;

// After the program itself has ended, output still arriving from what it left
// running is read for this long at most.
constexpr std::chrono::milliseconds kDrainAfterExit{200};

// Destroys the spawn file actions on every return from run.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// A status that is neither an exit nor a signal leaves both fields untouched.
void record(Finished& finished, int status) {
  if (WIFEXITED(status)) {
    finished.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    finished.signal = WTERMSIG(status);
  }
}

void append(Finished& finished, const char* bytes, size_t size, size_t limit) {
  // With a limit of 10, 8 bytes kept and 5 arriving, room is 2: two bytes are appended and
  // truncated is set.
  size_t room = finished.output.size() < limit ? limit - finished.output.size() : 0;
  if (size > room) finished.truncated = true;
  finished.output.append(bytes, size < room ? size : room);
}

}  // namespace

std::string Finished::failure() const {
  // A timeout is reported before a signal, and a signal before an exit code; "" means the run
  // succeeded.
  if (timedOut) return "timed out";
  if (signal != 0) return "signal " + std::to_string(signal);
  if (exitCode != 0) return "exit status " + std::to_string(exitCode);
  return "";
}

Result<Finished> run(const std::string& path, const std::vector<std::string>& argv, const RunOptions& options) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return files::systemError("pipe", path, errno);
  const int readEnd = pipeFds[0], writeEnd = pipeFds[1];
  // Neither end may leak into the program (dup2 gives it its own copies) or into others started meanwhile.
  ::fcntl(readEnd, F_SETFD, FD_CLOEXEC);
  ::fcntl(writeEnd, F_SETFD, FD_CLOEXEC);

  FileActions file;
  SpawnAttributes attributes;
  // stdin is /dev/null so the program cannot wait for input.
  posix_spawn_file_actions_addopen(&file.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&file.actions, writeEnd, 1);
  posix_spawn_file_actions_adddup2(&file.actions, writeEnd, 2);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&file.actions, options.dir.c_str());
  // A group of its own, so that the time limit reaches the program's children.
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child's pid its group id, which kill(-pid) then reaches.
  posix_spawnattr_setpgroup(&attributes.attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // SIGPIPE goes back to its default in the child, even if this process ignores it.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence spawned is reported.
  int spawned = ::posix_spawn(&pid, path.c_str(), &file.actions, &attributes.attributes, args.data(), environ);
  // The parent's write end is closed so that read sees end of output once the program's own copies
  // close.
  closeQuietly(writeEnd);
  if (spawned != 0) {
    closeQuietly(readEnd);
    std::string what = options.dir.empty() ? path : path + " in " + options.dir;
    return files::systemError("start", what, spawned);
  }

  Finished finished;
  const auto deadline = Clock::now() + options.timeout;
  auto stopReading = deadline;
  bool exited = false;
  char buffer[65536];
  for (;;) {
    auto now = Clock::now();
    if (now >= stopReading) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(stopReading - now).count();
    struct pollfd pfd = {readEnd, POLLIN, 0};
    // poll waits at most 100 ms, so exit is checked at least that often; with 40 ms left it waits
    // 41, so the wait does not end short of stopReading.
    int ready = ::poll(&pfd, 1, static_cast<int>(wait < 100 ? wait + 1 : 100));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      ssize_t n = ::read(readEnd, buffer, sizeof buffer);
      if (n > 0) {
        append(finished, buffer, static_cast<size_t>(n), options.maxOutput);
        continue;
      }
      // n == 0 means every writer has closed the pipe.
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;  // end of output
    }
    if (!exited) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        record(finished, status);
        auto drainEnd = Clock::now() + kDrainAfterExit;
        // After exit, reading goes on for at most kDrainAfterExit, never past the deadline.
        if (drainEnd < stopReading) stopReading = drainEnd;
      }
    }
  }
  closeQuietly(readEnd);

  // The output may end before the program does: wait for it up to the deadline.
  while (!exited) {
    int status = 0;
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      exited = true;
      record(finished, status);
    } else if (waited < 0 && errno != EINTR) {
      // A failing waitpid other than EINTR ends the wait, leaving the result unrecorded.
      break;
    } else if (Clock::now() >= deadline) {
      finished.timedOut = true;
      ::kill(-pid, SIGKILL);
      // The blocking wait reaps the killed program, retrying interrupted calls.
      while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (waited == pid) record(finished, status);
      exited = true;
    } else {
      ::usleep(5000);
    }
  }
  // What the program left running is ended with it.
  ::kill(-pid, SIGKILL);
  return finished;
}

std::string lookPath(std::string_view name, std::string_view searchPath) {
  // An empty name or one holding "/" is not searched for and gives "".
  if (name.empty() || name.find('/') != std::string_view::npos) return "";
  size_t start = 0;
  // The <= lets a trailing empty entry, as in "a:", be reached and skipped.
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    std::string_view entry = searchPath.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries are skipped, so the current folder is never searched.
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate = files::join(entry, name);
    struct stat info;
    // Only a regular file this process may execute is taken; the first match wins.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

std::string lookPath(std::string_view name) {
  const char* searchPath = std::getenv("PATH");
  return lookPath(name, searchPath ? searchPath : "");
}

Result<std::string> executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call, with no buffer, only reports the size needed.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return Error("the running executable's path is not known");
  // Drops trailing NUL bytes left in the buffer.
  raw.resize(std::strlen(raw.c_str()));
  return files::realPath(raw);
#else
  // /proc/self/exe links to the running program; realPath resolves it.
  return files::realPath("/proc/self/exe");
#endif
}

}  // namespace pelg::process
