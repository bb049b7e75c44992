/*
 * Tests for locating and reading pelg.yaml, resolving the rules, output and proposals directories,
 * walking a folder for rulesets, matching glob patterns and checking the language table.
 * ConfigTest gives each test an empty temporary project root, the PELG_CONFIG, PELG_RULES_DIR and
 * PELG_OUT_DIR variables unset, and an Invocation whose output and error streams are captured in
 * strings. FindRulesetsTest extends that fixture with a fixed tree of ruleset files, decoys and
 * symbolic links, and wraps findRulesets in helpers that split what was taken from what was
 * refused. Several tests change the process's environment, working directory or file permissions,
 * and put them back before the test ends.
 */
#include "project/config.h"
#include "project/config_glob.h"
#include "project/config_languages.h"
#include "project/config_rulesets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "clients/agent_tools.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace pelg::project {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// Fixture for the config tests: a fresh temporary root, the three PELG_ variables unset, and an
// Invocation aimed at that root with its output and error captured.
class ConfigTest : public ::testing::Test {
 protected:
  // SetUp runs after every member is built, so root_ already holds the temporary path here; Out
  // and Err point at the fixture's streams so a test can read what a call printed.
  void SetUp() override {
    invocation_.Program = "pelg";
    invocation_.Out = &out_;
    invocation_.Err = &err_;
    invocation_.Dir = root_;
  }
  // Plain concatenation with no cleaning: at("a/b") is root_ + "/a/b", the absolute form the
  // tested calls are expected to return.
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  // The tests write into folders they never create first, such as sub/ or rules/sub/deeper/, and
  // write pelg.yaml more than once to replace its content.
  void put(const std::string& rel, const std::string& content) { tmp_.write(rel, content); }
  // Reads a pelg.yaml with the given content at the root; the error text, or "" on success.
  std::string refusal(const std::string& content) {
    put("pelg.yaml", content);
    // readConfig reads only the named file, with no upward search and no environment, so this
    // checks parsing and validation alone.
    auto c = readConfig(at("pelg.yaml"), files::kDefaultReadLimit);
    // An empty string means accepted, so an expected "" in a case table stands for a file that
    // must load.
    return c ? std::string() : c.error().message();
  }

  // These are declared first so the variables are unset before anything else is built, for the
  // whole test, and a value in the developer's shell cannot change which file or folder gets
  // chosen.
  ScopedEnv noConfig_{"PELG_CONFIG", std::nullopt};
  ScopedEnv noRules_{"PELG_RULES_DIR", std::nullopt};
  ScopedEnv noOut_{"PELG_OUT_DIR", std::nullopt};
  // tmp_ must come before root_, because members are initialised in declaration order and root_'s
  // initialiser reads tmp_.path().
  test_support::TempDir tmp_{"pelg-config"};
  std::string root_ = tmp_.path();
  std::ostringstream out_, err_;
  Invocation invocation_;
};

// The search starts at Dir (a/b/c) and climbs to the root's pelg.yaml; Root is the folder holding
// the file, rules.dir "policy" is joined to that Root, and projectRoot gives the same folder.
TEST_F(ConfigTest, FoundUpwardsFromTheDirectory) {
  put("pelg.yaml", "pelg: 1\nrules:\n  dir: policy\n");
  fs::create_directories(at("a/b/c"));
  invocation_.Dir = at("a/b/c");
  auto c = loadConfig(invocation_);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Path, at("pelg.yaml"));
  EXPECT_EQ(c->Root, root_);
  EXPECT_EQ(c->rulesDir(), at("policy"));
  auto pr = projectRoot(invocation_);
  ASSERT_TRUE(pr.ok());
  EXPECT_EQ(*pr, root_);
}

TEST_F(ConfigTest, FileNamesAreTriedInOrderInEachDirectory) {
  put("pelg.json", R"({"pelg": 1, "project": {"name": "from json"}})");
  auto json = loadConfig(invocation_);
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(json->Project.Name, "from json");

  put("pelg.yml", "pelg: 1\nproject: {name: from yml}\n");
  auto yml = loadConfig(invocation_);
  ASSERT_TRUE(yml.ok());
  EXPECT_EQ(yml->Project.Name, "from yml");

  put("pelg.yaml", "pelg: 1\nproject: {name: from yaml}\n");
  auto yaml = loadConfig(invocation_);
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(yaml->Project.Name, "from yaml");

  // A nearer file wins over one further up.
  put("sub/pelg.json", R"({"pelg": 1, "project": {"name": "nearer"}})");
  // From sub, sub/pelg.json is found although the root holds pelg.yaml, a better-ranked name: the
  // nearer folder is settled before any name order applies.
  invocation_.Dir = at("sub");
  auto nearer = loadConfig(invocation_);
  ASSERT_TRUE(nearer.ok());
  EXPECT_EQ(nearer->Project.Name, "nearer");
  EXPECT_EQ(nearer->Root, at("sub"));
}

TEST_F(ConfigTest, ADirectoryNamedLikeTheFileStopsTheSearchAndFails) {
  put("pelg.yaml", "pelg: 1\n");
  fs::create_directories(at("mid/pelg.yaml"));
  fs::create_directories(at("mid/low"));
  invocation_.Dir = at("mid/low");
  auto c = loadConfig(invocation_);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().message().starts_with(at("mid/pelg.yaml") + ": ")) << c.error().message();
  EXPECT_FALSE(isNoConfig(c.error()));
}

// With no file in the root or above it, the error is the recognisable no-configuration kind with a
// fixed message that points at init and --config.
TEST_F(ConfigTest, NoConfigurationIsARecognisableError) {
  auto c = loadConfig(invocation_);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(isNoConfig(c.error()));
  EXPECT_EQ(c.error().message(), "no pelg.yaml in this directory or above it (run 'pelg init', or pass --config)");
  // The mark survives Error::wrap, while a new Error with the same text lacks it, so isNoConfig
  // does not go by the message.
  EXPECT_TRUE(isNoConfig(Error::wrap("context: ", c.error())));
  EXPECT_FALSE(isNoConfig(Error(c.error().message())));

  // The project root falls back to the -C directory, made absolute.
  auto pr = projectRoot(invocation_);
  ASSERT_TRUE(pr.ok());
  EXPECT_EQ(*pr, root_);
}

