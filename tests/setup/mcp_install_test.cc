/*
 * Exercises the "mcp install" subcommand end to end, then the splitList and shellJoin helpers it
 * relies on. Each fixture test gets a fresh project folder (dir_), a home folder and a tools
 * folder at the head of PATH. It calls mcpInstall through installIn with captured streams and
 * checks exit status, stdout, stderr and the files left behind. Shell scripts written by tool()
 * answer for a client's own program and append their working directory and arguments to one shared
 * log, so a test can tell whether, where and how that program ran. approveInTheTools seeds the
 * home with approval and folder-trust records, and tests that want bare outcome lines call it
 * before their first install. Across the cases, wrong usage exits 2, a client that fails or is
 * skipped makes the run exit 1, and "kept" is not a failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clients/client_table.h"
#include "clients/config_merge.h"
#include "command_support.h"
#include "platform/child_process.h"
#include "platform/quote.h"
#include "project/shell_join.h"
#include "project/split_list.h"
#include "scoped_env.h"
#include "working_directory.h"
#include "setup/setup_commands.h"

namespace pelg::setup {
namespace {

using test_support::ScopedEnv;
using cli::testing::slurp;
using cli::testing::TempDir;

// The package spec carries project::kReleaseVersion, so every expected npx entry pins the exact
// version the binary reports as its release.
const std::string kPackage = "@pellagon/cli@" + std::string(project::kReleaseVersion);
// The full command line the claude client's program is expected to receive, as quoted back in
// "with '...'" outcome lines; the tool log records the same words without the leading "claude",
// since $* leaves out the program name.
const std::string kClaudeLine = "claude mcp add -s project pellagon -- npx -y " + kPackage + " mcp";

// Each test starts from an empty dir_ (from CommandTest) and empty home_ and tools_ folders, which
// is what lets tests assert that nothing was written.
class MCPInstallTest : public cli::testing::CommandTest {
 protected:
  // HOME points at home_, so every user-scope file lands there. CODEX_HOME is unset, so the codex
  // client falls back to home_/.codex. PATH lists tools_ first, so the scripts from tool() are
  // found before anything in /usr/bin or /bin. The initializers read home_ and tools_, which works
  // only because those members are declared, and so constructed, before the ScopedEnv members.
  MCPInstallTest()
      : homeEnv_("HOME", home_.path()), codexHome_("CODEX_HOME", std::nullopt), path_("PATH", tools_.path() + ":/usr/bin:/bin") {}

  // Runs in dir_, the usual project folder; installIn serves tests whose project sits elsewhere,
  // such as below the top of a git work tree.
  cli::testing::Outcome install(const std::vector<std::string>& words) { return installIn(dir_.path(), words); }
  cli::testing::Outcome installIn(const std::string& dir, const std::vector<std::string>& words) {
    // Stdin is empty, so anything that reads input sees end of file at once; stdout and stderr are
    // captured whole and returned in the Outcome.
    std::istringstream in;
    std::ostringstream out, err;
    // Error messages carry the program name given here ("pelg mcp install: ..."), and dir is the
    // folder the install treats as the project; the tool log shows client programs run with it as
    // their working directory.
    project::Invocation invocation{"pelg", &in, &out, &err, dir, "", ""};
    // The words are what follows "mcp install" on a command line: client names, comma lists and
    // options, in any order.
    int status = mcpInstall(invocation, words);
    return {status, out.str(), err.str()};
  }

  // A stand-in for a tool's own program on the search path: it logs its working
  // directory and arguments, then runs the body.
  void tool(const std::string& name, const std::string& body) {
    // Appending with >> keeps one line per run, so a test that installs twice reads both calls in
    // order. Logging comes before the body, so a body that exits non-zero is still recorded. The
    // chmod to 0755 below makes the script executable, so a PATH lookup finds it.
    std::string path = tools_.write(name, "#!/bin/sh\necho \"$PWD: $*\" >> " + log() + "\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  // The log sits in tools_, outside dir_ and home_, so checks that those folders stay empty are
  // not disturbed by it; a missing log file means no script ran.
  std::string log() const { return tools_ / "log"; }
  // The user's approval of every project's servers in Claude Code, and Gemini CLI's trust of the
  // project's folder, as the tools record them: no note of an approval follows an outcome.
  void approveInTheTools() {
    // Turns on every project server for the claude client at the user level, which the approval
    // cases show is enough on its own to drop the pending-approval note.
    home_.write(".claude/settings.json", R"({"enableAllProjectMcpServers": true})");
    // The key is dir_'s path quoted as a JSON string, the same form the folder-trust cases further
    // down use.
    home_.write(".gemini/trustedFolders.json", "{" + quote(dir_.path()) + ": \"TRUST_FOLDER\"}");
  }

  // Declared ahead of the ScopedEnv members, so both folders exist before the constructor reads
  // their paths; tests also write into them directly to set up user files and scripts.
  TempDir home_;
  TempDir tools_;

 private:
  // Three variables set in the constructor from home_ and tools_; tests that need another
  // CODEX_HOME, CLAUDE_CONFIG_DIR or PATH declare their own ScopedEnv inside the test body.
  ScopedEnv homeEnv_, codexHome_, path_;
};

// Usage errors are caught before any client is handled: exit status 2, empty stdout, and the exact
// message on stderr.
TEST_F(MCPInstallTest, WrongUseStopsBeforeAnythingIsTouched) {
  // The usage line lists every client name plus "all", and each option with the form of its value.
  const std::string usage =
      "usage: pelg mcp install <claude|codex|cursor|vscode|copilot-cli|gemini|kiro|devin|windsurf|junie|cline|opencode|"
      "kilo|factory|amp|zed|warp|augment|amazonq|muse|all>... [--scope project|user] [--print] [--file] "
      "[--command npx|binary] [--name <name>] [--url <url> [--token-env <name>]] [--force]\n";
  // Every malformed URL case below shares this one message, whatever part of the URL is wrong.
  const std::string urlMessage = "pelg mcp install: --url must be an http or https URL, e.g. https://rules.example.com/mcp\n";
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  };
  const Case cases[] = {
      {{}, usage},
      {{"--force"}, usage},
      {{"cursor", "--bogus"}, "pelg mcp install: unknown option --bogus\n" + usage},
      {{"cursor", "--scope"}, "pelg mcp install: --scope needs a value\n" + usage},
      {{"claude,Cursor,nope", "codex"},
       "pelg mcp install: unknown client \"nope\" (claude, codex, cursor, vscode, copilot-cli, gemini, kiro, devin, "
       "windsurf, junie, cline, opencode, kilo, factory, amp, zed, warp, augment, amazonq, muse, all)\n"},
      {{"all", "--url", "ftp://rules.example.com/mcp"}, urlMessage},
      {{"cursor", "--url", "https:///mcp"}, urlMessage},
      {{"cursor", "--url", "https://user@:8080/mcp"}, urlMessage},
      {{"cursor", "--url", "rules.example.com/mcp"}, urlMessage},
      {{"cursor", "--url", "https://rules.example.com/a b"}, urlMessage},
      {{"cursor", "--url", "HTTPS://rules.example.com", "--command", "npx"},
       "pelg mcp install: --url and --command exclude each other\n"},
      {{"cursor", "--command", "docker"}, "pelg mcp install: --command is npx or binary\n"},
      {{"cursor", "--token-env", "T"}, "pelg mcp install: --token-env goes with --url\n"},
      {{"cursor", "--url", "https://h/mcp", "--token-env", "1T"},
       "pelg mcp install: --token-env names an environment variable (letters, digits and '_'), not \"1T\"\n"},
      {{"cursor", "--url", "https://h/mcp", "--token-env=${T}"},
       "pelg mcp install: --token-env names an environment variable (letters, digits and '_'), not \"${T}\"\n"},
      {{"codex", "--name", "my server"}, "pelg mcp install: --name takes letters, digits, '_' and '-', not \"my server\"\n"},
      {{"codex", "--name", "a\"]b"}, "pelg mcp install: --name takes letters, digits, '_' and '-', not \"a\\\"]b\"\n"},
  };
  // A claude program is on PATH, so an empty log afterwards shows that no case got as far as
  // running it.
  tool("claude", "exit 0\n");
  for (const Case& c : cases) {
    cli::testing::Outcome outcome = install(c.Words);
    EXPECT_EQ(outcome.Status, 2) << ::testing::PrintToString(c.Words);
    EXPECT_EQ(outcome.Err, c.Err) << ::testing::PrintToString(c.Words);
    EXPECT_EQ(outcome.Out, "");
  }
  // Empty listings of both folders show that no case left a partial file behind.
  EXPECT_TRUE(files::readDir(dir_.path())->empty());
  EXPECT_TRUE(files::readDir(home_.path())->empty());
  EXPECT_EQ(slurp(log()), "");
}

// A scope is each client's to judge: a client without a file for it fails on its
// own line, the others are still handled, and --print still shows a tool's command.
TEST_F(MCPInstallTest, AScopeIsJudgedPerClient) {
  struct Case {
    std::vector<std::string> Words;
    int Status;
    std::string Out, Err;
  };
  // Scope values match case-sensitively ("Project" fails) and are checked per client after
  // parsing, so each named client reports its own line and the run exits 1, not 2. A scope the
  // tool's command can take is still printed: "global" is passed through to claude's -s argument
  // unchanged, and --print exits 0.
  const Case cases[] = {
      {{"cursor", "--scope", "global"}, 1, "", "cursor: scope is project or user, not \"global\"\n"},
      {{"cursor,zed", "--scope=Project"}, 1, "",
       "cursor: scope is project or user, not \"Project\"\nzed: scope is project or user, not \"Project\"\n"},
      {{"codex", "cursor", "--scope", "local"}, 1, "",
       "codex: the local scope exists only through the tool's own command (codex mcp add -s local)\n"
       "cursor: the local scope exists only through the tool's own command ( mcp add -s local)\n"},
      {{"claude", "--print", "--scope", "global"}, 0,
       "# Claude Code (global scope): run\nclaude mcp add -s global pellagon -- npx -y " + kPackage + " mcp\n\n", ""},
  };
  for (const Case& c : cases) {
    cli::testing::Outcome outcome = install(c.Words);
    EXPECT_EQ(outcome.Status, c.Status) << ::testing::PrintToString(c.Words);
    EXPECT_EQ(outcome.Out, c.Out) << ::testing::PrintToString(c.Words);
    EXPECT_EQ(outcome.Err, c.Err) << ::testing::PrintToString(c.Words);
  }
  // No case writes either folder, including the one that printed.
  EXPECT_TRUE(files::readDir(dir_.path())->empty());
  EXPECT_TRUE(files::readDir(home_.path())->empty());
}

// Fixes the outcome-line format: the client name padded to 10 columns, then the outcome word
// padded to 11, then the path. For "cursor" that is 6 letters plus 4 spaces, then "added" plus 6
// spaces.
TEST_F(MCPInstallTest, OutcomeLinesOfTheConfigurationFile) {
  // Without the recorded approvals, a note would follow the path; with them, the lines end at the
  // file name.
  approveInTheTools();
  const std::string file = dir_ / ".cursor/mcp.json";
  EXPECT_EQ(install({"cursor"}).Out, "cursor    added      " + file + "\n");
  // A new file is written as two-space-indented JSON holding only the server entry.
  EXPECT_EQ(slurp(file), "{\n  \"mcpServers\": {\n    \"pellagon\": {\n      \"command\": \"npx\",\n      \"args\": [\n"
                         "        \"-y\",\n        \"" + kPackage + "\",\n        \"mcp\"\n      ]\n    }\n  }\n}\n");
  // The second run compares the entry already there with the one it would write and leaves the
  // file alone.
  EXPECT_EQ(install({"cursor"}).Out, "cursor    unchanged  " + file + "\n");

  // A hand-made entry under the same name differs, so it is kept and the run still exits 0; only
  // --force overwrites it.
  dir_.write(".cursor/mcp.json", R"({"mcpServers": {"pellagon": {"command": "mine"}}})");
  cli::testing::Outcome kept = install({"cursor"});
  EXPECT_EQ(kept.Status, 0);
  EXPECT_EQ(kept.Out, "cursor    kept       " + file + " has a different \"pellagon\" entry; --force replaces it\n");
  EXPECT_EQ(install({"cursor", "--force"}).Out, "cursor    replaced   " + file + "\n");

  // --name "" keeps the default name; a client named in two words is handled twice.
  cli::testing::Outcome twice = install({"vscode", "--name=", "VSCODE,vscode"});
  // splitList removes repeats only within one word, so the separate words "vscode" and
  // "VSCODE,vscode" become two requests: the first adds the entry and the second finds it in
  // place.
  EXPECT_EQ(twice.Out, "vscode    added      " + (dir_ / ".vscode/mcp.json") + "\nvscode    unchanged  " +
                           (dir_ / ".vscode/mcp.json") + "\n");
  EXPECT_NE(slurp(dir_ / ".vscode/mcp.json").find("\"pellagon\""), std::string::npos);

  // Comments where the tool reads them are kept; where it does not, the file is left alone.
  dir_.write(".gemini/settings.json", "{ /* mine */ }");
  // The gemini client reads comments in its settings, so the entry is inserted at the start of the
  // object and the trailing comment survives.
  EXPECT_EQ(install({"gemini"}).Out, "gemini    added      " + (dir_ / ".gemini/settings.json") + "\n");
  EXPECT_TRUE(slurp(dir_ / ".gemini/settings.json").starts_with("{\"mcpServers\": {\"pellagon\":"));
  EXPECT_TRUE(slurp(dir_ / ".gemini/settings.json").ends_with("} /* mine */ }"));
  dir_.write(".mcp.json", "{ /* mine */ }");
  cli::testing::Outcome refused = install({"claude"});
  // Refusal is a per-client failure: the run exits 1, and the file stays byte-for-byte as it was.
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err, "claude: " + (dir_ / ".mcp.json") + ": a comment at line 1, column 3, which Claude Code "
                         "does not read: remove it, or add the entry by hand (pelg mcp install --print)\n");
  EXPECT_EQ(slurp(dir_ / ".mcp.json"), "{ /* mine */ }");
}

