/*
 * Checks the per-tool part of the agent plan: for each tool in the client table, the paths
 * agentFiles adds beyond the portable files, their order, and how each file starts and ends.
 * ToolFiles plans against the fixture's temporary folder, and ownPaths removes the paths a
 * tool-less plan also has. expandPattern turns a pattern holding {roles}, {commands} or {skills}
 * into one path per name, in plan order. Other tests cover code-scoped files per stack, per-tool
 * front matter and argument syntax, TOML endings, folders left out when "claude" is planned too,
 * and a ".github/copilot-instructions.md" file that is only rewritten when it already holds a
 * block.
 */
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "clients/agent_tools.h"
#include "command_support.h"
#include "setup/agent_plan.h"
#include "setup/agent_plan_steps.h"

namespace pelg::setup {
namespace {

using cli::testing::CommandTest;

// String copies of the managed lines, so expected text can be joined with +; kManagedTOML opens
// TOML files and kManaged opens all others.
const std::string kManaged(managedLine);
const std::string kManagedTOML(managedTOMLLine);

// The role descriptions as the templates state them. They appear bare in the claude analyst file
// and in double quotes in the other tools' role files.
const std::string kAnalyst =
    "Read-only analyst that inventories the business rules hidden in a code base and reports candidate rules with "
    "file:line evidence. Use when the user asks what business rules a project, module, feature or change contains.";
const std::string kAuthor =
    "Ruleset author that writes or changes Pellagon rulesets with golden tests and submits them as proposals for "
    "review. Use when the user asks to write, change or fix a business rule.";
const std::string kReviewer =
    "Read-only reviewer that checks a ruleset change or proposal against the authoring guidelines (ids, codes, "
    "versions, enforcement, overrides, acceptance, tests, messages). Use when the user asks to review a ruleset, a "
    "ruleset change or a proposal.";
const std::string kTester =
    "Tester that writes and runs golden tests of rulesets and parity tests between a ruleset and the code check it "
    "replaces. Use when the user asks to test rules, to add golden tests or to prove that a ruleset decides like the "
    "old code.";
// The pelg-capture description, argument hint and default note. kCaptureDefault follows the
// argument in tools that take one, while kCapturePlain replaces the whole first sentence for tools
// that take none.
const std::string kCapture = "Find the business rules in a folder, module or feature and propose rulesets for them";
const std::string kCaptureHint = "a path, a module or a feature name (default: the whole project)";
const std::string kCaptureDefault = " (when nothing is given: the whole project).";
const std::string kCapturePlain =
    "Capture the business rules in what the user named with the request (a path, a module or a feature; when "
    "nothing is given: the whole project).";
// The ruleset globs in two forms: a list of quoted items for flow sequences, and one quoted
// comma-joined string for tools that take a single value.
const std::string kRulesetGlobs = R"("**/*.ruleset.yaml", "**/*.ruleset.yml", "**/*.ruleset.json", "pelg.yaml")";
const std::string kRulesetGlobsJoined = R"("**/*.ruleset.yaml,**/*.ruleset.yml,**/*.ruleset.json,pelg.yaml")";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }
// The expected start of a generated Markdown file: the front matter lines between --- markers, a
// blank line, the managed line, and another blank line.
std::string front(const std::string& lines) { return "---\n" + lines + "\n---\n\n" + kManaged + "\n\n"; }

class ToolFiles : public CommandTest {
 protected:
  // This is the same invocation as the portable tests use, so tool files are planned against the
  // fixture folder.
  AgentPlan plan(const std::vector<std::string>& tools, const std::vector<std::string>& langs = {}) const {
    project::Invocation c;
    c.Program = "pelg";
    c.Dir = dir_.path();
    return agentFiles(c, dir_.path(), tools, langs);
  }
  // The paths a plan has beyond the portable part, in plan order.
  std::vector<std::string> ownPaths(const AgentPlan& p) const {
    // Built from a fresh tool-less plan on the same folder, so the subtraction matches whatever
    // the folder holds at that moment.
    std::set<std::string> shared;
    for (const project::FileWrite& f : plan({}).Files) shared.insert(f.Path);
    std::vector<std::string> out;
    for (const project::FileWrite& f : p.Files) {
      if (!shared.count(f.Path)) out.push_back(f.Path);
    }
    return out;
  }
  // The returned pointer points into p.Files and is valid only while p lives unchanged.
  static const project::FileWrite* find(const AgentPlan& p, const std::string& path) {
    for (const project::FileWrite& f : p.Files) {
      if (f.Path == path) return &f;
    }
    return nullptr;
  }
};

// "{roles}", "{commands}" and "{skills}" in a pattern stand for one path per role, command
// or skill (the nine skill templates and the one made from pelg-capture).
std::vector<std::string> expandPattern(const std::string& pattern) {
  // Only the first token found is expanded, checked in this list's order. A pattern without a
  // token comes back as its only path. The names are in the order agentFiles writes them, so
  // ".claude/agents/{roles}.md" gives four paths from pelg-analyst.md to pelg-tester.md.
  const std::pair<std::string, std::vector<std::string>> lists[] = {
      {"{roles}", {"pelg-analyst", "pelg-author", "pelg-reviewer", "pelg-tester"}},
      {"{commands}", {"pelg-capture", "pelg-review"}},
      {"{skills}",
       {"pellagon", "pellagon-review", "pellagon-migrate", "pellagon-architecture", "pellagon-go", "pellagon-java",
        "pellagon-engine", "pellagon-python", "pellagon-typescript", "pellagon-capture"}},
  };
  for (const auto& [token, names] : lists) {
    size_t at = pattern.find(token);
    if (at == std::string::npos) continue;
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(pattern.substr(0, at) + name + pattern.substr(at + token.size()));
    return out;
  }
  return {pattern};
}

// Each tool is planned alone, and its own paths must equal the expansion of its patterns, in
// order. Tools with an empty list add no files of their own.
TEST_F(ToolFiles, EachToolGetsItsFilesInOrder) {
  const std::map<std::string, std::vector<std::string>> want = {
      {"claude",
       {"CLAUDE.md", ".claude/skills/{skills}/SKILL.md", ".claude/agents/{roles}.md", ".claude/commands/{commands}.md",
        ".claude/rules/pellagon.md"}},
      {"codex", {".codex/agents/{roles}.toml"}},
      {"copilot",
       {".github/instructions/pellagon.instructions.md", ".github/prompts/{commands}.prompt.md",
        ".github/agents/{roles}.agent.md"}},
      {"cursor", {".cursor/rules/pellagon.mdc", ".cursor/agents/{roles}.md"}},
      {"gemini", {"GEMINI.md", ".gemini/commands/{commands}.toml", ".gemini/agents/{roles}.md"}},
      {"kiro", {".kiro/steering/pellagon.md", ".kiro/skills/{skills}/SKILL.md", ".kiro/agents/{roles}.md"}},
      {"devin", {".devin/rules/pellagon.md", ".devin/workflows/{commands}.md"}},
      {"junie", {".junie/agents/{roles}.md", ".junie/commands/{commands}.md"}},
      {"cline", {".clinerules/pellagon.md", ".cline/skills/{skills}/SKILL.md"}},
      {"opencode", {".opencode/agents/{roles}.md", ".opencode/commands/{commands}.md"}},
      {"factory", {".factory/droids/{roles}.md", ".factory/commands/{commands}.md"}},
      {"amazonq", {".amazonq/rules/pellagon.md"}},
      {"tabnine", {".tabnine/guidelines/pellagon.md", ".tabnine/agent/commands/{commands}.toml"}},
      {"muse", {}},
      {"amp", {}},
      {"goose", {}},
      {"warp", {}},
      {"zed", {}},
      {"kilo", {".kilo/commands/{commands}.md"}},
      {"augment", {".augment/commands/{commands}.md", ".augment/agents/{roles}.md"}},
  };
  // The table must be the same size as the client table. Because at() throws for a missing key, a
  // tool left out here fails instead of passing unchecked.
  ASSERT_EQ(want.size(), clients::agentToolTable().size());
  for (const std::string& tool : clients::agentToolNames()) {
    std::vector<std::string> expected;
    for (const std::string& pattern : want.at(tool)) {
      for (const std::string& path : expandPattern(pattern)) expected.push_back(path);
    }
    // Planning one tool at a time keeps other tools' files, and any rules between tools, out of
    // the comparison.
    AgentPlan p = plan({tool});
    EXPECT_EQ(ownPaths(p), expected) << tool;
    EXPECT_TRUE(p.Problems.empty()) << tool;
    for (const project::FileWrite& f : p.Files) {
      // Every file, portable ones included, must have its placeholders expanded.
      EXPECT_EQ(f.Content.find("{{rules}}"), std::string::npos) << f.Path;
      EXPECT_EQ(f.Content.find("{{out}}"), std::string::npos) << f.Path;
      // KeepEOL is set exactly on the files in Always. Every other file must carry the managed
      // mark.
      EXPECT_EQ(f.KeepEOL, p.Always.count(f.Path) > 0) << f.Path;
      if (!f.KeepEOL) {
        EXPECT_NE(f.Content.find(managedMark), std::string::npos) << f.Path;
      }
    }
  }
  // An unknown tool name adds no files of its own.
  EXPECT_TRUE(ownPaths(plan({"not-a-tool"})).empty());
}

// With a stack given, each tool that has a ruleset-scoped file also gets a code-scoped file, and
// it comes right after the ruleset file in plan order.
TEST_F(ToolFiles, CodeScopedFilesFollowTheStacks) {
  const std::pair<const char*, std::pair<const char*, const char*>> scoped[] = {
      {"claude", {".claude/rules/pellagon.md", ".claude/rules/pellagon-code.md"}},
      {"copilot", {".github/instructions/pellagon.instructions.md", ".github/instructions/pellagon-code.instructions.md"}},
      {"cursor", {".cursor/rules/pellagon.mdc", ".cursor/rules/pellagon-code.mdc"}},
      {"kiro", {".kiro/steering/pellagon.md", ".kiro/steering/pellagon-code.md"}},
      {"devin", {".devin/rules/pellagon.md", ".devin/rules/pellagon-code.md"}},
      {"cline", {".clinerules/pellagon.md", ".clinerules/pellagon-code.md"}},
  };
  for (const auto& [tool, files] : scoped) {
    std::vector<std::string> paths = ownPaths(plan({tool}, {"go"}));
    auto at = std::find(paths.begin(), paths.end(), files.first);
    ASSERT_NE(at, paths.end()) << tool;
    // This check ensures the next element exists before it is read below.
    ASSERT_NE(at + 1, paths.end()) << tool;
    EXPECT_EQ(*(at + 1), files.second) << tool << ": the code file follows the ruleset file";
  }
}

// Each case plans the given tools and stacks and compares only the start of one file. Tools differ
// in list syntax (a block list, a flow list or one comma-joined string), in whether descriptions
// are quoted, in the argument syntax placed in command bodies, and in the tool names a role may
// use. Files without front matter start with the managed line; TOML files start with the TOML
// managed line.
TEST_F(ToolFiles, FrontMatterAndPlaceholdersPerTool) {
  struct Case {
    std::vector<std::string> Tools;
    std::vector<std::string> Langs;
    std::string Path;
    std::string Start;  // the file begins with this
  };
  // The code globs for ts then go: the ts stack brings seven patterns and go brings one, listed in
  // the order the stacks were given.
  const std::string tsGo =
      R"("**/*.ts", "**/*.tsx", "**/*.js", "**/*.jsx", "**/*.vue", "**/*.svelte", "**/*.component.html", "**/*.go")";
  // junie takes $prompt, copilot takes ${input:name:help}, and gemini and tabnine take {{args}}.
  // augment, kilo and devin use the plain wording. A role's tool list depends on whether the role
  // is read-only.
  const Case cases[] = {
      // Scoped instructions.
      {{"claude"}, {}, ".claude/rules/pellagon.md",
       front("paths:\n  - \"**/*.ruleset.yaml\"\n  - \"**/*.ruleset.yml\"\n  - \"**/*.ruleset.json\"\n  - \"pelg.yaml\"") +
           "These files are"},
      {{"claude"}, {"python"}, ".claude/rules/pellagon-code.md", front("paths:\n  - \"**/*.py\"")},
      {{"cursor"}, {}, ".cursor/rules/pellagon.mdc",
       front("description: Business rules are Pellagon rulesets; how to find, write, test and propose them with "
             "pelg\nglobs: [" + kRulesetGlobs + "]\nalwaysApply: false")},
      {{"cursor"}, {"go"}, ".cursor/rules/pellagon-code.mdc",
       front("description: Business rules in application code come from Pellagon rulesets, not new checks\n"
             "globs: [\"**/*.go\"]\nalwaysApply: false")},
      {{"copilot"}, {}, ".github/instructions/pellagon.instructions.md",
       front("name: Pellagon rulesets\napplyTo: " + kRulesetGlobsJoined)},
      {{"copilot"}, {"java"}, ".github/instructions/pellagon-code.instructions.md",
       front("name: Pellagon in application code\napplyTo: \"**/*.java,**/*.kt,**/*.kts,**/*.scala\"")},
      {{"kiro"}, {"ts", "go"}, ".kiro/steering/pellagon-code.md",
       front("inclusion: fileMatch\nfileMatchPattern: [" + tsGo + "]")},
      {{"devin"}, {}, ".devin/rules/pellagon.md", front("trigger: glob\nglobs: " + kRulesetGlobsJoined)},
      {{"cline"}, {}, ".clinerules/pellagon.md", front("paths: [" + kRulesetGlobs + "]")},
      {{"amazonq"}, {}, ".amazonq/rules/pellagon.md", kManaged + "\n\n## Business rules: Pellagon (`pelg`)"},
      {{"tabnine"}, {}, ".tabnine/guidelines/pellagon.md", kManaged + "\n\n## Business rules: Pellagon (`pelg`)"},
      {{"gemini"}, {}, "GEMINI.md", "# GEMINI.md\n\n" + std::string(blockBegin) + "\n## Business rules: Pellagon"},
      // Commands, each with the tool's argument syntax.
      {{"claude"}, {}, ".claude/commands/pelg-capture.md",
       front("description: " + quoted(kCapture) + "\nargument-hint: " + quoted(kCaptureHint)) +
           "Capture the business rules in $ARGUMENTS" + kCaptureDefault},
      {{"factory"}, {}, ".factory/commands/pelg-capture.md",
       front("description: " + quoted(kCapture) + "\nargument-hint: " + quoted(kCaptureHint)) +
           "Capture the business rules in $ARGUMENTS" + kCaptureDefault},
      {{"augment"}, {}, ".augment/commands/pelg-capture.md",
       front("description: " + quoted(kCapture) + "\nargument-hint: " + quoted(kCaptureHint)) + kCapturePlain},
      {{"opencode"}, {}, ".opencode/commands/pelg-capture.md",
       front("description: " + quoted(kCapture)) + "Capture the business rules in $ARGUMENTS" + kCaptureDefault},
      {{"kilo"}, {}, ".kilo/commands/pelg-capture.md", front("description: " + quoted(kCapture)) + kCapturePlain},
      {{"junie"}, {}, ".junie/commands/pelg-capture.md",
       front("description: " + quoted(kCapture) + "\nallowPromptArgument: true") +
           "Capture the business rules in $prompt" + kCaptureDefault},
      {{"copilot"}, {}, ".github/prompts/pelg-capture.prompt.md",
       front("name: pelg-capture\ndescription: " + quoted(kCapture) + "\nargument-hint: " + quoted(kCaptureHint) +
             "\nagent: agent\ntools: [\"read\", \"search\", \"pellagon/*\"]") +
           "Capture the business rules in ${input:scope:a path, a module or a feature}" + kCaptureDefault},
      {{"devin"}, {}, ".devin/workflows/pelg-capture.md", kManaged + "\n\n# pelg-capture: " + kCapture + "\n\n" + kCapturePlain},
      {{"gemini"}, {}, ".gemini/commands/pelg-capture.toml",
       kManagedTOML + "\ndescription = " + quoted(kCapture) + "\nprompt = '''\nCapture the business rules in {{args}}" +
           kCaptureDefault},
      {{"tabnine"}, {}, ".tabnine/agent/commands/pelg-review.toml",
       kManagedTOML + "\ndescription = \"Review a ruleset or a proposal against the Pellagon authoring guide\"\n"
                      "prompt = '''\nReview {{args}} (when nothing is given: ask which ruleset or proposal)."},
      // Roles, each with the tool's tool lists.
      {{"claude"}, {}, ".claude/agents/pelg-analyst.md",
       front("name: pelg-analyst\ndescription: " + kAnalyst +
             "\ntools: Read, Glob, Grep, mcp__pellagon__analyze, mcp__pellagon__derive, mcp__pellagon__list_rules, "
             "mcp__pellagon__get_authoring_guide") +
           "You are a read-only analyst"},
      {{"copilot"}, {}, ".github/agents/pelg-analyst.agent.md",
       front("name: pelg-analyst\ndescription: " + quoted(kAnalyst) + "\ntools: [\"read\", \"search\", \"pellagon/*\"]")},
      {{"copilot"}, {}, ".github/agents/pelg-author.agent.md",
       front("name: pelg-author\ndescription: " + quoted(kAuthor) +
             "\ntools: [\"read\", \"search\", \"pellagon/*\", \"execute\"]")},
      {{"copilot"}, {}, ".github/agents/pelg-tester.agent.md",
       front("name: pelg-tester\ndescription: " + quoted(kTester) +
             "\ntools: [\"read\", \"search\", \"pellagon/*\", \"edit\", \"execute\"]")},
      {{"cursor"}, {}, ".cursor/agents/pelg-reviewer.md",
       front("name: pelg-reviewer\ndescription: " + quoted(kReviewer) + "\nreadonly: true")},
      {{"cursor"}, {}, ".cursor/agents/pelg-author.md",
       front("name: pelg-author\ndescription: " + quoted(kAuthor) + "\nreadonly: false")},
      {{"gemini"}, {}, ".gemini/agents/pelg-analyst.md",
       front("name: pelg-analyst\ndescription: " + quoted(kAnalyst) +
             "\ntools: [\"read_file\", \"grep_search\", \"mcp_pellagon_*\"]")},
      {{"gemini"}, {}, ".gemini/agents/pelg-tester.md", front("name: pelg-tester\ndescription: " + quoted(kTester))},
      {{"kiro"}, {}, ".kiro/agents/pelg-author.md",
       front("name: pelg-author\ndescription: " + quoted(kAuthor) + "\ntools: [\"read\", \"shell\", \"@pellagon\"]")},
      {{"kiro"}, {}, ".kiro/agents/pelg-reviewer.md",
       front("name: pelg-reviewer\ndescription: " + quoted(kReviewer) + "\ntools: [\"read\", \"@pellagon\"]")},
      {{"kiro"}, {}, ".kiro/agents/pelg-tester.md",
       front("name: pelg-tester\ndescription: " + quoted(kTester) +
             "\ntools: [\"read\", \"write\", \"shell\", \"@pellagon\"]")},
      {{"junie"}, {}, ".junie/agents/pelg-author.md",
       front("name: pelg-author\ndescription: " + quoted(kAuthor) +
             "\ntools: [\"Read\", \"Glob\", \"Grep\", \"Bash\"]\nmcpServers: [\"pellagon\"]")},
      {{"junie"}, {}, ".junie/agents/pelg-analyst.md",
       front("name: pelg-analyst\ndescription: " + quoted(kAnalyst) +
             "\ntools: [\"Read\", \"Glob\", \"Grep\"]\nmcpServers: [\"pellagon\"]")},
      {{"junie"}, {}, ".junie/agents/pelg-tester.md",
       front("name: pelg-tester\ndescription: " + quoted(kTester) +
             "\ntools: [\"Read\", \"Glob\", \"Grep\", \"Bash\", \"Write\", \"Edit\"]\nmcpServers: [\"pellagon\"]")},
      {{"opencode"}, {}, ".opencode/agents/pelg-reviewer.md",
       front("description: " + quoted(kReviewer) + "\nmode: subagent\npermission:\n  edit: deny\n  bash: deny")},
      {{"opencode"}, {}, ".opencode/agents/pelg-author.md",
       front("description: " + quoted(kAuthor) + "\nmode: subagent\npermission:\n  edit: deny")},
      {{"opencode"}, {}, ".opencode/agents/pelg-tester.md", front("description: " + quoted(kTester) + "\nmode: subagent")},
      {{"factory"}, {}, ".factory/droids/pelg-analyst.md",
       front("name: pelg-analyst\ndescription: " + quoted(kAnalyst) + "\ntools: read-only\nmcpServers: [\"pellagon\"]")},
      {{"factory"}, {}, ".factory/droids/pelg-author.md", front("name: pelg-author\ndescription: " + quoted(kAuthor))},
      {{"augment"}, {}, ".augment/agents/pelg-tester.md", front("name: pelg-tester\ndescription: " + quoted(kTester))},
      {{"codex"}, {}, ".codex/agents/pelg-author.toml",
       kManagedTOML + "\nname = \"pelg-author\"\ndescription = " + quoted(kAuthor) +
           "\ndeveloper_instructions = '''\nYou write Pellagon rulesets."},
  };
  for (const Case& c : cases) {
    AgentPlan p = plan(c.Tools, c.Langs);
    const project::FileWrite* f = find(p, c.Path);
    ASSERT_NE(f, nullptr) << c.Path;
    // Comparing only the start keeps each case independent of the template body that follows.
    EXPECT_EQ(f->Content.substr(0, c.Start.size()), c.Start) << c.Path;
  }
}

// Each TOML file must end its multi-line literal with ''' and one line break, and the character
// before the closing quotes must not be a backslash. tomlMultiline turns each run of three single
// quotes into three double quotes and leaves shorter runs alone, so body text cannot close the
// literal early.
TEST_F(ToolFiles, FilesEndAsEachFormatNeeds) {
  AgentPlan p = plan({"codex", "gemini"});
  const std::string tail = "'''\n";
  for (const char* path : {".codex/agents/pelg-tester.toml", ".gemini/commands/pelg-review.toml"}) {
    const project::FileWrite* f = find(p, path);
    ASSERT_NE(f, nullptr) << path;
    ASSERT_GT(f->Content.size(), tail.size());
    EXPECT_EQ(f->Content.substr(f->Content.size() - tail.size()), tail) << path;
    EXPECT_NE(f->Content.substr(f->Content.size() - tail.size() - 1, 1), "\\") << path;
  }
  EXPECT_EQ(tomlMultiline("a '''b''' c''"), "a \"\"\"b\"\"\" c''");
}

// When the "claude" tool is planned too, in either order, each listed tool leaves out one folder
// of copies and still writes its other folder. The plan for the tool alone shows that the left-out
// folder is written otherwise.
TEST_F(ToolFiles, ClaudeAmongTheToolsLeavesOutCopies) {
  struct Case {
    std::string Tool;
    std::string Without;  // a folder left out when claude is planned too
    std::string Kept;     // a folder written either way ("" for none)
  };
  const Case cases[] = {
      {"cursor", ".cursor/agents/", ".cursor/rules/"},
      {"copilot", ".github/agents/", ".github/prompts/"},
      {"augment", ".augment/commands/", ".augment/agents/"},
      {"cline", ".cline/skills/", ".clinerules/"},
  };
  // rfind with position 0 only matches a prefix at the start of the path.
  auto has = [](const AgentPlan& p, const std::string& prefix) {
    for (const project::FileWrite& f : p.Files) {
      if (f.Path.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    AgentPlan alone = plan({c.Tool});
    AgentPlan withClaude = plan({"claude", c.Tool});
    AgentPlan claudeLast = plan({c.Tool, "claude"});
    EXPECT_TRUE(has(alone, c.Without)) << c.Tool;
    EXPECT_FALSE(has(withClaude, c.Without)) << c.Tool;
    EXPECT_FALSE(has(claudeLast, c.Without)) << c.Tool;
    EXPECT_TRUE(has(withClaude, c.Kept)) << c.Tool;
  }
}

// The file is only planned when it already exists and holds a block; when it is absent or has no
// markers, it is left out. With a block, only the block body is replaced, by a pointer to
// AGENTS.md and the scoped instructions file. The text around the block stays, and the path joins
// Always like the other block files.
TEST_F(ToolFiles, CopilotInstructionsOnlyWhereABlockWasPlaced) {
  const std::string path = ".github/copilot-instructions.md";
  EXPECT_EQ(find(plan({"copilot"}), path), nullptr);

  dir_.write(path, "Use tabs.\n");
  EXPECT_EQ(find(plan({"copilot"}), path), nullptr);

  dir_.write(path, "Use tabs.\n" + std::string(blockBegin) + "\nold\n" + std::string(blockEnd) + "\nMore.\n");
  AgentPlan p = plan({"copilot"});
  const project::FileWrite* f = find(p, path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Content, "Use tabs.\n" + std::string(blockBegin) +
                            "\nBusiness rules: follow the Pellagon section of AGENTS.md; rulesets also get\n"
                            ".github/instructions/pellagon.instructions.md.\n" +
                            std::string(blockEnd) + "\nMore.\n");
  EXPECT_TRUE(p.Always.count(path));
}

}  // namespace
}  // namespace pelg::setup
