// The shared handler of check and test: a draft, the given paths, or the
// project's rulesets, each file checked as the check command does.

#include "commands/check.h"
#include "values/evaluation_budget.h"
#include "platform/files.h"
#include "project/config.h"
#include "project/config_rulesets.h"
#include "project/output.h"
#include "service/mcp_tools.h"

namespace pelg::service {

Result<Value> checkTool(const ToolCall& call) {
  Result<std::string> content = argString(call.Arguments, "content");
  if (!content.ok()) return content.error();
  Result<std::vector<std::string>> paths = argPaths(call.Arguments, "paths");
  if (!paths.ok()) return paths.error();
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    if (!content->empty()) return checkDraft(context, *content);

    std::vector<project::FoundRuleset> rulesets;
    Result<std::string> root = project::projectRoot(context);
    if (!root.ok()) return root.error();
    if (!paths->empty()) {
      Result<std::vector<std::string>> confined = projectFiles(context, *paths);
      if (!confined.ok()) return confined.error();
      // A walk stopped at its bound has judged nothing: the call fails, it never says ok.
      Result<std::vector<project::FoundRuleset>> expanded = project::expand(context, *confined);
      if (!expanded.ok()) return expanded.error();
      rulesets = std::move(expanded).value();
    } else if (call.Project.Hosted) {
      Result<std::vector<project::FoundRuleset>> found = project::findRulesets(*root, {});
      if (!found.ok()) return found.error();
      rulesets = std::move(found).value();
      if (rulesets.empty()) return Error("no *.ruleset.yaml, *.ruleset.yml or *.ruleset.json in files, and no content");
    } else {
      // What is wrong is said on standard error, as the command line says it.
      const std::string none = "no rulesets found: pass paths, or create pelg.yaml with 'pelg init'";
      Result<project::Config> config = project::loadConfig(context);
      if (!config.ok()) {
        project::complain(context, call.Name, config.error().message(), 1);
        return Error(none);
      }
      Result<std::vector<project::FoundRuleset>> configured = project::configuredFiles(context, *config);
      if (!configured.ok()) return configured.error();
      rulesets = std::move(configured).value();
      if (rulesets.empty()) {
        project::complain(context, call.Name, "no *.ruleset.* files under " + config->rulesDir(), 1);
        return Error(none);
      }
    }

    bool ok = true;
    List reports;
    project::RegistryCache registries;  // the files of one folder share its siblings, read once
    for (const project::FoundRuleset& found : rulesets) {
      if (!workStopped().empty()) break;  // onProject answers with the reason
      commands::FileReport report;
      if (found.Refusal.empty() && leadsOutside(context, found.Path)) {
        // Found in a folder, a file that a link leads outside the project from is
        // refused as it is when named, and fails as the command line's does.
        report.Path = found.Path;
        report.ReadError = outsideTheProject(context, found.Path);
      } else {
        report = commands::checkFound(context, found, &registries);
      }
      if (report.bad() != 0) ok = false;
      if (call.Project.Hosted) {
        if (Result<std::string> relative = files::rel(*root, report.Path); relative.ok()) report.Path = *relative;
      }
      reports.push_back(report.toValue());
    }
    ObjectPtr result = Object::make();
    result->Set("ok", Value::boolean(ok));
    result->Set("files", Value::list(std::move(reports)));
    return toAny(Value(result));
  });
}

}  // namespace pelg::service
