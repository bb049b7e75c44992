#pragma once
// The agent file planner: every file that 'agent install' writes for one project, worked
// out without writing anything. The portable part (a managed block in AGENTS.md and the
// skills under .agents/skills/) comes first, then the files of each chosen tool in its own
// format. The plan also says which files are managed blocks, which still hold the exact
// output of an earlier version, and which problems stop the install.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "project/context.h"
#include "project/file_writing.h"
#include "setup/managed_block.h"

namespace pelg::setup {

/// The line that marks a whole generated file as refreshable.
inline constexpr std::string_view managedLine =
    "<!-- pelg-managed: 'pelg agent install' refreshes this file. Delete this line to keep your own edits. -->";
/// The same for TOML files, as their first line.
inline constexpr std::string_view managedTOMLLine =
    "# pelg-managed: 'pelg agent install' refreshes this file. Delete this line to keep your own edits.";
/// What an existing file must contain to count as refreshable.
inline constexpr std::string_view managedMark = "pelg-managed";

/// The files of one install, read-only once agentFiles made it.
struct AgentPlan {
  std::vector<project::FileWrite> Files;  // in plan order; KeepEOL only for managed blocks
  std::set<std::string> Always;           // the managed-block files, rewritten on every install
  std::set<std::string> Legacy;           // files on disk that hold exactly what an earlier version wrote
  std::vector<std::string> Problems;      // one per file that cannot be planned; any stops the install
  std::vector<std::string> Tools;         // as given
  std::vector<std::string> Langs;         // as given
  std::vector<std::string> Skills;        // skillsFor(langs)
};

/// The values of the {{rules}} and {{out}} placeholders: project-relative, "/"-separated.
struct Placeholders {
  std::string Rules = "rules";
  std::string Out = "build/rules";

  /// The text with every {{rules}} and {{out}} replaced, in one pass.
  std::string expand(std::string_view text) const;
};

/// One command template (a slash command, prompt or workflow of the AI tools).
struct AgentCommandTemplate {
  std::string Name;         // "pelg-capture"
  std::string Description;  // unquoted
  std::string Hint;         // the argument hint, unquoted
  std::string Arg;          // the argument's name
  std::string ArgHelp;      // what the argument is, in words
  std::string ArgDefault;   // what happens without one, in words
  std::string When;         // when a skill made from the command applies
  std::string Body;         // the template after its front matter; holds {{args}}

  /// placeholder + " (when nothing is given: " + ArgDefault + ")".
  std::string withPlaceholder(std::string_view placeholder) const;
  /// Body with every {{args}} replaced by withPlaceholder(placeholder).
  std::string body(std::string_view placeholder) const;
  /// Body with every {{args}} described in words, for tools without arguments.
  std::string plain() const;
  /// "pellagon-" + Name without a leading "pelg-".
  std::string skillName() const;
};

/// One sub-agent template.
struct AgentRole {
  std::string Name;
  std::string Description;  // as it stands in the template
  std::string ClaudeTools;  // the template's tools line, as it stands
  std::string Body;
  bool ReadOnly = false;  // the analyst and the reviewer
};

/// A template's front matter as key to value (values keep their quotes), and its body.
struct FrontMatter {
  std::map<std::string, std::string> Keys;
  std::string Body;
};

/// The plan for the project at root (absolute) for the tools (table names, handled in
/// order; others add nothing) and the language stacks. Placeholders come from the
/// project configuration when it loads, else the defaults.
AgentPlan agentFiles(const project::Invocation& invocation, const std::string& root,
                     const std::vector<std::string>& tools = {}, const std::vector<std::string>& langs = {});

/// The four base skills, then the skill of each stack (every stack when none is given).
std::vector<std::string> skillsFor(const std::vector<std::string>& langs);

/// Splits "---\n<key: value lines>\n---\n<body>"; a text without it is all body.
FrontMatter frontmatter(std::string_view text);

/// The command templates, in file-name order, with placeholders expanded.
std::vector<AgentCommandTemplate> agentCommands(const Placeholders& placeholders);
/// The role templates, in file-name order, with placeholders expanded.
std::vector<AgentRole> roles(const Placeholders& placeholders);

/// Path to the exact content an earlier version wrote there.
std::map<std::string, std::string> legacyOutputs(const Placeholders& placeholders);
/// CR LF to LF, and the older documentation host replaced by the current one.
std::string normalizeLegacy(std::string_view text);

/// The text in double quotes, backslashes doubled and quotes escaped; nothing else.
std::string yamlString(std::string_view text);
/// The same, for TOML basic strings.
std::string tomlQuote(std::string_view text);
/// yamlString of each element, joined by ", ".
std::string quotedList(const std::vector<std::string>& list);
/// The text between surrounding double quotes with \" and \\ undone; other texts unchanged.
std::string unquote(std::string_view text);

}  // namespace pelg::setup
