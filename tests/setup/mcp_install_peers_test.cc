// mcp install against the AI coding tools' real programs, from the npm
// registry at pinned versions: their own registration commands as mcp install
// runs them, and their reading of the files that mcp install merges.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clients/config_merge.h"
#include "clients/tool_approval.h"
#include "command_support.h"
#include "values/json.h"
#include "npm_package.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "scoped_env.h"
#include "setup/doctor.h"
#include "setup/setup_commands.h"

namespace pelg::setup {
namespace {

using cli::testing::slurp;
using cli::testing::TempDir;
using test_support::ScopedEnv;

const std::vector<std::string> kPeerPackages = {"@anthropic-ai/claude-code@2.1.351", "@openai/codex@0.177.3"};

// What a program prints, errors included, run in dir: the program found on the
// search path, then "[<why it failed>]" when it did not end well.
std::string programSays(const std::string& dir, const std::string& searchPath, const std::string& command,
                        const std::vector<std::string>& words,
                        std::chrono::milliseconds timeout = process::RunOptions().Timeout) {
  process::RunOptions options;
  options.Dir = dir;
  options.ErrorsInOutput = true;
  options.Timeout = timeout;
  auto program = process::findProgram(command, searchPath);
  if (!program) return program.error().message();
  auto finished = process::run(*program, words, options);
  if (!finished) return finished.error().message();
  return finished->Out + (finished->ok() ? "" : "[" + finished->outcome().error().message() + "]");
}

// The folders of the programs' commands ("a:b", a search path), installed once
// (npm_package.h); or why they could not be.
Result<std::string> installPeers() {
  auto folders = test_support::npmPackages(kPeerPackages);
  if (!folders) return folders.error();
  std::string path;
  for (const std::string& folder : *folders) path += (path.empty() ? "" : ":") + folder + "/node_modules/.bin";
  for (const char* program : {"claude", "codex"}) {
    if (!process::findProgram(program, path)) return Error(std::string("npm installed no ") + program + " program");
  }
  return path;
}

const std::string kPeersPackage = "@pellagon/cli@" + std::string(project::kReleaseVersion);
const std::string kKeptByCodex =
    "codex     kept       OpenAI Codex CLI and IDE extension already has a \"pellagon\" server; --force replaces it\n";

class PeerToolsTest : public cli::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    auto peers = installPeers();
    if (!peers) GTEST_SKIP() << peers.error().message();
    peerPath_ = *peers;
  }

  // The programs' folders, then the system's: the search path their commands run with.
  std::string searchPath() const { return peerPath_ + ":/usr/bin:/bin"; }

  cli::testing::Outcome install(const std::string& root, const std::vector<std::string>& words) {
    std::istringstream in;
    std::ostringstream out, err;
    project::Invocation invocation{"pelg", &in, &out, &err, root, "", ""};
    int status = mcpInstall(invocation, words);
    return {status, out.str(), err.str()};
  }

  // What the tool's own program prints, run in the directory.
  std::string tool(const std::string& dir, const std::vector<std::string>& words) {
    return programSays(dir, peerPath_, words.front(), {words.begin() + 1, words.end()});
  }

 private:
  std::string peerPath_;
};

TEST_F(PeerToolsTest, ClaudeRegistersThroughItsOwnCommandAndReadsOurFile) {
  TempDir home;
  home.write(".claude/settings.json", R"({"enableAllProjectMcpServers": true})");
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv pathEnv("PATH", searchPath());
  ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  const std::string line = "claude mcp add -s project pellagon -- npx -y " + kPeersPackage + " mcp";

  cli::testing::Outcome added = install(dir_.path(), {"claude"});
  EXPECT_EQ(added.Status, 0) << added.Err;
  EXPECT_EQ(added.Out, "claude    added      with '" + line + "'\n");
  auto written = ParseJSON(slurp(dir_ / ".mcp.json"));
  ASSERT_TRUE(written.ok()) << slurp(dir_ / ".mcp.json");
  Value entry = written->asObject().obj("mcpServers")->valueOrNull("pellagon");
  EXPECT_EQ(writeJSON(entry.asObject().valueOrNull("args")), "[\"-y\",\"" + kPeersPackage + "\",\"mcp\"]");

  // What the tool wrote is the entry of a second run, and of copilot-cli's reading of the file.
  cli::testing::Outcome again = install(dir_.path(), {"claude"});
  EXPECT_EQ(again.Status, 0);
  EXPECT_EQ(again.Out, "claude    unchanged  " + (dir_ / ".mcp.json") + "\n");
  EXPECT_EQ(install(dir_.path(), {"copilot-cli"}).Out, "copilot-cli unchanged  " + (dir_ / ".mcp.json") + "\n");
  // A different registration: the tool answers "already exists", and --force replaces it.
  ASSERT_EQ(tool(dir_.path(), {"claude", "mcp", "remove", "-s", "project", "pellagon"}).find("["), std::string::npos);
  tool(dir_.path(), {"claude", "mcp", "add", "-s", "project", "pellagon", "--", "old"});
  cli::testing::Outcome kept = install(dir_.path(), {"claude"});
  EXPECT_EQ(kept.Status, 0);
  EXPECT_EQ(kept.Out, "claude    kept       Claude Code already has a \"pellagon\" server; --force replaces it\n");
  cli::testing::Outcome forced = install(dir_.path(), {"claude", "--force"});
  EXPECT_EQ(forced.Out, "claude    replaced   with '" + line + "'\n") << forced.Err;
  EXPECT_NE(tool(dir_.path(), {"claude", "mcp", "get", "pellagon"}).find("Args: -y " + kPeersPackage + " mcp"),
            std::string::npos);

  // The file that mcp install merges by itself, beside a server of the user's, is what the tool reads.
  TempDir other;
  // Begun with a byte-order mark, which the tool reads past.
  other.write(".mcp.json", "\xEF\xBB\xBF{\"mcpServers\": {\"mine\": {\"command\": \"/bin/true\", \"args\": []}}}\n");
  cli::testing::Outcome merged = install(other.path(), {"claude", "--file", "--url", "http://127.0.0.1:9/mcp"});
  EXPECT_EQ(merged.Out, "claude    added      " + (other / ".mcp.json") + "\n");
  std::string shown = tool(other.path(), {"claude", "mcp", "get", "pellagon"});
  EXPECT_NE(shown.find("Type: http"), std::string::npos) << shown;
  EXPECT_NE(shown.find("URL: http://127.0.0.1:9/mcp"), std::string::npos) << shown;
  EXPECT_NE(tool(other.path(), {"claude", "mcp", "get", "mine"}).find("Command: /bin/true"), std::string::npos);
}

