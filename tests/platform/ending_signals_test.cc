// The one handler of the ending signals with both of its cleanups at work: a
// program running and a temporary file being written when the signal comes.

#include "platform/ending_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_write.h"
#include "platform/child_process.h"
#include "forked.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace pelg::signals {
namespace {

using test_support::Forked;

// What the forked process of a case does, kept where the write hook (a plain
// function) reaches it.
bool programFromHook = false;
char madePath[4096];

void startSleeper() { std::thread([] { (void)test_support::runSleeper(); }).detach(); }

void say(const std::string& line) { (void)!::write(3, line.data(), line.size()); }

// Once the temporary file is made, the write waits there for the signal.
void holdTheWrite(files::WriteStep step, const std::string& path) {
  if (step != files::WriteStep::TemporaryMade) return;
  std::strncpy(madePath, path.c_str(), sizeof madePath - 1);
  if (programFromHook) startSleeper();
  say("made\n");
  for (;;) ::pause();
}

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
      ScopedSeam<files::WriteHook> holding = files::setWriteHookForTests(holdTheWrite);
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
    std::thread([&] { programStatus = test_support::runSleeper(); }).detach();
    programFromHook = false;
    ScopedSeam<files::WriteHook> holding = files::setWriteHookForTests(holdTheWrite);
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
