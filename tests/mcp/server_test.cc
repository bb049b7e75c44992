/*
 * Tests the server's message handling through three paths: standard streams, HTTP statuses and the
 * size limit on answers. The fixture registers one tool per kind of outcome, plus a prompt,
 * resources, a resource template, a resolver and a completion function. Each test sends JSON-RPC
 * text through `serve` (which wraps `Server.Serve` over string streams) or through `handle`,
 * `handleOne` and `handleText`, and compares the output byte for byte. `newer` and `older` build
 * requests with or without the `_meta` envelope, and the server picks the protocol generation from
 * that envelope. Fixture counters and the captured `Log` show which tool functions actually ran.
 */
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <new>
#include <stdexcept>
#include <stop_token>

#include "values/json.h"

namespace pelg::mcp {
namespace {

// The two `_meta` members that put a request into the newer generation. `GenerationRefusals` shows
// that the version member alone is refused with -32602 on `tools/list`, so the empty
// `clientCapabilities` member is required too.
constexpr const char* kNewerMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

std::string newer(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string p = params.empty() ? std::string("{") + kNewerMeta + "}" : "{" + params + "," + kNewerMeta + "}";
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + p + "}";
}

// Unlike `newer`, `params` here is a whole JSON value inserted as it stands and carries no
// `_meta`. The server therefore treats the request as older generation, which is why
// `server/discover` built this way is refused for the missing protocol version.
std::string older(const std::string& id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

/// A server with one of everything, whose functions are stand-ins.
class ServerTest : public ::testing::Test {
 public:
  // Every test sees the same registrations. Each tool's outcome fixes one expected answer shape:
  // an object result, plain text, a list, a returned error, a thrown exception, and
  // required-argument checking.
  ServerTest() : Server("demo", "0.1") {
    Server.Title = "Demo";
    Server.Instructions = "Be brief.";
    // Appends each log line the server writes. Tests compare the whole text, for example `mcp:
    // tools/call panicked: kaput` followed by a newline.
    Server.Log = [this](const std::string& line) { Log += line; };
    // Builds an object schema whose `required` member is the given JSON text. The result is
    // dereferenced directly, so the text passed in must parse.
    auto schema = [](const char* required) {
      Result<Value> v = ParseJSON(std::string(R"({"type":"object","required":)") + required + "}");
      return *v;
    };
    Server.addTool({"echo", "Echo", "Echoes. Then more.", schema("[]"), true, [](const Arguments& a) -> Result<Value> {
                      ObjectPtr out = Object::make();
                      out->Set("z", Value::numberText("1.5"));
                      out->Set("a", Value::string("<a&b>"));
                      out->Set("given", Value(a.shallowCopy()));
                      return Value(out);
                    }});
    // Registered with no schema and the flag false. The listing then shows `inputSchema` null and
    // every hint false, where `echo` (flag true) shows `readOnlyHint` and `idempotentHint` true.
    Server.addTool({"text", "", "", Value(), false, [](const Arguments&) -> Result<Value> { return Value::string("plain"); }});
    Server.addTool({"list", "", "Lists.", schema("[]"), true,
                    [](const Arguments&) -> Result<Value> { return Value::list({Value::numberText("1")}); }});
    Server.addTool({"fail", "", "Fails.", schema("[]"), true,
                    [](const Arguments&) -> Result<Value> { return Error("it went wrong"); }});
    Server.addTool({"boom", "", "Throws.", schema("[]"), true,
                    [](const Arguments&) -> Result<Value> { throw std::runtime_error("kaput"); }});
    // The `required` list holds a non-string element, 3. `ToolCalls` shows the missing names
    // reported sorted (entity, ruleset), a null argument counted as missing, and 3 ignored.
    Server.addTool({"needs", "", "Needs two.", schema(R"(["ruleset","entity",3])"), true,
                    [this](const Arguments&) -> Result<Value> {
                      // Counts the runs that got past the argument check. Tests use it to prove
                      // which requests were refused, dropped or not carried out before the
                      // function ran.
                      ++NeedsCalls;
                      return Value::string("called");
                    }});
    // `name` is required and `mood` is not. An error returned by the function is answered as a
    // -32602 error carrying its message, not as a result.
    Server.addPrompt({"greet", "Greeting", "Says hello.", {{"name", "Who", true}, {"mood", "How", false}},
                      [](const PromptArguments& a) -> Result<std::string> {
                        if (a.at("name") == "nobody") return Error("nobody is no one");
                        return "hello " + a.at("name");
                      }});
    Server.addResourceTemplate({"test://{x}", "x", "", "Things.", "text/plain"});
    Server.setResources([] {
      return std::vector<Resource>{{"test://a", "a", "", "The a.", "text/plain",
                                    []() -> Result<std::string> { return std::string("A<>"); }},
                                   {"test://broken", "broken", "Broken", "Fails.", "text/plain",
                                    []() -> Result<std::string> { return Error("gone"); }}};
    });
    Server.ResolveResource = [](const std::string& uri) -> std::optional<Resource> {
      if (uri != "test://hidden") return std::nullopt;
      return Resource{uri, "hidden", "", "", "text/plain", []() -> Result<std::string> { return std::string("h"); }};
    };
    // The argument `many` yields 150 values so the answer cap can be seen: the answer sends the
    // first 100 with `total` 150 and `hasMore` true. Any other argument echoes
    // `type|name|argument|value`, so tests can check what reached the function.
    Server.Complete = [](const std::string& type, const std::string& name, const std::string& argument,
                         const std::string& value) {
      std::vector<std::string> out;
      if (argument == "many") {
        for (int i = 0; i < 150; ++i) out.push_back(std::to_string(i));
      } else {
        out.push_back(type + "|" + name + "|" + argument + "|" + value);
      }
      return out;
    };
  }

  // Runs `Serve` to the end of the given input and returns everything written. A non-ok status
  // fails the current test but the output is still returned.
  std::string serve(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    Status status = Server.Serve(in, out);
    EXPECT_TRUE(status.ok());
    return out.str();
  }

  pelg::mcp::Server Server;
  std::string Log;
  int NeedsCalls = 0;
};

struct Exchange {
  std::string Request;
  // Empty means the exchange must write nothing at all, as for a notification.
  std::string Response;  // "" when nothing may come back
};

// Each case goes through its own `serve` call with a line feed added, so cases share no stream
// state. A non-empty expected response gets its trailing line feed added here.
void expectExchanges(ServerTest& test, const std::vector<Exchange>& cases) {
  for (const Exchange& c : cases) {
    std::string expected = c.Response.empty() ? "" : c.Response + "\n";
    EXPECT_EQ(test.serve(c.Request + "\n"), expected) << c.Request;
  }
}

constexpr const char* kInfo = R"({"name":"demo","title":"Demo","version":"0.1"})";
// The envelope that every newer-generation result carries first, naming this server.
const std::string kServerMeta = std::string(R"("_meta":{"io.modelcontextprotocol/serverInfo":)") + kInfo + "}";

// Older-generation requests carry no `_meta`. `initialize` answers with the requested version when
// it is supported and otherwise with `2025-11-25`. Notifications that carry an id are treated as
// unknown methods.
TEST_F(ServerTest, OlderGenerationMethodsAnswerByteForByte) {
  // Only the first two tools are compared, through the prefix check below, because the listing
  // continues with the remaining tools.
  const std::string tools =
      R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,"title":"Echo"},"description":"Echoes. Then more.","inputSchema":{"required":[],"type":"object"},"name":"echo","title":"Echo"},)"
      R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false},"description":"","inputSchema":null,"name":"text"},)";
  // The cases run in order through separate `serve` calls, each with its own input and output
  // stream.
  expectExchanges(*this, {
      {older("1", "initialize", R"({"protocolVersion":"2024-11-05"})"),
       std::string(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"completions":{},"logging":{},"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}},"instructions":"Be brief.","protocolVersion":"2024-11-05","serverInfo":)") + kInfo + "}}"},
      {older("1", "initialize", R"({"protocolVersion":"2026-07-28"})"),
       std::string(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"completions":{},"logging":{},"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}},"instructions":"Be brief.","protocolVersion":"2025-11-25","serverInfo":)") + kInfo + "}}"},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping"})", R"({"jsonrpc":"2.0","id":"x","result":{}})"},
      {older("2", "logging/setLevel", R"({"level":"debug"})"), R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      {older("3", "prompts/list"),
       R"({"jsonrpc":"2.0","id":3,"result":{"prompts":[{"arguments":[{"description":"Who","name":"name","required":true},{"description":"How","name":"mood","required":false}],"description":"Says hello.","name":"greet","title":"Greeting"}]}})"},
      {older("4", "prompts/get", R"({"name":"greet","arguments":{"name":"Ann","mood":7}})"),
       R"({"jsonrpc":"2.0","id":4,"result":{"description":"Says hello.","messages":[{"content":{"text":"hello Ann","type":"text"},"role":"user"}]}})"},
      {older("5", "resources/list"),
       R"({"jsonrpc":"2.0","id":5,"result":{"resources":[{"description":"The a.","mimeType":"text/plain","name":"a","uri":"test://a"},{"description":"Fails.","mimeType":"text/plain","name":"broken","title":"Broken","uri":"test://broken"}]}})"},
      {older("6", "resources/read", R"({"uri":"test://a"})"),
       R"({"jsonrpc":"2.0","id":6,"result":{"contents":[{"mimeType":"text/plain","text":"A<>","uri":"test://a"}]}})"},
      {older("7", "resources/read", R"({"uri":"test://hidden"})"),
       R"({"jsonrpc":"2.0","id":7,"result":{"contents":[{"mimeType":"text/plain","text":"h","uri":"test://hidden"}]}})"},
      {older("8", "resources/read", R"({"uri":"test://none"})"),
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32002,"message":"resource not found: test://none","data":{"uri":"test://none"}}})"},
      {older("9", "resources/read", R"({"uri":"test://broken"})"),
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"gone"}})"},
      {older("10", "resources/templates/list"),
       R"({"jsonrpc":"2.0","id":10,"result":{"resourceTemplates":[{"description":"Things.","mimeType":"text/plain","name":"x","uriTemplate":"test://{x}"}]}})"},
      {older("11", "completion/complete", R"({"ref":{"type":"ref/resource","uri":"test://{x}","name":"n"},"argument":{"name":"x","value":"v"}})"),
       R"({"jsonrpc":"2.0","id":11,"result":{"completion":{"hasMore":false,"total":1,"values":["ref/resource|test://{x}|x|v"]}}})"},
      {older("12", "completion/complete", R"({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"many"}})"),
       std::string(R"({"jsonrpc":"2.0","id":12,"result":{"completion":{"hasMore":true,"total":150,"values":[)") +
           [] {
             // Builds the first 100 values, "0" to "99", which is all the completion answer
             // carries out of 150.
             std::string v;
             // The first element has no leading comma, so i = 0 gives `"0"` and i = 1 appends
             // `,"1"`.
             for (int i = 0; i < 100; ++i) v += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
             return v;
           }() + "]}}}"},
      {older("13", "server/discover"),
       R"({"jsonrpc":"2.0","id":13,"error":{"code":-32602,"message":"missing _meta io.modelcontextprotocol/protocolVersion"}})"},
      {older("14", "nothing/here"), R"({"jsonrpc":"2.0","id":14,"error":{"code":-32601,"message":"method not found: nothing/here"}})"},
      {older("15", "notifications/initialized"),
       R"({"jsonrpc":"2.0","id":15,"error":{"code":-32601,"message":"method not found: notifications/initialized"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
  });
  std::string listed = serve(older("16", "tools/list") + "\n");
  // `rfind` at position 0 succeeds only when the answer starts with the expected prefix.
  EXPECT_EQ(listed.rfind(R"({"jsonrpc":"2.0","id":16,"result":{"tools":[)" + tools, 0), 0u) << listed;
  // The older generation carries no cache members.
  EXPECT_EQ(listed.find("ttlMs"), std::string::npos);
}

// Newer-generation results are wrapped with the server `_meta` and `resultType`. Cacheable ones
// (discover, resource reads, template lists) also carry `cacheScope` and `ttlMs`, while prompts
// and tool calls do not. `ping` and `logging/setLevel` do not exist in this generation, and
// `initialize` is still answered in the older form.
TEST_F(ServerTest, NewerGenerationMethodsCarryTheEnvelopeAndCacheMembers) {
  const std::string cache = R"("cacheScope":"private",)";
  expectExchanges(*this, {
      {newer("1", "server/discover"),
       R"({"jsonrpc":"2.0","id":1,"result":{)" + kServerMeta + "," + cache +
           R"("capabilities":{"completions":{},"extensions":{},"prompts":{"listChanged":false},"resources":{"listChanged":false},"tools":{"listChanged":false}},"instructions":"Be brief.","resultType":"complete","supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"ttlMs":60000}})"},
      {newer("2", "ping"), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found: ping"}})"},
      {newer("3", "logging/setLevel"), R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: logging/setLevel"}})"},
      {newer("4", "prompts/get", R"("name":"greet","arguments":{"name":"Ann"})"),
       R"({"jsonrpc":"2.0","id":4,"result":{)" + kServerMeta +
           R"(,"description":"Says hello.","messages":[{"content":{"text":"hello Ann","type":"text"},"role":"user"}],"resultType":"complete"}})"},
      {newer("5", "resources/read", R"("uri":"test://a")"),
       R"({"jsonrpc":"2.0","id":5,"result":{)" + kServerMeta + "," + cache +
           R"("contents":[{"mimeType":"text/plain","text":"A<>","uri":"test://a"}],"resultType":"complete","ttlMs":60000}})"},
      {newer("6", "resources/read", R"("uri":"test://none")"),
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"resource not found: test://none","data":{"uri":"test://none"}}})"},
      {newer("7", "resources/templates/list"),
       R"({"jsonrpc":"2.0","id":7,"result":{)" + kServerMeta + "," + cache +
           R"("resourceTemplates":[{"description":"Things.","mimeType":"text/plain","name":"x","uriTemplate":"test://{x}"}],"resultType":"complete","ttlMs":60000}})"},
      {newer("8", "tools/call", R"("name":"text")"),
       R"({"jsonrpc":"2.0","id":8,"result":{)" + kServerMeta + R"(,"content":[{"text":"plain","type":"text"}],"resultType":"complete"}})"},
      {newer("9", "initialize", R"("protocolVersion":"2026-07-28")"),
       std::string(R"({"jsonrpc":"2.0","id":9,"result":{"capabilities":{"completions":{},"logging":{},"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}},"instructions":"Be brief.","protocolVersion":"2025-11-25","serverInfo":)") + kInfo + "}}"},
  });
}

TEST_F(ServerTest, SubscriptionListenSendsOnlyTheAcknowledgement) {
  // Nothing with the id `s1` comes back. The acknowledgement notification carries the id inside
  // its `_meta` instead.
  EXPECT_EQ(serve(newer("\"s1\"", "subscriptions/listen") + "\n"),
            R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":{"io.modelcontextprotocol/subscriptionId":"s1"},"notifications":{}}})"
            "\n");
}

// `server/discover` refuses any version other than the newer one with -32022 and lists what is
// supported. `ping` with an older or even a non-string version is simply answered.
TEST_F(ServerTest, GenerationRefusals) {
  expectExchanges(*this, {
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2025-11-25","supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"]}}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"1999-01-01","supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"]}}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"missing _meta io.modelcontextprotocol/clientCapabilities"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})",
       R"({"jsonrpc":"2.0","id":4,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":7}}})",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"},
  });
}