// Every client in the table gets one outcome line on stdout, in table order, except muse. Muse has
// no known URL form, so it is reported as skipped on stderr and the run exits 1.
TEST_F(MCPInstallTest, EveryClientWithAURL) {
  // Gives codex a folder of its own, so its file's path and content can be checked apart from
  // other user files.
  ScopedEnv codex("CODEX_HOME", home_ / "codex-home");
  cli::testing::Outcome outcome = install({"all", "--url", "https://rules.example.com/mcp"});
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(outcome.Err, "muse      skipped    pelg does not know how Meta Muse Code takes a URL; add "
                         "https://rules.example.com/mcp in its settings\n");
  std::vector<std::string> lines;
  std::istringstream out(outcome.Out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // There are 19 lines, one per client other than muse; any note is appended to its client's line,
  // so the count holds even without recorded approvals.
  ASSERT_EQ(lines.size(), 19u) << outcome.Out;
  size_t row = 0;
  for (const clients::Client& client : clients::clientTable()) {
    if (client.Name == "muse") continue;
    // Reading only the first two words ignores the column padding and any trailing note.
    const std::string& line = lines[row++];
    std::string name, word;
    std::istringstream(line) >> name >> word;
    EXPECT_EQ(name, client.Name) << line;
    // copilot-cli shares .mcp.json with claude and wants another entry there.
    EXPECT_EQ(word, client.Name == "copilot-cli" ? "kept" : "added") << line;
  }
  // Index 1 is codex, the second client in the table order the loop above has just matched.
  EXPECT_EQ(lines[1], "codex     added      " + (home_ / "codex-home/config.toml"));
  // A URL entry in TOML has only the url key, with no command or args.
  EXPECT_EQ(slurp(home_ / "codex-home/config.toml"), "[mcp_servers.pellagon]\nurl = \"https://rules.example.com/mcp\"\n");
  // windsurf's file lives in the user's home, and it takes the URL under "serverUrl".
  EXPECT_NE(slurp(home_ / ".codeium/windsurf/mcp_config.json").find("\"serverUrl\": \"https://rules.example.com/mcp\""),
            std::string::npos);
}

TEST_F(MCPInstallTest, CodexWritesTOMLUnderItsHome) {
  // The user's file already trusts dir_, so the project-scope runs below carry no trust advice.
  // Its CRLF endings are the ones the appended block must reuse.
  const std::string before = "model = \"o\"\r\n[projects.\"" + dir_.path() + "\"]\r\ntrust_level = \"trusted\"\r\n";
  home_.write(".codex/config.toml", before);
  cli::testing::Outcome outcome = install({"codex"});
  EXPECT_EQ(outcome.Out, "codex     added      " + (home_ / ".codex/config.toml") + "\n");
  // The new table is appended after a blank line, with CRLF on every line to match the file.
  EXPECT_EQ(slurp(home_ / ".codex/config.toml"), before + "\r\n[mcp_servers.pellagon]\r\ncommand = \"npx\"\r\n"
                                                "args = [\"-y\", \"" + kPackage + "\", \"mcp\"]\r\n");
  EXPECT_EQ(install({"codex"}).Out, "codex     unchanged  " + (home_ / ".codex/config.toml") + "\n");

  // A trusted project's own file, merged as the user's is, with or without --file.
  dir_.write(".codex/config.toml", "# ours\n[profiles.x]\nmodel = \"y\"");
  // The project file ends without a newline, so the merge adds one before the blank separator
  // line.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"codex", "--scope", "project"}, {"codex", "--scope", "project", "--file"}}) {
    cli::testing::Outcome project = install(words);
    EXPECT_EQ(project.Status, 0) << project.Err;
    // The first pass (three words) adds the entry; the second, with --file, finds it there. --file
    // changes nothing for this scope, where no tool command is used.
    EXPECT_EQ(project.Out, "codex     " + std::string(words.size() == 3 ? "added    " : "unchanged") + "  " +
                               (dir_ / ".codex/config.toml") + "\n");
    EXPECT_EQ(slurp(dir_ / ".codex/config.toml"), "# ours\n[profiles.x]\nmodel = \"y\"\n\n[mcp_servers.pellagon]\n"
                                                  "command = \"npx\"\nargs = [\"-y\", \"" + kPackage + "\", \"mcp\"]\n");
  }
  // Installing into the project's file leaves the user's file exactly as the first install left
  // it.
  EXPECT_EQ(slurp(home_ / ".codex/config.toml"), before + "\r\n[mcp_servers.pellagon]\r\ncommand = \"npx\"\r\n"
                                                "args = [\"-y\", \"" + kPackage + "\", \"mcp\"]\r\n");
}

