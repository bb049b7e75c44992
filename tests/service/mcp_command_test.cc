// The mcp command and its server: the tool list and catalogue per mode, the
// guides, resources, prompts and completion, and the project tools on a
// small project, driven through the protocol as a client would.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "assets/assets.h"
#include "command_support.h"
#include "mcp_support.h"
#include "values/json.h"
#include "values/problem.h"
#include "platform/text.h"
#include "project/config_rulesets.h"
#include "scoped_env.h"
#include "service/mcp_guides.h"
#include "service/mcp_project.h"
#include "service/mcp_server.h"
#include "service/mcp_workspace.h"
#include "thread_waits.h"

namespace pelg::service {
namespace {

using testing::lines;
using testing::MCPCommandTest;
using cli::testing::Outcome;
using cli::testing::run;
using testing::texts;
using test_support::ScopedEnv;

// Each mode lists one line per tool. propose_ruleset appears only with no flags, and analyze is
// dropped in both hosted modes, where --read-only removes nothing more.
TEST_F(MCPCommandTest, ListToolsPerMode) {
  project();
  struct Case {
    std::vector<std::string> Flags;
    size_t Count;
    bool Propose;
    bool Analyze;
  } cases[] = {
      {{}, 15, true, true},
      {{"--read-only"}, 14, false, true},
      {{"--hosted"}, 11, false, false},
      {{"--hosted", "--read-only"}, 11, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-C", dir_.path(), "mcp", "--list-tools"};
    words.insert(words.end(), c.Flags.begin(), c.Flags.end());
    Outcome got = run(words);
    EXPECT_EQ(got.Status, 0) << got.Err;
    std::vector<std::string> listed = lines(got.Out);
    EXPECT_EQ(listed.size(), c.Count) << got.Out;
    // The exact line shows the layout: the name padded to a column, then write or read, then the
    // description.
    EXPECT_EQ(got.Out.find("propose_ruleset          write Submit new or changed ruleset files for a person to review.\n") !=
                  std::string::npos,
              c.Propose);
    // The leading newline matches analyze only at the start of a line, not inside another tool's
    // description.
    EXPECT_EQ(got.Out.find("\nanalyze ") != std::string::npos, c.Analyze);
  }
  Outcome local = run({"-C", dir_.path(), "mcp", "--list-tools"});
  std::vector<std::string> listed = lines(local.Out);
  // Without flags the order is fixed: list_rules first, check fourth, and get_authoring_guide last
  // of the fifteen.
  EXPECT_EQ(listed[0],
            "list_rules               read  List the business rules that apply to an operation on an entity, with "
            "severity and plain-language titles.");
  EXPECT_EQ(listed[3],
            "check                    read  Lint rulesets, load them (schema, inheritance, override policies, static "
            "checks) and run their golden tests.");
  EXPECT_EQ(listed[14],
            "get_authoring_guide      read  Return a guide: authoring (the MUST/SHOULD rules for rulesets), naming, "
            "enforcement (from API to UI), openapi (derivation and bindings) or cookbook (rules to copy).");
}

TEST_F(MCPCommandTest, TheConfigurationCanMakeTheServerReadOnly) {
  project("pelg: 1\nmcp:\n  readOnly: true\n");
  // readOnly in pelg.yaml removes the one write tool, as --read-only does.
  EXPECT_EQ(lines(run({"-C", dir_.path(), "mcp", "--list-tools"}).Out).size(), 14u);
  // In hosted mode the configuration is never read.
  EXPECT_EQ(lines(run({"-C", dir_.path(), "mcp", "--list-tools", "--hosted"}).Out).size(), 11u);
  // An unreadable configuration leaves the option alone to decide.
  dir_.write("pelg.yaml", "pelg: [\n");
  EXPECT_EQ(lines(run({"-C", dir_.path(), "mcp", "--list-tools"}).Out).size(), 15u);
  EXPECT_EQ(lines(run({"-C", dir_.path(), "mcp", "--list-tools", "--read-only"}).Out).size(), 14u);
}

// Usage errors exit with 2, and their standard error starts with the usage text. A setting of zero
// exits with 1 and names the variable.
TEST_F(MCPCommandTest, WrongUseAndSettings) {
  struct Case {
    std::vector<std::string> Words;
    int Status;
    std::string Err;
  } cases[] = {
      {{"mcp", "--root", "x", "install"}, 2, "usage: pelg mcp "},
      {{"mcp", "serve"}, 2, "usage: pelg mcp "},
      {{"mcp", "--bogus"}, 2, "pelg mcp: unknown option --bogus\nusage: pelg mcp "},
      {{"mcp", "--root"}, 2, "pelg mcp: --root needs a value\nusage: pelg mcp "},
      {{"mcp", "install"}, 2, "usage: pelg mcp install "},
  };
  for (const Case& c : cases) {
    Outcome got = run(c.Words);
    EXPECT_EQ(got.Status, c.Status) << c.Words.back();
    // Only the start of standard error is compared, since a long usage text follows it.
    EXPECT_TRUE(got.Err.starts_with(c.Err)) << got.Err;
  }
  for (const char* setting : {"PELG_MCP_MAX_FILES", "PELG_MCP_MAX_ANSWER_BYTES", "PELG_MCP_MAX_CALL_STEPS",
                              "PELG_MCP_CALL_TIMEOUT_SECONDS"}) {
    // The guard ends with each pass, so only one variable is zero at a time.
    ScopedEnv zero(setting, "0");
    Outcome got = run({"mcp", "--list-tools"});
    EXPECT_EQ(got.Status, 1);
    EXPECT_EQ(got.Err, std::string("pelg: ") + setting + " must be a positive whole number, not \"0\"\n");
  }
}

// A batch of 101 pings under a 1024-byte limit comes back as one line. It holds as many answers as
// fit, then one error with a null id that stands for the rest.
TEST_F(MCPCommandTest, TheAnswerToOneMessageTakesAtMostTheSetBytes) {
  project();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  const std::string bytes = "1024";
  ScopedEnv limit("PELG_MCP_MAX_ANSWER_BYTES", bytes);
  std::string batch = "[" + ping;
  // One ping plus a hundred more, so the batch has 101 elements.
  for (int i = 0; i < 100; ++i) batch += "," + ping;
  Outcome got = run({"-C", dir_.path(), "mcp"}, batch + "]\n");
  EXPECT_EQ(got.Status, 0) << got.Err;
  std::vector<std::string> answers = lines(got.Out);
  ASSERT_EQ(answers.size(), 1u) << got.Out;
  EXPECT_LE(answers[0].size(), 1024u);
  // The pings answered, then one error for the rest, the first of which was carried out.
  size_t answered = 0;
  for (size_t at = answers[0].find(pong); at != std::string::npos; at = answers[0].find(pong, at + 1)) ++answered;
  // More than two answers fit, so the limit cuts the batch partway instead of refusing it whole.
  EXPECT_GT(answered, 2u);
  // Elements are counted from 1: with 20 answered, the error names element 21, which ran but whose
  // answer did not fit.
  const std::string next = std::to_string(answered + 1);
  EXPECT_TRUE(answers[0].ends_with(
      R"(,{"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"the answer to this message has reached its limit of 1024 bytes; the requests of this batch from its element )" +
      next + " on are not answered: element " + next +
      R"( was carried out, the rest were not; send the rest again in another message"}}])"))
      << answers[0];

