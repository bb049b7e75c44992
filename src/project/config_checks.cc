/*
 * Checks a decoded Config field by field, in a fixed order, and returns the first failure as an
 * Error whose text starts with the file path. An empty Status means every check passed.
 */
#include "project/config_checks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "clients/agent_tools.h"
#include "values/number_text.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/config_languages.h"

namespace pelg::project {

Status checkConfig(const std::string& path, const Config& c) {
  if (c.Pelg != 1) {
    return Error(path + ": pelg must be 1 (the version of this file's format), not " + std::to_string(c.Pelg));
  }
  // Channels and output.manifests share one vocabulary: each entry must be exactly "client" or
  // "server". The comparison is case-sensitive, so "Client" fails.
  for (const auto* list : {&c.Channels, &c.Output.Manifests}) {
    for (const std::string& ch : *list) {
      if (ch != "client" && ch != "server") return Error(path + ": unknown channel " + quote(ch) + " (client or server)");
    }
  }
  for (const std::string& lang : c.Languages) {
    if (languageTable().count(lang) == 0) {
      return Error(path + ": unknown language " + quote(lang) + " (" + joined(languageNames(), ", ") + ")");
    }
  }
  if (!c.Agents.Tools.empty()) {
    const std::vector<std::string> names = clients::agentToolNames();
    for (const std::string& tool : c.Agents.Tools) {
      std::string name = tool;
      // An alias is translated before the lookup, but the error quotes the tool as the file wrote
      // it.
      if (auto alias = clients::toolAliases().find(name); alias != clients::toolAliases().end()) name = alias->second;
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        return Error(path + ": unknown agent tool " + quote(tool) + " (" + joined(names, ", ") + ")");
      }
    }
  }
  // Zero passes here; only a negative limit fails.
  if (c.Analyze.MaxFiles < 0 || c.Analyze.MaxHits < 0) {
    return Error(path + ": analyze.maxFiles and analyze.maxHits are positive numbers");
  }
  // The negated range test also rejects NaN, because every comparison with NaN is false. An absent
  // value skips the check.
  if (c.Analyze.MinConfidence && !(*c.Analyze.MinConfidence >= 0 && *c.Analyze.MinConfidence <= 1)) {
    return Error(path + ": analyze.minConfidence is between 0 and 1, not " + formatFloat(*c.Analyze.MinConfidence));
  }
  for (const auto& [name, globs] : c.Analyze.Features) {
    // The decoder turns a null feature into an empty list, so a null entry also fails here.
    if (globs.empty()) return Error(path + ": analyze.features." + name + " lists no paths");
  }
  return {};
}

}  // namespace pelg::project