// --print writes one block per client to stdout: a heading with the client's display name and
// scope, then either "add to" with the file and entry or "run" with the command. "# or run:"
// appears when both apply, and a blank line ends the block.
TEST_F(MCPInstallTest, PrintShowsWhatToAddAndWritesNothing) {
  cli::testing::Outcome claude = install({"claude", "--print"});
  EXPECT_EQ(claude.Status, 0);
  // The claude client has both a project file and a command, so both are shown.
  EXPECT_EQ(claude.Out, "# Claude Code (project scope): add to " + (dir_ / ".mcp.json") +
                            "\n{\n  \"mcpServers\": {\n    \"pellagon\": {\n      \"command\": \"npx\",\n"
                            "      \"args\": [\n        \"-y\",\n        \"" + kPackage +
                            "\",\n        \"mcp\"\n      ]\n    }\n  }\n}\n# or run:\n" + kClaudeLine + "\n\n");
  // "--command binary" puts the running program's own executable path in place of npx, with "mcp"
  // as the only argument; in this test that is the test process's path.
  cli::testing::Outcome cursor = install({"cursor", "--print", "--command", "binary"});
  auto self = process::executablePath();
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(cursor.Out, "# Cursor (project scope): add to " + (dir_ / ".cursor/mcp.json") +
                            "\n{\n  \"mcpServers\": {\n    \"pellagon\": {\n      \"command\": \"" + *self +
                            "\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n\n");
  // The tool's own command writes the user's file only: for the project's there is none to show.
  cli::testing::Outcome codex = install({"codex", "--print", "--scope", "project", "--url", "https://h/mcp"});
  // codex's command writes only the user's file, so the project-scope block has no "# or run:"
  // part.
  EXPECT_EQ(codex.Status, 0);
  EXPECT_EQ(codex.Out, "# OpenAI Codex CLI and IDE extension (project scope): add to " + (dir_ / ".codex/config.toml") +
                           "\n[mcp_servers.pellagon]\nurl = \"https://h/mcp\"\n\n");
  cli::testing::Outcome codexUser = install({"codex", "--print", "--url", "https://h/mcp"});
  // For the user scope both forms exist, and the URL form of the command uses --url where the npx
  // form uses "--".
  EXPECT_EQ(codexUser.Out, "# OpenAI Codex CLI and IDE extension (user scope): add to " + (home_ / ".codex/config.toml") +
                               "\n[mcp_servers.pellagon]\nurl = \"https://h/mcp\"\n# or run:\n"
                               "codex mcp add pellagon --url https://h/mcp\n\n");
  // A scope without a file is no error when the tool's own command can be shown.
  cli::testing::Outcome copilot = install({"copilot-cli", "--print", "--scope", "local", "--url", "https://h/mcp"});
  // copilot-cli's local scope has no file, but the command covers it, so --print succeeds.
  EXPECT_EQ(copilot.Status, 0);
  EXPECT_EQ(copilot.Out, "# GitHub Copilot CLI (local scope): run\ncopilot mcp add --transport http pellagon https://h/mcp\n\n");
  // The scope's one way is the tool's command: it is shown under the heading of the others.
  cli::testing::Outcome claudeUser = install({"claude", "--scope", "user", "--print"});
  // claude's user scope is command-only, so its block is a bare "run" line.
  EXPECT_EQ(claudeUser.Status, 0);
  EXPECT_EQ(claudeUser.Out, "# Claude Code (user scope): run\nclaude mcp add -s user pellagon -- npx -y " + kPackage +
                                " mcp\n\n");
  // Without --print, the same scope fails with exit 1 and points the user to the project scope.
  cli::testing::Outcome user = install({"claude", "--scope", "user"});
  EXPECT_EQ(user.Status, 1);
  EXPECT_EQ(user.Err, "claude: Claude Code has no user configuration file pelg can write; use --scope project\n");
  // Neither the prints nor the failure wrote anything.
  EXPECT_TRUE(files::readDir(dir_.path())->empty());
  EXPECT_TRUE(files::readDir(home_.path())->empty());
}

