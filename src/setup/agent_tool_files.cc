// The files each AI coding tool gets on top of the portable part, in that tool's own
// format: instructions scoped to the rulesets and to the application code, the project's
// commands, and the sub-agents.

#include <map>

#include "platform/files.h"
#include "platform/linked_place.h"
#include "platform/text.h"
#include "setup/agent_plan_steps.h"

namespace pelg::setup {

namespace {

using Lines = std::vector<std::string>;

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Scoped instructions ----

// The front-matter lines of a scoped file for the globs; code tells the code file from the
// ruleset file where the tool names or describes them.
using ScopeLines = Lines (*)(const Lines& globs, bool code);

// The ruleset file is always written, with the ruleset globs, the ruleset text and lines built
// with code false. The code file follows only when the project has code globs, built with code
// true.
void addScoped(PlanSteps& steps, const std::string& rulesetPath, const std::string& codePath, ScopeLines lines) {
  steps.addFile(rulesetPath, withMarker(frontBlock(lines(rulesetGlobs(), false)), steps.ScopedText));
  // No code globs means no code-scoped file at all, so codePath is never added to the plan.
  if (steps.CodeGlobs.empty()) return;
  steps.addFile(codePath, withMarker(frontBlock(lines(steps.CodeGlobs, true)), steps.CodeText));
}

// The code flag is ignored. Each glob becomes a YAML list item under "paths:", so {"a", "b"} give
// three lines: "paths:", "  - " plus a, and "  - " plus b, each glob passed through yamlString.
Lines claudePaths(const Lines& globs, bool) {
  Lines out = {"paths:"};
  for (const std::string& g : globs) out.push_back("  - " + yamlString(g));
  return out;
}

// Only the description depends on code. The globs go into one inline bracketed list, and
// alwaysApply is false in both files.
Lines cursorScope(const Lines& globs, bool code) {
  return {
      code ? "description: Business rules in application code come from Pellagon rulesets, not new checks"
           : "description: Business rules are Pellagon rulesets; how to find, write, test and propose them with pelg",
      "globs: [" + quotedList(globs) + "]", "alwaysApply: false"};
}

// Copilot takes one string for all globs. {"a", "b"} are joined to "a,b" before yamlString, so the
// separator is a comma with no blank.
Lines copilotScope(const Lines& globs, bool code) {
  return {code ? "name: Pellagon in application code" : "name: Pellagon rulesets",
          "applyTo: " + yamlString(joined(globs, ","))};
}

// The globs appear only in an inline list, after a fixed fileMatch inclusion line.
Lines kiroScope(const Lines& globs, bool) {
  return {"inclusion: fileMatch", "fileMatchPattern: [" + quotedList(globs) + "]"};
}

// Like Copilot, the globs are joined by commas into one YAML string.
Lines devinScope(const Lines& globs, bool) { return {"trigger: glob", "globs: " + yamlString(joined(globs, ","))}; }

// A single front-matter line holds the quoted glob list.
Lines clineScope(const Lines& globs, bool) { return {"paths: [" + quotedList(globs) + "]"}; }

// ---- Commands ----

// One command file for each command template: dir/<Name><extension>.
template <typename Render>
void addCommands(PlanSteps& steps, const std::string& dir, std::string_view extension, Render render) {
  // Each template in steps.Commands gives one file at dir + "/" + Name + extension. Two templates
  // with the same Name would both target the same path.
  for (const AgentCommandTemplate& command : steps.Commands) {
    steps.addFile(dir + "/" + command.Name + std::string(extension), render(command));
  }
}

// The front block holds a quoted description and argument hint, and the body follows the marker.
// Callers choose the body's argument placeholder.
std::string describedWithHint(const AgentCommandTemplate& c, const std::string& body) {
  return withMarker(frontBlock({"description: " + yamlString(c.Description), "argument-hint: " + yamlString(c.Hint)}),
                    body);
}

std::string described(const AgentCommandTemplate& c, const std::string& body) {
  return withMarker(frontBlock({"description: " + yamlString(c.Description)}), body);
}

// The prompt is a TOML multiline literal string with "{{args}}" as the argument placeholder.
// tomlMultiline rewrites any ''' in the body, which would otherwise end the literal early.
std::string tomlCommand(const AgentCommandTemplate& c) {
  return std::string(managedTOMLLine) + "\ndescription = " + tomlQuote(c.Description) + "\nprompt = '''\n" +
         tomlMultiline(c.body("{{args}}")) + "'''\n";
}

// ---- Roles ----

bool isAuthor(const AgentRole& role) { return role.Name == "pelg-author"; }

// The name is written unquoted while the description goes through yamlString. Every roles callback
// here except Claude's and OpenCode's starts from these two lines.
Lines named(const AgentRole& role) { return {"name: " + role.Name, "description: " + yamlString(role.Description)}; }

Lines toolList(const Lines& tools) { return {"tools: [" + quotedList(tools) + "]"}; }

// ---- Each tool ----

void claudeFiles(PlanSteps& s) {
  // CLAUDE.md gets only a short pointer block; the rules themselves stay in the portable AGENTS.md
  // section.
  s.addBlock("CLAUDE.md", "CLAUDE.md",
             "Business rules: follow the Pellagon section of @AGENTS.md. Sub-agents: pelg-analyst,\n"
             "pelg-author, pelg-reviewer, pelg-tester (.claude/agents/). Skills: .claude/skills/pellagon*.\n");
  s.addSkills(".claude/skills");
  // Claude's role files write the description and ClaudeTools as they stand, without yamlString.
  s.addRoles(".claude/agents", ".md", [](const AgentRole& r) -> Lines {
    return {"name: " + r.Name, "description: " + r.Description, "tools: " + r.ClaudeTools};
  });
  addCommands(s, ".claude/commands", ".md",
              [](const AgentCommandTemplate& c) { return describedWithHint(c, c.body("$ARGUMENTS")); });
  addScoped(s, ".claude/rules/pellagon.md", ".claude/rules/pellagon-code.md", claudePaths);
}

void codexFiles(PlanSteps& s) {
  // Codex gets one TOML file per role in RoleList. The role body is the developer_instructions
  // literal string, made safe by tomlMultiline.
  for (const AgentRole& role : s.RoleList) {
    s.addFile(".codex/agents/" + role.Name + ".toml",
              std::string(managedTOMLLine) + "\nname = " + tomlQuote(role.Name) +
                  "\ndescription = " + tomlQuote(role.Description) + "\ndeveloper_instructions = '''\n" +
                  tomlMultiline(role.Body) + "'''\n");
  }
}

void copilotFiles(PlanSteps& s) {
  // The instructions file is the user's; the block goes in only where one was placed before,
  // or where the file is a link to another that gets a block now.
  const std::string instructions = ".github/copilot-instructions.md";
  // existing is the text at the end of any links, read within ReadLimit, and led is where the
  // links lead.
  auto existing = readWhereLinksLead(s.Root, instructions, s.ReadLimit);
  auto led = files::followProjectLinks(s.Root, instructions);
  // The condition holds when the instructions file is a link whose target already has a block in
  // s.Blocks. Only blocks added before this call are seen there.
  const bool sharesABlock = led && !led->Link.empty() && s.Blocks.count(led->Path) > 0;
  // Otherwise the block is added only when the user's file already holds blockBegin. A file
  // without one is left untouched.
  if (sharesABlock || (existing && existing->find(blockBegin) != std::string::npos)) {
    s.addBlock(instructions, "Copilot instructions",
               "Business rules: follow the Pellagon section of AGENTS.md; rulesets also get\n"
               ".github/instructions/pellagon.instructions.md.\n");
  }
  addScoped(s, ".github/instructions/pellagon.instructions.md", ".github/instructions/pellagon-code.instructions.md",
            copilotScope);
  // Copilot prompts name the argument as ${input:Arg:ArgHelp}, so an Arg "name" with help "h"
  // gives "${input:name:h}".
  addCommands(s, ".github/prompts", ".prompt.md", [](const AgentCommandTemplate& c) {
    return withMarker(frontBlock({"name: " + c.Name, "description: " + yamlString(c.Description),
                                  "argument-hint: " + yamlString(c.Hint), "agent: agent",
                                  "tools: [" + quotedList({"read", "search", "pellagon/*"}) + "]"}),
                      c.body("${input:" + c.Arg + ":" + c.ArgHelp + "}"));
  });
  // These role files are planned only when claude is not among the tools in this plan.
  if (!s.hasTool("claude")) {
    s.addRoles(".github/agents", ".agent.md", [](const AgentRole& r) { return named(r) + Lines{copilotTools(r)}; });
  }
}

void cursorFiles(PlanSteps& s) {
  addScoped(s, ".cursor/rules/pellagon.mdc", ".cursor/rules/pellagon-code.mdc", cursorScope);
  // As for Copilot, Cursor's role files depend on claude being absent; readonly follows the role's
  // ReadOnly flag.
  if (!s.hasTool("claude")) {
    s.addRoles(".cursor/agents", ".md",
               [](const AgentRole& r) { return named(r) + Lines{r.ReadOnly ? "readonly: true" : "readonly: false"}; });
  }
}

void geminiFiles(PlanSteps& s) {
  s.addBlock("GEMINI.md", "GEMINI.md", s.PlaybookText);
  addCommands(s, ".gemini/commands", ".toml", tomlCommand);
  s.addRoles(".gemini/agents", ".md", [](const AgentRole& r) {
    // Roles that may write get no tools line. Read-only roles are given three read and search
    // tools.
    if (!r.ReadOnly) return named(r);
    return named(r) + toolList({"read_file", "grep_search", "mcp_pellagon_*"});
  });
}

void kiroFiles(PlanSteps& s) {
  addScoped(s, ".kiro/steering/pellagon.md", ".kiro/steering/pellagon-code.md", kiroScope);
  s.addSkills(".kiro/skills");
  s.addRoles(".kiro/agents", ".md", [](const AgentRole& r) {
    // isAuthor is tested first, so the author gets read and shell but not write even if it is also
    // ReadOnly. Every role then adds "@pellagon".
    Lines tools = isAuthor(r) ? Lines{"read", "shell"} : r.ReadOnly ? Lines{"read"} : Lines{"read", "write", "shell"};
    return named(r) + toolList(tools + Lines{"@pellagon"});
  });
}

void devinFiles(PlanSteps& s) {
  addScoped(s, ".devin/rules/pellagon.md", ".devin/rules/pellagon-code.md", devinScope);
  addCommands(s, ".devin/workflows", ".md", [](const AgentCommandTemplate& c) {
    return std::string(managedLine) + "\n\n# " + c.Name + ": " + c.Description + "\n\n" + c.plain();
  });
}

void junieFiles(PlanSteps& s) {
  s.addRoles(".junie/agents", ".md", [](const AgentRole& r) {
    // As for Kiro, the author gets shell without Write or Edit. Every role also lists the pellagon
    // MCP server.
    Lines tools = isAuthor(r)  ? Lines{"Read", "Glob", "Grep", "Bash"}
                  : r.ReadOnly ? Lines{"Read", "Glob", "Grep"}
                               : Lines{"Read", "Glob", "Grep", "Bash", "Write", "Edit"};
    return named(r) + toolList(tools) + Lines{"mcpServers: [" + quotedList({"pellagon"}) + "]"};
  });
  addCommands(s, ".junie/commands", ".md", [](const AgentCommandTemplate& c) {
    return withMarker(frontBlock({"description: " + yamlString(c.Description), "allowPromptArgument: true"}),
                      c.body("$prompt"));
  });
}

void clineFiles(PlanSteps& s) {
  addScoped(s, ".clinerules/pellagon.md", ".clinerules/pellagon-code.md", clineScope);
  // Cline's skill copies are planned only when claude is not among the tools.
  if (!s.hasTool("claude")) s.addSkills(".cline/skills");
}

void opencodeFiles(PlanSteps& s) {
  s.addRoles(".opencode/agents", ".md", [](const AgentRole& r) {
    Lines lines = {"description: " + yamlString(r.Description), "mode: subagent"};
    // ReadOnly is tested before isAuthor here, so a read-only author denies both edit and bash. A
    // plain writing role gets no permission lines.
    if (r.ReadOnly) return lines + Lines{"permission:", "  edit: deny", "  bash: deny"};
    if (isAuthor(r)) return lines + Lines{"permission:", "  edit: deny"};
    return lines;
  });
  addCommands(s, ".opencode/commands", ".md",
              [](const AgentCommandTemplate& c) { return described(c, c.body("$ARGUMENTS")); });
}

void factoryFiles(PlanSteps& s) {
  s.addRoles(".factory/droids", ".md", [](const AgentRole& r) {
    // Only read-only roles get the tools and mcpServers lines.
    if (!r.ReadOnly) return named(r);
    return named(r) + Lines{"tools: read-only", "mcpServers: [" + quotedList({"pellagon"}) + "]"};
  });
  addCommands(s, ".factory/commands", ".md",
              [](const AgentCommandTemplate& c) { return describedWithHint(c, c.body("$ARGUMENTS")); });
}

// The file has no front matter, only the marker and the playbook text.
void amazonqFiles(PlanSteps& s) { s.addFile(".amazonq/rules/pellagon.md", withMarker("", s.PlaybookText)); }

void tabnineFiles(PlanSteps& s) {
  s.addFile(".tabnine/guidelines/pellagon.md", withMarker("", s.PlaybookText));
  addCommands(s, ".tabnine/agent/commands", ".toml", tomlCommand);
}

void kiloFiles(PlanSteps& s) {
  addCommands(s, ".kilo/commands", ".md", [](const AgentCommandTemplate& c) { return described(c, c.plain()); });
}

void augmentFiles(PlanSteps& s) {
  // Augment's commands depend on claude being absent, but its role files are planned either way.
  if (!s.hasTool("claude")) {
    addCommands(s, ".augment/commands", ".md",
                [](const AgentCommandTemplate& c) { return describedWithHint(c, c.plain()); });
  }
  s.addRoles(".augment/agents", ".md", [](const AgentRole& r) { return named(r); });
}

// Tools that read the portable part alone (muse, amp, goose, warp, zed) have no row.
const std::map<std::string_view, void (*)(PlanSteps&)>& toolSteps() {
  // The table is built once, on the first call, and shared by later calls. Its keys are literals,
  // so the string_views never dangle.
  static const std::map<std::string_view, void (*)(PlanSteps&)> steps = {
      {"claude", claudeFiles},   {"codex", codexFiles},       {"copilot", copilotFiles}, {"cursor", cursorFiles},
      {"gemini", geminiFiles},   {"kiro", kiroFiles},         {"devin", devinFiles},     {"junie", junieFiles},
      {"cline", clineFiles},     {"opencode", opencodeFiles}, {"factory", factoryFiles}, {"amazonq", amazonqFiles},
      {"tabnine", tabnineFiles}, {"kilo", kiloFiles},         {"augment", augmentFiles},
  };
  return steps;
}

}  // namespace

std::string tomlMultiline(std::string_view text) {
  std::string out;
  size_t start = 0;
  // Each ''' becomes """ and the search resumes after it. "a'''b" gives "a\"\"\"b", and "''''"
  // gives "\"\"\"'" since the fourth quote stays.
  for (size_t at = text.find("'''"); at != std::string_view::npos; at = text.find("'''", start)) {
    out.append(text.substr(start, at - start));
    out.append("\"\"\"");
    start = at + 3;
  }
  out.append(text.substr(start));
  return out;
}

std::string copilotTools(const AgentRole& role) {
  Lines tools = {"read", "search", "pellagon/*"};
  // The author adds only execute, other writing roles add edit and execute, and read-only roles
  // keep the three base tools.
  if (isAuthor(role))
    tools.push_back("execute");
  else if (!role.ReadOnly)
    tools = tools + Lines{"edit", "execute"};
  // toolList always returns exactly one line, so [0] is the whole "tools: [...]" line.
  return toolList(tools)[0];
}

void addToolFiles(PlanSteps& steps, std::string_view tool) {
  // A tool with no row in the table gets nothing beyond the portable part.
  auto it = toolSteps().find(tool);
  if (it != toolSteps().end()) it->second(steps);
}

}  // namespace pelg::setup
