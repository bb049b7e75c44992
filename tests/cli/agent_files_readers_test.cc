// The agent files as the AI tools' own readers see them: every front matter read by an
// independent YAML reader and every TOML file by an independent TOML reader, both from
// the npm registry at pinned versions. Skipped without Node.js or the registry.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "cli/agent_plan.h"
#include "command_support.h"
#include "model/json.h"

namespace pelg::cli {
namespace {

using testing::TempDir;

// Runs the command through the shell and returns its exit code, or -1 when the shell did not exit
// normally, as when a signal ended it; the probe for Node.js, the npm install and the reader
// script all go through it.
int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps a path or module directory in single quotes so that a name with spaces reaches the shell
// as one word.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The readers, installed once per build directory (ignored by git).
bool installReaders(const std::string& modules) {
  // When both packages' package.json files are already present, npm is not run again, so later
  // runs in the same build directory work without the registry.
  if (files::stat(modules + "/node_modules/yaml/package.json").ok() &&
      files::stat(modules + "/node_modules/smol-toml/package.json").ok()) {
    return true;
  }
  // The versions are pinned so the readers' results stay the same from run to run, and --no-save
  // keeps npm from recording the packages in a manifest.
  return shell("npm install --no-save --no-audit --no-fund --loglevel=error --prefix " + quoted(modules) +
               " yaml@2.6.1 smol-toml@1.3.1 >/dev/null 2>&1") == 0;
}

// A value that is not a list gives an empty vector, so a missing or wrongly typed key fails the
// comparison instead of throwing; a non-string item keeps its place as "(not a string)", so the
// count still matches and the mismatch shows.
std::vector<std::string> strings(const Value& list) {
  std::vector<std::string> out;
  if (!list.isList()) return out;
  for (const Value& v : *list.asList()) out.push_back(v.isString() ? v.asString() : "(not a string)");
  return out;
}

TEST(AgentFilesReaders, EveryFrontMatterAndTomlFileReads) {
  if (shell("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Node.js and npm are needed";
  }
  const std::string modules = files::dir(files::dir(PELG_BINARY)) + "/agent-readers";
  if (!installReaders(modules)) GTEST_SKIP() << "the npm registry is not reachable";

  TempDir project;
  // The Copilot file already holds user text and an empty managed block between the two markers,
  // so install must fill that block in a file it did not create.
  project.write(".github/copilot-instructions.md",
                "Tabs.\n" + std::string(blockBegin) + "\n" + std::string(blockEnd) + "\n");
  auto installed = testing::run({"-C", project.path(), "agent", "install", "--for", "all", "--stack", "all"});
  ASSERT_EQ(installed.Status, 0) << installed.Err;

  TempDir scratch;
  const std::string output = scratch / "read.json";
  // The script writes one JSON object keyed by the path of each written file, each entry holding
  // either "value", the parsed front matter or TOML table, or "error".
  ASSERT_EQ(shell("node " + quoted(std::string(PELG_FIXTURES) + "/agent/read_files.mjs") + " " + quoted(modules) +
                  " " + quoted(project.path()) + " >" + quoted(output)),
            0);
  auto read = ParseJSON(testing::slurp(output));
  ASSERT_TRUE(read.ok()) << read.error().message();
  const Object& all = read->asObject();
  // A floor of more than 90 entries catches a script that reads only part of what install wrote.
  ASSERT_GT(all.Len(), 90u);

  // A missing path records a non-fatal failure and returns an empty Object, so the later checks
  // still run and report their own mismatches.
  auto value = [&](const std::string& path) -> Object {
    const Value* entry = all.Get(path);
    if (entry == nullptr) {
      ADD_FAILURE() << path << " was not written";
      return Object();
    }
    const Value* v = entry->asObject().Get("value");
    return v != nullptr && v->isObject() ? v->asObject() : Object();
  };

  for (const std::string& path : all.names()) {
    const Object& entry = all.Get(path)->asObject();
    EXPECT_FALSE(entry.has("error")) << path << ": " << entry.str("error");
    // Nine is the length of "/SKILL.md"; for ".agents/skills/x/SKILL.md" the folder is "x", and
    // the skill's name must equal it.
    if (path.size() > 9 && path.substr(path.size() - 9) == "/SKILL.md") {
      std::string folder = files::base(files::dir(path));
      EXPECT_EQ(value(path).str("name"), folder) << path;
      EXPECT_FALSE(value(path).str("description").empty()) << path;
    }
  }

  EXPECT_EQ(strings(value(".claude/rules/pellagon.md").valueOrNull("paths")),
            (std::vector<std::string>{"**/*.ruleset.yaml", "**/*.ruleset.yml", "**/*.ruleset.json", "pelg.yaml"}));
  Object cursor = value(".cursor/rules/pellagon-code.mdc");
  EXPECT_EQ(strings(cursor.valueOrNull("globs")).size(), 26u);
  // alwaysApply must be read as a real boolean false; the string "false" would fail isBool.
  EXPECT_TRUE(cursor.valueOrNull("alwaysApply").isBool() && !cursor.valueOrNull("alwaysApply").asBool());
  EXPECT_EQ(value(".github/instructions/pellagon.instructions.md").str("applyTo"),
            "**/*.ruleset.yaml,**/*.ruleset.yml,**/*.ruleset.json,pelg.yaml");
  EXPECT_EQ(strings(value(".kiro/steering/pellagon.md").valueOrNull("fileMatchPattern")).size(), 4u);
  EXPECT_EQ(strings(value(".junie/agents/pelg-reviewer.md").valueOrNull("mcpServers")), std::vector<std::string>{"pellagon"});
  EXPECT_EQ(value(".opencode/agents/pelg-reviewer.md").obj("permission")->str("bash"), "deny");

  std::vector<AgentRole> roleList = roles(Placeholders{});
  EXPECT_EQ(value(".claude/agents/pelg-analyst.md").str("description"), roleList[0].Description)
      << "the unquoted description reads as written";
  EXPECT_EQ(value(".codex/agents/pelg-author.toml").str("developer_instructions"), roleList[1].Body);
  EXPECT_EQ(value(".codex/agents/pelg-author.toml").str("description"), roleList[1].Description);
  const std::string prompt = value(".gemini/commands/pelg-capture.toml").str("prompt");
  // 82 is the length of the expected sentence, so the {{args}} placeholder must come through the
  // TOML reader unchanged.
  EXPECT_EQ(prompt.substr(0, 82),
            "Capture the business rules in {{args}} (when nothing is given: the whole project).");
  EXPECT_EQ(value(".tabnine/agent/commands/pelg-review.toml").str("description"),
            "Review a ruleset or a proposal against the Pellagon authoring guide");
}

}  // namespace
}  // namespace pelg::cli
