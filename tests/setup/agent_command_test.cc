/*
 * Runs the `agent` command end to end against throwaway projects, and calls agentChoice,
 * agentFiles, detectLanguages, detectAgentTools and summaryPath directly. The fixture's agent()
 * prefixes "-C <project> agent", so each test starts from the subcommand, and invocation() gives
 * the context the direct calls need. An install report is read as two header lines followed by
 * outcome lines, each indented two blanks and ending in a path; outcomeLines, pathOf and action
 * pull the action for one path out of that text. tree() and snapshot() record the project before
 * and after a run, which is how the tests show a refused run wrote nothing. lay() builds files,
 * folders, FIFOs and symbolic links, and ReadWatch records each file the install reads, resolved
 * through links.
 */
#include "setup/agent_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "clients/agent_tools.h"
#include "command_support.h"
#include "platform/files.h"
#include "setup/agent_plan.h"

namespace pelg::setup {
namespace {

using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::slurp;

// Expected on standard error after any misuse, either alone or after a one-line reason, as the
// WrongUse cases show.
const std::string kAgentUsage =
    "usage: pelg agent install [--for claude,codex,cursor,copilot,gemini|all] [--stack ts,python,java,go,other|all] "
    "[--print] [--force] [--dry-run]\n";
// Printed at the end of an install that did not cover every tool; AllToolsGiveNoHint checks that
// it is absent with --for all.
const std::string kHint =
    "\nOther tools: 'pelg agent list'; add one with --for <tool>, or list them under agents.tools in pelg.yaml.\n";

// Each test gets the base fixture's dir_ as its project; tests that need several projects make
// their own TempDir and call cli::testing::run with their own "-C".
class AgentCommand : public CommandTest {
 protected:
  // words is taken by value, so the prefix goes into a copy and the caller's list stays as it was.
  Outcome agent(std::vector<std::string> words) const {
    words.insert(words.begin(), {"-C", dir_.path(), "agent"});
    return cli::testing::run(std::move(words));
  }
  // The minimal context the direct library calls need; ChoosesToolsAndStacks replaces Dir with
  // each case's own project.
  project::Invocation invocation() const {
    project::Invocation c;
    c.Program = "pelg";
    c.Dir = dir_.path();
    return c;
  }
  // Every entry under the project, "/"-separated, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    files::walk(dir_.path(), [](const files::WalkEntry&) { return true; },
                [&](const files::WalkEntry& e) { out.push_back(e.Rel); });
    // An empty result means the run left the project exactly as empty as it started.
    return out;
  }
  // The outcome lines of an install: those after its two header lines that begin with two blanks.
  static std::vector<std::string> outcomeLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    // n counts lines from zero, so the command line and the reason line are always skipped, even
    // though the reason line also starts with two blanks; the blank line and the "Other tools"
    // line of kHint fail the two-blank test and are dropped.
    for (int n = 0; start < out.size(); ++n) {
      size_t nl = out.find('\n', start);
      std::string line = out.substr(start, nl - start);
      if (n >= 2 && line.substr(0, 2) == "  ") lines.push_back(line);
      start = nl + 1;
    }
    return lines;
  }
  // The path is taken as everything after the last space, so "  shared (a link to AGENTS.md)
  // CLAUDE.md" yields "CLAUDE.md"; this relies on paths holding no spaces.
  static std::string pathOf(const std::string& line) { return line.substr(line.rfind(' ') + 1); }
  // The outcome the install printed for the path, or "(none)".
  static std::string action(const std::string& out, const std::string& path) {
    for (const std::string& line : outcomeLines(out)) {
      if (pathOf(line) != path) continue;
      // The length drops the two leading blanks and the space before the path; the padding is
      // trimmed next. For "  created      AGENTS.md" (24 chars) this is substr(2, 24-9-3=12),
      // which is "created" plus five blanks, and trims to "created".
      std::string act = line.substr(2, line.size() - path.size() - 3);
      return act.substr(0, act.find_last_not_of(' ') + 1);
    }
    // A readable sentinel, so a path missing from the report shows up in EXPECT_EQ's message
    // rather than as an empty string.
    return "(none)";
  }
};

