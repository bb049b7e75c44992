// The project tools of the MCP server through the protocol, locally on a
// project on disk and hosted with the same files sent in each call: what the
// hosted workspace (made, written, removed per call) adds to a check and a
// rule listing, what a derivation costs as a tool call, and a hosted check of a
// growing folder per file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "values/json.h"
#include "platform/files.h"
#include "service/mcp_server.h"

namespace {

using namespace pelg;

// The ruleset's $ref reads kSchema. derive reads kDeriveSchema, whose length, pattern, range and
// enum constraints give it something to derive.
const char* kSchema = R"({"$defs": {"Order": {"type": "object", "properties": {"quantity": {"type": "integer"}}}}})";
const char* kDeriveSchema =
    R"({"$defs":{"Order":{"type":"object","required":["sku","quantity"],"properties":{)"
    R"("sku":{"type":"string","minLength":3,"maxLength":12,"pattern":"^[A-Z0-9-]+$"},)"
    R"("quantity":{"type":"integer","minimum":1,"maximum":999},)"
    R"("status":{"type":"string","enum":["new","paid","shipped"]}}}}})";

// BM_MCPCheckHostedFolder finds "id: acme.x" in this text and rewrites the six characters after
// "id: ". That spelling must stay as it is.
const char* kRuleset = R"(pellagon: 1.1.0
kind: RuleSet
metadata: {id: acme.x, version: 1.0.0, title: X}
scope:
  - {level: enterprise, id: acme}
entities:
  Order:
    schema: {$ref: order.schema.json#/$defs/Order}
rules:
  - id: qty
    kind: validation
    target: {entity: Order, field: /quantity}
    operations: [create]
    assert: {op: gt, args: [{var: data.quantity}, 0]}
    severity: error
    finding: {code: QTY-POSITIVE, message: qty}
messages:
  en:
    qty: "Quantity must be positive."
tests:
  - name: one is fine
    entity: Order
    operation: create
    given: {data: {quantity: 1}}
    expect: {decision: allow, findings: []}
)";

/// A project on disk with the ruleset, its schema and a schema to derive from.
struct Project {
  Project() {
    std::string tmpl = "/tmp/pelg-bench-tools-XXXXXX";
    // If mkdtemp fails, Root is empty, yet the writes below still run with the relative paths.
    Root = ::mkdtemp(tmpl.data()) ? tmpl : "";
    write("pelg.yaml", "pelg: 1\n");
    write("rules/order.schema.json", kSchema);
    write("rules/x.ruleset.yaml", kRuleset);
    write("api/order.json", kDeriveSchema);
  }
  // Removes exactly the four files written, then the two subfolders, then the root, children
  // before parents, ignoring each result. project() never deletes its object, so this does not run
  // for the shared project.
  ~Project() {
    for (const char* rel : {"pelg.yaml", "rules/order.schema.json", "rules/x.ruleset.yaml", "api/order.json"})
      (void)files::remove(files::join(Root, rel));
    (void)files::remove(files::join(Root, "rules"));
    (void)files::remove(files::join(Root, "api"));
    (void)files::remove(Root);
  }
  void write(const std::string& rel, const std::string& content) const {
    std::string path = files::join(Root, rel);
    (void)files::mkdirAll(files::dir(path), 0755);
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string Root;
};

// One project serves the whole process. It is created on first call and never deleted, so its
// files stay on disk after the run.
Project& project() {
  static Project* p = new Project;
  return *p;
}

// Both servers get these streams by pointer. Whatever they write accumulates in sink for the whole
// run.
std::istringstream noInput;
std::ostringstream sink;

// Servers are cached by index, 0 for local and 1 for hosted. Each is built on first request with
// Dir set to the project root. The hosted flag is the only field of the options that differs
// between them.
mcp::Server& server(bool hosted) {
  static std::unique_ptr<mcp::Server> servers[2];
  std::unique_ptr<mcp::Server>& s = servers[hosted ? 1 : 0];
  if (!s) {
    project::Invocation context;
    context.Program = "pelg";
    context.In = &noInput;
    context.Out = &sink;
    context.Err = &sink;
    context.Dir = project().Root;
    s = service::mcpServer(context, {false, hosted, 256});
  }
  return *s;
}

// The hosted calls carry the same three files as the project on disk, leaving out pelg.yaml. They
// are sent as a JSON list of path/content objects.
std::string hostedFiles() {
  List files;
  for (auto [path, content] : {std::pair{"rules/order.schema.json", kSchema}, std::pair{"rules/x.ruleset.yaml", kRuleset},
                               std::pair{"api/order.json", kDeriveSchema}}) {
    ObjectPtr entry = Object::make();
    entry->Set("path", Value::string(path));
    entry->Set("content", Value::string(content));
    files.push_back(Value(entry));
  }
  return writeJSON(Value::list(std::move(files)));
}

// For hosted calls the closing brace of the arguments is cut off and a "files" member appended.
// "{}" becomes {"files":[…]} with no comma. {"ruleset":"acme.x",…} gets a comma first, because its
// size is over 2.
void call(benchmark::State& state, bool hosted, const std::string& tool, std::string arguments) {
  mcp::Server& s = server(hosted);
  if (hosted) arguments = arguments.substr(0, arguments.size() - 1) + (arguments.size() > 2 ? "," : "") +
                          R"("files":)" + hostedFiles() + "}";
  std::string message =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments + "}}";
  for (auto _ : state) {
    mcp::CallContext context;
    std::optional<mcp::Reply> reply = s.handle(context, message);
    std::string text = encode(*reply);
    // A tool failure arrives as an isError result inside the reply, not as a missing reply, so the
    // encoded text is searched for it.
    if (text.find("\"isError\":true") != std::string::npos) state.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MCPCheckLocal(benchmark::State& state) { call(state, false, "check", "{}"); }
void BM_MCPCheckHosted(benchmark::State& state) { call(state, true, "check", "{}"); }
void BM_MCPListRulesLocal(benchmark::State& state) {
  call(state, false, "list_rules", R"({"ruleset":"acme.x","entity":"Order"})");
}
void BM_MCPListRulesHosted(benchmark::State& state) {
  call(state, true, "list_rules", R"({"ruleset":"acme.x","entity":"Order"})");
}
void BM_MCPDeriveLocal(benchmark::State& state) {
  call(state, false, "derive", R"({"source":"api/order.json","pointer":"/$defs/Order","id":"acme.orders"})");
}
void BM_MCPDeriveHosted(benchmark::State& state) {
  call(state, true, "derive", R"({"source":"api/order.json","pointer":"/$defs/Order","id":"acme.orders"})");
}
/// A hosted check of n rulesets in one folder, per file: the siblings are read once per
/// call, so the time of a file stays the same as the folder grows.
void BM_MCPCheckHostedFolder(benchmark::State& state) {
  // Builds n copies of the ruleset, acme.x0 to acme.x(n-1), in rules/, all sharing one schema. The
  // message is built once, outside the loop.
  const int64_t n = state.range(0);
  List files;
  auto add = [&files](const std::string& path, const std::string& content) {
    ObjectPtr entry = Object::make();
    entry->Set("path", Value::string(path));
    entry->Set("content", Value::string(content));
    files.push_back(Value(entry));
  };
  add("rules/order.schema.json", kSchema);
  std::string ruleset = kRuleset;
  // The +4 skips "id: ". The replace swaps the six characters "acme.x" for a numbered id, so with
  // i=7 the id becomes acme.x7.
  size_t id = ruleset.find("id: acme.x") + 4;
  for (int64_t i = 0; i < n; ++i) {
    std::string numbered = ruleset;
    numbered.replace(id, 6, "acme.x" + std::to_string(i));
    add("rules/x" + std::to_string(i) + ".ruleset.yaml", numbered);
  }
  std::string message = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check","arguments":{"files":)" +
                        writeJSON(Value::list(std::move(files))) + "}}}";
  mcp::Server& s = server(true);
  for (auto _ : state) {
    mcp::CallContext context;
    // handleText returns the reply text directly. An empty result counts as a failure, just like
    // an isError reply.
    std::optional<std::string> text = s.handleText(context, message);
    if (!text || text->find("\"isError\":true") != std::string::npos) state.SkipWithError("the check failed");
    benchmark::DoNotOptimize(text);
  }
  // Items are iterations times n, so the items-per-second rate is files per second, which should
  // stay level as n grows.
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_MCPCheckLocal);
BENCHMARK(BM_MCPCheckHosted);
BENCHMARK(BM_MCPListRulesLocal);
BENCHMARK(BM_MCPListRulesHosted);
BENCHMARK(BM_MCPDeriveLocal);
BENCHMARK(BM_MCPDeriveHosted);
BENCHMARK(BM_MCPCheckHostedFolder)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