// Parse failures and non-object requests are answered with id null. A batch of notifications gets
// no output at all, and a batch that mixes notifications with requests is answered only for the
// requests. Member names are matched without regard to case. A wrong `jsonrpc` is answered only
// when the request carries an id. Invalid UTF-8 anywhere fails the whole message, while a lone
// escaped surrogate becomes U+FFFD.
TEST_F(ServerTest, MalformedMessagesAndBatches) {
  expectExchanges(*this, {
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"empty batch"}})"},
      {"[1]", R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}}])"},
      {"[{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"42", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})"},
      {R"([{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"}])", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","id":"b","method":"nope"}])",
       R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":"b","error":{"code":-32601,"message":"method not found: nope"}}])"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"","method":"ping"})", R"({"jsonrpc":"2.0","id":"","result":{}})"},
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", R"({"jsonrpc":"2.0","id":0,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {R"({"JSONRPC":"2.0","Id":7,"METHOD":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"jsonrpc":"1.0","id":9,"method":"ping"})", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})"},
      {R"({"jsonrpc":"1.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":""})", R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"params must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":null})", R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping","params":[1]})", ""},
      // JSON text is UTF-8: a byte that is not is no JSON, wherever it stands.
      {"{\"jsonrpc\":\"2.0\",\"id\":\"\xfe\",\"method\":\"ping\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"\xed\xa0\x80\"}}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\",\"method\":\"ping\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"ping\"}]",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\xa9\\ud800\",\"method\":\"ping\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\xa9\xef\xbf\xbd\",\"result\":{}}"},
  });
}