// The registrations doctor finds, as "check detail" lines.
std::vector<std::string> doctorFinds(const std::string& root) {
  ScopedEnv offline("PELG_NO_NETWORK", "1");
  std::istringstream in;
  std::ostringstream out, err;
  project::Invocation invocation{"pelg", &in, &out, &err, root, "", ""};
  std::vector<std::string> found;
  for (const Diagnosis& d : diagnose(invocation, {})) {
    if (d.Check.rfind("MCP", 0) == 0) found.push_back(d.Check + " " + d.Detail);
  }
  return found;
}

// What the tools' own commands wrote where mcp install ran them, doctor finds.
TEST_F(PeerToolsTest, DoctorFindsWhatClaudeCodesOwnCommandRegistered) {
  TempDir home;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv pathEnv("PATH", searchPath());
  ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  ScopedEnv configDir("CLAUDE_CONFIG_DIR", std::nullopt);
  ScopedEnv codexHome("CODEX_HOME", std::nullopt);
  const std::string file = home / ".claude.json";

  cli::testing::Outcome user = install(dir_.path(), {"claude", "--scope", "user"});
  ASSERT_EQ(user.Status, 0) << user.Err;
  ASSERT_NE(user.Out.find("added      with 'claude mcp add -s user pellagon"), std::string::npos) << user.Out;
  EXPECT_EQ(doctorFinds(dir_.path()), std::vector<std::string>{"MCP: claude " + file});
  ASSERT_EQ(tool(dir_.path(), {"claude", "mcp", "remove", "-s", "user", "pellagon"}).find('['), std::string::npos);
  EXPECT_EQ(doctorFinds(dir_.path()),
            std::vector<std::string>{"MCP no AI tool is configured to use the pellagon MCP server"});

  cli::testing::Outcome local = install(dir_.path(), {"claude", "--scope", "local"});
  ASSERT_EQ(local.Status, 0) << local.Err;
  EXPECT_EQ(doctorFinds(dir_.path()), std::vector<std::string>{"MCP: claude " + file + " (local scope)"});
  // The local scope is the project's own: another project does not see it.
  TempDir other;
  EXPECT_EQ(doctorFinds(other.path()),
            std::vector<std::string>{"MCP no AI tool is configured to use the pellagon MCP server"});
}