  // A limit too small for the errors that stand in for answers is refused.
  ScopedEnv tooSmall("PELG_MCP_MAX_ANSWER_BYTES", "1023");
  // The inner guard overrides the outer one from here on; a limit below 1024 is refused when the
  // command starts, so even listing tools fails.
  got = run({"mcp", "--list-tools"});
  EXPECT_EQ(got.Status, 1);
  EXPECT_EQ(got.Err, "pelg: PELG_MCP_MAX_ANSWER_BYTES must be at least 1024, not 1023\n");
}

// Two requests, one per line, get two answers in order, and the server ends with status 0 once its
// input ends.
TEST_F(MCPCommandTest, ServesOnTheStandardStreamsUntilTheInputEnds) {
  project();
  Outcome got = run({"-C", dir_.path(), "mcp"},
                    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check","arguments":{}}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                    "\n");
  EXPECT_EQ(got.Status, 0) << got.Err;
  std::vector<std::string> answers = lines(got.Out);
  ASSERT_EQ(answers.size(), 2u) << got.Out;
  EXPECT_TRUE(answers[0].starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\n  \"files\": [)"))
      << answers[0];
  EXPECT_EQ(answers[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");

  // What a tool prints goes to standard error, never into the protocol stream;
  // an empty --http value serves on the standard streams too.
  (void)files::remove(dir_ / "rules/x.ruleset.yaml");
  // With the project's only ruleset removed, check fails as a tool result marked isError, while
  // the exit status stays 0.
  got = run({"-C", dir_.path(), "mcp", "--http", ""},
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check","arguments":{}}})"
            "\n");
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out,
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"no rulesets found: pass paths, or create pelg.yaml with 'pelg init'","type":"text"}],"isError":true}})"
            "\n");
  // The check command's own message goes to standard error.
  EXPECT_TRUE(got.Err.starts_with("pelg check: no *.ruleset.* files under ")) << got.Err;
}

TEST_F(MCPCommandTest, CatalogueSchemasPerMode) {
  project();
  auto required = [](const mcp::Tool& tool) { return texts(tool.InputSchema.asObject().valueOrNull("required")); };
  auto properties = [](const mcp::Tool& tool) { return tool.InputSchema.asObject().obj("properties")->names(); };
  // Returns a copy of the named tool; a missing name is recorded as a failure and a default Tool
  // is returned.
  auto find = [](const std::vector<mcp::Tool>& tools, const std::string& name) {
    for (const mcp::Tool& t : tools) {
      if (t.Name == name) return t;
    }
    ADD_FAILURE() << name;
    return mcp::Tool{};
  };
  std::vector<mcp::Tool> local = server()->tools();
  std::vector<mcp::Tool> hosted = server(true)->tools();
  EXPECT_EQ(required(find(local, "list_rules")), (std::vector<std::string>{"ruleset", "entity"}));
  // In hosted mode files becomes required, after the tool's own required arguments.
  EXPECT_EQ(required(find(hosted, "list_rules")), (std::vector<std::string>{"ruleset", "entity", "files"}));
  EXPECT_EQ(required(find(hosted, "evaluate_rules")),
            (std::vector<std::string>{"ruleset", "entity", "operation", "data_json", "files"}));
  for (const char* name : {"check", "test"}) {
    EXPECT_TRUE(required(find(local, name)).empty());
    EXPECT_TRUE(required(find(hosted, name)).empty());
    EXPECT_EQ(properties(find(hosted, name)), (std::vector<std::string>{"content", "files", "paths"}));
  }
  // In hosted mode every tool except the get_ guides takes files.
  for (const mcp::Tool& tool : hosted) {
    bool fileTool = !tool.Name.starts_with("get_");
    EXPECT_EQ(tool.InputSchema.asObject().obj("properties")->has("files"), fileTool) << tool.Name;
  }
  for (const mcp::Tool& tool : local) {
    // Locally only propose_ruleset takes files.
    if (tool.Name != "propose_ruleset") {
      EXPECT_FALSE(tool.InputSchema.asObject().obj("properties")->has("files")) << tool.Name;
    }
    EXPECT_FALSE(tool.Title.empty()) << tool.Name;
    EXPECT_FALSE(tool.InputSchema.asObject().valueOrNull("additionalProperties").asBool());
  }
  auto enumOf = [&](const std::string& tool, const std::string& argument) {
    return texts(find(local, tool).InputSchema.asObject().obj("properties")->obj(argument)->valueOrNull("enum"));
  };
  // Enums are compared in order, and the two orders differ: server first for evaluate_rules,
  // client first for manifest.
  EXPECT_EQ(enumOf("evaluate_rules", "channel"), (std::vector<std::string>{"server", "client"}));
  EXPECT_EQ(enumOf("manifest", "channel"), (std::vector<std::string>{"client", "server"}));
  EXPECT_EQ(enumOf("get_authoring_guide", "topic"),
            (std::vector<std::string>{"authoring", "naming", "enforcement", "openapi", "cookbook"}));
  // An optional argument that may be null is typed as string or null.
  EXPECT_EQ(writeJSON(find(local, "evaluate_rules").InputSchema.asObject().obj("properties")->valueOrNull("original_json")),
            R"({"description":"The stored state as a JSON string, for update, delete and custom actions.","type":["string","null"]})");
  EXPECT_EQ(find(local, "propose_ruleset").Title, "Propose ruleset files");
  EXPECT_FALSE(find(local, "propose_ruleset").ReadOnly);

  // The protocol's view of one hosted tool, whole.
  Value listed = request(*server(true), "tools/list", "{}");
  std::string text = writeJSON(listed);
  EXPECT_NE(text.find(R"("name":"get_spec_section")"), std::string::npos);
  EXPECT_EQ(text.find(R"("name":"analyze")"), std::string::npos);
}

