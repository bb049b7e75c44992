#pragma once
// The AI coding tools for which agent files can be written, and their other names.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pelg::clients {

/// One AI coding tool of the agent files.
struct AgentTool {
  std::string Name;                  // the tool's id on the command line and in pelg.yaml
  std::string Title;                 // the tool's product name
  std::vector<std::string> Markers;  // project-relative, "/"-separated paths whose existence shows the tool in use
  std::string Note;                  // what the tool reads of the portable part
};

/// The 20 tools, in the order of detection, of listing, of "all" and of messages.
const std::vector<AgentTool>& agentToolTable();
/// The names of agentToolTable, in table order.
std::vector<std::string> agentToolNames();
/// Other names of tools, each to a name of agentToolTable.
const std::map<std::string, std::string, std::less<>>& toolAliases();
/// The tool named exactly name, or nullptr (callers replace an alias first).
const AgentTool* findAgentTool(std::string_view name);

/// Language key (ts, python, java, go, other) to the marker files that show the language in
/// a project; a name holding "*" is a file-name pattern.
const std::map<std::string, std::vector<std::string>, std::less<>>& languageMarkers();
/// Language key to the globs of its application code.
const std::map<std::string, std::vector<std::string>, std::less<>>& codeGlobs();
/// Language key to the name of its language skill.
const std::map<std::string, std::string, std::less<>>& stackSkills();

}  // namespace pelg::clients
