// check and test: the reports of good and bad rulesets, human and JSON, the
// binding documents read within the confinement, and the exit status.

#include "commands/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "../model/binding_fixture.h"
#include "command_support.h"
#include "model/pattern.h"
#include "values/json.h"
#include "platform/quote.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "project/config_rulesets.h"
#include "scoped_env.h"

namespace pelg::commands {
namespace {

using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::run;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

project::Invocation contextFor(std::ostream& out, std::ostream& err) {
  project::Invocation invocation;
  invocation.Program = "pelg";
  invocation.Out = &out;
  invocation.Err = &err;
  return invocation;
}

class CheckTest : public CommandTest {
 protected:
  // The header line of the small ruleset, with its checksum cut as the report cuts it.
  std::string header(const std::string& path) {
    std::ostringstream out, err;
    FileReport report = checkFile(contextFor(out, err), path);
    EXPECT_EQ(report.Checksum.size(), 71u) << report.Checksum;
    return "acme.x@1.0.0  " + report.Checksum.substr(0, 19) + "...  2 rules (1 client-safe), 1 params\n";
  }
  // Checks the small ruleset with its one golden test failing and named by
  // nameLine, and expects the report to show the name as shown.
  void expectFailureShownAs(const std::string& nameLine, const std::string& shown) {
    dir_.write("rules/order.schema.json", cli::testing::kSchema);
    std::string ruleset = replaced(cli::testing::kRuleset, "expect: {decision: allow, findings: []}",
                                   "expect: {decision: deny, findings: []}");
    ruleset = replaced(ruleset, "name: one is fine", nameLine);
    std::string file = dir_.write("rules/x.ruleset.yaml", ruleset);
    Outcome got = run({"check", file});
    EXPECT_EQ(got.Status, 1);
    EXPECT_EQ(got.Out, header(file) + "  FAIL  " + shown + "\n" +
                           "        decision \"allow\" != \"deny\"\n"
                           "  1 golden tests, 1 failed\n");
  }
};

TEST_F(CheckTest, AGoodRulesetPrintsItsHeaderAndTestCount) {
  std::string file = cli::testing::writeRuleset(dir_);
  Outcome got = run({"check", file});
  EXPECT_EQ(got.Status, 0) << got.Err;
  EXPECT_EQ(got.Out, header(file) + "  1 golden tests, 0 failed\n");
  EXPECT_EQ(got.Err, "");
  // test is check under another name.
  Outcome test = run({"test", file});
  EXPECT_EQ(test.Status, 0);
  EXPECT_EQ(test.Out, got.Out);
}

TEST_F(CheckTest, AMissingFileIsReportedAndBad) {
  std::string file = dir_ / "missing.ruleset.yaml";
  Outcome got = run({"check", file});
  EXPECT_EQ(got.Status, 1);
  EXPECT_TRUE(got.Out.starts_with(file + ": LOAD FAILED\n  ")) << got.Out;
  EXPECT_NE(got.Out.find("no such file or directory"), std::string::npos) << got.Out;

  Outcome json = run({"check", "--json", file});
  EXPECT_EQ(json.Status, 1);
  auto value = ParseJSON(json.Out);
  ASSERT_TRUE(value.ok()) << json.Out;
  const Object& top = value->asObject();
  EXPECT_EQ(top.names(), (std::vector<std::string>{"files", "ok"}));
  EXPECT_FALSE(top.valueOrNull("ok").asBool());
  const Object& report = top.list("files")->at(0).asObject();
  EXPECT_EQ(report.names(), (std::vector<std::string>{"path", "readError", "rules", "clientRules", "params", "problems",
                                                      "tests", "failures"}));
  EXPECT_EQ(report.str("path"), file);
  EXPECT_TRUE(report.list("problems")->empty());
  EXPECT_TRUE(report.list("failures")->empty());
  EXPECT_EQ(report.valueOrNull("rules").asNumberText(), "0");
}

TEST_F(CheckTest, JSONOfAGoodRulesetLeavesOutEmptyTexts) {
  std::string file = cli::testing::writeRuleset(dir_);
  Outcome got = run({"check", "--json", file});
  EXPECT_EQ(got.Status, 0) << got.Err;
  EXPECT_TRUE(got.Out.ends_with("}\n"));
  auto value = ParseJSON(got.Out);
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value->asObject().valueOrNull("ok").asBool());
  const Object& report = value->asObject().list("files")->at(0).asObject();
  EXPECT_EQ(report.names(), (std::vector<std::string>{"path", "id", "version", "checksum", "rules", "clientRules",
                                                      "params", "problems", "tests", "failures"}));
  EXPECT_EQ(report.str("id"), "acme.x");
  EXPECT_EQ(report.valueOrNull("rules").asNumberText(), "2");
  EXPECT_EQ(report.valueOrNull("clientRules").asNumberText(), "1");
  EXPECT_EQ(report.valueOrNull("tests").asNumberText(), "1");
  // Two-blank indent, one member per line.
  EXPECT_TRUE(got.Out.starts_with("{\n  \"files\": [\n    {\n      \"path\": ")) << got.Out;
}

TEST_F(CheckTest, AYAMLPortabilityProblemMakesALoadedRulesetBad) {
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  std::string file = dir_.write("rules/x.ruleset.yaml", std::string(cli::testing::kRuleset) + "x-reviewed: yes\n");
  Outcome got = run({"check", file});
  EXPECT_EQ(got.Status, 1);
  std::vector<std::string> lines;
  std::istringstream stream(got.Out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << got.Out;
  EXPECT_TRUE(lines[0].starts_with("acme.x@1.0.0  sha256:"));
  EXPECT_TRUE(lines[1].starts_with("  YAML_NOT_PORTABLE: line ")) << lines[1];
  EXPECT_EQ(lines[2], "  1 golden tests, 0 failed");
}

TEST_F(CheckTest, AFailingGoldenTestIsShownWithItsReasons) {
  expectFailureShownAs("name: one is fine", "one is fine");
}

// A test name that moves the cursor could hide the failure behind a forged "0 failed".
TEST_F(CheckTest, ControlCharactersOfTheDocumentStayInTheirLine) {
  expectFailureShownAs(R"(name: "bad\r\e[2K\e[1A\r  1 golden tests, 0 failed\nx\ty")",
                       "bad\\x0d\\x1b[2K\\x1b[1A\\x0d  1 golden tests, 0 failed\\nx\\ty");
}

// A right-to-left override in a test's name would show the rest of its line reversed.
TEST_F(CheckTest, BidirectionalControlsOfTheDocumentAreShownEscaped) {
  expectFailureShownAs("name: \"fine \u202Edeliaf\u202C \u2067x\u2069\"", "fine \\u202edeliaf\\u202c \\u2067x\\u2069");
}

TEST_F(CheckTest, ALoadFailureShowsItsProblemsAndNothingMore) {
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  std::string file = dir_.write("rules/x.ruleset.yaml", replaced(cli::testing::kRuleset, "{entity: Order, field: /quantity}\n    operations: [create]\n    assert: {op: gt",
                                                                "{entity: Invoice, field: /quantity}\n    operations: [create]\n    assert: {op: gt"));
  Outcome got = run({"check", file});
  EXPECT_EQ(got.Status, 1);
  EXPECT_EQ(got.Out, file + ": LOAD FAILED\n  ENTITY_UNKNOWN: qty unknown entity Invoice\n");
}

// A portable pattern whose program would take hundreds of megabytes is refused
// at the load instead of being compiled at every use.
TEST_F(CheckTest, APatternTooLargeToCompileFailsTheLoad) {
  std::string pattern;
  for (int i = 0; i < 124; ++i) pattern += "\\W{1000}";
  pattern += "\\W{990}";
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  std::string file = dir_.write("rules/x.ruleset.yaml",
                                replaced(cli::testing::kRuleset, "assert: {op: gt, args: [{var: data.quantity}, 0]}",
                                         "assert: {op: matches, args: [{var: data.quantity}, '" + pattern + "']}"));
  Outcome got = run({"check", file});
  EXPECT_EQ(got.Status, 1);
  EXPECT_EQ(got.Out, file + ": LOAD FAILED\n  PATTERN_NOT_PORTABLE: qty rule: pattern " + quote(pattern) +
                         ": needs more than 8 MiB to compile; use fewer or smaller repetition counts\n");
}

std::map<std::string, int> gCompiledTimes;
void countCompiles(std::string_view pattern) { ++gCompiledTimes[std::string(pattern)]; }

// Eight distinct patterns whose programs fill the process-wide cache's memory
// bound about once over, so that the cache keeps dropping them: the load and
// every golden test compile each of them once in all.
TEST_F(CheckTest, EachPatternCompilesOnceHoweverManyTestsRun) {
  dir_.write("rules/order.schema.json", R"({"$defs": {"Order": {"type": "object", "properties": {"name": {"type": "string"}}}}})");
  std::string rules;
  for (int i = 0; i < 8; ++i) {
    std::string n = std::to_string(i);
    rules += "  - id: r" + n + "\n    kind: validation\n    target: {entity: Order, field: /name}\n"
             "    operations: [create]\n"
             "    assert: {op: not, args: [{op: matches, args: [{var: data.name}, '[a-z]{1,990}@" + n + "']}]}\n"
             "    severity: error\n    finding: {code: R-" + n + ", message: qty}\n";
  }
  std::string head = cli::testing::kRuleset;
  head = head.substr(0, head.find("rules:\n")) + "rules:\n" + rules;
  head = replaced(head, "params:\n  limit:\n    type: integer\n    default: 10\n", "");
  std::string messages = "messages:\n  en:\n    qty: \"bad\"\ntests:\n";
  for (int tests : {1, 12}) {
    std::string ruleset = head + messages;
    for (int t = 0; t < tests; ++t) {
      ruleset += "  - name: t" + std::to_string(t) +
                 "\n    entity: Order\n    operation: create\n    given: {data: {name: abc}}\n"
                 "    expect: {decision: allow, findings: []}\n";
    }
    std::string file = dir_.write("rules/x.ruleset.yaml", ruleset);
    gCompiledTimes.clear();
    Outcome got = [&] {
      FreshPatternCacheForTests fresh;
      ScopedSeam<PatternCompileHook> counting = setPatternCompileHookForTests(&countCompiles);
      return run({"check", file});
    }();
    EXPECT_EQ(got.Status, 0) << got.Out;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(gCompiledTimes["[a-z]{1,990}@" + std::to_string(i)], 1) << tests << " tests, pattern " << i;
    }
  }
}

TEST_F(CheckTest, AMissingCustomOperatorIsANoteNotAProblem) {
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  std::string ruleset = replaced(cli::testing::kRuleset, "assert: {op: gt, args: [{var: data.quantity}, 0]}",
                                 "assert: {op: x-prime, args: [{var: data.quantity}]}");
  ruleset = replaced(ruleset, "rules:\n", "operators:\n  x-prime: {description: a prime number}\nrules:\n");
  ruleset = ruleset.substr(0, ruleset.find("tests:\n"));
  std::string file = dir_.write("rules/x.ruleset.yaml", ruleset);
  Outcome got = run({"check", file});
  EXPECT_EQ(got.Status, 0) << got.Out;
  EXPECT_EQ(got.Out, header(file) +
                         "  NOTE  this command does not have the custom operators x-prime: rules that use them fail "
                         "closed here; run their golden tests in the test suite of the host that supplies them\n"
                         "  0 golden tests, 0 failed\n");
}

TEST_F(CheckTest, EveryFileIsCheckedAndADirectoryMeansItsRulesets) {
  std::string good = cli::testing::writeRuleset(dir_, "a");
  dir_.write("b/broken.ruleset.yaml", "kind: [\n");
  Outcome got = run({"check", dir_ / "a", dir_ / "b"});
  EXPECT_EQ(got.Status, 1);
  EXPECT_NE(got.Out.find(header(good)), std::string::npos) << got.Out;
  EXPECT_NE(got.Out.find(dir_ / "b/broken.ruleset.yaml" + ": LOAD FAILED\n  "), std::string::npos) << got.Out;
}

TEST_F(CheckTest, WithoutFilesTheProjectsRulesetsAreChecked) {
  Outcome none = run({"-C", dir_.path(), "check"});
  EXPECT_EQ(none.Status, 2);
  EXPECT_NE(none.Err.find("usage: pelg check "), std::string::npos) << none.Err;

  dir_.write("pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(dir_);
  Outcome got = run({"-C", dir_.path(), "check"});
  EXPECT_EQ(got.Status, 0) << got.Err;
  EXPECT_TRUE(got.Out.ends_with("  1 golden tests, 0 failed\n"));

  dir_.write("pelg.yaml", "pelg: 2\n");
  EXPECT_EQ(run({"-C", dir_.path(), "check"}).Status, 3);
}

TEST_F(CheckTest, UnknownOptionsAreWrongUse) {
  Outcome got = run({"check", "--yaml"});
  EXPECT_EQ(got.Status, 2);
  EXPECT_EQ(got.Err, "pelg check: unknown option --yaml\n");
}

// The walk of a folder of many files, with its bound made small for the test.
class CheckWalkBoundTest : public CommandTest {
 protected:
  ScopedSeam<int64_t> bound_ = project::setRulesetWalkBoundForTests(20);
};

// A walk that stops at its bound has judged nothing: a broken ruleset beside a
// package store of many files must not pass as a clean check.
TEST_F(CheckWalkBoundTest, AWalkStoppedAtItsBoundFailsTheCommand) {
  dir_.write("pelg.yaml", "pelg: 1\nrules:\n  dir: .\n");
  dir_.write("broken.ruleset.yaml", "kind: [\n");
  for (int i = 0; i < 30; ++i) dir_.write(".pnpm-store/f" + std::to_string(i), "");
  const std::string said = dir_.path() + " holds more than 20 files and folders";
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"test", "."}, {"check", "--json", "."}, {"check", dir_.path()}, {"test"}, {"check", "--json"},
           {"compile", "--all"}}) {
    std::vector<std::string> line = {"-C", dir_.path()};
    line.insert(line.end(), words.begin(), words.end());
    Outcome got = run(line);
    EXPECT_EQ(got.Status, 1) << words[0] << " " << words.back() << "\n" << got.Out << got.Err;
    EXPECT_NE(got.Err.find(said), std::string::npos) << got.Err;
    EXPECT_NE(got.Err.find("rules.dir in pelg.yaml, or the path given"), std::string::npos) << got.Err;
    EXPECT_EQ(got.Out.find("\"ok\": true"), std::string::npos) << got.Out;
  }
  // Within the bound the broken ruleset is found and fails the check.
  ScopedSeam<int64_t> wider = project::setRulesetWalkBoundForTests(100);
  Outcome within = run({"-C", dir_.path(), "test", "."});
  EXPECT_EQ(within.Status, 1);
  EXPECT_NE(within.Out.find("broken.ruleset.yaml: LOAD FAILED"), std::string::npos) << within.Out;
}

// The paths every check opens, for the tests that show what is never read.
std::vector<std::string>& checkReadPaths() {
  static std::vector<std::string> paths;
  return paths;
}

class CheckLinksTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    checkReadPaths().clear();
  }
  ScopedSeam<files::ReadFileHook> reads_ =
      files::setReadFileHookForTests([](const std::string& path) { checkReadPaths().push_back(path); });
  bool opened(const std::string& text) const {
    for (const std::string& path : checkReadPaths()) {
      if (path.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The reference from the folder dir_/project/rules to path (absolute), climbing to the root.
  std::string climbing(const std::string& path) const {
    std::string up;
    for (int i = 0; i < 40; ++i) up += "../";
    return up + path.substr(1);
  }
  test_support::ScopedEnv readLimit_{"PELG_MAX_FILE_BYTES", "1048576"};
};

constexpr const char* kTokenLine = "//registry.example/:_authToken=npm_SECRETSECRETSECRETSECRETSECRETSECRET0123";

// A ruleset of the project that pelg refuses to read (a link out of the project
// or to the kernel's files, whose target is never opened) or cannot read (a link
// to nothing, a loop, a FIFO, a folder) is a file that fails: check, test and
// compile --all name it and why, end with 1, and still judge and build the
// others, the one linked within the project among them.
TEST_F(CheckLinksTest, ARulesetThatIsNotReadFailsTheRun) {
  dir_.write("home/.npmrc", std::string(kTokenLine) + "\n");
  dir_.write("project/pelg.yaml", "pelg: 1\n");
  dir_.write("project/sub/README.md", "");
  cli::testing::writeRuleset(dir_, "project/rules");
  const std::string rules = dir_ / "project/rules";
  dir_.write("project/shared/y.ruleset.yaml", cli::testing::kRuleset);
  dir_.write("project/shared/order.schema.json", cli::testing::kSchema);
  ASSERT_EQ(::symlink("../shared/y.ruleset.yaml", (rules + "/y.ruleset.yaml").c_str()), 0);

  const std::string notRead = "; not read (a ruleset of the project is a file inside it)";
  struct Case {
    std::string Name;    // of the entry in the rules folder
    std::string Target;  // of the link; none for a FIFO
    std::string Why;     // the start of the reason its report gives, after the path it names
    std::string WhyEnd;  // and its end
  };
  std::vector<Case> cases = {
      {"settings.ruleset.yaml", dir_ / "home/.npmrc", " leads to " + quote(dir_ / "home/.npmrc"),
       ", outside the project" + notRead},
      {"away.ruleset.yaml", "../../home", " leads to " + quote(dir_ / "home"), ", outside the project" + notRead},
      {"dangling.ruleset.yaml", "nowhere.ruleset.yaml", ": no such file or directory", ""},
      {"loop.ruleset.yaml", "loop.ruleset.yaml", ": too many levels of symbolic links", ""},
      {"fifo.ruleset.yaml", "", ": not a regular file", ""},
      {"folder.ruleset.yaml", "../sub", ": is a directory", ""},
  };
  if (files::isDir("/proc/self")) {
    cases.push_back({"pages.ruleset.yaml", "/proc/self/pagemap", " leads to \"/proc/",
                     ", " + std::string(files::kKernelFile) + notRead});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = rules + "/" + c.Name;
    if (c.Target.empty()) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::symlink(c.Target.c_str(), file.c_str()), 0);
    }
    // The refused name the file by its path; the unreadable, as their reader does.
    const bool refused = c.Why.starts_with(" leads to");
    auto named = [&](const std::string& why) {
      const size_t at = why.find(c.Why);
      if (at == std::string::npos || !why.ends_with(c.WhyEnd)) return false;
      const std::string before = why.substr(0, at);
      return refused ? before == quote(file) : before.ends_with(" " + file);
    };
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"check"}, {"test", "rules"}, {"check", "--json", rules}, {"compile", "--all"}}) {
      SCOPED_TRACE(words.back());
      checkReadPaths().clear();
      std::vector<std::string> line = {"-C", dir_ / "project"};
      line.insert(line.end(), words.begin(), words.end());
      Outcome got = run(line);
      EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
      EXPECT_EQ((got.Out + got.Err).find("SECRET"), std::string::npos) << got.Out << got.Err;
      if (words[0] == "compile") {
        // The build says which ruleset has no bundle, and builds the others.
        const size_t at = got.Err.find(file + ":\npelg: ");
        ASSERT_NE(at, std::string::npos) << got.Err;
        const size_t start = at + file.size() + 8;
        EXPECT_TRUE(named(got.Err.substr(start, got.Err.find('\n', start) - start))) << got.Err;
        EXPECT_EQ(got.Out.find(c.Name), std::string::npos) << got.Out;
        EXPECT_NE(got.Out.find("acme.x@1.0.0"), std::string::npos) << got.Out;
        Result<files::FileInfo> bundle = files::lstat(dir_ / "project/build/rules/acme.x.bundle.json");
        EXPECT_TRUE(bundle.ok() && bundle->Type == files::FileType::Regular);
      } else if (words.size() > 1 && words[1] == "--json") {
        Result<Value> value = ParseJSON(got.Out);
        ASSERT_TRUE(value.ok()) << got.Out;
        EXPECT_FALSE(value->asObject().valueOrNull("ok").asBool());
        const List& reports = *value->asObject().list("files");
        ASSERT_EQ(reports.size(), 3u) << got.Out;
        int failed = 0;
        for (const Value& report : reports) {
          const Object& r = report.asObject();
          if (r.str("path") != file) {
            EXPECT_EQ(r.str("id"), "acme.x") << got.Out;
            EXPECT_EQ(r.valueOrNull("readError").isNull(), true) << got.Out;
            continue;
          }
          ++failed;
          EXPECT_TRUE(named(r.str("readError"))) << r.str("readError");
          EXPECT_TRUE(r.list("problems")->empty());
        }
        EXPECT_EQ(failed, 1) << got.Out;
      } else {
        const size_t at = got.Out.find(file + ": LOAD FAILED\n  ");
        ASSERT_NE(at, std::string::npos) << got.Out;
        const size_t start = at + file.size() + 16;
        EXPECT_TRUE(named(got.Out.substr(start, got.Out.find('\n', start) - start))) << got.Out;
        // Both rulesets of the project, its own and the one linked within it, are checked.
        EXPECT_NE(got.Out.find("acme.x"), got.Out.rfind("acme.x")) << got.Out;
        EXPECT_NE(got.Out.find("1 golden tests, 0 failed"), got.Out.rfind("1 golden tests, 0 failed")) << got.Out;
      }
      // What a refused link leads to is never opened, nor the link itself.
      if (refused) {
        EXPECT_FALSE(opened(c.Name));
        EXPECT_FALSE(opened(".npmrc"));
        EXPECT_FALSE(opened("/proc/"));
      }
    }
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
  // Without them the same runs pass.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"check"}, {"test", "rules"}, {"check", "--json", rules}, {"compile", "--all"}}) {
    std::vector<std::string> line = {"-C", dir_ / "project"};
    line.insert(line.end(), words.begin(), words.end());
    Outcome got = run(line);
    EXPECT_EQ(got.Status, 0) << words.back() << "\n" << got.Out << got.Err;
    EXPECT_EQ(got.Err, "") << words.back();
  }
}