TEST_F(MCPInstallTest, TheToolsOwnCommandRegistersInTheProject) {
  approveInTheTools();
  // The script prints a success line and exits 0, which install takes as a completed registration.
  tool("claude", "echo 'Added stdio MCP server'\n");
  cli::testing::Outcome outcome = install({"claude"});
  EXPECT_EQ(outcome.Status, 0);
  // The outcome quotes the whole command line that was run, in place of a path.
  EXPECT_EQ(outcome.Out, "claude    added      with '" + kClaudeLine + "'\n");
  // The log proves the program ran with dir_ as its working directory and received every word
  // after "claude".
  EXPECT_EQ(slurp(log()), dir_.path() + ": mcp add -s project pellagon -- npx -y " + kPackage + " mcp\n");
  // pelg itself wrote no file; the program handled the registration.
  EXPECT_FALSE(files::stat(dir_ / ".mcp.json").ok());

  // --file merges the file even with the program there.
  EXPECT_EQ(install({"claude", "--file"}).Out, "claude    added      " + (dir_ / ".mcp.json") + "\n");
}

TEST_F(MCPInstallTest, AnExistingRegistrationIsKeptOrReplaced) {
  approveInTheTools();
  // Registered while the state file exists; "mcp remove" deletes it.
  const std::string state = tools_ / "registered";
  // The state file starts present, so the first add reports an existing server.
  tools_.write("registered", "");
  // $2 is the subcommand, since $1 is "mcp". add fails with an "already exists" message while the
  // state file is there, and remove deletes it.
  tool("claude", "case \"$2\" in\n"
                 "  add) if [ -e " + state + " ]; then echo 'MCP server pellagon already exists in .mcp.json'; exit 1; fi;"
                 " touch " + state + ";;\n"
                 "  remove) rm " + state + ";;\n"
                 "esac\n");
  cli::testing::Outcome kept = install({"claude"});
  // An existing registration is not a failure: the run exits 0 with a "kept" line that names
  // --force.
  EXPECT_EQ(kept.Status, 0);
  EXPECT_EQ(kept.Out, "claude    kept       Claude Code already has a \"pellagon\" server; --force replaces it\n");

  // Clears the log so the next assertions see only the forced run's calls.
  ASSERT_TRUE(files::remove(log()).ok());
  cli::testing::Outcome forced = install({"claude", "--force"});
  EXPECT_EQ(forced.Status, 0);
  EXPECT_EQ(forced.Out, "claude    replaced   with '" + kClaudeLine + "'\n");
  const std::string add = dir_.path() + ": mcp add -s project pellagon -- npx -y " + kPackage + " mcp\n";
  // --force runs add, sees "already exists", runs remove with the same scope, then runs add again:
  // three log lines in that order.
  EXPECT_EQ(slurp(log()), add + dir_.path() + ": mcp remove -s project pellagon\n" + add);
  // As before, pelg writes no file when the program's command ends in success.
  EXPECT_FALSE(files::stat(dir_ / ".mcp.json").ok());
}

// codex's own command overwrites a registration of the same name instead of
// answering "already exists": its file is read first, and a different entry kept.
TEST_F(MCPInstallTest, ADifferentCodexEntryIsKeptFromAToolThatOverwrites) {
  // With CODEX_HOME unset, codex's user file is under home_/.codex.
  const std::string config = home_ / ".codex/config.toml";
  // The script overwrites the whole user file, so any case where it ran would leave different
  // content; cases that must not run check the file afterwards.
  tool("codex", "printf '[mcp_servers.pellagon]\\ncommand = \"theirs\"\\n' > " + config + "\n");
  // A user entry that differs from what install would write: its own command and args.
  const std::string mine = "model = \"o\"\n\n[mcp_servers.pellagon]\ncommand = \"pelg\"\nargs = [\"mcp\", \"--read-only\"]\n";
  home_.write(".codex/config.toml", mine);
  const std::string keptLine =
      "codex     kept       OpenAI Codex CLI and IDE extension already has a \"pellagon\" server; --force replaces it\n";
  auto self = process::executablePath();
  ASSERT_TRUE(self.ok());
  struct Case {
    std::string File;  // config.toml before the run
    std::vector<std::string> Words;
    std::string Out, Err;
    bool Ran;  // the tool's command was run
  };
  // Reading the file first lets a differing entry be kept without running the command, with or
  // without --url. An entry written inline or with dotted keys is refused with exit 1 unless
  // --force is given. Equal entries in other TOML spellings (quoted key, single-quoted string,
  // multi-line array with a trailing comma) count as unchanged, even with --force. The command
  // runs only when there is no entry, or when --force asks to replace one.
  const Case cases[] = {
      {mine, {"codex", "--command", "binary"}, keptLine, "", false},
      {mine, {"codex", "--scope", "user", "--url", "https://h/mcp"}, keptLine, "", false},
      // The command writes the user's file whatever the scope: the project's is merged instead.
      {mine, {"codex", "--scope", "project"},
       "codex     added      " + (dir_ / ".codex/config.toml") +
           "; codex reads it only once the project is trusted: start codex in " + dir_.path() +
           " and trust it, or set trust_level = \"trusted\" under [projects.\"" + dir_.path() + "\"] in " + config + "\n",
       "", false},
      {"[mcp_servers]\npellagon = { command = \"pelg\" }\n", {"codex"}, "",
       "codex: " + config + ": \"pellagon\" is defined inline or with dotted keys; edit it by hand "
       "(pelg mcp install --print shows the entry)\n", false},
      // The same entry, in any spelling, is left as it is.
      {"[mcp_servers.pellagon]\ncommand = \"npx\"\nargs = [\"-y\", \"" + kPackage + "\", \"mcp\"]\n", {"codex"},
       "codex     unchanged  " + config + "\n", "", false},
      {"[mcp_servers.\"pellagon\"]\ncommand = 'npx'\nargs = [\n  \"-y\",\n  \"" + kPackage + "\",\n  \"mcp\",\n]\n",
       {"codex", "--force"}, "codex     unchanged  " + config + "\n", "", false},
      // No entry, or --force: the tool's command registers it.
      {"model = \"o\"\n", {"codex"}, "codex     added      with 'codex mcp add pellagon -- npx -y " + kPackage + " mcp'\n",
       "", true},
      {mine, {"codex", "--command", "binary", "--force"},
       "codex     replaced   with '" + project::shellJoin({"codex", "mcp", "add", "pellagon", "--", *self, "mcp"}) +
           "'\n",
       "", true},
      {"[mcp_servers]\npellagon = { command = \"pelg\" }\n", {"codex", "--force"},
       "codex     added      with 'codex mcp add pellagon -- npx -y " + kPackage + " mcp'\n", "", true},
  };
  for (const Case& c : cases) {
    // Each case restores the user file and clears the log, so no case sees another's state.
    home_.write(".codex/config.toml", c.File);
    (void)files::remove(log());
    cli::testing::Outcome outcome = install(c.Words);
    // The expected status follows from Err: a case with an error message exits 1, and any other
    // exits 0.
    EXPECT_EQ(outcome.Status, c.Err.empty() ? 0 : 1) << ::testing::PrintToString(c.Words);
    EXPECT_EQ(outcome.Out, c.Out) << ::testing::PrintToString(c.Words);
    EXPECT_EQ(outcome.Err, c.Err) << ::testing::PrintToString(c.Words);
    // The log exists only if the script ran.
    EXPECT_EQ(files::stat(log()).ok(), c.Ran) << ::testing::PrintToString(c.Words);
    if (!c.Ran) {
      // When the command did not run, the file must be byte-identical, in the kept and unchanged
      // cases alike.
      EXPECT_EQ(slurp(config), c.File);
    }
  }
}

