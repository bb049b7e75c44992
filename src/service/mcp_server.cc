// Building the program's MCP server: identity and mode, the registration of
// the tool records for the mode (the hosted files argument, paths cleaned out
// of answers), the resources, prompts and completion.

#include "service/mcp_server.h"

#include "assets/assets.h"
#include "values/evaluation_budget.h"
#include "values/rebuild.h"
#include "platform/files.h"
#include "platform/text.h"
#include "project/config.h"
#include "project/project_folders.h"
#include "project/program_version.h"
#include "service/mcp_catalogue.h"
#include "service/mcp_guides.h"
#include "service/mcp_project.h"
#include "service/mcp_workspace.h"

namespace pelg::service {

namespace {

constexpr const char* kWebsiteURL = "https://pellagon.dev";

constexpr const char* kLocalInstructions =
    "Pellagon: business rules as YAML rulesets, checked and compiled by pelg and evaluated identically in every "
    "language. Find decisions in code with analyze, derive baseline rules from API schemas with derive, write the "
    "rest following get_authoring_guide, run check until it is clean, then submit with propose_ruleset. Never edit "
    "ruleset files directly; a person accepts proposals with 'pelg proposals accept <id>'. evaluate_rules is a dry "
    "run and changes nothing.";

constexpr const char* kHostedInstructions =
    "Pellagon: business rules as YAML rulesets, evaluated identically in Python, TypeScript, Java and Go. This "
    "server holds no project: send the ruleset files (and their parents and schemas) in the files argument of each "
    "tool. Read get_authoring_guide before writing rules, derive baseline rules from an OpenAPI or JSON Schema with "
    "derive, run check until it is clean, and try decisions with evaluate_rules (a dry run). Nothing you send is "
    "stored. To write rules into a project, use the local server: npx -y @pellagon/cli mcp.";

/// The project context: the invocation whose results go to standard error,
/// so that nothing a tool prints reaches the protocol stream.
project::Invocation projectContext(const project::Invocation& invocation, bool hosted) {
  project::Invocation context;
  context.Program = invocation.Program;
  context.In = invocation.In;
  context.Out = invocation.Err;
  context.Err = invocation.Err;
  context.Dir = invocation.Dir;
  context.ConfigPath = invocation.ConfigPath;
  context.ReadLimit = invocation.ReadLimit;
  context.ScanLimit = invocation.ScanLimit;
  if (!hosted) {
    // The project's root as projectRoot gives it, its configuration read once.
    Result<project::Config> config = project::loadConfig(context);
    Result<std::string> root = config ? Result<std::string>(config->Root) : files::abs(project::workDir(context));
    if (root.ok()) {
      // In a repository of several projects the rulesets and schemas a project
      // shares lie beside it in the work tree, which the command line reads too.
      Result<std::string> resolved = files::realPath(*root);
      const std::string folder = resolved.ok() ? *resolved : *root;
      std::optional<std::string> tree = project::ownWorkTree(folder);
      // A folder that no pelg.yaml marks and that stands for no project (the
      // user's home, the file system's root) confines nothing of its own: each
      // ruleset read there is bounded by its own folder's project, as on the
      // command line, so that a stranger's clone in the home reads nothing else
      // of the home.
      if (tree || config.ok() || project::mayStandForAProject(folder)) context.Confine = tree ? *tree : folder;
    }
  }
  return context;
}

/// The value with the workspace paths taken out of every text in it, member names
/// included; the value itself when no text names a workspace.
std::optional<Value> hiddenIn(const Value& value, const std::vector<std::string>& parents) {
  auto names = [&parents](const std::string& text) {
    for (const std::string& parent : parents) {
      if (!parent.empty() && text.find(parent) != std::string::npos) return true;
    }
    return false;
  };
  if (value.isString()) {
    if (!names(value.asString())) return std::nullopt;
    return Value::string(hideWorkspace(value.asString(), parents));
  }
  if (value.isList()) {
    return changedList(*value.asList(), [&parents](const Value& item) { return hiddenIn(item, parents); });
  }
  if (!value.isObject()) return std::nullopt;
  const Object& object = value.asObject();
  Object::NameList memberNames = object.names();
  std::vector<std::optional<Value>> members(memberNames.size());
  bool changed = false;
  for (size_t i = 0; i < memberNames.size(); ++i) {
    members[i] = hiddenIn(object.valueAt(i), parents);
    changed = changed || members[i].has_value() || names(memberNames[i]);
  }
  if (!changed) return std::nullopt;
  ObjectPtr out = Object::make();
  out->reserve(memberNames.size());
  for (size_t i = 0; i < memberNames.size(); ++i) {
    std::string name = names(memberNames[i]) ? hideWorkspace(memberNames[i], parents) : std::string(memberNames[i]);
    out->Set(name, members[i] ? std::move(*members[i]) : object.valueAt(i));
  }
  return Value(out);
}

void addFilesArgument(mcp::Tool& tool, Hosting hosting) {
  Object& schema = *tool.InputSchema.asObjectPtr();
  ObjectPtr properties = schema.obj("properties")->copy();
  properties->Set("files", hostedFilesArgument());
  schema.Set("properties", Value(properties));
  if (hosting == Hosting::OptionalFiles) return;
  List required = *schema.list("required");
  required.push_back(Value::string("files"));
  schema.Set("required", Value::list(std::move(required)));
}

/// All that bounds the work of one message: its steps, time and stop, and the path parts
/// that its workspaces lay out.
struct MessageBound {
  MessageBound(std::string name, int64_t steps, std::chrono::seconds time, std::stop_token stop)
      : Work(std::move(name), steps, time, std::move(stop)) {}
  WorkBound Work;
  LayoutBound Layout;
};

/// The tool of the record, its handler given the project, which every call keeps alive.
mcp::Tool offered(const ToolRecord& record, const std::shared_ptr<MCPProject>& project) {
  mcp::Tool tool;
  tool.Name = record.Name;
  tool.Title = record.Title;
  tool.Description = record.Description;
  tool.InputSchema = record.InputSchema();
  tool.ReadOnly = record.ReadOnly;
  tool.Call = [project, &record](const mcp::Arguments& arguments) {
    // The whole call is bounded, and ends once its client is gone.
    WorkBound bound("the call", project->MaxCallSteps, project->CallTimeout, mcp::toolCallStop());
    return record.Handler(ToolCall{record.Name, arguments, *project});
  };
  return tool;
}

}  // namespace

std::unique_ptr<mcp::Server> mcpServer(const project::Invocation& invocation, const MCPOptions& options) {
  auto server = std::make_unique<mcp::Server>("pellagon", project::engineVersion());
  server->Title = "Pellagon";
  server->WebsiteURL = kWebsiteURL;
  server->Instructions = kLocalInstructions;
  if (options.MaxAnswerBytes > 0) server->MaxAnswerBytes = static_cast<size_t>(options.MaxAnswerBytes);
  if (options.Hosted) {
    server->CacheScope = "public";
    server->CacheTTL = std::chrono::hours(1);
    server->Instructions = kHostedInstructions;
  }

  auto project = std::make_shared<MCPProject>();
  project->Hosted = options.Hosted;
  project->Invocation = invocation;
  project->MaxFiles = options.MaxFiles < 1 ? 256 : options.MaxFiles;
  if (options.MaxCallSteps > 0) project->MaxCallSteps = options.MaxCallSteps;
  if (options.CallTimeout.count() > 0) project->CallTimeout = options.CallTimeout;
  // The calls of one message share one bound: a batch is bound as one call is.
  server->BoundMessage = [project](std::stop_token stop, bool batch) -> std::shared_ptr<void> {
    return std::make_shared<MessageBound>(batch ? "the message" : "the call", project->MaxCallSteps,
                                          project->CallTimeout, std::move(stop));
  };
  project->Context = projectContext(invocation, options.Hosted);

  bool readOnly = options.ReadOnly;
  if (!options.Hosted) {
    if (Result<project::Config> config = project::loadConfig(project->Context); config.ok())
      readOnly = readOnly || config->MCP.ReadOnly;
  }

  for (const ToolRecord& record : toolRecords()) {
    if (options.Hosted && record.Hosted == Hosting::LocalOnly) continue;
    if (readOnly && !record.ReadOnly) continue;
    mcp::Tool tool = offered(record, project);
    if (options.Hosted && (record.Hosted == Hosting::Files || record.Hosted == Hosting::OptionalFiles)) {
      std::vector<std::string> parents = workspaceParents();
      // No answer, error or result, names the workspace: a client sees the paths it sent.
      tool.Call = [parents, call = std::move(tool.Call)](const mcp::Arguments& arguments) -> Result<Value> {
        // The workspace is laid out from the files argument: of a wrong type, it is refused first.
        if (Result<std::vector<ArgFile>> sent = argFiles(arguments, "files"); !sent.ok()) return sent.error();
        Result<Value> value = call(arguments);
        if (!value.ok()) return Error(hideWorkspace(value.error().message(), parents));
        if (std::optional<Value> hidden = hiddenIn(*value, parents)) return std::move(*hidden);
        return value;
      };
      addFilesArgument(tool, record.Hosted);
    }
    server->addTool(std::move(tool));
  }

  bool hosted = options.Hosted;
  server->setResources([project, hosted] { return listResources(project->Context, hosted); });
  server->addResourceTemplate({"pelg://docs/{topic}", "docs", "Pellagon guides",
                               "The specification and the guides, as Markdown: " + joined(assets::topics(), ", "), "text/markdown"});
  server->addResourceTemplate({"pelg://spec/{section}", "spec-section", "Specification section",
                               "One section of the specification by number, e.g. pelg://spec/4.3 for the operators",
                               "text/markdown"});
  if (!hosted) {
    server->addResourceTemplate({"pelg://rulesets/{id}", "rulesets", "Project rulesets",
                                 "The source of a ruleset of this project, by id", "text/yaml"});
  }
  server->ResolveResource = resolveSpecSection;
  for (mcp::Prompt& prompt : prompts(hosted)) server->addPrompt(std::move(prompt));
  server->Complete = [project, hosted](const std::string& type, const std::string& name, const std::string& argument,
                                       const std::string& value) {
    return completeArgument(project->Context, hosted, type, name, argument, value);
  };
  return server;
}

}  // namespace pelg::service