// A file that is no ruleset document is named by its type: nothing of its text
// reaches the report, whatever it holds.
TEST_F(CheckLinksTest, AFileThatIsNoObjectIsNotQuoted) {
  const std::string file = dir_.write("settings.ruleset.yaml", std::string(kTokenLine) + "\n");
  Outcome got = run({"check", file});
  EXPECT_EQ(got.Status, 1);
  EXPECT_EQ(got.Out, file + ": LOAD FAILED\n  SCHEMA_INVALID: <root>: a string is not of type \"object\"\n") << got.Out;
  dir_.write("list.ruleset.yaml", std::string("- ") + kTokenLine + "\n");
  Outcome list = run({"check", "--json", dir_ / "list.ruleset.yaml"});
  EXPECT_EQ(list.Status, 1);
  EXPECT_EQ(list.Out.find("SECRET"), std::string::npos) << list.Out;
  EXPECT_NE(list.Out.find("<root>: an array is not of type \\\"object\\\""), std::string::npos) << list.Out;
}

// A folder named that gives no ruleset has judged nothing: that is no clean
// check. One whose only ruleset is a link out of the project gives that file,
// which fails.
TEST_F(CheckLinksTest, AFolderNamedThatGivesNoRulesetFailsTheCheck) {
  dir_.write("home/.npmrc", std::string(kTokenLine) + "\n");
  dir_.write("project/pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(dir_, "project/rules");
  dir_.write("project/empty/README.md", "");
  dir_.write("project/linked/README.md", "");
  ASSERT_EQ(::symlink((dir_ / "home/.npmrc").c_str(), (dir_ / "project/linked/settings.ruleset.yaml").c_str()), 0);
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"check", "empty"}, {"check", "--json", "empty"}, {"test", "rules", "empty"}, {"check", "linked"}}) {
    std::vector<std::string> line = {"-C", dir_ / "project"};
    line.insert(line.end(), words.begin(), words.end());
    Outcome got = run(line);
    EXPECT_EQ(got.Status, 1) << words.back() << "\n" << got.Out << got.Err;
    if (words.back() == "linked") {
      EXPECT_NE(got.Out.find(dir_ / "project/linked/settings.ruleset.yaml: LOAD FAILED\n"), std::string::npos)
          << got.Out;
    } else {
      EXPECT_NE(
          got.Err.find("pelg " + words[0] + ": no *.ruleset.* files under " + dir_ / ("project/" + words.back())),
          std::string::npos)
          << got.Err;
    }
    EXPECT_EQ(got.Out.find("\"ok\": true"), std::string::npos) << got.Out;
    EXPECT_EQ((got.Out + got.Err).find("SECRET"), std::string::npos) << got.Out << got.Err;
  }
}