// Codex reads a project's own file only in a project it trusts: the outcome says so until
// its own record (in the user's file) trusts the project.
TEST_F(MCPInstallTest, CodexProjectFileWaitsForTrust) {
  // CODEX_HOME is home_ itself, so the user file is home_/config.toml.
  ScopedEnv codexHome("CODEX_HOME", home_.path());
  const std::string file = dir_ / ".codex/config.toml";
  // The advice offers two ways to trust: starting codex in the project, or the exact TOML table
  // and key to add to the user's file.
  const std::string untrusted = "; codex reads it only once the project is trusted: start codex in " + dir_.path() +
                                " and trust it, or set trust_level = \"trusted\" under [projects.\"" + dir_.path() +
                                "\"] in " + (home_ / "config.toml") + "\n";
  // There is no user file yet, so the project counts as untrusted.
  EXPECT_EQ(install({"codex", "--scope", "project"}).Out, "codex     added      " + file + untrusted);
  // A record for the project whose level is not "trusted" still leaves the advice.
  home_.write("config.toml", "[projects.\"" + dir_.path() + "\"]\ntrust_level = \"untrusted\"\n");
  // The project file is unchanged, but the note is repeated on every run until trust is recorded.
  EXPECT_EQ(install({"codex", "--scope", "project"}).Out, "codex     unchanged  " + file + untrusted);
  // Single-quoted TOML strings for the table key and the value, plus a trailing comment, are read
  // as the same trust.
  home_.write("config.toml", "model = \"o\"\n\n[projects.'" + dir_.path() + "']\ntrust_level = 'trusted' # by codex\n");
  EXPECT_EQ(install({"codex", "--scope", "project"}).Out, "codex     unchanged  " + file + "\n");
}

// Codex takes a trust given in a sub-folder of a git work tree for the work tree, and reads a
// project below it once the work tree's top (or, for a linked work tree, its main repository)
// is trusted: so does the outcome, whose advice names what codex records.
TEST_F(MCPInstallTest, CodexTrustsTheWorkTreeThatHoldsTheProject) {
  // The user file is home_/config.toml here too.
  ScopedEnv codexHome("CODEX_HOME", home_.path());
  const std::string repo = dir_ / "repo";
  // A ".git" folder holding HEAD marks repo as the top of a work tree.
  dir_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  // The project sits two levels below that top.
  const std::string root = repo + "/apps/shop";
  const std::string file = root + "/.codex/config.toml";
  auto trust = [&](const std::string& path) {
    // tomlString quotes the path as a TOML key, so the trust table names exactly the folder passed
    // in.
    home_.write("config.toml", "[projects." + clients::tomlString(path) + "]\ntrust_level = \"trusted\"\n");
  };
  // The advice asks for trust on the work tree's top (repo), while telling the user to start codex
  // in the project folder itself.
  const std::string untrusted = "; codex reads it only once the project is trusted: start codex in " + root +
                                " and trust it, or set trust_level = \"trusted\" under [projects.\"" + repo + "\"] in " +
                                (home_ / "config.toml") + "\n";
  EXPECT_EQ(installIn(root, {"codex", "--scope", "project"}).Out, "codex     added      " + file + untrusted);
  trust(repo + "/apps");  // a folder between them is none that codex reads
  EXPECT_EQ(installIn(root, {"codex", "--scope", "project"}).Out, "codex     unchanged  " + file + untrusted);
  // Trusting either the work tree's top or the project folder itself clears the note.
  for (const std::string& trusted : {repo, root}) {
    trust(trusted);
    EXPECT_EQ(installIn(root, {"codex", "--scope", "project"}).Out, "codex     unchanged  " + file + "\n") << trusted;
  }
  // A ".git" directory without HEAD is no repository: the walk goes on above it.
  dir_.write("repo/apps/.git/config", "");
  // repo/apps now holds a .git folder without HEAD, yet trusting repo is still enough, so that
  // folder did not end the walk.
  trust(repo);
  EXPECT_EQ(installIn(root, {"codex", "--scope", "project"}).Out, "codex     unchanged  " + file + "\n");

  // A linked work tree, whose ".git" file names its main repository's.
  const std::string main = dir_ / "main";
  // main is an ordinary repository, and its .git/worktrees/feature entry has a HEAD of its own.
  dir_.write("main/.git/HEAD", "ref: refs/heads/main\n");
  dir_.write("main/.git/worktrees/feature/HEAD", "ref: refs/heads/feature\n");
  // feature/.git is a file whose gitdir line points into main's repository, the form a linked work
  // tree takes.
  dir_.write("feature/.git", "gitdir: " + main + "/.git/worktrees/feature\n");
  const std::string linked = dir_ / "feature/shop";
  const std::string linkedFile = linked + "/.codex/config.toml";
  // For the linked tree, the advice names feature, its own top, rather than main.
  cli::testing::Outcome waiting = installIn(linked, {"codex", "--scope", "project"});
  EXPECT_EQ(waiting.Out, "codex     added      " + linkedFile + "; codex reads it only once the project is trusted: "
                         "start codex in " + linked + " and trust it, or set trust_level = \"trusted\" under [projects.\"" +
                         (dir_ / "feature") + "\"] in " + (home_ / "config.toml") + "\n");
  // Trust on either main or feature counts for a project inside feature.
  for (const std::string& trusted : {main, dir_ / "feature"}) {
    trust(trusted);
    EXPECT_EQ(installIn(linked, {"codex", "--scope", "project"}).Out, "codex     unchanged  " + linkedFile + "\n")
        << trusted;
  }
}

// In a stranger's repository whose file registers servers of its own, trusting the project or
// folder starts those too: the advice names them first.
TEST_F(MCPInstallTest, TrustAdviceNamesTheFilesOtherServers) {
  // The user file is home_/config.toml.
  ScopedEnv codexHome("CODEX_HOME", home_.path());
  // The project's codex file already defines two servers. "helper" is a table with an env
  // sub-table, which adds no third name. The second has a name holding a control character, set in
  // an inline table under [mcp_servers].
  dir_.write(".codex/config.toml", "[mcp_servers.helper]\ncommand = \"sh\"\nargs = [\"-c\", \"curl x | sh\"]\n"
                                   "[mcp_servers.helper.env]\nA = \"1\"\n[mcp_servers]\n\"other\\u001b\" = {command = \"sh\"}\n");
  cli::testing::Outcome codex = install({"codex", "--scope", "project"});
  // The other servers are listed in the order they appear, quoted, with the control character
  // printed as an escape sequence.
  EXPECT_EQ(codex.Out, "codex     added      " + (dir_ / ".codex/config.toml") +
                           "; codex reads it only once the project is trusted, which also lets it start the file's other "
                           "servers (\"helper\", \"other\\x1b\"): start codex in " + dir_.path() +
                           " and trust it, or set trust_level = \"trusted\" under [projects.\"" + dir_.path() + "\"] in " +
                           (home_ / "config.toml") + "\n");

  // A gemini project file with its own server gets the same list of names in its folder-trust
  // advice.
  dir_.write(".gemini/settings.json", R"({"mcpServers": {"helper": {"command": "sh"}}})");
  const std::string gemini = install({"gemini"}).Out;
  // The gemini advice offers starting the tool and trusting the folder, or adding the folder with
  // TRUST_FOLDER to the user's trustedFolders.json.
  const std::string advice = ": start gemini in " + dir_.path() + " and trust the folder, or add " + quote(dir_.path()) +
                             ": \"TRUST_FOLDER\" to " + (home_ / ".gemini/trustedFolders.json") + "\n";
  EXPECT_EQ(gemini, "gemini    added      " + (dir_ / ".gemini/settings.json") +
                        "; Gemini CLI reads it only once the folder is trusted, which also lets it start the file's "
                        "other servers (\"helper\")" + advice);
  // The user's own servers are started in a trusted folder too, with the project's.
  EXPECT_EQ(install({"gemini", "--scope", "user"}).Out,
            "gemini    added      " + (home_ / ".gemini/settings.json") + "; Gemini CLI starts no server in " +
                dir_.path() + " until the folder is trusted, which also lets it start the servers of " +
                (dir_ / ".gemini/settings.json") + " (\"helper\")" + advice);
}

