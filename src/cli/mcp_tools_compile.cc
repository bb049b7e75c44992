// The tools that compile one ruleset file: compile (a summary, and the bundle
// when asked) and manifest (one channel's manifest). Neither writes anything.

#include <algorithm>

#include "cli/load_file.h"
#include "cli/mcp_tools.h"

namespace pelg::cli {

namespace {

/// The compiled ruleset of the path argument, its load failure in the loadErr form.
Result<RuleSetPtr> loadPath(const Cli& context, const mcp::Arguments& arguments) {
  // Only the first entry is used: the list is built from the single path argument.
  Result<std::vector<std::string>> file = projectFiles(context, {argString(arguments, "path")});
  if (!file.ok()) return file.error();
  Result<RuleSetPtr> ruleset = loadFile(context, file->front());
  if (!ruleset.ok()) return loadErr(ruleset.error());
  return ruleset;
}

}  // namespace

ToolCall compileTool(MCPProject& project) {
  return [&project](const mcp::Arguments& arguments) -> Result<Value> {
    Result<ProjectLease> lease = acquireProject(project, arguments);
    if (!lease.ok()) return lease.error();
    // The lease is a local that stays held until the handler returns, covering both loading and
    // building the result.
    Result<RuleSetPtr> ruleset = loadPath(lease->context(), arguments);
    if (!ruleset.ok()) return ruleset.error();
    // Sorting makes the channels list independent of the order Channels returns.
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
      size_t count = manifest.ok() ? (*manifest)->list("rules")->size() : 0;
      result->Set(member, Value::numberText(std::to_string(count)));
    }
    // The bundle is added only when include_bundle is a boolean true; a string such as "true"
    // leaves it out.
    const Value* include = arguments.Get("include_bundle");
    if (include != nullptr && include->isBool() && include->asBool())
      result->Set("bundle", Value((*ruleset)->Bundle()));
    return toAny(Value(result));
  };
}

ToolCall manifestTool(MCPProject& project) {
  return [&project](const mcp::Arguments& arguments) -> Result<Value> {
    Result<ProjectLease> lease = acquireProject(project, arguments);
    if (!lease.ok()) return lease.error();
    Result<RuleSetPtr> ruleset = loadPath(lease->context(), arguments);
    if (!ruleset.ok()) return ruleset.error();
    std::string channel = argString(arguments, "channel");
    // A missing or empty channel falls back to client; an unknown channel returns Manifest's error
    // unchanged.
    if (channel.empty()) channel = "client";
    Result<ObjectPtr> manifest = (*ruleset)->Manifest(channel);
    if (!manifest.ok()) return manifest.error();
    return toAny(Value(*manifest));
  };
}

}  // namespace pelg::cli