// Precedence is the ConfigPath option, then PELG_CONFIG, then discovery from Dir; a relative
// PELG_CONFIG resolves against the process's working directory, a relative option against Dir.
TEST_F(ConfigTest, ConfigOptionAndEnvironmentChooseTheFile) {
  put("cwd/other.yaml", "pelg: 1\nproject: {name: env}\n");
  put("dir/other.yaml", "pelg: 1\nproject: {name: option}\n");
  put("dir/pelg.yaml", "pelg: 1\nproject: {name: discovered}\n");
  invocation_.Dir = at("dir");

  // The working directory is moved to cwd/ so the relative PELG_CONFIG can only be found there,
  // and it is set back once the block ends.
  auto oldCWD = fs::current_path();
  fs::current_path(at("cwd"));
  {
    ScopedEnv env("PELG_CONFIG", "other.yaml");  // relative to the process's working directory
    auto fromEnv = loadConfig(invocation_);
    ASSERT_TRUE(fromEnv.ok()) << fromEnv.error().message();
    EXPECT_EQ(fromEnv->Project.Name, "env");
    EXPECT_EQ(fromEnv->Path, at("cwd/other.yaml"));

    invocation_.ConfigPath = "other.yaml";  // relative to -C, and it wins over the environment
    auto fromOption = loadConfig(invocation_);
    ASSERT_TRUE(fromOption.ok()) << fromOption.error().message();
    EXPECT_EQ(fromOption->Project.Name, "option");
  }
  fs::current_path(oldCWD);

  // With the option cleared and the inner ScopedEnv gone, PELG_CONFIG is unset again, so discovery
  // from dir/ finds dir/pelg.yaml.
  invocation_.ConfigPath.clear();
  auto discovered = loadConfig(invocation_);
  ASSERT_TRUE(discovered.ok());
  EXPECT_EQ(discovered->Project.Name, "discovered");
}

// A file named by the option that does not exist is a read error, prefixed with the absolute path
// and carrying the system's message, never the no-configuration kind.
TEST_F(ConfigTest, MissingConfigFileIsAReadErrorNotNoConfig) {
  invocation_.ConfigPath = "missing.yaml";
  auto c = loadConfig(invocation_);
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(isNoConfig(c.error()));
  EXPECT_TRUE(c.error().message().starts_with(at("missing.yaml") + ": ")) << c.error().message();
  EXPECT_NE(c.error().message().find("no such file or directory"), std::string::npos) << c.error().message();

  // configuredRulesets prints the same message after "pelg check: " and answers status 3, where a
  // missing configuration answers 2 and an empty rules folder 1.
  auto found = configuredRulesets(invocation_, "check");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), 3);
  EXPECT_EQ(err_.str(), "pelg check: " + c.error().message() + "\n");
}

// Unknown members are named by their full path: dotted for objects, with [index] for list entries,
// as in sources.openapi[0].schema.
TEST_F(ConfigTest, UnknownMembersAreRefusedAtAnyDepth) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pelg: 1\nextra: 1\n", "\"extra\""},
      {"pelg: 1\nrules:\n  dirs: x\n", "\"rules.dirs\""},
      {"pelg: 1\nmcp:\n  actor:\n    name: bot\n", "\"mcp.actor.name\""},
      {"pelg: 1\nsources:\n  openapi:\n    - path: api.yaml\n      schema: [A]\n", "\"sources.openapi[0].schema\""},
  };
  // Each refusal starts with the file's path and somewhere contains the quoted member path; the
  // rest of the wording is not checked.
  for (const auto& [content, member] : cases) {
    std::string text = refusal(content);
    EXPECT_TRUE(text.starts_with(at("pelg.yaml") + ": ")) << text;
    EXPECT_NE(text.find("unknown member " + member), std::string::npos) << text;
  }
  // The names inside analyze.features are free.
  EXPECT_EQ(refusal("pelg: 1\nanalyze:\n  features:\n    Billing-Flow: [src/billing/**]\n"), "");
}

// Member names match in any case, at every depth and inside list entries, while the values given
// (policy, bot, api.yaml) come through as written.
TEST_F(ConfigTest, MemberNamesMatchWithoutRegardToCase) {
  put("pelg.yaml",
      "PELG: 1\nRules:\n  DIR: policy\n  Include: ['**/*.yaml']\nanalyze:\n  MAXFILES: 7\n  minconfidence: 0.5\n"
      "Mcp:\n  READONLY: true\n  Actor: {Id: bot, ROLES: [a]}\nsources:\n  OpenAPI:\n    - PATH: api.yaml\n      IdPrefix: x\n");
  auto c = readConfig(at("pelg.yaml"), files::kDefaultReadLimit);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Pelg, 1);
  EXPECT_EQ(c->Rules.Dir, "policy");
  EXPECT_EQ(c->Rules.Include, std::vector<std::string>{"**/*.yaml"});
  EXPECT_EQ(c->Analyze.MaxFiles, 7);
  ASSERT_TRUE(c->Analyze.MinConfidence.has_value());
  EXPECT_EQ(*c->Analyze.MinConfidence, 0.5);
  EXPECT_TRUE(c->MCP.ReadOnly);
  EXPECT_EQ(c->MCP.Actor.ID, "bot");
  EXPECT_EQ(c->MCP.Actor.Roles, std::vector<std::string>{"a"});
  ASSERT_EQ(c->Sources.OpenAPI.size(), 1u);
  EXPECT_EQ(c->Sources.OpenAPI[0].Path, "api.yaml");
  EXPECT_EQ(c->Sources.OpenAPI[0].IDPrefix, "x");
}

