#pragma once
// The planning steps that the portable part and each tool's files are built from. Shared
// by the planner and the per-tool files; not for other callers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/agent_plan.h"

namespace pelg::setup {

/// The globs of ruleset files and of the configuration, for the ruleset-scoped instructions.
const std::vector<std::string>& rulesetGlobs();
/// "---\n" + the lines joined by "\n" + "\n---\n\n".
std::string frontBlock(const std::vector<std::string>& lines);
/// front (a front-matter block or nothing) + managedLine + "\n\n" + body.
std::string withMarker(std::string_view front, std::string_view body);

/// What the project file at path holds where the project's links lead it
/// (files::followProjectLinks): none when nothing is there, when it cannot be read, or
/// when a link on its way leads elsewhere, which is never read through. For what a plan
/// only looks into; the writer judges the file itself.
std::optional<std::string> readWhereLinksLead(const std::string& root, const std::string& path, int64_t readLimit);

/// A plan being built, with what every step reads.
struct PlanSteps {
  std::string Root;   // absolute project root
  int64_t ReadLimit;  // the most bytes an existing file may hold (Invocation::ReadLimit)
  AgentPlan& Plan;
  pelg::setup::Placeholders Placeholders;
  std::vector<AgentCommandTemplate> Commands;  // template order
  std::vector<AgentRole> RoleList;             // template order
  std::string PlaybookText;
  std::string ScopedText;
  std::string CodeText;
  std::vector<std::string> CodeGlobs;  // of the plan's stacks, in stack order

  /// The managed blocks planned into one file on disk: a file and the links to it
  /// (CLAUDE.md -> AGENTS.md) share one block, which holds the body of each.
  struct SharedBlock {
    std::string Title;                // of the file itself, else of the first planned
    std::vector<std::string> Bodies;  // plan order, each once
    std::vector<size_t> Files;        // indices into Plan.Files
  };
  std::map<std::string, SharedBlock> Blocks;  // by the path of the file written

  /// Whether the tool is among the plan's tools.
  bool hasTool(std::string_view name) const;
  /// Appends a plain file.
  void addFile(const std::string& path, std::string content);
  /// Appends the managed block of an existing (or missing) file, or a problem: the
  /// file is read where its links lead in the project (files::followProjectLinks), and
  /// a link that leads elsewhere is a problem, never read through. Block files that
  /// lead to one file (CLAUDE.md -> AGENTS.md) get the same content, one block that
  /// holds the body of each (once when they are the same).
  void addBlock(const std::string& path, std::string_view title, std::string_view body);
  /// Appends a SKILL.md per skill of the plan and per command without a skill template.
  void addSkills(const std::string& dir);
  /// Appends one file per role: dir/<Name><extension> with the tool's front-matter lines.
  void addRoles(const std::string& dir, std::string_view extension,
                const std::function<std::vector<std::string>(const AgentRole&)>& lines);
};

/// The text with every "'''" made three double quotes, which would otherwise end a TOML
/// multi-line literal string early.
std::string tomlMultiline(std::string_view text);
/// The tools line of a GitHub Copilot sub-agent: read-only roles read and search, the
/// author also runs commands, the others also edit.
std::string copilotTools(const AgentRole& role);

/// Appends the tool's own files; a name outside the table adds nothing.
void addToolFiles(PlanSteps& steps, std::string_view tool);

}  // namespace pelg::setup