// Table of how tools and languages are chosen, in this order: --for and --stack, then pelg.yaml,
// then detection. The expected vectors are compared exactly, so order and removal of duplicates
// count: "GO,ts,go" gives {"go","ts"}, and the aliases "vscode" and "q" with mixed case give
// copilot and amazonq. The reason string names the source used for each half of the choice.
TEST_F(AgentCommand, ChoosesToolsAndStacks) {
  struct Case {
    const char* Name;
    std::string ForValue, StackValue, Config;
    std::vector<std::string> Project;  // files to create
    std::vector<std::string> Tools, Stacks;
    std::string Reason;
  };
  const Case cases[] = {
      {"detected", "", "", "", {".cursor/x", "CLAUDE.md", "web/package.json"}, {"claude", "cursor"}, {"ts"},
       "tools found in the project; languages found in the project"},
      {"nothing found", "", "", "", {}, {}, {},
       "no AI tool configuration found: the portable files only; no language found: every language skill"},
      {"aliases and case", "vscode, Copilot,q", "GO,ts,go", "", {}, {"copilot", "amazonq"}, {"go", "ts"},
       "tools from --for; languages from --stack"},
      {"all", "claude,all", "all", "", {}, clients::agentToolNames(), {"go", "java", "other", "python", "ts"},
       "tools from --for; languages from --stack"},
      {"configuration", "", "", "pelg: 1\nlanguages: [python]\nagents:\n  tools: [windsurf, kiro, devin]\n",
       {".cursor/x", "go.mod"}, {"devin", "kiro"}, {"python"},
       "tools from agents.tools in pelg.yaml; languages from pelg.yaml"},
      {"options win over the configuration", "codex", "java", "pelg: 1\nlanguages: [python]\nagents:\n  tools: [kiro]\n",
       {}, {"codex"}, {"java"}, "tools from --for; languages from --stack"},
      {"an unreadable configuration counts as absent", "", "", "pelg: 1\nagents:\n  tools: [nope]\n", {".codex/x"},
       {"codex"}, {}, "tools found in the project; no language found: every language skill"},
  };
  // A fresh project per case keeps one case's marker files out of the next case's detection.
  for (const Case& c : cases) {
    cli::testing::TempDir project;
    project::Invocation context = invocation();
    context.Dir = project.path();
    // An empty Config means pelg.yaml is not written at all, which differs from an empty file.
    if (!c.Config.empty()) project.write("pelg.yaml", c.Config);
    for (const std::string& f : c.Project) project.write(f, "");
    auto got = agentChoice(context, project.path(), c.ForValue, c.StackValue);
    ASSERT_TRUE(got.ok()) << c.Name << ": " << got.error().message();
    EXPECT_EQ(got->Tools, c.Tools) << c.Name;
    EXPECT_EQ(got->Stacks, c.Stacks) << c.Name;
    EXPECT_EQ(got->Reason, c.Reason) << c.Name;
  }
}

// Unknown names stop the install with status 2 before anything is written. The message lowercases
// the name ("Foo" becomes "foo") and lists every accepted value. The third case shows that tools
// are checked before languages: only "foo" is reported, not "rust".
TEST_F(AgentCommand, UnknownToolsAndLanguagesWriteNothing) {
  const std::string names =
      "claude, codex, copilot, cursor, gemini, kiro, devin, junie, cline, opencode, factory, amazonq, tabnine, muse, "
      "amp, goose, warp, zed, kilo, augment";
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  };
  const Case cases[] = {
      {{"--for", "claude, Foo"}, "pelg agent install: unknown tool \"foo\" (" + names + ", all)\n"},
      {{"--for", "claude", "--stack", "rust"}, "pelg agent install: unknown language \"rust\" (go, java, other, python, ts)\n"},
      {{"--for", "foo", "--stack", "rust"}, "pelg agent install: unknown tool \"foo\" (" + names + ", all)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"install"};
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    Outcome o = agent(words);
    EXPECT_EQ(o.Status, 2);
    EXPECT_EQ(o.Err, c.Err);
    EXPECT_EQ(o.Out, "");
    // The project is the shared fixture directory and stays empty across every case, because
    // validation comes before any write.
    EXPECT_TRUE(tree().empty());
  }
}

// A missing or unknown subcommand, a stray positional word, an unknown option and an option with
// no value all end with status 2 and the usage text, and write nothing.
TEST_F(AgentCommand, WrongUse) {
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  };
  const Case cases[] = {
      {{}, kAgentUsage},
      {{"uninstall"}, kAgentUsage},
      {{"install", "claude"}, kAgentUsage},
      {{"install", "--bogus"}, "pelg agent install: unknown option --bogus\n" + kAgentUsage},
      {{"install", "--for"}, "pelg agent install: --for needs a value\n" + kAgentUsage},
  };
  for (const Case& c : cases) {
    Outcome o = agent(c.Words);
    EXPECT_EQ(o.Status, 2);
    EXPECT_EQ(o.Err, c.Err);
    EXPECT_TRUE(tree().empty());
  }
}

// Detection picks claude and cursor from the two seeded files. The first install creates or
// updates files and reports them sorted by path. A second identical install must report every one
// of the same paths as unchanged, which shows the install is idempotent.
TEST_F(AgentCommand, InstallsThenChangesNothing) {
  dir_.write(".cursor/settings.json", "{}");
  dir_.write("CLAUDE.md", "# Ours\n");
  Outcome first = agent({"install", "--stack", "go"});
  ASSERT_EQ(first.Status, 0) << first.Err;
  // The inner find locates the first newline and the outer one the second, so the substring is
  // exactly the two header lines, each with its newline.
  EXPECT_EQ(first.Out.substr(0, first.Out.find('\n', first.Out.find('\n') + 1) + 1),
            "pelg agent install --for claude,cursor --stack go (" + dir_.path() +
                ")\n  tools found in the project; languages from --stack\n");
  std::vector<std::string> lines = outcomeLines(first.Out);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return pathOf(a) < pathOf(b);
  })) << "outcomes are sorted by path";
  EXPECT_EQ(action(first.Out, "AGENTS.md"), "created");
  EXPECT_EQ(action(first.Out, "CLAUDE.md"), "updated");
  EXPECT_EQ(action(first.Out, ".cursor/rules/pellagon-code.mdc"), "created");
  // The user's heading is kept, and the block is appended after one blank line, so its first
  // character is the ninth.
  EXPECT_EQ(slurp(dir_ / "CLAUDE.md").substr(0, 9), "# Ours\n\n<");
  // The hint appears because only two of the tools were chosen.
  EXPECT_EQ(first.Out.substr(first.Out.size() - kHint.size()), kHint);

  Outcome second = agent({"install", "--stack", "go"});
  ASSERT_EQ(second.Status, 0) << second.Err;
  std::vector<std::string> again = outcomeLines(second.Out);
  // Same number of outcome lines, so no path appears or disappears on the second run.
  EXPECT_EQ(again.size(), lines.size());
  for (const std::string& line : again) EXPECT_EQ(action(second.Out, pathOf(line)), "unchanged") << line;
}