// A string "1" and the fraction 1.5 are both refused for pelg, so it must be an integer; "yes
// please" is not a boolean; a top-level list gets a whole-document message instead of a member
// path.
TEST_F(ConfigTest, WrongTypesAreRefusedNamingTheMember) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pelg: \"1\"\n", "\"pelg\""},
      {"pelg: 1.5\n", "\"pelg\""},
      {"pelg: 1\nrules:\n  dir: 5\n", "\"rules.dir\""},
      {"pelg: 1\nrules: [a]\n", "\"rules\""},
      {"pelg: 1\nlanguages: go\n", "\"languages\""},
      {"pelg: 1\nchannels: [client, 3]\n", "\"channels[1]\""},
      {"pelg: 1\nmcp:\n  readOnly: yes please\n", "\"mcp.readOnly\""},
      {"pelg: 1\nanalyze:\n  features:\n    x: a\n", "\"analyze.features.x\""},
      {"- pelg\n", "the configuration must be an object"},
  };
  for (const auto& [content, member] : cases) {
    std::string text = refusal(content);
    EXPECT_TRUE(text.starts_with(at("pelg.yaml") + ": ")) << text;
    // Only the member's name has to appear in the message; the content is printed on failure to
    // show which case broke.
    EXPECT_NE(text.find(member), std::string::npos) << content << " gave " << text;
  }
}

// null and ~ both count as absent: rules and output.dir fall back to their defaults, and
// minConfidence stays an empty optional instead of becoming 0.
TEST_F(ConfigTest, NullMembersCountAsAbsent) {
  put("pelg.yaml", "pelg: 1\nrules: null\noutput:\n  dir: ~\nanalyze:\n  minConfidence: null\n");
  auto c = readConfig(at("pelg.yaml"), files::kDefaultReadLimit);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->rulesDir(), at("rules"));
  EXPECT_EQ(c->outDir(), at("build/rules"));
  EXPECT_FALSE(c->Analyze.MinConfidence.has_value());
}

// Whole messages are compared exactly, each after the file's path and ": ".
TEST_F(ConfigTest, ChecksRefuseWithTheirMessages) {
  const std::string P = at("pelg.yaml") + ": ";
  std::string tools;
  // The expected list of tools is built from agentToolNames, joined by ", ", so this case follows
  // whatever tools that table holds.
  for (const std::string& name : clients::agentToolNames()) tools += (tools.empty() ? "" : ", ") + name;
  // Both a file without pelg and an empty file report version 0, so an absent version reads as 0;
  // a feature mapped to [] or to null is refused as listing no paths.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pelg: 2\n", "pelg must be 1 (the version of this file's format), not 2"},
      {"project: {name: x}\n", "pelg must be 1 (the version of this file's format), not 0"},
      {"", "pelg must be 1 (the version of this file's format), not 0"},
      {"pelg: 1\nchannels: [web]\n", "unknown channel \"web\" (client or server)"},
      {"pelg: 1\nchannels: [server]\noutput:\n  manifests: [client, edge]\n",
       "unknown channel \"edge\" (client or server)"},
      {"pelg: 1\nlanguages: [go, rust]\n", "unknown language \"rust\" (go, java, other, python, ts)"},
      {"pelg: 1\nagents:\n  tools: [claude, vim]\n", "unknown agent tool \"vim\" (" + tools + ")"},
      {"pelg: 1\nanalyze:\n  maxFiles: -1\n", "analyze.maxFiles and analyze.maxHits are positive numbers"},
      {"pelg: 1\nanalyze:\n  maxHits: -5\n", "analyze.maxFiles and analyze.maxHits are positive numbers"},
      {"pelg: 1\nanalyze:\n  minConfidence: 1.5\n", "analyze.minConfidence is between 0 and 1, not 1.5"},
      {"pelg: 1\nanalyze:\n  minConfidence: -0.25\n", "analyze.minConfidence is between 0 and 1, not -0.25"},
      {"pelg: 1\nanalyze:\n  features:\n    billing: [a]\n    empty: []\n", "analyze.features.empty lists no paths"},
      {"pelg: 1\nanalyze:\n  features:\n    none: null\n", "analyze.features.none lists no paths"},
  };
  for (const auto& [content, message] : cases) {
    EXPECT_EQ(refusal(content), P + message) << content;
  }
}

// Zero passes for maxFiles and maxHits although the message calls them positive, and 0 and 1 both
// pass for minConfidence, so those bounds are inclusive.
TEST_F(ConfigTest, ChecksAcceptTheEdgesOfTheirRanges) {
  for (std::string content : {
           "pelg: 1\nanalyze:\n  maxFiles: 0\n  maxHits: 0\n",
           "pelg: 1\nanalyze:\n  minConfidence: 1\n",
           "pelg: 1\nanalyze:\n  minConfidence: 0\n",
           "pelg: 1\nagents:\n  tools: [windsurf, q, augment]\n",
           "pelg: 1\nchannels: [client, server]\noutput:\n  manifests: []\n",
           "pelg: 1\nlanguages: [ts, python, java, go, other]\n",
       }) {
    EXPECT_EQ(refusal(content), "") << content;
  }
}

// Defaults lie under Root; values from the file are joined to Root and cleaned, so "../shared"
// climbs from the root; an absolute value stays as written.
TEST_F(ConfigTest, DirectoriesFromEnvironmentFileAndDefaults) {
  put("pelg.yaml", "pelg: 1\n");
  auto defaults = loadConfig(invocation_);
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->rulesDir(), at("rules"));
  EXPECT_EQ(defaults->outDir(), at("build/rules"));
  EXPECT_EQ(defaults->proposalsDir(), at(".pelg/proposals"));

  put("pelg.yaml", "pelg: 1\nrules: {dir: ../shared}\noutput: {dir: dist/out}\nproposals: {dir: /abs/props}\n");
  auto file = loadConfig(invocation_);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->rulesDir(), files::clean(root_ + "/../shared"));  // joined to the root, not the working directory
  EXPECT_EQ(file->outDir(), at("dist/out"));
  EXPECT_EQ(file->proposalsDir(), "/abs/props");

  // The environment is read at each call, so the Config loaded earlier sees these values; they are
  // used unchanged, so a relative one stays relative.
  ScopedEnv rules("PELG_RULES_DIR", "../shared");
  ScopedEnv out("PELG_OUT_DIR", "bundles");
  EXPECT_EQ(file->rulesDir(), "../shared");  // used unchanged
  EXPECT_EQ(file->outDir(), "bundles");
  // An empty PELG_RULES_DIR counts as unset, and rulesDir falls back to the file's value.
  ScopedEnv empty("PELG_RULES_DIR", "");
  EXPECT_EQ(file->rulesDir(), files::clean(root_ + "/../shared"));
}

