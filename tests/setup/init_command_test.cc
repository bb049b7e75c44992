/*
 * Exercises the init subcommand end to end: each test runs the command line in-process with -C
 * pointing into a temporary directory, then checks the exit status, stdout, stderr and the files
 * left behind. The InitCommand fixture gives every test a private HOME. It also adds helpers that
 * prefix the arguments, test whether a path exists, list a subtree, and cut the per-file outcome
 * lines out of the report. The tests cover the scaffold's contents, where the CI workflow lands
 * relative to the git work tree, usage errors that write nothing, refusals that happen before the
 * first write (links, FIFOs, entries in the way, the MCP configuration file), dry runs, and the
 * chained analysis, agent and MCP steps. Plain TESTs call idPrefixFor, validIDPrefix, yamlScalar
 * and ensureLine directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "command_support.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "project/config.h"
#include "project/program_version.h"
#include "scoped_env.h"
#include "setup/init_scaffold.h"
#include "setup/init_workflow.h"

namespace pelg::setup {
namespace {

using cli::testing::Outcome;
using test_support::ScopedEnv;
using cli::testing::slurp;

// Compared byte for byte with stderr in WrongUseWritesNothing, so any change to init's options
// must be mirrored here.
const std::string kInitUsage =
    "usage: pelg init [dir] [--name <name>] [--id-prefix <prefix>] [--lang ts,python,java,go,other] [--from <path>]\n"
    "          [--agent claude,codex,cursor,copilot,gemini|all] [--mcp <client>|all] [--command npx|binary]\n"
    "          [--ci github|none] [--force] [--dry-run]\n";

// The exact pelg.yaml for a folder named my-shop with no options: the name comes from the folder
// and the id prefix my.shop is what idPrefixFor gives for it.
const std::string kMyShopConfig =
    "# pelg project configuration: https://docs.pellagon.io/configuration\n"
    "pelg: 1\n"
    "project:\n"
    "  name: my-shop\n"
    "  idPrefix: my.shop          # ruleset ids start with this\n"
    "rules:\n"
    "  dir: rules            # where the *.ruleset.yaml files are\n"
    "output:\n"
    "  dir: build/rules      # 'pelg compile --all' writes <id>.bundle.json here\n"
    "  manifests: [client]   # and <id>.client.manifest.json, for browsers and mobile apps\n"
    "languages: []\n"
    "channels: [client, server]\n"
    "sources:\n"
    "  openapi: []           # - { path: api/openapi.yaml, schemas: [Order], idPrefix: my.shop.generated }\n"
    "  jsonSchema: []        # - { path: schemas/order.schema.json, entity: Order }\n"
    "analyze:\n"
    "  exclude: [\"**/test/**\", \"**/tests/**\", \"**/*.test.*\", \"**/*_test.go\"]\n"
    "  features: {}          # checkout: [\"web/src/features/checkout/**\"], for 'pelg analyze --feature checkout'\n"
    "  baseline: .pelg/analyze-baseline.json   # written by 'pelg analyze --write-baseline'\n"
    "proposals:\n"
    "  dir: .pelg/proposals\n";

// The scaffold files in the order init reports them. The workflow is absent because whether and
// where it is written depends on the git work tree. Used to build expected "unchanged" and "would
// be created" lines and to check what survives a failed chain.
const std::vector<std::string> kScaffold = {"pelg.yaml", "rules/example.ruleset.yaml", "rules/order.schema.json",
                                            "rules/LOADING.md", ".pelg/.gitignore"};

// Builds on CommandTest, whose inherited dir_ is the temporary directory every path here is
// relative to.
class InitCommand : public cli::testing::CommandTest {
 protected:
  // Every test runs with a home of its own, so that no registration or tool of the
  // machine's user is touched or found.
  InitCommand() : homeEnv_("HOME", home_.path()), codexHome_("CODEX_HOME", std::nullopt) {}

  // init run with the -C directory at rel under the temporary directory.
  Outcome init(const std::string& rel, std::vector<std::string> words) const {
    // Puts "-C <dir_/rel> init" in front, so words are init's own arguments. An empty rel means
    // dir_ itself, which is how most tests name the project folder as init's positional argument.
    words.insert(words.begin(), {"-C", dir_ / rel, "init"});
    return cli::testing::run(std::move(words));
  }
  // Like init but without the subcommand, for running check, compile or proposals list in a
  // project that init made.
  Outcome in(const std::string& rel, std::vector<std::string> words) const {
    words.insert(words.begin(), {"-C", dir_ / rel});
    return cli::testing::run(std::move(words));
  }
  // Tests the entry itself through lstat, so a symbolic link counts even when its target is
  // missing.
  bool exists(const std::string& rel) const { return files::lstat(dir_ / rel).ok(); }
  // The entries under rel, "/"-separated, sorted.
  std::vector<std::string> tree(const std::string& rel) const {
    std::vector<std::string> out;
    // The first callback admits every entry, so the whole subtree is visited. As the expectations
    // throughout show, files and links appear but folders do not, and an empty result means
    // nothing was written under rel.
    files::walk(dir_ / rel, [](const files::WalkEntry&) { return true; },
                [&](const files::WalkEntry& e) { out.push_back(e.Rel); });
    return out;
  }
  // The scaffold's outcome lines: those after the first line, up to the first empty one.
  static std::vector<std::string> outcomes(const std::string& out) {
    std::vector<std::string> lines;
    // If out holds no newline, find returns npos and npos + 1 wraps to 0, so the loop never runs
    // and the result is empty, as it is for a run that failed before reporting.
    for (size_t start = out.find('\n') + 1; start > 0 && start < out.size();) {
      // When no newline follows, nl is npos: substr takes the rest of the text and start becomes
      // npos + 1 == 0, which ends the loop.
      size_t nl = out.find('\n', start);
      std::string line = out.substr(start, nl - start);
      // The blank line separates the outcome lines from the analysis and Next sections, so those
      // never count as outcomes.
      if (line.empty()) break;
      lines.push_back(line);
      start = nl + 1;
    }
    return lines;
  }

  // Declared before homeEnv_ so it is constructed first and its path exists when homeEnv_ is
  // initialised. Members are destroyed in reverse order, so HOME is restored before this directory
  // goes away.
  cli::testing::TempDir home_;