// How the install tells its own files from the user's. The author file lacks managedLine, so it is
// the user's and is kept unless --force is given. The tester file carries managedLine, and the
// analyst file equals an earlier expansion of the template; the install treats both as its own and
// refreshes them without --force. In AGENTS.md only the text between the markers is replaced, and
// the text before and after is kept.
TEST_F(AgentCommand, ManagedFilesAreRefreshedAndUserFilesKept) {
  const std::string author = ".claude/agents/pelg-author.md";
  const std::string tester = ".claude/agents/pelg-tester.md";
  const std::string analyst = ".claude/agents/pelg-analyst.md";
  dir_.write(author, "my own author\n");
  dir_.write(tester, "an old copy\n" + std::string(managedLine) + "\n");
  // Default Placeholders expanding the current template give byte for byte what an earlier install
  // would have written.
  dir_.write(analyst, Placeholders{}.expand(assets::templateText("roles/pelg-analyst.md")));  // an earlier version's output
  dir_.write("AGENTS.md", "# Team\n\n" + std::string(blockBegin) + "\nold\n" + std::string(blockEnd) + "\nafter\n");

  struct Step {
    std::vector<std::string> Flags;
    std::string Author;  // its outcome
    std::string AuthorContent;
  };
  // The steps run in order on one project, so each sees what the previous left: the dry run
  // changes nothing, the plain run keeps the author file, and only the --force run replaces it.
  const Step steps[] = {
      {{"--dry-run", "--force"}, "would be overwritten", "my own author\n"},
      {{}, "kept (exists and differs; --force replaces it)", "my own author\n"},
      {{"--force"}, "updated", ""},
  };
  for (const Step& s : steps) {
    std::vector<std::string> words = {"install", "--for", "claude"};
    words.insert(words.end(), s.Flags.begin(), s.Flags.end());
    // Read before the run, so the dry-run step can show the tester file was not touched.
    std::string before = slurp(dir_ / tester);
    Outcome o = agent(words);
    ASSERT_EQ(o.Status, 0) << o.Err;
    EXPECT_EQ(action(o.Out, author), s.Author);
    // The --force step leaves AuthorContent empty, because its new content is checked afterwards
    // through managedLine instead.
    if (!s.AuthorContent.empty()) {
      EXPECT_EQ(slurp(dir_ / author), s.AuthorContent);
    }
    if (s.Flags.empty()) {
      EXPECT_EQ(action(o.Out, tester), "updated") << "a managed file needs no --force";
      EXPECT_EQ(action(o.Out, analyst), "updated") << "nor does an earlier version's output";
      EXPECT_EQ(action(o.Out, "AGENTS.md"), "updated");
      EXPECT_EQ(slurp(dir_ / "AGENTS.md").substr(0, 8), "# Team\n\n");
      EXPECT_EQ(slurp(dir_ / "AGENTS.md").substr(slurp(dir_ / "AGENTS.md").size() - 6), "after\n");
    }
    // Only the dry-run step has two flags.
    if (s.Flags.size() == 2) {
      EXPECT_EQ(action(o.Out, tester), "would be overwritten");
      EXPECT_EQ(action(o.Out, ".claude/agents/pelg-reviewer.md"), "would be created");
      EXPECT_EQ(slurp(dir_ / tester), before) << "a dry run writes nothing";
      EXPECT_FALSE(files::stat(dir_ / ".claude/agents/pelg-reviewer.md").ok());
    }
  }
  // After --force, the author file carries managedLine, so from now on it counts as managed.
  EXPECT_NE(slurp(dir_ / author).find(managedLine), std::string::npos);
  Outcome last = agent({"install", "--for", "claude"});
  // A plain install straight after the forced one finds nothing left to change, not even the
  // formerly user-owned file.
  EXPECT_EQ(action(last.Out, "AGENTS.md"), "unchanged");
  EXPECT_EQ(action(last.Out, author), "unchanged");
}

// With --print, the install writes the full planned content of every file to standard output and
// nothing to disk. This holds even with --force and --dry-run, which would otherwise report or
// overwrite.
TEST_F(AgentCommand, PrintShowsThePlanAndWritesNothing) {
  // The CRLF ending checks that the existing text is carried into the plan byte for byte.
  dir_.write("AGENTS.md", "notes\r\n");
  Outcome o = agent({"install", "--for", "all", "--stack", "ts", "--print", "--force", "--dry-run"});
  ASSERT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(tree(), std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(slurp(dir_ / "AGENTS.md"), "notes\r\n");

  project::Invocation context = invocation();
  // The same plan built directly from the library, with the same tools and stack, gives the exact
  // expected output in plan order.
  AgentPlan plan = agentFiles(context, dir_.path(), clients::agentToolNames(), {"ts"});
  std::string want;
  for (const project::FileWrite& f : plan.Files) want += "==> " + f.Path + " <==\n" + f.Content + "\n";
  EXPECT_EQ(o.Out, want) << "plan order, contents as planned";
  // 25 characters: "==> AGENTS.md <==\n" is 18 and "notes\r\n" is 7, so AGENTS.md comes first and
  // keeps its CRLF.
  EXPECT_EQ(o.Out.substr(0, 25), "==> AGENTS.md <==\nnotes\r\n");
}

// With every tool chosen there is no hint. With no --stack and no language found, the header
// echoes "--stack all", and the tools appear in agentToolNames order, joined by commas.
TEST_F(AgentCommand, AllToolsGiveNoHint) {
  Outcome o = agent({"install", "--for", "all", "--dry-run"});
  ASSERT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out.find("Other tools"), std::string::npos);
  std::string all;
  // Builds "a,b,c" by putting a comma before every name but the first.
  for (const std::string& name : clients::agentToolNames()) all += (all.empty() ? "" : ",") + name;
  const std::string header = "pelg agent install --for " + all + " --stack all (" + dir_.path() + ")\n";
  EXPECT_EQ(o.Out.substr(0, header.size()), header);
  EXPECT_TRUE(tree().empty());
}