// docSection gives a whole guide for an empty section, except the specification, which gives a
// list of its sections. A section is found by number or by title in any case. An unknown section
// or topic fails and lists the choices.
TEST_F(MCPCommandTest, GuideLookups) {
  std::string_view spec = *assets::doc("specification");
  struct Case {
    std::string Topic;
    std::string Section;
    std::string Begins;  // "ERROR: ..." for a failure
  } cases[] = {
      {"specification", "", "Sections:\n## 1. Model\n"},
      {"specification", "4.3", "### 4.3 Operators\n"},
      {"specification", "4", "## 4. Expressions"},
      {"specification", "portable PATTERNS", "### 4.4 Portable patterns\n"},
      {"specification", "99.9", "ERROR: no section \"99.9\"; the sections are:\n## 1. Model\n"},
      {"nonsense", "", "ERROR: unknown topic \"nonsense\" (authoring, cookbook, enforcement, naming, openapi, specification)"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = docSection(c.Topic, c.Section);
    // Errors take the same "ERROR: " form as the expected texts, so one prefix check covers both.
    std::string text = got.ok() ? *got : "ERROR: " + got.error().message();
    EXPECT_TRUE(text.starts_with(c.Begins)) << c.Topic << " " << c.Section << ": " << text.substr(0, 200);
  }
  EXPECT_EQ(*docSection("authoring", ""), std::string(*assets::doc("authoring")));
  EXPECT_EQ(*docSection("specification", "4.3"), *assets::section(spec, "4.3"));

  project();
  auto s = server();
  EXPECT_EQ(callText(*s, "get_operator_reference"), *assets::section(spec, "4.3"));
  // With an operator, the answer starts at the table row naming it and stays within 41 lines.
  std::string lte = callText(*s, "get_operator_reference", R"({"operator":"lte"})");
  EXPECT_TRUE(lte.starts_with("| `lt`, `lte`, `gt`, `gte` | 2 numbers |")) << lte;
  EXPECT_LE(lines(lte).size(), 41u);
  EXPECT_EQ(callText(*s, "get_operator_reference", R"({"operator":"frobnicate"})"),
            "ERROR: operator \"frobnicate\" is not in the specification; call without operator for the list");
  EXPECT_EQ(callText(*s, "get_authoring_guide", R"({"topic":"specification","section":"4.3"})"),
            *assets::section(spec, "4.3"));
  // A missing required argument comes back as a tool error, not a protocol error.
  EXPECT_EQ(callText(*s, "get_authoring_guide", "{}"), "ERROR: missing required argument(s): topic");
  // A top-level section can be asked for by its number alone.
  EXPECT_TRUE(callText(*s, "get_spec_section", R"({"section":"13"})").starts_with("## 13. Engine protocol"));
}

TEST_F(MCPCommandTest, ResourcesPerMode) {
  project();
  auto names = [&](mcp::Server& s) {
    std::vector<std::string> out;
    Value listed = request(s, "resources/list", "{}");
    for (const Value& r : *listed.asObject().list("resources")) out.push_back(r.asObject().str("uri"));
    return out;
  };
  std::vector<std::string> docs = {"pelg://docs/authoring", "pelg://docs/cookbook",     "pelg://docs/enforcement",
                                   "pelg://docs/naming",    "pelg://docs/openapi",      "pelg://docs/specification"};
  auto hosted = server(true);
  EXPECT_EQ(names(*hosted), docs);
  auto local = server();
  std::vector<std::string> withRulesets = docs;
  withRulesets.push_back("pelg://rulesets/acme.x");
  EXPECT_EQ(names(*local), withRulesets);

  auto read = [&](mcp::Server& s, const std::string& uri) {
    Value v = request(s, "resources/read", R"({"uri":")" + uri + R"("})");
    // An answer with an error member shows as "ERROR: " and its text; otherwise it shows the first
    // content's MIME type and text.
    if (v.asObject().has("error")) return "ERROR: " + v.asObject().str("error");
    const Object& item = v.asObject().list("contents")->at(0).asObject();
    return item.str("mimeType") + " " + item.str("text");
  };
  EXPECT_EQ(read(*local, "pelg://rulesets/acme.x"), std::string("text/yaml ") + cli::testing::kRuleset);
  EXPECT_EQ(read(*local, "pelg://docs/naming"), "text/markdown " + std::string(*assets::doc("naming")));
  EXPECT_EQ(read(*hosted, "pelg://spec/4.3"), "text/markdown " + *assets::section(*assets::doc("specification"), "4.3"));
  EXPECT_EQ(read(*hosted, "pelg://spec/"), "ERROR: resource not found: pelg://spec/");
  // Hosted mode has no project, so no ruleset resource is found there.
  EXPECT_EQ(read(*hosted, "pelg://rulesets/acme.x"), "ERROR: resource not found: pelg://rulesets/acme.x");
  std::optional<mcp::Resource> resolved = resolveSpecSection("pelg://spec/4.3");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Name, "spec-4.3");

  Value templates = request(*local, "resources/templates/list", "{}");
  EXPECT_EQ(templates.asObject().list("resourceTemplates")->size(), 3u);
  EXPECT_EQ(templates.asObject().list("resourceTemplates")->at(0).asObject().str("description"),
            "The specification and the guides, as Markdown: authoring, cookbook, enforcement, naming, openapi, "
            "specification");
  // Hosted mode offers one template fewer than local mode.
  EXPECT_EQ(request(*hosted, "resources/templates/list", "{}").asObject().list("resourceTemplates")->size(), 2u);
}

// Completion filters the known values of one argument by the prefix typed so far, per reference
// and per mode.
TEST_F(MCPCommandTest, Completion) {
  project();
  struct Case {
    bool Hosted;
    std::string Type, Name, Argument, Value;
    std::vector<std::string> Values;
  } cases[] = {
      {false, "ref/prompt", "explain-decision", "operation", "u", {"update"}},
      {false, "ref/prompt", "x", "operation", "", {"create", "read", "update", "delete", "list"}},
      {false, "ref/resource", "pelg://docs/{topic}", "topic", "o", {"openapi"}},
      {false, "ref/prompt", "x", "topic", "", {"authoring", "cookbook", "enforcement", "naming", "openapi", "specification"}},
      {false, "ref/resource", "pelg://spec/{section}", "section", "4.", {"4.1", "4.2", "4.3", "4.4", "4.5", "4.6", "4.7"}},
      {false, "ref/resource", "pelg://spec/{section}", "section", "1", {"1", "10", "11", "12", "13"}},
      {false, "ref/resource", "pelg://rulesets/{id}", "id", "", {"acme.x"}},
      {false, "ref/prompt", "review-ruleset", "ruleset", "acme", {"acme.x"}},
      {false, "ref/prompt", "review-ruleset", "ruleset", "b", {}},
      {true, "ref/prompt", "review-ruleset", "ruleset", "", {}},
      {true, "ref/resource", "pelg://rulesets/{id}", "id", "", {}},
      {false, "ref/other", "x", "operation", "", {}},
  };
  auto local = server();
  auto hosted = server(true);
  for (const Case& c : cases) {
    // A resource reference is named by its uri, a prompt reference by its name.
    std::string field = c.Type == "ref/resource" ? "uri" : "name";
    Value v = request(c.Hosted ? *hosted : *local, "completion/complete",
                      R"({"ref":{"type":")" + c.Type + R"(",")" + field + R"(":")" + c.Name +
                          R"("},"argument":{"name":")" + c.Argument + R"(","value":")" + c.Value + R"("}})");
    // Values are compared in order. The prefix "1" for a section gives 1, 10, 11, 12 and 13, so
    // section numbers match as text. Hosted mode offers no ruleset ids, and an unknown reference
    // type offers nothing.
    EXPECT_EQ(texts(v.asObject().obj("completion")->valueOrNull("values")), c.Values) << c.Name << " " << c.Value;
  }
}