// The output directory to write into: PELG_OUT_DIR wherever it leads, unless
// sealed; output.dir only inside the project.
TEST_F(ConfigTest, TheWritableOutputDirectory) {
  // The refusal quotes output.dir as written, not resolved, and names the project root it must
  // stay within.
  const std::string outside = "pelg.yaml: output.dir \"../away\" lies outside the project (" + root_ +
                              "); pelg.yaml may name only an output directory inside it (-o or PELG_OUT_DIR may "
                              "name one outside)";
  // Here too the path is quoted exactly as given, even when it holds ".." or odd case.
  auto inGit = [](const std::string& dir) {
    return "pelg.yaml: output.dir " + quote(dir) +
           " lies in a .git folder, which is git's own; pelg.yaml may name only an output directory of the project "
           "outside it";
  };
  struct Case {
    std::string OutputDir;
    // nullopt leaves PELG_OUT_DIR unset, while "" sets it empty; the case table shows an empty
    // value acting as unset.
    std::optional<std::string> Env;
    bool Sealed;
    std::string Want;  // the directory, or the refusal
  };
  // Only a whole path element named .git counts, in any case and after cleaning: "out/../.GIT/x"
  // is refused and ".git/../build" gives build, while .github and x.git pass. Sealed ignores
  // PELG_OUT_DIR and falls back to output.dir or its default.
  const std::vector<Case> cases = {
      {"", std::nullopt, false, at("build/rules")},
      {"dist", std::nullopt, false, at("dist")},
      {"../away", std::nullopt, false, outside},
      {"../away", "", false, outside},
      {"../away", "/elsewhere/out", false, "/elsewhere/out"},
      {"../away", "/elsewhere/out", true, outside},
      {"", "/elsewhere/out", true, at("build/rules")},
      {".git/hooks", std::nullopt, false, inGit(".git/hooks")},
      {"sub/.git", std::nullopt, false, inGit("sub/.git")},
      {"out/../.GIT/x", std::nullopt, false, inGit("out/../.GIT/x")},
      {root_ + "/.git/info", std::nullopt, false, inGit(root_ + "/.git/info")},
      {".git/../build", std::nullopt, false, at("build")},
      {".github/bundles", std::nullopt, false, at(".github/bundles")},
      {"x.git/.gitkeep", std::nullopt, false, at("x.git/.gitkeep")},
  };
  for (const Case& c : cases) {
    // This ScopedEnv covers the earlier one for a single iteration and gives back the unset state
    // when the iteration ends.
    ScopedEnv out("PELG_OUT_DIR", c.Env);
    // The Config is filled by hand with no file read, so only Path, Root, the output folder and
    // Sealed shape the answer; Path is the name the messages start with.
    Config config;
    config.Path = "pelg.yaml";
    config.Root = root_;
    config.Output.Dir = c.OutputDir;
    config.Sealed = c.Sealed;
    Result<std::string> got = config.writableOutDir();
    EXPECT_EQ(got ? *got : got.error().message(), c.Want) << c.OutputDir << " sealed " << c.Sealed;
  }
}

// The rules directory to read from: PELG_RULES_DIR wherever it leads, unless
// sealed; one from pelg.yaml (or its default) only where it resolves inside the
// project or the git work tree that holds it.
TEST_F(ConfigTest, TheReadableRulesDirectory) {
  test_support::TempDir home{"pelg-home"};
  ScopedEnv homeEnv("HOME", home.path());
  test_support::TempDir around{"pelg-around"};
  // The project lies two levels under repo/, which is made a git work tree by its .git/HEAD, so
  // "../../rules" reaches repo/rules: outside the project but inside the work tree.
  const std::string project = around / "repo/services/loans";
  around.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  around.write("repo/rules/x.ruleset.yaml", "x");
  around.write("repo/services/loans/policy/x.ruleset.yaml", "x");
  around.write("away/x.ruleset.yaml", "x");
  // linked/rules points at away/, outside the work tree; shared is a relative link resolving to
  // repo/rules; hooked points at repo/.git; project/.git gives the ".git" case a real folder to
  // resolve to.
  fs::create_directories(project + "/linked");
  fs::create_symlink(around / "away", project + "/linked/rules");
  fs::create_symlink("../../rules", project + "/shared");
  fs::create_directories(project + "/.git");
  fs::create_directories(around / "repo/.git/refs");
  fs::create_symlink("../../.git", project + "/hooked");
  // This refusal quotes both the name as written and the fully resolved target, then the project
  // folder.
  auto outside = [&](const std::string& dir, const std::string& resolved) {
    return "pelg.yaml: rules.dir " + quote(dir) + " leads to " + quote(resolved) + ", outside the project (" +
           project + "); pelg.yaml may name only a rules directory inside the project or the git work tree that " +
           "holds it (a folder named on the command line, or PELG_RULES_DIR, may lie outside)";
  };
  auto inGit = [](const std::string& dir) {
    return "pelg.yaml: rules.dir " + quote(dir) +
           " lies in a .git folder, which is git's own; pelg.yaml may name only a rules directory of the project "
           "outside it";
  };
  struct Case {
    std::string RulesDir;
    std::optional<std::string> Env;
    bool Sealed;
    // When false, repo/.git is removed before the case runs, so the project is no longer in a work
    // tree.
    bool InGit;        // the project lies in its git work tree
    std::string Want;  // the directory, or the refusal
  };
  // An accepted link answers with the project path (project + "/shared"), not its target; a name
  // that does not exist is accepted as its cleaned path; "hooked" is refused as lying in .git
  // although its own name lacks one, so the resolved target is checked.
  std::vector<Case> cases = {
      {"", std::nullopt, false, true, project + "/rules"},
      {"policy", std::nullopt, false, true, project + "/policy"},
      {"../../rules", std::nullopt, false, true, files::clean(project + "/../../rules")},
      {"shared", std::nullopt, false, true, project + "/shared"},
      {"../../rules", std::nullopt, false, false, outside("../../rules", around / "repo/rules")},
      {"shared", std::nullopt, false, false, outside("shared", around / "repo/rules")},
      {"../../../away", std::nullopt, false, true, outside("../../../away", around / "away")},
      {around / "away", std::nullopt, false, true, outside(around / "away", around / "away")},
      {"linked/rules", std::nullopt, false, true, outside("linked/rules", around / "away")},
      {"../../../missing", std::nullopt, false, true, files::clean(project + "/../../../missing")},
      {".git", std::nullopt, false, true, inGit(".git")},
      {"../../.GIT/refs", std::nullopt, false, true, inGit("../../.GIT/refs")},
      {"hooked", std::nullopt, false, true, inGit("hooked")},
      {"../../../away", around / "away", false, true, around / "away"},
      {"../../../away", around / "away", true, true, outside("../../../away", around / "away")},
  };
  // /proc/self exists only where the kernel's proc file system is mounted; an empty Want marks a
  // refusal whose message must name kKernelFile.
  if (files::isDir("/proc/self")) {
    cases.push_back({"/proc/self", std::nullopt, false, true, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.RulesDir + (c.InGit ? " in git" : " outside git") + (c.Sealed ? ", sealed" : ""));
    // Writing HEAD recreates repo/.git after an earlier case removed it, so each case sets the git
    // state it needs whatever ran before.
    if (c.InGit) {
      around.write("repo/.git/HEAD", "ref: refs/heads/main\n");
    } else {
      fs::remove_all(around / "repo/.git");
    }
    ScopedEnv rules("PELG_RULES_DIR", c.Env);
    Config config;
    config.Path = "pelg.yaml";
    config.Root = project;
    config.Rules.Dir = c.RulesDir;
    config.Sealed = c.Sealed;
    Result<std::string> got = config.readableRulesDir();
    // Only the /proc case has an empty Want; its message is checked for the kernel-file text, not
    // compared whole.
    if (c.Want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().message().find(std::string(files::kKernelFile)), std::string::npos)
          << got.error().message();
      continue;
    }
    EXPECT_EQ(got ? *got : got.error().message(), c.Want);
  }
}

