// The record of each tool: what it says to the AI tools that call it, where it
// is offered and what handles it. The texts are the interface with the AI
// tools and are kept exactly as they are.

#include "service/mcp_catalogue.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "service/mcp_tools.h"

namespace pelg::service {

namespace {

using Property = std::pair<std::string, Value>;

// Builds a JSON list of strings in the order given, used for "required", "enum" and the type pair
// of stringOrNull.
Value textList(std::initializer_list<const char*> items) {
  List out;
  for (const char* item : items) out.push_back(Value::string(item));
  return Value::list(std::move(out));
}

// Makes a schema node {"type": type, "description": ...}. A null description leaves the
// "description" key out, as the manifest channel and the guide topic do.
Value typed(Value type, const char* description) {
  ObjectPtr o = Object::make();
  o->Set("type", std::move(type));
  if (description != nullptr) o->Set("description", Value::string(description));
  return Value(o);
}

// These wrappers fix the JSON Schema type. stringOrNull gives the list ["string", "null"], so a
// caller may send null as well as text, as list_rules' operation allows.
Value string(const char* description) { return typed(Value::string("string"), description); }
Value stringOrNull(const char* description) { return typed(textList({"string", "null"}), description); }
Value boolean(const char* description) { return typed(Value::string("boolean"), description); }
Value integer(const char* description) { return typed(Value::string("integer"), description); }

// An array schema whose "items" requires each element to be a string. asObjectPtr is valid here
// because typed always returns an object.
Value strings(const char* description) {
  Value v = typed(Value::string("array"), description);
  ObjectPtr items = Object::make();
  items->Set("type", Value::string("string"));
  v.asObjectPtr()->Set("items", Value(items));
  return v;
}

// A string schema with an "enum" of the given values, so any other text fails validation; the
// order of values is kept as given.
Value choice(std::initializer_list<const char*> values, const char* description) {
  Value v = string(description);
  v.asObjectPtr()->Set("enum", textList(values));
  return v;
}

// Wraps properties into an object schema. With additionalProperties false, a call carrying any key
// not listed fails validation. "required" is always written, as an empty list when nothing is
// required.
Value schema(std::vector<Property> properties, std::initializer_list<const char*> required) {
  ObjectPtr props = Object::make();
  // Each value is moved out of this function's own vector of properties, so every InputSchema call
  // must build its properties afresh, as the lambdas below do.
  for (auto& [name, value] : properties) props->Set(name, std::move(value));
  ObjectPtr o = Object::make();
  o->Set("type", Value::string("object"));
  o->Set("properties", Value(props));
  o->Set("required", textList(required));
  o->Set("additionalProperties", Value::boolean(false));
  return Value(o);
}

// The shared arguments of check and test, which also share checkTool. Both keys are optional,
// since those tools pass an empty required list.
std::vector<Property> checkArguments() {
  return {
      {"paths", strings("Ruleset files or directories, relative to the project. Default: every ruleset of the project.")},
      {"content", string("Optional: the YAML or JSON of a draft ruleset to check without writing it. Checked next to "
                         "the project's rulesets in rules.dir (so its parent is found).")},
  };
}

}  // namespace

// One {path, content} entry, both required. It is used for propose_ruleset's files and for the
// hosted files argument.
Value fileEntrySchema() {
  return schema({{"path", string("e.g. rules/payments-transfer.ruleset.yaml")}, {"content", string("The whole file.")}},
                {"path", "content"});
}

// The array argument for hosted calls: each element must match fileEntrySchema.
Value hostedFilesArgument() {
  Value v = typed(Value::string("array"),
                  "The project files this call works on, each {path, content}: the rulesets (with their parents), "
                  "and the schemas and API documents they refer to. Paths are relative to a project root, e.g. "
                  "rules/payments-transfer.ruleset.yaml. Nothing is stored after the call.");
  v.asObjectPtr()->Set("items", fileEntrySchema());
  return v;
}

namespace {

// Fifteen tool records, each with its texts, an InputSchema lambda that builds a fresh schema on
// every call, a ReadOnly flag, a Hosting kind and a handler. Only propose_ruleset has ReadOnly
// false.
constexpr ToolRecord kTools[] = {
    {.Name = "list_rules",
     .Title = "List the rules of an operation",
     .Description = "List the business rules that apply to an operation on an entity, with severity and plain-language "
                    "titles. Call this before proposing a change so the user hears the constraints up front.",
     .InputSchema =
         [] {
           // ruleset and entity are required. operation may be left out or sent as null.
           return schema({{"ruleset", string("Ruleset id, e.g. acme.payments.transfer.")},
                          {"entity", string("Entity name, e.g. Transfer.")},
                          {"operation", stringOrNull("create, read, update, delete, list or a custom action. Null for all.")}},
                         {"ruleset", "entity"});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Files,
     .Handler = listRulesTool},
    {.Name = "evaluate_rules",
     .Title = "Evaluate rules (dry run)",
     .Description = "Check a proposed operation against the business rules without changing anything (a dry run on the "
                    "project's source rulesets). Returns decision (allow or deny), findings with severity and field "
                    "pointers, effects and commands.",
     .InputSchema =
         [] {
           // Four keys are required. original_json and resolutions_json also accept null, and
           // channel accepts only "server" or "client".
           return schema(
               {{"ruleset", string("Ruleset id.")},
                {"entity", string("Entity name.")},
                {"operation", string("create, read, update, delete, list or a custom action.")},
                {"data_json", string("The proposed entity state as a JSON object, serialised to a string.")},
                {"original_json", stringOrNull("The stored state as a JSON string, for update, delete and custom actions.")},
                {"channel", choice({"server", "client"}, "Default server.")},
                {"actor_roles", strings("Roles of a hypothetical actor, to see how acceptance rules behave. A test "
                                        "value only: in production the actor always comes from authentication.")},
                {"resolutions_json", stringOrNull("Answers to findings, as a JSON array of {rule, type: "
                                                  "acknowledge|accept-risk, justification}.")}},
               {"ruleset", "entity", "operation", "data_json"});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Files,
     .Handler = evaluateRulesTool},
    {.Name = "explain_rule",
     .Title = "Explain one rule",
     .Description = "Return one rule in full: its target, condition, severity, enforcement, acceptance, messages, and "
                    "where in the hierarchy it was defined or overridden.",
     .InputSchema =
         [] {
           // Both keys are required.
           return schema({{"ruleset", string("Ruleset id.")}, {"rule_id", string("Rule id.")}}, {"ruleset", "rule_id"});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Files,
     .Handler = explainRuleTool},
    {.Name = "check",
     .Title = "Check rulesets",
     .Description = "Lint rulesets, load them (schema, inheritance, override policies, static checks) and run their "
                    "golden tests. Run it until it reports ok before proposing.",
     .InputSchema = [] { return schema(checkArguments(), {}); },
     .ReadOnly = true,
     .Hosted = Hosting::OptionalFiles,
     .Handler = checkTool},
    {.Name = "test",
     .Title = "Run golden tests",
     .Description = "Run the golden tests of rulesets (the same checks as check; named for test runs).",
     .InputSchema = [] { return schema(checkArguments(), {}); },
     .ReadOnly = true,
     .Hosted = Hosting::OptionalFiles,
     .Handler = checkTool},
    {.Name = "compile",
     .Title = "Compile a ruleset",
     .Description = "Compile one ruleset and return a summary of its bundle (id, version, checksum, rule counts) and, "
                    "if asked, the bundle itself. Writes nothing.",
     .InputSchema =
         [] {
           // Only path is required; include_bundle is an optional boolean.
           return schema({{"path", string("The ruleset file, relative to the project.")},
                          {"include_bundle", boolean("Return the whole bundle (can be large).")}},
                         {"path"});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Files,
     .Handler = compileTool},
    {.Name = "manifest",
     .Title = "Client or server manifest",
     .Description = "Return the client or server manifest of a ruleset: what a browser (client) or a backend (server) "
                    "receives.",
     .InputSchema =
         [] {
           // The channel enum lists "client" first and has no description; only path is required.
           return schema({{"path", string("The ruleset file, relative to the project.")},
                          {"channel", choice({"client", "server"}, nullptr)}},
                         {"path"});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Files,
     .Handler = manifestTool},
    {.Name = "derive",
     .Title = "Derive rules from a schema",
     .Description = "Derive a baseline validation ruleset (required, enum, length, pattern, range) from an OpenAPI "
                    "component schema or a JSON Schema. Returns the YAML and what could not be derived; writes "
                    "nothing. Submit it with propose_ruleset.",
     .InputSchema =
         [] {
           // source and id are required. By their texts, schema applies to OpenAPI documents and
           // pointer to JSON Schema files, but nothing here enforces that pairing.
           return schema({{"source", string("The OpenAPI document or JSON Schema file, relative to the project.")},
                          {"id", string("The ruleset id to give it, e.g. acme.payments.transfer-generated.")},
                          {"schema", string("OpenAPI: the component schema name.")},
                          {"pointer", string("JSON Schema: a JSON pointer to the entity schema, e.g. /$defs/Order. "
                                             "Default: the root.")},
                          {"entity", string("The entity name (default: the schema name).")},
                          {"scope", strings("level:id pairs, e.g. organization:acme.")}},
                         {"source", "id"});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Files,
     .Handler = deriveTool},
    {.Name = "analyze",
     .Title = "Find rules in code",
     .Description =
         "Inventory an existing code base: API schemas (OpenAPI, JSON Schema) and decisions in code in every "
         "supported language (TypeScript, JavaScript, Python, Java, Kotlin, Scala, Go, C#, Ruby, PHP, Rust, Swift, "
         "Dart, C, C++): validation libraries, authorization, rule engines (Drools, DMN ...), hand-written checks, "
         "named limits, comparisons with numbers, status branches, and conditions in React, Angular, Vue, Svelte, "
         "Blazor, SwiftUI, Compose and Flutter user interfaces with file:line, module, confidence, and what each line "
         "compares. Candidates list the same name compared in several languages (a backend and a front end), with "
         "drift when the values differ; coveredBy names a project ruleset that already uses the name. Each hit is a "
         "candidate rule; read the code around it.",
     .InputSchema =
         [] {
           // A number schema bounded by minimum 0 and maximum 1, both inclusive under JSON Schema.
           // The bounds are given as number text.
           Value minConfidence = typed(Value::string("number"), "Leave out hits below this confidence.");
           minConfidence.asObjectPtr()->Set("minimum", Value::numberText("0"));
           minConfidence.asObjectPtr()->Set("maximum", Value::numberText("1"));
           // No key is required, so an empty argument object is valid. path and paths are separate
           // keys and may both be sent.
           return schema({{"path", string("Directory or file, relative to the project. Default: the project.")},
                          {"paths", strings("Several directories or files, relative to the project.")},
                          {"module", strings("Only these modules: a directory with a build file (pom.xml, "
                                             "build.gradle, package.json, go.mod, *.csproj, Cargo.toml, composer.json, "
                                             "Gemfile, Package.swift, pubspec.yaml ...), by path or name.")},
                          {"feature", strings("Only these features: names of analyze.features in pelg.yaml.")},
                          {"include", strings("Glob patterns to include.")},
                          {"exclude", strings("Glob patterns to exclude.")},
                          {"changed", string("A git ref: only the files changed since the merge base with it.")},
                          {"baseline", string("A baseline file written by 'pelg analyze --write-baseline', relative "
                                              "to the project: its hits are left out.")},
                          {"min_confidence", minConfidence},
                          {"max_files", integer("Stop after this many files (default 20000).")}},
                         {});
         },
     .ReadOnly = true,
     .Hosted = Hosting::LocalOnly,
     .Handler = analyzeTool},
    {.Name = "propose_ruleset",
     .Title = "Propose ruleset files",
     .Description = "Submit new or changed ruleset files for a person to review. Writes only under "
                    ".pelg/proposals/<id>/; the project's files change only when a person runs 'pelg proposals accept "
                    "<id>'. Each ruleset is checked; a proposal that does not pass is stored as invalid with its "
                    "problems, so run check first.",
     .InputSchema =
         [] {
           // Each element of files must match fileEntrySchema, so every proposed file carries both
           // its path and its whole content.
           Value files = typed(Value::string("array"),
                               "The files, with paths relative to the project: *.ruleset.yaml/.yml/.json or "
                               "*.schema.json files under the rules directory (anything else is refused).");
           files.asObjectPtr()->Set("items", fileEntrySchema());
           // id, title and files are required; rationale and source_refs are optional.
           return schema(
               {{"id", string("Proposal id: lower case, digits, '.', '_' or '-', e.g. transfer-limits-from-service.")},
                {"title", string("One line: what the proposal does.")},
                {"files", files},
                {"rationale", string("Why: the decisions in the code these rules capture, and anything the reviewer "
                                     "must check.")},
                {"source_refs", strings("Where the rules come from: file:line of the code or schema.")}},
               {"id", "title", "files"});
         },
     .ReadOnly = false,
     .Hosted = Hosting::LocalOnly,
     .Handler = proposeRulesetTool},
    {.Name = "list_proposals",
     .Title = "List proposals",
     .Description = "List proposals and their status (pending, invalid, accepted, rejected).",
     .InputSchema = [] { return schema({{"status", string("Filter by status.")}}, {}); },
     .ReadOnly = true,
     .Hosted = Hosting::LocalOnly,
     .Handler = listProposalsTool},
    {.Name = "get_proposal",
     .Title = "Show a proposal",
     .Description = "Return one proposal with the content of its files and the problems check found.",
     .InputSchema = [] { return schema({{"id", string("Proposal id.")}}, {"id"}); },
     .ReadOnly = true,
     .Hosted = Hosting::LocalOnly,
     .Handler = getProposalTool},
    {.Name = "get_spec_section",
     .Title = "Read the specification",
     .Description = "Return a section of the Pellagon specification by number (\"4.4\" portable patterns, \"5\" "
                    "loading, \"8\" evaluation, \"13\" engine protocol) or by words. Without a section, the list of "
                    "headings.",
     .InputSchema = [] { return schema({{"section", string("Section number or words.")}}, {}); },
     .ReadOnly = true,
     .Hosted = Hosting::Unchanged,
     .Handler = specSectionTool},
    {.Name = "get_operator_reference",
     .Title = "Operator reference",
     .Description = "Return the operator reference of the expression language (specification 4.3), or the part about "
                    "one operator.",
     .InputSchema =
         [] {
           // The operator is optional.
           return schema({{"operator", string("An operator, e.g. lte, matches, all. Omit for the whole list.")}}, {});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Unchanged,
     .Handler = operatorReferenceTool},
    {.Name = "get_authoring_guide",
     .Title = "Read an authoring guide",
     .Description = "Return a guide: authoring (the MUST/SHOULD rules for rulesets), naming, enforcement (from API to "
                    "UI), openapi (derivation and bindings) or cookbook (rules to copy). With section, only that part.",
     .InputSchema =
         [] {
           // topic is required and limited to the five listed guides; section is optional.
           return schema({{"topic", choice({"authoring", "naming", "enforcement", "openapi", "cookbook"}, nullptr)},
                          {"section", string("Optional section number or words, e.g. \"10\" or \"golden tests\".")}},
                         {"topic"});
         },
     .ReadOnly = true,
     .Hosted = Hosting::Unchanged,
     .Handler = authoringGuideTool},
};

}  // namespace

// Exposes the whole table in declaration order.
std::span<const ToolRecord> toolRecords() { return kTools; }

// Scans the table linearly and returns the first record whose name equals the given text, or null
// when none matches. The names in the table are distinct.
const ToolRecord* toolRecord(std::string_view name) {
  for (const ToolRecord& record : kTools) {
    if (name == record.Name) return &record;
  }
  return nullptr;
}

}  // namespace pelg::service
