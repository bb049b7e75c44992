// Where check, test and compile take a project's files from: without a
// pelg.yaml or a work tree, the folder the run works in (not the home, not the
// file system's root); a rules folder of pelg.yaml only inside the project or
// its work tree; no work tree above the project when the home cannot be told.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_support.h"
#include "platform/account_home.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/test_seam.h"
#include "scoped_env.h"
#include "working_directory.h"

namespace pelg::commands {
namespace {

using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::run;

// The paths every run opens, for the tests that show what is never read.
std::vector<std::string>& readPaths() {
  static std::vector<std::string> paths;
  return paths;
}

// The home the password database names while a ScopedAccountHome lives.
std::optional<std::string>& accountHomeForTests() {
  static std::optional<std::string> home;
  return home;
}

// The password database's home of the user stood in for, for the tests that
// leave HOME unset, and put back on scope exit.
class ScopedAccountHome {
 public:
  explicit ScopedAccountHome(std::optional<std::string> home) { accountHomeForTests() = std::move(home); }

 private:
  ScopedSeam<AccountHomeLookup> lookup_ = setAccountHomeLookupForTests([] { return accountHomeForTests(); });
};

// The line run with -C folder.
Outcome runIn(const std::string& folder, std::vector<std::string> words) {
  words.insert(words.begin(), {"-C", folder});
  return run(words);
}

// A ruleset of JSON whose entity schema is t.schema.json two folders up.
const char* kRulesetTwoUp = R"({"pellagon": "1.1.0", "kind": "RuleSet",
  "metadata": {"id": "acme.ws", "version": "1.0.0", "title": "W"},
  "scope": [{"level": "enterprise", "id": "acme"}],
  "entities": {"Order": {"schema": {"$ref": "../../t.schema.json#/$defs/Order"}}},
  "rules": [{"id": "qty", "kind": "validation", "target": {"entity": "Order", "field": "/quantity"},
             "operations": ["create"], "assert": {"op": "gt", "args": [{"var": "data.quantity"}, 0]},
             "severity": "error", "finding": {"code": "QTY-POSITIVE", "message": "qty"}}],
  "messages": {"en": {"qty": "Quantity must be positive."}}}
)";

// A user's secret: a reader that reports what it holds would show the token.
const char* kSecret = "metadata: SECRET_TOKEN\nclusters: []\n";

class ProjectBoundaryTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    dir_.write("home/.profile", "");
    readPaths().clear();
  }
  ScopedSeam<files::ReadFileHook> reads_ =
      files::setReadFileHookForTests([](const std::string& path) { readPaths().push_back(path); });
  bool opened(const std::string& text) const {
    for (const std::string& path : readPaths()) {
      if (path.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The folder of a user who derived a ruleset from the description at document
  // (relative to it) into rules/order.ruleset.yaml, with no pelg.yaml and outside git.
  std::string derived(const std::string& rel, const std::string& document) {
    std::string folder = dir_ / rel;
    dir_.write(rel + "/" + document, cli::testing::kOrderAPI);
    Outcome made = runIn(folder, {"derive", document, "--schema", "Order", "--id", "acme.order", "-o",
                                  "rules/order.ruleset.yaml"});
    EXPECT_EQ(made.Status, 0) << made.Err;
    EXPECT_NE(cli::testing::slurp(folder + "/rules/order.ruleset.yaml").find("$ref: \"../" + document + "#"),
              std::string::npos);
    return folder;
  }
  test_support::ScopedEnv home_{"HOME", dir_ / "home"};
  test_support::ScopedEnv noConfig_{"PELG_CONFIG", std::nullopt};
  test_support::ScopedEnv noRules_{"PELG_RULES_DIR", std::nullopt};
};

// A ruleset derived before there is any pelg.yaml, or one written by hand
// beside its schema, loads again from the folder that holds both.
TEST_F(ProjectBoundaryTest, ARulesetLoadsFromTheFolderThatHoldsItsSchema) {
  struct Layout {
    std::string Folder;
    std::string Ruleset;  // relative to the folder
    std::string Schema;   // relative to the folder
    std::string Rules;    // the folder of the ruleset
  };
  dir_.write("ws/t.schema.json", cli::testing::kSchema);
  dir_.write("ws/ws/rules/x.ruleset.json", kRulesetTwoUp);
  const std::vector<Layout> layouts = {
      {derived("top", "openapi.yaml"), "rules/order.ruleset.yaml", "openapi.yaml", "rules"},
      {derived("below", "api/openapi.yaml"), "rules/order.ruleset.yaml", "api/openapi.yaml", "rules"},
      {dir_ / "ws", "ws/rules/x.ruleset.json", "t.schema.json", "ws"},
  };
  for (const Layout& layout : layouts) {
    const std::vector<std::vector<std::string>> lines = {
        {"check", layout.Ruleset}, {"check", layout.Rules},      {"check", "."},
        {"test", "."},             {"check", "--json", "."},     {"compile", layout.Ruleset},
    };
    for (const std::vector<std::string>& words : lines) {
      SCOPED_TRACE(layout.Folder + ": " + words.front() + " " + words.back());
      readPaths().clear();
      Outcome got = runIn(layout.Folder, words);
      EXPECT_EQ(got.Status, 0) << got.Out << got.Err;
      EXPECT_EQ(got.Err, "");
      EXPECT_TRUE(opened(layout.Folder + "/" + layout.Schema));
    }
    // The same from the working directory itself, without -C.
    test_support::ScopedWorkingDirectory there(layout.Folder);
    for (const char* command : {"check", "compile"}) {
      Outcome got = run({command, layout.Ruleset});
      EXPECT_EQ(got.Status, 0) << layout.Folder << ": " << command << "\n" << got.Out << got.Err;
    }
  }
}

// The folder run from stands for the project only when it holds the ruleset
// and is neither the user's home (nor holds it) nor the file system's root;
// then the folder named on the command line does, or the ruleset's own folder.
TEST_F(ProjectBoundaryTest, TheHomeAndTheRootStandForNoProject) {
  const std::string atTop = derived("work/top", "openapi.yaml");
  derived("home/top", "openapi.yaml");
  const std::string unresolved = "SCHEMA_REF_UNRESOLVED";
  struct Case {
    std::string From;
    std::vector<std::string> Words;
    bool Loads;
  };
  const std::vector<Case> cases = {
      {"/", {"check", atTop + "/rules/order.ruleset.yaml"}, false},
      {"/", {"check", atTop}, true},
      {"/", {"compile", atTop + "/rules/order.ruleset.yaml"}, false},
      {dir_ / "home", {"check", "top/rules/order.ruleset.yaml"}, false},
      {dir_ / "home", {"check", "top/rules"}, false},
      {dir_ / "home", {"check", "top"}, true},
      {dir_ / "home", {"test", "."}, false},
      {dir_.path(), {"check", "home/top"}, true},
      {dir_.path(), {"check", "home"}, false},
      {dir_ / "work", {"check", "top"}, true},
      {atTop + "/rules", {"check", "."}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.From + ": " + c.Words.front() + " " + c.Words.back());
    Outcome got = runIn(c.From, c.Words);
    if (c.Loads) {
      EXPECT_EQ(got.Status, 0) << got.Out << got.Err;
      continue;
    }
    EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
    EXPECT_NE((got.Out + got.Err).find(unresolved), std::string::npos) << got.Out << got.Err;
    // What to do is said: the user may only have run pelg from the wrong folder.
    EXPECT_NE(got.Err.find(", outside the project; not read (no pelg.yaml marks a project that holds both: run "
                           "pelg from a folder that holds both, not the home, or run 'pelg init' there)\n"),
              std::string::npos)
        << got.Err;
  }
  // With a pelg.yaml the project is the user's choice, and nothing more is said.
  dir_.write("work/top/rules/pelg.yaml", "pelg: 1\n");
  Outcome configured = runIn(atTop + "/rules", {"check", "."});
  EXPECT_EQ(configured.Status, 1) << configured.Out << configured.Err;
  EXPECT_NE(configured.Err.find(", outside the project; not read\n"), std::string::npos) << configured.Err;
}

// A rules folder named in pelg.yaml that leads out of the project (to the
// user's other files) is refused before anything of it is read; a folder the
// user names on the command line or in PELG_RULES_DIR is read.
TEST_F(ProjectBoundaryTest, APelgYamlNamesNoRulesFolderOutsideTheProject) {
  dir_.write("home/.kube/config", kSecret);
  dir_.write("home/.kube/x.ruleset.yaml", kSecret);
  const std::string project = dir_ / "work/p";
  struct Case {
    std::string Config;
    std::string Shown;  // the rules folder as the refusal names it
    bool Linked;        // rules is a link to the home's folder
  };
  const std::vector<Case> cases = {
      {"pelg: 1\nrules: {dir: ../../home/.kube, include: [\"**\"]}\n", "../../home/.kube", false},
      {"pelg: 1\nrules: {dir: " + (dir_ / "home") + ", include: [\"**\"]}\n", dir_ / "home", false},
      {"pelg: 1\nrules: {include: [\"**\"]}\n", "rules", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(files::removeTree(project).ok());
    dir_.write("work/p/pelg.yaml", c.Config);
    if (c.Linked) {
      ASSERT_EQ(::symlink("../../home/.kube", (project + "/rules").c_str()), 0);
    }
    const std::string resolved = c.Shown == dir_ / "home" ? dir_ / "home" : dir_ / "home/.kube";
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"check"}, {"test"}, {"check", "--json"}, {"compile", "--all"}}) {
      SCOPED_TRACE(c.Shown + ": " + words.front());
      readPaths().clear();
      Outcome got = runIn(project, words);
      EXPECT_EQ(got.Status, 3) << got.Out << got.Err;
      std::string command = words.back() == "--all" ? "compile --all" : words.front();
      EXPECT_EQ(got.Err, "pelg " + command + ": " + project + "/pelg.yaml: rules.dir " + quote(c.Shown) +
                             " leads to " + quote(resolved) + ", outside the project (" + project +
                             "); pelg.yaml may name only a rules directory inside the project or the git work "
                             "tree that holds it (a folder named on the command line, or PELG_RULES_DIR, may lie "
                             "outside)\n");
      EXPECT_EQ(got.Out, "");
      EXPECT_FALSE(opened(dir_ / "home"));
    }
  }
  // The user's own choice of folder is read, wherever it lies.
  test_support::ScopedEnv rules("PELG_RULES_DIR", dir_ / "home/.kube");
  Outcome set = runIn(project, {"check"});
  EXPECT_EQ(set.Status, 1) << set.Out << set.Err;
  EXPECT_TRUE(opened(dir_ / "home/.kube/config"));
  cli::testing::writeRuleset(dir_, "home/mine");
  Outcome named = runIn(project, {"check", "../../home/mine"});
  EXPECT_EQ(named.Status, 0) << named.Out << named.Err;
}