// `statusOf` maps the first response of a reply to an HTTP status. A single message that fails to
// parse or is malformed gives 400, a newer-generation method that does not exist gives 404, and
// errors inside a well-formed request, such as an unknown tool or resource, stay at 200. Text that
// opens as a batch gets 200 even when it does not parse.
TEST_F(ServerTest, ErrorStatusesForHTTP) {
  CallContext context;
  struct Case {
    std::string Message;
    int Status;
  } cases[] = {
      {"{", 400},
      {"[]", 200},
      {"[{", 200},
      {"42", 400},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 400},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})", 400},
      {newer("1", "ping"), 404},
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})", 400},
      {older("1", "tools/call", R"({"name":"nope"})"), 200},
      {older("1", "resources/read", R"({"uri":"nope"})"), 200},
      {older("1", "ping"), 200},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"\xfe\",\"method\":\"ping\"}", 400},
  };
  for (const Case& c : cases) {
    // The same context is reused for every case, and each case must yield a reply.
    std::optional<Reply> reply = Server.handle(context, c.Message);
    ASSERT_TRUE(reply.has_value()) << c.Message;
    EXPECT_EQ(statusOf(reply->Responses.front()), c.Status) << c.Message;
  }
}

// An unknown tool is a protocol error. A tool's own failure and missing arguments both become
// `isError` results, the latter without running the function. Extra arguments are accepted. A list
// result appears only as indented text, an object result also as `structuredContent`, and
// non-object arguments reach the tool as an empty object.
TEST_F(ServerTest, ToolCalls) {
  expectExchanges(*this, {
      {older("1", "tools/call", R"({"name":"nope"})"),
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown tool \"nope\""}})"},
      {older("2", "tools/call", R"({"name":"fail"})"),
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"it went wrong","type":"text"}],"isError":true}})"},
      {older("3", "tools/call", R"({"name":"needs","arguments":{"ruleset":null}})"),
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"missing required argument(s): entity, ruleset","type":"text"}],"isError":true}})"},
      {older("4", "tools/call", R"({"name":"needs","arguments":{"ruleset":"r","entity":"e","extra":1}})"),
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"text":"called","type":"text"}]}})"},
      {older("5", "tools/call", R"({"name":"list"})"),
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"text":"[\n  1\n]","type":"text"}]}})"},
      {older("6", "tools/call", R"({"name":"echo","arguments":{"b":"x"}})"),
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"text":"{\n  \"a\": \"\\u003ca\\u0026b\\u003e\",\n  \"given\": {\n    \"b\": \"x\"\n  },\n  \"z\": 1.5\n}","type":"text"}],"structuredContent":{"a":"<a&b>","given":{"b":"x"},"z":1.5}}})"},
      {older("7", "tools/call", R"({"name":"echo","arguments":[1]})"),
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"{\n  \"a\": \"\\u003ca\\u0026b\\u003e\",\n  \"given\": {},\n  \"z\": 1.5\n}","type":"text"}],"structuredContent":{"a":"<a&b>","given":{},"z":1.5}}})"},
  });
  // Only id 4 ran. Id 3 was refused at the argument check before the function was called.
  EXPECT_EQ(NeedsCalls, 1);
}

