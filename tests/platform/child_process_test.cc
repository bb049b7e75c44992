#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_write.h"
#include "failure_text.h"
#include "forked.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "working_directory.h"

namespace pelg::process {
namespace {

using test_support::failureText;

class ProcessTest : public ::testing::Test {
 protected:
  // An executable shell script in the temporary directory.
  std::string script(const std::string& name, const std::string& body, unsigned mode = 0755) {
    std::string path = files::join(dir_, name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Whether, within the time, no process holds the writing end of the pipe
  // (a FIFO opened for reading without waiting). Nothing is written to it.
  static bool allWritersGone(int fd, std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
      char byte;
      ssize_t n = ::read(fd, &byte, 1);
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, int(left.count()));
    }
  }

  test_support::TempDir tmp_{"pelg-process"};
  std::string dir_ = tmp_.path();
};

TEST_F(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
  // No shell between us and the program: quotes, ";" and "$" are plain bytes.
  std::string echo = script("args", "for a in \"$@\"; do printf '<%s>' \"$a\"; done\n");
  auto finished = run(echo, {"a b", "$HOME", "x;rm -rf /", "", "'q'"});
  ASSERT_TRUE(finished.ok()) << finished.error().message();
  EXPECT_TRUE(finished->ok());
  EXPECT_EQ(finished->Out, "<a b><$HOME><x;rm -rf /><><'q'>");
}

TEST_F(ProcessTest, OutputAndErrorsApartOrTogetherWithTheExitStatus) {
  std::string both = script("both", "echo out; echo err >&2; echo more; exit 3\n");
  auto apart = run(both, {});
  ASSERT_TRUE(apart.ok());
  EXPECT_EQ(apart->Status, 3);
  EXPECT_FALSE(apart->ok());
  EXPECT_EQ(failureText(apart->outcome()), "exit status 3");
  EXPECT_EQ(apart->Out, "out\nmore\n");
  EXPECT_EQ(apart->Err, "err\n");
  RunOptions options;
  options.ErrorsInOutput = true;
  auto together = run(both, {}, options);
  ASSERT_TRUE(together.ok());
  EXPECT_EQ(together->Out, "out\nerr\nmore\n");
  EXPECT_EQ(together->Err, "");

  auto killed = run(script("killed", "kill -9 $$\n"), {});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->Status, 128 + 9);
  EXPECT_EQ(failureText(killed->outcome()), "signal 9");
}

TEST_F(ProcessTest, EmptyInputAndTheWorkingDirectory) {
  // A program that asks a question gets end of input at once instead of waiting.
  std::string ask = script("ask", "pwd; if read answer; then echo got; else echo none; fi\n");
  RunOptions options;
  options.Dir = dir_;
  auto finished = run(ask, {}, options);
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->Out, dir_ + "\nnone\n");
}

// Whatever this process holds open without close-on-exec (a listening socket,
// a pipe, a file, as a library may open them), the program holds only its
// standard streams.
TEST_F(ProcessTest, TheProgramHoldsOnlyItsStandardStreams) {
  int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  int file = ::open(script("held", "").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);

  // Each descriptor above 2 that the shell finds in its own table, by number.
  auto held = run("/bin/sh", {"-c", "i=3; while [ $i -lt 1024 ]; do [ -e /proc/$$/fd/$i ] && echo $i; i=$((i+1)); done; :"});
  for (int fd : {listening, ends[0], ends[1], file}) ::close(fd);
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(held->Out, "");
}

TEST_F(ProcessTest, TimeLimitEndsTheProgramAndItsChildren) {
  std::string marker = files::join(dir_, "late");
  // The program holds a pipe open before it starts its child, and so does every
  // process of it: the pipe's end tells when all of them are gone.
  std::string held = files::join(dir_, "held");
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  int ends = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ends, 0);
  std::string slow = script("slow", "exec 3>" + held + "\n(sleep 2; touch " + marker + ") & sleep 30\n");
  RunOptions options;
  options.Timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto finished = run(slow, {}, options);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished->TimedOut);
  EXPECT_EQ(failureText(finished->outcome()), "timed out");
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(allWritersGone(ends, std::chrono::seconds(60)));
  ::close(ends);
  EXPECT_FALSE(files::stat(marker).ok()) << "the child outlived the time limit";
}

TEST_F(ProcessTest, ClosedOutputStillWaitsForTheProgram) {
  std::string quiet = script("quiet", "exec >/dev/null 2>&1; sleep 0.3; exit 4\n");
  auto finished = run(quiet, {});
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->Status, 4);
}

TEST_F(ProcessTest, OutputIsCutAtTheLimit) {
  std::string loud = script("loud", "i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done\n");
  RunOptions options;
  options.MaxOutput = 100;
  auto finished = run(loud, {}, options);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished->ok());
  EXPECT_TRUE(finished->Truncated);
  EXPECT_EQ(finished->Out.size(), 100u);
}

