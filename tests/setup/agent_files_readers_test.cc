// The agent files as the AI tools' own readers see them: every front matter read by an
// independent YAML reader and every TOML file by an independent TOML reader, both from
// the npm registry at pinned versions. Skipped without Node.js or the registry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_support.h"
#include "values/json.h"
#include "npm_package.h"
#include "platform/child_process.h"
#include "setup/agent_plan.h"

namespace pelg::setup {
namespace {

using cli::testing::TempDir;

// Anything that is not a list gives an empty result; non-string items become "(not a string)", so
// a failed comparison shows where they sat.
std::vector<std::string> strings(const Value& list) {
  std::vector<std::string> out;
  if (!list.isList()) return out;
  for (const Value& v : *list.asList()) out.push_back(v.isString() ? v.asString() : "(not a string)");
  return out;
}

// Installs every tool and language, then has a Node script parse the output with the two readers
// and report each file as JSON, with its parsed value or an error. The test then checks front
// matter fields against the roles' own data. It is skipped when node is not installed or the
// packages cannot be fetched.
TEST(AgentFilesReaders, EveryFrontMatterAndTOMLFileReads) {
  if (!process::findProgram("node")) GTEST_SKIP() << "Node.js is not installed";
  // The readers, installed once (npm_package.h).
  auto readers = test_support::npmPackages({"yaml@2.6.1", "smol-toml@1.3.1"});
  if (!readers) GTEST_SKIP() << readers.error().message();

  TempDir project;
  // An empty block placed in advance after the user's own text, so that case is also read back.
  project.write(".github/copilot-instructions.md",
                "Tabs.\n" + std::string(blockBegin) + "\n" + std::string(blockEnd) + "\n");
  auto installed = cli::testing::run({"-C", project.path(), "agent", "install", "--for", "all", "--stack", "all"});
  ASSERT_EQ(installed.Status, 0) << installed.Err;

  process::RunOptions options;
  // 64 << 20 is 67,108,864 bytes (64 MiB), the cap on the script's output.
  options.MaxOutput = size_t{64} << 20;
  auto ran = process::run("node", {std::string(PELG_FIXTURES) + "/agent/read_files.mjs", (*readers)[0], (*readers)[1],
                                   project.path()},
                          options);
  ASSERT_TRUE(ran.ok()) << ran.error().message();
  ASSERT_TRUE(ran->ok()) << ran->outcome().error().message() << ": " << ran->Err;
  // Output cut at the cap would be partial JSON, so truncation fails the test outright.
  ASSERT_FALSE(ran->Truncated) << "the readers' output passed " << options.MaxOutput << " bytes";
  auto read = ParseJSON(ran->Out);
  ASSERT_TRUE(read.ok()) << read.error().message();
  const Object& all = read->asObject();
  // A floor on the number of files the script reported, which catches an install or script that
  // dropped files.
  ASSERT_GT(all.Len(), 90u);

  // Returns the parsed value for a path. A path missing from the report records a failure but
  // returns an empty Object, so the remaining checks still run.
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
    // 9 is the length of "/SKILL.md". Each skill's name must equal its folder, so
    // ".claude/skills/pellagon/SKILL.md" must be named "pellagon".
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
  EXPECT_TRUE(cursor.valueOrNull("alwaysApply").isBool() && !cursor.valueOrNull("alwaysApply").asBool());
  EXPECT_EQ(value(".github/instructions/pellagon.instructions.md").str("applyTo"),
            "**/*.ruleset.yaml,**/*.ruleset.yml,**/*.ruleset.json,pelg.yaml");
  EXPECT_EQ(strings(value(".kiro/steering/pellagon.md").valueOrNull("fileMatchPattern")).size(), 4u);
  EXPECT_EQ(strings(value(".junie/agents/pelg-reviewer.md").valueOrNull("mcpServers")), std::vector<std::string>{"pellagon"});
  EXPECT_EQ(value(".opencode/agents/pelg-reviewer.md").obj("permission")->str("bash"), "deny");

  // The role list from default placeholders; the checks below take index 0 as the analyst and
  // index 1 as the author.
  std::vector<AgentRole> roleList = roles(Placeholders{});
  EXPECT_EQ(value(".claude/agents/pelg-analyst.md").str("description"), roleList[0].Description)
      << "the unquoted description reads as written";
  // The TOML body must read back as the role's exact text, which checks how multi-line strings are
  // written.
  EXPECT_EQ(value(".codex/agents/pelg-author.toml").str("developer_instructions"), roleList[1].Body);
  EXPECT_EQ(value(".codex/agents/pelg-author.toml").str("description"), roleList[1].Description);
  const std::string prompt = value(".gemini/commands/pelg-capture.toml").str("prompt");
  EXPECT_EQ(prompt.substr(0, 82),
            "Capture the business rules in {{args}} (when nothing is given: the whole project).");
  EXPECT_EQ(value(".tabnine/agent/commands/pelg-review.toml").str("description"),
            "Review a ruleset or a proposal against the Pellagon authoring guide");
}

}  // namespace
}  // namespace pelg::setup