// An empty or non-string required argument counts as missing, and the prompt function's own error
// is answered with -32602.
TEST_F(ServerTest, PromptRefusals) {
  expectExchanges(*this, {
      {older("1", "prompts/get", R"({"name":"nope"})"),
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown prompt \"nope\""}})"},
      {older("2", "prompts/get", R"({"name":"greet","arguments":{"name":""}})"),
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"prompt greet needs the argument \"name\""}})"},
      {older("3", "prompts/get", R"({"name":"greet","arguments":{"name":5}})"),
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"prompt greet needs the argument \"name\""}})"},
      {older("4", "prompts/get", R"({"name":"greet","arguments":{"name":"nobody"}})"),
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"nobody is no one"}})"},
  });
}

TEST_F(ServerTest, AToolThatThrowsIsAnsweredAndTheServerGoesOn) {
  // The throwing call is answered with -32603 and the next line is still served from the same
  // stream.
  std::string out = serve(older("1", "tools/call", R"({"name":"boom"})") + "\n" + older("2", "ping") + "\n");
  EXPECT_EQ(out,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal error in tools/call"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"result":{}})"
            "\n");
  EXPECT_EQ(Log, "mcp: tools/call panicked: kaput\n");
}

TEST_F(ServerTest, StandardStreamLines) {
  // Blank lines, CR LF line ends and a last line without a line feed.
  std::string out = serve("\n   \n\t\r\n" + older("1", "ping") + "\r\n" + older("2", "ping"));
  EXPECT_EQ(out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  // A line far beyond any buffer is read whole.
  std::string big(3 << 20, 'x');
  out = serve(older("3", "prompts/get", R"({"name":"greet","arguments":{"name":")" + big + "\"}}") + "\n");
  EXPECT_NE(out.find("hello " + big), std::string::npos);
}

