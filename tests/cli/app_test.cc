/*
 * Tests the program's front door: the command table and its lookup, the usage and help texts, the
 * global options before the command word, the program name taken from the path or the environment,
 * and the built binary run end to end. Most tests call testing::run or runAs, which give the exit
 * status, standard output and standard error of a command line, the latter under another program
 * name. The statuses asserted are 0 for success, 2 for usage errors, 1 for failures such as a
 * stale derive or a failed write, and 3 for a config file that cannot be opened. Some tests read
 * README.md, found from PELG_FIXTURES three directories up, and check that help texts point to
 * sections that exist there.
 */
#include "cli/app.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "clients/client_table.h"
#include "clients/config_merge.h"
#include "clients/server.h"
#include "command_support.h"
#include "project/global_options.h"
#include "project/program_version.h"
#include "scoped_env.h"

namespace pelg::cli {
namespace {

using testing::Outcome;
using testing::run;
using testing::runAs;
using testing::TempDir;

// Each test starts with the program version set to the release version, which every expected
// version line below spells out.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { project::setProgramVersion(std::string(project::kReleaseVersion)); }
};

// This exact line is what the version command, --version and -V print; its three version numbers
// must follow the release, specification and bundle format versions.
constexpr const char* kVersionLine = "pelg 1.0.0-alpha.11 (specification 1.1.0, bundle format 1.0.0)\n";

// Sixteen commands in a fixed order; a non-empty Help must end in a line feed, because help output
// appends it after the summary, as HelpOfACommand shows for check.
TEST_F(AppTest, TableHoldsTheSixteenCommandsInOrder) {
  std::vector<std::string> names;
  for (const Command& command : commandTable()) {
    names.push_back(command.Name);
    EXPECT_NE(command.Run, nullptr) << command.Name;
    EXPECT_FALSE(command.Summary.empty()) << command.Name;
    if (!command.Help.empty()) {
      EXPECT_EQ(command.Help.back(), '\n') << command.Name;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"version", "init", "check", "test", "compile", "manifest", "evaluate",
                                             "engine", "derive", "analyze", "mcp", "agent", "proposals", "doctor",
                                             "completion", "help"}));
  // Help texts are written for the rows that have one; the rest end after the summary.
  for (const char* name :
       {"init", "check", "compile", "engine", "derive", "analyze", "mcp", "agent", "proposals", "completion"})
    EXPECT_FALSE(lookup(name)->Help.empty()) << name;
  for (const char* name : {"version", "test", "manifest", "evaluate", "doctor", "help"})
    EXPECT_TRUE(lookup(name)->Help.empty()) << name;
}

// Lookup matches the whole name, case included: no prefixes, no case folding, and the empty word
// finds nothing.
TEST_F(AppTest, LookupIsExact) {
  ASSERT_NE(lookup("check"), nullptr);
  EXPECT_EQ(lookup("check")->Name, "check");
  EXPECT_EQ(lookup("Check"), nullptr);
  EXPECT_EQ(lookup("chec"), nullptr);
  EXPECT_EQ(lookup(""), nullptr);
}

TEST_F(AppTest, UsageTextListsEveryCommand) {
  std::string text = project::usageText("pelg");
  EXPECT_TRUE(text.starts_with("usage: pelg [-C <dir>] [--config <pelg.yaml>] [--no-color] <command> [arguments]\n\n"
                               "  version     print the version\n"
                               "  init        create pelg.yaml,"));
  EXPECT_NE(text.find("\n  completion  print a shell completion script\n  help        show help for a command\n\n"
                      "Run 'pelg help <command>' for its options. Documentation: "),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(
      "\n\nRulesets are YAML or JSON. Parents are looked up among the *.ruleset.* files next to the ruleset, and\n"
      "entity schemas are resolved relative to it.\n"));
}

// With no command word the program fails with status 2 and writes the usage text to standard
// error, unlike help alone, which succeeds on standard output.
TEST_F(AppTest, NoWordsGiveTheUsageTextOnStandardError) {
  Outcome r = run({});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, project::usageText("pelg"));
}