TEST_F(PeerToolsTest, CodexReadsTheTableWeMergeAndRegistersItself) {
  TempDir home, codexHome;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv codexEnv("CODEX_HOME", codexHome.path());
  ScopedEnv pathEnv("PATH", searchPath());
  const std::string config = codexHome / "config.toml";
  codexHome.write("config.toml", "# mine\r\nmodel = \"o3\"\r\n\r\n[profiles.x]\r\nmodel = \"y\"\r\n");

  cli::testing::Outcome merged = install(dir_.path(), {"codex", "--file"});
  EXPECT_EQ(merged.Out, "codex     added      " + config + "\n") << merged.Err;
  EXPECT_TRUE(slurp(config).starts_with("# mine\r\nmodel = \"o3\"\r\n\r\n[profiles.x]\r\n"));
  std::string shown = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  EXPECT_NE(shown.find("command: npx"), std::string::npos) << shown;
  EXPECT_NE(shown.find("args: -y " + kPeersPackage + " mcp"), std::string::npos) << shown;
  EXPECT_EQ(install(dir_.path(), {"codex", "--file"}).Out, "codex     unchanged  " + config + "\n");

  // Through its own command, which would overwrite a different registration of
  // the same name: that one is kept unless --force.
  cli::testing::Outcome kept = install(dir_.path(), {"codex", "--url", "https://rules.example.com/mcp"});
  EXPECT_EQ(kept.Out, kKeptByCodex) << kept.Err;
  EXPECT_NE(tool(dir_.path(), {"codex", "mcp", "get", "pellagon"}).find("command: npx"), std::string::npos);
  cli::testing::Outcome own = install(dir_.path(), {"codex", "--url", "https://rules.example.com/mcp", "--force"});
  EXPECT_EQ(own.Out, "codex     replaced   with 'codex mcp add pellagon --url https://rules.example.com/mcp'\n")
      << own.Err;
  shown = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  EXPECT_NE(shown.find("https://rules.example.com/mcp"), std::string::npos) << shown;
  // What the tool wrote is what it would write again.
  const std::string written = slurp(config);
  EXPECT_EQ(install(dir_.path(), {"codex", "--url", "https://rules.example.com/mcp"}).Out,
            "codex     unchanged  " + config + "\n");
  EXPECT_EQ(slurp(config), written);
  // And a later merge finds the table that the tool wrote as the one it would write.
  cli::testing::Outcome after = install(dir_.path(), {"codex", "--file", "--url", "https://rules.example.com/mcp"});
  EXPECT_EQ(after.Out, "codex     unchanged  " + config + "\n") << slurp(config);
}

// A project's own file, which the tool reads once the user trusts the project.
TEST_F(PeerToolsTest, CodexReadsTheProjectFileWeMerge) {
  TempDir home, codexHome;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv codexEnv("CODEX_HOME", codexHome.path());
  ScopedEnv pathEnv("PATH", searchPath());
  const std::string config = dir_ / ".codex/config.toml";
  dir_.write(".codex/config.toml", "# ours\r\n[mcp_servers.mine]\r\ncommand = \"/bin/true\"\r\n");

  // Until the project is trusted the tool shows no server of the file, and the outcome says so.
  // Trusting it would start the file's own server too: that is named first.
  const std::string untrusted = "; codex reads it only once the project is trusted, which also lets it start the "
                                "file's other servers (\"mine\"): start codex in " + dir_.path() +
                                " and trust it, or set trust_level = \"trusted\" under [projects." +
                                clients::tomlString(dir_.path()) + "] in " + (codexHome / "config.toml") + "\n";
  cli::testing::Outcome added = install(dir_.path(), {"codex", "--scope", "project"});
  EXPECT_EQ(added.Status, 0) << added.Err;
  EXPECT_EQ(added.Out, "codex     added      " + config + untrusted) << added.Err;
  EXPECT_TRUE(slurp(config).starts_with("# ours\r\n[mcp_servers.mine]\r\ncommand = \"/bin/true\"\r\n\r\n"));
  EXPECT_FALSE(files::stat(codexHome / "config.toml").ok()) << "the user's file is not touched";
  EXPECT_EQ(install(dir_.path(), {"codex", "--scope", "project", "--file"}).Out, "codex     unchanged  " + config + untrusted);
  EXPECT_EQ(doctorFinds(dir_.path()),
            std::vector<std::string>{"MCP: codex " + config + ": codex reads it only once the project is trusted, which "
                                     "also lets it start the file's other servers (\"mine\")"});
  std::string hidden = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  EXPECT_EQ(hidden.find("command: npx"), std::string::npos) << hidden;

  codexHome.write("config.toml", "[projects." + clients::tomlString(dir_.path()) + "]\ntrust_level = \"trusted\"\n");
  EXPECT_EQ(install(dir_.path(), {"codex", "--scope", "project"}).Out, "codex     unchanged  " + config + "\n");
  EXPECT_EQ(doctorFinds(dir_.path()), std::vector<std::string>{"MCP: codex " + config});
  std::string shown = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  EXPECT_NE(shown.find("command: npx"), std::string::npos) << shown;
  EXPECT_NE(shown.find("args: -y " + kPeersPackage + " mcp"), std::string::npos) << shown;
  shown = tool(dir_.path(), {"codex", "mcp", "get", "mine"});
  EXPECT_NE(shown.find("command: /bin/true"), std::string::npos) << shown;
}

