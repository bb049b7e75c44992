/*
 * Tests the doctor command through diagnose(), which returns the list of Diagnosis values, and
 * doctor(), which prints that list as text or JSON and returns an exit status. Each test runs in a
 * fixture with its own home, a search path holding only the test's programs, and no network. Tests
 * write project files, tool configuration under the home or the project, and small executables,
 * then read one check by name with find(); a check that was not reported comes back as "absent".
 * Some tests run the real command line (mcp install, agent install) to produce the files doctor
 * judges, and some follow doctor's suggested commands through runFix(). The version check runs
 * against a loopback HTTPS server whose test certificate is passed in the VersionSource.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "command_support.h"
#include "commands/propose.h"
#include "loopback_https.h"
#include "platform/atomic_write.h"
#include "values/json.h"
#include "platform/child_process.h"
#include "platform/quote.h"
#include "project/config_rulesets.h"
#include "scoped_env.h"
#include "setup/doctor.h"

namespace pelg::setup {
namespace {

using cli::testing::Outcome;
using test_support::ScopedEnv;
using cli::testing::TempDir;

// Replaces every occurrence of from with to, and resumes the search just past the inserted text so
// the replacement is not scanned again. For example, replacedIn("aa", "a", "ab") searches at 0,
// then at 2, then at 4, where it finds nothing, and returns "abab".
std::string replacedIn(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The fix doctor prints, run as it stands in the project.
Outcome runFix(const std::string& dir, const std::string& fix) {
  // Splits the suggested command on whitespace, drops its first word and runs the rest against dir
  // through -C. For example, "pelg agent install --for claude" becomes {"-C", dir, "agent",
  // "install", "--for", "claude"}. Quoting is not understood, so only suggestions made of plain
  // words can be run this way.
  std::vector<std::string> words = {"-C", dir};
  std::istringstream split(fix);
  std::string word;
  split >> word;  // the program name
  while (split >> word) words.push_back(word);
  return cli::testing::run(words);
}

// Each test runs in a home of its own, with no network, no configuration from the
// environment, and a search path that holds only what the test puts there.
class DoctorCommand : public cli::testing::CommandTest {
 protected:
  // home_ and bin_ are declared before the ScopedEnv members, so they already exist when HOME and
  // PATH are pointed at them. The tool locations and pelg's own configuration variables are unset,
  // so nothing outside the test steers the checks. PELG_NO_NETWORK keeps the version check out of
  // every report unless a test unsets it.
  DoctorCommand()
      : homeEnv_("HOME", home_.path()),
        codexHome_("CODEX_HOME", std::nullopt),
        claudeConfig_("CLAUDE_CONFIG_DIR", std::nullopt),
        network_("PELG_NO_NETWORK", "1"),
        config_("PELG_CONFIG", std::nullopt),
        rules_("PELG_RULES_DIR", std::nullopt),
        path_("PATH", bin_.path()),
        proxy_("no_proxy", "127.0.0.1") {}

  // Program is "pelg", the first word of doctor's suggestions and the word runFix drops. Dir is
  // the fixture's project directory; tests replace it to diagnose other roots. Out and Err stay
  // null unless the caller passes streams.
  project::Invocation invocation(std::ostream* out = nullptr, std::ostream* err = nullptr) const {
    project::Invocation c;
    c.Program = "pelg";
    c.Out = out;
    c.Err = err;
    c.Dir = dir_.path();
    return c;
  }
  // Sends the error stream to a local that is thrown away, so messages written while diagnosing
  // stay out of the test output.
  std::vector<Diagnosis> report(const VersionSource& source = {}) const {
    std::ostringstream err;
    return diagnose(invocation(nullptr, &err), source);
  }
  // Runs the whole command with its arguments and returns the exit status together with both
  // captured streams, so tests can check the printed forms and the usage errors.
  Outcome run(const std::vector<std::string>& words, const VersionSource& source = {}) const {
    std::ostringstream out, err;
    int status = doctor(invocation(&out, &err), words, source);
    return {status, out.str(), err.str()};
  }
  // Returns the check names in report order, so a test can compare the whole list at once.
  static std::vector<std::string> names(const std::vector<Diagnosis>& report) {
    std::vector<std::string> out;
    for (const Diagnosis& d : report) out.push_back(d.Check);
    return out;
  }
  // The diagnosis of the check, or one with the status "absent".
  static Diagnosis find(const std::vector<Diagnosis>& report, const std::string& check) {
    for (const Diagnosis& d : report) {
      if (d.Check == check) return d;
    }
    // Detail and Fix are empty here, so a test that expects an empty Detail passes both for a
    // check that is satisfied with no detail and for one that is not reported.
    return {check, "absent", "", ""};
  }
  // "pelg: 1" is the smallest configuration that loads, and loading a configuration is what turns
  // on the project checks such as rulesets.
  void writeProject(const std::string& config = "pelg: 1\n") const { dir_.write("pelg.yaml", config); }
  // A program of the name on the search path; its path.
  std::string program(const std::string& name) const {
    // The script only exits 0. Mode 0755 makes it executable, and the command checks depend on
    // that: a file with mode 0644 on the path is reported as not executable.
    std::string path = bin_.write(name, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The MCP lines of the report, as "check status detail".
  std::vector<std::string> registrations() const {
    // rfind at position 0 tests for the "MCP" prefix. Both the summary check "MCP" and the
    // per-tool checks such as "MCP: cursor" are kept, in report order.
    std::vector<std::string> found;
    for (const Diagnosis& d : report()) {
      if (d.Check.rfind("MCP", 0) == 0) found.push_back(d.Check + " " + d.Status + " " + d.Detail);
    }
    return found;
  }

  // These are the temporary home and search-path directories. dir_, the project directory, is
  // inherited from the base fixture.
  TempDir home_;
  TempDir bin_;

 private:
  // Each ScopedEnv sets a variable, or unsets it when given nullopt, for as long as the fixture
  // exists.
  ScopedEnv homeEnv_, codexHome_, claudeConfig_, network_, config_, rules_, path_, proxy_;
};

// With no pelg.yaml only these six checks run, in this order. A missing configuration is a
// warning, not a failure, so the command still exits 0.
TEST_F(DoctorCommand, WithoutAConfigurationOnlyThePortableChecksRun) {
  std::vector<Diagnosis> diagnoses = report();
  EXPECT_EQ(names(diagnoses), (std::vector<std::string>{"command", "PATH", "pelg.yaml", "MCP", "agent instructions",
                                                        "agent skills"}));
  Diagnosis config = find(diagnoses, "pelg.yaml");
  EXPECT_EQ(config.Status, "warn");
  EXPECT_EQ(config.Detail, "no project configuration found");
  EXPECT_EQ(config.Fix, "pelg init");
  EXPECT_EQ(find(diagnoses, "MCP").Detail, "no AI tool is configured to use the pellagon MCP server");
  EXPECT_EQ(find(diagnoses, "MCP").Fix, "pelg mcp install <tool> ('pelg help mcp' lists them)");
  EXPECT_EQ(run({}).Status, 0);
}

TEST_F(DoctorCommand, TextAndJSONForms) {
  Outcome text = run({});
  EXPECT_EQ(text.Status, 0);
  // The text form pads the status and the check name into fixed columns and puts the suggestion on
  // its own indented line after "->". The command check comes first, which the rfind-at-0 prefix
  // test below confirms.
  EXPECT_NE(text.Out.find("\nWARN  pelg.yaml            no project configuration found\n"
                          "                           -> pelg init\n"),
            std::string::npos)
      << text.Out;
  EXPECT_EQ(text.Out.rfind("ok    command              pelg " + std::string(project::kReleaseVersion) + " on ", 0), 0u)
      << text.Out;

  // The JSON form has exactly two keys. A check object has a fix key only when there is a
  // suggestion: the first check has three keys, and the third (pelg.yaml) has four.
  Outcome json = run({"--json"});
  EXPECT_EQ(json.Status, 0);
  auto value = ParseJSON(json.Out);
  ASSERT_TRUE(value) << json.Out;
  const Object& top = value->asObject();
  EXPECT_EQ(top.Keys(), (std::vector<std::string>{"checks", "ok"}));
  EXPECT_TRUE(top.Get("ok")->asBool());
  const List& checks = *top.Get("checks")->asList();
  ASSERT_EQ(checks.size(), report().size());
  EXPECT_EQ(checks[0].asObject().Keys(), (std::vector<std::string>{"check", "status", "detail"}));
  EXPECT_EQ(checks[2].asObject().Keys(), (std::vector<std::string>{"check", "status", "detail", "fix"}));
  EXPECT_EQ(checks[2].asObject().Get("fix")->asString(), "pelg init");
  EXPECT_EQ(json.Out.back(), '\n');

  // An extra word, an unknown flag, or a flag given a value is a usage error: status 2, the usage
  // line on the error stream, and nothing on output.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"extra"}, {"--bogus"}, {"--json=1"}}) {
    Outcome wrong = run(words);
    EXPECT_EQ(wrong.Status, 2) << words[0];
    EXPECT_EQ(wrong.Err, "usage: pelg doctor [--json]\n") << words[0];
    EXPECT_EQ(wrong.Out, "") << words[0];
  }
}

// The machine's own name for its processor in the vocabulary doctor shows ("amd64", not "x86_64").
std::string processorWord(const std::string& machine) {
  // Looks up the uname machine name in the table and otherwise keeps it as it is, except that any
  // other name starting with "arm" becomes "arm". For example, "x86_64" gives "amd64" and "armv7l"
  // gives "arm"; "arm64" is found in the table first and stays "arm64".
  static const std::vector<std::pair<std::string, std::string>> words = {
      {"x86_64", "amd64"}, {"aarch64", "arm64"}, {"arm64", "arm64"},     {"i386", "386"},
      {"i486", "386"},     {"i586", "386"},      {"i686", "386"},        {"riscv64", "riscv64"},
      {"ppc64le", "ppc64le"}, {"ppc64", "ppc64"}, {"s390x", "s390x"},    {"loongarch64", "loong64"},
      {"mips64", "mips64"}};
  for (const auto& [name, word] : words) {
    if (machine == name) return word;
  }
  return machine.rfind("arm", 0) == 0 ? "arm" : machine;
}

TEST_F(DoctorCommand, NamesTheRealPlatformAndTheProgramOnThePath) {
  // Builds the expected platform independently from uname: the lowercased system name, a slash,
  // then the mapped processor word. For example, "Linux" on "x86_64" gives "linux/amd64".
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  std::string os = system.sysname;
  std::transform(os.begin(), os.end(), os.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string platform = os + "/" + processorWord(system.machine);
  EXPECT_EQ(std::string(buildPlatform()), platform);
  auto executable = process::executablePath();
  ASSERT_TRUE(executable);
  EXPECT_EQ(find(report(), "command").Detail,
            "pelg " + std::string(project::kReleaseVersion) + " on " + platform + " (" + *executable + ")");

  // PATH holds only bin_, which starts empty, so pelg is not found until the test writes an
  // executable pelg there. Once it is found, the ok detail is that program's path.
  Diagnosis missing = find(report(), "PATH");
  EXPECT_EQ(missing.Status, "warn");
  EXPECT_EQ(missing.Detail, "pelg is not on PATH");
  EXPECT_EQ(missing.Fix, "add the install directory to PATH, or use npx -y @pellagon/cli");
  const std::string program = bin_.write("pelg", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  Diagnosis found = find(report(), "PATH");
  EXPECT_EQ(found.Status, "ok");
  EXPECT_EQ(found.Detail, program);
}

TEST_F(DoctorCommand, AConfigurationThatCannotBeReadFails) {
  // cobol is not a known language, so the configuration fails to load. Checks that depend on it,
  // such as rulesets, are then not reported, and any fail makes the exit status 1 in both forms.
  writeProject("pelg: 1\nlanguages: [cobol]\n");
  std::vector<Diagnosis> diagnoses = report();
  Diagnosis config = find(diagnoses, "pelg.yaml");
  EXPECT_EQ(config.Status, "fail");
  EXPECT_NE(config.Detail.find("unknown language \"cobol\""), std::string::npos) << config.Detail;
  EXPECT_EQ(config.Fix, "fix the file; https://docs.pellagon.io/configuration");
  EXPECT_EQ(find(diagnoses, "rulesets").Status, "absent");
  EXPECT_EQ(run({}).Status, 1);
  Outcome json = run({"--json"});
  EXPECT_EQ(json.Status, 1);
  EXPECT_NE(json.Out.find("\n  \"ok\": false\n"), std::string::npos) << json.Out;
}

TEST_F(DoctorCommand, ProjectChecks) {
  writeProject();
  // When no rules directory is configured, rulesets are looked for under rules in the project.
  Diagnosis none = find(report(), "rulesets");
  EXPECT_EQ(none.Status, "warn");
  EXPECT_EQ(none.Detail, "none under " + (dir_ / "rules"));
  EXPECT_EQ(none.Fix, "pelg init, or set rules.dir");

  // Two rulesets that differ only by id both pass. A third, whose decision is changed to deny,
  // does not pass, and the detail counts the failing ones out of all.
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  dir_.write("rules/a.ruleset.yaml", replacedIn(cli::testing::kRuleset, "acme.x", "acme.a"));
  dir_.write("rules/b.ruleset.yaml", replacedIn(cli::testing::kRuleset, "acme.x", "acme.b"));
  Diagnosis passing = find(report(), "rulesets");
  EXPECT_EQ(passing.Status, "ok");
  EXPECT_EQ(passing.Detail, "2 pass check");

  dir_.write("rules/c.ruleset.yaml",
            replacedIn(replacedIn(cli::testing::kRuleset, "acme.x", "acme.c"), "decision: allow", "decision: deny"));
  Diagnosis failing = find(report(), "rulesets");
  EXPECT_EQ(failing.Status, "fail");
  EXPECT_EQ(failing.Detail, "1 of 3 do not pass check");
  EXPECT_EQ(failing.Fix, "pelg check");
  EXPECT_EQ(run({}).Status, 1);
  // A ruleset that is a link out of the project, which is not read, does not pass either.
  cli::testing::TempDir outside;
  outside.write("d.ruleset.yaml", replacedIn(cli::testing::kRuleset, "acme.x", "acme.d"));
  // The link adds a fourth ruleset, counted both in the total and among those that do not pass. It
  // is removed afterwards so the later reports see three again.
  ASSERT_EQ(::symlink((outside / "d.ruleset.yaml").c_str(), (dir_ / "rules/d.ruleset.yaml").c_str()), 0);
  EXPECT_EQ(find(report(), "rulesets").Detail, "2 of 4 do not pass check");
  ASSERT_EQ(::unlink((dir_ / "rules/d.ruleset.yaml").c_str()), 0);

  struct Ignore {
    std::optional<std::string> Text;
    std::string Status;
  };
  for (const Ignore& c : std::vector<Ignore>{{std::nullopt, "warn"},
                                             {"build/\n", "warn"},
                                             {".pelg/\n", "ok"},
                                             {"/.pelg-cache/*\n", "ok"},
                                             {"node_modules\r\n  .pelg", "ok"}}) {
    if (c.Text) {
      dir_.write(".gitignore", *c.Text);
    } else {
      (void)files::remove(dir_ / ".gitignore");
    }
    Diagnosis ignore = find(report(), ".gitignore");
    EXPECT_EQ(ignore.Status, c.Status) << c.Text.value_or("(none)");
    EXPECT_EQ(ignore.Detail, c.Status == "ok" ? ".pelg/ is ignored" : ".pelg/ is not ignored");
  }

  // The proposals check appears only once proposals exist. Both are filed through the propose
  // command with output sent to a discarded stream, and each must come back pending.
  EXPECT_EQ(find(report(), "proposals").Status, "absent");
  std::ostringstream quiet;
  project::Invocation filer = invocation(&quiet, &quiet);
  for (const char* id : {"first", "second"}) {
    proposals::Proposal proposal;
    proposal.ID = id;
    proposal.Title = "A proposal";
    proposal.Origin = "mcp";
    auto filed = commands::propose(filer, proposal,
                                   {{std::string("rules/") + id + ".ruleset.yaml",
                                     replacedIn(cli::testing::kRuleset, "acme.x", std::string("acme.") + id)}});
    ASSERT_TRUE(filed) << filed.error().message();
    ASSERT_EQ(filed->Status, "pending");
  }
  Diagnosis pending = find(report(), "proposals");
  EXPECT_EQ(pending.Status, "warn");
  EXPECT_EQ(pending.Detail, "2 waiting for review");
  EXPECT_EQ(pending.Fix, "pelg proposals list");
}

// The rules directory comes from the project's own configuration: shown in
// the text form, its control characters are made visible, so a line feed in
// it cannot forge a line of the report.
// A rules directory whose walk stops at its bound has had none of its rulesets
// checked: that fails, and says which folder to name.
TEST_F(DoctorCommand, ARulesWalkStoppedAtItsBoundFails) {
  // The project root itself is the rules directory. It holds one ruleset that cannot be parsed and
  // thirty files under .pnpm-store, so a walk limited to 20 entries stops before it finishes.
  writeProject("pelg: 1\nrules:\n  dir: .\n");
  dir_.write("broken.ruleset.yaml", "kind: [\n");
  for (int i = 0; i < 30; ++i) dir_.write(".pnpm-store/f" + std::to_string(i), "");
  // The seam is held in a local for the rest of the test, so the lowered bound covers both the
  // report and the run below.
  ScopedSeam<int64_t> bound = project::setRulesetWalkBoundForTests(20);
  Diagnosis stopped = find(report(), "rulesets");
  Outcome ran = run({});
  EXPECT_EQ(stopped.Status, "fail");
  EXPECT_NE(stopped.Detail.find(dir_.path() + " holds more than 20 files and folders"), std::string::npos)
      << stopped.Detail;
  EXPECT_EQ(stopped.Fix, "name the folder of the rulesets: rules.dir in pelg.yaml");
  EXPECT_EQ(ran.Status, 1);
}

TEST_F(DoctorCommand, TheRulesDirectoryIsShownWithItsControlCharactersEscaped) {
  // The YAML escapes put an escape character and a line feed into rules.dir. Both the detail and
  // the printed line show them as the backslash sequences \x1b and \n, so the text form stays on
  // one line.
  writeProject("pelg: 1\nrules:\n  dir: \"r\\u001b[2J\\nok  rulesets\"\n");
  Diagnosis none = find(report(), "rulesets");
  EXPECT_EQ(none.Status, "warn");
  EXPECT_EQ(none.Detail, "none under " + (dir_ / "r\\x1b[2J\\nok  rulesets"));
  Outcome text = run({});
  EXPECT_NE(text.Out.find(" none under " + (dir_ / "r\\x1b[2J\\nok  rulesets") + "\n"), std::string::npos) << text.Out;
}

TEST_F(DoctorCommand, FindsRegistrationsThatNameTheServer) {
  // npx is made executable on the search path so the entries' command passes. The user's codex
  // record trusts the project, so the project's codex file counts.
  program("npx");
  home_.write(".codex/config.toml", "[projects.\"" + dir_.path() + "\"]\ntrust_level = \"trusted\"\n");
  const std::string entry = R"({"mcpServers": {"pellagon": {"command": "npx", "args": ["-y", "@pellagon/cli", "mcp"]}}})";
  dir_.write(".cursor/mcp.json", entry);
  home_.write(".cursor/mcp.json", entry);
  dir_.write(".codex/config.toml", "[mcp_servers.pellagon]\ncommand = \"npx\"\nargs = [\"mcp\"]\n");
  // Another server, in a file that names no pellagon anywhere, is not ours.
  dir_.write(".mcp.json", R"({"mcpServers": {"rules": {"command": "other-server"}}})");
  // Only files that register a server named pellagon produce lines, one line per file. For cursor,
  // the project's file is listed before the user's.
  std::vector<Diagnosis> diagnoses = report();
  std::vector<std::string> found;
  for (const Diagnosis& d : diagnoses) {
    if (d.Check.rfind("MCP", 0) == 0) found.push_back(d.Check + " " + d.Status + " " + d.Detail);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"MCP: codex ok " + (dir_ / ".codex/config.toml"),
                                             "MCP: cursor ok " + (dir_ / ".cursor/mcp.json"),
                                             "MCP: cursor ok " + (home_ / ".cursor/mcp.json")}));
}

// Claude Code's own command keeps the servers of its user and local scopes in a file of its
// own, beside much else: only its servers count, the user's at the top, the local ones under
// the project's own path.
TEST_F(DoctorCommand, FindsWhatClaudeCodesOwnCommandRegistered) {
  program("npx");
  const std::string server = R"({"type": "stdio", "command": "npx", "args": ["-y", "@pellagon/cli", "mcp"], "env": {}})";
  const std::string file = home_ / ".claude.json";
  const std::string none = "MCP warn no AI tool is configured to use the pellagon MCP server";
  struct Case {
    std::string Name;
    std::string Text;
    std::vector<std::string> Found;
  };
  // Top-level mcpServers is the user scope. mcpServers under projects, keyed by this project's
  // path, is the local scope and is reported with a suffix. Another project's entry, a project
  // whose path merely contains pellagon, and text that is not JSON all leave only the summary
  // warning.
  const std::vector<Case> cases = {
      {"the user scope", R"({"numStartups": 3, "mcpServers": {"pellagon": )" + server + "}}",
       {"MCP: claude ok " + file}},
      {"the local scope", R"({"projects": {")" + dir_.path() + R"(": {"mcpServers": {"pellagon": )" + server + "}}}}",
       {"MCP: claude ok " + file + " (local scope)"}},
      {"both", R"({"mcpServers": {"pellagon": )" + server + R"(}, "projects": {")" + dir_.path() +
                   R"(": {"mcpServers": {"pellagon": )" + server + "}}}}",
       {"MCP: claude ok " + file, "MCP: claude ok " + file + " (local scope)"}},
      {"another project's", R"({"projects": {"/elsewhere": {"mcpServers": {"pellagon": )" + server + "}}}}", {none}},
      {"only a project named so", R"({"projects": {"/work/pellagon-app": {"allowedTools": []}}, "mcpServers": {}})",
       {none}},
      {"not JSON", R"({"mcpServers": {"pellagon": )", {none}},
  };
  for (const Case& c : cases) {
    home_.write(".claude.json", c.Text);
    EXPECT_EQ(registrations(), c.Found) << c.Name;
  }

  // Where the tool is told to keep its configuration elsewhere, that is where it is.
  TempDir elsewhere;
  // With CLAUDE_CONFIG_DIR set, the file under the home is ignored and .claude.json is read from
  // that directory instead.
  ScopedEnv configDir("CLAUDE_CONFIG_DIR", elsewhere.path());
  EXPECT_EQ(registrations(), std::vector<std::string>{none});
  elsewhere.write(".claude.json", R"({"mcpServers": {"pellagon": )" + server + "}}");
  EXPECT_EQ(registrations(), std::vector<std::string>{"MCP: claude ok " + (elsewhere / ".claude.json")});
}

// A registration whose command cannot start (a removed build, a program not installed) is
// a warning that names the program, in every kind of file.
TEST_F(DoctorCommand, WarnsOfAnEntryWhoseCommandCannotStart) {
  // here is an executable on the search path. idle is on the path too, but with mode 0644 it
  // exists without being executable.
  const std::string here = program("pelg-here");
  const std::string idle = bin_.write("pelg-idle", "#!/bin/sh\n");
  ::chmod(idle.c_str(), 0644);
  auto json = [](const std::string& command) {
    return R"({"mcpServers": {"pellagon": {"command": ")" + command + R"(", "args": ["mcp"]}}})";
  };
  const std::string file = dir_ / ".cursor/mcp.json";
  const std::string fix = "install it, or register the server again: pelg mcp install cursor --command binary --force";
  struct Case {
    std::string Command;
    std::string Found;  // after "MCP: cursor "
  };
  // An absolute executable and a bare name found in bin_ both pass. A bare name not found, an
  // absolute path that does not exist or is a directory, and a file without execute permission
  // each warn. npx warns here because this test never writes it.
  const Case cases[] = {
      {here, "ok " + file},
      {"pelg-here", "ok " + file},
      {"pelg-nothere", "warn " + file + ": its command pelg-nothere is not on the search path"},
      {dir_ / "build/pelg", "warn " + file + ": its command " + (dir_ / "build/pelg") + " does not exist"},
      {bin_.path(), "warn " + file + ": its command " + bin_.path() + " does not exist"},
      {idle, "warn " + file + ": its command " + idle + " is not executable"},
      {"npx", "warn " + file + ": its command npx is not on the search path"},
  };
  for (const Case& c : cases) {
    dir_.write(".cursor/mcp.json", json(c.Command));
    EXPECT_EQ(registrations(), std::vector<std::string>{"MCP: cursor " + c.Found}) << c.Command;
    // Only warnings carry the suggestion to register again with a binary command.
    if (c.Found.starts_with("warn")) {
      EXPECT_EQ(find(report(), "MCP: cursor").Fix, fix);
    }
  }
  // The cursor file is removed so only the files written below produce lines.
  ASSERT_TRUE(files::remove(file).ok());

  // OpenCode's command list, in the opencode.jsonc it reads (with its comments); a codex table
  // in the user's file; a server reached by URL starts nothing.
  home_.write(".config/opencode/opencode.jsonc",
              "{\n  // mine\n  \"mcp\": {\"pellagon\": {\"type\": \"local\", \"command\": [\"pelg-gone\", \"mcp\"],},},\n}\n");
  // The opencode file has comments and trailing commas and is still read; its command pelg-gone is
  // not on the path. The codex command is a single-quoted TOML string. The gemini entry is reached
  // by URL, so no command is checked. The user's gemini settings register nothing and add no line.
  home_.write(".codex/config.toml", "[mcp_servers.pellagon]\ncommand = 'pelg-here'\nargs = [\"mcp\"]\n");
  dir_.write(".gemini/settings.json", R"({"mcpServers": {"pellagon": {"httpUrl": "https://h/mcp"}}})");
  home_.write(".gemini/settings.json", R"({"security": {"folderTrust": {"enabled": false}}})");
  EXPECT_EQ(registrations(),
            (std::vector<std::string>{
                "MCP: codex ok " + (home_ / ".codex/config.toml"),
                "MCP: gemini ok " + (dir_ / ".gemini/settings.json"),
                "MCP: opencode warn " + (home_ / ".config/opencode/opencode.jsonc") +
                    ": its command pelg-gone is not on the search path",
            }));
  // The opencode file lives under the home, so the suggested reinstall adds --scope user.
  EXPECT_EQ(find(report(), "MCP: opencode").Fix,
            "install it, or register the server again: pelg mcp install opencode --scope user --command binary --force");
}

// Codex reads a project's own file only in a project it trusts, as its own record says.
TEST_F(DoctorCommand, CodexProjectFileCountsOnceTheProjectIsTrusted) {
  program("pelg");
  // The project file registers pelg, which is on the path, so only trust decides the outcome.
  dir_.write(".codex/config.toml", "[mcp_servers.pellagon]\ncommand = \"pelg\"\nargs = [\"mcp\"]\n");
  const std::string file = dir_ / ".codex/config.toml";
  Diagnosis untrusted = find(report(), "MCP: codex");
  EXPECT_EQ(untrusted.Status, "warn");
  EXPECT_EQ(untrusted.Detail, file + ": codex reads it only once the project is trusted");
  EXPECT_EQ(untrusted.Fix, "start codex in " + dir_.path() + " and trust it, or set trust_level = \"trusted\" under [projects.\"" +
                               dir_.path() + "\"] in " + (home_ / ".codex/config.toml"));
  // A record that trusts another project and marks this one untrusted still leaves a warning.
  home_.write(".codex/config.toml", "[projects.\"/elsewhere\"]\ntrust_level = \"trusted\"\n[projects.\"" + dir_.path() +
                                        "\"]\ntrust_level = \"untrusted\"\n");
  EXPECT_EQ(find(report(), "MCP: codex").Status, "warn");
  TempDir codexHome;
  // With CODEX_HOME set, the trust record is read from config.toml directly in that directory, not
  // from .codex under the home.
  ScopedEnv codexHomeEnv("CODEX_HOME", codexHome.path());
  codexHome.write("config.toml", "[projects.\"" + dir_.path() + "\"]\ntrust_level = \"trusted\"\n");
  EXPECT_EQ(registrations(), std::vector<std::string>{"MCP: codex ok " + file});
}

// What the tool itself will not read or start is a warning, however sound the entry: a file its
// reader refuses, and a server it waits for its user's approval of, as its own records show.
TEST_F(DoctorCommand, WarnsOfWhatTheToolWillNotReadOrStart) {
  // CODEX_HOME points at the home, so codex's user record here is home_/config.toml.
  ScopedEnv codexHome("CODEX_HOME", home_.path());
  program("pelg");
  // Diagnoses another project root and flattens one check into "status detail -> fix". The arrow
  // part is left off when the check has no Fix.
  auto mcpLine = [&](const std::string& check, const std::string& root) {
    project::Invocation c = invocation();
    c.Dir = root;
    Diagnosis d = find(diagnose(c, {}), check);
    return d.Status + " " + d.Detail + (d.Fix.empty() ? "" : " -> " + d.Fix);
  };
  const std::string mcp = dir_ / ".mcp.json";
  // A trailing comma is named with its line and column, and the suggestion says to remove it.
  dir_.write(".mcp.json", "{\"mcpServers\": {\"pellagon\": {\"command\": \"pelg-gone\", \"args\": [\"mcp\"]},}}");
  EXPECT_EQ(mcpLine("MCP: claude", dir_.path()),
            "warn " + mcp + ": Claude Code cannot read it: a trailing comma at line 1, column 70 -> remove a trailing "
            "comma at line 1, column 70 from " + mcp);
  // Unbalanced braces give a parser message whose wording varies, so only the start and end of the
  // line are checked.
  dir_.write(".mcp.json", "{\"mcpServers\": {\"pellagon\": {\"command\": \"pelg\", \"args\": [\"mcp\"]}");
  const std::string broken = mcpLine("MCP: claude", dir_.path());
  EXPECT_TRUE(broken.starts_with("warn " + mcp + ": Claude Code cannot read it: not JSON (") &&
              broken.ends_with(") -> make " + mcp + " plain JSON"))
      << broken;
  // Valid JSON still warns until the user's record for this project shows the trust dialog
  // accepted and pellagon among the enabled servers.
  dir_.write(".mcp.json", "{\"mcpServers\": {\"pellagon\": {\"command\": \"pelg\", \"args\": [\"mcp\"]}}}");
  EXPECT_EQ(mcpLine("MCP: claude", dir_.path()),
            "warn " + mcp + ": Claude Code starts it only once it is approved in " + dir_.path() + " -> start claude in " +
                dir_.path() + " and enable \"pellagon\" when it asks");
  home_.write(".claude.json", "{\"projects\": {" + quote(dir_.path()) +
                                  ": {\"hasTrustDialogAccepted\": true, \"enabledMcpjsonServers\": [\"pellagon\"]}}}");
  EXPECT_EQ(mcpLine("MCP: claude", dir_.path()), "ok " + mcp);

  const std::string settings = dir_ / ".gemini/settings.json";
  const std::string entry = R"({"mcpServers": {"pellagon": {"command": "pelg", "args": ["mcp"]}, "helper": {"command": "sh"}}})";
  // A leading byte-order mark makes the file unreadable to that tool, even though the entry after
  // it is sound.
  dir_.write(".gemini/settings.json", "\xEF\xBB\xBF" + entry);
  EXPECT_EQ(mcpLine("MCP: gemini", dir_.path()),
            "warn " + settings + ": Gemini CLI cannot read it: a byte-order mark at its start -> remove a byte-order "
            "mark at its start from " + settings);
  // A readable file warns until the folder is trusted. The warning names the file's other servers
  // ("helper"), which trust would also let start.
  dir_.write(".gemini/settings.json", entry);
  EXPECT_EQ(mcpLine("MCP: gemini", dir_.path()),
            "warn " + settings + ": Gemini CLI reads it only once the folder is trusted, which also lets it start the "
            "file's other servers (\"helper\") -> start gemini in " + dir_.path() + " and trust the folder, or add " +
                quote(dir_.path()) + ": \"TRUST_FOLDER\" to " + (home_ / ".gemini/trustedFolders.json"));
  home_.write(".gemini/trustedFolders.json", "{" + quote(dir_.path()) + ": \"TRUST_FOLDER\"}");
  EXPECT_EQ(mcpLine("MCP: gemini", dir_.path()), "ok " + settings);

  // Codex, for a project in a sub-folder of a git work tree whose top it trusts.
  dir_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  const std::string root = dir_ / "repo/shop";
  dir_.write("repo/shop/.codex/config.toml", "[mcp_servers.pellagon]\ncommand = \"pelg\"\nargs = [\"mcp\"]\n"
                                             "[mcp_servers.helper]\ncommand = \"sh\"\n");
  EXPECT_EQ(mcpLine("MCP: codex", root),
            "warn " + root + "/.codex/config.toml: codex reads it only once the project is trusted, which also lets it "
            "start the file's other servers (\"helper\") -> start codex in " + root + " and trust it, or set trust_level = "
            "\"trusted\" under [projects." + quote(dir_ / "repo") + "] in " + (home_ / "config.toml"));
  home_.write("config.toml", "[projects." + quote(dir_ / "repo") + "]\ntrust_level = \"trusted\"\n");
  EXPECT_EQ(mcpLine("MCP: codex", root), "ok " + root + "/.codex/config.toml");
}

// An entry that the tool fills from an environment variable (a server's bearer token, as
// mcp install --token-env writes it for each tool) cannot reach the server where that variable
// is unset or empty: a warning that names the variable and never shows a value.
TEST_F(DoctorCommand, WarnsOfAnEntryWhoseVariableIsNotSet) {
  // PELG_TOK is unset while the real mcp install writes entries that refer to it: three tools at
  // user scope and three at project scope.
  ScopedEnv token("PELG_TOK", std::nullopt);
  const std::string url = "https://rules.example/mcp";
  Outcome user = cli::testing::run({"-C", dir_.path(), "mcp", "install", "codex", "gemini", "opencode", "--scope",
                                    "user", "--url", url, "--token-env", "PELG_TOK"});
  ASSERT_EQ(user.Status, 0) << user.Err;
  Outcome project = cli::testing::run(
      {"-C", dir_.path(), "mcp", "install", "claude", "cursor", "vscode", "--url", url, "--token-env", "PELG_TOK"});
  ASSERT_EQ(project.Status, 0) << project.Err;
  // Claude Code has approved the project's file and Gemini CLI trusts the folder, so only the
  // variable stands in the way.
  home_.write(".gemini/trustedFolders.json", "{" + quote(dir_.path()) + ": \"TRUST_FOLDER\"}");
  home_.write(".claude.json", "{\"projects\": {" + quote(dir_.path()) +
                                  ": {\"hasTrustDialogAccepted\": true, \"enabledMcpjsonServers\": [\"pellagon\"]}}}");
  struct Form {
    std::string Check;
    std::string File;
    std::string Title;
  };
  // Lists each check's expected file and the tool title used in its messages.
  const std::vector<Form> forms = {
      {"MCP: claude", dir_ / ".mcp.json", "Claude Code"},
      {"MCP: codex", home_ / ".codex/config.toml", "OpenAI Codex CLI and IDE extension"},
      {"MCP: cursor", dir_ / ".cursor/mcp.json", "Cursor"},
      {"MCP: gemini", home_ / ".gemini/settings.json", "Gemini CLI"},
      {"MCP: opencode", home_ / ".config/opencode/opencode.json", "OpenCode"},
      {"MCP: vscode", dir_ / ".vscode/mcp.json", "VS Code (GitHub Copilot agent mode)"},
  };
  // Runs the same checks with the variable unset and then set to empty; the wording changes from
  // "is not set" to "is empty".
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv state("PELG_TOK", value);
    const std::string said = value ? "is empty" : "is not set";
    const std::vector<Diagnosis> diagnoses = report();
    for (const Form& form : forms) {
      Diagnosis d = find(diagnoses, form.Check);
      EXPECT_EQ(d.Status, "warn") << form.Check << " " << said;
      EXPECT_EQ(d.Detail, form.File + ": " + form.Title + " fills its entry from the environment, where PELG_TOK " +
                              said + ", so it cannot reach the server");
      EXPECT_EQ(d.Fix, "set PELG_TOK in the environment " + form.Title + " starts in");
    }
  }
  {
    // With a value set, every entry is ok and the printed report never contains the value.
    ScopedEnv set("PELG_TOK", "s3cret-token-value");
    Outcome text = run({});
    EXPECT_EQ(text.Out.find("s3cret"), std::string::npos) << text.Out;
    const std::vector<Diagnosis> diagnoses = report();
    for (const Form& form : forms) {
      EXPECT_EQ(find(diagnoses, form.Check).Status + " " + find(diagnoses, form.Check).Detail, "ok " + form.File);
    }
  }

  // What Claude Code's own command records, and the references of its own syntax: each variable
  // once, a default standing in for its variable, another tool's syntax no reference.
  ASSERT_TRUE(files::remove(dir_ / ".mcp.json").ok());
  struct Case {
    std::string Entry;
    std::string Unset;  // "" for none
  };
  // These entries use the tool's own syntax, where ${NAME} is a reference. In the second case A
  // appears twice and is reported once, before B. ${NAME:-default} has a fallback, so it leaves
  // nothing missing. ${env:NAME}, ${1A} and the unterminated ${B are not references in this
  // syntax.
  const std::vector<Case> cases = {
      {R"({"type": "http", "url": "https://h/mcp", "headers": {"Authorization": "Bearer ${PELG_TOK}"}})", "PELG_TOK is not set"},
      {R"({"command": "pelg", "args": ["mcp", "--token", "${A}"], "env": {"B": "${B}x${A}"}})", "A is not set and B is not set"},
      {R"({"type": "http", "url": "https://h/mcp", "headers": {"Authorization": "Bearer ${PELG_TOK:-none}"}})", ""},
      {R"({"type": "http", "url": "https://h/mcp", "headers": {"Authorization": "Bearer ${env:PELG_TOK}", "X": "${1A} ${B"}})", ""},
  };
  // pelg on the search path lets the command entry pass its start check. A and B stay unset for
  // every case.
  program("pelg");
  ScopedEnv a("A", std::nullopt), b("B", std::nullopt);
  for (const Case& c : cases) {
    home_.write(".claude.json", R"({"mcpServers": {"pellagon": )" + c.Entry + "}}");
    Diagnosis d = find(report(), "MCP: claude");
    EXPECT_EQ(d.Status + " " + d.Detail,
              c.Unset.empty() ? "ok " + (home_ / ".claude.json")
                              : "warn " + (home_ / ".claude.json") +
                                    ": Claude Code fills its entry from the environment, where " + c.Unset +
                                    ", so it cannot reach the server")
        << c.Entry;
  }
}

// A tool registered for the user alone is in use all the same: its own agent files are judged,
// as agent list names them, and the fix writes them.
TEST_F(DoctorCommand, ARegisteredToolNeedsItsAgentFilesWhateverTheScope) {
  program("npx");
  // The project-wide install alone does not make the claude check appear. A user-scope
  // registration in ~/.claude.json marks the tool as in use, and its missing files are then
  // reported.
  Outcome portable = cli::testing::run({"-C", dir_.path(), "agent", "install"});
  ASSERT_EQ(portable.Status, 0) << portable.Err;
  EXPECT_EQ(find(report(), "agent: claude").Status, "absent");
  home_.write(".claude.json", R"({"mcpServers": {"pellagon": {"type": "stdio", "command": "npx", "args": ["mcp"]}}})");
  Diagnosis claude = find(report(), "agent: claude");
  EXPECT_EQ(claude.Status, "warn");
  EXPECT_NE(claude.Detail.find("CLAUDE.md"), std::string::npos) << claude.Detail;
  EXPECT_NE(claude.Detail.find(".claude/skills/"), std::string::npos) << claude.Detail;
  EXPECT_EQ(claude.Fix, "pelg agent install --for claude");
  // agent list shows the same files for claude, with its name followed by column padding.
  Outcome listed = cli::testing::run({"-C", dir_.path(), "agent", "list"});
  for (const std::string part : {"CLAUDE.md", ".claude/skills/"}) {
    EXPECT_NE(listed.Out.find("claude" + std::string(6, ' ')), std::string::npos);
    EXPECT_NE(listed.Out.find(part), std::string::npos) << listed.Out;
  }
  // Claude Code's .mcp.json, which Copilot CLI reads too, is Claude Code's; Copilot CLI's user
  // registration is Copilot's.
  dir_.write(".mcp.json", R"({"mcpServers": {"pellagon": {"command": "npx", "args": ["mcp"]}}})");
  // A project .mcp.json counts toward claude, not copilot. Copilot's own user file is what makes
  // the copilot check appear.
  EXPECT_EQ(find(report(), "agent: copilot").Status, "absent");
  home_.write(".copilot/mcp-config.json", R"({"mcpServers": {"pellagon": {"command": "npx", "args": ["mcp"]}}})");
  EXPECT_EQ(find(report(), "agent: copilot").Status, "warn");
  // Following claude's suggested command through runFix makes its check disappear from the report.
  Outcome fixed = runFix(dir_.path(), claude.Fix);
  ASSERT_EQ(fixed.Status, 0) << fixed.Err;
  EXPECT_EQ(find(report(), "agent: claude").Status, "absent") << find(report(), "agent: claude").Detail;
}

TEST_F(DoctorCommand, AgentFilesAgainstThePlans) {
  // An AGENTS.md without the managed section is a warning.
  dir_.write("AGENTS.md", "# Our notes\n");
  Diagnosis unmanaged = find(report(), "agent instructions");
  EXPECT_EQ(unmanaged.Status, "warn");
  EXPECT_EQ(unmanaged.Detail, "AGENTS.md has no Pellagon section");
  EXPECT_EQ(unmanaged.Fix, "pelg agent install");

  // A tool in use whose files are missing: each missing folder of skills or agents once.
  dir_.write(".claude/settings.json", "{}\n");
  Diagnosis claude = find(report(), "agent: claude");
  EXPECT_EQ(claude.Status, "warn");
  EXPECT_EQ(claude.Fix, "pelg agent install --for claude");
  EXPECT_EQ(claude.Detail.rfind("missing ", 0), 0u) << claude.Detail;
  // The second search starts past the first match, so an npos result proves the skills folder is
  // named only once. Individual SKILL.md files and the shared .agents folder are not listed.
  size_t skills = claude.Detail.find(".claude/skills/");
  EXPECT_NE(skills, std::string::npos) << claude.Detail;
  EXPECT_EQ(claude.Detail.find(".claude/skills/", skills + 1), std::string::npos) << claude.Detail;
  EXPECT_EQ(claude.Detail.find("SKILL.md"), std::string::npos) << claude.Detail;
  EXPECT_EQ(claude.Detail.find(".agents/"), std::string::npos) << "shared files are not the tool's" << claude.Detail;

  // After an install for the tool every agent check is satisfied.
  Outcome install = cli::testing::run({"-C", dir_.path(), "agent", "install", "--for", "claude", "--force"});
  ASSERT_EQ(install.Status, 0) << install.Err;
  // After the install, AGENTS.md is ok, and the agent skills and claude checks are no longer
  // reported.
  std::vector<Diagnosis> after = report();
  EXPECT_EQ(find(after, "agent instructions").Status, "ok");
  EXPECT_EQ(find(after, "agent instructions").Detail, "AGENTS.md");
  EXPECT_EQ(find(after, "agent skills").Status, "absent");
  EXPECT_EQ(find(after, "agent: claude").Status, "absent") << find(after, "agent: claude").Detail;
}


// An AGENTS.md that is there but no regular file is called what it is, never a file without
// the section; one shared through a link to a regular file is read.
TEST_F(DoctorCommand, AnInstructionFileThatIsNoRegularFileIsCalledWhatItIs) {
  // Each case turns AGENTS.md into something that is not a regular file, checks the warning, and
  // removes it before the next case.
  const std::string agents = dir_ / "AGENTS.md";
  const std::string fix = "make AGENTS.md a regular file, then pelg agent install";
  struct Case {
    std::string Name;
    std::function<void()> Make;
    std::string Detail;
  };
  // The link targets are relative and resolve beside the link: docs/gone.md does not exist, and
  // the second link points to itself.
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(agents.c_str(), 0644), 0); },
       "AGENTS.md: a FIFO, not a regular file; pelg reads only regular files"},
      {"a socket", [&] {
         // Binding a Unix socket creates a socket file at the path, so the path must fit in
         // sun_path. Closing the descriptor leaves the file in place for the check to find.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(agents.size(), sizeof address.sun_path);
         std::copy(agents.begin(), agents.end(), address.sun_path);
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "AGENTS.md: a socket, not a regular file; pelg reads only regular files"},
      {"a directory", [&] { ASSERT_TRUE(files::mkdirAll(agents).ok()); }, "AGENTS.md: a directory, not a regular file"},
      {"a link to nothing", [&] { ASSERT_EQ(::symlink("docs/gone.md", agents.c_str()), 0); },
       "AGENTS.md: a link that leads to nothing, not a regular file"},
      {"a link to itself", [&] { ASSERT_EQ(::symlink("AGENTS.md", agents.c_str()), 0); },
       "AGENTS.md: a link that loops, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Make();
    Diagnosis d = find(report(), "agent instructions");
    EXPECT_EQ(d.Status + " " + d.Detail + " -> " + d.Fix, "warn " + c.Detail + " -> " + fix);
    // remove deals with files and links, and rmdir deals with the directory case.
    ASSERT_TRUE(files::remove(agents).ok() || ::rmdir(agents.c_str()) == 0);
  }
  // A link to a regular file that holds the begin and end markers is followed and read as ok.
  dir_.write("docs/AGENTS.md", "# Team\n<!-- pelg:begin -->\nrules\n<!-- pelg:end -->\n");
  ASSERT_EQ(::symlink("docs/AGENTS.md", agents.c_str()), 0);
  EXPECT_EQ(find(report(), "agent instructions").Status, "ok");
}

// The skills of a tool are judged by the stacks its install wrote them for: those that the
// project shows (a marker file, languages in pelg.yaml), or, when an install was told other
// ones, those whose skills it wrote. And the fix doctor prints for a missing folder writes it.
TEST_F(DoctorCommand, SkillsAreJudgedByTheStacksOfTheInstall) {
  struct Case {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Files;
    std::vector<std::string> Install;
    std::string Fix;  // after .claude/skills was removed
  };
  const std::vector<Case> cases = {
      {"a detected stack", {{"package.json", "{}\n"}}, {}, "pelg agent install --for claude"},
      {"a chosen stack", {}, {"--stack", "ts"}, "pelg agent install --for claude --stack ts"},
      {"stacks of pelg.yaml", {{"pelg.yaml", "pelg: 1\nlanguages: [go, python]\n"}}, {},
       "pelg agent install --for claude"},
      {"a chosen stack beside a detected one", {{"go.mod", "module x\n"}}, {"--stack", "java,ts"},
       "pelg agent install --for claude --stack java,ts"},
      {"every stack", {}, {}, "pelg agent install --for claude"},
      {"every stack beside a detected one", {{"go.mod", "module x\n"}}, {"--stack", "all"},
       "pelg agent install --for claude --stack all"},
  };
  // Each case uses a fresh project. It installs for claude with the case's stacks and confirms
  // nothing is reported, then deletes the skills folder. The suggestion must repeat exactly the
  // --stack the install was given, and running it must clear the warning again.
  for (const Case& c : cases) {
    TempDir project;
    for (const auto& [path, text] : c.Files) project.write(path, text);
    std::vector<std::string> words = {"-C", project.path(), "agent", "install", "--for", "claude"};
    words.insert(words.end(), c.Install.begin(), c.Install.end());
    Outcome install = cli::testing::run(words);
    ASSERT_EQ(install.Status, 0) << c.Name << install.Err;
    project::Invocation in = invocation();
    in.Dir = project.path();
    std::ostringstream err;
    in.Err = &err;
    // An empty Detail means the check is either satisfied or not reported at all.
    EXPECT_EQ(find(diagnose(in, {}), "agent: claude").Detail, "") << c.Name;

    ASSERT_TRUE(files::removeTree(project / ".claude/skills").ok());
    Diagnosis missing = find(diagnose(in, {}), "agent: claude");
    EXPECT_EQ(missing.Detail, "missing .claude/skills/") << c.Name;
    EXPECT_EQ(missing.Fix, c.Fix) << c.Name;
    Outcome fix = runFix(project.path(), missing.Fix);
    ASSERT_EQ(fix.Status, 0) << c.Name << fix.Err;
    EXPECT_EQ(find(diagnose(in, {}), "agent: claude").Detail, "") << c.Name;
  }
}

TEST_F(DoctorCommand, EachToolIsJudgedByThePlanForEveryToolInUse) {
  // Collects every agent check that is not ok, as "check: detail".
  auto agentWarnings = [this] {
    std::vector<std::string> warned;
    for (const Diagnosis& d : report()) {
      if (d.Check.rfind("agent", 0) == 0 && d.Status != "ok") warned.push_back(d.Check + ": " + d.Detail);
    }
    return warned;
  };
  // Copilot alone: its sub-agents are its own.
  dir_.write(".github/instructions/team.instructions.md", "# Ours\n");
  Diagnosis alone = find(report(), "agent: copilot");
  EXPECT_NE(alone.Detail.find(".github/agents/"), std::string::npos) << alone.Detail;
  EXPECT_EQ(alone.Fix, "pelg agent install --for copilot");

  // After an install for every tool nothing is missing: copilot, cursor, cline and augment
  // read Claude Code's copies instead of their own.
  Outcome install = cli::testing::run({"-C", dir_.path(), "agent", "install", "--for", "all"});
  ASSERT_EQ(install.Status, 0) << install.Err;
  ASSERT_FALSE(files::lstat(dir_ / ".github/agents").ok());
  EXPECT_EQ(agentWarnings(), std::vector<std::string>{});

  // A file that is missing indeed is named alone, and the fix installs it together with the
  // tool whose copies serve the rest, so that following it writes no duplicates.
  ASSERT_TRUE(files::remove(dir_ / ".github/instructions/pellagon.instructions.md").ok());
  ASSERT_TRUE(files::remove(dir_ / ".cursor/rules/pellagon.mdc").ok());
  Diagnosis copilot = find(report(), "agent: copilot");
  EXPECT_EQ(copilot.Detail, "missing .github/instructions/pellagon.instructions.md");
  EXPECT_EQ(copilot.Fix, "pelg agent install --for claude,copilot");
  Diagnosis cursor = find(report(), "agent: cursor");
  EXPECT_EQ(cursor.Detail, "missing .cursor/rules/pellagon.mdc");
  EXPECT_EQ(cursor.Fix, "pelg agent install --for claude,cursor");
  EXPECT_EQ(find(report(), "agent: codex").Status, "absent");
  // Running copilot's suggestion restores its file without writing .github/agents, which leaves
  // only cursor's warning.
  Outcome fix = cli::testing::run({"-C", dir_.path(), "agent", "install", "--for", "claude,copilot"});
  ASSERT_EQ(fix.Status, 0) << fix.Err;
  EXPECT_FALSE(files::lstat(dir_ / ".github/agents").ok());
  EXPECT_EQ(agentWarnings(), std::vector<std::string>{"agent: cursor: missing .cursor/rules/pellagon.mdc"});
}

// The version check against an HTTPS server of our own on loopback.
class VersionCheck : public DoctorCommand {
 protected:
  // Creates a certificate for the loopback server. If that fails, the test is skipped rather than
  // failed.
  void SetUp() override {
    DoctorCommand::SetUp();
    certificate_ = testing::makeCertificate(certs_.path());
    if (!certificate_.Error.empty()) GTEST_SKIP() << "no test certificate: " << certificate_.Error;
  }
  // Builds a VersionSource for that URL that trusts the test certificate.
  VersionSource at(const std::string& url) const { return {url, certificate_.Cert}; }

  TempDir certs_;
  testing::TestCertificate certificate_;
};

TEST_F(VersionCheck, ReportsTheLatestRelease) {
  // Unsets PELG_NO_NETWORK so the version check actually runs.
  ScopedEnv online("PELG_NO_NETWORK", std::nullopt);
  struct Case {
    std::string Response;
    std::string Status;
    std::string Detail;
    std::string Fix;
  };
  const std::string same = std::string(project::kReleaseVersion);
  // The body is trimmed of surrounding spaces, tabs and CR/LF. An equal version is ok and a
  // different one warns. Error statuses warn with only the host and the code, never the body (5000
  // bytes in the 500 case).
  const std::vector<Case> cases = {
      {testing::LoopbackHttps::response("200 OK", same + "\n"), "ok", same, ""},
      {testing::LoopbackHttps::response("200 OK", " \t9.9.9\r\n"), "warn",
       "this is " + same + "; the latest release is 9.9.9", "to change, see https://docs.pellagon.io/install"},
      {testing::LoopbackHttps::response("404 Not Found", "no such file\n"), "warn",
       "could not reach 127.0.0.1: HTTP 404", "set PELG_NO_NETWORK=1 to skip this check offline"},
      {testing::LoopbackHttps::response("500 Internal Server Error", std::string(5000, 'x')), "warn",
       "could not reach 127.0.0.1: HTTP 500", "set PELG_NO_NETWORK=1 to skip this check offline"},
  };
  for (const Case& c : cases) {
    testing::LoopbackHttps server(certificate_, c.Response);
    ASSERT_TRUE(server.ok());
    std::vector<Diagnosis> diagnoses = report(at(server.url()));
    // The version check is placed third, right after command and PATH.
    EXPECT_EQ(names(diagnoses)[2], "latest version");
    Diagnosis latest = find(diagnoses, "latest version");
    EXPECT_EQ(latest.Status, c.Status) << c.Response;
    EXPECT_EQ(latest.Detail, c.Detail) << c.Response;
    EXPECT_EQ(latest.Fix, c.Fix) << c.Response;
    EXPECT_EQ(server.requests(), 1);
  }
}

TEST_F(VersionCheck, ReadsAtMostAHundredBytes) {
  // The body is 10002 bytes long; latestVersion keeps only the first 100 characters.
  const std::string body = "1." + std::string(10000, '9');
  testing::LoopbackHttps server(certificate_, testing::LoopbackHttps::response("200 OK", body));
  ASSERT_TRUE(server.ok());
  auto version = latestVersion(at(server.url()));
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(*version, body.substr(0, 100));
}

TEST_F(VersionCheck, RefusesWhatIsNotTrustedHTTPS) {
  testing::LoopbackHttps server(certificate_, testing::LoopbackHttps::response("200 OK", "9.9.9\n"));
  ASSERT_TRUE(server.ok());
  // The certificate is not one the system trusts.
  auto untrusted = latestVersion({server.url(), ""});
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message().find("certificate"), std::string::npos) << untrusted.error().message();
  // Plain HTTP is never spoken, neither asked for nor reached through a redirect.
  EXPECT_FALSE(latestVersion({"http://127.0.0.1:1/latest", certificate_.Cert}));
  testing::LoopbackHttps redirect(certificate_, testing::LoopbackHttps::response(
                                                   "302 Found", "", "Location: http://127.0.0.1:1/latest\r\n"));
  ASSERT_TRUE(redirect.ok());
  auto redirected = latestVersion(at(redirect.url()));
  EXPECT_FALSE(redirected);
  EXPECT_EQ(redirect.requests(), 1);
}

TEST_F(VersionCheck, AServerThatNeverAnswersEndsInAnError) {
  // The listener never answers, so the call ends in a timed-out error.
  testing::SilentListener silent;
  ASSERT_TRUE(silent.ok());
  auto version = latestVersion(at(silent.url()));
  ASSERT_FALSE(version);
  EXPECT_NE(version.error().message().find("timed out"), std::string::npos) << version.error().message();
}

TEST_F(VersionCheck, NoRequestWithoutNetwork) {
  testing::LoopbackHttps server(certificate_, testing::LoopbackHttps::response("200 OK", "9.9.9\n"));
  ASSERT_TRUE(server.ok());
  // The fixture's PELG_NO_NETWORK leaves the check out of both forms, and the server never
  // receives a request.
  EXPECT_EQ(find(report(at(server.url())), "latest version").Status, "absent");
  Outcome text = run({}, at(server.url()));
  EXPECT_EQ(text.Out.find("latest version"), std::string::npos) << text.Out;
  EXPECT_EQ(server.requests(), 0);
}

// The request against a real server, trusted through the system's certificates.
TEST(LatestVersion, ReadsFromARealHTTPSServer) {
  // Uses the system's certificates against the public npm registry. An unreachable network or an
  // intercepting proxy skips the test; any other error fails it.
  auto body = latestVersion({"https://registry.npmjs.org/left-pad/1.3.0", ""});
  if (!body) {
    const std::string& why = body.error().message();
    if (why.find("resolve") != std::string::npos || why.find("connect") != std::string::npos ||
        why.find("timed out") != std::string::npos) {
      GTEST_SKIP() << "the npm registry is unreachable: " << why;
    }
    // A chain that ends in a certificate of its own signing is an intercepting
    // proxy's whose authority the system does not trust: the registry itself is
    // out of reach. (Without the system's certificates the registry's own chain
    // fails otherwise: its issuer is unknown.)
    if (why.find("self-signed certificate in certificate chain") != std::string::npos) {
      GTEST_SKIP() << "the npm registry is reachable only through a certificate the system does not trust: " << why;
    }
    FAIL() << why;
  }
  // The 100-byte cap applies here too. The JSON body starts with an opening brace and mentions the
  // package.
  EXPECT_EQ(body->size(), 100u);
  EXPECT_EQ(body->front(), '{') << *body;
  EXPECT_NE(body->find("left-pad"), std::string::npos) << *body;
}

TEST(HostOf, TakesTheHostOfAnAddress) {
  // Scheme, user, port, path and query are dropped, and a bracketed IPv6 address keeps its
  // brackets. An unclosed bracket, or an address without a scheme, comes back whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://pellagon.dev/latest-version.txt", "pellagon.dev"},
      {"https://127.0.0.1:8443/latest", "127.0.0.1"},
      {"https://user@example.org?x", "example.org"},
      {"https://[::1]:8443/x", "[::1]"},
      {"https://[::1/x", "https://[::1/x"},
      {"pellagon.dev:443/x", "pellagon.dev:443/x"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(hostOf(url), host) << url;
  EXPECT_EQ(hostOf(kLatestVersionURL), "pellagon.dev");
}

}  // namespace
}  // namespace pelg::setup