 private:
  ScopedEnv homeEnv_;
  // Given nullopt, as the HOME loop later does to run without a HOME, so the machine's value is
  // not seen by the command.
  ScopedEnv codexHome_;
};

// A repository at work/ with the project one level below it: the workflow goes to the top and is
// named after the project's path there, and the project's own .gitignore gains .pelg/.
TEST_F(InitCommand, NewProjectInsideGitPassesCheckAndCompilesThenStaysUnchanged) {
  dir_.write("work/.git/HEAD", "ref: refs/heads/main\n");  // a repository, as git takes one
  ASSERT_TRUE(files::mkdirAll(dir_ / "work/my-shop").ok());

  // No arguments, so the project name and id prefix come from the -C folder itself.
  Outcome first = init("work/my-shop", {});
  ASSERT_EQ(first.Status, 0) << first.Err;
  EXPECT_EQ(first.Err, "");
  // Scaffold lines come first in kScaffold order, then the workflow, reported relative to the
  // project, then the .gitignore update.
  EXPECT_EQ(first.Out, "pelg init " + (dir_ / "work/my-shop") +
                           " (my-shop, ids my.shop.*)\n"
                           "  created      pelg.yaml\n"
                           "  created      rules/example.ruleset.yaml\n"
                           "  created      rules/order.schema.json\n"
                           "  created      rules/LOADING.md\n"
                           "  created      .pelg/.gitignore\n"
                           "  created      ../.github/workflows/rules-my-shop.yml\n"
                           "  updated      .gitignore (.pelg/)\n"
                           "\n"
                           "Next:\n"
                           "  pelg check            # lint and run the golden tests\n"
                           "  pelg compile --all    # bundles in build/rules/\n");
  EXPECT_EQ(slurp(dir_ / "work/my-shop/pelg.yaml"), kMyShopConfig);
  EXPECT_EQ(slurp(dir_ / "work/.github/workflows/rules-my-shop.yml"), ciWorkflow("my-shop"));
  EXPECT_EQ(slurp(dir_ / "work/my-shop/.gitignore"), ".pelg/\n");
  EXPECT_EQ(slurp(dir_ / "work/my-shop/.pelg/.gitignore"),
            "# Proposals and caches of pelg: reviewed with 'pelg proposals', never committed.\n*\n");
  const std::string ruleset = slurp(dir_ / "work/my-shop/rules/example.ruleset.yaml");
  // Each value is derived from the name my-shop: the id is the prefix plus ".example", the owner
  // is the name, and the organization here is the prefix's first segment.
  EXPECT_NE(ruleset.find("\n  id: my.shop.example\n"), std::string::npos);
  EXPECT_NE(ruleset.find("\n  owner: \"my-shop\"\n"), std::string::npos);
  EXPECT_NE(ruleset.find("\n  - {level: organization, id: \"my\"}\n"), std::string::npos);
  auto config = project::readConfig(dir_ / "work/my-shop/pelg.yaml", files::kDefaultReadLimit);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Project.IDPrefix, "my.shop");

  // What a new user runs next works on the scaffold as written.
  Outcome check = in("work/my-shop", {"check"});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  // The example scaffold carries three golden tests, and all of them must pass unedited.
  EXPECT_NE(check.Out.find("3 golden tests, 0 failed"), std::string::npos) << check.Out;
  Outcome compile = in("work/my-shop", {"compile", "--all"});
  EXPECT_EQ(compile.Status, 0) << compile.Out << compile.Err;
  // A client manifest appears beside the bundle because output.manifests in kMyShopConfig lists
  // client.
  EXPECT_TRUE(exists("work/my-shop/build/rules/my.shop.example.bundle.json"));
  EXPECT_TRUE(exists("work/my-shop/build/rules/my.shop.example.client.manifest.json"));

  // A rerun compares each planned file with what is on disk. The .gitignore already holds the
  // line, so it produces no outcome at all and is not appended to twice.
  Outcome again = init("work/my-shop", {});
  EXPECT_EQ(again.Status, 0) << again.Err;
  std::vector<std::string> expected;
  for (const std::string& path : kScaffold) expected.push_back("  unchanged    " + path);
  expected.push_back("  unchanged    ../.github/workflows/rules-my-shop.yml");
  EXPECT_EQ(outcomes(again.Out), expected);
  EXPECT_EQ(slurp(dir_ / "work/my-shop/.gitignore"), ".pelg/\n");
}

// If dir_ is itself inside a work tree, init would write a workflow and the first tree check would
// not hold, so the test skips.
TEST_F(InitCommand, WorkflowOnlyInsideGitOrWhenAsked) {
  if (insideGit(dir_.path())) GTEST_SKIP() << "the temporary directory lies inside a git work tree";
  Outcome plain = init("", {"plain"});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  // Outside git and without --ci, no .github folder is made.
  EXPECT_EQ(tree("plain"), (std::vector<std::string>{".gitignore", ".pelg/.gitignore", "pelg.yaml",
                                                     "rules/LOADING.md", "rules/example.ruleset.yaml",
                                                     "rules/order.schema.json"}));
  // The named directory is where the user must go first.
  EXPECT_NE(plain.Out.find("\nNext:\n  cd " + (dir_ / "plain") + "\n  pelg check"), std::string::npos) << plain.Out;

  // Outside git, --ci github puts the workflow in the project, under the plain name rules.yml.
  Outcome asked = init("", {"asked", "--ci", "github"});
  ASSERT_EQ(asked.Status, 0) << asked.Err;
  EXPECT_TRUE(exists("asked/.github/workflows/rules.yml"));
  // The workflow runs this program's own version, never whatever the registry serves that day.
  const std::string workflow = slurp(dir_ / "asked/.github/workflows/rules.yml");
  EXPECT_NE(workflow.find("run: npx -y @pellagon/cli@" + project::engineVersion() + " check\n"), std::string::npos)
      << workflow;
  EXPECT_NE(workflow.find("run: npx -y @pellagon/cli@" + project::engineVersion() + " compile --all\n"),
            std::string::npos)
      << workflow;
}

