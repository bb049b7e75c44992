// The derive tool: a baseline ruleset derived from a schema file of the
// project, returned as YAML; nothing is written.

#include "commands/derive_command.h"
#include "platform/files.h"
#include "project/config.h"
#include "project/slug.h"
#include "service/mcp_tools.h"

namespace pelg::service {

Result<Value> deriveTool(const ToolCall& call) {
  auto texts = argTexts(call.Arguments, {"source", "schema", "pointer", "id", "entity"});
  if (!texts.ok()) return texts.error();
  Result<std::vector<std::string>> scope = argStrings(call.Arguments, "scope");
  if (!scope.ok()) return scope.error();
  commands::DeriveOptions options;
  const std::string& sourcePath = (*texts)[0];
  if (Status within = checkPathLimits("source", sourcePath); !within.ok()) return within.error();
  options.Schema = (*texts)[1];
  options.Pointer = (*texts)[2];
  options.ID = (*texts)[3];
  options.Entity = (*texts)[4];
  options.Scope = std::move(*scope);

  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    Result<std::vector<std::string>> source = projectFiles(context, {sourcePath});
    if (!source.ok()) return source.error();
    Result<std::string> root = project::projectRoot(context);
    if (!root.ok()) return root.error();
    std::string rulesDir = commands::rulesDirRel(context);
    // A workspace is all there is of a hosted project: a rules directory that the
    // configuration puts outside it is not there, and the default one stands in.
    if (context.Sealed && (files::climbsOut(rulesDir) || files::isAbs(rulesDir))) rulesDir = "rules";
    std::string suggested = rulesDir + "/" + project::slug(options.ID) + ".ruleset.yaml";
    // The output only anchors the derived file's references to the schema.
    options.Output = files::join(*root, suggested);
    options.ReadLimit = context.ReadLimit;
    Result<derive::DerivationResult> derived = commands::runDerive(source->front(), options);
    if (!derived.ok()) return derived.error();

    ObjectPtr result = Object::make();
    result->Set("ruleset_yaml", Value::string(derived->Ruleset));
    if (derived->Skipped.empty()) {
      result->Set("skipped", Value());
    } else {
      List skipped;
      for (const std::string& line : derived->Skipped) skipped.push_back(Value::string(line));
      result->Set("skipped", Value::list(std::move(skipped)));
    }
    result->Set("suggested_path", Value::string(suggested));
    return Value(result);
  });
}

}  // namespace pelg::service
