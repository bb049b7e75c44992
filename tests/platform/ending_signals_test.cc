// The one handler of the ending signals with both of its cleanups at work: a
// program running and a temporary file being written when the signal comes.

#include "platform/ending_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_write.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace pelg::signals {
namespace {

// What the forked process of a case does, kept where the write hook (a plain
// function) reaches it.
bool programFromHook = false;
char madePath[4096];

// Runs a program that says its number on descriptor 3 and sleeps, holding the
// descriptor (and so the test's pipe) open while it lives; gives its status.
int runSleeper() {
  process::RunOptions options;
  options.Timeout = std::chrono::minutes(10);
  auto finished = process::run("/bin/sh", {"-c", "echo program $$ >&3; exec sleep 600"}, options);
  return finished ? finished->Status : -2;
}

void startSleeper() { std::thread([] { (void)runSleeper(); }).detach(); }

void say(const std::string& line) { (void)!::write(3, line.data(), line.size()); }

// Once the temporary file is made, the write waits there for the signal.
void holdTheWrite(files::WriteStep step, const std::string& path) {
  if (step != files::WriteStep::TemporaryMade) return;
  std::strncpy(madePath, path.c_str(), sizeof madePath - 1);
  if (programFromHook) startSleeper();
  say("made\n");
  for (;;) ::pause();
}

// A process forked to run a case with the writing end of a pipe as its
// descriptor 3, which the programs it starts inherit: the pipe ends once the
// process and every one of them have ended.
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
    // A program left running by a failed case goes too.
    for (size_t at = said_.find("program "); at != std::string::npos; at = said_.find("program ", at + 1)) {
      int group = std::atoi(said_.c_str() + at + 8);
      if (group > 0) ::kill(-group, SIGKILL);
    }
    ::close(read_);
  }
  Forked(const Forked&) = delete;
  Forked& operator=(const Forked&) = delete;

  pid_t pid() const { return pid_; }
  /// Whether, within a minute, a whole line starting with start was said.
  bool heard(const std::string& start) {
    for (;;) {
      size_t at = said_.find(start);
      while (at != std::string::npos && at != 0 && said_[at - 1] != '\n') at = said_.find(start, at + 1);
      if (at != std::string::npos && said_.find('\n', at) != std::string::npos) return true;
      if (readFor(std::chrono::seconds(60)) <= 0) return false;
    }
  }
  const std::string& said() const { return said_; }
  /// The status of the process once it has ended.
  int status() {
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
    char buf[256];
    ssize_t n = ::read(read_, buf, sizeof buf);
    if (n > 0) said_.append(buf, static_cast<size_t>(n));
    return static_cast<int>(n);
  }

  pid_t pid_ = -1;
  int read_ = -1;
  bool reaped_ = false;
  std::string said_;
};

std::vector<std::string> entries(const std::string& dir) {
  auto names = files::readDir(dir);
  return names ? *names : std::vector<std::string>{"(unreadable)"};
}

// Whichever came first, the program or the temporary file, the signal ends the
// program and removes the file, and then ends the process by itself.
TEST(OneEndingSignalHandler, EndsTheProgramsAndRemovesTheTemporaryFile) {
  struct Case {
    int Signal;
    bool ProgramFirst;
  };
  for (Case c : {Case{SIGHUP, true}, Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGQUIT, false}}) {
    SCOPED_TRACE(testing::Message() << "signal " << c.Signal << (c.ProgramFirst ? ", program first" : ", file first"));
    test_support::TempDir dir("pelg-signals");
    Forked forked([&] {
      watch();
      programFromHook = !c.ProgramFirst;
      if (c.ProgramFirst) startSleeper();
      files::setWriteHookForTests(holdTheWrite);
      (void)files::saveFile(dir / "x.json", "{}\n", 0644);
    });
    ASSERT_TRUE(forked.heard("made")) << forked.said();
    ASSERT_TRUE(forked.heard("program ")) << forked.said();
    ASSERT_EQ(entries(dir.path()).size(), 1u);  // the temporary file is there
    ASSERT_EQ(::kill(forked.pid(), c.Signal), 0);
    int status = forked.status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status;
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_TRUE(forked.pipeEnded()) << "the program still runs";
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
  }
}

// The signals of the forked process of the next case reach its main thread here.
int handedPipe[2] = {-1, -1};
void takeHanded(int signal) noexcept {
  unsigned char number = static_cast<unsigned char>(signal);
  (void)!::write(handedPipe[1], &number, 1);
}

// A signal handed on ends the programs at once and leaves the temporary file
// to the receiver, who ends the process itself with the cleanups.
TEST(OneEndingSignalHandler, HandsASignalOnOnceTheProgramsHaveEnded) {
  test_support::TempDir dir("pelg-signals");
  Forked forked([&] {
    if (::pipe(handedPipe) != 0) ::_exit(2);
    watch();
    handOn(takeHanded);
    std::atomic<int> programStatus{-1};
    std::thread([&] { programStatus = runSleeper(); }).detach();
    programFromHook = false;
    files::setWriteHookForTests(holdTheWrite);
    std::thread([&] { (void)files::saveFile(dir / "x.json", "{}\n", 0644); }).detach();
    unsigned char number = 0;
    while (::read(handedPipe[0], &number, 1) != 1) {
    }
    for (int i = 0; i < 30000 && programStatus == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    struct stat st;
    say("handed " + std::to_string(number) + ", program status " + std::to_string(programStatus) +
        (::lstat(madePath, &st) == 0 ? ", file kept" : ", file gone") + "\n");
    runCleanups();
    endBy(number);
  });
  ASSERT_TRUE(forked.heard("made")) << forked.said();
  ASSERT_TRUE(forked.heard("program ")) << forked.said();
  ASSERT_EQ(::kill(forked.pid(), SIGTERM), 0);
  ASSERT_TRUE(forked.heard("handed ")) << forked.said();
  EXPECT_NE(forked.said().find("handed 15, program status 137, file kept\n"), std::string::npos) << forked.said();
  int status = forked.status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(forked.pipeEnded());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace pelg::signals