// An end marker before a begin marker is reported as markerProblem with status 1. Nothing goes to
// standard output and nothing is written, not even claude's files, so the markers are checked
// before the first write.
TEST_F(AgentCommand, UnbalancedMarkersStopTheInstall) {
  dir_.write("GEMINI.md", std::string(blockEnd) + "\n" + std::string(blockBegin) + "\n");
  Outcome o = agent({"install", "--for", "gemini,claude"});
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Err, "pelg agent install: GEMINI.md: " + std::string(markerProblem) + "\n");
  EXPECT_EQ(o.Out, "");
  EXPECT_EQ(tree(), std::vector<std::string>{"GEMINI.md"});
}

// CLAUDE.md points outside the project, at a file that does not exist yet. The install refuses it
// with status 1 and must neither create AGENTS.md nor create anything at the link's target.
TEST_F(AgentCommand, ARefusedLinkStopsTheInstallBeforeAnyWrite) {
  cli::testing::TempDir outside;
  ASSERT_EQ(::symlink((outside / "elsewhere.md").c_str(), (dir_ / "CLAUDE.md").c_str()), 0);
  Outcome o = agent({"install", "--for", "claude"});
  EXPECT_EQ(o.Status, 1);
  // 20 is the length of "pelg agent install: ".
  EXPECT_EQ(o.Err.substr(0, 20), "pelg agent install: ") << "a block file is judged with the plan";
  EXPECT_NE(o.Err.find("CLAUDE.md"), std::string::npos);
  EXPECT_EQ(tree(), std::vector<std::string>{"CLAUDE.md"}) << "neither AGENTS.md nor any user file is written";
  EXPECT_FALSE(files::stat(outside / "elsewhere.md").ok());

  // A block file is never read through such a link: what lies outside stays out of the plan.
  outside.write("elsewhere.md", "a secret of the home\n");
  Outcome shown = agent({"install", "--for", "claude", "--print"});
  EXPECT_EQ(shown.Status, 1);
  EXPECT_EQ(shown.Out.find("a secret of the home"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Err.find("\"CLAUDE.md\": a symbolic link to \"" + (outside / "elsewhere.md") + "\", outside the project"),
            std::string::npos)
      << shown.Err;
}

// The files the install opens, each resolved, while a test watches; none once it ends.
std::vector<std::string>& watchedReads() {
  // A function-local static lets the hook's captureless lambda reach the list without any capture.
  static std::vector<std::string> paths;
  return paths;
}
// The Hook member is initialised before the constructor body runs. The clear therefore happens
// after the hook is set but before the test's run, so only that run's reads are recorded.
struct ReadWatch {
  ReadWatch() { watchedReads().clear(); }
  ScopedSeam<files::ReadFileHook> Hook = files::setReadFileHookForTests([](const std::string& path) {
    // Resolving each path records where a read through a link really lands; when resolution fails,
    // the path as given is recorded.
    auto real = files::realPath(path);
    watchedReads().push_back(real ? *real : path);
  });
};

// What the plan only looks into (whether the Copilot instructions hold a block placed
// before, whether a file is an earlier version's output) is looked into where the
// project's links lead, never through a link out of it: what lies there stays unread.
TEST_F(AgentCommand, WhatThePlanLooksIntoIsNeverReadThroughALinkOut) {
  // A file outside the project, wrapped in markers, which makes it look like something the plan
  // would want to read.
  cli::testing::TempDir outside;
  const std::string theirs =
      outside.write("theirs.md", std::string(blockBegin) + "\na secret of the home\n" + std::string(blockEnd) + "\n");
  // Resolved, so it compares like for like with the resolved paths that ReadWatch records.
  const std::string real = *files::realPath(outside.path());
  struct Case {
    std::string Link, Tools;
    int Status;  // of the install: a planned file through the link is refused, one the plan only looks into is left alone
  };
  // The Copilot instructions are only looked into, so the install succeeds and leaves the link
  // alone; the author agent file is a planned write, so the install is refused.
  const std::vector<Case> cases = {
      {".github/copilot-instructions.md", "copilot", 0},
      {".claude/agents/pelg-author.md", "claude", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Link);
    cli::testing::TempDir project;
    ASSERT_TRUE(files::mkdirAll(files::dir(project / c.Link)).ok());
    ASSERT_EQ(::symlink(theirs.c_str(), (project / c.Link).c_str()), 0);
    // Each case runs twice, once as a plain install and once with --print; either way, nothing
    // under the outside folder may be read.
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--print"}}) {
      std::vector<std::string> words = {"-C", project.path(), "agent", "install", "--for", c.Tools};
      words.insert(words.end(), more.begin(), more.end());
      ReadWatch watch;
      Outcome o = cli::testing::run(words);
      // The --print run exits 0 in both cases; only the plain install of the author link fails.
      EXPECT_EQ(o.Status, more.empty() ? c.Status : 0) << o.Out << o.Err;
      EXPECT_EQ(o.Out.find("a secret of the home"), std::string::npos) << o.Out;
      for (const std::string& read : watchedReads()) EXPECT_FALSE(read.starts_with(real + "/")) << read;
    }
    // The link is still a link after both runs, not replaced by a file.
    EXPECT_EQ(files::lstat(project / c.Link)->Type, files::FileType::Symlink);
  }
  // The outside file keeps its exact content through all runs.
  EXPECT_EQ(slurp(theirs), std::string(blockBegin) + "\na secret of the home\n" + std::string(blockEnd) + "\n");
}

