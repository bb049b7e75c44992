#pragma once
// What the tests of the MCP server share: a small project, the server built
// for it, and requests and tool calls sent through the protocol as a client
// would send them.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_support.h"
#include "values/json.h"
#include "service/mcp_server.h"

namespace pelg::service::testing {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  if (!list.isList()) return out;
  for (const Value& v : *list.asList()) out.push_back(v.isString() ? v.asString() : writeJSON(v));
  return out;
}

class MCPCommandTest : public cli::testing::CommandTest {
 protected:
  void SetUp() override {
    cli::testing::CommandTest::SetUp();
    invocation_.Program = "pelg";
    invocation_.In = &in_;
    invocation_.Out = &out_;
    invocation_.Err = &err_;
  }

  /// A project with the small ruleset and a configuration.
  void project(const std::string& config = "pelg: 1\n") {
    dir_.write("pelg.yaml", config);
    cli::testing::writeRuleset(dir_);
    invocation_.Dir = dir_.path();
  }

  std::unique_ptr<mcp::Server> server(bool hosted = false, bool readOnly = false) {
    return mcpServer(invocation_, {readOnly, hosted, 256});
  }

  /// The result object of one request, or its error as {"error": ...}.
  Value request(mcp::Server& s, const std::string& method, const std::string& params) {
    mcp::CallContext context;
    std::optional<mcp::Reply> reply =
        s.handle(context, R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
    EXPECT_TRUE(reply.has_value());
    if (!reply) return Value();
    const mcp::Response& response = reply->Responses.front();
    if (response.Error) {
      ObjectPtr o = Object::make();
      o->Set("error", Value::string(response.Error->Message));
      return Value(o);
    }
    return *response.Result;
  }

  /// The text of a tool result, with isError noted as a leading "ERROR: ".
  std::string callText(mcp::Server& s, const std::string& tool, const std::string& arguments = "{}") {
    Value result = request(s, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
    const Object& o = result.asObject();
    if (o.has("error")) return "PROTOCOL: " + o.str("error");
    std::string text = o.list("content")->at(0).asObject().str("text");
    const Value* isError = o.Get("isError");
    return (isError != nullptr && isError->asBool() ? "ERROR: " : "") + text;
  }

  /// The structured result of a tool call that succeeds.
  Value callValue(mcp::Server& s, const std::string& tool, const std::string& arguments = "{}") {
    Value result = request(s, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
    const Value* structured = result.asObject().Get("structuredContent");
    EXPECT_NE(structured, nullptr) << writeJSON(result);
    return structured == nullptr ? Value() : *structured;
  }

  std::istringstream in_;
  std::ostringstream out_, err_;
  project::Invocation invocation_;
};

}  // namespace pelg::service::testing