// Fixture tree: ruleset names in several suffixes and cases, decoys without the suffix, rulesets
// inside node_modules, build, .pelg and .github, a file in outside/ beyond the rules folder, and
// two links from rules/ into outside/.
class FindRulesetsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (std::string rel : {"rules/b.ruleset.yaml", "rules/a.ruleset.json", "rules/a-b.ruleset.yml",
                            "rules/sub/c.RULESET.YAML", "rules/sub/deeper/d.ruleset.yaml", "rules/notes.yaml",
                            "rules/sub/notes.yaml", "rules/readme.md", "rules/node_modules/x.ruleset.yaml",
                            "rules/.github/y.ruleset.yaml", "rules/sub/build/z.ruleset.yaml",
                            "rules/.pelg/p.ruleset.yaml", "outside/o.ruleset.yaml"}) {
      put(rel, "x");
    }
    // A link to a folder and a link to a file; the expected results show the folder link is not
    // walked, while the file link is taken as a ruleset.
    fs::create_symlink(at("outside"), at("rules/linked"));
    fs::create_symlink(at("outside/o.ruleset.yaml"), at("rules/l.ruleset.yaml"));
  }
  // Strips root_ and the slash after it, so every path passed in must lie under root_.
  std::vector<std::string> rel(const std::vector<std::string>& found) const {
    std::vector<std::string> out;
    for (const std::string& f : found) out.push_back(f.substr(root_.size() + 1));
    return out;
  }
  // What the search found, or nothing after a failure of the test.
  static std::vector<FoundRuleset> search(const std::string& root, const std::vector<std::string>& patterns,
                                          const std::string& project = "", std::ostream* warnings = nullptr,
                                          int64_t maxEntries = 0) {
    Result<std::vector<FoundRuleset>> got = findRulesets(root, patterns, project, warnings, maxEntries);
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got ? *got : std::vector<FoundRuleset>();
  }
  // The files found to be read.
  static std::vector<std::string> found(const std::string& root, const std::vector<std::string>& patterns,
                                        const std::string& project = "", std::ostream* warnings = nullptr,
                                        int64_t maxEntries = 0) {
    std::vector<std::string> out;
    for (const FoundRuleset& f : search(root, patterns, project, warnings, maxEntries)) {
      if (f.Refusal.empty()) out.push_back(f.Path);
    }
    return out;
  }
  // The files found refused, each with why.
  std::vector<std::pair<std::string, std::string>> refused(const std::string& root, const std::string& project,
                                                           std::ostream* warnings = nullptr) const {
    std::vector<std::pair<std::string, std::string>> out;
    // No patterns, so only ruleset names are considered; each refused entry is paired with its
    // path relative to root_ and its reason.
    for (const FoundRuleset& f : search(root, {}, project, warnings)) {
      if (!f.Refusal.empty()) out.emplace_back(f.Path.substr(root_.size() + 1), f.Refusal);
    }
    return out;
  }
};

// Without patterns the ruleset suffix selects in any case, results are sorted by path,
// node_modules, build and .pelg are skipped while .github is kept, and rules/linked is not
// entered.
TEST_F(FindRulesetsTest, RulesetNamesSortedSkippingToolDirectories) {
  EXPECT_EQ(rel(found(at("rules"), {})),
            (std::vector<std::string>{"rules/.github/y.ruleset.yaml", "rules/a-b.ruleset.yml", "rules/a.ruleset.json",
                                      "rules/b.ruleset.yaml", "rules/l.ruleset.yaml", "rules/sub/c.RULESET.YAML",
                                      "rules/sub/deeper/d.ruleset.yaml"}));
  // A root is entered whatever its name.
  EXPECT_EQ(rel(found(at("rules/sub/build"), {})), std::vector<std::string>{"rules/sub/build/z.ruleset.yaml"});
  // A root that does not exist yields an empty list, not an error.
  EXPECT_TRUE(found(at("missing"), {}).empty());
  // A root that is a file stands for itself when it is named like a ruleset.
  EXPECT_EQ(found(at("rules/b.ruleset.yaml"), {}), std::vector<std::string>{at("rules/b.ruleset.yaml")});
  EXPECT_TRUE(found(at("rules/notes.yaml"), {}).empty());
}