// One instruction file for several tools, through a link to another file the install
// writes: that file is written once and holds what each tool's file would, and the
// link stays a link. Any other link refuses the install before it writes anything.
TEST_F(AgentCommand, ALinkToAnotherFileOfTheInstallSharesIt) {
  struct Case {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Links;  // path, link text ("@" stands for the root)
    // The seeded file that the links resolve to, and that the install writes through.
    std::string Real;                                       // the file that is written
    std::string Tools;
  };
  const std::vector<Case> cases = {
      {"relative", {{"CLAUDE.md", "AGENTS.md"}}, "AGENTS.md", "claude"},
      {"absolute", {{"CLAUDE.md", "@/AGENTS.md"}}, "AGENTS.md", "claude"},
      {"the other way", {{"AGENTS.md", "CLAUDE.md"}}, "CLAUDE.md", "claude"},
      {"two links", {{"CLAUDE.md", "AGENTS.md"}, {"GEMINI.md", "./AGENTS.md"}}, "AGENTS.md", "claude,gemini"},
      {"copilot's instructions", {{".github/copilot-instructions.md", "../AGENTS.md"}}, "AGENTS.md", "copilot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    cli::testing::TempDir project;
    project.write(c.Real, "# Team notes\n\nBe kind.\n");
    for (const auto& [path, text] : c.Links) {
      // "@" at the start of the text becomes the project path, which makes the link absolute.
      std::string target = text[0] == '@' ? project.path() + text.substr(1) : text;
      ASSERT_TRUE(files::mkdirAll(files::dir(project / path)).ok());
      ASSERT_EQ(::symlink(target.c_str(), (project / path).c_str()), 0);
    }
    Outcome o = cli::testing::run({"-C", project.path(), "agent", "install", "--for", c.Tools});
    ASSERT_EQ(o.Status, 0) << o.Out << o.Err;
    for (const auto& [path, text] : c.Links) {
      // Each link reports that it is shared, naming the file it leads to.
      EXPECT_EQ(action(o.Out, path), "shared (a link to " + c.Real + ")") << o.Out;
      EXPECT_EQ(files::lstat(project / path)->Type, files::FileType::Symlink);
    }
    EXPECT_EQ(action(o.Out, c.Real), "updated");
    const std::string text = slurp(project / c.Real);
    // 24 characters cover the team's 23-character note plus the blank line that separates it from
    // the block.
    EXPECT_EQ(text.substr(0, 24), "# Team notes\n\nBe kind.\n\n");
    EXPECT_NE(text.find("## Business rules: Pellagon"), std::string::npos) << "the portable block";
    EXPECT_NE(text.find("Business rules: follow the Pellagon section"), std::string::npos) << "the tool's block";
    // One block, holding the playbook once even where two tools' files ask for it.
    EXPECT_EQ(text.find(blockBegin), text.rfind(blockBegin));
    EXPECT_EQ(text.find("## Business rules: Pellagon"), text.rfind("## Business rules: Pellagon"));
    EXPECT_TRUE(files::stat(project / ".agents/skills/pellagon/SKILL.md").ok());
    // claude's agent files are written only when claude is among the tools; the copilot-only case
    // must not create them.
    EXPECT_EQ(files::stat(project / ".claude/agents/pelg-author.md").ok(), c.Tools.starts_with("claude"));

    // A second install finds the shared file already complete, reports it unchanged and leaves its
    // text identical.
    Outcome again = cli::testing::run({"-C", project.path(), "agent", "install", "--for", c.Tools});
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(action(again.Out, c.Real), "unchanged");
    EXPECT_EQ(slurp(project / c.Real), text);
  }
}

// Every entry under root with what it is: a file's content, a link's text.
std::vector<std::string> snapshot(const std::string& root) {
  // A link's text is recorded and not followed, so a retargeted link and a rewritten file both
  // show up as differences.
  std::vector<std::string> out;
  files::walk(root, [](const files::WalkEntry&) { return true; }, [&](const files::WalkEntry& e) {
    std::string line = e.Rel;
    if (e.Type == files::FileType::Symlink) line += " -> " + std::filesystem::read_symlink(e.Path).string();
    else if (e.Type == files::FileType::Regular) line += ": " + slurp(e.Path);
    else line += " (other)";
    out.push_back(line);
  });
  // Folders, empty ones included.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Symbolic links to folders are skipped here so they appear only once, as links; root.size()+1
    // strips the root and its slash.
    if (!e.is_symlink() && e.is_directory()) out.push_back(e.path().string().substr(root.size() + 1) + "/");
  }
  // Sorted, so two snapshots compare equal no matter what order the walk and the iterator
  // produced.
  std::sort(out.begin(), out.end());
  return out;
}

