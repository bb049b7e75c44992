#pragma once
// A copy of the test process forked to run a case, with the writing end of a
// pipe as its descriptor 3: what it and the programs it starts write there is
// heard here, and the pipe ends once the process and every one of them have
// ended. A program says "program <its pid>" when it starts; the group it leads
// is killed when the case is over, so that a failed case leaves none running.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/child_process.h"

namespace pelg::test_support {

/// Runs a program that says it started ("program <its pid>" on the case's pipe) and
/// sleeps for ten minutes, holding the descriptor open while it lives; gives its
/// status, or -2 when it could not be started.
inline int runSleeper() {
  process::RunOptions options;
  options.Timeout = std::chrono::minutes(10);
  // A program holds only its standard streams: it opens the case's pipe again,
  // by the descriptor of the case's process that started it.
  auto finished = process::run("/bin/sh", {"-c", "exec 3>/proc/$PPID/fd/3; echo program $$ >&3; exec sleep 600"}, options);
  return finished ? finished->Status : -2;
}

class Forked {
 public:
  template <class Body>
  explicit Forked(Body body) {
    int ends[2];
    if (::pipe(ends) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      ::dup2(ends[1], 3);
      ::close(ends[1]);
      body();
      ::_exit(0);
    }
    ::close(ends[1]);
    read_ = ends[0];
  }
  ~Forked() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
    for (size_t at = said_.find("program "); at != std::string::npos; at = said_.find("program ", at + 1)) {
      int group = std::atoi(said_.c_str() + at + 8);
      if (group > 0) ::kill(-group, SIGKILL);
    }
    ::close(read_);
  }
  Forked(const Forked&) = delete;
  Forked& operator=(const Forked&) = delete;

  pid_t pid() const { return pid_; }
  /// Whether, each within a minute of the last, times whole lines starting with start were said.
  bool heard(const std::string& start, size_t times = 1) {
    for (;;) {
      size_t found = 0;
      for (size_t at = said_.find(start); at != std::string::npos; at = said_.find(start, at + 1)) {
        if ((at == 0 || said_[at - 1] == '\n') && said_.find('\n', at) != std::string::npos) ++found;
      }
      if (found >= times) return true;
      if (readFor(std::chrono::seconds(60)) <= 0) return false;
    }
  }
  const std::string& said() const { return said_; }
  /// The status of the process once it has ended; one still running a minute
  /// after this is asked is killed, so that a case that hangs fails.
  int status() {
    if (pid_ <= 0) return -1;
    int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (process >= 0) {
      struct pollfd ended = {process, POLLIN, 0};
      if (::poll(&ended, 1, 60 * 1000) <= 0) ::kill(pid_, SIGKILL);
      ::close(process);
    }
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  /// Whether the pipe ended within a minute: every program has ended too.
  bool pipeEnded() {
    int n = 0;
    while ((n = readFor(std::chrono::seconds(60))) > 0) {
    }
    return n == 0;
  }

 private:
  int readFor(std::chrono::seconds limit) {
    struct pollfd ready = {read_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count() * 1000)) <= 0) return -1;
    char buf[4096];
    ssize_t n = ::read(read_, buf, sizeof buf);
    if (n > 0) said_.append(buf, static_cast<size_t>(n));
    return static_cast<int>(n);
  }

  pid_t pid_ = -1;
  int read_ = -1;
  bool reaped_ = false;
  std::string said_;
};

}  // namespace pelg::test_support