TEST_F(ServerTest, TheAnswerToOneMessageIsBounded) {
  // The 1000-byte pad appears twice in the answer, once in the text content and once in
  // `structuredContent`. That makes the answer well over 1000 bytes.
  const std::string call = older("1", "tools/call", R"({"name":"echo","arguments":{"pad":")" + std::string(1000, 'p') + "\"}}");
  CallContext context;
  // The unbounded answer, used as the yardstick for the limits set below.
  const std::string callAnswer = *Server.handleText(context, call);
  const std::string leftOut =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"the answer to this request is left out: it would take the answer to this message beyond )";
  // The error given to a request with an id that comes after the limit is reached, and that was
  // therefore never run.
  auto notCarriedOut = [](const std::string& id, size_t limit) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"error":{"code":-32000,"message":"not carried out: the answer to this message has reached its limit of )" +
           std::to_string(limit) + R"( bytes; send this request again in another message"}})";
  };
  const std::string needs = older("7", "tools/call", R"({"name":"needs","arguments":{"ruleset":"r","entity":"e"}})");
  const std::string needsNotification =
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"needs","arguments":{"ruleset":"r","entity":"e"}}})";

  // Two answers and far less than a third fill the limit; the third is carried out but left
  // out, and nothing after it is carried out: requests with an id are told so, notifications
  // are dropped, and what is no request is answered as always.
  size_t limit = 1 + 2 * (callAnswer.size() + 1) + 1000;
  Server.MaxAnswerBytes = limit;
  // Six elements: three echo calls, a `needs` request, a `needs` notification and a bare 1, which
  // is no request.
  std::string out = serve("[" + call + "," + call + "," + call + "," + needs + "," + needsNotification + ",1]\n");
  EXPECT_EQ(out, "[" + callAnswer + "," + callAnswer + "," + leftOut + std::to_string(limit) +
                     R"( bytes; the request was carried out"}},)" + notCarriedOut("7", limit) +
                     R"(,{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}}])"
                     "\n");
  // The extra byte is the line feed that `Serve` adds.
  EXPECT_LE(out.size(), limit + 1);
  // Neither `needs` element ran, since both came after the limit was reached.
  EXPECT_EQ(NeedsCalls, 0);

  // A single message whose answer is larger than the limit, on every path.
  Server.MaxAnswerBytes = callAnswer.size() - 1;
  std::string tooLarge = leftOut + std::to_string(callAnswer.size() - 1) + R"( bytes; the request was carried out"}})";
  EXPECT_EQ(serve(call + "\n"), tooLarge + "\n");
  // `handleOne` and `handle` apply the same limit as `Serve`.
  std::optional<Response> one = Server.handleOne(context, call);
  ASSERT_TRUE(one);
  EXPECT_EQ(encode(*one), tooLarge);
  std::optional<Reply> reply = Server.handle(context, "[" + call + "," + needs + "]");
  ASSERT_TRUE(reply);
  EXPECT_EQ(encode(*reply), "[" + tooLarge + "," + notCarriedOut("7", callAnswer.size() - 1) + "]");
  // The limit holds the answer as it is written: the escaped form of event streams is longer.
  Server.MaxAnswerBytes = callAnswer.size();
  EXPECT_EQ(Server.handleText(context, call), callAnswer);
  EXPECT_EQ(Server.handleText(context, call, true),
            leftOut + std::to_string(callAnswer.size()) + R"( bytes; the request was carried out"}})");
  EXPECT_EQ(NeedsCalls, 0);
  // A limit below the least is taken as the least.
  Server.MaxAnswerBytes = 10;
  // A ping answer is longer than 10 bytes and is still sent whole.
  EXPECT_EQ(Server.handleText(context, older("2", "ping")), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

/// The answer to a batch, as JSON: its responses in order.
List batchAnswerOf(const std::string& text) {
  Result<Value> parsed = ParseJSON(text);
  if (!parsed.ok() || !parsed->isList()) return {};
  return *parsed->asList();
}

// However many elements a batch has, and whatever they are, its whole answer stays within the
// limit on every way out, each response held before it is kept; the requests that find no room
// are answered together by one last error that names where they begin.
TEST_F(ServerTest, TheWholeAnswerOfABatchStaysWithinTheLimit) {
  constexpr size_t kLimit = 4096;
  Server.MaxAnswerBytes = kLimit;
  // 100000 elements, none of them a request, so each would be answered with an error and none runs
  // anything.
  std::string zeros = "[0";
  for (int i = 1; i < 100000; ++i) zeros += ",0";
  zeros += "]";
  // 2000 `needs` calls, each of which runs the tool once if it is reached.
  std::string calls = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) calls += ",";
    calls += older(std::to_string(i), "tools/call", R"({"name":"needs","arguments":{"ruleset":"r","entity":"e"}})");
  }
  calls += "]";
  const std::string limitReached = "the answer to this message has reached its limit of 4096 bytes; the requests of "
                                   "this batch from its element ";
  const std::string noneCarriedOut = " on are not answered, and none of them was carried out; send them again in "
                                     "another message";

  // Each message goes four ways: `handleText` plain, `handleText` escaped, `serve`, and `handle`
  // then `encode`. All four must obey the limit.
  for (const std::string* message : {&zeros, &calls}) {
    int before = NeedsCalls;
    int carriedOutInAll = 0;
    size_t held = 0;
    CallContext context;
    // Counts every byte the server asks to hold and never refuses, so the check below can compare
    // it with what was kept.
    context.HoldAnswer = [&held](size_t bytes) {
      held += bytes;
      return true;
    };
    std::vector<std::string> answers = {*Server.handleText(context, *message),
                                        *Server.handleText(context, *message, true)};
    // Only the two `handleText` calls are covered by this count; the later `serve` and `handle`
    // calls are not.
    size_t heldByText = held;
    std::string served = serve(*message + "\n");
    // Drops the line feed that `Serve` writes.
    answers.push_back(served.substr(0, served.size() - 1));
    answers.push_back(encode(*Server.handle(context, *message)));
    EXPECT_GE(heldByText, answers[0].size() + answers[1].size()) << "every byte kept is held first";
    for (const std::string& answer : answers) {
      EXPECT_LE(answer.size(), kLimit);
      List responses = batchAnswerOf(answer);
      ASSERT_GT(responses.size(), 2u) << answer;
      const Object& last = responses.back().asObject();
      ASSERT_NE(last.Get("id"), nullptr);
      EXPECT_TRUE(last.Get("id")->isNull());
      const std::string& said = last.obj("error")->str("message");
      // The closing error names the first unanswered element as the number of responses. With 40
      // responses, 39 are answered, so elements are counted from one and the first unanswered one
      // is element 40.
      std::string at = std::to_string(responses.size());
      if (message == &zeros) {
        EXPECT_EQ(said, "not carried out: " + limitReached + at + noneCarriedOut) << answer;
        continue;
      }
      // The call whose answer did not fit was carried out; none after it was.
      EXPECT_TRUE(said == "not carried out: " + limitReached + at + noneCarriedOut ||
                  said == limitReached + at + " on are not answered: element " + at +
                              " was carried out, the rest were not; send the rest again in another message")
          << said;
      // Counts the element named in the closing error if it ran, plus every answered element that
      // ran, including those left out whose requests were carried out.
      int carriedOut = said.find("was carried out") != std::string::npos ? 1 : 0;
      for (const Value& response : responses) {
        const Object& r = response.asObject();
        if (r.has("result") || r.obj("error")->str("message").ends_with("the request was carried out")) ++carriedOut;
      }
      EXPECT_GT(carriedOut, 1);
      carriedOutInAll += carriedOut;
    }
    if (message == &calls) {
      // Every run of `needs` across the four paths must be accounted for by the answers.
      EXPECT_EQ(NeedsCalls - before, carriedOutInAll);
    }
  }

  // With no room left to hold answers, the rest of a batch is answered by that one error too.
  size_t room = 1500;
  CallContext context;
  // Grants holds until 1500 bytes are used up and then refuses. The refusal ends the batch with
  // the "holds as many answers" error rather than the limit error.
  context.HoldAnswer = [&room](size_t bytes) {
    if (bytes > room) return false;
    room -= bytes;
    return true;
  };
  std::string answer = *Server.handleText(context, zeros);
  EXPECT_LE(answer.size(), 1500u);
  List responses = batchAnswerOf(answer);
  ASSERT_GT(responses.size(), 2u) << answer;
  EXPECT_EQ(responses.back().asObject().obj("error")->str("message"),
            "not carried out: the server holds as many answers as it may; the requests of this batch from its element " +
                std::to_string(responses.size()) + " on are not answered, and none of them was carried out; send them "
                "again later")
      << answer;

  // A single request whose answer, and even the error in its place, would not fit (its id is long).
  std::string id = "\"" + std::string(5000, 'i') + "\"";
  std::string read = older(id, "resources/read", R"({"uri":"test://a"})");
  std::string leftOut = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"the answer to this request is left out: it would take the answer to this message beyond 4096 bytes; the request was carried out"}})";
  CallContext single;
  EXPECT_EQ(Server.handleText(single, read), leftOut);
  EXPECT_EQ(serve(read + "\n"), leftOut + "\n");
  EXPECT_EQ(encode(*Server.handleOne(single, read)), leftOut);
}

