// The analyze command: options, limits and their precedence, roots and paths,
// modules and features, baselines, report destinations, --changed through git.

#include "commands/analyze_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "command_support.h"
#include "model/checks.h"
#include "model/schema_validator.h"
#include "platform/child_process.h"
#include "platform/text.h"
#include "project/config_rulesets.h"
#include "values/json.h"
#include "values/portable_yaml.h"
#include "values/value_arena.h"
#include "scoped_env.h"

namespace pelg::commands {
namespace {

using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::slurp;
using test_support::ScopedEnv;

class AnalyzeTest : public CommandTest {
 protected:
  Outcome run(std::vector<std::string> words) {
    words.insert(words.begin(), {"-C", dir_.path(), "analyze"});
    return cli::testing::run(std::move(words));
  }
  // The JSON report of a run, parsed.
  Value json(std::vector<std::string> words) {
    words.push_back("--format=json");
    Outcome r = run(words);
    EXPECT_EQ(r.Status, 0) << r.Err;
    auto doc = ParseJSON(r.Out);
    EXPECT_TRUE(doc.ok()) << r.Out;
    return doc.ok() ? *doc : Value::object();
  }
  static std::vector<std::string> hitFiles(const Value& report) {
    std::vector<std::string> files;
    for (const Value& h : *report.asObject().list("hits")) files.push_back(h.asObject().str("file"));
    return files;
  }
  static int64_t count(const Value& report, const char* member) {
    const Value* v = report.asObject().Get(member);
    return v == nullptr ? 0 : std::stoll(v->asNumberText());
  }
};

// The answer of the MCP analyze tool to one call on the project in dir.
std::pair<std::string, bool> mcpAnalyze(const std::string& dir, const std::string& arguments) {
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"analyze\",\"arguments\":" +
      arguments + "}}\n";
  Outcome r = cli::testing::run({"-C", dir, "mcp"}, input);
  size_t second = r.Out.find('\n');
  auto answer = ParseJSON(second == std::string::npos ? "" : r.Out.substr(second + 1));
  if (!answer.ok() || !answer->isObject() || answer->asObject().obj("result") == nullptr) return {r.Out + r.Err, true};
  const Object& result = *answer->asObject().obj("result");
  return {(*result.list("content"))[0].asObject().str("text"), result.has("isError")};
}

TEST_F(AnalyzeTest, WrongUse) {
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  } cases[] = {
      {{"--max-files", "0"}, "pelg analyze: --max-files and --max-hits are positive numbers\n"},
      {{"--max-hits", "many"}, "pelg analyze: --max-files and --max-hits are positive numbers\n"},
      {{"--min-confidence", "1.5"},
       "pelg analyze: --min-confidence: a confidence is a number between 0 and 1, not \"1.5\"\n"},
      {{"--min-confidence", "nan"},
       "pelg analyze: --min-confidence: a confidence is a number between 0 and 1, not \"nan\"\n"},
      {{"--format", "xml", "missing-path"}, "pelg analyze: --format is md, json or sarif\n"},
      {{"--frobnicate"}, "pelg analyze: unknown option --frobnicate\nusage: pelg analyze "},
      {{"--format"}, "pelg analyze: --format needs a value\nusage: pelg analyze "},
      {{"missing"}, "pelg analyze: " + (dir_ / "missing") + ": no such file or directory\n"},
      {{"--feature", "billing"}, "pelg analyze: no feature \"billing\" in analyze.features of pelg.yaml; known: \n"},
      {{"--changed", "--output=x"}, "pelg analyze: --changed \"--output=x\": a git revision cannot begin with \"-\"\n"},
      {{"--changed", ""}, "pelg analyze: --changed \"\": a git revision cannot be empty\n"},
      {{"--changed="}, "pelg analyze: --changed \"\": a git revision cannot be empty\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.Words);
    EXPECT_EQ(r.Status, 2) << c.Words[0];
    EXPECT_EQ(r.Err.substr(0, c.Err.size()), c.Err) << c.Words[0];
    EXPECT_EQ(r.Out, "");
  }
}

// The -C folder is where the scan starts: one that is missing, or no folder, is refused as a
// missing path is, not scanned as a folder of 0 files; through a link it is the folder.
TEST_F(AnalyzeTest, TheDashCFolderMustBeAFolder) {
  dir_.write("src/app.py", "if total > 100:\n    pass\n");
  dir_.write("note.txt", "no folder\n");
  struct Case {
    std::string Folder;
    std::string Err;
  } cases[] = {
      {dir_ / "missing", "pelg analyze: " + (dir_ / "missing") + ": no such file or directory\n"},
      {dir_ / "note.txt", "pelg analyze: " + (dir_ / "note.txt") + ": not a directory\n"},
  };
  for (const Case& c : cases) {
    Outcome r = cli::testing::run({"-C", c.Folder, "analyze", "--format", "json"});
    EXPECT_EQ(r.Status, 2) << c.Folder << r.Out;
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "");
  }
  // With a path of its own the scan needs no -C folder (init's dry run for a project to be made).
  Outcome given = cli::testing::run({"-C", dir_ / "missing", "analyze", "--format", "json", dir_ / "src"});
  EXPECT_EQ(given.Status, 0) << given.Err;
  ASSERT_EQ(::symlink((dir_ / "src").c_str(), (dir_ / "linked").c_str()), 0);
  Outcome linked = cli::testing::run({"-C", dir_ / "linked", "analyze", "--format", "json"});
  EXPECT_EQ(linked.Status, 0) << linked.Err;
  EXPECT_NE(linked.Out.find("\"filesScanned\": 1"), std::string::npos) << linked.Out;
}

TEST_F(AnalyzeTest, ConfidenceText) {
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  } cases[] = {
      {"0", true, 0},   {"1", true, 1},       {" 0.25 ", true, 0.25}, {"+0.5", true, 0.5}, {"1e-1", true, 0.1},
      {"-0.1", false, 0}, {"1.0001", false, 0}, {"inf", false, 0},    {"NaN", false, 0},   {"", false, 0},
      {"0.5x", false, 0}, {"1e-400", true, 0},  // the nearest double, as pelg.yaml reads it
      {"1e400", false, 0},
  };
  for (const Case& c : cases) {
    auto got = parseConfidence(c.Text);
    EXPECT_EQ(got.ok(), c.Ok) << c.Text;
    if (got.ok()) {
      EXPECT_DOUBLE_EQ(*got, c.Value) << c.Text;
    }
  }
}