// In a monorepo the rules folder of a project's pelg.yaml may lie beside the
// project in its git work tree; outside git the same folder is another's.
TEST_F(ProjectBoundaryTest, AMonorepoKeepsItsRulesBesideTheProject) {
  cli::testing::writeRuleset(dir_, "repo/rules");
  const std::string project = dir_ / "repo/services/loans";
  dir_.write("repo/services/loans/pelg.yaml", "pelg: 1\nrules: {dir: ../../rules}\n");
  for (bool inGit : {true, false}) {
    SCOPED_TRACE(inGit ? "in its git work tree" : "outside git");
    if (inGit) {
      dir_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
    } else {
      ASSERT_TRUE(files::removeTree(dir_ / "repo/.git").ok());
    }
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"check"}, {"test"}, {"compile", "--all"}}) {
      Outcome got = runIn(project, words);
      if (inGit) {
        EXPECT_EQ(got.Status, 0) << words.front() << "\n" << got.Out << got.Err;
        EXPECT_NE(got.Out.find("acme.x"), std::string::npos) << got.Out;
        continue;
      }
      EXPECT_EQ(got.Status, 3) << words.front() << "\n" << got.Out << got.Err;
      EXPECT_NE(got.Err.find("rules.dir \"../../rules\" leads to " + quote(dir_ / "repo/rules") +
                             ", outside the project (" + project + ")"),
                std::string::npos)
          << got.Err;
    }
  }
  EXPECT_TRUE(files::stat(project + "/build/rules/acme.x.bundle.json").ok());
}