// The forge reads workflows only at the top of a repository: a project at the top gets the
// workflow as it always was, one in a sub-folder a workflow of its own at the top, run in its
// folder; a dry run writes none; where init may not write at the top, the file stays in the
// project with a note of where it must go.
TEST_F(InitCommand, TheWorkflowStandsAtTheTopOfTheWorkTree) {
  // The workflow expected for a project at the top of its work tree. Later expectations are built
  // from it by swapping single lines.
  const std::string version = project::engineVersion();
  const std::string standalone =
      "# Written by 'pelg init'. Lints every ruleset, runs its golden tests and compiles the bundles.\n"
      "name: rules\n"
      "on:\n"
      "  pull_request:\n"
      "  push:\n"
      "    branches: [main]\n"
      "permissions:\n"
      "  contents: read\n"
      "jobs:\n"
      "  rules:\n"
      "    runs-on: ubuntu-latest\n"
      "    steps:\n"
      "      - uses: actions/checkout@v5\n"
      "      - uses: actions/setup-node@v5\n"
      "        with:\n"
      "          node-version: 22\n"
      "      - name: Check the rulesets and run their golden tests\n"
      "        run: npx -y @pellagon/cli@" + version + " check\n"
      "      - name: Compile the bundles\n"
      "        run: npx -y @pellagon/cli@" + version + " compile --all\n"
      "      - uses: actions/upload-artifact@v4\n"
      "        with:\n"
      "          name: rule-bundles\n"
      "          path: build/rules/\n";
  // mono is a repository top and is itself the project.
  dir_.write("mono/.git/HEAD", "ref: refs/heads/main\n");
  Outcome top = init("mono", {});
  ASSERT_EQ(top.Status, 0) << top.Err;
  EXPECT_EQ(slurp(dir_ / "mono/.github/workflows/rules.yml"), standalone);

  ASSERT_TRUE(files::mkdirAll(dir_ / "mono/services/loans").ok());
  // Two levels down, so the dry run names the file ../../.github/... and, as the next check
  // confirms, still creates nothing.
  Outcome dry = init("mono/services/loans", {"--dry-run"});
  ASSERT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_EQ(outcomes(dry.Out).back(), "  would be created ../../.github/workflows/rules-services-loans.yml");
  EXPECT_FALSE(exists("mono/.github/workflows/rules-services-loans.yml"));

  Outcome loans = init("mono/services/loans", {});
  ASSERT_EQ(loans.Status, 0) << loans.Err;
  // Seven lines: five scaffold files, the workflow at index 5 and the .gitignore update at index
  // 6.
  ASSERT_EQ(outcomes(loans.Out).size(), 7u) << loans.Out;
  EXPECT_EQ(outcomes(loans.Out)[5], "  created      ../../.github/workflows/rules-services-loans.yml");
  std::string wanted = standalone;
  // Replaces the first occurrence only, and records a failure if the expected text is not in the
  // template.
  auto swap = [&wanted](const std::string& from, const std::string& to) {
    ASSERT_NE(wanted.find(from), std::string::npos) << from;
    wanted.replace(wanted.find(from), from.size(), to);
  };
  // A project below the top gets its folder in the workflow name, a working directory for every
  // run step, and the artifact path prefixed with that folder.
  swap("name: rules\n", "name: \"rules (services/loans)\"\n");
  swap("    runs-on: ubuntu-latest\n",
       "    runs-on: ubuntu-latest\n    defaults:\n      run:\n        working-directory: \"services/loans\"\n");
  swap("          path: build/rules/\n", "          path: \"services/loans/build/rules/\"\n");
  EXPECT_EQ(slurp(dir_ / "mono/.github/workflows/rules-services-loans.yml"), wanted);
  // The top's own rules.yml from the first init is neither reused nor rewritten.
  EXPECT_EQ(slurp(dir_ / "mono/.github/workflows/rules.yml"), standalone) << "the top's own stays as it is";
  EXPECT_FALSE(exists("mono/services/loans/.github"));

  // The same project reached through a link; a sibling project gets a file of its own.
  ASSERT_EQ(::symlink((dir_ / "mono/services/loans").c_str(), (dir_ / "loans-link").c_str()), 0);
  // The project is reached through a link outside the repository, yet its workflow is found at the
  // same place and is unchanged, so init works from where the project really lies.
  Outcome linked = init("loans-link", {});
  ASSERT_EQ(linked.Status, 0) << linked.Err;
  ASSERT_GE(outcomes(linked.Out).size(), 6u) << linked.Out;
  EXPECT_EQ(outcomes(linked.Out)[5], "  unchanged    ../../.github/workflows/rules-services-loans.yml") << linked.Out;
  ASSERT_TRUE(files::mkdirAll(dir_ / "mono/services/cards").ok());
  ASSERT_EQ(init("mono/services/cards", {}).Status, 0);
  EXPECT_NE(slurp(dir_ / "mono/.github/workflows/rules-services-cards.yml").find("working-directory: \"services/cards\"\n"),
            std::string::npos);

  // Another project whose path gives the same name keeps its hands off the first one's file.
  ASSERT_TRUE(files::mkdirAll(dir_ / "mono/services-loans").ok());
  // mono/services-loans flattens to the same name as services/loans. Even with --force the
  // existing file is kept and a different, suffixed name is chosen.
  Outcome twin = init("mono/services-loans", {"--force"});
  ASSERT_EQ(twin.Status, 0) << twin.Err;
  // substr(15) skips the fixed-width prefix: two spaces, "created" and padding make 15 characters,
  // as "  unchanged    " does too.
  const std::string twinFile = outcomes(twin.Out)[5].substr(15);
  EXPECT_TRUE(twinFile.starts_with("../.github/workflows/rules-services-loans-") && twinFile.ends_with(".yml"))
      << twin.Out;
  EXPECT_EQ(slurp(dir_ / "mono/.github/workflows/rules-services-loans.yml"), wanted);
  // twinFile is relative to the project, so joining it to the project folder reaches the file.
  // This path is written without quotes, unlike "services/loans".
  EXPECT_NE(slurp(dir_ / ("mono/services-loans/" + twinFile)).find("working-directory: services-loans\n"),
            std::string::npos);
  // A rerun without --force lands on the same suffixed file, so the choice of name is stable
  // between runs.
  EXPECT_EQ(outcomes(init("mono/services-loans", {}).Out)[5], "  unchanged    " + twinFile);

  // A .github at the top that leads out of the work tree is refused before the first write.
  cli::testing::TempDir elsewhere;
  dir_.write("other/.git/HEAD", "ref: refs/heads/main\n");
  // The top's .github is a link into a directory outside the repository.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir_ / "other/.github").c_str()), 0);
  ASSERT_TRUE(files::mkdirAll(dir_ / "other/app").ok());
  Outcome refused = init("other/app", {});
  // Status 1 is a refusal at run time, unlike the 2 of usage errors.
  EXPECT_EQ(refused.Status, 1) << refused.Out;
  EXPECT_NE(refused.Err.find(".github"), std::string::npos) << refused.Err;
  EXPECT_EQ(tree("other/app"), std::vector<std::string>{});
  EXPECT_EQ(*files::readDir(elsewhere.path()), std::vector<std::string>{}) << "nothing is written there";

  // A work tree that holds the home is the user's own: the project keeps the file, and is told.
  dir_.write("home/.git/HEAD", "ref: refs/heads/main\n");
  ASSERT_TRUE(files::mkdirAll(dir_ / "home/code/shop").ok());
  // Runs once with HOME at the work tree's top and once with HOME unset. Both leave the workflow
  // inside the project.
  for (const std::optional<std::string>& home : {std::optional<std::string>(dir_ / "home"), std::optional<std::string>()}) {
    ScopedEnv homeEnv("HOME", home);
    // --force lets the second pass replace the files the first one wrote.
    Outcome kept = init("home/code/shop", {"--force"});
    ASSERT_EQ(kept.Status, 0) << kept.Err;
    const std::vector<std::string> lines = outcomes(kept.Out);
    ASSERT_GE(lines.size(), 7u) << kept.Out;
    // The workflow stays in the project's own .github, named from its path below the top.
    EXPECT_EQ(lines[5].substr(15), ".github/workflows/rules-code-shop.yml") << kept.Out;
    // rfind(prefix, 0) == 0 is a starts-with test, so only the note's opening, with the folder it
    // points to, is pinned.
    EXPECT_EQ(lines[6].rfind("  note         the forge reads workflows only at the top of the repository: move it to " +
                                 (dir_ / "home/.github/workflows") + "/ (init writes nothing there: ",
                             0),
              0u)
        << lines[6];
    EXPECT_NE(slurp(dir_ / "home/code/shop/.github/workflows/rules-code-shop.yml").find("working-directory: \"code/shop\"\n"),
              std::string::npos);
    EXPECT_FALSE(exists("home/.github"));
  }
}