// Checked from a folder above it ($HOME, say), a project's rules folder keeps
// its links to that project, or to itself when it has none: the folder run
// from holds the user's own files, which a link may name.
TEST_F(CheckLinksTest, AFolderCheckedFromAboveKeepsLinksToItsOwnProject) {
  const std::string secret = "pellagon: 1.1.0\nkind: RuleSet\nmetadata:\n  owner: [SECRET_OWNER]\n";
  dir_.write("home/.kube/config", secret);
  test_support::ScopedEnv home("HOME", dir_ / "home");
  for (bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "with pelg.yaml" : "without");
    ASSERT_TRUE(files::removeTree(dir_ / "home/work").ok());
    if (configured) dir_.write("home/work/evil/pelg.yaml", "pelg: 1\n");
    cli::testing::writeRuleset(dir_, "home/work/evil/rules");
    ASSERT_EQ(::symlink("../../../.kube/config", (dir_ / "home/work/evil/rules/k.ruleset.yaml").c_str()), 0);
    // An entity schema that climbs out of the project to the same file.
    dir_.write("home/work/evil/rules/y.ruleset.yaml",
               replaced(cli::testing::kRuleset, "order.schema.json#", "../../../.kube/config#"));
    Outcome got = run({"-C", dir_ / "home", "check", "work/evil/rules"});
    EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
    EXPECT_EQ((got.Out + got.Err).find("SECRET"), std::string::npos) << got.Out << got.Err;
    EXPECT_NE(got.Err.find("k.ruleset.yaml\" leads to " + quote(dir_ / "home/.kube/config") + ", outside the project"),
              std::string::npos)
        << got.Err;
    EXPECT_NE(got.Out.find("SCHEMA_REF_UNRESOLVED"), std::string::npos) << got.Out;
    EXPECT_FALSE(opened(".kube"));
  }
}