TEST_F(MCPCommandTest, PromptTexts) {
  project();
  auto local = server();
  auto hosted = server(true);
  // An error answer shows as "ERROR: " and its text; otherwise it shows the text of the first
  // message.
  auto text = [&](mcp::Server& s, const std::string& name, const std::string& arguments) {
    Value v = request(s, "prompts/get", R"({"name":")" + name + R"(","arguments":)" + arguments + "}");
    if (v.asObject().has("error")) return "ERROR: " + v.asObject().str("error");
    return v.asObject().list("messages")->at(0).asObject().obj("content")->str("text");
  };
  // The middle of every derive-rules text, local or hosted.
  const std::string deriveTail =
      ", then read get_authoring_guide topic openapi, add what the schema cannot say (cross-field rules, messages, "
      "golden tests), run check until it reports ok, and ";
  struct Case {
    bool Hosted;
    std::string Name, Arguments, Text;
  } cases[] = {
      {false, "derive-rules", R"({"source":"api.yaml","schema":"Order"})",
       "Call derive on api.yaml with schema Order" + deriveTail +
           "submit it with propose_ruleset and tell me the command to accept it."},
      {false, "derive-rules", R"({"source":"s.json","schema":"/$defs/A"})",
       "Call derive on s.json with pointer /$defs/A" + deriveTail +
           "submit it with propose_ruleset and tell me the command to accept it."},
      {false, "derive-rules", R"({"source":"s.json"})",
       "Call derive on s.json" + deriveTail + "submit it with propose_ruleset and tell me the command to accept it."},
      {false, "derive-rules", R"({})", "ERROR: prompt derive-rules needs the argument \"source\""},
      {true, "derive-rules", R"({})",
       "I will paste an OpenAPI document or a JSON Schema. Call derive with it in files" + deriveTail +
           "show me the finished ruleset YAML and where to save it."},
      {false, "capture-rules", R"({"module":"m","feature":"f","path":"p"})",
       "Call analyze on module m (argument module) and read the code around each hit. Read get_authoring_guide topic "
       "authoring and topic naming. For each candidate decided in several languages, compare the values; with drift, "
       "say which is right or ask. Skip what coveredBy shows a ruleset already decides. Write one ruleset per module "
       "for what its features share and one per feature that extends it, in the same directory, with a golden test "
       "for each rule; run check until it reports ok, then submit it with propose_ruleset and tell me the command to "
       "accept it. List the decisions you left out and why."},
      {true, "capture-rules", R"({})", "ERROR: unknown prompt \"capture-rules\""},
      {false, "review-ruleset", R"({})",
       "Review the ruleset I will paste (send it in files): run check, read get_authoring_guide topic authoring, and "
       "list every MUST and SHOULD it breaks with the rule id and a fix. Then list rules without golden tests, "
       "messages a user would not understand, and rules that belong in a parent ruleset. Change nothing."},
      {false, "explain-decision", R"({"ruleset":"r","entity":"E","operation":"create","data_json":"{}"})",
       "Call evaluate_rules with ruleset r, entity E, operation create and data_json {}. Explain the decision in plain "
       "words: each finding, the field it points to, why the rule exists (explain_rule), and what would change the "
       "outcome."},
  };
  // A schema starting with a slash is named as a pointer, a plain name as a schema. Hosted
  // derive-rules asks for the document in files and ends by showing the YAML. capture-rules is not
  // offered in hosted mode.
  for (const Case& c : cases) EXPECT_EQ(text(c.Hosted ? *hosted : *local, c.Name, c.Arguments), c.Text) << c.Name;
  // The subject of capture-rules is the module, the feature, or the project when neither is given.
  std::string capture = text(*local, "capture-rules", R"({"feature":"f"})");
  EXPECT_TRUE(capture.starts_with("Call analyze on feature f (argument feature) and read")) << capture;
  EXPECT_TRUE(text(*local, "capture-rules", "{}").starts_with("Call analyze on the project and read"));
  EXPECT_TRUE(text(*local, "review-ruleset", R"({"ruleset":"acme.x"})").starts_with("Review the ruleset acme.x: run"));
}