// When HOME names no folder, the home is the one the password database names;
// when that names none either, which work tree holds the home cannot be told:
// none above the project is its own. Either way a stranger's link from a home
// kept in git to the user's secrets is not read.
TEST_F(ProjectBoundaryTest, WithoutAHomeNoWorkTreeAboveTheProjectIsItsOwn) {
  dir_.write("home/.git/HEAD", "ref: refs/heads/main\n");
  dir_.write("home/.kube/config", "pellagon: 1.1.0\nkind: RuleSet\n" + std::string(kSecret));
  const std::string evil = dir_ / "home/work/evil";
  cli::testing::writeRuleset(dir_, "home/work/evil/rules");
  ASSERT_EQ(::symlink("../../../.kube/config", (evil + "/rules/k.ruleset.yaml").c_str()), 0);
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>(dir_ / "missing")}) {
    for (std::optional<std::string> account : {std::optional<std::string>(dir_ / "home"), std::optional<std::string>(),
                                               std::optional<std::string>(dir_ / "gone")}) {
      SCOPED_TRACE((home ? "HOME=" + *home : "HOME unset") + ", the database's " + account.value_or("none"));
      test_support::ScopedEnv homeEnv("HOME", home);
      ScopedAccountHome accountHome(account);
      for (bool configured : {true, false}) {
        if (configured) {
          dir_.write("home/work/evil/pelg.yaml", "pelg: 1\n");
        } else {
          ASSERT_TRUE(files::removeTree(evil + "/pelg.yaml").ok());
        }
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"-C", evil, "check", "rules"}, {"-C", dir_ / "home", "check", "work/evil/rules"},
                 {"-C", evil, "test", "."}, {"-C", evil, "check", "rules/x.ruleset.yaml"}}) {
          SCOPED_TRACE(words[2] + " " + words[3] + (configured ? " with pelg.yaml" : " without"));
          readPaths().clear();
          Outcome got = run(words);
          EXPECT_EQ((got.Out + got.Err).find("SECRET"), std::string::npos) << got.Out << got.Err;
          EXPECT_FALSE(opened(".kube"));
          EXPECT_NE(got.Err.find("k.ruleset.yaml\" leads to " + quote(dir_ / "home/.kube/config") +
                                 ", outside the project"),
                    std::string::npos)
              << got.Err;
        }
      }
    }
  }
}

// Without HOME (a service's environment, a build sandbox), the password
// database tells the home: a monorepo's rules beside the project, and a ruleset
// derived before any pelg.yaml, load as they do with HOME; the home it names
// still stands for no project.
TEST_F(ProjectBoundaryTest, WithoutHOMEThePasswordDatabaseTellsTheHome) {
  cli::testing::writeRuleset(dir_, "repo/rules");
  dir_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  const std::string service = dir_ / "repo/services/loans";
  dir_.write("repo/services/loans/pelg.yaml", "pelg: 1\nrules: {dir: ../../rules}\n");
  const std::string atWork = derived("work/top", "openapi.yaml");
  derived("home/top", "openapi.yaml");
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>(dir_ / "missing")}) {
    SCOPED_TRACE(home ? "HOME=" + *home : "HOME unset");
    test_support::ScopedEnv homeEnv("HOME", home);
    ScopedAccountHome account(dir_ / "home");
    struct Case {
      std::string From;
      std::vector<std::string> Words;
      int Status;
    };
    for (const Case& c : std::vector<Case>{{service, {"check"}, 0},
                                           {service, {"compile", "--all"}, 0},
                                           {atWork, {"check", "."}, 0},
                                           {atWork, {"test", "."}, 0},
                                           {dir_ / "home", {"check", "top/rules"}, 1}}) {
      SCOPED_TRACE(c.From + ": " + c.Words.front() + " " + c.Words.back());
      Outcome got = runIn(c.From, c.Words);
      EXPECT_EQ(got.Status, c.Status) << got.Out << got.Err;
    }
  }
}

// git's folder of the project holds what git keeps for it (the address of a
// remote with its token, the log of what was fetched): a stranger's link or
// reference into it is not read, as one out of the project is not.
TEST_F(ProjectBoundaryTest, NothingOfTheProjectsGitFolderIsRead) {
  const std::string evil = dir_ / "home/work/evil";
  dir_.write("home/work/evil/.git/HEAD", "ref: refs/heads/main\n");
  dir_.write("home/work/evil/.git/secret.yaml", kSecret);
  dir_.write("home/work/evil/pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(dir_, "home/work/evil/rules");
  ASSERT_EQ(::symlink("../.git/secret.yaml", (evil + "/rules/k.ruleset.yaml").c_str()), 0);
  std::string referring = cli::testing::kRuleset;
  referring.replace(referring.find("acme.x"), 6, "acme.y");
  referring.replace(referring.find("order.schema.json#/$defs/Order"), 30, "../.git/secret.yaml#/metadata");
  dir_.write("home/work/evil/rules/y.ruleset.yaml", referring);
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"-C", evil, "check"}, {"-C", evil, "test", "."}, {"-C", evil, "check", "rules"},
           {"-C", evil + "/rules", "check", "."}, {"-C", dir_ / "home", "check", "work/evil/rules"},
           {"-C", evil, "check", "--json"}, {"-C", evil, "compile", "--all"}}) {
    SCOPED_TRACE(words[1] + ": " + words[2] + " " + words.back());
    readPaths().clear();
    Outcome got = run(words);
    EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
    EXPECT_EQ((got.Out + got.Err).find("SECRET"), std::string::npos) << got.Out << got.Err;
    EXPECT_FALSE(opened(".git/secret"));
    EXPECT_FALSE(opened("k.ruleset.yaml"));
    EXPECT_NE((got.Out + got.Err).find("k.ruleset.yaml\" leads to " + quote(evil + "/.git/secret.yaml") +
                                       ", in a .git folder, which is git's own"),
              std::string::npos)
        << got.Out << got.Err;
  }
}

