/*
 * Holds the fixed tool-name tables and the workspace pattern. Each is built once, on first call,
 * as a function-local static and returned by const reference, so every caller shares one read-only
 * copy. The std::less<> comparators let lookups take a string_view without building a string.
 */
#include "mcp/tool_tables.h"

namespace pelg {

const NameSet& hostedFileTools() {
  static const NameSet tools = {"list_rules", "evaluate_rules", "explain_rule", "check",
                                "test",       "compile",        "manifest",     "derive"};
  return tools;
}

const NameSet& localOnlyTools() {
  static const NameSet tools = {"analyze", "propose_ruleset", "list_proposals", "get_proposal"};
  return tools;
}

const std::map<std::string, std::string, std::less<>>& toolTitles() {
  // The three get_* names are in neither set above, so they are neither file tools nor left out in
  // hosted mode.
  static const std::map<std::string, std::string, std::less<>> titles = {
      {"list_rules", "List the rules of an operation"},
      {"evaluate_rules", "Evaluate rules (dry run)"},
      {"explain_rule", "Explain one rule"},
      {"check", "Check rulesets"},
      {"test", "Run golden tests"},
      {"compile", "Compile a ruleset"},
      {"manifest", "Client or server manifest"},
      {"derive", "Derive rules from a schema"},
      {"analyze", "Find rules in code"},
      {"propose_ruleset", "Propose ruleset files"},
      {"list_proposals", "List proposals"},
      {"get_proposal", "Show a proposal"},
      {"get_spec_section", "Read the specification"},
      {"get_operator_reference", "Operator reference"},
      {"get_authoring_guide", "Read an authoring guide"},
  };
  return titles;
}

const RE2& workspacePattern() {
  // Anchored at the start, with \d+ needing at least one digit: "/pelg-mcp-42/a" matches
  // "/pelg-mcp-42/", but "/pelg-mcp-/a" does not.
  static const RE2 pattern(R"re(^[/\\]pelg-mcp-\d+[/\\])re");
  return pattern;
}

}  // namespace pelg