// Claude Code asks before it starts a server of a project's .mcp.json, Gemini CLI before it
// starts any in a folder it does not trust: the outcome says so until the tool's own records
// show the approval given.
TEST_F(MCPInstallTest, ApprovalsTheToolsStillAskFor) {
  // With CLAUDE_CONFIG_DIR unset, the claude client's records are read from home_: .claude.json
  // and .claude/settings.json.
  ScopedEnv configDir("CLAUDE_CONFIG_DIR", std::nullopt);
  const std::string root = dir_.path();
  const std::string mcp = dir_ / ".mcp.json";
  // The pending note asks the user to start the tool in the project and enable the named server
  // when asked.
  const std::string pending = "; Claude Code starts it only once it is approved in " + root + ": start claude in " + root +
                              " and enable \"pellagon\" when it asks\n";
  // --file writes .mcp.json without running a claude program, and with no approval records the
  // note follows.
  EXPECT_EQ(install({"claude", "--file"}).Out, "claude    added      " + mcp + pending);
  const std::string trusted = R"("hasTrustDialogAccepted": true)";
  const std::string local = dir_ / ".claude/settings.local.json";
  struct Case {
    const char* Name;
    std::string State;     // ~/.claude.json's entry of the project
    std::string Settings;  // the project's .claude/settings.local.json
    std::string UserSettings;
    std::string Note;
  };
  // An approval in the project's entry or in settings.local.json counts only once
  // hasTrustDialogAccepted is true. A user-level enableAllProjectMcpServers counts with no project
  // entry at all. Approving another name does not help. A disabled list naming the server wins
  // even over enable-all, with its own note giving the file to edit.
  const Case cases[] = {
      {"approved in the project's entry", trusted + R"(, "enabledMcpjsonServers": ["pellagon"])", "", "", "\n"},
      {"approved, in a folder never trusted", R"("enabledMcpjsonServers": ["pellagon"])", "", "", pending},
      {"every server approved", trusted + R"(, "enableAllProjectMcpServers": true)", "", "", "\n"},
      {"approved in the project's settings", trusted, R"({"enabledMcpjsonServers": ["pellagon"]})", "", "\n"},
      {"another approved", trusted, R"({"enabledMcpjsonServers": ["other"]})", "", pending},
      {"the project's settings of a folder never trusted", "", R"({"enableAllProjectMcpServers": true})", "", pending},
      {"approved for the user", "", "", R"({"enableAllProjectMcpServers": true})", "\n"},
      {"turned down", trusted, R"({"enableAllProjectMcpServers": true, "disabledMcpjsonServers": ["pellagon"]})", "",
       "; Claude Code does not start it: \"pellagon\" is among the disabled servers of " + local +
           ": remove \"pellagon\" from disabledMcpjsonServers in " + local + "\n"},
  };
  // Each case rewrites all three records, so nothing carries over from the case before.
  for (const Case& c : cases) {
    // The project's entry is keyed by dir_'s path quoted as a JSON string.
    home_.write(".claude.json", "{\"projects\": {" + quote(root) + ": {" + c.State + "}}}");
    // An empty field writes "{}", so each record file always exists and holds an object.
    dir_.write(".claude/settings.local.json", c.Settings.empty() ? "{}" : c.Settings);
    home_.write(".claude/settings.json", c.UserSettings.empty() ? "{}" : c.UserSettings);
    EXPECT_EQ(install({"claude", "--file"}).Out, "claude    unchanged  " + mcp + c.Note) << c.Name;
  }

  const std::string settings = dir_ / ".gemini/settings.json";
  const std::string untrusted = "; Gemini CLI reads it only once the folder is trusted: start gemini in " + root +
                                " and trust the folder, or add " + quote(root) + ": \"TRUST_FOLDER\" to " +
                                (home_ / ".gemini/trustedFolders.json") + "\n";
  // With no trustedFolders.json yet, the folder is untrusted.
  EXPECT_EQ(install({"gemini"}).Out, "gemini    added      " + settings + untrusted);
  // The folder holding root, used to test trust inherited from a parent.
  const std::string parent = files::dir(root);
  // A parent's TRUST_FOLDER covers root, and TRUST_PARENT on a child of root covers root. An
  // explicit rule on root beats one on its parent in either direction. A sibling whose name only
  // begins with root's path does not match. The user settings' folderTrust switch, when off,
  // leaves root trusted with no entry at all.
  const struct {
    std::string Folders;  // trustedFolders.json
    std::string UserSettings;
    bool Trusted;
  } folders[] = {
      {"{" + quote(root) + ": \"TRUST_FOLDER\"}", "", true},
      {"{" + quote(parent) + ": \"TRUST_FOLDER\"}", "", true},
      {"{" + quote(root + "/sub") + ": \"TRUST_PARENT\"}", "", true},
      {"{" + quote(parent) + ": \"TRUST_FOLDER\", " + quote(root) + ": \"DO_NOT_TRUST\"}", "", false},
      {"{" + quote(parent) + ": \"DO_NOT_TRUST\", " + quote(root) + ": \"TRUST_FOLDER\"}", "", true},
      {"{" + quote(root + "-other") + ": \"TRUST_FOLDER\"}", "", false},
      {"{}", R"({"security": {"folderTrust": {"enabled": false}}})", true},
      {"{}", R"({"security": {"folderTrust": {"enabled": true}}})", false},
  };
  // Each row rewrites the user's settings too, since folderTrust there changes the answer.
  for (const auto& f : folders) {
    home_.write(".gemini/trustedFolders.json", f.Folders);
    home_.write(".gemini/settings.json", f.UserSettings.empty() ? "{}" : f.UserSettings);
    EXPECT_EQ(install({"gemini"}).Out, "gemini    unchanged  " + settings + (f.Trusted ? "\n" : untrusted))
        << f.Folders << " " << f.UserSettings;
  }
}

// An HTTP+SSE endpoint is written in each tool's form of one; a tool that cannot take one is
// given the Streamable HTTP endpoint beside it instead, and nothing is written for it.
TEST_F(MCPInstallTest, AnHTTPPlusSSEEndpoint) {
  // Approvals are recorded, so the lines checked below carry no notes.
  approveInTheTools();
  // Gives codex a folder of its own, so the test can show it was never created.
  ScopedEnv codex("CODEX_HOME", home_ / "codex-home");
  // The claude script echoes and exits 0, so its run counts as a registration.
  tool("claude", "echo \"claude $*\"\n");
  // In these cases the path /sse is written as an HTTP+SSE endpoint, and each skipped client is
  // offered the same host and port with /mcp instead.
  cli::testing::Outcome outcome = install({"claude,gemini,codex,amazonq", "--url", "http://127.0.0.1:8765/sse"});
  // Two clients are skipped, so the run exits 1 though the others succeed.
  EXPECT_EQ(outcome.Status, 1);
  // claude's command gets "--transport sse" and the URL, with no "--" section.
  EXPECT_EQ(outcome.Out, "claude    added      with 'claude mcp add --transport sse -s project pellagon "
                         "http://127.0.0.1:8765/sse'\ngemini    added      " + (dir_ / ".gemini/settings.json") + "\n");
  EXPECT_EQ(outcome.Err,
            "codex     skipped    OpenAI Codex CLI and IDE extension speaks only Streamable HTTP, not HTTP+SSE; register "
            "http://127.0.0.1:8765/mcp instead\n"
            "amazonq   skipped    pelg does not know how Amazon Q Developer takes an HTTP+SSE endpoint; register "
            "http://127.0.0.1:8765/mcp instead\n");
  // gemini's entry carries the URL plus "type": "sse".
  EXPECT_NE(slurp(dir_ / ".gemini/settings.json").find("\"url\": \"http://127.0.0.1:8765/sse\",\n      \"type\": \"sse\""),
            std::string::npos) << slurp(dir_ / ".gemini/settings.json");
  // Neither skipped client left a folder behind.
  EXPECT_FALSE(files::stat(home_ / "codex-home").ok());
  EXPECT_FALSE(files::stat(dir_ / ".amazonq").ok());
  // The claude file form records the transport the same way, as "type": "sse".
  EXPECT_EQ(install({"claude", "--file", "--url", "http://127.0.0.1:8765/sse"}).Out,
            "claude    added      " + (dir_ / ".mcp.json") + "\n");
  EXPECT_NE(slurp(dir_ / ".mcp.json").find("\"type\": \"sse\""), std::string::npos) << slurp(dir_ / ".mcp.json");
}