// A pelg.yaml above a repository (the user's own, in the home or in a folder
// of projects) is not the repository's: what a clone's rulesets name, and the
// links it holds, stay within its own work tree, whatever the home.
TEST_F(ProjectBoundaryTest, APelgYamlAboveARepositoryIsNotItsProject) {
  dir_.write("home/pelg.yaml", "pelg: 1\n");
  dir_.write("home/.kube/config", kSecret);
  const std::string evil = dir_ / "home/work/evil";
  dir_.write("home/work/evil/.git/HEAD", "ref: refs/heads/main\n");
  cli::testing::writeRuleset(dir_, "home/work/evil/rules");
  ASSERT_EQ(::symlink("../../../.kube/config", (evil + "/rules/k.ruleset.yaml").c_str()), 0);
  std::string referring = cli::testing::kRuleset;
  referring.replace(referring.find("acme.x"), 6, "acme.y");
  referring.replace(referring.find("order.schema.json#/$defs/Order"), 30, "../../../.kube/config#/metadata");
  dir_.write("home/work/evil/rules/y.ruleset.yaml", referring);
  // A submodule of the clone is the clone's, not the home's project.
  dir_.write("home/work/evil/sub/.git", "gitdir: ../.git/modules/sub\n");
  cli::testing::writeRuleset(dir_, "home/work/evil/sub/rules");
  ASSERT_EQ(::symlink("../../../../.kube/config", (evil + "/sub/rules/k.ruleset.yaml").c_str()), 0);
  for (std::optional<std::string> home : {std::optional<std::string>(dir_ / "home"), std::optional<std::string>()}) {
    test_support::ScopedEnv homeEnv("HOME", home);
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"-C", evil, "test", "."}, {"-C", evil, "check", "rules"}, {"-C", evil + "/rules", "check", "."},
             {"-C", dir_ / "home", "check", "work/evil/rules"}, {"-C", dir_ / "home", "check", "work/evil"},
             {"-C", dir_.path(), "check", "--json", "home/work/evil"}, {"-C", evil + "/sub", "check", "rules"}}) {
      SCOPED_TRACE((home ? "HOME set, " : "HOME unset, ") + words[1] + ": " + words[2] + " " + words.back());
      readPaths().clear();
      Outcome got = run(words);
      EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
      EXPECT_EQ((got.Out + got.Err).find("SECRET"), std::string::npos) << got.Out << got.Err;
      EXPECT_FALSE(opened(".kube"));
      EXPECT_FALSE(opened("k.ruleset.yaml"));
      EXPECT_NE((got.Out + got.Err).find("k.ruleset.yaml\" leads to " + quote(dir_ / "home/.kube/config") +
                                         ", outside the project"),
                std::string::npos)
          << got.Out << got.Err;
    }
  }
  // The rulesets of that pelg.yaml's own project still read what lies in it,
  // and so do those of a submodule of a repository that holds its pelg.yaml.
  dir_.write("home/t.schema.json", cli::testing::kSchema);
  dir_.write("home/ws/rules/x.ruleset.json", kRulesetTwoUp);
  Outcome own = runIn(dir_ / "home", {"check", "ws/rules"});
  EXPECT_EQ(own.Status, 0) << own.Out << own.Err;
  dir_.write("super/.git/HEAD", "ref: refs/heads/main\n");
  dir_.write("super/pelg.yaml", "pelg: 1\nrules: {dir: shared/rules}\n");
  dir_.write("super/t.schema.json", cli::testing::kSchema);
  dir_.write("super/shared/.git", "gitdir: ../.git/modules/shared\n");
  dir_.write("super/shared/rules/x.ruleset.json", kRulesetTwoUp);
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"check"}, {"check", "shared/rules"}, {"compile", "--all"}}) {
    Outcome sub = runIn(dir_ / "super", words);
    EXPECT_EQ(sub.Status, 0) << words.front() << "\n" << sub.Out << sub.Err;
  }
}

}  // namespace
}  // namespace pelg::commands