// What a test project holds: files with their content, and links ("@" in a link's text
// stands for the project's path).
struct Layout {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // All parameters default to empty, so a case can give files and links alone, or add folders and
  // FIFOs only when needed.
  Layout(Pairs files = {}, Pairs links = {}, std::vector<std::string> folders = {}, std::vector<std::string> fifos = {})
      : Files(std::move(files)), Links(std::move(links)), Folders(std::move(folders)), FIFOs(std::move(fifos)) {}
  Pairs Files, Links;
  std::vector<std::string> Folders, FIFOs;
};

// Regular files, folders and FIFOs are made first and links last, each after creating its parent
// folders, so a link can sit inside a folder the layout also builds.
void lay(const cli::testing::TempDir& project, const Layout& layout) {
  for (const auto& [path, text] : layout.Files) project.write(path, text);
  for (const std::string& folder : layout.Folders) ASSERT_TRUE(files::mkdirAll(project / folder).ok());
  for (const std::string& fifo : layout.FIFOs) ASSERT_EQ(::mkfifo((project / fifo).c_str(), 0644), 0);
  for (const auto& [path, text] : layout.Links) {
    std::string target = text;
    // Replaces every "@", not just a leading one, with the project's path.
    for (size_t at; (at = target.find('@')) != std::string::npos;) target.replace(at, 1, project.path());
    ASSERT_TRUE(files::mkdirAll(files::dir(project / path)).ok());
    ASSERT_EQ(::symlink(target.c_str(), (project / path).c_str()), 0) << path;
  }
}