// A directory that is no rules directory (the file system's root) ends the walk
// with an error that names it, and nothing of what was met is taken.
TEST_F(FindRulesetsTest, TheWalkIsBounded) {
  std::ostringstream warnings;
  // Over the bound the whole walk fails and nothing is returned; no warning is written, as the
  // error carries the whole message.
  Result<std::vector<FoundRuleset>> stopped = findRulesets(at("rules"), {}, "", &warnings, 5);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), at("rules") +
                                           " holds more than 5 files and folders, far more than a rules directory; "
                                           "none of it is taken (name the folder of the rulesets: rules.dir in "
                                           "pelg.yaml, or the path given)");
  EXPECT_EQ(warnings.str(), "");
  // Every entry met counts, skipped folders too: the tree's 17 are within a bound of 17.
  EXPECT_EQ(found(at("rules"), {}, "", nullptr, 17).size(), 7u);
  EXPECT_FALSE(findRulesets(at("rules"), {}, "", nullptr, 16).ok());
  // The bound the commands take, as a test sets it.
  Result<std::vector<FoundRuleset>> commands = [&] {
    ScopedSeam<int64_t> bound = setRulesetWalkBoundForTests(16);
    return findRulesets(at("rules"), {});
  }();
  EXPECT_FALSE(commands.ok());
  EXPECT_EQ(found(at("rules"), {}).size(), 7u);

  // /proc is not walked: the call succeeds with nothing found and writes one warning naming it,
  // instead of failing.
  if (files::isDir("/proc")) {
    std::ostringstream told;
    EXPECT_TRUE(found("/proc", {"**"}, "", &told).empty());
    EXPECT_EQ(told.str(), "warning: walk /proc: a file system of the kernel (proc, sysfs and the like); not walked\n");
  }
}

// Patterns replace the name test: notes.yaml is taken, c.RULESET.YAML fails "*.yaml" because
// matching keeps case, "*.ruleset.yaml" matches only at the top, and the skipped folders stay
// skipped.
TEST_F(FindRulesetsTest, IncludePatternsSelectInsteadOfNames) {
  EXPECT_EQ(rel(found(at("rules"), {"**/*.yaml"})),
            (std::vector<std::string>{"rules/.github/y.ruleset.yaml", "rules/b.ruleset.yaml", "rules/l.ruleset.yaml",
                                      "rules/notes.yaml", "rules/sub/deeper/d.ruleset.yaml", "rules/sub/notes.yaml"}));
  EXPECT_EQ(rel(found(at("rules"), {"*.ruleset.yaml"})),
            (std::vector<std::string>{"rules/b.ruleset.yaml", "rules/l.ruleset.yaml"}));
  EXPECT_EQ(found(at("rules"), {"**"}).size(), 11u);  // every file, links included, skipped dirs not
  EXPECT_EQ(rel(found(at("rules"), {"sub/*.md", "*.md"})), std::vector<std::string>{"rules/readme.md"});
}

// A root that is itself a link is walked, and its paths are reported through the link name as
// given.
TEST_F(FindRulesetsTest, ALinkedRootIsFollowed) {
  fs::create_symlink(at("rules"), at("rules-link"));
  EXPECT_EQ(found(at("rules-link"), {}).size(), 7u);
  // Its files lie below the root as resolved: none is a link that leaves it.
  EXPECT_EQ(found(at("rules-link"), {}, at("rules-link")).size(), 6u);
  EXPECT_EQ(refused(at("rules-link"), at("rules-link")),
            (std::vector<std::pair<std::string, std::string>>{
                {"rules-link/l.ruleset.yaml", "\"" + at("rules-link/l.ruleset.yaml") + "\" leads to \"" +
                                                  at("outside/o.ruleset.yaml") +
                                                  "\", outside the project; not read (a ruleset of the project is "
                                                  "a file inside it)"}}));
}