TEST_F(ProcessTest, StartFailures) {
  auto missing = run(files::join(dir_, "none"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("none"), std::string::npos);
  auto unknown = run("pelg-no-such-program", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "pelg-no-such-program: not found");
  std::string ok = script("ok", "exit 0\n");
  RunOptions options;
  options.Dir = files::join(dir_, "no-such-dir");
  EXPECT_FALSE(run(ok, {}, options).ok());
}

TEST_F(ProcessTest, FindProgramTakesOnlyAbsoluteEntries) {
  ASSERT_TRUE(files::mkdirAll(files::join(dir_, "bin")).ok());
  ASSERT_TRUE(files::mkdirAll(files::join(dir_, "plain")).ok());
  script("bin/tool", "exit 0\n");
  script("plain/tool", "exit 0\n", 0644);  // not executable
  script("tool", "exit 0\n");              // planted in the working directory
  test_support::ScopedWorkingDirectory inDir(dir_);

  const std::string bin = files::join(dir_, "bin"), plain = files::join(dir_, "plain");
  const std::pair<std::string, std::string> cases[] = {
      {bin, bin + "/tool"},
      {plain + ":" + bin, bin + "/tool"},
      {".:" + bin, bin + "/tool"},
      {":" + bin, bin + "/tool"},
      {"bin", ""},
      {".", ""},
      {"", ""},
      {plain, ""},
  };
  for (const auto& [searchPath, want] : cases) {
    auto found = findProgram("tool", searchPath);
    EXPECT_EQ(found.ok() ? *found : found.error().message(), want.empty() ? "tool: not found" : want) << searchPath;
  }
  // A name with a "/" is the caller's own path.
  EXPECT_EQ(*findProgram("bin/tool", bin), "bin/tool");
  EXPECT_FALSE(findProgram("", bin).ok());
}

// The given variables replace those of this process; the others pass on.
TEST(Environment, EntriesReplaceTheVariablesOfTheirNames) {
  ::setenv("PELG_CHILD_KEPT", "kept", 1);
  ::setenv("PELG_CHILD_REPLACED", "old", 1);
  RunOptions options;
  options.Environment = {"PELG_CHILD_REPLACED=new", "PELG_CHILD_ADDED=", "PATH=/dev/null"};
  auto done = run("/usr/bin/env", {}, options);
  ::unsetenv("PELG_CHILD_KEPT");
  ::unsetenv("PELG_CHILD_REPLACED");
  ASSERT_TRUE(done.ok()) << done.error().message();
  std::string lines = "\n" + done->Out;
  for (const char* entry : {"\nPELG_CHILD_KEPT=kept\n", "\nPELG_CHILD_REPLACED=new\n", "\nPELG_CHILD_ADDED=\n",
                            "\nPATH=/dev/null\n"}) {
    EXPECT_NE(lines.find(entry), std::string::npos) << entry << " in " << done->Out;
  }
  EXPECT_EQ(lines.find("=old\n"), std::string::npos) << done->Out;
  size_t paths = 0;
  for (size_t at = lines.find("\nPATH="); at != std::string::npos; at = lines.find("\nPATH=", at + 1)) ++paths;
  EXPECT_EQ(paths, 1u) << done->Out;
}

// A process that a signal ends takes the programs it runs with it: by the
// signal's default action, or by a handler of its own that ends the programs
// before it ends the process.
TEST(EndingSignals, EndTheRunningPrograms) {
  for (bool ownHandler : {false, true}) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(testing::Message() << "signal " << signal << (ownHandler ? ", own handler" : ""));
      test_support::Forked forked([&] {
        if (ownHandler) {
          struct sigaction own {};
          own.sa_handler = [](int s) {
            endRunningPrograms();
            ::signal(s, SIG_DFL);
            ::raise(s);
          };
          sigemptyset(&own.sa_mask);
          ::sigaction(signal, &own, nullptr);
        }
        (void)test_support::runSleeper();
      });
      ASSERT_TRUE(forked.heard("program ")) << forked.said();
      ASSERT_EQ(::kill(forked.pid(), signal), 0);
      int status = forked.status();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      if (!ownHandler) {
        EXPECT_FALSE(WCOREDUMP(status)) << "a quit ends as an interrupt does";
      }
      EXPECT_TRUE(forked.pipeEnded()) << "the program still runs";
    }
  }
}

// The programs running at once are not bounded by a table: a hundred (more
// than a chunk of the table holds) all end with the process that a signal ends.
TEST(EndingSignals, EndEveryRunningProgramHoweverMany) {
  constexpr size_t kPrograms = 100;
  test_support::Forked forked([] {
    std::vector<std::thread> runs;
    for (size_t i = 0; i < kPrograms; ++i) {
      runs.emplace_back([] { (void)test_support::runSleeper(); });
    }
    for (std::thread& t : runs) t.join();
  });
  ASSERT_TRUE(forked.heard("program ", kPrograms)) << forked.said();
  ASSERT_EQ(::kill(forked.pid(), SIGTERM), 0);
  int status = forked.status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(forked.pipeEnded()) << "a program still runs";
}

TEST(Executable, PathIsAbsolute) {
  auto path = executablePath();
  ASSERT_TRUE(path.ok());
  EXPECT_TRUE(files::isAbs(*path));
  EXPECT_TRUE(files::stat(*path).ok());
}

}  // namespace
}  // namespace pelg::process
