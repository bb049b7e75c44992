#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/ending_signals.h"
#include "platform/env_settings.h"
#include "platform/files.h"

extern char** environ;

namespace pelg::process {

namespace {

using Clock = std::chrono::steady_clock;

// Once the program itself has ended, output still coming from what it left
// running is read for this long at most.
constexpr std::chrono::milliseconds kDrainAfterExit{200};

struct Pipe {
  int Read = -1, Write = -1;
  ~Pipe() {
    if (Read >= 0) ::close(Read);
    if (Write >= 0) ::close(Write);
  }
};

Status openPipe(Pipe& p) {
  int fds[2];
  // Neither end may leak into the program (dup2 gives it its own copies) or
  // into another started meanwhile on another thread: close-on-exec from the
  // moment the pipe exists.
  if (::pipe2(fds, O_CLOEXEC) != 0) return files::systemError("pipe", "", errno);
  p.Read = fds[0];
  p.Write = fds[1];
  return {};
}

void closeWrite(Pipe& p) {
  if (p.Write >= 0) ::close(p.Write);
  p.Write = -1;
}

struct FileActions {
  posix_spawn_file_actions_t Actions;
  FileActions() { posix_spawn_file_actions_init(&Actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&Actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t Attributes;
  SpawnAttributes() { posix_spawnattr_init(&Attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&Attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void append(Finished& finished, std::string& sink, const char* bytes, size_t size, size_t limit) {
  size_t room = sink.size() < limit ? limit - sink.size() : 0;
  if (size > room) finished.Truncated = true;
  sink.append(bytes, size < room ? size : room);
}

// Reads the pipes (both at once, so that neither fills up and stalls the
// program) until they end, the deadline passes, or a short while after the
// program has ended. Gives whether the program was reaped on the way.
bool drain(Pipe& out, Pipe* err, pid_t pid, Clock::time_point deadline, size_t limit, Finished& finished,
           int& status) {
  struct pollfd fds[2] = {{out.Read, POLLIN, 0}, {err ? err->Read : -1, POLLIN, 0}};
  std::string* sinks[2] = {&finished.Out, &finished.Err};
  int open = err ? 2 : 1;
  bool exited = false;
  auto stop = deadline;
  char buf[65536];
  while (open > 0) {
    auto now = Clock::now();
    if (now >= stop) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(stop - now).count();
    int ready = ::poll(fds, 2, static_cast<int>(wait < 100 ? wait + 1 : 100));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; ready > 0 && i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        append(finished, *sinks[i], buf, static_cast<size_t>(n), limit);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open;
      }
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      auto drainEnd = Clock::now() + kDrainAfterExit;
      if (drainEnd < stop) stop = drainEnd;
    }
  }
  return exited;
}

// This process's environment with the given entries in place of the
// variables of their names.
std::vector<char*> environmentWith(const std::vector<std::string>& entries) {
  std::vector<char*> merged;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view name = nameOf(*e);
    bool replaced = std::any_of(entries.begin(), entries.end(),
                                [&](const std::string& entry) { return nameOf(entry) == name; });
    if (!replaced) merged.push_back(*e);
  }
  for (const std::string& entry : entries) merged.push_back(const_cast<char*>(entry.c_str()));
  merged.push_back(nullptr);
  return merged;
}

// The process groups of the programs running now, so that a signal that ends
// this process ends them too: each leads a group of its own, which a signal
// from the terminal or a kill of this process does not reach. The slots are
// kept in chunks that are never freed: when every slot is taken a chunk is made
// (by run, never in the handler) and published with one atomic store, so that
// the handler walks the chunks without allocating and no program goes unended.
struct GroupChunk {
  static constexpr size_t kSlots = 64;
  std::atomic<pid_t> Groups[kSlots] = {};
  std::atomic<GroupChunk*> Next{nullptr};
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<GroupChunk*>::is_always_lock_free,
              "the signal handler reads them");
GroupChunk firstChunk;
// The threads between the check for an ending signal and the enrolment of the
// group they start (run).
std::atomic<int> starting{0};

// The slot of a running program's group; nullptr only when no memory is left
// for another chunk.
std::atomic<pid_t>* enrol(pid_t group) {
  GroupChunk* chunk = &firstChunk;
  while (chunk != nullptr) {
    for (std::atomic<pid_t>& slot : chunk->Groups) {
      pid_t free = 0;
      if (slot.compare_exchange_strong(free, group)) return &slot;
    }
    GroupChunk* next = chunk->Next.load();
    if (next == nullptr) {
      auto* made = new (std::nothrow) GroupChunk;
      if (made == nullptr) return nullptr;
      // Another thread may have published one first: that one is taken instead.
      if (chunk->Next.compare_exchange_strong(next, made)) {
        next = made;
      } else {
        delete made;
      }
    }
    chunk = next;
  }
  return nullptr;
}

}  // namespace

void endRunningPrograms() noexcept {
  // A program being started by another thread is enrolled within moments; a
  // bound keeps a stopped thread from holding the end for ever.
  for (int waited = 0; starting.load() > 0 && waited < 5000; ++waited) {
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  for (GroupChunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->Next.load()) {
    for (std::atomic<pid_t>& slot : chunk->Groups) {
      pid_t group = slot.load();
      if (group > 0) ::kill(-group, SIGKILL);
    }
  }
}

Status Finished::outcome() const {
  if (TimedOut) return Error("timed out");
  if (Status > 128) return Error("signal " + std::to_string(Status - 128));
  if (Status != 0) return Error("exit status " + std::to_string(Status));
  return {};
}

Result<std::string> findProgram(const std::string& name, std::string_view searchPath) {
  if (name.find('/') != std::string::npos) return name;
  size_t start = 0;
  while (!name.empty() && start <= searchPath.size()) {
    size_t colon = searchPath.find(':', start);
    if (colon == std::string_view::npos) colon = searchPath.size();
    std::string_view dir = searchPath.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = files::join(dir, name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return Error(name + ": not found");
}

Result<std::string> findProgram(const std::string& name) {
  return findProgram(name, envValue("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
}

Result<Finished> run(const std::string& program, const std::vector<std::string>& arguments) {
  return run(program, arguments, RunOptions{});
}

Result<Finished> run(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  auto found = findProgram(program);
  if (!found) return found.error();
  Pipe out, err;
  if (auto s = openPipe(out); !s) return s.error();
  if (!options.ErrorsInOutput) {
    if (auto s = openPipe(err); !s) return s.error();
  }

  FileActions file;
  posix_spawn_file_actions_addopen(&file.Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&file.Actions, out.Write, 1);
  posix_spawn_file_actions_adddup2(&file.Actions, options.ErrorsInOutput ? out.Write : err.Write, 2);
  if (!options.Dir.empty()) posix_spawn_file_actions_addchdir_np(&file.Actions, options.Dir.c_str());
  // The program holds its three standard streams and nothing else of ours:
  // no listening socket, client connection or file that lacks close-on-exec
  // (a library's own, or one opened just now on another thread).
  posix_spawn_file_actions_addclosefrom_np(&file.Actions, 3);
  // A group of its own, so that the time limit reaches the program's children;
  // SIGPIPE as the default, whatever this process does with it.
  SpawnAttributes attributes;
  posix_spawnattr_setflags(&attributes.Attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes.Attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes.Attributes, &defaults);
  signals::setCleanup(signals::Cleanup::RunningPrograms, endRunningPrograms);
  signals::watch();

  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<char*> environment = environmentWith(options.Environment);

  pid_t pid = 0;
  int code = 0;
  std::atomic<pid_t>* slot = nullptr;
  {
    // This thread takes no ending signal between starting the program and
    // enrolling its group; the program gets the mask as it was. A signal that
    // another thread takes meanwhile waits for the enrolment (endRunningPrograms);
    // once one has come, no program starts.
    signals::Blocked quiet;
    starting.fetch_add(1);
    if (signals::signalled()) {
      starting.fetch_sub(1);
      return Error("start " + *found + ": this process is ending");
    }
    posix_spawnattr_setsigmask(&attributes.Attributes, &quiet.before());
    code = ::posix_spawn(&pid, found->c_str(), &file.Actions, &attributes.Attributes, argv.data(),
                         options.Environment.empty() ? environ : environment.data());
    if (code == 0) slot = enrol(pid);
    starting.fetch_sub(1);
  }
  if (code == 0 && slot == nullptr) {
    // No memory to record the group in: a program that a signal could not end is not left running.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error("start " + *found + ": not enough memory");
  }
  struct Unenrol {
    std::atomic<pid_t>* Slot;
    ~Unenrol() {
      if (Slot != nullptr) Slot->store(0);
    }
  } unenrol{slot};
  if (code != 0) return files::systemError("start", options.Dir.empty() ? *found : *found + " in " + options.Dir, code);
  closeWrite(out);
  closeWrite(err);

  Finished finished;
  const auto deadline = Clock::now() + options.Timeout;
  int status = 0;
  bool exited = drain(out, options.ErrorsInOutput ? nullptr : &err, pid, deadline, options.MaxOutput, finished, status);
  // The output may end before the program does: wait for it up to the deadline.
  while (!exited) {
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      exited = true;
    } else if (waited < 0 && errno != EINTR) {
      return files::systemError("wait", *found, errno);
    } else if (Clock::now() >= deadline) {
      finished.TimedOut = true;
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return files::systemError("wait", *found, errno);
      }
      exited = true;
    } else {
      ::usleep(5000);
    }
  }
  // What the program left running is ended with it.
  ::kill(-pid, SIGKILL);
  finished.Status = exitStatus(status);
  return finished;
}

Result<std::string> executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return Error("the running executable's path is not known");
  raw.resize(std::strlen(raw.c_str()));
  return files::realPath(raw);
#else
  return files::realPath("/proc/self/exe");
#endif
}

}  // namespace pelg::process
