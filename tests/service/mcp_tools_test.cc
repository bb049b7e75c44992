// The project tools of the MCP server, called as a client calls them: locally
// on a project on disk and hosted with the files sent in each call. Results
// and errors per tool, the lock that lets one local call work at a time, and
// the hosted workspace: one per call, sealed, removed afterwards, its path in
// no message, and no file read outside it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "command_support.h"
#include "mcp_support.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "platform/files.h"
#include "scoped_env.h"
#include "service/mcp_catalogue.h"
#include "service/mcp_project.h"
#include "service/mcp_workspace.h"
#include "thread_waits.h"

namespace pelg::service {
namespace {

using test_support::ScopedEnv;

using FileList = std::vector<std::pair<std::string, std::string>>;

/// The files argument of a hosted call.
std::string filesJSON(const FileList& files) {
  List out;
  for (const auto& [path, content] : files) {
    ObjectPtr entry = Object::make();
    entry->Set("path", Value::string(path));
    entry->Set("content", Value::string(content));
    out.push_back(Value(entry));
  }
  return writeJSON(Value::list(std::move(out)));
}

/// A JSON Schema of one entity with two constraints the derivation translates.
const char* kOrderSchema =
    R"({"$defs":{"Order":{"type":"object","required":["sku"],"properties":{"sku":{"type":"string","maxLength":8}}}}})";

/// The same with a constraint the derivation leaves out: a reference to another document.
const char* kSkippingSchema =
    R"({"$defs":{"Order":{"type":"object","properties":{"sku":{"$ref":"other.json#/Sku"}}}}})";

class MCPToolsTest : public testing::MCPCommandTest {
 protected:
  /// The names in the temporary directory that look like workspaces.
  std::vector<std::string> workspacesLeft() const {
    std::vector<std::string> out;
    if (auto names = files::readDir(tmp_.path())) {
      for (const std::string& name : *names) {
        if (name.starts_with("pelg-mcp-")) out.push_back(name);
      }
    }
    return out;
  }

  /// A hosted call's text with its files argument added.
  std::string hostedText(mcp::Server& s, const std::string& tool, const FileList& files, std::string arguments = "{}") {
    arguments.pop_back();
    if (arguments.size() > 1) arguments += ",";
    return callText(s, tool, arguments + R"("files":)" + filesJSON(files) + "}");
  }

  Value hostedValue(mcp::Server& s, const std::string& tool, const FileList& files, std::string arguments = "{}") {
    arguments.pop_back();
    if (arguments.size() > 1) arguments += ",";
    return callValue(s, tool, arguments + R"("files":)" + filesJSON(files) + "}");
  }

  /// The project's ruleset and schema as files of a hosted call.
  static FileList rulesetFiles(const std::string& rel = "rules") {
    return {{rel + "/order.schema.json", cli::testing::kSchema}, {rel + "/x.ruleset.yaml", cli::testing::kRuleset}};
  }