// The lines a user copies show a folder's control characters escaped, never raw.
TEST_F(InitCommand, TheNextLinesShowAFoldersControlCharactersEscaped) {
  // Both paths hold control characters, and the name holds a newline.
  const std::string name = "shop\x1b[2J\nnew";
  const std::string from = "src\x1b]0;owned\x07";
  dir_.write(from + "/app.py", "MAX_AMOUNT = 5000\n");
  // --from puts a proposals line in the Next section, which shows the second path.
  Outcome made = init("", {name, "--ci", "none", "--from", dir_ / from});
  ASSERT_EQ(made.Status, 0) << made.Err;
  const std::string next = made.Out.substr(made.Out.find("\nNext:\n"));
  // Both the cd path and the --from path in the copyable lines go through quote.
  EXPECT_EQ(next, "\nNext:\n  cd " + quote(dir_ / name) +
                      "\n"
                      "  pelg check            # lint and run the golden tests\n"
                      "  pelg compile --all    # bundles in build/rules/\n"
                      "  pelg proposals list   # rulesets derived from " + quote(dir_ / from) + ", waiting for review\n");
  // No raw escape byte may reach the lines a user copies.
  EXPECT_EQ(next.find('\x1b'), std::string::npos);
  // A plain name is shown as it is.
  Outcome plain = init("", {"plain shop", "--ci", "none"});
  // A space alone does not change how the path is shown.
  EXPECT_NE(plain.Out.find("\nNext:\n  cd " + (dir_ / "plain shop") + "\n"), std::string::npos) << plain.Out;
}

// Each misuse must exit 2, write only to stderr and leave dir_ empty. No project folder is made
// either.
TEST_F(InitCommand, WrongUseWritesNothing) {
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  };
  const std::vector<Case> cases = {
      {{"--id-prefix", "Acme"},
       "pelg init: --id-prefix \"Acme\" must be dot-separated lower-case segments, like acme.payments\n"},
      {{"--id-prefix", "acme..x"},
       "pelg init: --id-prefix \"acme..x\" must be dot-separated lower-case segments, like acme.payments\n"},
      {{"--lang", "ts,cobol"}, "pelg init: unknown language \"cobol\" (go, java, other, python, ts)\n"},
      {{"--ci", "gitlab"}, "pelg init: --ci is github or none\n"},
      {{"--mcp", "cursor", "--command", "docker"}, "pelg init: --command is npx or binary\n"},
      {{"one", "two"}, kInitUsage},
      {{"--colour"}, "pelg init: unknown option --colour\n" + kInitUsage},
      {{"--name"}, "pelg init: --name needs a value\n" + kInitUsage},
  };
  for (const Case& c : cases) {
    Outcome outcome = init("", c.Words);
    // The first word labels which case failed.
    EXPECT_EQ(outcome.Status, 2) << c.Words[0];
    EXPECT_EQ(outcome.Err, c.Err) << c.Words[0];
    EXPECT_EQ(outcome.Out, "") << c.Words[0];
    // tree("") covers the whole temporary directory, so any file written anywhere shows up.
    EXPECT_EQ(tree(""), std::vector<std::string>()) << c.Words[0];
  }
}