// With a project, a link is taken where it leads into the project or below the
// root; one that leads elsewhere, or to the kernel's files, is found refused in
// its place among the others, its refusal the only word of it. What does not
// resolve, and what is no file, is taken: its reader says why it fails.
TEST_F(FindRulesetsTest, LinksLeavingTheProjectAreFoundRefused) {
  const bool proc = files::isDir("/proc/self");
  // A link into /proc is refused whatever the project is, because it leads to the kernel's files.
  if (proc) fs::create_symlink("/proc/self/pagemap", at("rules/kernel.ruleset.yaml"));
  // A link within rules/, a dangling link, a link to itself, links to folders and a FIFO: none is
  // a readable ruleset, yet each is taken where it stays within the project, leaving its reader to
  // report the failure.
  fs::create_symlink(at("rules/b.ruleset.yaml"), at("rules/sub/again.ruleset.yaml"));
  fs::create_symlink(at("nowhere"), at("rules/dangling.ruleset.yaml"));
  fs::create_symlink(at("rules/loop.ruleset.yaml"), at("rules/loop.ruleset.yaml"));
  fs::create_symlink(at("rules/sub"), at("rules/folder.ruleset.yaml"));
  fs::create_symlink(at("outside"), at("rules/away.ruleset.yaml"));
  ASSERT_EQ(::mkfifo(at("rules/fifo.ruleset.yaml").c_str(), 0644), 0);
  const std::string notRead = "; not read (a ruleset of the project is a file inside it)";
  auto outside = [&](const std::string& link, const std::string& target) {
    return "\"" + at(link) + "\" leads to \"" + at(target) + "\", outside the project" + notRead;
  };
  struct Case {
    std::string Project;
    std::vector<std::string> Taken;
    std::map<std::string, std::string> Refused;  // and the kernel's file, where there is one
  };
  const std::vector<Case> cases = {
      // The project holds outside/: only the kernel's file is refused.
      {root_,
       {"rules/.github/y.ruleset.yaml", "rules/a-b.ruleset.yml", "rules/a.ruleset.json", "rules/away.ruleset.yaml",
        "rules/b.ruleset.yaml", "rules/dangling.ruleset.yaml", "rules/fifo.ruleset.yaml", "rules/folder.ruleset.yaml",
        "rules/l.ruleset.yaml", "rules/loop.ruleset.yaml", "rules/sub/again.ruleset.yaml", "rules/sub/c.RULESET.YAML",
        "rules/sub/deeper/d.ruleset.yaml"},
       {}},
      // The project is the rules folder: the links to outside/ leave it.
      {at("rules"),
       {"rules/.github/y.ruleset.yaml", "rules/a-b.ruleset.yml", "rules/a.ruleset.json", "rules/b.ruleset.yaml",
        "rules/dangling.ruleset.yaml", "rules/fifo.ruleset.yaml", "rules/folder.ruleset.yaml",
        "rules/loop.ruleset.yaml", "rules/sub/again.ruleset.yaml", "rules/sub/c.RULESET.YAML",
        "rules/sub/deeper/d.ruleset.yaml"},
       {{"rules/away.ruleset.yaml", outside("rules/away.ruleset.yaml", "outside")},
        {"rules/l.ruleset.yaml", outside("rules/l.ruleset.yaml", "outside/o.ruleset.yaml")}}},
  };
  for (const Case& c : cases) {
    std::ostringstream warnings;
    std::vector<FoundRuleset> all = search(at("rules"), {}, c.Project, &warnings);
    EXPECT_EQ(warnings.str(), "") << c.Project;
    // Refused entries sit among the taken ones in a single path order, so the full list is checked
    // as sorted.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const FoundRuleset& x, const FoundRuleset& y) { return x.Path < y.Path; }));
    EXPECT_EQ(rel(found(at("rules"), {}, c.Project)), c.Taken) << c.Project;
    std::map<std::string, std::string> got;
    for (auto& [path, why] : refused(at("rules"), c.Project)) got[path] = why;
    // Only the start and end of the kernel refusal are compared, since /proc/self resolves to a
    // folder that depends on the running process.
    if (proc) {
      const std::string kernel = got["rules/kernel.ruleset.yaml"];
      EXPECT_TRUE(kernel.starts_with("\"" + at("rules/kernel.ruleset.yaml") + "\" leads to \"/proc/")) << kernel;
      EXPECT_TRUE(kernel.ends_with(std::string(files::kKernelFile) + notRead)) << kernel;
      got.erase("rules/kernel.ruleset.yaml");
    }
    EXPECT_EQ(got, c.Refused) << c.Project;
  }
  // Without a project, links are taken wherever they lead.
  EXPECT_EQ(found(at("rules"), {}).size(), proc ? 14u : 13u);
  EXPECT_TRUE(refused(at("rules"), "").empty());
}

TEST_F(FindRulesetsTest, AnUnreadableDirectoryIsLeftOutWithAWarning) {
  // Permissions do not hold root back, so the unreadable folder would be read and the test would
  // prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  fs::permissions(at("rules/sub"), fs::perms::none);
  std::ostringstream warnings;
  auto got = rel(found(at("rules"), {}, "", &warnings));
  // Access is given back straight after the search, before any check, so the temporary tree can
  // still be removed.
  fs::permissions(at("rules/sub"), fs::perms::owner_all);
  // The 7 rulesets minus c and d, which sit under the unreadable rules/sub; the walk goes on past
  // it and warns instead of failing.
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(warnings.str().rfind("warning: ", 0), 0u) << warnings.str();
  EXPECT_NE(warnings.str().find("rules/sub"), std::string::npos) << warnings.str();
}

// Words resolve against Dir: a file word is taken even without the ruleset suffix or when missing
// (nope.yaml), a folder word is walked, an absolute path is used as given, and results keep the
// order of the words.
TEST_F(FindRulesetsTest, ExpandResolvesWordsAgainstTheDirectory) {
  invocation_.Dir = at("rules");
  Result<std::vector<FoundRuleset>> expanded =
      expand(invocation_, {"b.ruleset.yaml", "sub", "nope.yaml", at("outside")});
  ASSERT_TRUE(expanded.ok()) << expanded.error().message();
  std::vector<std::string> paths;
  for (const FoundRuleset& f : *expanded) {
    EXPECT_EQ(f.Refusal, "") << f.Path;
    paths.push_back(f.Path);
  }
  EXPECT_EQ(rel(paths),
            (std::vector<std::string>{"rules/b.ruleset.yaml", "rules/sub/c.RULESET.YAML",
                                      "rules/sub/deeper/d.ruleset.yaml", "rules/nope.yaml", "outside/o.ruleset.yaml"}));
  // A folder whose walk meets its bound is no answer.
  Result<std::vector<FoundRuleset>> stopped = [&] {
    ScopedSeam<int64_t> bound = setRulesetWalkBoundForTests(3);
    return expand(invocation_, {"b.ruleset.yaml", "."});
  }();
  EXPECT_FALSE(stopped.ok());
}

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* Pattern;
    const char* Path;
    bool Match;
  };
  // "**" spans zero or more path elements and "*" stays within one; matching keeps case; "?" takes
  // one UTF-8 character; classes take ranges and "^"; a backslash makes "*" literal; a malformed
  // class matches nothing, not even its own text.
  const Case cases[] = {
      {"**", "a", true},
      {"**", "a/b/c", true},
      {"**/*.yaml", "x.yaml", true},
      {"**/*.yaml", "a/b/x.yaml", true},
      {"*.yaml", "a/x.yaml", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"a/**", "a", true},
      {"*.YAML", "x.yaml", false},
      {"?.yaml", "x.yaml", true},
      {"?.yaml", "\xc3\xa9.yaml", true},  // one character, two bytes
      {"?.yaml", "xy.yaml", false},
      {"[a-c]*.yaml", "b1.yaml", true},
      {"[^a-c]*.yaml", "b1.yaml", false},
      {"[^a-c]*.yaml", "d1.yaml", true},
      {"x\\*.yaml", "x*.yaml", true},
      {"x\\*.yaml", "xy.yaml", false},
      {"[", "[", false},      // malformed
      {"[]a]", "]", false},   // malformed
      {"a[", "a[", false},    // malformed
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybz", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(globMatch(c.Pattern, c.Path), c.Match) << c.Pattern << " ~ " << c.Path;
  }
  // Many "**" elements neither recurse deeply nor take exponential time.
  std::string pattern, path;
  for (int i = 0; i < 2000; ++i) pattern += "**/";
  pattern += "z";
  for (int i = 0; i < 200; ++i) path += "d/";
  EXPECT_FALSE(globMatch(pattern, path + "y"));
  EXPECT_TRUE(globMatch(pattern, path + "z"));
}

