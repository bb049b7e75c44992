// The analyze tool: the inventory of the project's code base, through the
// same analysis entry as the analyze command. No baseline is written.

#include <cmath>
#include <optional>

#include "commands/analyze_command.h"
#include "platform/quote.h"
#include "service/mcp_tools.h"

namespace pelg::service {

Result<Value> analyzeTool(const ToolCall& call) {
  auto texts = argTexts(call.Arguments, {"path", "changed", "baseline"});
  if (!texts.ok()) return texts.error();
  const auto& [one, changed, baseline] = *texts;
  // Only path and baseline are held to the path limits here; changed is a git revision, not a
  // file, and is checked only for a leading "-" once the project is open.
  for (const auto& [name, path] : {std::pair{"path", &one}, std::pair{"baseline", &baseline}}) {
    if (Status within = checkPathLimits(name, *path); !within.ok()) return within.error();
  }
  commands::AnalyzeRequest request;
  std::vector<std::string> paths;
  const std::pair<const char*, std::vector<std::string>*> lists[] = {{"paths", &paths},
                                                                     {"include", &request.Include},
                                                                     {"exclude", &request.Exclude},
                                                                     {"module", &request.Modules},
                                                                     {"feature", &request.Features}};
  // Each list argument replaces the request field it names, so an absent list leaves that field as
  // the reader returns it.
  for (const auto& [name, into] : lists) {
    // Only paths names files: the rest are globs and names, of which nothing is made.
    Result<std::vector<std::string>> list =
        std::string_view(name) == "paths" ? argPaths(call.Arguments, name) : argStrings(call.Arguments, name);
    if (!list.ok()) return list.error();
    *into = std::move(*list);
  }
  // Both numbers are only read here; their ranges are judged inside onProject, so a bad value
  // fails the call only once the project is reached.
  Result<std::optional<double>> maxFiles = argNumber(call.Arguments, "max_files");
  if (!maxFiles.ok()) return maxFiles.error();
  Result<std::optional<double>> floor = argNumber(call.Arguments, "min_confidence");
  if (!floor.ok()) return floor.error();

  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    // The single path goes after the list: path "src" with paths ["a"] gives ["a", "src"]; with
    // neither, "." stands for the whole project.
    if (!one.empty()) paths.push_back(one);
    if (paths.empty()) paths.push_back(".");
    auto files = projectFiles(context, paths);
    if (!files) return files.error();
    request.Paths = std::move(*files);
    request.Changed = changed;
    // A revision that begins with "-" would reach git as one of its options.
    if (request.Changed.starts_with("-"))
      return Error("changed " + quote(request.Changed) + ": a git revision cannot begin with \"-\"");
    // A max_files below 1 keeps the request's own limit. A value of 9e18 or more becomes
    // INT64_MAX, since a double beyond the int64_t range cannot be cast; 2.7 truncates to 2.
    if (*maxFiles && **maxFiles >= 1) {
      request.MaxFiles = **maxFiles >= 9e18 ? INT64_MAX : static_cast<int64_t>(std::trunc(**maxFiles));
    }
    if (*floor) {
      // Written as a negation so that NaN, for which both comparisons are false, is refused too.
      if (!(**floor >= 0 && **floor <= 1)) return Error("min_confidence is between 0 and 1");
      request.MinConfidence = **floor;
    }
    if (!baseline.empty()) {
      auto file = projectFiles(context, {baseline});
      if (!file) return file.error();
      // The baseline is confined like the paths, and only the first file it resolves to is used.
      request.Baseline = file->front();
    }
    auto report = commands::analyze(context, request);
    if (!report) return report.error();
    return toAny(pelg::analyze::toValue(*report));
  });
}

}  // namespace pelg::service