TEST_F(InitCommand, LanguagesInConfigurationAndGuide) {
  struct Case {
    std::string Lang;  // "" for no --lang
    std::string Line;
    std::vector<std::string> Sections;  // the guide's headings, in order
  };
  // The guide's order, where the Any heading comes in place of the code "other"; the configuration
  // lists the codes sorted.
  const std::vector<std::string> all = {"## Go", "## Java", "## Any", "## Python", "## TypeScript"};
  const std::vector<Case> cases = {
      {"", "languages: []\n", all},
      {"all", "languages: [go, java, other, python, ts]\n", all},
      {"Python, ts", "languages: [python, ts]\n", {"## Python", "## TypeScript"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A separate folder per case. Its name also becomes the id prefix, so p0 gives bundle
    // p0.example.
    const std::string project = "p" + std::to_string(i);
    std::vector<std::string> words = {project};
    if (!c.Lang.empty()) words.insert(words.end(), {"--lang", c.Lang});
    Outcome outcome = init("", words);
    ASSERT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_NE(slurp(dir_ / (project + "/pelg.yaml")).find("\n" + c.Line), std::string::npos) << c.Lang;

    const std::string guide = slurp(dir_ / (project + "/rules/LOADING.md"));
    // A starts-with test: the guide opens by naming the bundle file compiled from this project's
    // prefix.
    EXPECT_EQ(guide.rfind("# Loading the rules\n\n`pelg compile --all` writes `build/rules/" + project +
                              ".example.bundle.json` (and the client manifest).\n",
                          0),
              0u)
        << guide;
    std::vector<std::string> headings;
    // Collects every line beginning "## ". Cutting at the first space from index 3 keeps "## Go"
    // whole (find gives npos) and shortens any longer heading to "## " plus its first word.
    for (size_t at = guide.find("\n## "); at != std::string::npos; at = guide.find("\n## ", at + 1)) {
      std::string heading = guide.substr(at + 1, guide.find('\n', at + 1) - at - 1);
      headings.push_back(heading.substr(0, heading.find(' ', 3)));
    }
    EXPECT_EQ(headings, c.Sections) << c.Lang;
    EXPECT_EQ(guide.find("{{"), std::string::npos) << "a placeholder was left in the guide";
    EXPECT_NE(guide.find("build/rules/" + project + ".example.bundle.json\""), std::string::npos) << c.Lang;
    EXPECT_NE(guide.find("\n\nMore: https://"), std::string::npos);
  }
}

// The pairs pin the mapping. Lower-casing, runs of other characters become one dot, a digit-led
// segment gains "p", a name whose first segment would start with a digit gains a leading "p"
// segment, and nothing usable gives "project". Every result must also pass validIDPrefix.
TEST(IDPrefix, DerivedFromTheNameAlwaysPassesTheCheck) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my-shop", "my.shop"},          {"Acme Payments", "acme.payments"}, {"shop 2 go", "shop.p2.go"},
      {"3d-printing", "p.p3d.printing"}, {"--", "project"},                {"Straße_42", "stra.e.p42"},
      {"a..b", "a.b"},
  };
  for (const auto& [name, prefix] : cases) {
    EXPECT_EQ(idPrefixFor(name), prefix) << name;
    EXPECT_TRUE(validIDPrefix(idPrefixFor(name))) << name;
  }
  // Rejected: empty, upper case, an empty segment at either end or in the middle, a segment
  // starting with a digit, an underscore and a space.
  for (std::string_view bad : {"", "Acme", "acme.", ".acme", "acme..b", "1acme", "acme.2b", "acme_b", "acme b"}) {
    EXPECT_FALSE(validIDPrefix(bad)) << bad;
  }
  // Digits and hyphens are allowed after a segment's first letter.
  for (std::string_view good : {"a", "acme.payments", "acme-1.x9-y"}) EXPECT_TRUE(validIDPrefix(good)) << good;
}

// Plain output is kept only where a YAML reader would read back the same string. Words read as
// booleans or null, numbers, ": ", trailing spaces and the empty string are double-quoted.
TEST(YAMLScalar, QuotesWhatAReaderWouldTakeOtherwise) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my-shop", "my-shop"},
      {"Acme Shop 2.0", "Acme Shop 2.0"},
      {"yes", "\"yes\""},
      {"On", "\"On\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"N", "\"N\""},
      {"shop: main", "\"shop: main\""},
      {"trailing ", "\"trailing \""},
      {"42", "\"42\""},
      {"", "\"\""},
      {"back\\slash \"quoted\"", "\"back\\\\slash \\\"quoted\\\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"cr\r\ttab", "\"cr\\r\\ttab\""},
      {"bell\x07" "del\x7f", "\"bell\\x07del\\x7F\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\uFFFD\""},
      {"line\xe2\x80\xa8sep", "\"line\\u2028sep\""},
      {"nonchar\xef\xbf\xbe", "\"nonchar\\uFFFE\""},
  };
  for (const auto& [text, scalar] : cases) EXPECT_EQ(yamlScalar(text), scalar) << text;
}

// A fixed --id-prefix makes each case differ only in its name.
TEST_F(InitCommand, AnyNameReadsBackFromTheConfiguration) {
  // A name the user types must come back from pelg.yaml as typed, whatever it holds.
  const std::vector<std::string> names = {"yes",        "shop: main",      "trailing ", "two\nlines",
                                          "a \"b\" \\c", "#hash",           "tab\there", "- dash",
                                          "[list]",     "caf\xc3\xa9 \x01", "null",      "'single'"};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string project = "n" + std::to_string(i);
    Outcome outcome = init("", {project, "--name", names[i], "--id-prefix", "acme"});
    ASSERT_EQ(outcome.Status, 0) << outcome.Err;
    auto config = project::readConfig(dir_ / (project + "/pelg.yaml"), files::kDefaultReadLimit);
    ASSERT_TRUE(config) << names[i] << ": " << config.error().message();
    // readConfig must return each name exactly as typed, which is the round trip yamlScalar exists
    // for.
    EXPECT_EQ(config->Project.Name, names[i]);
    Outcome check = in(project, {"check"});
    // check must still accept the project with such a name.
    EXPECT_EQ(check.Status, 0) << names[i] << "\n" << check.Out << check.Err;
  }
}

