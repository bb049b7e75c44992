/*
 * Holds static lookup tables for detecting coding assistants and project languages. Each tool row
 * gives a name key, a display name, the files or directories that mark the tool's presence, and a
 * note on what the tool reads. Aliases map other names onto those keys. languageMarkers, codeGlobs
 * and stackSkills share the keys ts, python, java, go and other. Each table is a function-local
 * static built on first call and returned by reference, so references and findAgentTool's pointers
 * stay valid for the life of the program.
 */
#include "clients/agent_tools.h"

namespace pelg::clients {

const std::vector<AgentTool>& agentToolTable() {
  // Row order is the order agentToolNames gives and findAgentTool searches. The twenty Name values
  // are distinct, so the first match is the only match.
  static const std::vector<AgentTool> table = {
      {"claude", "Claude Code", {"CLAUDE.md", ".claude", ".mcp.json"},
       "AGENTS.md through CLAUDE.md; skills only in .claude/skills"},
      {"codex", "OpenAI Codex (CLI, IDE, app)", {".codex", "AGENTS.override.md"}, "AGENTS.md, .agents/skills"},
      {"copilot",
       "GitHub Copilot (VS Code, cloud agent, CLI)",
       {".github/copilot-instructions.md", ".github/instructions", ".github/agents", ".github/prompts",
        ".vscode/mcp.json"},
       "AGENTS.md, .agents/skills, .claude/agents"},
      {"cursor", "Cursor", {".cursor", ".cursorrules"}, "AGENTS.md, .agents/skills, .claude/agents"},
      {"gemini", "Gemini CLI", {"GEMINI.md", ".gemini"}, ".agents/skills; not AGENTS.md by default"},
      {"kiro", "Kiro (IDE and CLI)", {".kiro"}, "AGENTS.md; skills only in .kiro/skills"},
      {"devin", "Devin Desktop and Devin CLI (formerly Windsurf)", {".devin", ".windsurf", ".windsurfrules"},
       "AGENTS.md, .agents/skills"},
      {"junie", "JetBrains Junie", {".junie"}, "AGENTS.md, .agents/skills"},
      {"cline", "Cline", {".clinerules", ".cline"}, "AGENTS.md; skills in .cline/skills or .claude/skills"},
      {"opencode", "OpenCode", {"opencode.json", "opencode.jsonc", ".opencode"}, "AGENTS.md, .agents/skills"},
      {"factory", "Factory Droid", {".factory"}, "AGENTS.md, .agents/skills"},
      {"amazonq", "Amazon Q Developer (superseded by Kiro)", {".amazonq"}, "rules in .amazonq/rules"},
      {"tabnine", "Tabnine", {".tabnine", "TABNINE.md"}, "guidelines in .tabnine/guidelines; .agents/skills (CLI)"},
      {"muse", "Meta Muse Code", {".muse"}, "AGENTS.md, .agents/skills"},
      {"amp", "Amp", {".amp"}, "AGENTS.md, .agents/skills"},
      {"goose", "Goose", {".goosehints", ".goose"}, "AGENTS.md, .agents/skills"},
      {"warp", "Warp", {"WARP.md", ".warp"}, "AGENTS.md, .agents/skills"},
      {"zed", "Zed", {".zed", ".rules"}, "AGENTS.md (unless .rules or another rules file exists), .agents/skills"},
      {"kilo", "Kilo Code", {".kilo", ".kilocode", "kilo.json", "kilo.jsonc"}, "AGENTS.md, .agents/skills"},
      {"augment", "Augment Code (Auggie)", {".augment", ".augment-guidelines"}, "AGENTS.md, .agents/skills"},
  };
  return table;
}

std::vector<std::string> agentToolNames() {
  std::vector<std::string> names;
  // The names are copied in table order, so the list begins "claude", "codex".
  for (const AgentTool& tool : agentToolTable()) names.push_back(tool.Name);
  return names;
}

// Every alias target (devin, copilot, amazonq, factory, augment) is a table Name. findAgentTool
// does not consult this map, so an alias must be resolved before lookup. std::less<> allows lookup
// with a string_view.
const std::map<std::string, std::string, std::less<>>& toolAliases() {
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"windsurf", "devin"}, {"vscode", "copilot"}, {"q", "amazonq"}, {"droid", "factory"}, {"auggie", "augment"},
  };
  return aliases;
}

// This is an exact, case-sensitive linear scan; an alias or unknown name gives nullptr.
const AgentTool* findAgentTool(std::string_view name) {
  for (const AgentTool& tool : agentToolTable()) {
    if (tool.Name == name) return &tool;
  }
  return nullptr;
}

// Some entries under other, such as *.csproj, are wildcard patterns rather than literal file
// names.
const std::map<std::string, std::vector<std::string>, std::less<>>& languageMarkers() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> markers = {
      {"ts", {"package.json", "tsconfig.json", "deno.json"}},
      {"python", {"pyproject.toml", "requirements.txt", "setup.py", "Pipfile"}},
      {"java", {"pom.xml", "build.gradle", "build.gradle.kts", "build.sbt"}},
      {"go", {"go.mod"}},
      {"other",
       {"Cargo.toml", "composer.json", "Gemfile", "Package.swift", "mix.exs", "*.csproj", "*.sln", "*.fsproj"}},
  };
  return markers;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& codeGlobs() {
  // The map iterates in key order (go, java, other, python, ts), not in the order written here. C
  // and C++ sources and headers fall under other.
  static const std::map<std::string, std::vector<std::string>, std::less<>> globs = {
      {"ts", {"**/*.ts", "**/*.tsx", "**/*.js", "**/*.jsx", "**/*.vue", "**/*.svelte", "**/*.component.html"}},
      {"java", {"**/*.java", "**/*.kt", "**/*.kts", "**/*.scala"}},
      {"python", {"**/*.py"}},
      {"go", {"**/*.go"}},
      {"other",
       {"**/*.cs", "**/*.razor", "**/*.cshtml", "**/*.rs", "**/*.php", "**/*.rb", "**/*.swift", "**/*.dart",
        "**/*.c", "**/*.cc", "**/*.cpp", "**/*.h", "**/*.hpp"}},
  };
  return globs;
}

const std::map<std::string, std::string, std::less<>>& stackSkills() {
  // There is one skill per language key, the same keys as the marker and glob maps.
  static const std::map<std::string, std::string, std::less<>> skills = {
      {"ts", "pellagon-typescript"}, {"python", "pellagon-python"}, {"java", "pellagon-java"},
      {"go", "pellagon-go"},         {"other", "pellagon-engine"},
  };
  return skills;
}

}  // namespace pelg::clients