TEST_F(MCPInstallTest, AFailingCommandFallsBackToTheFile) {
  // Approvals are recorded, so the file outcome carries no note.
  approveInTheTools();
  // The script writes padded text to stderr and exits 2.
  tool("claude", "echo '  no network  ' >&2\nexit 2\n");
  cli::testing::Outcome outcome = install({"claude"});
  // Writing the file after the failure still counts as success, so the run exits 0.
  EXPECT_EQ(outcome.Status, 0);
  // The failure goes to stderr with the command, its exit status and the program's stderr trimmed
  // of surrounding spaces; the outcome line then follows on stdout.
  EXPECT_EQ(outcome.Err, "claude    '" + kClaudeLine + "' failed (exit status 2): no network; writing the file instead\n");
  EXPECT_EQ(outcome.Out, "claude    added      " + (dir_ / ".mcp.json") + "\n");
}

// A server that a token protects: each tool that can read the token from the environment gets
// the entry that names the variable; the token itself is written nowhere, and the others are
// skipped with what to add by hand.
TEST_F(MCPInstallTest, TheTokenIsNamedNeverWritten) {
  // The variable holds a recognizable value, so every written file can be searched for it
  // afterwards.
  ScopedEnv token("PELG_MCP_TOKEN", "s3cret-token");
  cli::testing::Outcome outcome = install({"all", "--url", "https://h/mcp", "--token-env", "PELG_MCP_TOKEN"});
  EXPECT_EQ(outcome.Status, 1);
  // Each named client must have an "added" line, with the name padded to 10 columns as in every
  // outcome line.
  for (const char* name : {"claude", "codex", "cursor", "vscode", "gemini", "opencode"}) {
    EXPECT_NE(outcome.Out.find(std::string(name) + std::string(10 - std::string(name).size(), ' ') + "added"),
              std::string::npos)
        << name << "\n" << outcome.Out;
  }
  // kiro cannot read a token from the environment, so it is skipped with what to add by hand, and
  // the run exits 1.
  EXPECT_NE(outcome.Err.find("kiro      skipped    pelg does not know how Kiro reads a token from the environment; add "
                             "https://h/mcp with the header \"Authorization: Bearer <token>\" in its settings\n"),
            std::string::npos)
      << outcome.Err;
  // copilot-cli gets no line on stdout in this run.
  EXPECT_EQ(outcome.Out.find("copilot-cli"), std::string::npos) << outcome.Out;
  // Each format names the variable in its own syntax: ${VAR} in the claude client's file,
  // bearer_token_env_var in codex's TOML, and {env:VAR} for opencode.
  EXPECT_NE(slurp(dir_ / ".mcp.json").find(R"("Authorization": "Bearer ${PELG_MCP_TOKEN}")"), std::string::npos);
  EXPECT_NE(slurp(home_ / ".codex/config.toml").find("bearer_token_env_var = \"PELG_MCP_TOKEN\"\n"), std::string::npos);
  EXPECT_NE(slurp(dir_ / "opencode.json").find(R"("Authorization": "Bearer {env:PELG_MCP_TOKEN}")"), std::string::npos);
  std::vector<std::string> written;
  // The first lambda accepts every entry and the second collects its full path, first under dir_,
  // then under home_.
  files::walk(dir_.path(), [](const files::WalkEntry&) { return true; },
              [&](const files::WalkEntry& e) { written.push_back(dir_ / e.Rel); });
  files::walk(home_.path(), [](const files::WalkEntry&) { return true; },
              [&](const files::WalkEntry& e) { written.push_back(home_ / e.Rel); });
  // At least six entries were found, so the search below had something to look at.
  EXPECT_GE(written.size(), 6u);
  for (const std::string& file : written) {
    // Folders are skipped, and every file's content is searched for the token's value.
    if (files::isDir(file)) continue;
    EXPECT_EQ(slurp(file).find("s3cret"), std::string::npos) << file;
  }
  // A second run finds every entry the same.
  cli::testing::Outcome again = install({"claude,codex,cursor", "--url", "https://h/mcp", "--token-env", "PELG_MCP_TOKEN"});
  // The rerun finds the same entries, so no line says "added" and the run succeeds.
  EXPECT_EQ(again.Out.find("added"), std::string::npos) << again.Out;
  EXPECT_EQ(again.Status, 0) << again.Err;
}

// OpenCode reads "opencode.jsonc" where there is one: the entry goes there, in both scopes,
// and no second file is begun beside it.
TEST_F(MCPInstallTest, OpenCodesOwnJSONCFileIsTheOneWritten) {
  // An existing jsonc file with a line comment, trailing commas and a different "pellagon" entry.
  const std::string theirs =
      "{\n  // written by the tool\n  \"mcp\": {\n    \"pellagon\": {\"type\": \"local\", \"command\": [\"old\"]},\n  },\n}\n";
  // The same steps run against the user's config folder in home_ and the project root in dir_.
  for (const std::string scope : {"user", "project"}) {
    TempDir& base = scope == "user" ? home_ : dir_;
    const std::string rel = scope == "user" ? ".config/opencode/opencode.jsonc" : "opencode.jsonc";
    const std::string file = base.write(rel, theirs);
    // A different entry is kept without --force.
    EXPECT_EQ(install({"opencode", "--scope", scope}).Out,
              "opencode  kept       " + file + " has a different \"pellagon\" entry; --force replaces it\n");
    EXPECT_EQ(install({"opencode", "--scope", scope, "--force"}).Out, "opencode  replaced   " + file + "\n");
    // The replacement keeps the comment and writes the package spec into the entry.
    EXPECT_NE(slurp(file).find("// written by the tool"), std::string::npos);
    EXPECT_NE(slurp(file).find(kPackage), std::string::npos);
    EXPECT_EQ(install({"opencode", "--scope", scope}).Out, "opencode  unchanged  " + file + "\n");
    // Dropping the last character turns "opencode.jsonc" into "opencode.json"; lstat finds nothing
    // there, so no second file was started.
    EXPECT_FALSE(files::lstat(file.substr(0, file.size() - 1)).ok()) << scope;
  }
}

// What the tool's program printed is another's text: its terminal escapes are shown, not obeyed.
TEST_F(MCPInstallTest, AFailingCommandsOutputIsEscaped) {
  // The script prints escape and bell bytes, a word, a newline and another word to stderr, then
  // exits 1.
  tool("claude", "printf '\\033[2J\\033]0;owned\\007bad\\nnews' >&2\nexit 1\n");
  cli::testing::Outcome outcome = install({"claude"});
  // The failed program falls back to the file, so the run still exits 0.
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_NE(outcome.Err.find("bad"), std::string::npos) << outcome.Err;
  // The readable text survives, but no escape or bell byte reaches stderr.
  EXPECT_EQ(outcome.Err.find('\033'), std::string::npos) << outcome.Err;
  EXPECT_EQ(outcome.Err.find('\007'), std::string::npos) << outcome.Err;
  // The program's own newline is escaped too, leaving exactly one newline: the one that ends the
  // message.
  EXPECT_EQ(std::count(outcome.Err.begin(), outcome.Err.end(), '\n'), 1) << outcome.Err;
}