TEST_F(AppTest, HelpAloneGivesTheUsageTextOnStandardOutput) {
  for (const char* word : {"help", "-h", "--help"}) {
    Outcome r = run({word});
    EXPECT_EQ(r.Status, 0) << word;
    EXPECT_EQ(r.Out, project::usageText("pelg")) << word;
    EXPECT_EQ(r.Err, "") << word;
  }
}

// An unknown command gives status 2 and the usage text; followed by --help, it gets only the
// one-line error of the help path.
TEST_F(AppTest, UnknownCommands) {
  Outcome r = run({"bogus"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "pelg: unknown command \"bogus\"\n\n" + project::usageText("pelg"));

  r = run({"bogus", "--help"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "pelg help: unknown command \"bogus\"\n");

  // Near misses of global options are command words, and so unknown commands.
  for (const char* word : {"-Cdir", "--no-color=1", "-h=1", "--version=1", "-x"}) {
    r = run({word, "version"});
    EXPECT_EQ(r.Status, 2) << word;
    EXPECT_TRUE(r.Err.starts_with(std::string("pelg: unknown command \"") + word + "\"\n\n")) << r.Err;
  }

  // A quote and a line feed in the echoed word come out escaped as \" and \n.
  r = run({"a\"b\n"});
  EXPECT_TRUE(r.Err.starts_with("pelg: unknown command \"a\\\"b\\n\"\n")) << r.Err;
}

// A word of the command line echoed in an error or usage message reaches the
// terminal with its control characters made visible, as fail shows them: no
// escape sequence, carriage return or line feed of its own.
TEST_F(AppTest, EchoedWordsHaveTheirControlCharactersMadeVisible) {
  TempDir dir;
  // A schema with one empty object type lets the derive --check case reach the point where it
  // compares the output file.
  dir.write("s.json", R"({"$defs": {"Order": {"type": "object", "properties": {}}}})");
  struct Case {
    std::vector<std::string> Words;
    int Status;
    std::string Shown;  // where the echoed word stands in the diagnostic
  } cases[] = {
      {{"analyze", "bad\x1b[31mRED"}, 2, "bad\\x1b[31mRED: no such file or directory\n"},
      {{"analyze", "--format", "md", "--x\x1b[2J"}, 2, "pelg analyze: unknown option --x\\x1b[2J\nusage: pelg analyze "},
      {{"derive", "no\x1b[31mfile.yaml", "--id", "a.b"}, 1, "pelg derive: " + dir / "no\\x1b[31mfile.yaml is "},
      {{"derive", "--x\x1b[31m"}, 2, "pelg derive: unknown option --x\\x1b[31m\nusage: pelg derive "},
      {{"check", "--bogus\a"}, 2, "pelg check: unknown option --bogus\\x07\n"},
      {{"--config", "no\x1b.yaml", "check"}, 3, "pelg check: " + dir / "no\\x1b.yaml: open "},
      {{"--config", "no\x1b.yaml", "compile", "--all"}, 3, "pelg compile --all: " + dir / "no\\x1b.yaml: open "},
      {{"manifest", "--a\tb"}, 2, "pelg manifest: unknown option --a\\tb\n"},
      {{"engine", "--a\nforged"}, 2, "pelg engine: unknown option --a\\nforged\n"},
      {{"version", "--j\x1b"}, 2, "pelg version: unknown option --j\\x1b\n"},
      {{"init", "--x\x1b]0;t\a"}, 2, "pelg init: unknown option --x\\x1b]0;t\\x07\nusage: pelg init "},
      {{"agent", "install", "--\xc2\x9b"}, 2, "pelg agent install: unknown option --\\u009b\nusage: pelg agent "},
      {{"mcp", "--x\r"}, 2, "pelg mcp: unknown option --x\\x0d\nusage: pelg mcp "},
      {{"mcp", "install", "--x\x1b"}, 2, "pelg mcp install: unknown option --x\\x1b\nusage: pelg mcp install "},
      {{"proposals", "list", "--x\x1b"}, 2, "pelg proposals: unknown option --x\\x1b\n"},
      {{"derive", "s.json", "--pointer", "/$defs/Order", "--id", "a.b", "--check", "-o", "out\x1b.yaml"}, 1,
       "out\\x1b.yaml is stale: run 'pelg derive' without --check"},
      {{"analyze", "--write-baseline", "b\x1b.txt"}, 0, "baseline: 0 hits recorded in b\\x1b.txt\n"},
  };
  // A control byte other than the line feeds that end the lines.
  auto rawControl = [](const std::string& text) {
    // A byte below 0x20 other than the line feed, or DEL (0x7f), counts as raw; the C1 byte 0x9b
    // arrives as the UTF-8 pair c2 9b, which is checked separately below.
    return std::any_of(text.begin(), text.end(), [](char b) {
      auto byte = static_cast<unsigned char>(b);
      return (byte < 0x20 && b != '\n') || byte == 0x7f;
    });
  };
  for (const Case& c : cases) {
    // Each case runs with -C in the temporary directory, so relative names resolve there, which is
    // why some expected fragments begin with that directory's path.
    std::vector<std::string> words = {"-C", dir.path()};
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    Outcome r = run(words);
    EXPECT_EQ(r.Status, c.Status) << c.Shown;
    EXPECT_NE(r.Err.find(c.Shown), std::string::npos) << r.Err;
    EXPECT_FALSE(rawControl(r.Err)) << r.Err;
    EXPECT_EQ(r.Err.find("\xc2\x9b"), std::string::npos) << r.Err;
    // A raw line feed in "--a\nforged" would have started a line of its own that reads as the
    // program's output; it must appear only as \n.
    EXPECT_EQ(r.Err.find("\nforged"), std::string::npos) << r.Err;
  }
}

TEST_F(AppTest, DirectoryAndConfigOptionsNeedAValue) {
  Outcome r = run({"-C"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "pelg: -C needs a value\n");

  // Once the command word is read, -C is passed to the command, and version does not know it.
  r = run({"version", "-C"});  // after the command word it belongs to the command
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "pelg version: unknown option -C\n");

  r = run({"-C", "d", "--config"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "pelg: --config needs a value\n");
}

// The value is taken even when it looks like an option: in "-C --config version", --config is the
// directory, and "-C=" gives an empty directory that still lets version run.
TEST_F(AppTest, DirectoryAndConfigValues) {
  // The next word is the value whatever it looks like; "=" gives it inline, possibly empty.
  struct Case {
    std::vector<std::string> Words;
    int Status;
  } cases[] = {
      {{"-C", "d", "version"}, 0},
      {{"-C=d", "version"}, 0},
      {{"-C=", "version"}, 0},
      {{"-C", "--config", "version"}, 0},
      {{"--config", "x.yaml", "-C", "d", "version"}, 0},
      {{"--config=x.yaml", "version"}, 0},
      {{"-C", "version"}, 2},  // "version" is the directory; no command is left
  };
  // Success prints the version line; the one failing case has no command left once "version" is
  // taken as the directory, so the usage text is printed.
  for (const Case& c : cases) {
    Outcome r = run(c.Words);
    EXPECT_EQ(r.Status, c.Status) << c.Words[0];
    if (c.Status == 0) {
      EXPECT_EQ(r.Out, kVersionLine);
    } else {
      EXPECT_EQ(r.Err, project::usageText("pelg"));
    }
  }
}

// After the run, the test process's own environment holds NO_COLOR=1, so programs started from it
// inherit the setting; the variable is cleared before and after so other tests do not see it.
TEST_F(AppTest, NoColorSetsTheEnvironmentForChildPrograms) {
  ::unsetenv("NO_COLOR");
  Outcome r = run({"--no-color", "version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, kVersionLine);
  const char* value = std::getenv("NO_COLOR");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "1");
  ::unsetenv("NO_COLOR");
}

// The front door acts on every spelling of every option of the global table.
TEST_F(AppTest, EveryGlobalOptionOfTheTableIsTaken) {
  testing::TempDir dir;
  test_support::ScopedEnv noColor("NO_COLOR", std::nullopt);
  // Every alias and the canonical name of every global option is tried in front of version; valued
  // options get the temporary directory for the Directory action or "x.yaml" for config, which
  // version never opens.
  for (const project::GlobalOption& option : project::globalOptions()) {
    std::vector<std::string> spellings = option.Aliases;
    spellings.push_back(option.Name);
    for (const std::string& spelling : spellings) {
      std::vector<std::string> words = {spelling};
      if (option.valued()) words.push_back(option.Action == project::GlobalAction::Directory ? dir.path() : "x.yaml");
      words.push_back("version");
      Outcome r = run(words);
      EXPECT_EQ(r.Status, 0) << spelling << ": " << r.Err;
      // A Help-action spelling turns the command into help for version, so its output is compared
      // with that of "help version"; every other spelling must leave the plain version line.
      EXPECT_EQ(r.Out, option.Action == project::GlobalAction::Help ? run({"help", "version"}).Out : kVersionLine)
          << spelling;
    }
  }
}

// --version or -V wins over anything after it, even --json or an unknown word such as "bogus", and
// always prints the plain line with status 0.
TEST_F(AppTest, VersionOptionPrintsThePlainLine) {
  for (std::vector<std::string> words : {std::vector<std::string>{"--version"}, {"-V"}, {"--version", "--json"},
                                         {"-C", "d", "-V", "bogus"}}) {
    Outcome r = run(words);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, kVersionLine);
    EXPECT_EQ(r.Err, "");
  }
}

TEST_F(AppTest, VersionCommand) {
  Outcome r = run({"version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, kVersionLine);

  r = runAs("pellagon", {"version"});
  EXPECT_EQ(r.Out, "pellagon 1.0.0-alpha.11 (specification 1.1.0, bundle format 1.0.0)\n");

  r = run({"version", "--json"});
  EXPECT_EQ(r.Status, 0);
  // The JSON keys come out in alphabetical order, two-space indented, with a closing line feed.
  EXPECT_EQ(r.Out,
            "{\n"
            "  \"bundleFormat\": \"1.0.0\",\n"
            "  \"program\": \"pelg\",\n"
            "  \"specification\": \"1.1.0\",\n"
            "  \"version\": \"1.0.0-alpha.11\"\n"
            "}\n");

  // An extra word gives status 2 and only the command's usage line, not the full usage text.
  r = run({"version", "extra"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "usage: pelg version [--json]\n");

  r = run({"version", "--json=true"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "pelg version: unknown option --json=true\n");
}

TEST_F(AppTest, HelpOfACommand) {
  Outcome r = run({"help", "version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "usage: pelg version [--json]\n\nprint the version\n");
  EXPECT_EQ(r.Err, "");

  r = run({"help", "check"});
  EXPECT_EQ(r.Status, 0);
  // Help of a command is its usage line, a blank line, the summary and, when written, its help
  // text after another blank line.
  EXPECT_EQ(r.Out, "usage: pelg check [file|dir]... [--json]\n\n"
                   "lint, load and run the golden tests of each ruleset (default: the rules of pelg.yaml)\n\n" +
                       lookup("check")->Help);

  // Words after "help check" are ignored, and --help or -h right after the command word, or -h
  // before it, all give the same text.
  EXPECT_EQ(run({"help", "check", "extra"}).Out, r.Out);
  EXPECT_EQ(run({"check", "--help"}).Out, r.Out);
  EXPECT_EQ(run({"check", "-h", "more"}).Out, r.Out);
  EXPECT_EQ(run({"-h", "check"}).Out, r.Out);
}

// help mcp shows, for each tool that can read the bearer token from the environment, the very
// header --token-env writes into its entry, and codex's key.
TEST_F(AppTest, HelpOfMCPShowsHowEachToolCarriesTheToken) {
  const std::string help = run({"help", "mcp"}).Out;
  // The fifth field names the environment variable that holds the token, "NAME", which is what the
  // help text is expected to show in every entry.
  clients::Server server{"pellagon", "", {}, "https://h/mcp", "NAME"};
  for (const clients::Client& client : clients::clientTable()) {
    // Only tools that read the token from the environment and use JSON entries are checked here;
    // the TOML case, codex, is checked by its bearer_token_env_var key below.
    if (!clients::readsTokenFromEnvironment(client) || client.Format == "toml") continue;
    Value entry = clients::entry(server, client);
    const Value* headers = entry.asObject().Get("headers");
    ASSERT_NE(headers, nullptr) << client.Name;
    const std::string header = headers->asObject().str("Authorization");
    size_t at = help.find("\"headers\": {\"Authorization\": \"" + header + "\"}");
    ASSERT_NE(at, std::string::npos) << client.Name << " " << header;
    // The text from the start of the header's line up to the header must hold the client's name
    // after a space, so each header is shown on its own tool's row.
    size_t line = help.rfind('\n', at);
    EXPECT_NE(help.substr(line, at - line).find(" " + client.Name), std::string::npos) << client.Name;
  }
  EXPECT_NE(help.find("codex                      bearer_token_env_var = \"NAME\""), std::string::npos);
  EXPECT_NE(clients::tomlBlock("mcp_servers", server).find("bearer_token_env_var = \"NAME\"\n"), std::string::npos);
}

TEST_F(AppTest, HelpRefusesWhatIsNoCommand) {
  // "-h", an unknown word and the empty word after help are all refused with status 2 and one
  // error line.
  for (const char* word : {"-h", "bogus", ""}) {
    Outcome r = run({"help", word});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, std::string("pelg help: unknown command \"") + word + "\"\n");
  }
}

// --help is only handled as the first word after the command; later, check receives it as an
// unknown argument and fails with its own prefix.
TEST_F(AppTest, HelpAfterOtherWordsIsTheCommandsOwnBusiness) {
  Outcome r = run({"check", "--json", "--help"});
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(r.Status, 0);
  EXPECT_TRUE(r.Err.starts_with("pelg check: ")) << r.Err;
}

// Under another program name, every help text has its {program} placeholder replaced, both in the
// usage line and in the prose.
TEST_F(AppTest, HelpTextsNameTheProgram) {
  for (const Command& command : commandTable()) {
    Outcome r = runAs("pellagon", {"help", command.Name});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out.find("{program}"), std::string::npos) << command.Name;
    EXPECT_TRUE(r.Out.starts_with("usage: pellagon " + command.Name + " ")) << command.Name;
  }
  Outcome r = runAs("pellagon", {"help", "init"});
  EXPECT_NE(r.Out.find("a first ruleset with two rules and golden tests; 'pellagon check' passes\n"), std::string::npos);
  EXPECT_TRUE(r.Out.ends_with("Next: 'pellagon check', then 'pellagon compile --all'.\n"));
}

// A synopsis too long for one line wraps, and its continuation line is indented under the usage
// line.
TEST_F(AppTest, LongSynopsesContinueIndented) {
  Outcome r = run({"help", "derive"});
  EXPECT_TRUE(r.Out.starts_with(
      "usage: pelg derive <openapi.yaml|schema.json> --id <ruleset.id> [--schema <Name> | --pointer </$defs/X>] "
      "[--entity <Name>]\n"
      "          [--scope level:id]... [--version <v>] [--title <t>] [--tests <file>] [--codes-from <file>] "
      "[-o <file>] [--check] [--propose]\n\n"
      "derive a baseline validation ruleset from an OpenAPI component schema or a JSON Schema\n\n"))
      << r.Out;
}

// Each listed option, variable, default value or phrase must appear somewhere in that command's
// help; the numbers are the defaults the texts must state.
TEST_F(AppTest, WrittenHelpTextsCoverTheirCommands) {
  struct Case {
    const char* Command;
    std::vector<const char*> Mentions;
  } cases[] = {
      {"derive", {"--schema", "--pointer", "-o", "--check", "--propose", "README.md", "extends"}},
      {"analyze",
       {"--module", "--feature", "--include", "--exclude", "--changed", "--baseline", "--write-baseline",
        "--min-confidence", "--max-files", "--max-hits", "--format", "-o", "--derive", "20000", "5000",
        "PELG_ANALYZE_MIN_CONFIDENCE", "PELG_ANALYZE_MAX_FILES", "PELG_ANALYZE_MAX_HITS", "never run", "drift"}},
      {"mcp",
       {"--root", "--read-only", "--hosted", "--list-tools", "--http", "--allow-origin", "--no-sse", "propose_ruleset",
        ".pelg/proposals/", "PELG_MCP_TOKEN", "PELG_MCP_MAX_BODY_BYTES (default 4194304)",
        "PELG_MCP_MAX_SSE_SESSIONS (default 256)", "PELG_MCP_MAX_FILES (default 256)", "PELG_MCP_MAX_ANSWER_BYTES (default 67108864)",
        "PELG_MCP_MAX_BYTES_IN_FLIGHT (default 268435456)", "PELG_MCP_MAX_CALL_STEPS (default 250000000)", "PELG_MCP_CALL_TIMEOUT_SECONDS (default 300)", "--scope", "--print", "--file",
        "--command", "--url", "--name", "--force", "copilot-cli", "amazonq, muse\n", "one of these, or all:\n", "Run 'pelg mcp --list-tools'"}},
      {"agent",
       {"install [--for <tools>] [--stack <languages>] [--print] [--force] [--dry-run]\n", "  list\n", "AGENTS.md",
        ".agents/skills/", "'pelg-managed'", "--force", "mcp install", "augment", "zed"}},
      {"completion", {"pelg completion bash > ~/.local/share/bash-completion/completions/pelg\n", "$PROFILE"}},
  };
  for (const Case& c : cases) {
    Outcome r = run({"help", c.Command});
    for (const char* mention : c.Mentions) EXPECT_NE(r.Out.find(mention), std::string::npos) << c.Command << ": " << mention;
  }
}

// The README of the source tree, found from the fixtures directory by its text.
std::string readme() { return testing::slurp(files::clean(std::string(PELG_FIXTURES) + "/../../../README.md")); }

// The last lines beginning "  > " and "  < " are taken as the example request and answer; the
// request is fed to the engine on standard input, and the engine must answer exactly as the help
// text claims.
TEST_F(AppTest, TheHelpOfEngineShowsARequestAndTheAnswerTheEngineGives) {
  Outcome help = run({"help", "engine"});
  std::istringstream lines(help.Out);
  std::string line, request, answer;
  while (std::getline(lines, line)) {
    if (line.rfind("  > ", 0) == 0) request = line.substr(4);
    if (line.rfind("  < ", 0) == 0) answer = line.substr(4);
  }
  ASSERT_FALSE(request.empty()) << help.Out;
  ASSERT_FALSE(answer.empty()) << help.Out;
  Outcome engine = run({"engine"}, request + "\n");
  EXPECT_EQ(engine.Out, answer + "\n");
  EXPECT_EQ(engine.Status, 0) << engine.Err;
  for (const char* mention : {"--conformance-operators", "one JSON request per line", "\"Host programs\" in README.md"}) {
    EXPECT_NE(help.Out.find(mention), std::string::npos) << mention << "\n" << help.Out;
  }
  EXPECT_TRUE(assets::section(readme(), "Host programs")) << "the section that help engine points to";
}

TEST_F(AppTest, TheHelpOfDeriveLeadsToAReadmeSectionOnEveryOption) {
  Outcome help = run({"help", "derive"});
  EXPECT_NE(help.Out.find("see \"Deriving rulesets\" in README.md"), std::string::npos) << help.Out;
  auto section = assets::section(readme(), "Deriving rulesets");
  ASSERT_TRUE(section);
  const std::string synopsis = lookup("derive")->Synopsis;
  std::vector<std::string> options;
  for (size_t at = synopsis.find('-'); at != std::string::npos; at = synopsis.find('-', at + 1)) {
    const char before = at == 0 ? ' ' : synopsis[at - 1];
    if (before == '[' || before == ' ') options.push_back(synopsis.substr(at, synopsis.find_first_of(" ]", at) - at));
  }
  // Twelve: --id, --schema, --pointer, --entity, --scope, --version, --title, --tests,
  // --codes-from, -o, --check and --propose, each needing a table row beginning with it in the
  // README section.
  EXPECT_EQ(options.size(), 12u) << synopsis;
  for (const std::string& option : options) {
    EXPECT_NE(section->find("| `" + option), std::string::npos) << option << " is not described in README.md";
  }
}

TEST_F(AppTest, UsageLineOfOneCommand) {
  std::ostringstream out, err;
  project::Invocation invocation;
  invocation.Program = "pelg";
  invocation.Out = &out;
  invocation.Err = &err;
  // For a known command only its usage line goes to Err; an unknown name falls back to the full
  // usage text; nothing goes to Out.
  project::usage(invocation, "compile");
  EXPECT_EQ(err.str(), "usage: pelg compile <file> [-o out.bundle.json] | --all [-o dir]\n");
  err.str("");
  project::usage(invocation, "nothing");
  EXPECT_EQ(err.str(), project::usageText("pelg"));
  EXPECT_EQ(out.str(), "");
}

TEST(ProgramNameTest, FromThePath) {
  ::unsetenv("PELG_PROGRAM_NAME");
  struct Case {
    const char* Path;
    const char* Name;
  } cases[] = {
      {"/usr/local/bin/pelg", "pelg"},     {"Pellagon.EXE", "pellagon"},
      {"C:\\bin\\PELLAGON.exe", "pellagon"}, {"./pellagon-test", "pellagon"},
      {"tool.exe", "pelg"},                {"pellagon/pelg", "pelg"},
      {"", "pelg"},                        {"/opt/x/pellagon", "pellagon"},
  };
  // The base name counts, without case or .exe: a base beginning with pellagon, as in
  // pellagon-test, gives pellagon in these cases, anything else gives pelg, and "pellagon/pelg"
  // gives pelg since only its last part is read.
  for (const Case& c : cases) EXPECT_EQ(programName(c.Path), c.Name) << c.Path;
}

// PELG_PROGRAM_NAME wins over the path only when it is exactly "pellagon" or "pelg"; another case,
// a trailing space or the empty value fall back to the path.
TEST(ProgramNameTest, FromTheEnvironment) {
  ::setenv("PELG_PROGRAM_NAME", "pellagon", 1);
  EXPECT_EQ(programName("/bin/pelg"), "pellagon");
  ::setenv("PELG_PROGRAM_NAME", "pelg", 1);
  EXPECT_EQ(programName("/bin/pellagon"), "pelg");
  for (const char* ignored : {"PELG", "other", "pelg ", ""}) {
    ::setenv("PELG_PROGRAM_NAME", ignored, 1);
    EXPECT_EQ(programName("/bin/pellagon"), "pellagon") << ignored;
  }
  ::unsetenv("PELG_PROGRAM_NAME");
}

// The built program, end to end: its exit status and what it writes.
int shell(const std::string& command) {
  // std::system returns a wait status, so the exit code is unpacked with the same macros as
  // shell() in the agent readers test; -1 stands for an abnormal end.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EntryTest, RunsTheCommandLine) {
  testing::TempDir dir;
  std::string out = dir / "entry.out", err = dir / "entry.err";
  // PELG_PROGRAM_NAME is removed so the name comes from the binary's path, which must give "pelg"
  // for kVersionLine to match.
  EXPECT_EQ(shell(std::string("env -u PELG_PROGRAM_NAME ") + PELG_BINARY + " version >" + out + " 2>" + err), 0);
  std::ostringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(), kVersionLine);
  EXPECT_EQ(shell(std::string(PELG_BINARY) + " bogus >" + out + " 2>" + err), 2);
}

// Every write to /dev/full fails with "no space left on device", so each command must exit with
// status 1 and report the failed write instead of claiming success; systems without a writable
// /dev/full skip the test.
TEST(EntryTest, AFailedWriteOnStandardOutputIsAFailure) {
  if (shell("test -w /dev/full") != 0) GTEST_SKIP() << "no /dev/full";
  testing::TempDir dir;
  std::string err = dir / "entry-full.err";
  EXPECT_EQ(shell(std::string(PELG_BINARY) + " version --json >/dev/full 2>" + err), 1);
  EXPECT_EQ(shell(std::string(PELG_BINARY) + " version >/dev/full 2>" + err), 1);
  EXPECT_EQ(shell(std::string(PELG_BINARY) + " help >/dev/full 2>" + err), 1);
  std::ostringstream text;
  text << std::ifstream(err).rdbuf();
  EXPECT_NE(text.str().find(": cannot write to standard output\n"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace pelg::cli