TEST_F(MCPCommandTest, RulesetTools) {
  project();
  auto s = server();
  Value listed = callValue(*s, "list_rules", R"({"ruleset":"acme.x","entity":"Order"})");
  EXPECT_EQ(writeJSON(listed),
            R"({"rules":[{"enforcement":null,"field":"/quantity","id":"qty","kind":"validation","operations":["create"],"severity":"error","title":null},)"
            R"({"enforcement":"server","field":"/quantity","id":"qty-limit","kind":"validation","operations":["create"],"severity":"error","title":null}],"ruleset":"acme.x","version":"1.0.0"})");
  // Both fixture rules apply to create only, so listing for update gives none.
  EXPECT_TRUE(callValue(*s, "list_rules", R"({"ruleset":"acme.x","entity":"Order","operation":"update"})")
                  .asObject()
                  .list("rules")
                  ->empty());
  // Rulesets written after the server was made are known on the next call, and the error lists the
  // known ids in sorted order.
  dir_.write("rules/b.ruleset.yaml", "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: b.x, version: 1.0.0}\n");
  dir_.write("rules/a.ruleset.yaml", "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: a.y, version: 1.0.0}\n");
  EXPECT_EQ(callText(*s, "list_rules", R"({"ruleset":"nope","entity":"Order"})"),
            "ERROR: no ruleset \"nope\" in the project; known: a.y, acme.x, b.x");

  Value rule = callValue(*s, "explain_rule", R"({"ruleset":"acme.x","rule_id":"qty-limit"})");
  EXPECT_EQ(rule.asObject().str("id"), "qty-limit");
  EXPECT_EQ(callText(*s, "explain_rule", R"({"ruleset":"acme.x","rule_id":"zz"})"), "ERROR: no rule \"zz\" in acme.x");

  Value denied = callValue(*s, "evaluate_rules",
                           R"({"ruleset":"acme.x","entity":"Order","operation":"create","data_json":"{\"quantity\":50}"})");
  EXPECT_EQ(denied.asObject().str("decision"), "deny") << writeJSON(denied);
  EXPECT_TRUE(callText(*s, "evaluate_rules",
                       R"({"ruleset":"acme.x","entity":"Order","operation":"create","data_json":"{x"})")
                  .starts_with("ERROR: data_json is not valid JSON: "));

  Value compiled = callValue(*s, "compile", R"({"path":"rules/x.ruleset.yaml","include_bundle":false})");
  // The compiled answer's members come in sorted order.
  EXPECT_EQ(compiled.asObject().names(),
            (std::vector<std::string>{"channels", "checksum", "clientRules", "id", "rules", "version"}));
  // Both counts are written back to back: 2 rules and 1 client rule give "21".
  EXPECT_EQ(writeJSON(compiled.asObject().valueOrNull("rules")) + writeJSON(compiled.asObject().valueOrNull("clientRules")), "21");
  EXPECT_EQ(texts(compiled.asObject().valueOrNull("channels")), (std::vector<std::string>{"client", "server"}));
  EXPECT_TRUE(callValue(*s, "compile", R"({"path":"rules/x.ruleset.yaml","include_bundle":true})").asObject().has("bundle"));
  // A path that climbs out of the project is refused.
  EXPECT_EQ(callText(*s, "compile", R"({"path":"../x.ruleset.yaml"})"), "ERROR: \"../x.ruleset.yaml\" leaves the project");
  EXPECT_EQ(callValue(*s, "manifest", R"({"path":"rules/x.ruleset.yaml"})").asObject().str("channel"), "client");

  dir_.write("rules/bad.ruleset.yaml", "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: acme.bad, version: 1.0.0}\n");
  // A ruleset holding only metadata does not load, and the error says so first.
  std::string bad = callText(*s, "compile", R"({"path":"rules/bad.ruleset.yaml"})");
  EXPECT_TRUE(bad.starts_with("ERROR: the ruleset does not load:\n")) << bad;
}

TEST_F(MCPCommandTest, CheckTool) {
  project();
  auto s = server();
  Value all = callValue(*s, "check");
  EXPECT_TRUE(all.asObject().valueOrNull("ok").asBool()) << writeJSON(all);
  EXPECT_EQ(all.asObject().list("files")->size(), 1u);
  EXPECT_EQ(all.asObject().list("files")->at(0).asObject().str("path"), dir_ / "rules/x.ruleset.yaml");

  // With content, the answer covers that draft alone: notes, ok and problems, with no files list.
  Value draft = callValue(*s, "test", R"({"paths":["nowhere"],"content":"  {\"pellagon\": \"1.1.0\"}"})");
  EXPECT_FALSE(draft.asObject().valueOrNull("ok").asBool());
  EXPECT_EQ(draft.asObject().names(), (std::vector<std::string>{"notes", "ok", "problems"}));
  EXPECT_FALSE(draft.asObject().list("problems")->empty());

  dir_.write("other/y.ruleset.yaml", "not: [a ruleset\n");
  // paths may also be a single string.
  Value some = callValue(*s, "check", R"({"paths":"other"})");
  EXPECT_FALSE(some.asObject().valueOrNull("ok").asBool());

  // The siblings of a folder are read once per call, not once for every file checked in it:
  // the unreadable one is said once.
  dir_.write("other/a.ruleset.yaml", cli::testing::kRuleset);
  dir_.write("other/b.ruleset.yaml", cli::testing::kRuleset);
  // Clears the captured standard error, so only this call's warnings are counted.
  err_.str("");
  // Three files are reported: the two valid copies and the unreadable one.
  EXPECT_EQ(callValue(*s, "check", R"({"paths":["other"]})").asObject().list("files")->size(), 3u);
  std::string said = err_.str();
  size_t warnings = 0;
  for (size_t at = said.find("left out of the registry"); at != std::string::npos;
       at = said.find("left out of the registry", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << said;

  cli::testing::TempDir bare;
  invocation_.Dir = bare.path();
  // A folder with no configuration and no paths gives check nothing to check.
  EXPECT_EQ(callText(*server(), "check"), "ERROR: no rulesets found: pass paths, or create pelg.yaml with 'pelg init'");
}

// A walk of the project that stops at its bound has judged nothing: the check
// tools answer with the error, never ok, and nothing of the project is listed
// as its rulesets.
TEST_F(MCPCommandTest, AWalkStoppedAtItsBoundIsAnError) {
  // The rules folder is the project root, so the walk reaches .pnpm-store, whose 30 entries pass
  // the bound of 20 set for this test.
  project("pelg: 1\nrules:\n  dir: .\n");
  dir_.write("broken.ruleset.yaml", "kind: [\n");
  for (int i = 0; i < 30; ++i) dir_.write(".pnpm-store/f" + std::to_string(i), "");
  ScopedSeam<int64_t> bound = project::setRulesetWalkBoundForTests(20);
  auto s = server();
  std::vector<std::string> answers;
  for (const char* tool : {"check", "test"}) {
    // check and test, each without and with paths, give four answers, all expected to be the
    // walk's error.
    for (const char* arguments : {"{}", R"({"paths":["."]})"}) answers.push_back(callText(*s, tool, arguments));
  }
  std::string listed = writeJSON(request(*s, "resources/list", "{}"));
  std::string known = callText(*s, "list_rules", R"({"ruleset":"acme.x","entity":"Order"})");
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("ERROR: " + dir_.path() + " holds more than 20 files and folders")) << answer;
  }
  // The resource list offers no ruleset from a stopped walk.
  EXPECT_EQ(listed.find("pelg://rulesets/"), std::string::npos) << listed;
  EXPECT_TRUE(known.starts_with("ERROR: " + dir_.path() + " holds more than 20 files and folders")) << known;
}

TEST_F(MCPCommandTest, ProposalTools) {
  project();
  auto s = server();
  // The backslash path and the CRLF line end come back as rules/more.ruleset.yaml and "a: 1\n"
  // when the proposal is read.
  Value proposed = callValue(*s, "propose_ruleset",
                             R"({"id":"more","title":"More","files":[{"path":"rules\\more.ruleset.yaml","content":"a: 1\r\n"}]})");
  // A proposal that does not pass check is not one to accept (accept refuses it): the
  // next step says what to do instead.
  EXPECT_EQ(proposed.asObject().obj("proposal")->str("status"), "invalid");
  EXPECT_EQ(proposed.asObject().str("next"),
            "This proposal does not pass check and cannot be accepted: fix the problems listed in proposal.files (the "
            "check tool takes each file as content), then propose the files again under a new id. Tell the user: pelg "
            "proposals show more lists the problems, and pelg proposals reject more sets this proposal aside.");
  // The command line refuses to accept the invalid proposal.
  EXPECT_EQ(cli::testing::run({"-C", dir_.path(), "proposals", "accept", "more"}).Status, 1);
  std::string ruleset = cli::testing::slurp(dir_ / "rules/x.ruleset.yaml");
  // The project's ruleset copied under the id acme.y (the ten characters of "id: acme.x" are
  // replaced) passes check and is pending.
  ruleset.replace(ruleset.find("id: acme.x"), 10, "id: acme.y");
  Value passing = callValue(*s, "propose_ruleset",
                            R"({"id":"good","title":"Good","files":[{"path":"rules/y.ruleset.yaml","content":)" +
                                writeJSON(Value::string(ruleset)) + "}]}");
  EXPECT_EQ(passing.asObject().obj("proposal")->str("status"), "pending");
  EXPECT_EQ(passing.asObject().str("next"), "Tell the user: pelg proposals show good, then pelg proposals accept good");
  // An id already used is refused, whatever the files.
  EXPECT_EQ(callText(*s, "propose_ruleset",
                     R"({"id":"more","title":"Again","files":[{"path":"rules/b.ruleset.yaml","content":"b"}]})"),
            "ERROR: proposal more exists; propose under a new id (a reviewed proposal is never replaced)");
  EXPECT_EQ(callText(*s, "propose_ruleset", R"({"id":"x","title":"X","files":[{"content":"a"}]})"),
            "ERROR: every file needs a path");

  Value got = callValue(*s, "get_proposal", R"({"id":"more"})");
  EXPECT_EQ(writeJSON(got.asObject().valueOrNull("contents")), R"({"rules/more.ruleset.yaml":"a: 1\n"})");
  // Both proposals, more and good, are listed, and neither has been accepted.
  EXPECT_EQ(callValue(*s, "list_proposals").asObject().list("proposals")->size(), 2u);
  EXPECT_TRUE(callValue(*s, "list_proposals", R"({"status":"accepted"})").asObject().list("proposals")->empty());
  // Read-only mode offers no way to write.
  EXPECT_EQ(callText(*server(false, true), "propose_ruleset", R"({"id":"y","title":"Y","files":[]})"),
            "PROTOCOL: unknown tool \"propose_ruleset\"");
}

TEST_F(MCPCommandTest, HostedCallsWorkInAWorkspaceOfTheirOwn) {
  auto s = server(true);
  std::string files = R"([{"path":"rules/order.schema.json","content":)" + writeJSON(Value::string(cli::testing::kSchema)) +
                      R"(},{"path":"rules\\x.ruleset.yaml","content":)" + writeJSON(Value::string(cli::testing::kRuleset)) + "}]";
  // Each hosted call writes its files into a workspace of its own and checks them there.
  Value checked = callValue(*s, "check", R"({"files":)" + files + "}");
  EXPECT_TRUE(checked.asObject().valueOrNull("ok").asBool()) << writeJSON(checked);
  // The backslash path is reported with a slash, relative to the workspace.
  EXPECT_EQ(checked.asObject().list("files")->at(0).asObject().str("path"), "rules/x.ruleset.yaml");
  Value listed = callValue(*s, "list_rules", R"({"ruleset":"acme.x","entity":"Order","files":)" + files + "}");
  EXPECT_EQ(listed.asObject().list("rules")->size(), 2u);
  // Without files or content, check has nothing to check.
  EXPECT_EQ(callText(*s, "check", "{}"), "ERROR: no *.ruleset.yaml, *.ruleset.yml or *.ruleset.json in files, and no content");
  EXPECT_EQ(callText(*s, "check", R"({"files":[{"path":"../x"}]})"), "ERROR: \"../x\" leaves the project");
  EXPECT_EQ(callText(*s, "check", R"({"files":[{"path":"/etc/x"}]})"),
            "ERROR: \"/etc/x\": a proposed path must be relative to the project");
  // A path that names the workspace itself is refused without naming the workspace.
  for (const char* root : {".", "a/..", "./"}) {
    // Each of these names the workspace root, and the error repeats the path as it was given.
    EXPECT_EQ(callText(*s, "check", std::string(R"({"files":[{"path":")") + root + R"("}]})"),
              std::string("ERROR: \"") + root + "\" is not a file");
  }
  // A limit below 1 means the default of 256 files per call.
  auto unlimited = mcpServer(invocation_, {false, true, 0});
  std::string many = "[";
  // 257 entries, f0 to f256, one more than the default allows.
  for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + R"({"path":"f)" + std::to_string(i) + R"("})";
  EXPECT_EQ(callText(*unlimited, "check", R"({"files":)" + many + "]}"), "ERROR: 257 files; one call takes at most 256");
  std::string missing = callText(*s, "compile", R"({"path":"rules/none.ruleset.yaml","files":[]})");
  EXPECT_TRUE(missing.starts_with("ERROR: ")) << missing;
  // The error names the missing path but not the workspace folder.
  EXPECT_EQ(missing.find("pelg-mcp-"), std::string::npos) << missing;
  EXPECT_NE(missing.find("rules/none.ruleset.yaml"), std::string::npos) << missing;
}

TEST_F(MCPCommandTest, LocalCallsTakeTurnsAndTheLockOutlivesNoCall) {
  project();
  MCPProject shared;
  shared.Context = invocation_;
  std::atomic<bool> secondIn{false};
  std::atomic<pid_t> secondThread{0};
  std::thread second;
  {
    // The first lease is held until the end of this block.
    Result<ProjectLease> first = acquireProject(shared, Object());
    ASSERT_TRUE(first.ok());
    second = std::thread([&] {
      // The thread records its id before asking for the lease, so the test can see it waiting on
      // the lock.
      secondThread = test_support::currentThread();
      Result<ProjectLease> lease = acquireProject(shared, Object());
      secondIn = true;
    });
    // The second call either gets in or comes to wait for the lock.
    EXPECT_TRUE(test_support::eventually([&] {
      // Either state ends the wait; the next expectation then requires that it was the waiting
      // one.
      return secondIn.load() || (secondThread.load() != 0 && test_support::waitsFor(secondThread.load(), shared.Lock));
    }));
    EXPECT_FALSE(secondIn.load());
    // Resources and completion read the project without the lock.
    EXPECT_EQ(rulesetIDs(invocation_, false), (std::vector<std::string>{"acme.x"}));
  }
  // The first lease ended with the block, which let the second thread in before the join.
  second.join();
  EXPECT_TRUE(secondIn.load());
  // A call that fails abruptly still gives the lock back.
  try {
    // The lease is destroyed while the exception unwinds, and that gives the lock back.
    Result<ProjectLease> lease = acquireProject(shared, Object());
    throw std::runtime_error("abrupt");
  } catch (const std::runtime_error&) {
  }
  // The lock can be taken at once; it is unlocked again so nothing stays held.
  EXPECT_TRUE(shared.Lock.try_lock());
  shared.Lock.unlock();
}

TEST(MCPWorkspaceTest, FileLimitsAndCleanUp) {
  project::Invocation invocation;
  invocation.Program = "pelg";
  // n file entries named f0, f1 and so on, with no content.
  auto entries = [](size_t n) {
    ObjectPtr args = Object::make();
    List files;
    for (size_t i = 0; i < n; ++i) {
      ObjectPtr f = Object::make();
      f->Set("path", Value::string("f" + std::to_string(i)));
      files.push_back(Value(f));
    }
    args->Set("files", Value::list(std::move(files)));
    return args;
  };
  std::string kept;
  {
    Result<ProjectLease> lease = workspace(invocation, *entries(256), 256);
    ASSERT_TRUE(lease.ok()) << lease.error().message();
    kept = lease->context().Dir;
    EXPECT_TRUE(files::isDir(kept));
    // The workspace folder is also the confine root of the lease's context.
    EXPECT_EQ(lease->context().Confine, kept);
  }
  EXPECT_FALSE(files::isDir(kept));  // the lease's end removed it
  Result<ProjectLease> tooMany = workspace(invocation, *entries(257), 256);
  ASSERT_FALSE(tooMany.ok());
  EXPECT_EQ(tooMany.error().message(), "257 files; one call takes at most 256");

  ObjectPtr args = Object::make();
  // Two files share one path: the later one wins and its CRLF becomes LF, so "a" holds "3\n".
  Result<Value> twice = ParseJSON(R"([{"path":"a","content":"1\r\n2"},{"path":"a","content":"3\r\n"}])");
  args->Set("files", *twice);
  Result<ProjectLease> lease = workspace(invocation, *args, 256);
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(cli::testing::slurp(files::join(lease->context().Dir, "a")), "3\n");
}

// hideWorkspace rewrites a path under one of the given parents into one relative to a workspace
// folder named pelg-mcp- followed by digits. The workspace itself becomes ".", and backslashes in
// the rest become slashes.
TEST(MCPHelpersTest, HideWorkspace) {
  struct Case {
    std::string Message;
    std::vector<std::string> Parents;
    std::string Hidden;
  } cases[] = {
      {"open C:\\T\\pelg-mcp-123\\rules\\a.yaml: not found", {"C:\\T"}, "open rules/a.yaml: not found"},
      {"C:\\T\\other", {"C:\\T"}, "C:\\T\\other"},
      {"read /tmp/pelg-mcp-9/a/b.yaml and \"/tmp/pelg-mcp-9/c\"", {"/tmp"}, "read a/b.yaml and \"c\""},
      {"/private/tmp/pelg-mcp-1/x 'y'", {"/tmp", "/private/tmp"}, "x 'y'"},
      {"/tmp/pelg-mcp-x/y", {"/tmp"}, "/tmp/pelg-mcp-x/y"},
      // The workspace itself is ".", whatever follows its name; a longer name is another directory.
      {"/tmp/pelg-mcp-7: read /tmp/pelg-mcp-7: is a directory", {"/tmp"}, ".: read .: is a directory"},
      {"in C:\\T\\pelg-mcp-7", {"C:\\T"}, "in ."},
      {"\"/tmp/pelg-mcp-7/\" is empty", {"/tmp"}, "\".\" is empty"},
      {"/tmp/pelg-mcp-7b and /tmp/pelg-mcp-7.old", {"/tmp"}, "/tmp/pelg-mcp-7b and /tmp/pelg-mcp-7.old"},
  };
  // pelg-mcp-x, pelg-mcp-7b and pelg-mcp-7.old are left alone, as is a path under a parent not
  // given.
  for (const Case& c : cases) EXPECT_EQ(hideWorkspace(c.Message, c.Parents), c.Hidden) << c.Message;
}

TEST(MCPHelpersTest, ArgumentReaders) {
  Result<Value> args = ParseJSON(
      R"({"one":"a","empty":"","list":["b","c"],"mixed":["b",1],"number":3,"object":{},"null":null,"yes":true,)"
      R"("files":[{"path":"p","content":"x"},{"path":"q"}],"pathless":[{"content":"x"}],"badPath":[{"path":2}],)"
      R"("badContent":[{"path":"p","content":[]}],"notFile":["p"]})");
  const Object& a = args->asObject();
  // What each reader makes of an argument: its value, or its error.
  auto show = [](const auto& result, auto text) { return result.ok() ? text(*result) : "error: " + result.error().message(); };
  // A single string reads as a one-element list, and an empty string as an empty list.
  auto strings = [&](const char* name) {
    return show(argStrings(a, name), [](const std::vector<std::string>& v) { return "[" + joined(v, ",") + "]"; });
  };
  auto string = [&](const char* name) { return show(argString(a, name), [](const std::string& v) { return v; }); };
  auto number = [&](const char* name) {
    return show(argNumber(a, name), [](const std::optional<double>& v) { return v ? std::to_string(*v) : "none"; });
  };
  auto flag = [&](const char* name) { return show(argFlag(a, name), [](bool v) { return v ? "true" : "false"; }); };
  auto fileList = [&](const char* name) {
    return show(argFiles(a, name), [](const std::vector<ArgFile>& v) {
      std::string out;
      for (const ArgFile& f : v) out += f.Path + "=" + f.Content + ";";
      return out;
    });
  };
  struct Case {
    std::function<std::string(const char*)> Reader;
    const char* Name;
    std::string Got;
  } cases[] = {
      {strings, "one", "[a]"},
      {strings, "empty", "[]"},
      {strings, "list", "[b,c]"},
      {strings, "absent", "[]"},
      {strings, "null", "[]"},
      {strings, "mixed", "error: mixed must be an array of strings, not an array holding a number"},
      {strings, "number", "error: number must be an array of strings, not a number"},
      {string, "one", "a"},
      {string, "absent", ""},
      {string, "null", ""},
      {string, "object", "error: object must be a string, not an object"},
      {string, "list", "error: list must be a string, not an array"},
      {string, "yes", "error: yes must be a string, not a boolean"},
      {number, "number", "3.000000"},
      {number, "absent", "none"},
      {number, "one", "error: one must be a number, not a string"},
      {flag, "yes", "true"},
      {flag, "absent", "false"},
      {flag, "one", "error: one must be a boolean, not a string"},
      {fileList, "files", "p=x;q=;"},
      {fileList, "absent", ""},
      {fileList, "one", "error: one must be an array of objects with a path and a content, not a string"},
      {fileList, "pathless", "error: every file needs a path"},
      {fileList, "badPath", "error: badPath[0].path must be a string, not a number"},
      {fileList, "badContent", "error: badContent[0].content must be a string, not an array"},
      {fileList, "notFile", "error: notFile[0] must be an object with a path and a content, not a string"},
  };
  // Absent and null arguments read as [], "", none or false, by reader. A file without content
  // reads with empty content, and errors name the index of the element.
  for (const Case& c : cases) EXPECT_EQ(c.Reader(c.Name), c.Got) << c.Name;
  // argTexts reads several string arguments at once, an absent one as "".
  auto several = argTexts(a, {"one", "absent"});
  ASSERT_TRUE(several.ok());
  EXPECT_EQ((*several)[0] + "|" + (*several)[1], "a|");
  // Only the first failing name is reported: number, before object is reached.
  EXPECT_EQ(argTexts(a, {"one", "number", "object"}).error().message(), "number must be a string, not a number");
}

TEST(MCPHelpersTest, LoadErrAndToAny) {
  Error plain("just this");
  EXPECT_EQ(loadErr(plain).message(), "just this");
  Error wrapped = Error::wrap("x: ", loadErrorOf({{"A_B", "first", "r1"}, {"C", "second", ""}}));
  // The "x: " wrapper is dropped. Each load error becomes code, rule and message, and an empty
  // rule leaves two spaces after "C:".
  EXPECT_EQ(loadErr(wrapped).message(), "the ruleset does not load:\nA_B: r1 first\nC:  second");
  Result<Value> any = toAny(*ParseJSON(R"({"b":1.50,"a":[1e3]})"));
  // toAny keeps member order and writes 1.50 as 1.5 and 1e3 as 1000.
  EXPECT_EQ(writeJSON(*any), R"({"b":1.5,"a":[1000]})");
}

TEST_F(MCPCommandTest, ProjectFilesAreConfined) {
  project();
  Result<std::vector<std::string>> inside = projectFiles(invocation_, {dir_ / "rules/x.ruleset.yaml", "rules/y"});
  ASSERT_TRUE(inside.ok()) << inside.error().message();
  // An absolute path inside the project and a relative one both come back absolute under the
  // project folder.
  EXPECT_EQ(*inside, (std::vector<std::string>{dir_ / "rules/x.ruleset.yaml", dir_ / "rules/y"}));
  Result<std::vector<std::string>> outside = projectFiles(invocation_, {"/etc/passwd"});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message(), "\"/etc/passwd\": a proposed path must be relative to the project");
}

TEST_F(MCPCommandTest, ARulesetLinkedFromOutsideIsRefusedHoweverItIsReached) {
  project();
  cli::testing::TempDir outside;
  outside.write("secret.ruleset.yaml",
                "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: acme.secret, version: 1.0.0, title: SECRET-TEXT}\n");
  // A link inside the rules folder to a ruleset in a folder outside the project.
  ASSERT_EQ(::symlink((outside / "secret.ruleset.yaml").c_str(), (dir_ / "rules/link.ruleset.yaml").c_str()), 0);
  auto s = server();
  const std::string refused = "\"rules/link.ruleset.yaml\" resolves outside the project";

  // Named directly, the link fails the whole call with one error.
  EXPECT_EQ(callText(*s, "check", R"({"paths":["rules/link.ruleset.yaml"]})"), "ERROR: " + refused);
  // Found in a folder, by the configuration or by a path of the call, it is refused in its report.
  for (const char* arguments : {"{}", R"({"paths":["rules"]})"}) {
    Value checked = callValue(*s, "check", arguments);
    EXPECT_FALSE(checked.asObject().valueOrNull("ok").asBool()) << arguments;
    EXPECT_EQ(writeJSON(checked).find("SECRET"), std::string::npos) << writeJSON(checked);
    const List& reports = *checked.asObject().list("files");
    // Two reports, with link.ruleset.yaml sorted before the fixture's x.ruleset.yaml.
    ASSERT_EQ(reports.size(), 2u) << arguments;
    EXPECT_EQ(reports[0].asObject().str("path"), dir_ / "rules/link.ruleset.yaml");
    EXPECT_EQ(reports[0].asObject().str("readError"), refused) << arguments;
    EXPECT_TRUE(reports[1].asObject().list("problems")->empty()) << writeJSON(reports[1]);
  }
  // It is no ruleset of the project: not listed, not read, not known by its id, not offered.
  std::string listed = writeJSON(request(*s, "resources/list", "{}"));
  EXPECT_EQ(listed.find("acme.secret"), std::string::npos) << listed;
  EXPECT_EQ(writeJSON(request(*s, "resources/read", R"({"uri":"pelg://rulesets/acme.secret"})")),
            R"({"error":"resource not found: pelg://rulesets/acme.secret"})");
  EXPECT_EQ(callText(*s, "list_rules", R"({"ruleset":"acme.secret","entity":"Order"})"),
            "ERROR: no ruleset \"acme.secret\" in the project; known: acme.x");
  Value offered = request(*s, "completion/complete",
                          R"({"ref":{"type":"ref/prompt","name":"review-ruleset"},"argument":{"name":"ruleset","value":""}})");
  // Completion offers only the project's own ruleset.
  EXPECT_EQ(texts(offered.asObject().obj("completion")->valueOrNull("values")), (std::vector<std::string>{"acme.x"}));
}

// A ruleset file of the project that the check and test tools refuse or cannot
// read fails the call as it fails the command line: named in its report, ok false.
TEST_F(MCPCommandTest, ARulesetThatIsNotReadFailsTheCall) {
  project();
  cli::testing::TempDir outside;
  outside.write("secret.ruleset.yaml",
                "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: acme.secret, version: 1.0.0, title: SECRET-TEXT}\n");
  dir_.write("sub/README.md", "");
  dir_.write(".git/HEAD", "ref: refs/heads/main\n");
  dir_.write(".git/secret.yaml", "metadata: SECRET-TEXT\n");
  struct Case {
    std::string Name;    // of the entry in the rules folder
    std::string Target;  // of the link; none for a FIFO
    std::string Why;     // its report's readError
  };
  // Each entry is made in turn in the rules folder: links out of the project, into .git, to
  // nothing or to themselves, a link to a folder, and a FIFO. Why is the readError that check must
  // report.
  std::vector<Case> cases = {
      {"link.ruleset.yaml", outside / "secret.ruleset.yaml",
       "\"rules/link.ruleset.yaml\" resolves outside the project"},
      {"away.ruleset.yaml", outside.path(), "\"rules/away.ruleset.yaml\" resolves outside the project"},
      // git's folder holds what git keeps of the project, none of its files.
      {"git.ruleset.yaml", "../.git/secret.yaml", "\"rules/git.ruleset.yaml\" resolves outside the project"},
      {"dangling.ruleset.yaml", "nowhere.ruleset.yaml",
       "open " + dir_ / "rules/dangling.ruleset.yaml" + ": no such file or directory"},
      {"loop.ruleset.yaml", "loop.ruleset.yaml",
       "open " + dir_ / "rules/loop.ruleset.yaml" + ": too many levels of symbolic links"},
      {"fifo.ruleset.yaml", "", "read " + dir_ / "rules/fifo.ruleset.yaml" + ": not a regular file"},
      {"folder.ruleset.yaml", "../sub", "read " + dir_ / "rules/folder.ruleset.yaml" + ": is a directory"},
  };
  // The link to /proc/self/pagemap is added only where that file exists.
  if (::access("/proc/self/pagemap", F_OK) == 0) {
    cases.push_back(
        {"pages.ruleset.yaml", "/proc/self/pagemap", "\"rules/pages.ruleset.yaml\" resolves outside the project"});
  }
  auto s = server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir_ / ("rules/" + c.Name);
    if (c.Target.empty()) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::symlink(c.Target.c_str(), file.c_str()), 0);
    }
    for (const char* tool : {"check", "test"}) {
      for (const char* arguments : {"{}", R"({"paths":["rules"]})"}) {
        SCOPED_TRACE(std::string(tool) + " " + arguments);
        Value checked = callValue(*s, tool, arguments);
        ASSERT_TRUE(checked.isObject());
        EXPECT_FALSE(checked.asObject().valueOrNull("ok").asBool());
        EXPECT_EQ(writeJSON(checked).find("SECRET"), std::string::npos) << writeJSON(checked);
        const List& reports = *checked.asObject().list("files");
        ASSERT_EQ(reports.size(), 2u) << writeJSON(checked);
        // Reports come in name order, so an entry named before x.ruleset.yaml, such as
        // away.ruleset.yaml, takes index 0.
        const bool first = c.Name < "x.ruleset.yaml";
        const Object& failed = reports[first ? 0 : 1].asObject();
        EXPECT_EQ(failed.str("path"), file);
        EXPECT_EQ(failed.str("readError"), c.Why);
        EXPECT_TRUE(reports[first ? 1 : 0].asObject().list("problems")->empty());
      }
    }
    // Each entry is removed before the next is made, so one broken entry is tested at a time, and
    // the last check finds the project clean again.
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
  Value clean = callValue(*s, "check", "{}");
  EXPECT_TRUE(clean.asObject().valueOrNull("ok").asBool()) << writeJSON(clean);
}

// A project in a folder of a repository of several projects reads the rulesets
// and schemas they share beside it in the work tree, as the command line does;
// nothing outside the work tree.
TEST_F(MCPCommandTest, AProjectOfAMonorepoReadsTheRulesBesideIt) {
  cli::testing::TempDir home;
  // HOME is a separate folder, which later holds the ruleset kept outside the work tree.
  ScopedEnv homeEnv("HOME", home.path());
  // .git/HEAD marks dir_ as the work tree; the project in services/loans takes its rules from the
  // shared folder two levels up.
  dir_.write(".git/HEAD", "ref: refs/heads/main\n");
  dir_.write("services/loans/pelg.yaml", "pelg: 1\nrules:\n  dir: ../../rules\n");
  cli::testing::writeRuleset(dir_);
  invocation_.Dir = dir_ / "services/loans";
  auto s = server();
  for (const char* tool : {"check", "test"}) {
    Value checked = callValue(*s, tool, "{}");
    ASSERT_TRUE(checked.isObject());
    EXPECT_TRUE(checked.asObject().valueOrNull("ok").asBool()) << tool << ": " << writeJSON(checked);
  }
  std::string listed = callText(*s, "list_rules", R"({"ruleset":"acme.x","entity":"Order"})");
  // rfind from 0 checks only for an ERROR prefix.
  EXPECT_EQ(listed.rfind("ERROR", 0), std::string::npos) << listed;

  // Outside the work tree it stays refused.
  home.write("secret.ruleset.yaml", "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: acme.s, version: 1.0.0, title: SECRET}\n");
  // A link from the shared rules folder to a file in HOME, outside the work tree.
  ASSERT_EQ(::symlink((home / "secret.ruleset.yaml").c_str(), (dir_ / "rules/away.ruleset.yaml").c_str()), 0);
  Value refused = callValue(*s, "check", "{}");
  EXPECT_FALSE(refused.asObject().valueOrNull("ok").asBool());
  EXPECT_EQ(writeJSON(refused).find("SECRET"), std::string::npos);
}

// Started in the home with no pelg.yaml, the server takes no project around the
// home: a stranger's clone there reads nothing else of the home, through a link
// or a schema reference, as on the command line.
TEST_F(MCPCommandTest, AServerStartedInTheHomeReadsNothingElseOfTheHomeForAClone) {
  // With HOME as the server's own folder and no pelg.yaml, the clone's link to .kube/config and
  // its schema reference climbing up to it must keep that text out of every answer.
  ScopedEnv homeEnv("HOME", dir_.path());
  dir_.write(".kube/config", "pellagon: 1.1.0\nkind: RuleSet\nmetadata: \"KUBE-SECRET\"\n");
  cli::testing::writeRuleset(dir_, "work/evil/rules");
  ASSERT_EQ(::symlink((dir_ / ".kube/config").c_str(), (dir_ / "work/evil/rules/k.ruleset.yaml").c_str()), 0);
  dir_.write("work/evil/rules/r.ruleset.yaml",
             "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: evil.r, version: 1.0.0}\n"
             "entities:\n  Order:\n    schema: {$ref: \"../../../.kube/config\"}\n");
  invocation_.Dir = dir_.path();
  auto s = server();
  for (const char* tool : {"check", "test"}) {
    std::string answer = callText(*s, tool, R"({"paths":["work/evil/rules"]})");
    EXPECT_EQ(answer.find("KUBE-SECRET"), std::string::npos) << tool << ": " << answer;
  }
  // The text must not reach standard error either.
  EXPECT_EQ(err_.str().find("KUBE-SECRET"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace pelg::service
