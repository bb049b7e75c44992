// A command ended by an interrupt, terminate, hang-up or quit signal while it
// writes a file leaves no temporary file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/app.h"
#include "command_support.h"
#include "forked.h"

namespace pelg::cli {
namespace {

int stopSignal = SIGINT;

// The file-size limit stops the write half way with SIGXFSZ; that is the moment
// the user's signal arrives.
void signalMidWrite(int) { ::raise(stopSignal); }

TEST(InterruptedWriteTest, TheTemporaryFileIsRemovedWhenASignalEndsTheCommand) {
  project::setProgramVersion(std::string(project::kReleaseVersion));
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    testing::TempDir dir;
    dir.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
    testing::writeRuleset(dir);
    ASSERT_TRUE(files::mkdirAll(dir / "build/rules").ok());

    test_support::Forked child([&] {
      // The bundle is some kilobytes; the limit lets the temporary file hold a part of it.
      stopSignal = signal;
      struct sigaction midWrite {};
      midWrite.sa_handler = signalMidWrite;
      sigemptyset(&midWrite.sa_mask);
      ::sigaction(SIGXFSZ, &midWrite, nullptr);
      struct rlimit limit {512, 512};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      testing::run({"-C", dir.path(), "compile", "--all"});
      // not reached when the signal ends the command
    });
    int status = child.status();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(WCOREDUMP(status));  // a quit ends as an interrupt does
    EXPECT_EQ(*files::readDir(dir / "build/rules"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace pelg::cli