// An entry the tool's own command wrote, and the same in another spelling that the tool
// reads as the same, is found unchanged; one that differs is replaced, and said so.
TEST_F(PeerToolsTest, CodexOutcomesOfItsOwnCommand) {
  TempDir home, codexHome;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv codexEnv("CODEX_HOME", codexHome.path());
  ScopedEnv pathEnv("PATH", searchPath());
  const std::string config = codexHome / "config.toml";
  const std::string line = "codex mcp add pellagon -- npx -y " + kPeersPackage + " mcp";

  EXPECT_EQ(install(dir_.path(), {"codex"}).Out, "codex     added      with '" + line + "'\n");
  const std::string written = slurp(config);
  EXPECT_EQ(install(dir_.path(), {"codex"}).Out, "codex     unchanged  " + config + "\n");
  EXPECT_EQ(slurp(config), written);

  const std::string quoted = "[mcp_servers.\"pellagon\"]\ncommand = 'npx'\nargs = [\n  \"-y\",\n  \"" + kPeersPackage +
                             "\",  # pinned\n  \"mcp\",\n]\n";
  codexHome.write("config.toml", quoted);
  std::string shown = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  ASSERT_NE(shown.find("args: -y " + kPeersPackage + " mcp"), std::string::npos) << shown;
  EXPECT_EQ(install(dir_.path(), {"codex"}).Out, "codex     unchanged  " + config + "\n");
  EXPECT_EQ(slurp(config), quoted);

  cli::testing::Outcome replaced = install(dir_.path(), {"codex", "--url", "https://rules.example.com/mcp", "--force"});
  EXPECT_EQ(replaced.Out, "codex     replaced   with 'codex mcp add pellagon --url https://rules.example.com/mcp'\n")
      << replaced.Err;
  shown = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  EXPECT_NE(shown.find("https://rules.example.com/mcp"), std::string::npos) << shown;
}

// A server that a token protects, registered through the tools' own commands: the entry names
// the variable, and each tool shows the header or variable it will send.
TEST_F(PeerToolsTest, TheTokenVariableThroughTheToolsOwnCommands) {
  TempDir home, codexHome;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv codexEnv("CODEX_HOME", codexHome.path());
  ScopedEnv pathEnv("PATH", searchPath());
  ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  ScopedEnv token("PELG_MCP_TOKEN", "s3cret");
  home.write(".claude/settings.json", R"({"enableAllProjectMcpServers": true})");
  const std::vector<std::string> words = {"claude,codex", "--url", "http://127.0.0.1:9/mcp", "--token-env",
                                          "PELG_MCP_TOKEN"};
  cli::testing::Outcome added = install(dir_.path(), words);
  EXPECT_EQ(added.Status, 0) << added.Err;
  EXPECT_NE(added.Out.find("claude    added      with 'claude mcp add"), std::string::npos) << added.Out << added.Err;
  EXPECT_NE(added.Out.find("codex     added      with 'codex mcp add"), std::string::npos) << added.Out << added.Err;
  std::string claude = tool(dir_.path(), {"claude", "mcp", "get", "pellagon"});
  EXPECT_NE(claude.find("Authorization: Bearer"), std::string::npos) << claude;
  std::string codex = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  EXPECT_NE(codex.find("PELG_MCP_TOKEN"), std::string::npos) << codex;
  EXPECT_EQ(slurp(dir_ / ".mcp.json").find("s3cret"), std::string::npos);
  EXPECT_EQ(slurp(codexHome / "config.toml").find("s3cret"), std::string::npos);
  // What the tools wrote is what a second run would write.
  cli::testing::Outcome again = install(dir_.path(), words);
  EXPECT_EQ(again.Out, "claude    unchanged  " + (dir_ / ".mcp.json") + "\ncodex     unchanged  " +
                           (codexHome / "config.toml") + "\n")
      << again.Err;
}

TEST_F(PeerToolsTest, CodexKeepsARegistrationOfItsOwnThatDiffers) {
  TempDir home, codexHome;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv codexEnv("CODEX_HOME", codexHome.path());
  ScopedEnv pathEnv("PATH", searchPath());
  std::string added = tool(dir_.path(), {"codex", "mcp", "add", "pellagon", "--", "pelg", "mcp", "--read-only"});
  ASSERT_EQ(added.find('['), std::string::npos) << added;

  cli::testing::Outcome kept = install(dir_.path(), {"codex", "--command", "binary"});
  EXPECT_EQ(kept.Status, 0);
  EXPECT_EQ(kept.Out, kKeptByCodex) << kept.Err;
  std::string shown = tool(dir_.path(), {"codex", "mcp", "get", "pellagon"});
  EXPECT_NE(shown.find("args: mcp --read-only"), std::string::npos) << shown;
}

