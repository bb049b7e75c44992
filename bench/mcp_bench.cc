// The MCP protocol core in process: one message through handle, for the
// methods an AI tool calls most (tools/list, a tool call with a JSON result,
// a resource read) and a batch of ten calls.

#include <benchmark/benchmark.h>

#include "mcp/server.h"
#include "values/json.h"

namespace {

using namespace pelg;

// The server is built on first use, inside run but before its loop, and is never freed. Every
// benchmark here shares it. It has 15 tools, tool0 to tool14, each with the same schema requiring
// a ruleset string.
mcp::Server& server() {
  static mcp::Server* s = [] {
    auto* s = new mcp::Server("bench", "1");
    Value schema = *ParseJSON(R"({"type":"object","properties":{"ruleset":{"type":"string"}},"required":["ruleset"]})");
    for (int i = 0; i < 15; ++i) {
      s->addTool({"tool" + std::to_string(i), "Tool", "Does one thing. Then another.", schema, true,
                  [](const mcp::Arguments& a) -> Result<Value> {
                    ObjectPtr out = Object::make();
                    out->Set("ruleset", a.valueOrNull("ruleset"));
                    List rules;
                    for (int r = 0; r < 20; ++r) {
                      ObjectPtr rule = Object::make();
                      rule->Set("id", Value::string("rule-" + std::to_string(r)));
                      rule->Set("severity", Value::string("error"));
                      rule->Set("title", Value::string("Quantity <= limit & > 0"));
                      rules.push_back(Value(rule));
                    }
                    out->Set("rules", Value::list(std::move(rules)));
                    return Value(out);
                  }});
    }
    s->setResources([] {
      return std::vector<mcp::Resource>{{"test://doc", "doc", "", "", "text/markdown",
                                         []() -> Result<std::string> { return std::string(8192, 'x'); }}};
    });
    return s;
  }();
  return *s;
}

void run(benchmark::State& state, const std::string& message) {
  mcp::Server& s = server();
  for (auto _ : state) {
    // A fresh CallContext is made per message. The reply is dereferenced without a check, so every
    // message used here carries an id and expects a reply.
    mcp::CallContext context;
    std::optional<mcp::Reply> reply = s.handle(context, message);
    std::string text = encode(*reply);
    benchmark::DoNotOptimize(text);
  }
  // One item is one handled message, so a batch of ten counts as one item.
  state.SetItemsProcessed(state.iterations());
}

void BM_MCPToolsList(benchmark::State& state) { run(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"); }
BENCHMARK(BM_MCPToolsList);

void BM_MCPToolCall(benchmark::State& state) {
  run(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tool7","arguments":{"ruleset":"acme.x"}}})");
}
BENCHMARK(BM_MCPToolCall);

void BM_MCPResourceRead(benchmark::State& state) {
  run(state, R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"test://doc"}})");
}
BENCHMARK(BM_MCPResourceRead);

// The batch calls tool1 ten times with ids 0 to 9. It is built once, before the timed loop.
void BM_MCPBatchOfTen(benchmark::State& state) {
  std::string batch = "[";
  for (int i = 0; i < 10; ++i) {
    if (i > 0) batch += ",";
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"tool1","arguments":{"ruleset":"r"}}})";
  }
  run(state, batch + "]");
}
BENCHMARK(BM_MCPBatchOfTen);

}  // namespace