  // Workspaces go into a temporary directory of this test alone, so that what
  // is left behind can be counted. Set before any server is built.
  cli::testing::TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

TEST_F(MCPToolsTest, DeriveLocally) {
  project();
  dir_.write("api/order.json", kOrderSchema);
  dir_.write("api/skipping.json", kSkippingSchema);
  auto s = server();
  Value derived = callValue(*s, "derive", R"({"source":"api/order.json","pointer":"/$defs/Order","id":"shop.orders"})");
  const Object& o = derived.asObject();
  EXPECT_EQ(o.names(), (std::vector<std::string>{"ruleset_yaml", "skipped", "suggested_path"}));
  EXPECT_EQ(o.str("suggested_path"), "rules/shop-orders.ruleset.yaml");
  EXPECT_TRUE(o.valueOrNull("skipped").isNull());
  std::string yaml = o.str("ruleset_yaml");
  EXPECT_TRUE(yaml.starts_with("# Baseline rules derived by `pelg derive` from\n")) << yaml;
  EXPECT_NE(yaml.find("id: shop.orders\n"), std::string::npos) << yaml;
  // The schema is referred to from where the file is suggested to go.
  EXPECT_NE(yaml.find("$ref: \"../api/order.json#/$defs/Order\""), std::string::npos) << yaml;
  EXPECT_FALSE(files::stat(dir_ / "rules/shop-orders.ruleset.yaml").ok());  // nothing is written

  Value skipping = callValue(*s, "derive", R"({"source":"api/skipping.json","pointer":"/$defs/Order","id":"shop.orders"})");
  std::vector<std::string> skipped = testing::texts(skipping.asObject().valueOrNull("skipped"));
  ASSERT_EQ(skipped.size(), 1u) << writeJSON(skipping);
  EXPECT_TRUE(skipped[0].starts_with("skipped /$defs/Order/properties/sku/$ref: ")) << skipped[0];

  struct Case {
    std::string Arguments;
    std::string Text;
  } cases[] = {
      // The id rule of the derivation holds, also for an id a person might write.
      {R"({"source":"api/order.json","pointer":"/$defs/Order","id":"Shop Orders"})",
       "ERROR: 'Shop Orders' is not a ruleset id (lower-case, dot-separated: acme.generated.customer)"},
      {R"({"source":"api/order.json","id":"shop.orders"})",
       "ERROR: " + (dir_ / "api/order.json") + " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order"},
      {R"({"source":"../order.json","pointer":"/$defs/Order","id":"shop.orders"})",
       "ERROR: \"../order.json\" leaves the project"},
      {R"({"source":"/etc/passwd","pointer":"/$defs/Order","id":"shop.orders"})",
       "ERROR: \"/etc/passwd\": a proposed path must be relative to the project"},
      {R"({"source":"","pointer":"/$defs/Order","id":"shop.orders"})", "ERROR: \"\": a proposed path must be relative to the project"},
  };
  for (const Case& c : cases) EXPECT_EQ(callText(*s, "derive", c.Arguments), c.Text) << c.Arguments;
}

TEST_F(MCPToolsTest, DeriveSuggestsTheConfiguredRulesDirectory) {
  project("pelg: 1\nrules: {dir: policy}\n");
  dir_.write("order.json", kOrderSchema);
  std::string arguments = R"({"source":"order.json","pointer":"/$defs/Order","id":"shop.orders"})";
  EXPECT_EQ(callValue(*server(), "derive", arguments).asObject().str("suggested_path"), "policy/shop-orders.ruleset.yaml");
  // The local project honours the operator's setting of the rules directory.
  ScopedEnv rulesDir("PELG_RULES_DIR", dir_ / "elsewhere");
  EXPECT_EQ(callValue(*server(), "derive", arguments).asObject().str("suggested_path"), "elsewhere/shop-orders.ruleset.yaml");
}

TEST_F(MCPToolsTest, AnalyzeLocally) {
  project();
  for (int i = 0; i < 20; ++i) {
    dir_.write("src/check" + std::to_string(i) + ".py",
              "def check(order):\n    if order.quantity > 100:\n        raise ValueError('too many')\n");
  }
  auto s = server();
  Value all = callValue(*s, "analyze");
  EXPECT_EQ(all.asObject().valueOrNull("filesScanned").asNumberText(), "23");  // with pelg.yaml and the ruleset
  EXPECT_FALSE(all.asObject().list("hits")->empty());
  Value some = callValue(*s, "analyze", R"({"paths":["src"],"max_files":12.7})");
  EXPECT_EQ(some.asObject().valueOrNull("filesScanned").asNumberText(), "12");
  Value one = callValue(*s, "analyze", R"({"path":"src/check3.py","max_files":0})");
  EXPECT_EQ(one.asObject().valueOrNull("filesScanned").asNumberText(), "1");

  struct Case {
    std::string Arguments;
    std::string Text;
  } cases[] = {
      {R"({"min_confidence":1.5})", "ERROR: min_confidence is between 0 and 1"},
      {R"({"min_confidence":-0.1})", "ERROR: min_confidence is between 0 and 1"},
      {R"({"min_confidence":1e400})", "ERROR: min_confidence is between 0 and 1"},
      {R"({"paths":["/etc"]})", "ERROR: \"/etc\": a proposed path must be relative to the project"},
      {R"({"path":"../"})", "ERROR: \"../\" leaves the project"},
      {R"({"baseline":"../baseline.json"})", "ERROR: \"../baseline.json\" leaves the project"},
      // A revision that git would take for one of its options never reaches it.
      {R"({"changed":"--output=/tmp/x"})", "ERROR: changed \"--output=/tmp/x\": a git revision cannot begin with \"-\""},
      {R"({"changed":"-p"})", "ERROR: changed \"-p\": a git revision cannot begin with \"-\""},
  };
  for (const Case& c : cases) EXPECT_EQ(callText(*s, "analyze", c.Arguments), c.Text) << c.Arguments;
  // A confidence given as text is no number: the client is told what to send.
  EXPECT_EQ(callText(*s, "analyze", R"({"min_confidence":"2"})"), "ERROR: min_confidence must be a number, not a string");
}

/// Every file under the directory, as paths relative to it.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  files::walk(
      root, [](const files::WalkEntry&) { return true; },
      [&](const files::WalkEntry& e) { out.push_back(e.Rel); }, [](const Error&) {});
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(MCPToolsTest, ProposeWritesIntoTheStoreAlone) {
  project();
  std::vector<std::string> before = tree(dir_.path());
  auto s = server();
  struct Case {
    std::string Arguments;
    std::string Text;
  } cases[] = {
      {R"({"id":"p1","title":"T","files":"rules/a.ruleset.yaml"})",
       "ERROR: files must be an array of objects with a path and a content, not a string"},
      {R"({"id":"p1","title":"T","files":[]})", "ERROR: a proposal needs at least one file"},
      {R"({"id":"p1","title":"T","files":[{"path":"../a.ruleset.yaml","content":"x"}]})",
       "ERROR: \"../a.ruleset.yaml\" leaves the project"},
      {R"({"id":"p1","title":"T","files":[{"path":"rules/a\u0007.ruleset.yaml","content":"x"}]})",
       "ERROR: \"rules/a\\a.ruleset.yaml\": a path may not hold control characters"},
      {R"({"id":"p1","title":"T","files":[{"path":".git/config","content":"x"}]})",
       "ERROR: \".git/config\": a proposal may not write hidden files or directories"},
      {R"({"id":"Not An Id","title":"T","files":[{"path":"rules/a.ruleset.yaml","content":"x"}]})", ""},
      // The schema requires each file's content: a file without one is refused, never proposed empty.
      {R"({"id":"p1","title":"T","files":[{"path":"rules/a.ruleset.yaml"}]})",
       "ERROR: missing required argument: files[0].content (the whole file)"},
      {R"({"id":"p1","title":"T","files":[{"path":"rules/a.ruleset.yaml","content":"x"},)"
       R"({"path":"rules/b.ruleset.yaml","content":null}]})",
       "ERROR: missing required argument: files[1].content (the whole file)"},
  };
  for (const Case& c : cases) {
    std::string text = callText(*s, "propose_ruleset", c.Arguments);
    EXPECT_TRUE(text.starts_with("ERROR: ")) << text;
    if (!c.Text.empty()) {
      EXPECT_EQ(text, c.Text) << c.Arguments;
    }
  }
  EXPECT_EQ(tree(dir_.path()), before);  // nothing was written anywhere

  Value stored = callValue(*s, "propose_ruleset",
                           R"({"id":"p1","title":"T","rationale":"why","source_refs":"src/a.py:3",)"
                           R"("files":[{"path":"rules/a.ruleset.yaml","content":"old"},{"path":"rules\\a.ruleset.yaml","content":""}]})");
  const Object& proposal = *stored.asObject().obj("proposal");
  EXPECT_EQ(proposal.str("origin"), "mcp");
  EXPECT_EQ(testing::texts(proposal.valueOrNull("sourceRefs")), std::vector<std::string>{"src/a.py:3"});
  // The later file of one path replaces the earlier.
  Value got = callValue(*s, "get_proposal", R"({"id":"p1"})");
  EXPECT_EQ(writeJSON(got.asObject().valueOrNull("contents")), R"({"rules/a.ruleset.yaml":""})");
  for (const std::string& file : tree(dir_.path())) {
    bool known = std::find(before.begin(), before.end(), file) != before.end();
    EXPECT_TRUE(known || file.starts_with(".pelg/proposals/")) << file;
  }
  EXPECT_EQ(callText(*s, "get_proposal", R"({"id":"p2"})"),
            "ERROR: no proposal \"p2\" in " + (dir_ / ".pelg/proposals"));
}

// A client that proposes without end fills the store only to its bound: the call past it
// is answered with the bound's name, and nothing of it is stored.
TEST_F(MCPToolsTest, ProposingStopsAtTheStoresBound) {
  project();
  ScopedEnv maxBytes("PELG_PROPOSALS_MAX_BYTES", "20000");
  auto s = server();
  auto sent = [](const std::string& id) {
    return R"({"id":")" + id + R"(","title":"T","files":[{"path":"rules/a.ruleset.yaml","content":")" +
           std::string(12000, 'a') + R"("}]})";
  };
  EXPECT_EQ(callValue(*s, "propose_ruleset", sent("p1")).asObject().obj("proposal")->str("id"), "p1");
  std::vector<std::string> before = tree(dir_.path());
  std::string refused = callText(*s, "propose_ruleset", sent("p2"));
  EXPECT_TRUE(refused.starts_with("ERROR: proposal p2 would bring the pending proposals to ")) << refused;
  EXPECT_NE(refused.find("past the store's bound (PELG_PROPOSALS_MAX_BYTES, 20000 bytes)"), std::string::npos)
      << refused;
  EXPECT_EQ(tree(dir_.path()), before);
}

