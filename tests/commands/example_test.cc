// The built program on the example project, as a user runs it: check passes,
// compile writes the bundles, the allowed request is allowed and the denied
// one denied. Also what happens when standard output cannot be written.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "command_support.h"
#include "values/json.h"

namespace pelg::commands {
namespace {

using cli::testing::slurp;
using cli::testing::TempDir;

// The fixtures directory need not exist, so the path is resolved by its text.
const std::string kExample = files::clean(std::string(PELG_FIXTURES) + "/../../../examples/orders");

// Wraps text in single quotes for the shell and turns each quote inside it into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s' and reaches the program as one argument.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Exit code and captured output of one run. Status is -1 when the shell did not exit normally.
struct ProgramRun {
  int Status;
  std::string Out;
  std::string Err;
};

class ExampleTest : public ::testing::Test {
 protected:
  // Runs the program with the arguments (already quoted) and the redirections.
  ProgramRun pelg(const std::string& arguments, const std::string& redirections = "") {
    // Every call writes to the same two scratch files, so each run's output is read back before
    // the next run overwrites it.
    std::string out = scratch_ / "stdout", err = scratch_ / "stderr";
    // Extra redirections, such as standard input, come after the output ones.
    std::string command = shellQuoted(PELG_BINARY) + " " + arguments + " >" + shellQuoted(out) + " 2>" +
                          shellQuoted(err) + " " + redirections;
    int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. The code is taken only on a normal
    // exit; a run ended by a signal gives -1.
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, slurp(out), slurp(err)};
  }

  // When the JSON does not parse, the test records a failure showing the text. It returns an empty
  // string, so the decision comparison also fails rather than reading an absent value.
  std::string decisionOf(const std::string& json) {
    auto value = ParseJSON(json);
    EXPECT_TRUE(value.ok()) << json;
    return value.ok() ? value->asObject().str("decision") : "";
  }

  TempDir scratch_;
  TempDir out_;
};

TEST_F(ExampleTest, CheckCompileAndEvaluateBothRequests) {
  // -C runs the program in the example directory, so relative request paths like
  // requests/allowed.json resolve there.
  std::string example = "-C " + shellQuoted(kExample);
  ProgramRun check = pelg(example + " check");
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  EXPECT_EQ(check.Err, "");
  // The golden-test summary must appear twice, so the second search starts one past the first
  // match.
  size_t first = check.Out.find("  3 golden tests, 0 failed\n");
  ASSERT_NE(first, std::string::npos) << check.Out;
  EXPECT_NE(check.Out.find("  3 golden tests, 0 failed\n", first + 1), std::string::npos) << check.Out;
  EXPECT_TRUE(check.Out.starts_with("acme.orders@1.0.0  sha256:")) << check.Out;

  ProgramRun compiled = pelg(example + " compile --all -o " + shellQuoted(out_.path()));
  EXPECT_EQ(compiled.Status, 0) << compiled.Err;
  EXPECT_NE(compiled.Out.find("  -> acme.orders.eu.bundle.json, acme.orders.eu.client.manifest.json\n"),
            std::string::npos)
      << compiled.Out;

  std::string bundle = shellQuoted(out_ / "acme.orders.eu.bundle.json");
  ProgramRun allowed = pelg(example + " evaluate --bundle " + bundle + " requests/allowed.json");
  EXPECT_EQ(allowed.Status, 0) << allowed.Err;
  EXPECT_EQ(decisionOf(allowed.Out), "allow");
  ProgramRun denied = pelg(example + " evaluate --bundle " + bundle + " requests/denied.json");
  EXPECT_EQ(denied.Status, 0) << denied.Err;
  EXPECT_EQ(decisionOf(denied.Out), "deny");

  // Standard input is read when no request file is named.
  ProgramRun piped = pelg("evaluate --bundle " + bundle, "<" + shellQuoted(kExample + "/requests/allowed.json"));
  // Reading the request from standard input must give byte-for-byte the same output as naming the
  // file.
  EXPECT_EQ(piped.Out, allowed.Out);
}

TEST_F(ExampleTest, TheREADMEShowsWhatTheDemoPrints) {
  std::string root = files::clean(kExample + "/../..");
  ProgramRun demo;
  {
    std::string out = scratch_ / "demo";
    int raw = std::system((shellQuoted(root + "/scripts/demo") + " " + shellQuoted(PELG_BINARY) + " >" +
                           shellQuoted(out) + " 2>&1")
                              .c_str());
    demo = {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), ""};
  }
  ASSERT_EQ(demo.Status, 0) << demo.Out;
  // The version line is the demo's own; the rest is what the README shows.
  std::string shown = demo.Out.substr(demo.Out.find("\n\n$ pelg check\n") + 2);
  // The demo output must appear verbatim inside a console fence in the README.
  EXPECT_NE(slurp(root + "/README.md").find("```console\n" + shown + "```\n"), std::string::npos) << shown;
}

TEST_F(ExampleTest, AFailedWriteToStandardOutputIsAFailure) {
  std::string ruleset = shellQuoted(kExample + "/rules/orders.ruleset.yaml");
  // Writes to /dev/full fail with "no space left on device", so compile must notice the failed
  // write to standard output and exit 1 with a message.
  std::string command = shellQuoted(PELG_BINARY) + " compile " + ruleset + " >/dev/full 2>" +
                        shellQuoted(scratch_ / "stderr");
  int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_NE(slurp(scratch_ / "stderr").find("pelg: cannot write to standard output"), std::string::npos)
      << slurp(scratch_ / "stderr");

  // The JSON output of check is held to the same rule. Its standard error is discarded and only
  // the exit code is checked.
  std::string checkCommand = shellQuoted(PELG_BINARY) + " check --json " + ruleset + " >/dev/full 2>/dev/null";
  raw = std::system(checkCommand.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
}

TEST_F(ExampleTest, WrongUseAndAMissingFileThroughTheBinary) {
  ProgramRun wrongUse = pelg("compile");
  // Wrong use exits with 2, while a file that cannot be loaded exits with 1.
  EXPECT_EQ(wrongUse.Status, 2);
  EXPECT_EQ(wrongUse.Err, "usage: pelg compile <file> [-o out.bundle.json] | --all [-o dir]\n");
  ProgramRun missing = pelg("check " + shellQuoted(scratch_ / "none.ruleset.yaml"));
  EXPECT_EQ(missing.Status, 1);
  // The check report begins with the missing file's path followed by LOAD FAILED.
  EXPECT_TRUE(missing.Out.starts_with(scratch_ / "none.ruleset.yaml" + ": LOAD FAILED\n")) << missing.Out;
}

}  // namespace
}  // namespace pelg::commands