// The cases cover these rules. A missing or empty file gets the line. A missing final newline is
// added first. A file with CRLF endings gets CRLF. An existing line counts when it matches apart
// from surrounding whitespace and a trailing slash, but ".pelg/cache" does not count.
TEST(EnsureLine, AddsTheLineOnceInTheFilesOwnLineEnds) {
  struct Case {
    std::optional<std::string> Before;  // nothing: no file
    bool Changed;
    std::string After;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, ".pelg/\n"},
      {"", true, ".pelg/\n"},
      {"node_modules/\n", true, "node_modules/\n.pelg/\n"},
      {"node_modules/", true, "node_modules/\n.pelg/\n"},
      {"a\r\nb\r\n", true, "a\r\nb\r\n.pelg/\r\n"},
      {"a\r\nb", true, "a\r\nb\r\n.pelg/\r\n"},
      {"x\n  .pelg  \ny\n", false, "x\n  .pelg  \ny\n"},
      {"x\r\n\t.pelg/\r\n", false, "x\r\n\t.pelg/\r\n"},
      {".pelg/cache\n", true, ".pelg/cache\n.pelg/\n"},
  };
  cli::testing::TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string file = dir / ("ignore" + std::to_string(i));
    if (cases[i].Before) dir.write("ignore" + std::to_string(i), *cases[i].Before);
    // The result carries whether the file was changed, or an error.
    auto changed = ensureLine(dir.path(), file, ".pelg/", files::kDefaultReadLimit);
    ASSERT_TRUE(changed) << i << ": " << changed.error().message();
    EXPECT_EQ(*changed, cases[i].Changed) << i;
    EXPECT_EQ(slurp(file), cases[i].After) << i;
  }
  // A file that keeps its mode, and one that cannot be read at all.
  const std::string kept = dir.write("kept", "x\n");
  ::chmod(kept.c_str(), 0600);
  ASSERT_TRUE(ensureLine(dir.path(), kept, ".pelg/", files::kDefaultReadLimit));
  EXPECT_EQ(files::stat(kept)->Perm, 0600u);
  ASSERT_TRUE(files::mkdirAll(dir / "folder").ok());
  // A folder in place of the file is an error, not a change.
  EXPECT_FALSE(ensureLine(dir.path(), dir / "folder", ".pelg/", files::kDefaultReadLimit));
}

TEST_F(InitCommand, DryRunWritesNothingAndChainsInTheirDryForms) {
  dir_.write("code/api/openapi.yaml", "openapi: 3.0.3\ninfo: {title: Shop, version: \"1\"}\npaths: {}\n"
                                     "components:\n  schemas:\n    Customer:\n      type: object\n"
                                     "      properties:\n        email: {type: string, maxLength: 200}\n");
  // A .gitignore already exists, so a real run would append to it and report "updated".
  dir_.write("shop/.gitignore", "node_modules/\n");
  Outcome outcome = init("", {"shop", "--from", dir_ / "code", "--agent", "claude", "--mcp", "cursor", "--dry-run"});
  ASSERT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(tree("shop"), std::vector<std::string>{".gitignore"});
  EXPECT_EQ(slurp(dir_ / "shop/.gitignore"), "node_modules/\n");
  std::vector<std::string> expected;
  for (const std::string& path : kScaffold) expected.push_back("  would be created " + path);
  // Only "would be created" scaffold lines come before the blank line, and the Next section is
  // left out.
  EXPECT_EQ(outcomes(outcome.Out), expected);
  EXPECT_EQ(outcome.Out.find("Next:"), std::string::npos);
  EXPECT_EQ(outcome.Out.find("updated"), std::string::npos);
  // The analysis is shown, not derived; the agent files and the registration are shown too.
  EXPECT_NE(outcome.Out.find("\nAnalyzing " + (dir_ / "code") + "\n# Rule inventory"), std::string::npos) << outcome.Out;
  // The inventory is printed, but no proposals are made from it.
  EXPECT_EQ(outcome.Out.find("proposed"), std::string::npos);
  EXPECT_NE(outcome.Out.find("  would be created AGENTS.md\n"), std::string::npos);
  EXPECT_NE(outcome.Out.find(".cursor/mcp.json"), std::string::npos);
  // The whole temporary directory holds exactly what the test itself wrote.
  EXPECT_EQ(tree(""), (std::vector<std::string>{"code/api/openapi.yaml", "shop/.gitignore"}));
}

TEST_F(InitCommand, ChainsAnalysisAgentFilesAndRegistration) {
  dir_.write("code/api/openapi.yaml", "openapi: 3.0.3\ninfo: {title: Shop, version: \"1\"}\npaths: {}\n"
                                     "components:\n  schemas:\n    Customer:\n      type: object\n"
                                     "      properties:\n        email: {type: string, maxLength: 200}\n");
  dir_.write("code/src/order.ts", "export function check(order) {\n  if (order.quantity > 10) throw new Error('x');\n}\n");
  // The code base is named relative to the -C directory of the invocation.
  ASSERT_TRUE(files::mkdirAll(dir_ / "work").ok());
  // Both the project and --from are relative to the -C folder, and the report shows --from as
  // typed.
  Outcome outcome = in("work", {"init", "../shop", "--from", "../code", "--agent", "claude", "--mcp", "cursor"});
  ASSERT_EQ(outcome.Status, 0) << outcome.Out << outcome.Err;
  EXPECT_NE(outcome.Out.find("\nAnalyzing ../code\n"), std::string::npos) << outcome.Out;
  EXPECT_TRUE(exists("shop/.pelg/analysis.md"));
  // The proposal is named after the schema Customer in the OpenAPI file.
  EXPECT_TRUE(exists("shop/.pelg/proposals/derive-customer/proposal.json")) << outcome.Out;
  EXPECT_TRUE(exists("shop/AGENTS.md"));
  EXPECT_TRUE(exists("shop/CLAUDE.md"));
  EXPECT_NE(slurp(dir_ / "shop/.cursor/mcp.json").find("\"pellagon\""), std::string::npos);
  const std::string next = outcome.Out.substr(outcome.Out.find("\nNext:\n"));
  EXPECT_EQ(next,
            "\nNext:\n  cd " + (dir_ / "shop") +
                "\n"
                "  pelg check            # lint and run the golden tests\n"
                "  pelg compile --all    # bundles in build/rules/\n"
                "  pelg proposals list   # rulesets derived from ../code, waiting for review\n");
  // The proposals written by init are the ones the proposals command lists.
  Outcome list = in("shop", {"proposals", "list"});
  EXPECT_NE(list.Out.find("derive-customer"), std::string::npos) << list.Out;
}