// An entity schema is read from the project, or from below the ruleset's
// folder; a reference that leads elsewhere, or to the kernel's files, is not read.
TEST_F(CheckLinksTest, ASchemaReferenceLeavingTheProjectIsNotRead) {
  dir_.write("project/pelg.yaml", "pelg: 1\n");
  dir_.write("project/schemas/order.schema.json", cli::testing::kSchema);
  dir_.write("outside/order.schema.json", cli::testing::kSchema);
  struct Case {
    std::string Reference;  // the file, without its fragment
    std::string Read;       // a part of the path read, or "" when nothing is read
  };
  std::vector<Case> cases = {
      {"../schemas/order.schema.json", "schemas/order.schema.json"},
      {"../../outside/order.schema.json", ""},
  };
  if (files::isDir("/proc/self")) cases.push_back({climbing("/proc/self/pagemap"), ""});
  for (const Case& c : cases) {
    checkReadPaths().clear();
    std::string ruleset = replaced(cli::testing::kRuleset, "order.schema.json#", c.Reference + "#");
    std::string file = dir_.write("project/rules/x.ruleset.yaml", ruleset);
    Outcome got = run({"-C", dir_ / "project", "check", file});
    if (!c.Read.empty()) {
      EXPECT_EQ(got.Status, 0) << c.Reference << "\n" << got.Out << got.Err;
      EXPECT_TRUE(opened(c.Read)) << c.Reference;
      continue;
    }
    EXPECT_EQ(got.Status, 1) << c.Reference << "\n" << got.Out << got.Err;
    EXPECT_NE(got.Out.find("SCHEMA_REF_UNRESOLVED"), std::string::npos) << got.Out;
    EXPECT_NE(got.Err.find("warning: " + quote(c.Reference)), std::string::npos) << got.Err;
    EXPECT_FALSE(opened("outside/")) << c.Reference;
    EXPECT_FALSE(opened("/proc/")) << c.Reference;
  }
}