TEST_F(ServerTest, ALargeMessageGivesItsMemoryBack) {
  int returned = 0;
  // Counts the calls the server makes to give memory back after handling a large message or a
  // large answer.
  Server.ReturnMemory = [&returned] { ++returned; };
  CallContext context;
  // Small messages on both paths must not trigger a return.
  serve(older("1", "ping") + "\n");
  EXPECT_TRUE(Server.handleText(context, older("1", "ping")));
  EXPECT_EQ(returned, 0);

  // A message of more than a mebibyte, then one whose answer is that large.
  std::string batch = "[" + older("1", "ping");
  while (batch.size() < kReturnMemoryAfterBytes) batch += "," + older("1", "ping");
  batch += "]";
  serve(batch + "\n");
  EXPECT_EQ(returned, 1);
  EXPECT_TRUE(Server.handleText(context, batch));
  EXPECT_EQ(returned, 2);
  std::string big(kReturnMemoryAfterBytes, 'x');
  std::string prompt = older("2", "prompts/get", R"({"name":"greet","arguments":{"name":")" + big + "\"}}");
  // The prompt answer is large, and the ping after it is small. The count rises by one only, from
  // the prompt.
  serve(prompt + "\n" + older("3", "ping") + "\n");
  EXPECT_EQ(returned, 3);
  // handle leaves its values to the caller, who frees them.
  EXPECT_TRUE(Server.handle(context, batch));
  EXPECT_EQ(returned, 3);
}