// The four tools' programs on PATH (from the folders their packages were installed in), in a
// home and codex home of their own, with the tools' own network traffic and relaunch off.
struct PeerToolsHome {
  explicit PeerToolsHome(const std::vector<std::string>& folders) : Path(pathOf(folders)) {}
  static std::string pathOf(const std::vector<std::string>& folders) {
    std::string path;
    for (const std::string& folder : folders) path += folder + "/node_modules/.bin:";
    return path + "/usr/bin:/bin";
  }
  std::string Path;
  TempDir Work, Home, CodexHome;
  ScopedEnv HomeEnv{"HOME", Home.path()};
  ScopedEnv CodexEnv{"CODEX_HOME", CodexHome.path()};
  ScopedEnv ConfigDir{"CLAUDE_CONFIG_DIR", std::nullopt};
  ScopedEnv PathEnv{"PATH", Path};
  ScopedEnv Quiet{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
  ScopedEnv Relaunch{"GEMINI_CLI_NO_RELAUNCH", "true"};
};

// What mcp install and doctor say a tool waits for, or will not read, is what the tool itself
// shows: codex's trust of the work tree above a project, Claude Code's approval of a project's
// server, Gemini CLI's folder trust, and each tool's form of an HTTP+SSE endpoint and of an
// entry its own command wrote.
TEST(PeerToolsAgree, OnWhatTheyWaitForAndRead) {
  test_support::NpmInstall forGemini;
  forGemini.NodeMajor = 20;
  auto folders = test_support::npmPackages({kPeerPackages[0], kPeerPackages[1], "opencode-ai@1.19.5"});
  if (!folders) GTEST_SKIP() << folders.error().message();
  auto gemini = test_support::npmPackage("@google/gemini-cli@0.72.0", forGemini);
  if (!gemini) GTEST_SKIP() << gemini.error().message();
  folders->push_back(*gemini);
  PeerToolsHome tools(*folders);
  const std::string& path = tools.Path;
  TempDir& work = tools.Work;
  TempDir& home = tools.Home;
  TempDir& codexHome = tools.CodexHome;
  auto tool = [&](const std::string& dir, const std::vector<std::string>& words) {
    return programSays(dir, path, words.front(), {words.begin() + 1, words.end()}, std::chrono::seconds(300));
  };
  auto install = [&](const std::string& dir, const std::vector<std::string>& words) {
    std::istringstream in;
    std::ostringstream out, err;
    project::Invocation invocation{"pelg", &in, &out, &err, dir, "", ""};
    int status = mcpInstall(invocation, words);
    return cli::testing::Outcome{status, out.str(), err.str()};
  };

  // Codex, in a sub-folder of a git work tree whose top the user trusted.
  work.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  const std::string shop = work / "repo/apps/shop";
  ASSERT_TRUE(files::mkdirAll(shop).ok());
  cli::testing::Outcome waiting = install(shop, {"codex", "--scope", "project"});
  EXPECT_NE(waiting.Out.find("; codex reads it only once the project is trusted"), std::string::npos) << waiting.Out;
  EXPECT_EQ(tool(shop, {"codex", "mcp", "get", "pellagon"}).find("command: npx"), std::string::npos);
  codexHome.write("config.toml", "[projects." + clients::tomlString(work / "repo") + "]\ntrust_level = \"trusted\"\n");
  EXPECT_NE(tool(shop, {"codex", "mcp", "get", "pellagon"}).find("command: npx"), std::string::npos);
  EXPECT_EQ(install(shop, {"codex", "--scope", "project"}).Out,
            "codex     unchanged  " + shop + "/.codex/config.toml\n");

  // Claude Code's approval of the project's server, where the tool records it.
  const std::string root = work / "p";
  ASSERT_TRUE(files::mkdirAll(root).ok());
  cli::testing::Outcome claude = install(root, {"claude", "--file"});
  EXPECT_NE(claude.Out.find("; Claude Code starts it only once it is approved in " + root), std::string::npos) << claude.Out;
  EXPECT_NE(tool(root, {"claude", "mcp", "list"}).find("Pending approval"), std::string::npos);
  home.write(".claude.json", "{\"hasCompletedOnboarding\": true, \"projects\": {" + quote(root) +
                                 ": {\"hasTrustDialogAccepted\": true}}}");
  work.write("p/.claude/settings.local.json", R"({"enabledMcpjsonServers": ["pellagon"], "disabledMcpjsonServers": []})");
  std::string listed = tool(root, {"claude", "mcp", "list"});
  EXPECT_EQ(listed.find("Pending approval"), std::string::npos) << listed;
  EXPECT_NE(listed.find("pellagon"), std::string::npos) << listed;
  EXPECT_EQ(install(root, {"claude", "--file"}).Out, "claude    unchanged  " + root + "/.mcp.json\n");

  // Gemini CLI's trust of the folder, for the user's servers too.
  cli::testing::Outcome untrusted = install(root, {"gemini"});
  EXPECT_NE(untrusted.Out.find("; Gemini CLI reads it only once the folder is trusted"), std::string::npos)
      << untrusted.Out;
  EXPECT_NE(tool(root, {"gemini", "mcp", "list"}).find("untrusted"), std::string::npos);
  home.write(".gemini/trustedFolders.json", "{" + quote(work.path()) + ": \"TRUST_FOLDER\"}");
  EXPECT_EQ(tool(root, {"gemini", "mcp", "list"}).find("untrusted"), std::string::npos);
  EXPECT_EQ(install(root, {"gemini"}).Out, "gemini    unchanged  " + root + "/.gemini/settings.json\n");

  // An HTTP+SSE endpoint in each tool's own form: what its command writes is what pelg writes.
  const std::string sse = "http://127.0.0.1:9/sse";
  const std::string other = work / "sse";
  ASSERT_TRUE(files::mkdirAll(other).ok());
  home.write(".gemini/trustedFolders.json", "{" + quote(work.path()) + ": \"TRUST_FOLDER\"}");
  std::string added = tool(other, {"gemini", "mcp", "add", "-t", "sse", "-s", "project", "pellagon", sse});
  EXPECT_EQ(added.find('['), std::string::npos) << added;
  EXPECT_EQ(install(other, {"gemini", "--url", sse}).Out, "gemini    unchanged  " + other + "/.gemini/settings.json\n");
  added = tool(other, {"claude", "mcp", "add", "--transport", "sse", "-s", "project", "pellagon", sse});
  EXPECT_EQ(added.find('['), std::string::npos) << added;
  EXPECT_EQ(install(other, {"claude", "--file", "--url", sse}).Out.substr(0, 20), "claude    unchanged ");
  cli::testing::Outcome codexSSE = install(other, {"codex", "--url", sse});
  EXPECT_EQ(codexSSE.Status, 1);
  EXPECT_NE(codexSSE.Err.find("register http://127.0.0.1:9/mcp instead"), std::string::npos) << codexSSE.Err;

  // OpenCode's own command writes the entry without "enabled": the same entry.
  const std::string opencode = work / "oc";
  work.write("oc/opencode.json", "{}\n");
  std::string ocAdded = tool(opencode, {"opencode", "mcp", "add", "pellagon", "--", "npx", "-y", kPeersPackage, "mcp"});
  EXPECT_EQ(ocAdded.find("[exit"), std::string::npos) << ocAdded;
  EXPECT_EQ(install(opencode, {"opencode", "--scope", "user"}).Out,
            "opencode  unchanged  " + (home / ".config/opencode/opencode.jsonc") + "\n");
}

// A build from source, registered by init with its own path: each tool starts it and shows it
// connected (once the tool's own approval of a project's servers is given, as its user gives
// it when asked), doctor finds every entry sound, and warns of each once the program is gone.
TEST(BuildFromSource, RegistersItselfWithEveryTool) {
  // The Gemini CLI runs on a later Node.js than the others: without one, the others are
  // judged, and the test then skips for it.
  test_support::NpmInstall forGemini;
  forGemini.NodeMajor = 20;
  auto geminiFolder = test_support::npmPackage("@google/gemini-cli@0.72.0", forGemini);
  auto folders = test_support::npmPackages({kPeerPackages[0], kPeerPackages[1], "opencode-ai@1.19.5"});
  if (!folders) GTEST_SKIP() << folders.error().message();
  if (geminiFolder) folders->push_back(*geminiFolder);
  PeerToolsHome tools(*folders);
  const std::string& path = tools.Path;
  TempDir& work = tools.Work;
  TempDir& home = tools.Home;
  TempDir& codexHome = tools.CodexHome;
  ScopedEnv offline("PELG_NO_NETWORK", "1");
  // A copy of the program, so that it can be removed.
  auto program = files::readFile(PELG_BINARY, files::kDefaultReadLimit);
  ASSERT_TRUE(program.ok()) << program.error().message();
  const std::string pelg = work / "bin/pelg";
  ASSERT_TRUE(files::mkdirAll(work / "bin").ok());
  ASSERT_TRUE(files::writeFile(pelg, *program, 0755).ok());
  const std::string root = work / "shop";

  auto run = [&](const std::string& dir, const std::string& command, const std::vector<std::string>& words) {
    return programSays(dir, path + ":" + work / "bin", command, words, std::chrono::seconds(300));
  };
  std::string init = run(work.path(), pelg, {"init", "shop", "--mcp", "claude,codex,gemini,opencode", "--command", "binary"});
  ASSERT_EQ(init.find("[exit"), std::string::npos) << init;

  // The approvals the tools ask for: Claude Code for a project's .mcp.json, Gemini CLI for the folder.
  home.write(".claude.json", "{\"projects\": {" + quote(root) +
                                 ": {\"enabledMcpjsonServers\": [\"pellagon\"], \"hasTrustDialogAccepted\": true}}}");
  home.write(".gemini/trustedFolders.json", "{" + quote(root) + ": \"TRUST_FOLDER\"}");
  std::string claude = run(root, "claude", {"mcp", "list"});
  EXPECT_NE(claude.find("pellagon: " + pelg + " mcp - \u2714 Connected"), std::string::npos) << claude;
  if (geminiFolder) {
    std::string gemini = run(root, "gemini", {"mcp", "list"});
    EXPECT_NE(gemini.find("pellagon: " + pelg + " mcp (stdio) - Connected"), std::string::npos) << gemini;
  }
  std::string opencode = run(root, "opencode", {"mcp", "list"});
  EXPECT_NE(opencode.find("pellagon"), std::string::npos) << opencode;
  EXPECT_NE(opencode.find("connected"), std::string::npos) << opencode;
  std::string codex = run(root, "codex", {"mcp", "get", "pellagon"});
  EXPECT_NE(codex.find("command: " + pelg), std::string::npos) << codex;

  auto doctorLines = [&] {
    std::istringstream in;
    std::ostringstream out, err;
    project::Invocation invocation{"pelg", &in, &out, &err, root, "", ""};
    std::vector<std::string> lines;
    for (const Diagnosis& d : diagnose(invocation, {})) {
      if (d.Check.rfind("MCP", 0) == 0) lines.push_back(d.Check + " " + d.Status + " " + d.Detail);
    }
    return lines;
  };
  const std::vector<std::string> sound = {
      "MCP: claude ok " + (root + "/.mcp.json"), "MCP: codex ok " + (codexHome / "config.toml"),
      "MCP: copilot-cli ok " + (root + "/.mcp.json"), "MCP: gemini ok " + (root + "/.gemini/settings.json"),
      "MCP: opencode ok " + (root + "/opencode.json")};
  EXPECT_EQ(doctorLines(), sound);
  ASSERT_TRUE(files::remove(pelg).ok());
  for (const std::string& line : doctorLines()) {
    EXPECT_NE(line.find(" warn "), std::string::npos) << line;
    EXPECT_NE(line.find(": its command " + pelg + " does not exist"), std::string::npos) << line;
  }
  if (!geminiFolder) GTEST_SKIP() << "the Gemini CLI is not judged: " << geminiFolder.error().message();
}

// The tools whose own readers take comments in their JSON files, judged by those readers.
class CommentedFilesTest : public cli::testing::CommandTest {
 protected:
  // The search path of the package's programs, or a skip when it cannot be had
  // (the test returns when IsSkipped()).
  void setUpTool(const std::string& spec, const std::string& program, const test_support::NpmInstall& how = {}) {
    auto folder = test_support::npmPackage(spec, how);
    if (!folder) GTEST_SKIP() << folder.error().message();
    bin_ = *folder + "/node_modules/.bin";
    if (!process::findProgram(program, bin_)) GTEST_SKIP() << "npm installed no " << program << " program";
  }