TEST_F(MCPToolsTest, AProposalsStoreOutsideTheProjectIsRefused) {
  cli::testing::TempDir outside;
  std::string beside = files::dir(dir_.path()) + "/" + files::base(dir_.path()) + "-beside";
  struct Case {
    std::string Config;
    bool LinkedPelg;
    std::string Dir;
  } cases[] = {
      {"pelg: 1\nproposals: {dir: " + outside.path() + "}\n", false, outside.path()},
      {"pelg: 1\nproposals: {dir: ../" + files::base(beside) + "}\n", false, beside},
      {"pelg: 1\n", true, dir_ / ".pelg/proposals"},
  };
  for (const Case& c : cases) {
    project(c.Config);
    if (c.LinkedPelg) {
      ASSERT_EQ(::symlink(outside.path().c_str(), (dir_ / ".pelg").c_str()), 0);
    }
    auto s = server();
    std::string refused = "ERROR: the proposals directory \"" + c.Dir +
                          "\" is outside the project; the MCP server keeps proposals inside it (set proposals.dir to "
                          "a directory of the project)";
    EXPECT_EQ(callText(*s, "propose_ruleset",
                       R"({"id":"p1","title":"T","files":[{"path":"rules/a.ruleset.yaml","content":"a: 1"}]})"),
              refused)
        << c.Config;
    EXPECT_EQ(callText(*s, "list_proposals"), refused) << c.Config;
    EXPECT_EQ(callText(*s, "get_proposal", R"({"id":"p1"})"), refused) << c.Config;
    EXPECT_TRUE(tree(outside.path()).empty()) << c.Config;
    EXPECT_FALSE(files::lstat(beside).ok()) << c.Config;
    if (c.LinkedPelg) {
      ASSERT_TRUE(files::remove(dir_ / ".pelg").ok());
    }
  }
  // A proposals directory of the project's own choosing inside it serves.
  project("pelg: 1\nproposals: {dir: reviews}\n");
  Value stored = callValue(*server(), "propose_ruleset",
                           R"({"id":"p1","title":"T","files":[{"path":"rules/a.ruleset.yaml","content":"a: 1"}]})");
  EXPECT_EQ(stored.asObject().obj("proposal")->str("id"), "p1");
  EXPECT_TRUE(files::stat(dir_ / "reviews/p1/proposal.json").ok());
}

TEST_F(MCPToolsTest, AnArgumentOfTheWrongTypeIsRefusedByName) {
  project();
  // Every argument of every tool, as its schema declares it: a value of another type, with
  // the required others given, is answered with the argument's name and the type it takes.
  struct Wrong {
    std::string Sent;
    std::string Error;
  };
  auto wrongFor = [](const Object& property) -> std::vector<Wrong> {
    Value type = property.valueOrNull("type");
    std::string first = type.isList() ? type.asList()->at(0).asString() : type.asString();
    if (first == "string") return {{"{}", "a string, not an object"}, {"[\"a\"]", "a string, not an array"}};
    if (first == "boolean") return {{"\"true\"", "a boolean, not a string"}};
    if (first == "number" || first == "integer") return {{"\"2\"", "a number, not a string"}};
    if (property.obj("items")->str("type") == "object") {
      return {{"\"x\"", "an array of objects with a path and a content, not a string"}};
    }
    return {{"7", "an array of strings, not a number"}, {"[\"a\",{}]", "an array of strings, not an array holding an object"}};
  };
  auto validFor = [](const Object& property) -> std::string {
    Value type = property.valueOrNull("type");
    std::string first = type.isList() ? type.asList()->at(0).asString() : type.asString();
    if (first == "string") return "\"x\"";
    if (first == "boolean") return "true";
    if (first == "number" || first == "integer") return "1";
    return "[]";
  };
  size_t tried = 0;
  for (bool hosted : {false, true}) {
    auto s = server(hosted);
    for (const mcp::Tool& tool : s->tools()) {
      const Object& schema = tool.InputSchema.asObject();
      ConstObjectPtr properties = schema.obj("properties");
      std::vector<std::string> required = testing::texts(schema.valueOrNull("required"));
      for (const std::string& name : properties->names()) {
        for (const Wrong& wrong : wrongFor(*properties->obj(name))) {
          std::string arguments = "{\"" + name + "\":" + wrong.Sent;
          for (const std::string& other : required) {
            if (other != name) arguments += ",\"" + other + "\":" + validFor(*properties->obj(other));
          }
          arguments += "}";
          EXPECT_EQ(callText(*s, tool.Name, arguments), "ERROR: " + name + " must be " + wrong.Error)
              << (hosted ? "hosted " : "") << tool.Name << " " << arguments;
          ++tried;
        }
      }
    }
  }
  EXPECT_GT(tried, 80u);
  // The case that a client met: the entity sent as an object instead of its JSON text.
  EXPECT_EQ(callText(*server(), "evaluate_rules",
                     R"({"ruleset":"acme.x","entity":"Order","operation":"create","data_json":{"quantity":5}})"),
            "ERROR: data_json must be a string, not an object");
}