TEST_F(ServerTest, ServeStopsAtTheFirstFailedWrite) {
  std::istringstream in(older("1", "ping") + "\n" + older("2", "ping") + "\n");
  std::ostringstream out;
  // The output stream starts failed, so the very first write fails.
  out.setstate(std::ios::badbit);
  Status status = Server.Serve(in, out);
  EXPECT_FALSE(status.ok());
  std::string rest;
  std::getline(in, rest);
  // Proves the second line was never read after the first answer's write failed.
  EXPECT_EQ(rest, older("2", "ping"));  // the loop ended before reading on
}

TEST_F(ServerTest, RegistrationKeepsFirstPlaceAndReplacesTheRecord) {
  // Re-adding `text` keeps its position second among six tools and takes the new description. No
  // seventh tool appears.
  Server.addTool({"text", "New", "Replaced.", Value(), true, nullptr});
  std::vector<Tool> tools = Server.tools();
  ASSERT_EQ(tools.size(), 6u);
  EXPECT_EQ(tools[0].Name, "echo");
  EXPECT_EQ(tools[1].Name, "text");
  EXPECT_EQ(tools[1].Description, "Replaced.");
}

TEST(BareServerTest, CapabilitiesFollowWhatIsRegistered) {
  // With nothing registered but the default logging, only tools are offered. The false form has
  // logging, like the older `initialize` answer, and the true form has extensions, like newer
  // discovery. A resource template adds resources, with `subscribe` false in the older form.
  Server server("bare", "1");
  EXPECT_EQ(writeJSON(server.capabilities(false)), R"({"tools":{"listChanged":false},"logging":{}})");
  EXPECT_EQ(writeJSON(server.capabilities(true)),
            R"({"tools":{"listChanged":false},"resources":{"listChanged":false},"extensions":{}})");
  server.addResourceTemplate({"a://{b}", "b", "", "", ""});
  EXPECT_EQ(writeJSON(server.capabilities(false)),
            R"({"tools":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},"logging":{}})");

  CallContext context;
  // No completion function is set, so `completion/complete` does not exist on this server.
  std::optional<Reply> reply = server.handle(
      context, R"({"jsonrpc":"2.0","id":1,"method":"completion/complete","params":{}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(encode(*reply), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: completion/complete"}})");
  reply = server.handle(context, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_EQ(encode(*reply), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
  reply = server.handle(context, R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})");
  EXPECT_EQ(encode(*reply), R"({"jsonrpc":"2.0","id":3,"result":{"resources":[]}})");
}

