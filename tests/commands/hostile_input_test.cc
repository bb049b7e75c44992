// What files and settings of every odd kind do to the commands: endless files,
// FIFOs, files beyond the size limit, and running out of memory. Each command
// must finish with a clear problem, never read for ever, hang or abort.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "command_support.h"
#include "forked.h"
#include "sanitized_build.h"
#include "scoped_env.h"

namespace pelg::commands {
namespace {

using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::run;
using test_support::ScopedEnv;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostileInputTest : public CommandTest {};

TEST_F(HostileInputTest, EndlessFilesAreNotRead) {
  std::string b = bundle();
  {
    ScopedEnv config("PELG_CONFIG", "/dev/zero");
    Outcome got = run({"check"});
    EXPECT_NE(got.Status, 0);
    EXPECT_TRUE(contains(got.Err, "read /dev/zero: not a regular file")) << got.Err;
  }

  Outcome request = run({"evaluate", "--bundle", b, "/dev/zero"});
  EXPECT_EQ(request.Status, 1);
  EXPECT_EQ(request.Err, "pelg: the request: read /dev/zero: not a regular file\n");

  // A sibling that links to a device outside the project, and a FIFO no one
  // writes to, are left out of the registry with a warning; the ruleset itself
  // still compiles.
  ASSERT_EQ(::symlink("/dev/zero", (dir_ / "rules/zero.ruleset.yaml").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "rules/fifo.ruleset.yaml").c_str(), 0644), 0);
  Outcome siblings = run({"compile", dir_ / "rules/x.ruleset.yaml"});
  EXPECT_EQ(siblings.Status, 0) << siblings.Err;
  EXPECT_TRUE(contains(siblings.Err, "fifo.ruleset.yaml: not a regular file")) << siblings.Err;
  EXPECT_TRUE(contains(siblings.Err, "zero.ruleset.yaml\" leads to \"/dev/zero\", outside the project; left out"))
      << siblings.Err;
  Outcome fifo = run({"check", dir_ / "rules/fifo.ruleset.yaml"});
  EXPECT_EQ(fifo.Status, 1);
  EXPECT_TRUE(contains(fifo.Out, "LOAD FAILED")) << fifo.Out;

  // An entity schema that is a link to a device.
  std::string elsewhere = cli::testing::writeRuleset(dir_, "linked");
  ASSERT_EQ(::unlink((dir_ / "linked/order.schema.json").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir_ / "linked/order.schema.json").c_str()), 0);
  Outcome schema = run({"compile", elsewhere});
  EXPECT_EQ(schema.Status, 1);
  EXPECT_TRUE(contains(schema.Err, "\"order.schema.json\" (named by a ruleset in " + (dir_ / "linked") +
                                       ") leads to \"/dev/zero\", outside the project; not read"))
      << schema.Err;
}

TEST_F(HostileInputTest, FilesAndInputBeyondTheLimitAreRefused) {
  std::string b = bundle();
  const std::string limit = std::to_string(cli::testing::slurp(b).size());
  const std::string tooLarge = ": larger than " + limit + " bytes (the limit set by PELG_MAX_FILE_BYTES)\n";
  const std::string request = R"({"entity": "Order", "operation": "create", "data": {"quantity": 1, "note": ")" +
                              std::string(cli::testing::slurp(b).size(), 'n') + R"("}})";
  std::string file = dir_.write("request.json", request);
  ScopedEnv setting("PELG_MAX_FILE_BYTES", limit);
  Outcome input = run({"evaluate", "--bundle", b}, request);
  EXPECT_EQ(input.Status, 1);
  EXPECT_EQ(input.Err, "pelg: the request: standard input" + tooLarge);
  Outcome named = run({"evaluate", "--bundle", b, file});
  EXPECT_EQ(named.Status, 1);
  EXPECT_EQ(named.Err, "pelg: the request: read " + file + tooLarge);

  // The bundle itself is exactly at the limit, which is still allowed.
  ::setenv("PELG_MAX_FILE_BYTES", std::to_string(request.size()).c_str(), 1);
  EXPECT_EQ(run({"evaluate", "--bundle", b}, request).Status, 0);
  EXPECT_EQ(run({"evaluate", "--bundle", b, file}).Status, 0);
}

// The limit belongs to the run that read PELG_MAX_FILE_BYTES: a run after it
// without the setting reads with the default, and a run with the setting after
// one without it is still held to it.
TEST_F(HostileInputTest, ALimitHoldsForItsOwnRunAlone) {
  std::string b = bundle();
  const std::string limit = std::to_string(cli::testing::slurp(b).size());
  std::string file = dir_.write("request.json", R"({"entity": "Order", "operation": "create", "data": {"quantity": 1, "note": ")" +
                                                    std::string(cli::testing::slurp(b).size(), 'n') + R"("}})");
  auto limited = [&] {
    ScopedEnv setting("PELG_MAX_FILE_BYTES", limit);
    Outcome got = run({"evaluate", "--bundle", b, file});
    EXPECT_EQ(got.Status, 1);
    EXPECT_TRUE(contains(got.Err, "larger than " + limit + " bytes")) << got.Err;
  };
  auto unlimited = [&] {
    Outcome got = run({"evaluate", "--bundle", b, file});
    EXPECT_EQ(got.Status, 0) << got.Err;
  };
  ScopedEnv unset("PELG_MAX_FILE_BYTES", std::nullopt);
  limited();
  unlimited();
  unlimited();
  limited();
}

TEST_F(HostileInputTest, ABadLimitIsWrongUse) {
  for (const char* value : {"lots", "0", "-5", "1.5"}) {
    ScopedEnv limit("PELG_MAX_FILE_BYTES", value);
    Outcome got = run({"version"});
    EXPECT_EQ(got.Status, 2) << value;
    EXPECT_EQ(got.Err, "pelg: PELG_MAX_FILE_BYTES must be a positive whole number, not \"" + std::string(value) + "\"\n");
  }
}

// Out of memory the command says so and fails, as the engine does; it does not abort.
TEST_F(HostileInputTest, RunningOutOfMemoryIsAFailureNotACrash) {
#ifdef PELG_SANITIZED
  GTEST_SKIP() << "the sanitizer reserves more address space than a memory limit allows";
#else
  // A JSON list of four million numbers: 8 MB of text, far more once read into values.
  std::string big = "[1";
  big.reserve(8 << 20);
  for (int i = 0; i < 4'000'000; ++i) big += ",1";
  big += "]";
  std::string file = dir_.write("rules/big.ruleset.json", big);
  std::string readBack = cli::testing::slurp(file);
  ASSERT_EQ(readBack.size(), big.size());

  test_support::Forked child([&] {
    // The address space the process has now, and 128 MB more: enough to read
    // the file, not to hold its values.
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    rlimit room{};
    room.rlim_cur = room.rlim_max = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{128} << 20);
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &room) != 0) ::_exit(99);
    try {
      Outcome got = run({"check", file});
      bool said = got.Status == 1 && got.Err == "pelg check: not enough memory\n";
      ::_exit(said ? 0 : 10 + got.Status);
    } catch (...) {
      ::_exit(98);  // the exception escaped the command line
    }
  });
  int status = child.status();
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace pelg::commands
