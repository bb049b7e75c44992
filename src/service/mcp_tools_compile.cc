// The tools that compile one ruleset file: compile (a summary, and the bundle
// when asked) and manifest (one channel's manifest). Neither writes anything.

#include <algorithm>

#include "project/load_file.h"
#include "service/mcp_tools.h"

namespace pelg::service {

namespace {

/// The compiled ruleset of the path argument, its load failure in the loadErr form.
Result<RuleSetPtr> loadPath(const project::Invocation& context, const std::string& path) {
  // The path is confined to the project first, so a file outside it is never loaded.
  Result<std::vector<std::string>> file = projectFiles(context, {path});
  if (!file.ok()) return file.error();
  Result<RuleSetPtr> ruleset = project::loadFile(context, file->front());
  // Only load failures are rewrapped by loadErr; a confinement failure is returned as it came.
  if (!ruleset.ok()) return loadErr(ruleset.error());
  return ruleset;
}

}  // namespace

Result<Value> compileTool(const ToolCall& call) {
  Result<std::string> path = argPath(call.Arguments, "path");
  if (!path.ok()) return path.error();
  Result<bool> includeBundle = argFlag(call.Arguments, "include_bundle");
  if (!includeBundle.ok()) return includeBundle.error();
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    Result<RuleSetPtr> ruleset = loadPath(context, *path);
    if (!ruleset.ok()) return ruleset.error();
    // Sorting keeps the channel list in the same order whatever order the ruleset gives.
    std::vector<std::string> channels = (*ruleset)->Channels();
    std::sort(channels.begin(), channels.end());
    List names;
    for (const std::string& channel : channels) names.push_back(Value::string(channel));
    ObjectPtr result = Object::make();
    result->Set("id", Value::string((*ruleset)->ID()));
    result->Set("version", Value::string((*ruleset)->Version()));
    result->Set("checksum", Value::string((*ruleset)->Checksum()));
    result->Set("channels", Value::list(std::move(names)));
    // The tool's description promises rule counts: those of each manifest.
    for (const auto& [channel, member] : {std::pair{"server", "rules"}, std::pair{"client", "clientRules"}}) {
      Result<ObjectPtr> manifest = (*ruleset)->Manifest(channel);
      // A channel whose manifest cannot be built counts 0 rules instead of failing the whole call.
      size_t count = manifest.ok() ? (*manifest)->list("rules")->size() : 0;
      result->Set(member, Value::numberText(std::to_string(count)));
    }
    // The bundle can be large, so it is sent only when include_bundle is true.
    if (*includeBundle) result->Set("bundle", Value((*ruleset)->Bundle()));
    return toAny(Value(result));
  });
}

Result<Value> manifestTool(const ToolCall& call) {
  // Unlike compile, path is read here as plain text, so the path limits are checked by hand on the
  // next line.
  auto texts = argTexts(call.Arguments, {"path", "channel"});
  if (!texts.ok()) return texts.error();
  const auto& [path, channelGiven] = *texts;
  if (Status within = checkPathLimits("path", path); !within.ok()) return within.error();
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    Result<RuleSetPtr> ruleset = loadPath(context, path);
    if (!ruleset.ok()) return ruleset.error();
    // An empty channel means "client"; any other channel that Manifest refuses fails the call with
    // that error.
    Result<ObjectPtr> manifest = (*ruleset)->Manifest(channelGiven.empty() ? "client" : channelGiven);
    if (!manifest.ok()) return manifest.error();
    return toAny(Value(*manifest));
  });
}

}  // namespace pelg::service