TEST_F(MCPToolsTest, AcceptanceRolesAndTheDryRunActor) {
  std::string ruleset = cli::testing::kRuleset;
  ruleset.replace(ruleset.find("    enforcement: server\n"), 24,
                  "    enforcement: server\n    acceptance: {allowed: true, roles: [credit-manager]}\n");
  ruleset.replace(ruleset.find("    operations: [create]\n"), 25,
                  "    operations: [create]\n    acceptance: {allowed: false, roles: [clerk]}\n");
  dir_.write("pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(dir_);
  dir_.write("rules/x.ruleset.yaml", ruleset);
  invocation_.Dir = dir_.path();
  auto s = server();

  Value listed = callValue(*s, "list_rules", R"({"ruleset":"acme.x","entity":"Order"})");
  const List& rules = *listed.asObject().list("rules");
  ASSERT_EQ(rules.size(), 2u) << writeJSON(listed);
  EXPECT_FALSE(rules[0].asObject().has("acceptableBy"));  // allowed is false
  EXPECT_EQ(writeJSON(rules[1].asObject().valueOrNull("acceptableBy")), R"(["credit-manager"])");
  EXPECT_TRUE(callValue(*s, "list_rules", R"({"ruleset":"acme.x","entity":"order"})").asObject().list("rules")->empty());

  // The limit rule fails; its finding is accepted only for an actor holding the role.
  std::string request = R"("ruleset":"acme.x","entity":"Order","operation":"create","data_json":"{\"quantity\":50}",)"
                        R"("resolutions_json":"[{\"rule\":\"qty-limit\",\"type\":\"accept-risk\",\"justification\":\"known\"}]")";
  struct Case {
    std::string Extra;
    std::string Decision;
  } cases[] = {
      {R"(,"actor_roles":"credit-manager")", "allow"},
      {R"(,"actor_roles":["clerk","credit-manager"])", "allow"},
      {R"(,"actor_roles":[])", "deny"},
      {R"(,"actor_roles":["clerk"])", "deny"},
      {"", "deny"},
      // The limit is the server's alone.
      {R"(,"channel":"client")", "allow"},
  };
  for (const Case& c : cases) {
    Value got = callValue(*s, "evaluate_rules", "{" + request + c.Extra + "}");
    EXPECT_EQ(got.asObject().str("decision"), c.Decision) << c.Extra << ": " << writeJSON(got);
  }
  Value result = callValue(*s, "evaluate_rules", "{" + request + "}");
  EXPECT_EQ(result.asObject().names(),
            (std::vector<std::string>{"checksum", "commands", "decision", "effects", "findings", "ruleset", "version"}));
  std::string nowhere = callText(*s, "evaluate_rules", "{" + request + R"(,"channel":"nowhere"})");
  EXPECT_TRUE(nowhere.starts_with("ERROR: ")) << nowhere;
  std::string base = R"({"ruleset":"acme.x","entity":"Order","operation":"update","data_json":"{}",)";
  std::string original = callText(*s, "evaluate_rules", base + R"("original_json":"nope"})");
  EXPECT_TRUE(original.starts_with("ERROR: original_json is not valid JSON: ")) << original;
  std::string resolutions = callText(*s, "evaluate_rules", base + R"("resolutions_json":"["})");
  EXPECT_TRUE(resolutions.starts_with("ERROR: resolutions_json is not valid JSON: ")) << resolutions;
}

TEST_F(MCPToolsTest, EveryHostedToolWithFiles) {
  auto s = server(true);
  FileList files = rulesetFiles();
  files.push_back({"api\\order.json", kOrderSchema});
  struct Case {
    std::string Tool;
    std::string Arguments;
    std::string Member;  // a member of the result
    std::string Value;   // its JSON
  } cases[] = {
      {"list_rules", R"({"ruleset":"acme.x","entity":"Order","operation":"create"})", "ruleset", R"("acme.x")"},
      {"evaluate_rules", R"({"ruleset":"acme.x","entity":"Order","operation":"create","data_json":"{\"quantity\":50}"})",
       "decision", R"("deny")"},
      {"explain_rule", R"({"ruleset":"acme.x","rule_id":"qty"})", "id", R"("qty")"},
      {"check", R"({"paths":["rules"]})", "ok", "true"},
      {"test", "{}", "ok", "true"},
      {"compile", R"({"path":"rules/x.ruleset.yaml"})", "channels", R"(["client","server"])"},
      {"manifest", R"({"path":"rules/x.ruleset.yaml"})", "channel", R"("client")"},
      {"derive", R"({"source":"api/order.json","pointer":"/$defs/Order","id":"shop.orders"})", "suggested_path",
       R"("rules/shop-orders.ruleset.yaml")"},
  };
  for (const Case& c : cases) {
    Value got = hostedValue(*s, c.Tool, files, c.Arguments);
    ASSERT_TRUE(got.isObject()) << c.Tool;
    EXPECT_EQ(writeJSON(got.asObject().valueOrNull(c.Member)), c.Value) << c.Tool << ": " << writeJSON(got);
  }
  // Hosted reports name the files as the client sent them.
  Value checked = hostedValue(*s, "check", files);
  EXPECT_EQ(checked.asObject().list("files")->at(0).asObject().str("path"), "rules/x.ruleset.yaml");
  EXPECT_TRUE(workspacesLeft().empty()) << workspacesLeft().front();
}

// The read limit of the serving run holds in the context of every call, local
// and hosted alike.
TEST_F(MCPToolsTest, EveryCallIsHeldToTheServersReadLimit) {
  project();
  dir_.write("api/order.json", kOrderSchema);
  invocation_.ReadLimit = 64;
  ASSERT_GT(std::string(cli::testing::kRuleset).size(), 64u);
  ASSERT_GT(std::string(kOrderSchema).size(), 64u);
  const std::string tooLarge = "larger than 64 bytes (the limit set by PELG_MAX_FILE_BYTES)";
  FileList files = rulesetFiles();
  files.push_back({"api/order.json", kOrderSchema});
  const std::string compile = R"({"path":"rules/x.ruleset.yaml"})";
  const std::string derive = R"({"source":"api/order.json","pointer":"/$defs/Order","id":"shop.orders"})";
  auto local = server();
  auto hosted = server(true);
  for (const std::string& text : {callText(*local, "compile", compile), callText(*local, "derive", derive),
                                  hostedText(*hosted, "compile", files, compile),
                                  hostedText(*hosted, "derive", files, derive)}) {
    EXPECT_TRUE(text.starts_with("ERROR: ") && text.find(tooLarge) != std::string::npos) << text;
  }
}

// So is its limit of bytes per scanned file: a file over it gives no hits.
TEST_F(MCPToolsTest, AnalyzeIsHeldToTheServersScanLimit) {
  project();
  const std::string check = "def check(order):\n    if order.quantity > 100:\n        raise ValueError('too many')\n";
  dir_.write("src/check.py", check);
  for (int64_t limit : {int64_t{0}, static_cast<int64_t>(check.size()) - 1}) {
    if (limit > 0) invocation_.ScanLimit = limit;
    Value report = callValue(*server(), "analyze", R"({"path":"src/check.py"})");
    EXPECT_EQ(report.asObject().list("hits")->empty(), limit > 0) << writeJSON(report);
  }
}

TEST_F(MCPToolsTest, HostedErrorsNameTheClientsPaths) {
  auto s = server(true);
  FileList files = rulesetFiles();
  files.push_back({"api/order.json", kOrderSchema});
  struct Case {
    std::string Tool;
    std::string Arguments;
    FileList Files;
    std::string Text;
  } cases[] = {
      {"list_rules", R"({"ruleset":"nope","entity":"Order"})", files,
       "ERROR: no ruleset \"nope\" in the project; known: acme.x"},
      {"evaluate_rules", R"({"ruleset":"acme.x","data_json":"[1,"})", files, ""},
      {"explain_rule", R"({"ruleset":"acme.x","rule_id":"zz"})", files, "ERROR: no rule \"zz\" in acme.x"},
      {"check", R"({"paths":["../x"]})", files, "ERROR: \"../x\" leaves the project"},
      {"test", "{}", {{"README.md", "# no rulesets"}},
       "ERROR: no *.ruleset.yaml, *.ruleset.yml or *.ruleset.json in files, and no content"},
      {"compile", R"({"path":"rules/none.ruleset.yaml"})", files, ""},
      {"manifest", R"({"path":"rules/x.ruleset.yaml","channel":"nowhere"})", files, ""},
      {"derive", R"({"source":"api/order.json","id":"shop.orders"})", files,
       "ERROR: api/order.json is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order"},
      {"derive", R"({"source":"api/order.json","pointer":"/$defs/Order","id":"Shop Orders"})", files,
       "ERROR: 'Shop Orders' is not a ruleset id (lower-case, dot-separated: acme.generated.customer)"},
      {"derive", R"({"source":"api/none.json","pointer":"/$defs/Order","id":"shop.orders"})", files, ""},
      {"check", "{}", {{"a\nb.ruleset.yaml", "x"}}, "ERROR: \"a\\nb.ruleset.yaml\": a path may not hold control characters"},
      {"check", "{}", {{"", "x"}}, "ERROR: every file needs a path"},
      {"check", "{}", {{"..\\x", "x"}}, "ERROR: \"../x\" leaves the project"},
      {"compile", R"({"path":"."})", files, "ERROR: .: read .: is a directory"},
      {"manifest", R"({"path":"rules/.."})", files, "ERROR: .: read .: is a directory"},
  };
  for (const Case& c : cases) {
    std::string text = hostedText(*s, c.Tool, c.Files, c.Arguments);
    EXPECT_TRUE(text.starts_with("ERROR: ")) << c.Tool << ": " << text;
    if (!c.Text.empty()) {
      EXPECT_EQ(text, c.Text) << c.Tool;
    }
    EXPECT_EQ(text.find("pelg-mcp-"), std::string::npos) << c.Tool << ": " << text;
    EXPECT_EQ(text.find(tmp_.path()), std::string::npos) << c.Tool << ": " << text;
  }
  EXPECT_TRUE(workspacesLeft().empty());

  // Nor does a successful answer name the workspace: a read error inside a report, the
  // reference of a derived file whose configuration puts the rules outside the files sent.
  FileList outside = {{"pelg.yaml", "pelg: 1\nrules: {dir: /}\n"}, {"s.json", kOrderSchema}};
  struct Success {
    std::string Tool;
    std::string Arguments;
    FileList Files;
    std::string Holds;
  } successes[] = {
      {"check", R"({"paths":["nope"]})", files, R"("readError": "open nope: no such file or directory")"},
      {"derive", R"({"source":"s.json","pointer":"/$defs/Order","id":"shop.orders"})", outside,
       R"("suggested_path": "rules/shop-orders.ruleset.yaml")"},
      {"derive", R"({"source":"s.json","pointer":"/$defs/Order","id":"shop.orders"})", outside,
       R"(schema: { $ref: \"../s.json#/$defs/Order\" })"},
  };
  for (const Success& c : successes) {
    std::string text = hostedText(*s, c.Tool, c.Files, c.Arguments);
    EXPECT_FALSE(text.starts_with("ERROR: ")) << c.Tool << ": " << text;
    EXPECT_NE(text.find(c.Holds), std::string::npos) << c.Tool << ": " << text;
    EXPECT_EQ(text.find("pelg-mcp-"), std::string::npos) << c.Tool << ": " << text;
    EXPECT_EQ(text.find(tmp_.path()), std::string::npos) << c.Tool << ": " << text;
  }
  // A missing file is named as the client would have sent it.
  std::string missing = hostedText(*s, "compile", files, R"({"path":"rules/none.ruleset.yaml"})");
  EXPECT_NE(missing.find("rules/none.ruleset.yaml"), std::string::npos) << missing;
}

TEST_F(MCPToolsTest, AHostedWorkspaceIsSealed) {
  // Settings of the operator and a configuration in the shared temporary
  // directory would each make another project every client's.
  cli::testing::TempDir other;
  other.write("pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(other, "rules");
  tmp_.write("pelg.yaml", "pelg: 1\nrules: {dir: " + other.path() + "/rules}\n");
  ScopedEnv config("PELG_CONFIG", other / "pelg.yaml");
  ScopedEnv rulesDir("PELG_RULES_DIR", other / "rules");
  auto s = server(true);
  std::string own = "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: own.x, version: 1.0.0}\n";
  std::string stray = "pellagon: 1.1.0\nkind: RuleSet\nmetadata: {id: stray.x, version: 1.0.0}\n";
  struct Case {
    FileList Files;
    std::string Text;
  } cases[] = {
      {{{"rules/own.ruleset.yaml", own}}, "ERROR: no ruleset \"nope\" in the project; known: own.x"},
      // A configuration sent with the files is the project's, with its rules directory.
      {{{"pelg.yaml", "pelg: 1\nrules: {dir: policy}\n"}, {"policy/own.ruleset.yaml", own}, {"rules/x.ruleset.yaml", stray}},
       "ERROR: no ruleset \"nope\" in the project; known: own.x"},
      // Not when that directory is outside the workspace.
      {{{"pelg.yaml", "pelg: 1\nrules: {dir: " + other.path() + "/rules}\n"}},
       "ERROR: no ruleset \"nope\" in the project; known: "},
      {{{"pelg.yaml", "pelg: 1\nrules: {dir: ../..}\n"}}, "ERROR: no ruleset \"nope\" in the project; known: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostedText(*s, "list_rules", c.Files, R"({"ruleset":"nope","entity":"Order"})"), c.Text)
        << c.Files.front().second;
  }
  // The rules directory of the operator's setting is not the one suggested.
  Value derived = hostedValue(*s, "derive", {{"order.json", kOrderSchema}},
                              R"({"source":"order.json","pointer":"/$defs/Order","id":"shop.orders"})");
  EXPECT_EQ(derived.asObject().str("suggested_path"), "rules/shop-orders.ruleset.yaml");
}

TEST_F(MCPToolsTest, NoHostedCallReadsOutsideItsWorkspace) {
  // A schema and a parent beside the workspaces, where a client's reference could reach.
  tmp_.write("secret.schema.json", R"({"$defs":{"Order":{"type":"object"}}})");
  std::string parent = cli::testing::kRuleset;
  parent.replace(parent.find("id: acme.x"), 10, "id: acme.parent");
  tmp_.write("rules/parent.ruleset.yaml", parent);
  auto s = server(true);

  std::string outward = cli::testing::kRuleset;
  outward.replace(outward.find("order.schema.json"), 17, "../../secret.schema.json");
  std::string loaded = hostedText(*s, "compile", {{"rules/x.ruleset.yaml", outward}}, R"({"path":"rules/x.ruleset.yaml"})");
  EXPECT_TRUE(loaded.starts_with("ERROR: the ruleset does not load:\n")) << loaded;
  EXPECT_NE(loaded.find("SCHEMA_REF"), std::string::npos) << loaded;

  std::string child = R"(pellagon: 1.1.0
kind: RuleSet
metadata: {id: acme.child, version: 1.0.0, title: Child}
scope:
  - {level: enterprise, id: acme}
  - {level: team, id: sales}
extends:
  - {ruleset: acme.parent, version: ^1.0.0}
rules: []
)";
  FileList files = {{"rules/order.schema.json", cli::testing::kSchema}, {"rules/x.ruleset.yaml", child}};
  std::string extended = hostedText(*s, "compile", files, R"({"path":"rules/x.ruleset.yaml"})");
  EXPECT_NE(extended.find("EXTENDS_NOT_FOUND"), std::string::npos) << extended;
  // The same parent sent along is found.
  files.push_back({"rules/parent.ruleset.yaml", parent});
  EXPECT_FALSE(hostedText(*s, "compile", files, R"({"path":"rules/x.ruleset.yaml"})").starts_with("ERROR: "));
}

TEST_F(MCPToolsTest, HostedCallsSideBySide) {
  auto s = server(true);
  constexpr int kThreads = 8;
  constexpr int kCalls = 10;
  std::vector<std::thread> threads;
  std::vector<std::string> wrong(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string id = "acme.t" + std::to_string(t);
      std::string ruleset = cli::testing::kRuleset;
      ruleset.replace(ruleset.find("id: acme.x"), 10, "id: " + id);
      FileList files = {{"rules/order.schema.json", cli::testing::kSchema}, {"rules/x.ruleset.yaml", ruleset}};
      for (int i = 0; i < kCalls && wrong[t].empty(); ++i) {
        // Each call sees its own files alone.
        std::string text = hostedText(*s, "list_rules", files, R"({"ruleset":"none","entity":"Order"})");
        if (text != "ERROR: no ruleset \"none\" in the project; known: " + id) wrong[t] = text;
        Value checked = hostedValue(*s, "check", files);
        if (!checked.isObject() || !checked.asObject().valueOrNull("ok").asBool()) wrong[t] = writeJSON(checked);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << t;
  EXPECT_TRUE(workspacesLeft().empty());
}

TEST_F(MCPToolsTest, AWorkspaceIsPrivateAndNamedByDigits) {
  Result<ProjectLease> lease = workspace(invocation_, Object(), 256);
  ASSERT_TRUE(lease.ok()) << lease.error().message();
  const project::Invocation& context = lease->context();
  EXPECT_TRUE(context.Sealed);
  std::string name = files::base(context.Dir);
  ASSERT_TRUE(name.starts_with("pelg-mcp-")) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789", 9), std::string::npos) << name;
  EXPECT_GT(name.size(), 9u);
  struct stat info {};
  ASSERT_EQ(::stat(context.Dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // What services print in a workspace goes nowhere.
  *context.Out << "dropped";
  *context.Err << "dropped";
  std::string none;
  EXPECT_FALSE(std::getline(*context.In, none));
}

TEST_F(MCPToolsTest, EveryLocalToolWaitsForTheLock) {
  project();
  MCPProject shared;
  shared.Context = invocation_;
  const char* const tools[] = {"list_rules", "evaluate_rules", "explain_rule",    "check",
                               "test",       "compile",        "manifest",        "derive",
                               "analyze",    "propose_ruleset", "list_proposals", "get_proposal"};
  for (const char* name : tools) {
    const ToolRecord* record = toolRecord(name);
    ASSERT_NE(record, nullptr) << name;
    std::atomic<bool> done{false};
    std::atomic<pid_t> thread{0};
    shared.Lock.lock();
    std::thread caller([&] {
      thread = test_support::currentThread();
      Object none;
      (void)record->Handler(ToolCall{name, none, shared});
      done = true;
    });
    // The call either finishes or comes to wait for the project's lock.
    EXPECT_TRUE(test_support::eventually(
        [&] { return done.load() || (thread.load() != 0 && test_support::waitsFor(thread.load(), shared.Lock)); }))
        << name;
    EXPECT_FALSE(done.load()) << name << " ran while another call held the project";
    shared.Lock.unlock();
    caller.join();
    EXPECT_TRUE(done.load()) << name;
    // Every way out gives the lock back.
    EXPECT_TRUE(shared.Lock.try_lock()) << name;
    shared.Lock.unlock();
  }
}

}  // namespace
}  // namespace pelg::service

namespace pelg::service {
namespace {

/// A path of that many parts, each of that many bytes, ending in a ruleset file.
std::string nestedPath(size_t parts, size_t partBytes) {
  std::string path;
  for (size_t i = 0; i < parts; ++i) path += std::string(partBytes, 'a') + "/";
  return path + "x.ruleset.yaml";
}

TEST_F(MCPToolsTest, APathBeyondTheSystemsLimitsIsRefusedByName) {
  project();
  const std::string longPath = nestedPath(17, 255);  // 4366 bytes
  const std::string longName = nestedPath(1, 256);
  const std::string deep = nestedPath(256, 1);  // and the file: 257 parts
  // Each path within the bound, the paths of one call beyond it together (17 of 251 parts).
  const FileList manyDeep(17, {nestedPath(250, 1), cli::testing::kRuleset});
  struct Case {
    bool Hosted;
    const char* Tool;
    std::string Arguments;
    std::string Text;
  } cases[] = {
      {true, "check", R"({"files":)" + filesJSON({{longPath, cli::testing::kRuleset}}) + "}",
       "ERROR: files[0].path is 4366 bytes long; a path has at most 4095"},
      {true, "check", R"({"files":)" + filesJSON({{"rules/a.yaml", ""}, {longName, cli::testing::kRuleset}}) + "}",
       "ERROR: files[1].path has a part of 256 bytes; a name has at most 255"},
      {true, "compile", R"({"path":"x.ruleset.yaml","files":)" + filesJSON({{deep, cli::testing::kRuleset}}) + "}",
       "ERROR: files[0].path has 257 parts; a path has at most 256"},
      {true, "compile", R"({"path":")" + deep + R"(","files":[]})", "ERROR: path has 257 parts; a path has at most 256"},
      {true, "check", R"({"files":)" + filesJSON(manyDeep) + "}",
       "ERROR: files has 4267 path parts in all; one call takes at most 4096"},
      {false, "check", R"({"paths":["rules",")" + longName + R"("]})",
       "ERROR: paths[1] has a part of 256 bytes; a name has at most 255"},
      {false, "test", R"({"paths":")" + deep + R"("})", "ERROR: paths[0] has 257 parts; a path has at most 256"},
      {false, "compile", R"({"path":")" + longPath + R"("})", "ERROR: path is 4366 bytes long; a path has at most 4095"},
      {false, "manifest", R"({"path":")" + deep + R"("})", "ERROR: path has 257 parts; a path has at most 256"},
      {false, "derive", R"({"source":")" + longName + R"(","id":"acme.d"})",
       "ERROR: source has a part of 256 bytes; a name has at most 255"},
      {false, "analyze", R"({"path":")" + deep + R"("})", "ERROR: path has 257 parts; a path has at most 256"},
      {false, "analyze", R"({"paths":["src",")" + longPath + R"("]})",
       "ERROR: paths[1] is 4366 bytes long; a path has at most 4095"},
      {false, "analyze", R"({"baseline":")" + longName + R"("})",
       "ERROR: baseline has a part of 256 bytes; a name has at most 255"},
      {false, "propose_ruleset",
       R"({"id":"deep","title":"Deep","rationale":"r","files":)" + filesJSON({{deep, cli::testing::kRuleset}}) + "}",
       "ERROR: files[0].path has 257 parts; a path has at most 256"},
  };
  auto local = server(false);
  auto hosted = server(true);
  for (const Case& c : cases) {
    EXPECT_EQ(callText(c.Hosted ? *hosted : *local, c.Tool, c.Arguments), c.Text) << c.Tool << " " << c.Hosted;
  }
  // Refused before any work: no workspace was made, and nothing was proposed.
  EXPECT_TRUE(workspacesLeft().empty());
  EXPECT_FALSE(files::lstat(files::join(dir_.path(), ".pelg")).ok());
  // At the limits a path is taken.
  std::string atLimit = "rules/" + nestedPath(254, 1);
  Value checked = hostedValue(*hosted, "check", {{atLimit, cli::testing::kRuleset}});
  EXPECT_EQ(checked.asObject().list("files")->size(), 1u) << writeJSON(checked);
  // And the paths of one call at their bound in all: as many files as a call takes, of 16 parts each.
  FileList deepest;
  deepest.push_back({"rules/" + nestedPath(14, 1), cli::testing::kRuleset});
  for (int i = 1; i < 256; ++i) deepest.push_back({"d" + std::to_string(i) + "/" + nestedPath(14, 1) + ".txt", ""});
  Value all = hostedValue(*hosted, "check", deepest);
  EXPECT_EQ(all.asObject().list("files")->size(), 1u) << writeJSON(all).substr(0, 300);
  EXPECT_TRUE(workspacesLeft().empty());
}

}  // namespace
}  // namespace pelg::service

namespace pelg::service {
namespace {

/// The text of a tool call whose client has gone away before it is handled.
std::string stoppedCallText(mcp::Server& s, const std::string& tool, const std::string& arguments) {
  std::stop_source stop;
  stop.request_stop();
  mcp::CallContext context;
  context.Stop = stop.get_token();
  std::optional<mcp::Reply> reply = s.handle(
      context, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments + "}}");
  if (!reply || !reply->Responses.front().Result) return "no result";
  const Object& result = reply->Responses.front().Result->asObject();
  std::string text = result.list("content")->at(0).asObject().str("text");
  const Value* isError = result.Get("isError");
  return (isError != nullptr && isError->asBool() ? "ERROR: " : "") + text;
}

TEST_F(MCPToolsTest, OneCallIsBoundAsAWhole) {
  project();
  // A hundred golden tests share the call's few steps.
  std::string ruleset = cli::testing::kRuleset;
  std::string test = ruleset.substr(ruleset.find("  - name: one is fine"));
  for (int i = 0; i < 99; ++i) ruleset += test;
  FileList files = {{"rules/order.schema.json", cli::testing::kSchema}, {"rules/x.ruleset.yaml", ruleset}};
  MCPOptions few;
  few.MaxCallSteps = 200;
  few.Hosted = true;
  auto hosted = mcpServer(invocation_, few);
  few.Hosted = false;
  auto local = mcpServer(invocation_, few);
  const std::string outOfSteps = "ERROR: the call needs more than 200 evaluation steps";
  EXPECT_EQ(hostedText(*hosted, "test", files), outOfSteps);
  EXPECT_EQ(hostedText(*hosted, "check", files, R"({"paths":["rules"]})"), outOfSteps);
  dir_.write("rules/x.ruleset.yaml", ruleset);
  EXPECT_EQ(callText(*local, "check"), outOfSteps);
  // Each evaluation alone is within the call's steps.
  EXPECT_FALSE(callText(*local, "evaluate_rules",
                        R"({"ruleset":"acme.x","entity":"Order","operation":"create","data_json":"{\"quantity\":2}"})")
                   .starts_with("ERROR: "));
  // The same calls within the default bound.
  auto ordinary = server(true);
  EXPECT_TRUE(hostedValue(*ordinary, "test", files).asObject().valueOrNull("ok").asBool());

  // A call whose client has gone is not carried out.
  EXPECT_EQ(stoppedCallText(*ordinary, "check", R"({"files":)" + filesJSON(files) + "}"), "ERROR: the call was stopped");
  EXPECT_EQ(stoppedCallText(*local, "list_rules", R"({"ruleset":"acme.x","entity":"Order"})"),
            "ERROR: the call was stopped");
  EXPECT_EQ(stoppedCallText(*local, "propose_ruleset", R"({"id":"p","title":"P","files":)" + filesJSON(files) + "}"),
            "ERROR: the call was stopped");
  EXPECT_TRUE(workspacesLeft().empty());
  EXPECT_FALSE(files::lstat(files::join(dir_.path(), ".pelg")).ok());
}

/// The texts of the calls of one batch, in order, each with isError noted as a leading "ERROR: ".
std::vector<std::string> batchTexts(mcp::Server& s, const std::vector<std::string>& calls) {
  std::string batch = "[";
  for (size_t i = 0; i < calls.size(); ++i) {
    batch += (i > 0 ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) +
             R"(,"method":"tools/call","params":)" + calls[i] + "}";
  }
  mcp::CallContext context;
  std::optional<mcp::Reply> reply = s.handle(context, batch + "]");
  std::vector<std::string> out;
  if (!reply) return out;
  for (const mcp::Response& response : reply->Responses) {
    if (!response.Result) {
      out.push_back("PROTOCOL: " + (response.Error ? response.Error->Message : std::string()));
      continue;
    }
    const Object& result = response.Result->asObject();
    const Value* isError = result.Get("isError");
    out.push_back((isError != nullptr && isError->asBool() ? "ERROR: " : "") +
                  result.list("content")->at(0).asObject().str("text"));
  }
  return out;
}

TEST_F(MCPToolsTest, OneMessageIsBoundAsAWholeBatchAndAll) {
  project();
  FileList files = rulesetFiles();
  auto hostedWithin = [&](int64_t steps) {
    MCPOptions options;
    options.Hosted = true;
    options.MaxCallSteps = steps;
    return mcpServer(invocation_, options);
  };
  // The fewest steps, a power of two, within which one call of the golden tests runs alone:
  // it takes more than half of them.
  int64_t steps = 1;
  ASSERT_TRUE(hostedText(*hostedWithin(steps), "test", files).starts_with("ERROR: the call needs more than"));
  while (steps < (int64_t{1} << 40) &&
         hostedText(*hostedWithin(steps), "test", files).starts_with("ERROR: the call needs more than")) {
    steps *= 2;
  }
  ASSERT_FALSE(hostedText(*hostedWithin(steps), "test", files).starts_with("ERROR: ")) << steps;
  // Four such calls in one message need more than twice those steps in all: the message
  // runs out of them, and the calls after it are not worked on.
  auto twice = hostedWithin(steps * 2);
  std::string call = R"({"name":"test","arguments":{"files":)" + filesJSON(files) + "}}";
  std::vector<std::string> texts = batchTexts(*twice, {call, call, call, call});
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_FALSE(texts.front().starts_with("ERROR: ")) << texts.front();
  EXPECT_EQ(texts.back(), "ERROR: the message needs more than " + std::to_string(steps * 2) + " evaluation steps");
  // Each message has its bound of its own.
  EXPECT_FALSE(hostedText(*twice, "test", files).starts_with("ERROR: "));
  EXPECT_TRUE(workspacesLeft().empty());
}

// The workspaces of one message lay out at most kMaxCallPathParts path parts in all, as one
// call's do: a batch of calls within the bound each is not a way around it.
TEST_F(MCPToolsTest, TheCallsOfOneMessageShareItsPathParts) {
  project();
  auto hosted = server(true);
  const FileList deep(10, {nestedPath(250, 1), cli::testing::kRuleset});  // 2510 parts
  const FileList shallow(1, {nestedPath(250, 1), cli::testing::kRuleset});
  std::string deepCall = R"({"name":"check","arguments":{"files":)" + filesJSON(deep) + "}}";
  std::string shallowCall = R"({"name":"check","arguments":{"files":)" + filesJSON(shallow) + "}}";
  // Beyond the bound alone: another message would not take it either.
  const FileList over(17, {nestedPath(250, 1), cli::testing::kRuleset});  // 4267 parts
  std::string overCall = R"({"name":"check","arguments":{"files":)" + filesJSON(over) + "}}";
  std::vector<std::string> texts = batchTexts(*hosted, {deepCall, deepCall, shallowCall, overCall});
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_FALSE(texts[0].starts_with("ERROR: ")) << texts[0];
  EXPECT_EQ(texts[1],
            "ERROR: files has 2510 path parts in all; the calls of one message take at most 4096 together, and the "
            "calls before this one took 2510; send it in another message");
  EXPECT_FALSE(texts[2].starts_with("ERROR: ")) << texts[2];
  EXPECT_EQ(texts[3], "ERROR: files has 4267 path parts in all; one call takes at most 4096");
  // Each message has parts of its own.
  EXPECT_FALSE(hostedText(*hosted, "check", deep).starts_with("ERROR: "));
  EXPECT_TRUE(workspacesLeft().empty());
}

TEST_F(MCPToolsTest, ReadersShareTheLockAndAStoppedCallStopsWaiting) {
  project();
  MCPProject shared;
  shared.Context = invocation_;
  const char* const readers[] = {"list_rules", "evaluate_rules", "explain_rule", "check",         "test",
                                 "compile",    "manifest",       "derive",       "analyze", "list_proposals",
                                 "get_proposal"};
  shared.Lock.lock_shared();
  for (const char* name : readers) {
    const ToolRecord* record = toolRecord(name);
    ASSERT_NE(record, nullptr) << name;
    auto call = std::async(std::launch::async, [&] {
      Object none;
      (void)record->Handler(ToolCall{name, none, shared});
    });
    EXPECT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name << " waited for a reader";
    if (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      shared.Lock.unlock_shared();
      return;
    }
  }
  shared.Lock.unlock_shared();

  // A call that waits for the lock gives up once its client is gone.
  shared.Lock.lock();
  for (const char* name : {"list_rules", "propose_ruleset"}) {
    std::stop_source stop;
    std::string text;
    std::thread caller([&] {
      WorkBound bound("the call", kDefaultMaxCallSteps, kDefaultCallTimeout, stop.get_token());
      Object arguments;
      arguments.Set("id", Value::string("p"));
      arguments.Set("title", Value::string("P"));
      Result<Value> value = toolRecord(name)->Handler(ToolCall{name, arguments, shared});
      text = value.ok() ? writeJSON(*value) : value.error().message();
    });
    stop.request_stop();
    caller.join();
    EXPECT_EQ(text, "the call was stopped") << name;
  }
  shared.Lock.unlock();
}

}  // namespace
}  // namespace pelg::service

namespace pelg::service {
namespace {

TEST_F(MCPToolsTest, AWorkspaceIsRemovedOnEveryWayOutOfLayingItOut) {
  Result<Value> sent = ParseJSON(R"({"files":)" + filesJSON(rulesetFiles()) + "}");
  ASSERT_TRUE(sent.ok());
  const Object& arguments = sent->asObject();
  struct Case {
    const char* Name;
    std::function<Status()> Second;  // what writing the second file does
  } cases[] = {
      {"an error", [] { return Status(Error("the disk is full")); }},
      {"memory running out", []() -> Status { throw std::bad_alloc(); }},
      {"another exception", []() -> Status { throw std::length_error("too long"); }},
  };
  for (const Case& c : cases) {
    int written = 0;
    auto writer = [&](const std::string& path, std::string_view bytes, unsigned mode) -> Status {
      if (++written == 2) return c.Second();
      return files::writeFile(path, bytes, mode);
    };
    try {
      Result<ProjectLease> lease = workspace(invocation_, arguments, 256, writer);
      EXPECT_FALSE(lease.ok()) << c.Name;
    } catch (const std::exception&) {
    }
    EXPECT_EQ(written, 2) << c.Name;
    EXPECT_TRUE(workspacesLeft().empty()) << c.Name;
  }
}

}  // namespace
}  // namespace pelg::service
