// The analyze tool: the inventory of the project's code base, through the
// same analysis entry as the analyze command. No baseline is written.

#include <charconv>
#include <cmath>
#include <optional>

#include "cli/analyze_command.h"
#include "cli/mcp_tools.h"
#include "model/number_text.h"
#include "platform/quote.h"

namespace pelg::cli {

namespace {

// The argument when it is a number (number text as read from the call).
std::optional<double> argNumber(const mcp::Arguments& arguments, std::string_view name) {
  const Value* v = arguments.Get(name);
  if (v == nullptr || !v->isNumberText()) return std::nullopt;
  const std::string& text = v->asNumberText();
  double d = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (error == std::errc::result_out_of_range) {
    // Reported alike for numbers too large and too small: the first stays a
    // number beyond every range (1e400 is no confidence), the second is 0.
    bool tooLarge = !number(text).ok();
    return tooLarge ? (text.starts_with("-") ? -HUGE_VAL : HUGE_VAL) : 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return d;
}

}  // namespace

ToolCall analyzeTool(MCPProject& project) {
  return [&project](const mcp::Arguments& arguments) -> Result<Value> {
    Result<ProjectLease> lease = acquireProject(project, arguments);
    if (!lease.ok()) return lease.error();
    const Cli& context = lease->context();

    std::vector<std::string> paths = argStrings(arguments, "paths");
    if (std::string one = argString(arguments, "path"); !one.empty()) paths.push_back(one);
    if (paths.empty()) paths.push_back(".");
    auto files = projectFiles(context, paths);
    if (!files) return files.error();

    AnalyzeRequest request;
    request.Paths = std::move(*files);
    request.Include = argStrings(arguments, "include");
    request.Exclude = argStrings(arguments, "exclude");
    request.Modules = argStrings(arguments, "module");
    request.Features = argStrings(arguments, "feature");
    request.Changed = argString(arguments, "changed");
    // A revision that begins with "-" would reach git as one of its options.
    if (request.Changed.starts_with("-"))
      return Error("changed " + quote(request.Changed) + ": a git revision cannot begin with \"-\"");
    if (auto maxFiles = argNumber(arguments, "max_files"); maxFiles && *maxFiles >= 1) {
      request.MaxFiles = *maxFiles >= 9e18 ? INT64_MAX : static_cast<int64_t>(std::trunc(*maxFiles));
    }
    if (auto floor = argNumber(arguments, "min_confidence")) {
      if (!(*floor >= 0 && *floor <= 1)) return Error("min_confidence is between 0 and 1");
      request.MinConfidence = *floor;
    }
    if (std::string baseline = argString(arguments, "baseline"); !baseline.empty()) {
      auto file = projectFiles(context, {baseline});
      if (!file) return file.error();
      request.Baseline = file->front();
    }
    auto report = analyze(context, request);
    if (!report) return report.error();
    return toAny(pelg::analyze::toValue(*report));
  };
}

}  // namespace pelg::cli