TEST(EncodeTest, EventStreamMessagesEscapeMarkup) {
  Notification n{"x", Value::string("<&>")};
  EXPECT_EQ(encode(n, true), R"({"jsonrpc":"2.0","method":"x","params":"\u003c\u0026\u003e"})");
  EXPECT_EQ(encode(n, false), R"({"jsonrpc":"2.0","method":"x","params":"<&>"})");
}

// A message whose answer cannot be made (here the bound of its work throws, as an
// allocation may) is answered "internal error", the server's log says what was
// caught, and the next message is served.
TEST_F(ServerTest, AnAnswerThatCannotBeMadeIsLoggedAndTheNextServed) {
  int messages = 0;
  // Throws on the first message only. Every later message gets no bound (nullptr) and is answered
  // normally.
  Server.BoundMessage = [&messages](std::stop_token, bool) -> std::shared_ptr<void> {
    if (messages++ == 0) throw std::bad_alloc();
    return nullptr;
  };
  std::string out = serve(older("1", "ping") + "\n" + older("2", "ping") + "\n");
  // The log names the exception's `what()` text.
  EXPECT_EQ(Log, "mcp: the answer to a message on the standard streams panicked: std::bad_alloc\n");
  EXPECT_EQ(out, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"internal error"}})" "\n"
                 R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
}

}  // namespace
}  // namespace pelg::mcp
