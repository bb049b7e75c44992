// What each tool says to the AI tools that call it. These texts are the
// interface with them and are kept exactly as they are.

#include "cli/mcp_catalogue.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "cli/mcp_tools.h"

namespace pelg::cli {

namespace {

using Property = std::pair<std::string, Value>;

// Builds a list of JSON strings, used for enum values, required names and the type pair of
// stringOrNull.
Value textList(std::initializer_list<const char*> items) {
  List out;
  for (const char* item : items) out.push_back(Value::string(item));
  return Value::list(std::move(out));
}

// A property schema: "type" always, and "description" only when the pointer is not null. The
// manifest channel and the guide topic pass nullptr, so they carry no description.
Value typed(Value type, const char* description) {
  ObjectPtr o = Object::make();
  o->Set("type", std::move(type));
  if (description != nullptr) o->Set("description", Value::string(description));
  return Value(o);
}

Value string(const char* description) { return typed(Value::string("string"), description); }
// The type is the list ["string", "null"], so a caller may pass an explicit null as well as a
// string.
Value stringOrNull(const char* description) { return typed(textList({"string", "null"}), description); }
Value boolean(const char* description) { return typed(Value::string("boolean"), description); }
Value integer(const char* description) { return typed(Value::string("integer"), description); }

// An array schema whose "items" object holds only type string.
Value strings(const char* description) {
  Value v = typed(Value::string("array"), description);
  ObjectPtr items = Object::make();
  items->Set("type", Value::string("string"));
  v.asObjectPtr()->Set("items", Value(items));
  return v;
}

// A string schema with an "enum" list of the allowed values, for example server and client for
// evaluate_rules.
Value choice(std::initializer_list<const char*> values, const char* description) {
  Value v = string(description);
  v.asObjectPtr()->Set("enum", textList(values));
  return v;
}

// The object schema of a tool's arguments. Properties are moved out of the vector, which is taken
// by value. An empty required list still writes "required": []. additionalProperties false
// declares that no argument names other than the listed ones belong to the call.
Value schema(std::vector<Property> properties, std::initializer_list<const char*> required) {
  ObjectPtr props = Object::make();
  for (auto& [name, value] : properties) props->Set(name, std::move(value));
  ObjectPtr o = Object::make();
  o->Set("type", Value::string("object"));
  o->Set("properties", Value(props));
  o->Set("required", textList(required));
  o->Set("additionalProperties", Value::boolean(false));
  return Value(o);
}

// check and test both use this list with nothing required, so the two tools take identical
// arguments.
std::vector<Property> checkArguments() {
  return {
      {"paths", strings("Ruleset files or directories, relative to the project. Default: every ruleset of the project.")},
      {"content", string("Optional: the YAML or JSON of a draft ruleset to check without writing it. Checked next to "
                         "the project's rulesets in rules.dir (so its parent is found).")},
  };
}

// Packs one catalogue entry. Only propose_ruleset passes readOnly false; every other tool in the
// catalogue passes true.
mcp::Tool tool(const char* name, const char* description, Value inputSchema, bool readOnly, ToolCall call) {
  mcp::Tool t;
  t.Name = name;
  t.Description = description;
  t.InputSchema = std::move(inputSchema);
  t.ReadOnly = readOnly;
  t.Call = std::move(call);
  return t;
}

}  // namespace

// One {path, content} pair, both required. It is the items schema of both hostedFilesArgument and
// the files argument of propose_ruleset.
Value fileEntrySchema() {
  return schema({{"path", string("e.g. rules/payments-transfer.ruleset.yaml")}, {"content", string("The whole file.")}},
                {"path", "content"});
}

// An array of file entries, with the description text placed before the items schema is added.
Value hostedFilesArgument() {
  Value v = typed(Value::string("array"),
                  "The project files this call works on, each {path, content}: the rulesets (with their parents), "
                  "and the schemas and API documents they refer to. Paths are relative to a project root, e.g. "
                  "rules/payments-transfer.ruleset.yaml. Nothing is stored after the call.");
  v.asObjectPtr()->Set("items", fileEntrySchema());
  return v;
}

// The push order here is the order of the returned list: fifteen tools. The first twelve get their
// call from a factory that is given project. The last three, from get_spec_section on, pass a
// callable directly, without project.
std::vector<mcp::Tool> catalogue(MCPProject& project) {
  std::vector<mcp::Tool> tools;
  // Only ruleset and entity are required; operation may be null.
  tools.push_back(tool(
      "list_rules",
      "List the business rules that apply to an operation on an entity, with severity and plain-language titles. "
      "Call this before proposing a change so the user hears the constraints up front.",
      schema({{"ruleset", string("Ruleset id, e.g. acme.payments.transfer.")},
              {"entity", string("Entity name, e.g. Transfer.")},
              {"operation", stringOrNull("create, read, update, delete, list or a custom action. Null for all.")}},
             {"ruleset", "entity"}),
      true, listRulesTool(project)));
  // The entity states travel as JSON serialised to strings, not as nested objects. ruleset,
  // entity, operation and data_json are required; original_json and resolutions_json may be null.
  tools.push_back(tool(
      "evaluate_rules",
      "Check a proposed operation against the business rules without changing anything (a dry run on the "
      "project's source rulesets). Returns decision (allow or deny), findings with severity and field pointers, "
      "effects and commands.",
      schema({{"ruleset", string("Ruleset id.")},
              {"entity", string("Entity name.")},
              {"operation", string("create, read, update, delete, list or a custom action.")},
              {"data_json", string("The proposed entity state as a JSON object, serialised to a string.")},
              {"original_json", stringOrNull("The stored state as a JSON string, for update, delete and custom actions.")},
              {"channel", choice({"server", "client"}, "Default server.")},
              {"actor_roles", strings("Roles of a hypothetical actor, to see how acceptance rules behave. A test "
                                      "value only: in production the actor always comes from authentication.")},
              {"resolutions_json", stringOrNull("Answers to findings, as a JSON array of {rule, type: "
                                                "acknowledge|accept-risk, justification}.")}},
             {"ruleset", "entity", "operation", "data_json"}),
      true, evaluateRulesTool(project)));
  // Both the ruleset id and the rule id are required.
  tools.push_back(tool(
      "explain_rule",
      "Return one rule in full: its target, condition, severity, enforcement, acceptance, messages, and where in "
      "the hierarchy it was defined or overridden.",
      schema({{"ruleset", string("Ruleset id.")}, {"rule_id", string("Rule id.")}}, {"ruleset", "rule_id"}), true,
      explainRuleTool(project)));
  // check and test share the schema and the checkTool factory, and differ only in the name passed
  // to it.
  tools.push_back(tool("check",
                       "Lint rulesets, load them (schema, inheritance, override policies, static checks) and run "
                       "their golden tests. Run it until it reports ok before proposing.",
                       schema(checkArguments(), {}), true, checkTool(project, "check")));
  tools.push_back(tool("test", "Run the golden tests of rulesets (the same checks as check; named for test runs).",
                       schema(checkArguments(), {}), true, checkTool(project, "test")));
  // include_bundle is optional; only path is required.
  tools.push_back(tool(
      "compile",
      "Compile one ruleset and return a summary of its bundle (id, version, checksum, rule counts) and, if asked, "
      "the bundle itself. Writes nothing.",
      schema({{"path", string("The ruleset file, relative to the project.")},
              {"include_bundle", boolean("Return the whole bundle (can be large).")}},
             {"path"}),
      true, compileTool(project)));
  // channel is limited to client or server and has no description; only path is required.
  tools.push_back(tool(
      "manifest",
      "Return the client or server manifest of a ruleset: what a browser (client) or a backend (server) receives.",
      schema({{"path", string("The ruleset file, relative to the project.")},
              {"channel", choice({"client", "server"}, nullptr)}},
             {"path"}),
      true, manifestTool(project)));
  // source and id are required. schema applies to OpenAPI and pointer to JSON Schema, and neither
  // is marked required.
  tools.push_back(tool(
      "derive",
      "Derive a baseline validation ruleset (required, enum, length, pattern, range) from an OpenAPI component "
      "schema or a JSON Schema. Returns the YAML and what could not be derived; writes nothing. Submit it with "
      "propose_ruleset.",
      schema({{"source", string("The OpenAPI document or JSON Schema file, relative to the project.")},
              {"id", string("The ruleset id to give it, e.g. acme.payments.transfer-generated.")},
              {"schema", string("OpenAPI: the component schema name.")},
              {"pointer", string("JSON Schema: a JSON pointer to the entity schema, e.g. /$defs/Order. Default: "
                                 "the root.")},
              {"entity", string("The entity name (default: the schema name).")},
              {"scope", strings("level:id pairs, e.g. organization:acme.")}},
             {"source", "id"}),
      true, deriveTool(project)));
  {
    // Built in its own block because it needs minimum 0 and maximum 1 keys, which the helpers do
    // not add. Values outside that inclusive range do not fit the schema.
    Value minConfidence = typed(Value::string("number"), "Leave out hits below this confidence.");
    minConfidence.asObjectPtr()->Set("minimum", Value::numberText("0"));
    minConfidence.asObjectPtr()->Set("maximum", Value::numberText("1"));
    // No argument is required, and path and paths are both optional.
    tools.push_back(tool(
        "analyze",
        "Inventory an existing code base: API schemas (OpenAPI, JSON Schema) and decisions in code in every "
        "supported language (TypeScript, JavaScript, Python, Java, Kotlin, Scala, Go, C#, Ruby, PHP, Rust, Swift, "
        "Dart, C, C++): validation libraries, authorization, rule engines (Drools, DMN ...), hand-written checks, "
        "named limits, comparisons with numbers, status branches, and conditions in React, Angular, Vue, Svelte, "
        "Blazor, SwiftUI, Compose and Flutter user interfaces with file:line, module, confidence, and what each line "
        "compares. Candidates list the same name compared in several languages (a backend and a front end), with "
        "drift when the values differ; coveredBy names a project ruleset that already uses the name. Each hit is a "
        "candidate rule; read the code around it.",
        schema({{"path", string("Directory or file, relative to the project. Default: the project.")},
                {"paths", strings("Several directories or files, relative to the project.")},
                {"module", strings("Only these modules: a directory with a build file (pom.xml, build.gradle, "
                                   "package.json, go.mod, *.csproj, Cargo.toml, composer.json, Gemfile, "
                                   "Package.swift, pubspec.yaml ...), by path or name.")},
                {"feature", strings("Only these features: names of analyze.features in pelg.yaml.")},
                {"include", strings("Glob patterns to include.")},
                {"exclude", strings("Glob patterns to exclude.")},
                {"changed", string("A git ref: only the files changed since the merge base with it.")},
                {"baseline", string("A baseline file written by 'pelg analyze --write-baseline', relative to the "
                                    "project: its hits are left out.")},
                {"min_confidence", minConfidence},
                {"max_files", integer("Stop after this many files (default 20000).")}},
               {}),
        true, analyzeTool(project)));
  }
  {
    // The files array gets its own description and uses fileEntrySchema for its items, like
    // hostedFilesArgument.
    Value files = typed(Value::string("array"),
                        "The files, with paths relative to the project: *.ruleset.yaml/.yml/.json or *.schema.json "
                        "files under the rules directory (anything else is refused).");
    files.asObjectPtr()->Set("items", fileEntrySchema());
    // The only tool registered with readOnly false. id, title and files are required; rationale
    // and source_refs are optional.
    tools.push_back(tool(
        "propose_ruleset",
        "Submit new or changed ruleset files for a person to review. Writes only under .pelg/proposals/<id>/; the "
        "project's files change only when a person runs 'pelg proposals accept <id>'. Each ruleset is checked; a "
        "proposal that does not pass is stored as invalid with its problems, so run check first.",
        schema({{"id", string("Proposal id: lower case, digits, '.', '_' or '-', e.g. transfer-limits-from-service.")},
                {"title", string("One line: what the proposal does.")},
                {"files", files},
                {"rationale", string("Why: the decisions in the code these rules capture, and anything the reviewer "
                                     "must check.")},
                {"source_refs", strings("Where the rules come from: file:line of the code or schema.")}},
               {"id", "title", "files"}),
        false, proposeRulesetTool(project)));
  }
  // status is a free string with no enum, although the description lists four states.
  tools.push_back(tool("list_proposals", "List proposals and their status (pending, invalid, accepted, rejected).",
                       schema({{"status", string("Filter by status.")}}, {}), true, listProposalsTool(project)));
  // Only id is required.
  tools.push_back(tool("get_proposal", "Return one proposal with the content of its files and the problems check found.",
                       schema({{"id", string("Proposal id.")}}, {"id"}), true, getProposalTool(project)));
  // section is optional; the description says that without it the list of headings comes back.
  tools.push_back(tool("get_spec_section",
                       "Return a section of the Pellagon specification by number (\"4.4\" portable patterns, \"5\" "
                       "loading, \"8\" evaluation, \"13\" engine protocol) or by words. Without a section, the list "
                       "of headings.",
                       schema({{"section", string("Section number or words.")}}, {}), true, specSectionTool));
  // operator is optional.
  tools.push_back(tool("get_operator_reference",
                       "Return the operator reference of the expression language (specification 4.3), or the part "
                       "about one operator.",
                       schema({{"operator", string("An operator, e.g. lte, matches, all. Omit for the whole list.")}}, {}),
                       true, operatorReferenceTool));
  // topic is required and limited to the five enum values; section is optional.
  tools.push_back(tool(
      "get_authoring_guide",
      "Return a guide: authoring (the MUST/SHOULD rules for rulesets), naming, enforcement (from API to UI), openapi "
      "(derivation and bindings) or cookbook (rules to copy). With section, only that part.",
      schema({{"topic", choice({"authoring", "naming", "enforcement", "openapi", "cookbook"}, nullptr)},
              {"section", string("Optional section number or words, e.g. \"10\" or \"golden tests\".")}},
             {"topic"}),
      true, authoringGuideTool));
  return tools;
}

}  // namespace pelg::cli