// In a git repository of several projects, the schemas and rulesets they share
// lie beside them: the work tree that holds a project is its own too, but not
// one that holds the user's home, whose other files are the user's.
TEST_F(CheckLinksTest, TheWorkTreeThatHoldsAProjectIsItsOwn) {
  dir_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  dir_.write("repo/schemas/order.schema.json", cli::testing::kSchema);
  const std::string shared = replaced(cli::testing::kRuleset, "order.schema.json#", "../../schemas/order.schema.json#");
  dir_.write("repo/shared/y.ruleset.yaml", shared);
  dir_.write("repo/svc/pelg.yaml", "pelg: 1\n");
  dir_.write("repo/svc/rules/x.ruleset.yaml", shared);
  ASSERT_EQ(::symlink("../../shared/y.ruleset.yaml", (dir_ / "repo/svc/rules/y.ruleset.yaml").c_str()), 0);
  dir_.write("home/.profile", "");
  for (bool homeInRepository : {false, true}) {
    SCOPED_TRACE(homeInRepository ? "the home kept in the repository" : "a repository of projects");
    test_support::ScopedEnv home("HOME", homeInRepository ? dir_ / "repo" : dir_ / "home");
    checkReadPaths().clear();
    Outcome got = run({"-C", dir_ / "repo/svc", "check"});
    if (!homeInRepository) {
      EXPECT_EQ(got.Status, 0) << got.Out << got.Err;
      EXPECT_EQ(got.Err, "");
      EXPECT_TRUE(opened("repo/schemas/order.schema.json"));
      EXPECT_NE(got.Out.find("acme.x"), got.Out.rfind("acme.x")) << "both rulesets are checked\n" << got.Out;
      continue;
    }
    EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
    EXPECT_NE(got.Err.find("y.ruleset.yaml\" leads to "), std::string::npos) << got.Err;
    EXPECT_NE(got.Out.find("SCHEMA_REF_UNRESOLVED"), std::string::npos) << got.Out;
    EXPECT_FALSE(opened("repo/schemas/"));
  }
}