TEST_F(AnalyzeTest, LimitsComeFromOptionEnvironmentConfigurationDefault) {
  project::Config config;
  config.Analyze.MaxFiles = 300;
  EXPECT_EQ(*analyzeLimit(0, "PELG_TEST_LIMIT", nullptr, 0, 20000), 20000);
  EXPECT_EQ(*analyzeLimit(0, "PELG_TEST_LIMIT", &config, 300, 20000), 300);
  ScopedEnv env("PELG_TEST_LIMIT", "50");
  EXPECT_EQ(*analyzeLimit(0, "PELG_TEST_LIMIT", &config, 300, 20000), 50);
  EXPECT_EQ(*analyzeLimit(10, "PELG_TEST_LIMIT", &config, 300, 20000), 10);

  for (int i = 0; i < 5; ++i) dir_.write("src/f" + std::to_string(i) + ".ts", "");
  dir_.write("pelg.yaml", "pelg: 1\nanalyze:\n  maxFiles: 4\n");
  EXPECT_EQ(count(json({}), "filesScanned"), 4);
  {
    ScopedEnv files("PELG_ANALYZE_MAX_FILES", "2");
    EXPECT_EQ(count(json({}), "filesScanned"), 2);
    EXPECT_EQ(count(json({"--max-files", "3"}), "filesScanned"), 3);
  }
  {
    // A bad variable is an error only when the option does not stand in for it.
    ScopedEnv files("PELG_ANALYZE_MAX_FILES", "lots");
    Outcome r = run({});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "pelg analyze: PELG_ANALYZE_MAX_FILES must be a positive whole number, not \"lots\"\n");
    EXPECT_EQ(count(json({"--max-files=3"}), "filesScanned"), 3);
  }
  {
    ScopedEnv floor("PELG_ANALYZE_MIN_CONFIDENCE", "2");
    Outcome r = run({});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err,
              "pelg analyze: PELG_ANALYZE_MIN_CONFIDENCE: a confidence is a number between 0 and 1, not \"2\"\n");
  }
}

TEST_F(AnalyzeTest, ConfidenceFloorPrecedence) {
  dir_.write("a.ts", "if (total > 100) {}\nif (size > 7) {}\n");  // 0.6 and 0.45
  dir_.write("pelg.yaml", "pelg: 1\nanalyze:\n  minConfidence: 0.5\n");
  EXPECT_EQ(count(json({}), "belowConfidence"), 1);
  ScopedEnv floor("PELG_ANALYZE_MIN_CONFIDENCE", "0.7");
  EXPECT_EQ(count(json({}), "belowConfidence"), 2);
  EXPECT_EQ(count(json({"--min-confidence", "0"}), "belowConfidence"), 0);
}

// A number too small for a double is the nearest one, zero, from every source of
// the floor alike.
TEST_F(AnalyzeTest, AFloorBelowTheLeastDoubleReadsAlikeFromEverySource) {
  dir_.write("a.ts", "if (total > 100) {}\nif (size > 7) {}\n");  // 0.6 and 0.45
  EXPECT_EQ(count(json({"--min-confidence", "1e-400"}), "belowConfidence"), 0);
  {
    ScopedEnv floor("PELG_ANALYZE_MIN_CONFIDENCE", "1e-400");
    EXPECT_EQ(count(json({}), "belowConfidence"), 0);
  }
  dir_.write("pelg.yaml", "pelg: 1\nanalyze:\n  minConfidence: 1e-400\n");
  EXPECT_EQ(count(json({}), "belowConfidence"), 0);
}