// A build from source registers itself: --command reaches the registration as mcp install
// takes it, and a second run finds the entries unchanged.
TEST_F(InitCommand, RegistersTheServerByTheChosenCommand) {
  ScopedEnv path("PATH", "/usr/bin:/bin");
  // The running binary's own path, which --command binary writes as the server command.
  auto self = process::executablePath();
  ASSERT_TRUE(self.ok());
  Outcome first = init("", {"shop", "--mcp", "cursor,opencode", "--command", "binary"});
  ASSERT_EQ(first.Status, 0) << first.Err;
  EXPECT_NE(slurp(dir_ / "shop/.cursor/mcp.json").find("\"command\": \"" + *self + "\""), std::string::npos);
  // This client's file holds the binary path followed by an "mcp" argument.
  EXPECT_NE(slurp(dir_ / "shop/opencode.json").find("\"" + *self + "\",\n        \"mcp\""), std::string::npos)
      << slurp(dir_ / "shop/opencode.json");
  // The --command=value form must act like the two-word form, or the entries would differ and not
  // be reported as unchanged.
  Outcome second = init("", {"shop", "--mcp", "cursor,opencode", "--command=binary"});
  ASSERT_EQ(second.Status, 0) << second.Err;
  EXPECT_NE(second.Out.find("cursor    unchanged  " + (dir_ / "shop/.cursor/mcp.json")), std::string::npos) << second.Out;
  EXPECT_NE(second.Out.find("opencode  unchanged  " + (dir_ / "shop/opencode.json")), std::string::npos) << second.Out;
}

// Both errors appear, so the MCP step still runs after the agent step fails. The exit is 2, yet
// every scaffold file stays.
TEST_F(InitCommand, AFailedChainedCommandFailsInitButKeepsTheScaffold) {
  Outcome outcome = init("", {"shop", "--agent", "nosuchtool", "--mcp", "nosuchclient"});
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_NE(outcome.Err.find("unknown tool \"nosuchtool\""), std::string::npos) << outcome.Err;
  EXPECT_NE(outcome.Err.find("unknown client \"nosuchclient\""), std::string::npos) << outcome.Err;
  for (const std::string& path : kScaffold) EXPECT_TRUE(exists("shop/" + path)) << path;
  // A list piece that looks like an option stays a client name.
  Outcome option = init("", {"shop", "--mcp", "--scope=user"});
  EXPECT_EQ(option.Status, 2);
  EXPECT_NE(option.Err.find("unknown client \"--scope=user\""), std::string::npos) << option.Err;
}

TEST_F(InitCommand, EditedFilesAreKeptUnlessForced) {
  ASSERT_EQ(init("", {"shop"}).Status, 0);
  dir_.write("shop/rules/example.ruleset.yaml", "# mine\n");
  // An edited scaffold file is left as the user wrote it and reported with the way to replace it.
  Outcome kept = init("", {"shop"});
  EXPECT_EQ(kept.Status, 0) << kept.Err;
  EXPECT_NE(kept.Out.find("  kept (exists and differs; --force replaces it) rules/example.ruleset.yaml\n"),
            std::string::npos)
      << kept.Out;
  EXPECT_EQ(slurp(dir_ / "shop/rules/example.ruleset.yaml"), "# mine\n");
  // With --force the same file is replaced by the template.
  Outcome forced = init("", {"shop", "--force"});
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_NE(forced.Out.find("  overwritten  rules/example.ruleset.yaml\n"), std::string::npos) << forced.Out;
  EXPECT_NE(slurp(dir_ / "shop/rules/example.ruleset.yaml"), "# mine\n");
}