// The links a user keeps in a project (the instruction file kept in docs/, one tool's
// skills kept with the portable ones, a chain of two) are written where they lead and
// stay links; the outcome says where the write went, and a second install changes nothing.
TEST_F(AgentCommand, AUsersOwnLinksAreWrittenWhereTheyLead) {
  const std::pair<std::string, std::string> notes = {"docs/AGENTS.md", "# Team notes\n\nBe kind.\n"};
  struct Case {
    std::string Name;
    Layout Laid;
    std::string Tools;
    std::vector<std::string> Lines;    // among the outcome lines
    std::vector<std::string> Written;  // files that now hold the block after the team's notes
  };
  const std::vector<Case> cases = {
      {"AGENTS.md kept in docs", {{notes}, {{"AGENTS.md", "docs/AGENTS.md"}}}, "claude",
       {"  updated      AGENTS.md (through the link to docs/AGENTS.md)", "  created      CLAUDE.md"},
       {"docs/AGENTS.md"}},
      {"through an absolute link, for every tool", {{notes}, {{"AGENTS.md", "@/docs/AGENTS.md"}}}, "all",
       {"  updated      AGENTS.md (through the link to docs/AGENTS.md)"}, {"docs/AGENTS.md"}},
      {"CLAUDE.md a link to the link", {{notes}, {{"AGENTS.md", "docs/AGENTS.md"}, {"CLAUDE.md", "AGENTS.md"}}},
       "claude",
       {"  updated      AGENTS.md (through the link to docs/AGENTS.md)", "  shared (a link to docs/AGENTS.md) CLAUDE.md"},
       {"docs/AGENTS.md"}},
      {"claude's skills kept with the portable ones",
       {{{".agents/skills/mine/SKILL.md", "my own skill\n"}}, {{".claude/skills", "../.agents/skills"}}}, "claude",
       {"  created      .agents/skills/pellagon/SKILL.md",
        "  shared (through the link to .agents/skills/pellagon/SKILL.md) .claude/skills/pellagon/SKILL.md"},
       {}},
      {"the same for every tool",
       {{{".agents/skills/mine/SKILL.md", "my own skill\n"}}, {{".claude/skills", "../.agents/skills"}}}, "all",
       {"  shared (through the link to .agents/skills/pellagon/SKILL.md) .claude/skills/pellagon/SKILL.md"}, {}},
      {"a skills link made before the skills", {{}, {{".claude/skills", "../.agents/skills"}}}, "claude",
       {"  created      .agents/skills/pellagon/SKILL.md",
        "  shared (through the link to .agents/skills/pellagon/SKILL.md) .claude/skills/pellagon/SKILL.md"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    cli::testing::TempDir project;
    lay(project, c.Laid);
    Outcome o = cli::testing::run({"-C", project.path(), "agent", "install", "--for", c.Tools});
    ASSERT_EQ(o.Status, 0) << o.Out << o.Err;
    // The newline makes each expected line match a whole report line, column padding included, not
    // just a prefix of one.
    for (const std::string& line : c.Lines) EXPECT_NE(o.Out.find(line + "\n"), std::string::npos) << line << "\n" << o.Out;
    for (const auto& [path, text] : c.Laid.Links) {
      EXPECT_EQ(files::lstat(project / path)->Type, files::FileType::Symlink) << path;
    }
    for (const std::string& path : c.Written) {
      const std::string text = slurp(project / path);
      EXPECT_EQ(text.substr(0, 24), "# Team notes\n\nBe kind.\n\n") << path;
      EXPECT_NE(text.find(blockBegin), std::string::npos) << path;
    }
    // Cases that lay a user's own skill must leave it untouched beside the skill the install adds.
    if (!c.Laid.Files.empty() && c.Laid.Files[0].first.starts_with(".agents/skills/mine")) {
      EXPECT_EQ(slurp(project / ".agents/skills/mine/SKILL.md"), "my own skill\n");
    }
    // Read through whatever links the case laid, so this holds wherever the skills actually
    // landed.
    EXPECT_NE(slurp(project / ".agents/skills/pellagon/SKILL.md").find(managedLine), std::string::npos);

    const std::vector<std::string> before = snapshot(project.path());
    Outcome again = cli::testing::run({"-C", project.path(), "agent", "install", "--for", c.Tools});
    ASSERT_EQ(again.Status, 0) << again.Err;
    for (const std::string& line : outcomeLines(again.Out)) {
      // On the second run only "unchanged" and "shared" outcomes are allowed.
      EXPECT_TRUE(line.starts_with("  unchanged ") || line.starts_with("  shared (")) << line;
    }
    EXPECT_EQ(snapshot(project.path()), before);
  }
}

// Every other link, and a link to anything but a regular file, refuses the install,
// with --force or without, before it writes anything; the refusal names the link and
// where it leads.
TEST_F(AgentCommand, EveryOtherLinkIsRefusedBeforeAnyWrite) {
  cli::testing::TempDir outside;
  // write returns the file's path, used both as link text and for the final check.
  const std::string elsewhere = outside.write("CLAUDE.md", "mine\n");
  struct Case {
    std::string Name;
    Layout Laid;
    std::string Err;  // what standard error holds
  };
  const std::vector<Case> cases = {
      {"outside", {{}, {{"CLAUDE.md", elsewhere}}},
       "\"CLAUDE.md\": a symbolic link to \"" + elsewhere + "\", outside the project; pelg writes nothing through it"},
      {"a folder outside", {{}, {{".claude", outside.path()}}},
       "\".claude\": a symbolic link to \"" + outside.path() + "\", outside the project; pelg writes nothing through it"},
      {"into .git", {{{".git/description", "kept\n"}}, {{"CLAUDE.md", ".git/description"}}},
       "\"CLAUDE.md\": a symbolic link to \".git/description\", inside .git; pelg writes nothing through it"},
      {"a skills folder into .git", {{{".git/hooks/pre-commit", "#!/bin/sh\n"}}, {{".claude/skills", "../.git/hooks"}}},
       "\".claude/skills\": a symbolic link to \".git/hooks\", inside .git; pelg writes nothing through it"},
      {"dangling", {{}, {{"CLAUDE.md", "nowhere.md"}}},
       "\"CLAUDE.md\": a symbolic link to \"nowhere.md\", which does not exist; pelg writes nothing through it"},
      {"a dangling skills folder", {{}, {{".claude/skills", "../skills"}}},
       "\".claude/skills\": a symbolic link to \"../skills\", which does not exist; pelg writes nothing through it"},
      {"a loop", {{}, {{"CLAUDE.md", "CLAUDE.md"}}},
       "\"CLAUDE.md\": a symbolic link to \"CLAUDE.md\", which leads round in a loop; pelg writes nothing through it"},
      {"a FIFO", {{}, {{".claude/agents/pelg-author.md", "../../pipe"}}, {}, {"pipe"}},
       "\".claude/agents/pelg-author.md\": a symbolic link to \"pipe\", a FIFO, not a regular file"},
      {"a folder", {{}, {{".claude/rules/pellagon.md", "../../docs"}}, {"docs"}},
       "\".claude/rules/pellagon.md\": a symbolic link to \"docs\", a folder, not a file; pelg writes nothing through "
       "it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    cli::testing::TempDir project;
    // A user file that must survive each refused run untouched.
    project.write("AGENTS.md", "agents\n");
    lay(project, c.Laid);
    const std::vector<std::string> before = snapshot(project.path());
    for (const std::vector<std::string>& force : {std::vector<std::string>{}, {"--force"}}) {
      std::vector<std::string> words = {"-C", project.path(), "agent", "install", "--for", "claude"};
      words.insert(words.end(), force.begin(), force.end());
      Outcome o = cli::testing::run(words);
      EXPECT_EQ(o.Status, 1) << o.Out;
      EXPECT_NE(o.Err.find(c.Err), std::string::npos) << o.Err;
      EXPECT_EQ(snapshot(project.path()), before) << "nothing is written";
    }
  }
  // The file outside the project still holds exactly what it was written with.
  EXPECT_EQ(slurp(elsewhere), "mine\n");
}

// A folder where the install writes a file is refused with the plan, before the first
// write, with --force or without: --force could not replace it, and the refusal says
// what is there.
TEST_F(AgentCommand, AFolderWhereAFileGoesIsRefusedBeforeAnyWrite) {
  struct Case {
    std::string Folder;
    std::string Err;
  };
  const std::vector<Case> cases = {
      {".tabnine/guidelines/pellagon.md",
       "pelg: \".tabnine/guidelines/pellagon.md\" is a folder, not a file; move it away, then run again\n"},
      {"AGENTS.md", "pelg agent install: \"AGENTS.md\" is a folder, not a file; move it away, then run again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder);
    cli::testing::TempDir project;
    // Writing a file inside the path is what makes the path a folder.
    project.write(c.Folder + "/notes.md", "mine\n");
    const std::vector<std::string> before = snapshot(project.path());
    for (const std::vector<std::string>& force : {std::vector<std::string>{}, {"--force"}}) {
      std::vector<std::string> words = {"-C", project.path(), "agent", "install", "--for", "all"};
      words.insert(words.end(), force.begin(), force.end());
      Outcome o = cli::testing::run(words);
      EXPECT_EQ(o.Status, 1) << o.Out;
      EXPECT_EQ(o.Err, c.Err);
      EXPECT_EQ(o.Out.find("--force replaces it"), std::string::npos) << o.Out;
      EXPECT_EQ(snapshot(project.path()), before) << "nothing is written";
    }
  }
}

// Markers count at the project root and one folder down only, and folders such as node_modules,
// .venv and build are skipped even at that depth. The result is sorted, and "other" covers markers
// like App.csproj and Cargo.toml. A missing project gives an empty list rather than an error.
TEST_F(AgentCommand, DetectsLanguagesOneLevelDeep) {
  struct Case {
    std::vector<std::string> Files;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {{"web/package.json"}, {"ts"}},
      {{"web/app/package.json"}, {}},
      {{"node_modules/x/package.json", ".venv/pyproject.toml", "node_modules/package.json", "build/go.mod"}, {}},
      {{"App.csproj", "svc/go.mod", "requirements.txt", "api/pom.xml"}, {"go", "java", "other", "python"}},
      {{"src/Cargo.toml/inside"}, {"other"}},  // a marker counts as any entry, a folder too
  };
  for (const Case& c : cases) {
    cli::testing::TempDir project;
    for (const std::string& f : c.Files) project.write(f, "");
    // The failure message names a case by its first file; every case has at least one.
    EXPECT_EQ(detectLanguages(project.path()), c.Want) << c.Files[0];
  }
  // A directory that does not exist gives an empty result.
  EXPECT_TRUE(detectLanguages(dir_ / "missing").empty());
}

TEST_F(AgentCommand, DetectsToolsInTableOrder) {
  dir_.write(".zed/settings.json", "");
  dir_.write(".github/prompts/x.md", "");
  dir_.write(".mcp.json", "{}");
  dir_.write("AGENTS.override.md", "");
  // The tools come back in the tool table's order, not in the order their files were written.
  EXPECT_EQ(detectAgentTools(dir_.path()), (std::vector<std::string>{"claude", "codex", "copilot", "zed"}));
}

// The cut falls after the last folder in the path named skills, agents or droids, so
// "x/agents/y/skills/z" keeps "x/agents/y/skills/". Paths with no such folder are kept whole.
TEST(SummaryPath, CutsAfterTheFolderOfSkillsAgentsOrDroids) {
  const std::pair<const char*, const char*> cases[] = {
      {".claude/skills/pellagon/SKILL.md", ".claude/skills/"},
      {".factory/droids/pelg-author.md", ".factory/droids/"},
      {".github/agents/pelg-author.agent.md", ".github/agents/"},
      {".claude/commands/pelg-capture.md", ".claude/commands/pelg-capture.md"},
      {"x/agents/y/skills/z", "x/agents/y/skills/"},
      {"CLAUDE.md", "CLAUDE.md"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(summaryPath(path), want) << path;
}

TEST_F(AgentCommand, ListShowsEachToolAndTheLanguages) {
  dir_.write(".kiro/x", "");
  dir_.write("svc/go.mod", "");
  // Extra words after "list" are ignored, as the final comparison with a bare "list" shows.
  Outcome o = agent({"list", "extra", "words"});
  ASSERT_EQ(o.Status, 0) << o.Err;
  // Two entries are the two seeded files, so listing created nothing.
  EXPECT_TRUE(tree().size() == 2) << "listing writes nothing";
  const std::string head =
      "Every install writes AGENTS.md (a managed block) and .agents/skills/.\n\n"
      "TOOL      IN USE ALSO WRITES                                      READS OF THE PORTABLE PART\n"
      "claude           CLAUDE.md, .claude/skills/, .claude/agents/, .claude/commands/pelg-capture.md, "
      ".claude/commands/pelg-review.md, .claude/rules/pellagon.md AGENTS.md through CLAUDE.md; skills only in "
      ".claude/skills\n"
      "codex            .codex/agents/                                   AGENTS.md, .agents/skills\n";
  EXPECT_EQ(o.Out.substr(0, head.size()), head);
  // kiro's project folder marks it as in use ("yes"), while muse, not found, shows "-"; the
  // columns are padded to fixed widths.
  EXPECT_NE(o.Out.find("\nkiro      yes    .kiro/steering/pellagon.md, .kiro/skills/, .kiro/agents/ AGENTS.md; skills "
                       "only in .kiro/skills\n"),
            std::string::npos);
  EXPECT_NE(o.Out.find("\nmuse             -                                                AGENTS.md, .agents/skills\n"),
            std::string::npos);
  // go is found one level down (svc/go.mod), and the skills shown for it end with pellagon-go.
  const std::string tail =
      "\nLanguages found: go\nSkills for them: pellagon, pellagon-review, pellagon-migrate, pellagon-architecture, "
      "pellagon-go\n";
  EXPECT_EQ(o.Out.substr(o.Out.size() - tail.size()), tail);
  EXPECT_EQ(agent({"list"}).Out, o.Out);
}

}  // namespace
}  // namespace pelg::setup