// The suffix is matched in any case, needs a name before ".ruleset", and must end the file name,
// so a ".bak" after it fails.
TEST(RulesetFileNames, Suffixes) {
  EXPECT_TRUE(isRulesetFile("a.ruleset.yaml"));
  EXPECT_TRUE(isRulesetFile("A.RuleSet.YML"));
  EXPECT_TRUE(isRulesetFile("x.ruleset.json"));
  EXPECT_FALSE(isRulesetFile("ruleset.yaml"));
  EXPECT_FALSE(isRulesetFile("a.ruleset.yaml.bak"));
}

// The index maps metadata.id to the file; of two files with shop.orders the later one in path
// order, b.ruleset.json, wins; kind may be absent or other than RuleSet; an empty id, a metadata
// list and unparsable text are passed over without error.
TEST_F(ConfigTest, RulesetIndexByMetadataID) {
  put("pelg.yaml", "pelg: 1\n");
  put("rules/a.ruleset.yaml", "kind: RuleSet\nmetadata:\n  id: shop.orders\n");
  put("rules/b.ruleset.json", R"({"metadata": {"id": "shop.orders"}})");
  put("rules/c.ruleset.yaml", "kind: Other\nmetadata:\n  id: shop.users\n");
  put("rules/d.ruleset.yaml", "metadata:\n  id: ''\n");
  put("rules/e.ruleset.yaml", "metadata: [id]\n");
  put("rules/f.ruleset.json", "{ broken");
  auto index = rulesetIndex(invocation_);
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_EQ(*index, (std::map<std::string, std::string>{{"shop.orders", at("rules/b.ruleset.json")},
                                                        {"shop.users", at("rules/c.ruleset.yaml")}}));
}

// Without any pelg.yaml the whole directory is searched, so other/x.ruleset.yaml is found outside
// any rules folder; once a pelg.yaml exists, its error fails the index.
TEST_F(ConfigTest, RulesetIndexWithoutConfigSearchesTheDirectory) {
  put("other/x.ruleset.yaml", "metadata:\n  id: x\n");
  auto index = rulesetIndex(invocation_);
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_EQ(*index, (std::map<std::string, std::string>{{"x", at("other/x.ruleset.yaml")}}));

  put("pelg.yaml", "pelg: 3\n");
  EXPECT_FALSE(rulesetIndex(invocation_).ok());
}

// Statuses: 2 for no configuration, followed by a usage line; 1 for a rules folder without
// rulesets; 3 for an invalid file; success returns the found files.
TEST_F(ConfigTest, ConfiguredRulesetsStatuses) {
  {
    auto found = configuredRulesets(invocation_, "check");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), 2);
    std::string text = err_.str();
    EXPECT_TRUE(text.starts_with(
        "pelg check: no pelg.yaml in this directory or above it (run 'pelg init', or pass --config)\nusage: pelg check "))
        << text;
  }
  // The captured error stream is emptied between blocks so each block checks only its own output.
  err_.str("");
  put("pelg.yaml", "pelg: 1\nrules: {dir: policy}\n");
  {
    auto found = configuredRulesets(invocation_, "test");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), 1);
    EXPECT_EQ(err_.str(), "pelg test: no *.ruleset.* files under " + at("policy") + "\n");
  }
  put("policy/a.ruleset.yaml", "x");
  {
    auto found = configuredRulesets(invocation_, "test");
    ASSERT_TRUE(found.ok());
    // A taken ruleset carries an empty Refusal.
    EXPECT_EQ(*found, (std::vector<FoundRuleset>{{at("policy/a.ruleset.yaml"), ""}}));
  }
  err_.str("");
  put("pelg.yaml", "pelg: 1\nbogus: 1\n");
  {
    auto found = configuredRulesets(invocation_, "check");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), 3);
    EXPECT_TRUE(err_.str().starts_with("pelg check: " + at("pelg.yaml") + ": ")) << err_.str();
  }
}

// Language names come sorted, and every row has a title, an install text and a load sample that
// mentions the bundle path under {{out}}.
TEST(Languages, TableAndNames) {
  EXPECT_EQ(languageNames(), (std::vector<std::string>{"go", "java", "other", "python", "ts"}));
  for (const auto& [key, row] : languageTable()) {
    EXPECT_FALSE(row.Title.empty()) << key;
    EXPECT_FALSE(row.Install.empty()) << key;
    EXPECT_NE(row.Load.find("{{out}}/{{id}}.bundle.json"), std::string::npos) << key;
  }
  EXPECT_EQ(languageTable().at("ts").Install, "npm install @pellagon/core");
  EXPECT_NE(languageTable().at("ts").Load.find("In a browser, load the client manifest (`{{id}}.client.manifest.json`), never the bundle."),
            std::string::npos);
}

// A sample without a row is never shown; a row without a sample stops the program.
TEST(Languages, EveryEmbeddedLoadSampleHasItsRow) {
  // The embedded samples must be exactly one "<name>.md" per language, in the same order as
  // languageNames.
  std::vector<std::string> samples;
  for (const std::string& name : languageNames()) samples.push_back(name + ".md");
  EXPECT_EQ(assets::list("samples/load", false), samples);
}

}  // namespace
}  // namespace pelg::project