// The reading of the documents a binding names, from the project's files.
class BindingTest : public CommandTest {};

TEST_F(BindingTest, TheConfinementKeepsDocumentsInside) {
  dir_.write("outside.json", kBoundDocument);
  dir_.write("in/inside.json", kBoundDocument);
  ::symlink((dir_ / "outside.json").c_str(), (dir_ / "in/link.json").c_str());
  auto document = ParseJSON(bindingRuleset("../outside.json", R"({"create": "createOrder"})"));
  ASSERT_TRUE(document.ok());
  std::ostringstream out, err;
  project::Invocation invocation = contextFor(out, err);
  dir_.write("pelg.yaml", "pelg: 1\n");
  // Without a confinement the file one level up, in the project, is read and matches.
  EXPECT_EQ(bindingProblems(invocation, *document, dir_ / "in").size(), 2u);
  invocation.Confine = dir_ / "in";
  EXPECT_EQ(bindingProblems(invocation, *document, dir_ / "in")[0].Message, "../outside.json not found");
  auto linked = ParseJSON(bindingRuleset("link.json", R"({"create": "createOrder"})"));
  EXPECT_EQ(bindingProblems(invocation, *linked, dir_ / "in")[0].Message, "link.json not found");
  auto inside = ParseJSON(bindingRuleset("inside.json", R"({"create": "createOrder"})"));
  EXPECT_EQ(bindingProblems(invocation, *inside, dir_ / "in").size(), 2u);
}

}  // namespace
}  // namespace pelg::commands
