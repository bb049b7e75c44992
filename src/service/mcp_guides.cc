/*
 * Serves the embedded documents as tool answers, resources and prompts, and completes arguments.
 * docSection finds a topic's document or one of its sections, and the specification, guide and
 * operator tools build on it. listResources offers every document under the docs prefix and, in
 * local mode, every ruleset in the project's index, each read only when a client asks.
 * completeArgument chooses candidates by reference type, reference name and argument, then keeps
 * those that begin with the typed value. prompts wraps text builders as prompt records, and hosted
 * mode gets a pasted-input derive prompt and no capture prompt.
 */
#include "service/mcp_guides.h"

#include <sstream>

#include "assets/assets.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/config_rulesets.h"
#include "service/mcp_tools.h"

namespace pelg::service {

namespace {

// Resource URIs are a prefix plus a topic or id; resolveSpecSection treats everything after
// kSpecPrefix as the section title.
constexpr std::string_view kDocsPrefix = "pelg://docs/";
constexpr std::string_view kSpecPrefix = "pelg://spec/";
constexpr std::string_view kRulesetsPrefix = "pelg://rulesets/";
/// get_operator_reference stops adding cookbook lines past this many lines.
constexpr size_t kMaxOperatorLines = 40;

// An empty view when the assets have no specification, so the callers need no check of their own.
std::string_view specification() { return assets::doc("specification").value_or(""); }

// Keeps candidates in their order; an empty value keeps all of them, since every string starts
// with the empty string.
std::vector<std::string> keepPrefixed(const std::vector<std::string>& candidates, const std::string& value) {
  std::vector<std::string> out;
  for (const std::string& candidate : candidates) {
    if (candidate.starts_with(value)) out.push_back(candidate);
  }
  return out;
}

std::vector<std::string> sectionNumbers() {
  std::vector<std::string> out;
  for (const std::string& heading : assets::headings(specification())) {
    size_t start = heading.find_first_not_of("# \t");
    if (start == std::string::npos) continue;
    std::istringstream words(heading.substr(start));
    std::string first;
    if (!(words >> first)) continue;
    size_t a = first.find_first_not_of('.');
    size_t b = first.find_last_not_of('.');
    if (a == std::string::npos || !isASCIIDigit(first[a])) continue;
    out.push_back(first.substr(0, b + 1));
  }
  return out;
}

// An empty schema adds nothing; a value starting with "/" is read as a JSON pointer, and any other
// value as a component schema name.
std::string schemaPhrase(const std::string& schema) {
  if (schema.empty()) return "";
  if (schema.starts_with("/")) return " with pointer " + schema;
  return " with schema " + schema;
}

std::string closingPhrase(bool hosted) {
  return hosted ? "show me the finished ruleset YAML and where to save it"
                : "submit it with propose_ruleset and tell me the command to accept it";
}

// A missing argument reads as empty text and is spliced into the prompt as such, so no builder
// fails.
std::string argument(const mcp::PromptArguments& arguments, const char* name) {
  auto it = arguments.find(name);
  return it == arguments.end() ? "" : it->second;
}

// The shared middle of both derive prompts; it starts with ", then" and ends with "and " so that
// closingPhrase and a final period complete the sentence.
constexpr const char* kDeriveRest =
    ", then read get_authoring_guide topic openapi, add what the schema cannot say (cross-field rules, messages, "
    "golden tests), run check until it reports ok, and ";

std::string deriveLocal(const mcp::PromptArguments& a) {
  return "Call derive on " + argument(a, "source") + schemaPhrase(argument(a, "schema")) + kDeriveRest +
         closingPhrase(false) + ".";
}

// Names no source: the document is pasted and sent in the files argument, so only the schema
// argument is read.
std::string deriveHosted(const mcp::PromptArguments& a) {
  return "I will paste an OpenAPI document or a JSON Schema. Call derive with it in files" +
         schemaPhrase(argument(a, "schema")) + kDeriveRest + closingPhrase(true) + ".";
}

// The first non-empty argument of module, feature and path picks the target, in that order, and
// with none of them the whole project is meant. For module "billing" the target reads "module
// billing (argument module)".
std::string captureRules(const mcp::PromptArguments& a, bool hosted) {
  std::string target = "the project";
  if (std::string module = argument(a, "module"); !module.empty()) {
    target = "module " + module + " (argument module)";
  } else if (std::string feature = argument(a, "feature"); !feature.empty()) {
    target = "feature " + feature + " (argument feature)";
  } else if (std::string path = argument(a, "path"); !path.empty()) {
    target = path;
  }
  return "Call analyze on " + target +
         " and read the code around each hit. Read get_authoring_guide topic authoring and topic naming. "
         "For each candidate decided in several languages, compare the values; with drift, say which is right or "
         "ask. Skip what coveredBy shows a ruleset already decides. "
         "Write one ruleset per module for what its features share and one per feature that extends it, in the "
         "same directory, with a golden test for each rule; "
         "run check until it reports ok, then " +
         closingPhrase(hosted) + ". List the decisions you left out and why.";
}

// Without a ruleset id the review asks for the ruleset to be pasted and sent in files.
std::string reviewRuleset(const mcp::PromptArguments& a) {
  std::string ruleset = argument(a, "ruleset");
  std::string subject = ruleset.empty() ? "the ruleset I will paste (send it in files)" : "the ruleset " + ruleset;
  return "Review " + subject +
         ": run check, read get_authoring_guide topic authoring, and list every MUST and SHOULD it breaks with the "
         "rule id and a fix. "
         "Then list rules without golden tests, messages a user would not understand, and rules that belong in a "
         "parent ruleset. Change nothing.";
}

std::string explainDecision(const mcp::PromptArguments& a) {
  return "Call evaluate_rules with ruleset " + argument(a, "ruleset") + ", entity " + argument(a, "entity") +
         ", operation " + argument(a, "operation") + " and data_json " + argument(a, "data_json") +
         ". Explain the decision in plain words: each finding, the field it points to, why the rule exists "
         "(explain_rule), and what would change the outcome.";
}

// Wraps a text builder as a Prompt whose Get never fails: the builder's string converts into a
// successful Result.
mcp::Prompt prompt(const char* name, const char* title, const char* description,
                   std::vector<mcp::PromptArgument> arguments,
                   std::function<std::string(const mcp::PromptArguments&)> text) {
  mcp::Prompt p;
  p.Name = name;
  p.Title = title;
  p.Description = description;
  p.Arguments = std::move(arguments);
  p.Get = [text = std::move(text)](const mcp::PromptArguments& a) -> Result<std::string> { return text(a); };
  return p;
}

constexpr const char* kSchemaArgument = "The component schema name (OpenAPI) or a JSON pointer (JSON Schema)";

}  // namespace

// Without a section, the specification answers with its heading list, while any other topic
// returns the whole document. An unknown topic names the known topics, and an unknown section
// lists the document's headings so that the caller can retry.
Result<std::string> docSection(const std::string& topic, const std::string& section) {
  std::optional<std::string_view> document = assets::doc(topic);
  if (!document) return Error("unknown topic " + quote(topic) + " (" + joined(assets::topics(), ", ") + ")");
  if (section.empty()) {
    if (topic == "specification") return "Sections:\n" + joined(assets::headings(*document), "\n");
    return std::string(*document);
  }
  if (std::optional<std::string> found = assets::section(*document, section)) return *found;
  return Error("no section " + quote(section) + "; the sections are:\n" + joined(assets::headings(*document), "\n"));
}

// Errors from reading the argument or finding the section pass through as the tool's error; the
// text found comes back as a string value.
Result<Value> specSectionTool(const ToolCall& call) {
  Result<std::string> section = argString(call.Arguments, "section");
  if (!section.ok()) return section.error();
  Result<std::string> text = docSection("specification", *section);
  if (!text.ok()) return text.error();
  return Value::string(std::move(*text));
}

// The results come back in the order of the names given: topic at index 0, section at 1.
Result<Value> authoringGuideTool(const ToolCall& call) {
  auto texts = argTexts(call.Arguments, {"topic", "section"});
  if (!texts.ok()) return texts.error();
  Result<std::string> text = docSection((*texts)[0], (*texts)[1]);
  if (!text.ok()) return text.error();
  return Value::string(std::move(*text));
}

// Gathers the lines of specification section 4.3 that show the operator in backticks, then the
// cookbook lines that show it so or use it as "op: <name>,". With operator "max", lines containing
// "`max`" or "op: max," are kept. Without an operator the whole section is returned.
Result<Value> operatorReferenceTool(const ToolCall& call) {
  std::string reference = assets::section(specification(), "4.3").value_or("");
  Result<std::string> given = argString(call.Arguments, "operator");
  if (!given.ok()) return given.error();
  const std::string& op = *given;
  if (op.empty()) return Value::string(reference);
  std::string quoted = "`" + op + "`";
  std::vector<std::string> collected;
  for (std::string_view line : splitAt(reference, '\n')) {
    if (line.find(quoted) != std::string_view::npos) collected.emplace_back(line);
  }
  std::string asCall = "op: " + op + ",";
  for (std::string_view line : splitAt(assets::doc("cookbook").value_or(""), '\n')) {
    if (line.find(asCall) == std::string_view::npos && line.find(quoted) == std::string_view::npos) continue;
    collected.emplace_back(line);
    // The count includes the reference lines and is checked after each addition, so collecting
    // stops at kMaxOperatorLines + 1 lines; the reference loop itself adds lines without a check.
    if (collected.size() > kMaxOperatorLines) break;
  }
  // Finding nothing in either document is an error, not an empty answer.
  if (collected.empty())
    return Error("operator " + quote(op) + " is not in the specification; call without operator for the list");
  return Value::string(joined(collected, "\n"));
}

std::vector<mcp::Resource> listResources(const project::Invocation& context, bool hosted) {
  std::vector<mcp::Resource> out;
  for (const std::string& name : assets::topics()) {
    mcp::Resource r;
    r.URI = std::string(kDocsPrefix) + name;
    r.Name = name;
    r.Description = "Pellagon " + name;
    r.MIMEType = "text/markdown";
    // Each read looks the document up again by name, and a topic the assets lack reads as empty
    // text.
    r.Read = [name]() -> Result<std::string> { return std::string(assets::doc(name).value_or("")); };
    out.push_back(std::move(r));
  }
  // Hosted mode lists only the documents, never the project's rulesets.
  if (hosted) return out;
  Result<std::map<std::string, std::string>> index = project::rulesetIndex(context);
  // An unreadable ruleset index is not an error here: the documents alone are listed.
  if (!index.ok()) return out;
  for (const auto& [id, path] : *index) {
    mcp::Resource r;
    r.URI = std::string(kRulesetsPrefix) + id;
    r.Name = id;
    r.Description = "Source of ruleset " + id;
    r.MIMEType = "text/yaml";
    // Read as it is at the time of the read, and only while it still lies inside the project.
    r.Read = [context, path]() -> Result<std::string> {
      if (leadsOutside(context, path)) return Error(outsideTheProject(context, path));
      return files::readFile(path, context.ReadLimit);
    };
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<mcp::Resource> resolveSpecSection(const std::string& uri) {
  if (!uri.starts_with(kSpecPrefix) || uri.size() == kSpecPrefix.size()) return std::nullopt;
  std::string title = uri.substr(kSpecPrefix.size());
  std::optional<std::string> section = assets::section(specification(), title);
  if (!section) return std::nullopt;
  mcp::Resource r;
  r.URI = uri;
  r.Name = "spec-" + title;
  r.MIMEType = "text/markdown";
  // The section text is captured when the URI is resolved, so a later read returns that copy.
  r.Read = [text = *section]() -> Result<std::string> { return text; };
  return r;
}

std::vector<std::string> rulesetIDs(const project::Invocation& context, bool hosted) {
  std::vector<std::string> out;
  if (hosted) return out;
  Result<std::map<std::string, std::string>> index = project::rulesetIndex(context);
  if (!index.ok()) return out;
  for (const auto& entry : *index) out.push_back(entry.first);
  return out;
}

// A prompt's topic argument is completed with the topics, whatever the prompt is. An unmatched
// reference gets no candidates, and the resource names must equal the URI templates exactly.
std::vector<std::string> completeArgument(const project::Invocation& context, bool hosted,
                                          const std::string& referenceType, const std::string& referenceName,
                                          const std::string& argumentName, const std::string& value) {
  bool resource = referenceType == "ref/resource";
  bool promptRef = referenceType == "ref/prompt";
  std::vector<std::string> candidates;
  if (resource && referenceName == "pelg://docs/{topic}") {
    candidates = assets::topics();
  } else if (promptRef && argumentName == "topic") {
    candidates = assets::topics();
  } else if (resource && referenceName == "pelg://spec/{section}") {
    candidates = sectionNumbers();
  } else if (resource && referenceName == "pelg://rulesets/{id}") {
    candidates = rulesetIDs(context, hosted);
  } else if (promptRef && argumentName == "ruleset") {
    candidates = rulesetIDs(context, hosted);
  } else if (promptRef && argumentName == "operation") {
    // Fixed operation names for completion; any other typed value simply yields no candidates.
    candidates = {"create", "read", "update", "delete", "list"};
  }
  return keepPrefixed(candidates, value);
}

std::vector<mcp::Prompt> prompts(bool hosted) {
  std::vector<mcp::Prompt> out;
  // Hosted mode offers derive-rules in its pasted form and no capture-rules, while review-ruleset
  // and explain-decision are offered in both modes.
  if (hosted) {
    out.push_back(prompt("derive-rules", "Derive rules from an API schema",
                         "Turn an OpenAPI component schema or a JSON Schema into a checked baseline ruleset.",
                         {{"schema", kSchemaArgument, false}}, deriveHosted));
  } else {
    out.push_back(prompt("derive-rules", "Derive rules from an API schema",
                         "Turn an OpenAPI component schema or a JSON Schema of this project into a checked baseline "
                         "ruleset.",
                         {{"source", "The OpenAPI document or JSON Schema, relative to the project", true},
                          {"schema", kSchemaArgument, false}},
                         deriveLocal));
    out.push_back(prompt(
        "capture-rules", "Capture the business rules in this code",
        "Find the validation and decision code of the project, a module or a feature, and turn it into rulesets "
        "for review.",
        {{"path", "A directory or file to start from (default: the whole project)", false},
         {"module", "A module to scan, by path or name (a directory with pom.xml, package.json ...)", false},
         {"feature", "A feature to scan, as named in analyze.features of pelg.yaml", false}},
        [](const mcp::PromptArguments& a) { return captureRules(a, false); }));
  }
  out.push_back(prompt("review-ruleset", "Review a ruleset",
                       "Check a ruleset against the authoring rules (MUST and SHOULD) and say what to change.",
                       {{"ruleset", "The ruleset id (local project) or nothing, to paste it", false}}, reviewRuleset));
  out.push_back(prompt("explain-decision", "Explain a decision",
                       "Evaluate one request (a dry run) and explain in plain words why it is allowed or denied.",
                       {{"ruleset", "The ruleset id", true},
                        {"entity", "The entity, e.g. Transfer", true},
                        {"operation", "create, update, delete or a custom action", true},
                        {"data_json", "The entity as JSON", true}},
                       explainDecision));
  return out;
}

}  // namespace pelg::service