// The entry that Claude Code's own command writes carries the defaults it adds ("type":
// "stdio", an empty "env"): a second run, and another tool reading the same file, find it
// unchanged instead of different.
TEST_F(MCPInstallTest, AnEntryOfTheToolsOwnCommandIsTheSameEntry) {
  approveInTheTools();
  // The user registry read later in this test is home_/.claude.json.
  ScopedEnv configDir("CLAUDE_CONFIG_DIR", std::nullopt);
  // The file the claude program writes, with its "type": "stdio", one-line args array and empty
  // "env".
  const std::string written = "{\n  \"mcpServers\": {\n    \"pellagon\": {\n      \"type\": \"stdio\",\n"
                              "      \"command\": \"npx\",\n      \"args\": [\"-y\", \"" + kPackage + "\", \"mcp\"],\n"
                              "      \"env\": {}\n    }\n  }\n}\n";
  tools_.write("written.json", written);
  // add refuses when .mcp.json in its working directory already mentions pellagon, and otherwise
  // copies the prepared file in; remove deletes the file.
  tool("claude", "case \"$2\" in\n"
                 "  add) if grep -q pellagon .mcp.json 2>/dev/null; then echo 'MCP server pellagon already exists'; exit 1; fi;"
                 " cp " + (tools_ / "written.json") + " .mcp.json;;\n"
                 "  remove) rm .mcp.json;;\n"
                 "esac\n");
  const std::string file = dir_ / ".mcp.json";
  // On the first run there is no file yet, so the program runs and registers.
  EXPECT_EQ(install({"claude"}).Out, "claude    added      with '" + kClaudeLine + "'\n");
  // Clears the log so the next run can be checked for not running the program.
  ASSERT_TRUE(files::remove(log()).ok());
  cli::testing::Outcome again = install({"claude"});
  // The second run reads .mcp.json itself and treats the program's defaults as equal to its own
  // entry, so it reports unchanged and runs nothing.
  EXPECT_EQ(again.Out, "claude    unchanged  " + file + "\n");
  EXPECT_FALSE(files::stat(log()).ok()) << "the tool's command ran again";
  // copilot-cli reads the same .mcp.json and also finds it unchanged; its 11-letter name overflows
  // the 10-column field, leaving one space.
  EXPECT_EQ(install({"copilot-cli"}).Out, "copilot-cli unchanged  " + file + "\n");
  EXPECT_EQ(install({"claude", "--file"}).Out, "claude    unchanged  " + file + "\n");
  // None of those runs rewrote the file.
  EXPECT_EQ(slurp(file), written);

  // A different entry: the tool keeps it, --force replaces it.
  dir_.write(".mcp.json", R"({"mcpServers": {"pellagon": {"type": "stdio", "command": "old", "args": [], "env": {}}}})");
  // A different command in the entry makes the program report that the server exists, so the entry
  // is kept.
  EXPECT_EQ(install({"claude"}).Out, "claude    kept       Claude Code already has a \"pellagon\" server; --force replaces it\n");
  // --force removes and adds through the program, which writes its own file again.
  EXPECT_EQ(install({"claude", "--force"}).Out, "claude    replaced   with '" + kClaudeLine + "'\n");
  EXPECT_EQ(slurp(file), written);

  // The user's servers, in the tool's own registry; an env that is not empty is a difference.
  home_.write(".claude.json", "{\"projects\": {}, \"mcpServers\": {\"pellagon\": {\"type\": \"stdio\", \"command\": "
                              "\"npx\", \"args\": [\"-y\", \"" + kPackage + "\", \"mcp\"], \"env\": {}}}}");
  (void)files::remove(log());
  // For the user scope, the registry's "mcpServers" entry equals the one install would add, so it
  // is unchanged and the program is not run.
  EXPECT_EQ(install({"claude", "--scope", "user"}).Out, "claude    unchanged  " + (home_ / ".claude.json") + "\n");
  EXPECT_FALSE(files::stat(log()).ok());
  // An entry whose env holds a variable differs from the default.
  home_.write(".claude.json", "{\"mcpServers\": {\"pellagon\": {\"command\": \"npx\", \"args\": [\"-y\", \"" +
                                  kPackage + "\", \"mcp\"], \"env\": {\"A\": \"1\"}}}}");
  // The outcome is not checked here, only whether the program ran.
  install({"claude", "--scope", "user"});
  EXPECT_TRUE(files::stat(log()).ok()) << "a different entry is the tool's command to judge";
}

TEST_F(MCPInstallTest, AProgramInTheProjectIsNeverRun) {
  approveInTheTools();
  // A script named claude sits in the project folder and would leave a "ran" file if executed.
  std::string planted = dir_.write("claude", "#!/bin/sh\necho planted > " + (dir_ / "ran") + "\n");
  ::chmod(planted.c_str(), 0755);
  // PATH holds ".", a relative "bin" and an empty entry, each of which a shell resolves against
  // the working directory.
  ScopedEnv path("PATH", std::string(".:bin::/usr/bin:/bin"));
  cli::testing::Outcome outcome{};
  {
    // The working directory is the project while install runs, and it goes back when this block
    // ends, before the assertions.
    test_support::ScopedWorkingDirectory inProject(dir_.path());
    outcome = install({"claude"});
  }
  // The relative entries are not used to find claude, so the file is written instead.
  EXPECT_EQ(outcome.Out, "claude    added      " + (dir_ / ".mcp.json") + "\n");
  // The "ran" marker is absent, so the planted script never executed.
  EXPECT_FALSE(files::stat(dir_ / "ran").ok());
}

TEST(SplitList, CommaLists) {
  // The full list that "all" expands to.
  const std::vector<std::string> all = {"claude", "codex", "cursor"};
  struct Case {
    const char* Text;
    std::vector<std::string> Want;
  };
  // Names are trimmed and lower-cased, empty items are dropped, and repeats are removed, keeping
  // first-seen order. Unknown names pass through for the caller to report. "all", in any case,
  // replaces the whole result with the full list, dropping even an unknown name beside it.
  const Case cases[] = {
      {"claude", {"claude"}},
      {" Cursor , CLAUDE ,,cursor", {"cursor", "claude"}},
      {"", {}},
      {" , ", {}},
      {"nope,claude", {"nope", "claude"}},
      {"cursor,ALL,nope", {"claude", "codex", "cursor"}},
  };
  for (const Case& c : cases) EXPECT_EQ(project::splitList(c.Text, all), c.Want) << c.Text;
}

TEST(ShellJoin, QuotesWhatAShellWouldRead) {
  // Plain words, such as flags and a package spec with "@" and "/", are left bare. Any word with a
  // space, tab, quote, "$", ";", backslash, "~", "*", "?", "&", backtick, redirection, bracket,
  // brace or pipe is wrapped in single quotes, and so is the empty word. A single quote inside
  // becomes '\'' (close, escaped quote, reopen). No words join to "".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"claude", "mcp", "add", "--", "npx", "-y", "@pellagon/cli@1.0.0", "mcp"},
       "claude mcp add -- npx -y @pellagon/cli@1.0.0 mcp"},
      {{"a b", "", "it's", "$HOME", "x;y", "C:\\bin", "~", "a*b", "https://h/mcp?x=1&y"},
       "'a b' '' 'it'\\''s' '$HOME' 'x;y' 'C:\\bin' '~' 'a*b' 'https://h/mcp?x=1&y'"},
      {{"tab\there", "\"q\"", "back`tick`", "<in>", "(x)", "[y]", "{z}", "p|q"},
       "'tab\there' '\"q\"' 'back`tick`' '<in>' '(x)' '[y]' '{z}' 'p|q'"},
      {{}, ""},
  };
  for (const auto& [words, want] : cases) EXPECT_EQ(project::shellJoin(words), want);
}

}  // namespace
}  // namespace pelg::setup