  cli::testing::Outcome install(const std::vector<std::string>& words) {
    std::istringstream in;
    std::ostringstream out, err;
    project::Invocation invocation{"pelg", &in, &out, &err, dir_.path(), "", ""};
    int status = mcpInstall(invocation, words);
    return {status, out.str(), err.str()};
  }

  // What the tool's program prints (errors included), run in the project with a home of its own.
  std::string tool(const std::vector<std::string>& words) {
    ScopedEnv homeEnv("HOME", home_.path());
    ScopedEnv pathEnv("PATH", bin_ + ":/usr/bin:/bin");
    return programSays(dir_.path(), bin_, words.front(), {words.begin() + 1, words.end()}, std::chrono::seconds(300));
  }

  TempDir home_;
  std::string bin_;
};

TEST_F(CommentedFilesTest, GeminiReadsTheSettingsWeMergeCommentsAndAll) {
  test_support::NpmInstall how;
  how.NodeMajor = 20;
  setUpTool("@google/gemini-cli@0.72.0", "gemini", how);
  if (IsSkipped()) return;
  ScopedEnv relaunch("GEMINI_CLI_NO_RELAUNCH", "true");
  // The folder is trusted, as the tool records it, so that the tool starts its servers.
  ScopedEnv homeEnv("HOME", home_.path());
  home_.write(".gemini/trustedFolders.json", "{" + quote(dir_.path()) + ": \"TRUST_FOLDER\"}");
  const std::string file = dir_ / ".gemini/settings.json";
  const std::string before =
      "{\r\n\t// the team's settings\r\n\t\"mcpServers\": {\r\n\t\t// ours\r\n"
      "\t\t\"mine\": {\"command\": \"/bin/true\", \"args\": [\"//\", \"/*\"]} // keep\r\n\t}\r\n}";
  dir_.write(".gemini/settings.json", before);
  std::string shown = tool({"gemini", "mcp", "list"});
  ASSERT_NE(shown.find("mine: /bin/true // /* (stdio)"), std::string::npos) << shown;

  cli::testing::Outcome added = install({"gemini"});
  EXPECT_EQ(added.Status, 0) << added.Err;
  EXPECT_EQ(added.Out, "gemini    added      " + file + "\n");
  EXPECT_EQ(slurp(file), "{\r\n\t// the team's settings\r\n\t\"mcpServers\": {\r\n\t\t// ours\r\n"
                         "\t\t\"mine\": {\"command\": \"/bin/true\", \"args\": [\"//\", \"/*\"]}, // keep\r\n"
                         "\t\t\"pellagon\": {\r\n\t\t\t\"command\": \"npx\",\r\n\t\t\t\"args\": [\r\n\t\t\t\t\"-y\",\r\n"
                         "\t\t\t\t\"" + kPeersPackage + "\",\r\n\t\t\t\t\"mcp\"\r\n\t\t\t]\r\n\t\t}\r\n\t}\r\n}");
  shown = tool({"gemini", "mcp", "list"});
  EXPECT_NE(shown.find("pellagon: npx -y " + kPeersPackage + " mcp (stdio)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("mine: /bin/true // /* (stdio)"), std::string::npos) << shown;
  EXPECT_EQ(install({"gemini"}).Out, "gemini    unchanged  " + file + "\n");

  // A trailing comma, which the tool does not read either, leaves the file as it is.
  const std::string comma = "{\"mcpServers\": {\"mine\": {\"command\": \"/bin/true\"},}}\n";
  dir_.write(".gemini/settings.json", comma);
  EXPECT_NE(tool({"gemini", "mcp", "list"}).find("settings.json"), std::string::npos);
  cli::testing::Outcome refused = install({"gemini"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_TRUE(refused.Err.starts_with("gemini: " + file + ": a trailing comma at line 1, column 49, which Gemini CLI "
                                      "does not read")) << refused.Err;
  EXPECT_EQ(slurp(file), comma);
}

TEST_F(CommentedFilesTest, OpenCodeReadsTheFileWeMergeCommentsTrailingCommasAndAll) {
  setUpTool("opencode-ai@1.19.5", "opencode");
  if (IsSkipped()) return;
  const std::string file = dir_ / "opencode.json";
  const std::string head =
      "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  // servers\n  \"mcp\": {\n"
      "    \"mine\": {\"type\": \"local\", \"command\": [\"/bin/true\"], \"enabled\": true,},\n";
  dir_.write("opencode.json", head + "  },\n}");

  cli::testing::Outcome added = install({"opencode"});
  EXPECT_EQ(added.Status, 0) << added.Err;
  EXPECT_EQ(added.Out, "opencode  added      " + file + "\n");
  EXPECT_EQ(slurp(file), head + "    \"pellagon\": {\n      \"type\": \"local\",\n      \"command\": [\n        \"npx\",\n"
                                "        \"-y\",\n        \"" + kPeersPackage + "\",\n        \"mcp\"\n      ],\n"
                                "      \"enabled\": true\n    },\n  },\n}");
  std::string shown = tool({"opencode", "debug", "config"});
  auto config = ParseJSON(shown.substr(0, shown.rfind('}') + 1));
  ASSERT_TRUE(config && config->isObject()) << shown;
  ConstObjectPtr servers = config->asObject().obj("mcp");
  ASSERT_TRUE(servers) << shown;
  EXPECT_EQ(writeJSON(servers->valueOrNull("pellagon")),
            "{\"type\":\"local\",\"command\":[\"npx\",\"-y\",\"" + kPeersPackage + "\",\"mcp\"],\"enabled\":true}")
      << shown;
  EXPECT_EQ(writeJSON(servers->valueOrNull("mine")), "{\"type\":\"local\",\"command\":[\"/bin/true\"],\"enabled\":true}")
      << shown;
  EXPECT_EQ(install({"opencode"}).Out, "opencode  unchanged  " + file + "\n");
}

// The tool's own opencode.jsonc, begun with a byte-order mark, takes the entry, which reads the
// token from the environment.
TEST_F(CommentedFilesTest, OpenCodeReadsItsJSONCFileWithAMarkAndTheTokenVariable) {
  setUpTool("opencode-ai@1.19.5", "opencode");
  const std::string file = dir_ / "opencode.jsonc";
  dir_.write("opencode.jsonc", "\xEF\xBB\xBF{\n  // ours\n  \"mcp\": {\n    \"mine\": {\"type\": \"local\", \"command\": [\"/bin/true\"]},\n  },\n}\n");
  ScopedEnv token("PELG_MCP_TOKEN", "s3cret");
  cli::testing::Outcome added =
      install({"opencode", "--url", "http://127.0.0.1:9/mcp", "--token-env", "PELG_MCP_TOKEN"});
  EXPECT_EQ(added.Status, 0) << added.Err;
  EXPECT_EQ(added.Out, "opencode  added      " + file + "\n");
  EXPECT_FALSE(files::lstat(dir_ / "opencode.json").ok());
  EXPECT_TRUE(slurp(file).starts_with("\xEF\xBB\xBF{\n  // ours\n"));
  EXPECT_EQ(slurp(file).find("s3cret"), std::string::npos);
  std::string shown = tool({"opencode", "debug", "config"});
  auto config = ParseJSON(shown.substr(0, shown.rfind('}') + 1));
  ASSERT_TRUE(config && config->isObject()) << shown;
  ConstObjectPtr servers = config->asObject().obj("mcp");
  ASSERT_TRUE(servers) << shown;
  EXPECT_EQ(writeJSON(servers->valueOrNull("mine")), "{\"type\":\"local\",\"command\":[\"/bin/true\"]}") << shown;
  const std::string entry = writeJSON(servers->valueOrNull("pellagon"));
  EXPECT_NE(entry.find("\"url\":\"http://127.0.0.1:9/mcp\""), std::string::npos) << shown;
  // The tool shows a header's value hidden: that it carries one is what can be seen.
  EXPECT_NE(entry.find("\"headers\":{\"Authorization\":"), std::string::npos) << entry;
}

}  // namespace
}  // namespace pelg::setup