TEST_F(AnalyzeTest, RootsAndPaths) {
  dir_.write("project/pelg.yaml", "pelg: 1\n");
  dir_.write("project/src/a.ts", "if (total > 100) {}\n");
  dir_.write("elsewhere/b.py", "if total > 100:\n");
  std::string project = dir_ / "project";
  Outcome r = cli::testing::run({"-C", project, "analyze", "--format", "json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Value report = *ParseJSON(r.Out);
  EXPECT_EQ(report.asObject().str("root"), project);
  EXPECT_EQ(hitFiles(report), std::vector<std::string>{"src/a.ts"});

  // A path outside the project widens the root to the nearest common ancestor.
  r = cli::testing::run({"-C", project, "analyze", "--format", "json", "src", "../elsewhere"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  report = *ParseJSON(r.Out);
  EXPECT_EQ(report.asObject().str("root"), dir_.path());
  EXPECT_EQ(writeJSON(*report.asObject().Get("paths")), "[\"project/src\",\"elsewhere\"]");
  EXPECT_EQ(hitFiles(report), (std::vector<std::string>{"elsewhere/b.py", "project/src/a.ts"}));
}

TEST_F(AnalyzeTest, ModulesAndFeatures) {
  dir_.write("pelg.yaml", "pelg: 1\nanalyze:\n  features:\n    pay: ['services/orders/**']\n    admin: ['web/**']\n");
  dir_.write("services/orders/pom.xml", "<project/>");
  dir_.write("services/orders/A.java", "if (total > 100) {}\n");
  dir_.write("web/package.json", "{}");
  dir_.write("web/b.ts", "if (total > 100) {}\n");
  dir_.write("c.go", "if total > 100 {\n");
  dir_.write("go.mod", "module x\n");
  struct Case {
    std::vector<std::string> Words;
    std::vector<std::string> Files;
  } cases[] = {
      {{"--module", "services/orders/"}, {"services/orders/A.java"}},
      {{"--module=orders"}, {"services/orders/A.java"}},
      {{"--module", "orders", "--module", "web"}, {"services/orders/A.java", "web/b.ts"}},
      {{"--module", "."}, {"c.go", "services/orders/A.java", "web/b.ts"}},
      {{"--feature", "admin"}, {"web/b.ts"}},
      {{"--include", "**/*.go", "--feature", "pay"}, {"c.go", "services/orders/A.java"}},
      {{"--exclude", "web/**"}, {"c.go", "services/orders/A.java"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hitFiles(json(c.Words)), c.Files) << c.Words[0] << " " << c.Words[1];

  Outcome r = run({"--module", "billing"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err,
            "pelg analyze: no module \"billing\" (a directory with pom.xml, build.gradle, package.json, go.mod ...); "
            "found: ., services/orders, web\n");
  r = run({"--feature", "ship"});
  EXPECT_EQ(r.Err, "pelg analyze: no feature \"ship\" in analyze.features of pelg.yaml; known: admin, pay\n");
}

TEST_F(AnalyzeTest, BaselinesWrittenAndRead) {
  dir_.write("pelg.yaml", "pelg: 1\nanalyze:\n  baseline: .pelg/baseline.json\n");
  // Two identical lines share a fingerprint.
  dir_.write("a.ts", "if (total > 100) {}\nif (total > 100) {}\nif (price > 7) {}\n");
  Outcome r = run({"--write-baseline", "base.json", "--format", "sarif"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "baseline: 3 hits recorded in base.json\n");
  std::string text = slurp(dir_ / "base.json");
  Value written = *ParseJSON(text);
  EXPECT_EQ(written.asObject().Keys(), (std::vector<std::string>{"pelgAnalyzeBaseline", "fingerprints"}));
  ASSERT_EQ(written.asObject().list("fingerprints")->size(), 2u);
  EXPECT_EQ(text, baselineText({(*written.asObject().list("fingerprints"))[1].asString(),
                                (*written.asObject().list("fingerprints"))[0].asString()}));
  EXPECT_EQ(text.back(), '\n');

  // JSON on standard output stays JSON; the baseline line goes to standard error as for the other forms.
  r = run({"--write-baseline", "again.json", "--format", "json"});
  EXPECT_TRUE(ParseJSON(r.Out).ok());
  EXPECT_EQ(r.Err, "baseline: 3 hits recorded in again.json\n");
  EXPECT_EQ(slurp(dir_ / "again.json"), text);

  Value report = json({"--baseline", "base.json"});
  EXPECT_EQ(count(report, "baselined"), 3);
  EXPECT_TRUE(report.asObject().list("hits")->empty());

  // New code shows; writing a baseline applies none and records everything.
  dir_.write("b.ts", "if (amount > 9) {}\n");
  EXPECT_EQ(hitFiles(json({"--baseline", "base.json"})), std::vector<std::string>{"b.ts"});
  r = run({"--baseline", "base.json", "--write-baseline", "base.json", "-o", "r.md"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "baseline: 4 hits recorded in base.json\n");
  EXPECT_EQ(ParseJSON(slurp(dir_ / "base.json"))->asObject().list("fingerprints")->size(), 3u);

  // The configured baseline is ignored while missing and used once it exists.
  EXPECT_EQ(count(json({}), "baselined"), 0);
  r = run({"--baseline", ".pelg/baseline.json"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err.rfind("pelg analyze: baseline " + (dir_ / ".pelg/baseline.json") + ": ", 0), 0u) << r.Err;
  EXPECT_NE(r.Err.find(" (create it with --write-baseline)\n"), std::string::npos);
  dir_.write(".pelg/baseline.json", slurp(dir_ / "base.json"));
  EXPECT_EQ(count(json({}), "baselined"), 4);

  struct Bad {
    const char* Content;
  } bad[] = {{"{\"pelgAnalyzeBaseline\": 2, \"fingerprints\": []}"}, {"[]"}, {"{\"fingerprints\": []}"},
             {"{\"pelgAnalyzeBaseline\": 1, \"fingerprints\": [1]}"}, {"not json"}};
  for (const Bad& b : bad) {
    dir_.write("bad.json", b.Content);
    r = run({"--baseline", "bad.json"});
    EXPECT_EQ(r.Status, 2) << b.Content;
    EXPECT_EQ(r.Err, "pelg analyze: baseline " + (dir_ / "bad.json") + " is not a file written by --write-baseline\n")
        << b.Content;
  }
  dir_.write("empty.json", "{\"pelgAnalyzeBaseline\": 1}");
  EXPECT_EQ(run({"--baseline", "empty.json"}).Status, 0);
}

TEST_F(AnalyzeTest, ABaselineFromATruncatedScanIsFlagged) {
  dir_.write("a.ts", "if (total > 100) {}\nif (price > 7) {}\n");
  Outcome r = run({"--max-hits", "1", "--write-baseline", "base.json", "-o", "r.json", "--format", "json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err,
            "warning: the scan stopped early (limit reached), so the baseline " + (dir_ / "base.json") +
                " holds only the hits found before that\nbaseline: 1 hits recorded in base.json\n");
}

TEST_F(AnalyzeTest, ReportDestinations) {
  dir_.write("a.ts", "if (total > 100) {}\n");
  dir_.write("api.yaml", "openapi: 3.0.0\ncomponents:\n  schemas:\n    Order:\n      type: object\n");
  Outcome r = run({"-o", "out/report.sarif", "--format", "sarif"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "2 files, 1 schemas, 1 decisions in code, 0 in more than one language -> out/report.sarif\n");
  std::string sarif = slurp(dir_ / "out/report.sarif");
  EXPECT_EQ(sarif.back(), '\n');
  EXPECT_TRUE(ParseJSON(sarif).ok());

  r = run({});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out.rfind("# Rule inventory\n", 0), 0u);
  r = run({"--format", ""});  // an empty value counts as not given
  EXPECT_EQ(r.Out.rfind("# Rule inventory\n", 0), 0u);
  r = run({"--format", "json", "-o", "r.json"});
  EXPECT_EQ(slurp(dir_ / "r.json"), MarshalIndent(*ParseJSON(slurp(dir_ / "r.json")), "  ").value() + "\n");

  r = run({"-o", "a.ts/x.md"});
  EXPECT_EQ(r.Status, 1);
}

// A file over the limit of bytes per scanned file is named on standard error
// with the limit, which PELG_MAX_FILE_BYTES sets; the report stays as it was.
TEST_F(AnalyzeTest, FilesTooLargeToScanAreNamed) {
  const std::string openapi = "{\n\"openapi\": \"3.1.0\", \"components\": {\"schemas\": {\"Order\": {}}}}\n";
  dir_.write("api/github.json", openapi + std::string(size_t{2097152} + 1 - openapi.size(), ' '));
  dir_.write("a.ts", "if (total > 100) {}\n");
  const std::string overDefault =
      "warning: api/github.json was not scanned: its 2097153 bytes are more than the 2097152 a scanned file may hold "
      "(PELG_MAX_FILE_BYTES sets the limit)\n";
  struct Case {
    std::optional<std::string> Setting;
    std::string Err;
    size_t Schemas;
  } cases[] = {
      {std::nullopt, overDefault, 0},
      {"30",  // a.ts, 20 bytes, still fits
       "warning: api/github.json was not scanned: its 2097153 bytes are more than the 30 a scanned file may hold "
       "(PELG_MAX_FILE_BYTES sets the limit)\n",
       0},
      {"4000000", "", 1},
  };
  for (const Case& c : cases) {
    ScopedEnv limit("PELG_MAX_FILE_BYTES", c.Setting);
    Outcome r = run({"--format", "json"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, c.Err) << c.Setting.value_or("unset");
    auto report = ParseJSON(r.Out);
    ASSERT_TRUE(report.ok()) << r.Out;
    EXPECT_EQ(count(*report, "filesScanned"), 2);
    EXPECT_EQ(report->asObject().list("schemas")->size(), c.Schemas);
    EXPECT_EQ(r.Out.find("not scanned"), std::string::npos);
  }
  Outcome md = run({"-o", "r.md"});
  EXPECT_EQ(md.Err, overDefault);
}

// The name of a file passed over is shown with its control characters made
// visible: a line feed in it cannot start a line of its own.
TEST_F(AnalyzeTest, AFileTooLargeToScanIsNamedWithItsControlCharactersEscaped) {
  dir_.write("api/a\x1b[2J\nwarning: b.json", "{\n\"openapi\": \"3.1.0\", \"components\": {\"schemas\": {}}}\n");
  ScopedEnv limit("PELG_MAX_FILE_BYTES", std::optional<std::string>("30"));
  Outcome r = run({"--format", "json"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "warning: api/a\\x1b[2J\\nwarning: b.json was not scanned: its 53 bytes are more than the 30 a "
                   "scanned file may hold (PELG_MAX_FILE_BYTES sets the limit)\n");
}

// A code or data file whose content the scan passes over, in whole or in
// part, is named on standard error, as one over the size limit is.
TEST_F(AnalyzeTest, FilesLeftOutAreNamed) {
  const std::string hit = "if (total > 100) {}\n";
  const std::string longLine(size_t{1048576} + 1, 'x');
  dir_.write("a.ts", hit);
  dir_.write("binary.ts", hit + std::string(1, '\0') + "\n");
  dir_.write("binary.json", std::string("{\"openapi\": \"3.0.0\"}") + '\0');
  dir_.write("first.ts", longLine + "\n" + hit);
  dir_.write("third.ts", hit + hit + longLine + "\n" + hit);
  dir_.write("notes.txt", std::string(1, '\0'));  // neither code nor data: never read
  // A path longer than the system takes, made a directory at a time.
  const std::string name(200, 'd');
  std::string rel, tooLong;
  int at = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  while (tooLong.empty()) {
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
    int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(at = inner, 0);
    rel += (rel.empty() ? "" : "/") + name;
    if ((dir_ / rel).size() >= PATH_MAX) tooLong = rel;
  }
  int file = ::openat(at, "deep.ts", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, hit.data(), hit.size()), static_cast<ssize_t>(hit.size()));
  ::close(file);
  ::close(at);

  Outcome r = run({"--format", "json"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err,
            "warning: binary.json was not scanned: it holds a byte 0\n"
            "warning: binary.ts was not scanned: it holds a byte 0\n"
            "warning: " + tooLong + " was not scanned: its path is longer than the system takes\n"
            "warning: first.ts was not scanned: line 1 is longer than the 1048576 bytes a scanned line may hold\n"
            "warning: third.ts was scanned only up to line 2: line 3 is longer than the 1048576 bytes a scanned line "
            "may hold\n");
  auto report = ParseJSON(r.Out);
  ASSERT_TRUE(report.ok()) << r.Out;
  EXPECT_EQ(hitFiles(*report), (std::vector<std::string>{"a.ts", "third.ts", "third.ts"}));
  // The deepest directories, beyond the limit, are removed the way they were made.
  std::function<void(int, int)> remove = [&](int parent, int depth) {
    int inner = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (inner >= 0) {
      remove(inner, depth + 1);
      ::unlinkat(inner, "deep.ts", 0);
      ::close(inner);
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
  };
  int top = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  remove(top, 0);
  ::close(top);
}

// A link given as the path to scan that leads out of the project is refused:
// the files beyond it are not the project's. One that stays inside is scanned.
TEST_F(AnalyzeTest, ALinkOutOfTheProjectIsRefused) {
  cli::testing::TempDir outside;
  outside.write("secret.ts", "if (total > 100) {}\n");
  dir_.write("pelg.yaml", "pelg: 1\n");
  dir_.write("src/in.ts", "if (total > 100) {}\n");
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir_ / "vendor").c_str()), 0);
  ASSERT_EQ(::symlink("src", (dir_ / "code").c_str()), 0);
  auto real = files::realPath(outside.path());
  ASSERT_TRUE(real.ok());
  for (const std::string& given : {std::string("vendor"), std::string("vendor/secret.ts")}) {
    Outcome r = run({given});
    EXPECT_EQ(r.Status, 2) << given;
    EXPECT_EQ(r.Err, "pelg analyze: " + (dir_ / "vendor") + " is a link to " + *real + ", outside the project\n");
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(hitFiles(json({"code"})), (std::vector<std::string>{"code/in.ts"}));
  auto [text, failed] = mcpAnalyze(dir_.path(), "{\"path\":\"vendor\"}");
  EXPECT_TRUE(failed) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(AnalyzeTest, KnownNamesMarkCoveredHits) {
  dir_.write("pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(dir_);  // acme.x: param "limit", targets /quantity
  dir_.write("rules/b.ruleset.yaml",
            "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: acme.b, version: 1.0.0}\n"
            "params: {orderTotal: {type: integer}}\nrules:\n  - target: {fields: [/quantity, /maxWeight, 7]}\n");
  auto known = knownNames([&] {
    project::Invocation invocation;
    invocation.Program = "pelg";
    invocation.Dir = dir_.path();
    return invocation;
  }());
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(*known, (pelg::analyze::KnownNames{{"order-total", "acme.b"}, {"quantity", "acme.b"}, {"weight", "acme.b"}}));
  dir_.write("src/Order.java", "@Max(50)\nprivate int quantity;\n");
  dir_.write("src/order.ts", "if (order.quantity > 100) {}\n");
  Value report = json({"src"});
  const Object& candidate = (*report.asObject().list("candidates"))[0].asObject();
  EXPECT_EQ(candidate.str("coveredBy"), "acme.b");
  EXPECT_TRUE(candidate.Get("drift")->asBool());
  for (const Value& h : *report.asObject().list("hits")) EXPECT_EQ(h.asObject().str("coveredBy"), "acme.b");
}

// When the project's rulesets cannot be listed (a walk stopped at its bound),
// no hit is marked as covered: that is said, so that the report is not taken
// for one of a project whose rules name none of its concepts.
TEST_F(AnalyzeTest, RulesetsThatCannotBeListedAreSaid) {
  dir_.write("pelg.yaml", "pelg: 1\nrules:\n  dir: .\n");
  cli::testing::writeRuleset(dir_);
  dir_.write("src/order.ts", "if (order.quantity > 100) {}\n");
  for (int i = 0; i < 10; ++i) dir_.write("data/f" + std::to_string(i), "");
  ScopedSeam<int64_t> bound = project::setRulesetWalkBoundForTests(5);
  Outcome r = run({"src", "--format=json"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("warning: no hit is linked to the project's rulesets: " + dir_.path() +
                       " holds more than 5 files and folders"),
            std::string::npos)
      << r.Err;
}

// A git repository in the test directory, with one commit.
class ChangedTest : public AnalyzeTest {
 protected:
  void SetUp() override {
    AnalyzeTest::SetUp();
    if (!process::findProgram("git").ok()) GTEST_SKIP() << "git is not installed";
    git({"init", "-q", "-b", "main"});
    dir_.write("old.ts", "if (total > 100) {}\n");
    dir_.write("same.ts", "if (total > 100) {}\n");
    dir_.write(".gitignore", "ignored.ts\n");
    git({"add", "."});
    git({"-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "one"});
  }
  // Runs analyze --changed HEAD; a run still waiting after two minutes is let go
  // by opening the pipe for writing.
  Outcome runUntilEnded(const std::string& pipe, bool& ended) {
    auto running = std::async(std::launch::async, [this] { return run({"--changed", "HEAD", "--format", "json"}); });
    ended = running.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    if (!ended) {
      int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    return running.get();
  }
  void git(std::vector<std::string> words) {
    words.insert(words.begin(), {"-C", dir_.path()});
    auto done = process::run("git", words);
    ASSERT_TRUE(done.ok());
    ASSERT_EQ(done->Status, 0) << done->Err;
  }
};

TEST_F(ChangedTest, OnlyFilesChangedSinceTheMergeBase) {
  dir_.write("old.ts", "if (total > 100) {}\nif (price > 5) {}\n");
  dir_.write("ignored.ts", "if (total > 100) {}\n");
  dir_.write("new dir/\"quoted\" ü.ts", "if (total > 100) {}\n");
  dir_.write(" blank.ts", "if (total > 100) {}\n");
  Value report = json({"--changed", "HEAD"});
  EXPECT_EQ(hitFiles(report),
            (std::vector<std::string>{" blank.ts", "new dir/\"quoted\" ü.ts", "old.ts", "old.ts"}));
  EXPECT_EQ(count(report, "filesScanned"), 3);

  auto changed = changedFiles(dir_ / "new dir", "HEAD");
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(*changed, (std::unordered_set<std::string>{"\"quoted\" ü.ts"}));

  // The repository's own monitor program is never started.
  git({"config", "core.fsmonitor", dir_ / "monitor.sh"});
  dir_.write("monitor.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
  ::chmod((dir_ / "monitor.sh").c_str(), 0755);
  EXPECT_EQ(hitFiles(json({"--changed", "HEAD", "old.ts"})), (std::vector<std::string>{"old.ts", "old.ts"}));
  EXPECT_FALSE(files::stat(dir_ / "monitor.sh.ran").ok());

  Outcome r = run({"--changed", "no-such-ref"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err.rfind("pelg analyze: --changed no-such-ref: git merge-base no-such-ref HEAD: ", 0), 0u) << r.Err;
}

// A scanned repository names programs in its configuration, its attributes
// and its hooks; finding the changed files runs none of them, also when git
// cannot trust what it knows of a file (one touched since it was staged, and
// an index older than every file, which makes git read them all again).
TEST_F(ChangedTest, NothingTheRepositoryNamesIsRun) {
  cli::testing::TempDir tools;  // outside the repository, so that nothing here is a changed file
  const std::string marker = tools / "ran";
  const std::string program = tools.write("program.sh", "#!/bin/sh\ntouch '" + marker + "'\ncat\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  tools.write("hooks/post-index-change", "#!/bin/sh\ntouch '" + marker + "'\n");
  ASSERT_EQ(::chmod((tools / "hooks/post-index-change").c_str(), 0755), 0);
  const std::string config = slurp(dir_ / ".git/config");

  struct Case {
    std::string Kind;
    std::vector<std::pair<std::string, std::string>> Settings;
    std::string Attributes;  // for .git/info/attributes
  };
  const std::vector<Case> cases = {
      {"clean filter", {{"filter.evil.clean", program}}, "* filter=evil\n"},
      {"required clean filter", {{"filter.evil.clean", program}, {"filter.evil.required", "true"}}, "* filter=evil\n"},
      {"filter process", {{"filter.evil.process", program}}, "* filter=evil\n"},
      {"filter without a name", {{"filter..clean", program}}, "* filter=\n"},
      {"text conversion", {{"diff.evil.textconv", program}}, "* diff=evil\n"},
      {"external diff", {{"diff.external", program}}, ""},
      {"diff driver", {{"diff.evil.command", program}}, "* diff=evil\n"},
      {"pager", {{"core.pager", program}, {"pager.diff", program}, {"pager.diff-index", program}}, ""},
      {"hook", {{"core.hooksPath", tools / "hooks"}}, ""},
      {"monitor", {{"core.fsmonitor", program}}, ""},
  };
  for (const Case& c : cases) {
    dir_.write(".git/config", config);
    for (const auto& [key, value] : c.Settings) git({"config", key, value});
    dir_.write(".git/info/attributes", c.Attributes);
    dir_.write("old.ts", "if (total > 100) {}\nif (price > 5) {}\n");
    const struct timeval past[2] = {{946684800, 0}, {946684800, 0}};   // 2000
    const struct timeval later[2] = {{978307200, 0}, {978307200, 0}};  // 2001
    ASSERT_EQ(::utimes((dir_ / "same.ts").c_str(), later), 0);
    ASSERT_EQ(::utimes((dir_ / ".git/index").c_str(), past), 0);

    Outcome r = run({"--changed", "HEAD", "--format", "json"});
    EXPECT_EQ(r.Status, 0) << c.Kind << ": " << r.Err;
    EXPECT_FALSE(files::stat(marker).ok()) << c.Kind << " ran";
    ::unlink(marker.c_str());
    auto report = ParseJSON(r.Out);
    ASSERT_TRUE(report.ok()) << c.Kind << ": " << r.Out;
    // Touched is not changed: same.ts has the content of HEAD.
    EXPECT_EQ(hitFiles(*report), (std::vector<std::string>{"old.ts", "old.ts"})) << c.Kind;
  }

  // A driver that no setting can name (the "=" would end the name) is refused.
  dir_.write(".git/config", config);
  git({"config", "filter.a=b.clean", program});
  dir_.write(".git/info/attributes", "* filter=a=b\n");
  Outcome refused = run({"--changed", "HEAD"});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Err,
            "pelg analyze: --changed HEAD: the repository's git configuration names the filter \"a=b\", a program git "
            "would run on its files, and it cannot be switched off; nothing of a scanned repository is run\n");
  EXPECT_FALSE(files::stat(marker).ok());
}

// A partial clone fetches the objects it lacks from its promisor remote when
// git needs them, and the repository's configuration chooses the remote, its
// transport and the programs that transport starts, over any protocol setting
// of the command line. Neither a revision the repository lacks nor a base
// whose tree is missing starts a fetch, from the command or the MCP tool.
TEST_F(ChangedTest, NoFetchStartsWhateverTheRepositoryConfigures) {
  cli::testing::TempDir tools;
  const std::string marker = tools / "ran";
  auto touch = process::findProgram("touch");
  ASSERT_TRUE(touch.ok());
  dir_.write("old.ts", "if (total > 100) {}\nif (price > 5) {}\n");
  git({"-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-am", "two"});
  const std::string config = slurp(dir_ / ".git/config");
  const std::string missing = "1234567890123456789012345678901234567890";

  struct Case {
    std::string Kind;
    std::vector<std::pair<std::string, std::string>> Settings;
    std::string Ref;
  };
  const std::vector<Case> cases = {
      {"ext transport, a revision the repository lacks",
       {{"remote.origin.url", "ext::sh -c touch% " + marker}, {"protocol.ext.allow", "always"}},
       missing},
      {"ssh command, a base whose tree is missing",
       {{"remote.origin.url", "ssh://example.invalid/x"},
        {"protocol.ssh.allow", "always"},
        {"core.sshCommand", *touch + " " + marker}},
       "HEAD~1"},
      {"ssh command of the search path",
       {{"remote.origin.url", "ssh://example.invalid/x"},
        {"protocol.allow", "always"},
        {"core.sshCommand", "touch " + marker}},
       "HEAD~1"},
  };
  // The tree of the first commit is what the second's partial clone never fetched.
  auto tree = process::run("git", {"-C", dir_.path(), "rev-parse", "HEAD~1^{tree}"});
  ASSERT_TRUE(tree.ok());
  std::string object(trimBlanks(tree->Out));
  ASSERT_EQ(object.size(), 40u);
  ASSERT_EQ(::unlink((dir_ / (".git/objects/" + object.substr(0, 2) + "/" + object.substr(2))).c_str()), 0);

  for (const Case& c : cases) {
    dir_.write(".git/config", config);
    git({"config", "extensions.partialClone", "origin"});
    git({"config", "remote.origin.promisor", "true"});
    for (const auto& [key, value] : c.Settings) git({"config", key, value});

    Outcome r = run({"--changed", c.Ref, "--format", "json"});
    EXPECT_EQ(r.Status, 2) << c.Kind << ": " << r.Out;
    EXPECT_EQ(r.Err.rfind("pelg analyze: --changed " + c.Ref + ": git ", 0), 0u) << c.Kind << ": " << r.Err;
    EXPECT_FALSE(files::stat(marker).ok()) << c.Kind << ": the command started a fetch";
    ::unlink(marker.c_str());

    auto [text, failed] = mcpAnalyze(dir_.path(), "{\"changed\":\"" + c.Ref + "\"}");
    EXPECT_TRUE(failed) << c.Kind << ": " << text;
    EXPECT_FALSE(files::stat(marker).ok()) << c.Kind << ": the MCP tool started a fetch";
    ::unlink(marker.c_str());
  }
}

// git waits on a named pipe it opens until something writes to it; a file git
// reads for the names it ignores is never one. Each case ends, whatever git
// does; one that hangs is let go by writing to its pipe.
TEST_F(ChangedTest, APipeInPlaceOfAnIgnoreFileIsRefused) {
  cli::testing::TempDir outside;
  const std::string config = slurp(dir_ / ".git/config");
  struct Case {
    std::string Pipe;     // made a named pipe
    std::string Setting;  // core.excludesFile, when not empty
    std::string Named;    // in the message
  };
  const std::vector<Case> cases = {
      {dir_ / ".gitignore", "", ".gitignore"},
      {dir_ / "new/deeper/.gitignore", "", "new/deeper/.gitignore"},
      {dir_ / ".git/info/exclude", "", ".git/info/exclude"},
      {outside / "excludes", outside / "excludes", outside / "excludes"},
  };
  for (const Case& c : cases) {
    dir_.write(".git/config", config);
    dir_.write("new/deeper/a.ts", "if (total > 100) {}\n");
    ::unlink(c.Pipe.c_str());
    ASSERT_EQ(::mkfifo(c.Pipe.c_str(), 0644), 0) << c.Pipe;
    if (!c.Setting.empty()) git({"config", "core.excludesFile", c.Setting});
    auto running = std::async(std::launch::async, [&] { return run({"--changed", "HEAD", "--format", "json"}); });
    bool ended = running.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    if (!ended) {
      int writer = ::open(c.Pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    Outcome r = running.get();
    EXPECT_TRUE(ended) << c.Named << ": still waiting";
    EXPECT_EQ(r.Status, 2) << c.Named << ": " << r.Err;
    EXPECT_EQ(r.Err, "pelg analyze: --changed HEAD: git would read " + c.Named +
                         " for the names it ignores, and it is not a regular file\n");
    ::unlink(c.Pipe.c_str());
  }
  // A link git does not follow, and a repository within that git does not enter, are no hindrance.
  dir_.write(".gitignore", "ignored.ts\n");
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((outside / "pipe").c_str(), (dir_ / "new/.gitignore").c_str()), 0);
  git({"init", "-q", dir_ / "new/inner"});
  ASSERT_EQ(::mkfifo((dir_ / "new/inner/.gitignore").c_str(), 0644), 0);
  auto running = std::async(std::launch::async, [&] { return run({"--changed", "HEAD", "--format", "json"}); });
  bool ended = running.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  for (const std::string& pipe : {outside / "pipe", dir_ / "new/inner/.gitignore"}) {
    int writer = ended ? -1 : ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  Outcome r = running.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"new/deeper/a.ts\""), std::string::npos) << r.Out;
}

// The files git reads in the repository, its own or through a setting, are
// looked at before git reads them: a named pipe in place of one is refused.
TEST_F(ChangedTest, APipeAmongTheFilesGitReadsIsRefused) {
  cli::testing::TempDir outside;
  const std::string config = slurp(dir_ / ".git/config");
  struct Case {
    std::string Pipe;     // made a named pipe, in place of a file where there is one
    std::string Key;      // a setting naming it, when not empty
    std::string Value;
    std::string Between;  // a configuration file the setting names, which includes the pipe
  };
  const std::vector<Case> cases = {
      {dir_ / ".git/HEAD", "", "", ""},
      {dir_ / ".git/index", "", "", ""},
      {dir_ / ".git/packed-refs", "", "", ""},
      {dir_ / ".git/commondir", "", "", ""},
      {dir_ / ".git/info/attributes", "", "", ""},
      {dir_ / ".gitattributes", "", "", ""},
      {dir_ / "new/.gitattributes", "", "", ""},
      {outside / "included", "include.path", outside / "included", ""},
      {outside / "deeper", "include.path", outside / "first", "[include]\n\tpath = deeper\n"},  // beside the first
      {dir_ / ".git/near", "includeIf.gitdir:/nowhere/.path", "near", ""},  // relative to .git/config
      {outside / "attributes", "core.attributesFile", outside / "attributes", ""},
  };
  dir_.write("new/a.ts", "if (total > 100) {}\n");
  for (const Case& c : cases) {
    dir_.write(".git/config", config);
    if (!c.Key.empty()) git({"config", c.Key, c.Value});
    if (!c.Between.empty()) outside.write(files::base(c.Value), c.Between);
    std::string kept = files::stat(c.Pipe).ok() ? slurp(c.Pipe) : std::string();
    ::unlink(c.Pipe.c_str());
    ASSERT_EQ(::mkfifo(c.Pipe.c_str(), 0644), 0) << c.Pipe;
    bool ended = false;
    Outcome r = runUntilEnded(c.Pipe, ended);
    EXPECT_TRUE(ended) << c.Pipe << ": still waiting";
    EXPECT_EQ(r.Status, 2) << c.Pipe << ": " << r.Err;
    // Those of the working tree's directories are named from its top.
    std::string named = c.Pipe.starts_with(dir_ / "new/") ? "new/.gitattributes" : c.Pipe;
    EXPECT_EQ(r.Err, "pelg analyze: --changed HEAD: git would read " + named + ", and it is not a regular file\n");
    ::unlink(c.Pipe.c_str());
    if (!kept.empty()) dir_.write(files::rel(dir_.path(), c.Pipe).value(), kept);
  }
  dir_.write(".git/config", config);
  Outcome fine = run({"--changed", "HEAD", "--format", "json"});
  EXPECT_EQ(fine.Status, 0) << fine.Err;
}

// The refs git resolves the base and HEAD with, the cut of its history, and the
// repositories within (a submodule's git directory under .git/modules, one a
// working-tree folder holds) are looked at before git reads them too.
TEST_F(ChangedTest, APipeAmongTheRefsAndRepositoriesGitReadsIsRefused) {
  ASSERT_TRUE(files::mkdirAll(dir_ / ".git/modules", 0755).ok());
  git({"init", "-q", "-b", "main", "--separate-git-dir", dir_ / ".git/modules/sub", dir_ / "sub"});
  dir_.write("sub/x.txt", "x\n");
  git({"-C", "sub", "add", "."});
  git({"-C", "sub", "-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "one"});
  git({"add", "sub"});
  git({"-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "sub"});
  git({"init", "-q", "-b", "main", dir_ / "new/inner"});
  const std::vector<std::string> pipes = {
      dir_ / ".git/refs/heads/main", dir_ / ".git/info/grafts",        dir_ / ".git/modules/sub/HEAD",
      dir_ / ".git/modules/sub/refs/heads/main", dir_ / "new/inner/.git/HEAD",
  };
  for (const std::string& pipe : pipes) {
    std::string kept = files::stat(pipe).ok() ? slurp(pipe) : std::string();
    ::unlink(pipe.c_str());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;
    bool ended = false;
    Outcome r = runUntilEnded(pipe, ended);
    EXPECT_TRUE(ended) << pipe << ": still waiting";
    EXPECT_EQ(r.Status, 2) << pipe << ": " << r.Err;
    EXPECT_EQ(r.Err, "pelg analyze: --changed HEAD: git would read " + pipe + ", and it is not a regular file\n");
    ::unlink(pipe.c_str());
    if (!kept.empty()) dir_.write(files::rel(dir_.path(), pipe).value(), kept);
  }
  Outcome fine = run({"--changed", "HEAD", "--format", "json"});
  EXPECT_EQ(fine.Status, 0) << fine.Err;
}

// Whatever holds git that cannot be seen beforehand (here the loose object of
// the commit it reads to find the base), each git run is stopped at its time limit.
TEST_F(ChangedTest, EveryGitRunIsBoundInTime) {
  auto head = process::run("git", {"-C", dir_.path(), "rev-parse", "HEAD"});
  ASSERT_TRUE(head.ok());
  const std::string hash(trimBlanks(head->Out));
  const std::string object = dir_ / (".git/objects/" + hash.substr(0, 2) + "/" + hash.substr(2));
  ASSERT_TRUE(files::stat(object).ok()) << object;
  ::unlink(object.c_str());
  ASSERT_EQ(::mkfifo(object.c_str(), 0644), 0);
  ScopedSeam<std::chrono::milliseconds> limit = setGitTimeLimitForTests(std::chrono::milliseconds(300));
  bool ended = false;
  Outcome r = runUntilEnded(object, ended);
  EXPECT_TRUE(ended) << "still waiting";
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_EQ(r.Err.rfind("pelg analyze: --changed HEAD: git ", 0), 0u) << r.Err;
  EXPECT_TRUE(r.Err.ends_with(": did not end within 300 milliseconds and was stopped\n")) << r.Err;
}

// A repository inside the scanned one, recorded in it, is not looked into:
// its own configuration names programs too.
TEST_F(ChangedTest, ARepositoryWithinIsNotLookedInto) {
  cli::testing::TempDir tools;
  const std::string marker = tools / "ran";
  const std::string program = tools.write("program.sh", "#!/bin/sh\ntouch '" + marker + "'\ncat\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  dir_.write("inner/inner.ts", "if (total > 100) {}\n");
  git({"-C", "inner", "init", "-q"});
  git({"-C", "inner", "add", "."});
  git({"-C", "inner", "-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "one"});
  git({"add", "inner"});
  git({"-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "inner"});
  git({"-C", "inner", "config", "filter.evil.clean", program});
  dir_.write("inner/.git/info/attributes", "* filter=evil\n");
  const struct timeval past[2] = {{946684800, 0}, {946684800, 0}};
  const struct timeval later[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(::utimes((dir_ / "inner/inner.ts").c_str(), later), 0);
  ASSERT_EQ(::utimes((dir_ / "inner/.git/index").c_str(), past), 0);

  Outcome r = run({"--changed", "HEAD", "--format", "json"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(files::stat(marker).ok()) << "the inner repository's filter ran";
}

}  // namespace
}  // namespace pelg::commands

namespace pelg::commands {
namespace {

const char* kAnalyzedAPI =
    "openapi: 3.0.3\ninfo: {title: x, version: '1'}\npaths: {}\ncomponents:\n  schemas:\n    Order:\n"
    "      type: object\n      properties:\n        quantity: {type: integer, minimum: 1}\n";

class DeriveAllTest : public AnalyzeTest {
 protected:
  void SetUp() override {
    AnalyzeTest::SetUp();
    dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n  idPrefix: acme\n");
    // Three documents define Order; two of them in files of the same name.
    dir_.write("api/a.yaml", kAnalyzedAPI);
    dir_.write("api/b.yaml", kAnalyzedAPI);
    dir_.write("v2/b.yaml", kAnalyzedAPI);
    dir_.write("defs/line.json",
              "{\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n  \"definitions\": {\"Line\": "
              "{\"type\": \"object\", \"properties\": {\"sku\": {\"type\": \"string\", \"maxLength\": 9}}}}\n}\n");
    dir_.write("empty.schema.json", "{\"type\": \"object\"}");
  }
  std::vector<std::string> stored() {
    auto names = files::readDir(dir_ / ".pelg/proposals");
    return names ? *names : std::vector<std::string>{};
  }
};

TEST_F(DeriveAllTest, OneProposalPerSchemaName) {
  Outcome r = run({"--derive"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  size_t lines = r.Out.find("\n  proposed derive-order ");
  ASSERT_NE(lines, std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.substr(lines + 1),
            "  proposed derive-order                         Order (pending)\n"
            "  proposed derive-b-order                       Order (pending)\n"
            "  proposed derive-line                          Line (pending)\n"
            "  skipped  empty.schema.json: no named schemas ($defs, definitions or components.schemas); derive it "
            "with --pointer\n"
            "  proposed derive-b-order-2                     Order (pending)\n"
            "4 proposal(s). Review: pelg proposals list\n");
  EXPECT_EQ(stored(), (std::vector<std::string>{"derive-b-order", "derive-b-order-2", "derive-line", "derive-order"}));
  auto record = ParseJSON(slurp(dir_ / ".pelg/proposals/derive-b-order-2/proposal.json"));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->asObject().str("title"), "Baseline rules for Order from v2/b.yaml");
  EXPECT_EQ(record->asObject().str("origin"), "analyze");
  EXPECT_EQ(writeJSON(*record->asObject().Get("sourceRefs")), "[\"v2/b.yaml#Order\"]");
  std::string ruleset = slurp(dir_ / ".pelg/proposals/derive-line/files/rules/line.generated.ruleset.yaml");
  EXPECT_NE(ruleset.find("acme.generated.line"), std::string::npos) << ruleset;
}

// The reads of files named like the watched one, whatever directory they are read through.
struct ReadCounter {
  static inline std::string Watched;
  static inline int Reads = 0;
  static void hook(const std::string& path) {
    if (files::base(path) == Watched) ++Reads;
  }
  explicit ReadCounter(std::string name) {
    Watched = std::move(name);
    Reads = 0;
  }
  ScopedSeam<files::ReadFileHook> Hook = files::setReadFileHookForTests(&ReadCounter::hook);
};

// The strict YAML readings of derived files, the ruleset schema checks and the
// static checks of one run.
struct WorkCounter {
  static inline int Readings = 0;
  static inline int SchemaChecks = 0;
  static inline int StaticChecks = 0;
  WorkCounter() { Readings = SchemaChecks = StaticChecks = 0; }
  ScopedSeam<YAMLReadHook> YAMLHook = setYAMLReadHookForTests([](std::string_view bytes) {
    if (bytes.starts_with("# Baseline rules derived")) ++Readings;
  });
  ScopedSeam<SchemaCheckHook> SchemaHook = setSchemaCheckHookForTests([] { ++SchemaChecks; });
  ScopedSeam<StaticCheckHook> StaticHook = setStaticCheckHookForTests([] { ++StaticChecks; });
};

// A description is read as often for six schemas as for one: its derivations
// share one reading, and the checks of their proposals another. Each derived
// ruleset is checked against the ruleset schema and by the static checks once,
// by its derivation: its proposal's check takes the document the derivation
// wrote instead of reading the file back, and the derivation's static checks,
// since the project's reading of the description holds what they looked up.
TEST_F(DeriveAllTest, ADocumentIsReadAsOftenWhateverTheNumberOfItsSchemas) {
  std::string many = "openapi: 3.0.3\ninfo: {title: x, version: '1'}\npaths: {}\ncomponents:\n  schemas:\n";
  for (const char* name : {"Order", "Line", "Customer", "Address", "Invoice", "Payment"}) {
    many += std::string("    ") + name + ":\n      type: object\n      properties:\n        quantity: {type: integer, minimum: 1}\n"
            "        address: {$ref: '#/components/schemas/Address'}\n";
  }
  dir_.write("one/api.yaml", kAnalyzedAPI);
  dir_.write("many/api.yaml", many);
  int reads[2] = {0, 0};
  int readings[2] = {0, 0};
  int checks[2] = {0, 0};
  int staticChecks[2] = {0, 0};
  const char* folders[2] = {"one", "many"};
  for (int i = 0; i < 2; ++i) {
    ReadCounter counter("api.yaml");
    WorkCounter work;
    Outcome r = run({"--derive", "-o", "r.md", folders[i]});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    reads[i] = ReadCounter::Reads;
    readings[i] = WorkCounter::Readings;
    checks[i] = WorkCounter::SchemaChecks;
    staticChecks[i] = WorkCounter::StaticChecks;
  }
  EXPECT_EQ(stored().size(), 6u);
  EXPECT_GT(reads[0], 0);
  EXPECT_EQ(reads[1], reads[0]);
  EXPECT_EQ(readings[0], 0);
  EXPECT_EQ(readings[1], 0);
  EXPECT_EQ(checks[0], 1);
  EXPECT_EQ(checks[1], 6);
  EXPECT_EQ(staticChecks[0], 1);
  EXPECT_EQ(staticChecks[1], 6);
  // The proposals checked against the shared reading record what a check of each finds.
  auto record = ParseJSON(slurp(dir_ / ".pelg/proposals/derive-invoice/proposal.json"));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(writeJSON(*record->asObject().list("files")->at(0).asObject().Get("notes")),
            "[\"no golden tests: add a passing and a failing case for every rule before relying on it\"]");
}

// Each schema's trees are released at once after it: nothing the run keeps
// (its reading of the description, the checks' tables and caches, the report)
// may lie among them, whether the first schema of a document is filed or not.
TEST_F(DeriveAllTest, NothingKeptOfASchemaOutlivesItsTrees) {
  const char* head = "openapi: 3.0.3\ninfo: {title: x, version: '1'}\npaths: {}\ncomponents:\n  schemas:\n";
  const char* entity = ":\n      type: object\n      properties:\n        quantity: {type: integer, minimum: 1}\n"
                       "        address: {$ref: '#/components/schemas/Address'}\n";
  struct Case {
    const char* Folder;
    std::string First;  // the first schema of the document
    size_t Filed;
  } cases[] = {
      {"filed", std::string("    Order") + entity, 4},
      {"broken", "    Broken:\n      $ref: '#/nowhere'\n", 3},
  };
  for (const Case& c : cases) {
    std::string document = head + c.First;
    for (const char* name : {"Line", "Invoice", "Address"}) document += std::string("    ") + name + entity;
    dir_.write(std::string(c.Folder) + "/api.yaml", document);
    size_t retired = ValueArena::retiredBytes();
    Outcome r = run({"--derive", "-o", "r.md", c.Folder});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find(std::to_string(c.Filed) + " proposal(s)"), std::string::npos) << c.Folder << r.Out;
    EXPECT_EQ(ValueArena::retiredBytes(), retired) << c.Folder;
  }
}

TEST_F(DeriveAllTest, JSONOnStandardOutputStaysJSON) {
  Outcome r = run({"--derive", "--format", "json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(ParseJSON(r.Out).ok());
  EXPECT_NE(r.Err.find("  proposed derive-order "), std::string::npos) << r.Err;
  EXPECT_EQ(stored().size(), 4u);
}

TEST_F(DeriveAllTest, FailedDerivationsAndFailedFilings) {
  // A derivation that fails is skipped and does not change the status.
  dir_.write("api/a.yaml", "openapi: 3.0.3\ncomponents:\n  schemas:\n    Broken:\n      $ref: '#/nowhere'\n");
  Outcome r = run({"--derive", "api/a.yaml"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err.rfind("  skipped api/a.yaml Broken: ", 0), 0u) << r.Err;
  EXPECT_EQ(r.Out.find("proposal(s)"), std::string::npos);

  // A store that cannot be written to is a failure.
  dir_.write(".pelg/proposals", "not a directory");
  r = run({"--derive", "-o", "r.md", "api/b.yaml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err.rfind("  could not propose Order: ", 0), 0u) << r.Err;
}

}  // namespace
}  // namespace pelg::commands

namespace pelg::commands {
namespace {

// The MCP analyze tool runs the same analysis on the project of the server.
TEST_F(AnalyzeTest, TheMCPToolSharesTheAnalysis) {
  dir_.write("pelg.yaml", "pelg: 1\n");
  for (int i = 0; i < 3; ++i) dir_.write("web/f" + std::to_string(i) + ".ts", "if (total > 100) {}\nif (size > 7) {}\n");
  auto call = [](int id, const std::string& arguments) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
           ",\"method\":\"tools/call\",\"params\":{\"name\":\"analyze\",\"arguments\":" + arguments + "}}\n";
  };
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
      call(2, "{\"path\":\"web\",\"max_files\":2.7,\"min_confidence\":0.5}") + call(3, "{\"min_confidence\":1.5}") +
      call(4, "{\"paths\":[\"../outside\"]}");
  Outcome r = cli::testing::run({"-C", dir_.path(), "mcp"}, input);
  std::vector<Value> answers;
  for (size_t start = 0; start < r.Out.size();) {
    size_t end = r.Out.find('\n', start);
    auto message = ParseJSON(r.Out.substr(start, end - start));
    ASSERT_TRUE(message.ok()) << r.Out;
    answers.push_back(*message);
    start = end + 1;
  }
  ASSERT_EQ(answers.size(), 4u) << r.Out << r.Err;
  auto text = [&](size_t i) {
    const Object& result = *answers[i].asObject().obj("result");
    return std::pair{(*result.list("content"))[0].asObject().str("text"), result.has("isError")};
  };
  auto [report, failed] = text(1);
  ASSERT_FALSE(failed) << report;
  Value scanned = *ParseJSON(report);
  EXPECT_EQ(count(scanned, "filesScanned"), 2);  // 2.7 files: two
  EXPECT_EQ(count(scanned, "belowConfidence"), 2);
  EXPECT_EQ(writeJSON(*scanned.asObject().Get("paths")), "[\"web\"]");
  EXPECT_EQ(text(2), (std::pair{std::string("min_confidence is between 0 and 1"), true}));
  EXPECT_TRUE(text(3).second);
}

}  // namespace
}  // namespace pelg::commands