// One instruction file kept for two tools through a link is written once; a link that
// cannot be written, in the scaffold or among the agent files, stops init before it
// writes anything.
TEST_F(InitCommand, LinksAreJudgedBeforeTheFirstWrite) {
  dir_.write("shared/AGENTS.md", "# Team\n");
  // A relative link beside its target, so CLAUDE.md and AGENTS.md are one file.
  ASSERT_EQ(::symlink("AGENTS.md", (dir_ / "shared/CLAUDE.md").c_str()), 0);
  Outcome shared = init("", {"shared", "--ci", "none", "--agent", "claude"});
  ASSERT_EQ(shared.Status, 0) << shared.Out << shared.Err;
  EXPECT_NE(shared.Out.find("  shared (a link to AGENTS.md) CLAUDE.md\n"), std::string::npos) << shared.Out;
  // The one shared file receives the text meant for both names.
  EXPECT_NE(slurp(dir_ / "shared/AGENTS.md").find("@AGENTS.md"), std::string::npos);
  EXPECT_TRUE(exists("shared/.claude/agents/pelg-author.md"));

  struct Case {
    std::string Name, Link, Text;
    std::vector<std::string> Words;
  };
  // Each case puts a dangling link where init would write, and must get status 1 with the link
  // named and nothing written.
  const std::vector<Case> cases = {
      {"the ignore file", ".gitignore", "nowhere", {}},
      {"an agent file", "CLAUDE.md", "nowhere.md", {}},
      {"an agent file of the stack pelg.yaml names", ".claude/rules/pellagon-code.md", "../../nowhere.md",
       {"--lang", "ts"}},
      {"a file of the scaffold", "rules/LOADING.md", "../../LOADING.md", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case's index, taken from its address in the vector, gives each case its own folder.
    const std::string project = "refused-" + std::to_string(&c - cases.data());
    dir_.write(project + "/README.md", "readme\n");
    // The link's parent folder must exist before symlink can create it.
    ASSERT_TRUE(files::mkdirAll(files::dir(dir_ / (project + "/" + c.Link))).ok());
    ASSERT_EQ(::symlink(c.Text.c_str(), (dir_ / (project + "/" + c.Link)).c_str()), 0);
    std::vector<std::string> words = {project, "--ci", "none", "--agent", "claude"};
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    Outcome refused = init("", words);
    EXPECT_EQ(refused.Status, 1) << refused.Out;
    EXPECT_NE(refused.Err.find("\"" + c.Link + "\": a symbolic link to "), std::string::npos) << refused.Err;
    // Only the test's own README and link may remain; sorted because tree lists in order.
    std::vector<std::string> laid = {c.Link, "README.md"};
    std::sort(laid.begin(), laid.end());
    EXPECT_EQ(tree(project), laid) << refused.Out;
  }
}

// An instruction file the agent install cannot read (a FIFO where AGENTS.md or
// CLAUDE.md should be) stops init before its scaffold is written, as a link does.
TEST_F(InitCommand, AnUnreadableAgentFileStopsInitBeforeTheFirstWrite) {
  // Each name is tried in its own project, since either file can be the one read.
  for (const std::string name : {"AGENTS.md", "CLAUDE.md"}) {
    SCOPED_TRACE(name);
    const std::string project = "fifo-" + name;
    ASSERT_TRUE(files::mkdirAll(dir_ / project).ok());
    // A FIFO stands where the instruction file goes.
    ASSERT_EQ(::mkfifo((dir_ / (project + "/" + name)).c_str(), 0644), 0);
    Outcome refused = init("", {project, "--ci", "none", "--agent", "claude"});
    EXPECT_EQ(refused.Status, 1) << refused.Out;
    // The error names the file and the failed read.
    EXPECT_NE(refused.Err.find(name + ": read "), std::string::npos) << refused.Err;
    EXPECT_FALSE(exists(project + "/pelg.yaml")) << refused.Out;
    EXPECT_FALSE(exists(project + "/.gitignore")) << refused.Out;
  }
}

// What stands where init writes a file or a folder is judged with its plan: a file
// where a folder goes, or a folder where a file goes, stops init before it writes
// anything, with --force or without, and says what is there.
TEST_F(InitCommand, WhatStandsInTheWayStopsInitBeforeTheFirstWrite) {
  // Each case runs with and without --force, and both runs must stop with status 1, the same
  // message, no outcome lines and nothing written.
  struct Case {
    std::string Name;
    std::string File, Folder;  // what stands in the way
    std::string Err;
  };
  const std::vector<Case> cases = {
      {"a file where the rules folder goes", "rules", "",
       "pelg: \"rules/example.ruleset.yaml\": \"rules\" on its way is a file, not a folder\n"},
      {"a folder where the workflow goes", "", ".github/workflows/rules.yml",
       "pelg: \".github/workflows/rules.yml\" is a folder, not a file; move it away, then run again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::vector<std::string>& force : {std::vector<std::string>{}, {"--force"}}) {
      // Case index plus force.size() (0 or 1) gives four distinct project folders.
      const std::string project = "shop-" + std::to_string(&c - cases.data()) + std::to_string(force.size());
      if (!c.File.empty()) dir_.write(project + "/" + c.File, "in the way\n");
      if (!c.Folder.empty()) {
        ASSERT_TRUE(files::mkdirAll(dir_ / (project + "/" + c.Folder)).ok());
      }
      // --ci github puts the workflow into the plan even outside git.
      std::vector<std::string> words = {project, "--ci", "github"};
      words.insert(words.end(), force.begin(), force.end());
      Outcome outcome = init("", words);
      EXPECT_EQ(outcome.Status, 1);
      EXPECT_EQ(outcomes(outcome.Out), std::vector<std::string>{}) << outcome.Out;
      EXPECT_EQ(outcome.Err, c.Err);
      // The file in the way stays the only entry; a folder in the way is not listed by tree, so
      // that case expects an empty tree.
      EXPECT_EQ(tree(project), c.File.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.File});
      // The folder in the way must still be there afterwards.
      EXPECT_TRUE(c.Folder.empty() || files::isDir(dir_ / (project + "/" + c.Folder)));
    }
  }
}

// The MCP registration init chains is judged with its plan: a project configuration
// file of the client that is a link out of the project, or a folder, stops init
// before it writes anything, and a dry run says so as the run would.
TEST_F(InitCommand, TheRegistrationsFileIsJudgedBeforeTheFirstWrite) {
  ScopedEnv path("PATH", "/nonexistent");  // no AI tool's own program: the file is written by pelg
  cli::testing::TempDir outside;
  // A file outside the project that must still read "{}" at the end.
  const std::string theirs = outside.write("mcp.json", "{}\n");
  dir_.write("linked/README.md", "readme\n");
  // The project's .mcp.json is a link to that outside file.
  ASSERT_EQ(::symlink(theirs.c_str(), (dir_ / "linked/.mcp.json").c_str()), 0);
  ASSERT_TRUE(files::mkdirAll(dir_ / "folder/.mcp.json").ok());
  dir_.write("folder/README.md", "readme\n");
  struct Case {
    std::string Project, Err;
    std::vector<std::string> Tree;
  };
  const std::vector<Case> cases = {
      {"linked",
       "pelg: claude: \".mcp.json\": a symbolic link to \"" + theirs +
           "\", outside the project; pelg writes nothing through it\n",
       {".mcp.json", "README.md"}},
      {"folder", "pelg: claude: \".mcp.json\" is a folder, not a file; move it away, then run again\n",
       {"README.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Project);
    // Each project is run for real and as a dry run, and both must refuse with the same message.
    for (const std::vector<std::string>& dry : {std::vector<std::string>{}, {"--dry-run"}}) {
      std::vector<std::string> words = {c.Project, "--ci", "none", "--mcp", "claude"};
      words.insert(words.end(), dry.begin(), dry.end());
      Outcome outcome = init("", words);
      EXPECT_EQ(outcome.Status, 1) << outcome.Out;
      EXPECT_EQ(outcome.Err, c.Err);
      EXPECT_EQ(outcomes(outcome.Out), std::vector<std::string>{}) << outcome.Out;
      // The linked project keeps its link and README; in the folder project, .mcp.json is a folder
      // and so not listed by tree.
      EXPECT_EQ(tree(c.Project), c.Tree);
    }
  }
  // Nothing was written through the link to the outside file.
  EXPECT_EQ(slurp(theirs), "{}\n");
}

}  // namespace
}  // namespace pelg::setup
