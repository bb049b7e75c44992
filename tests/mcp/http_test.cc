#include "mcp/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "mcp/http_checks.h"
#include "mcp/http_routes.h"
#include "http_client.h"
#include "thread_waits.h"
#include "mcp/http_options.h"

namespace pelg::mcp {
namespace {

using testing::RawClient;
using testing::RawResponse;
using testing::request;
using namespace std::chrono_literals;

constexpr std::string_view kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

std::string jsonError(int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":")" + std::string(message) +
         "\"}}\n";
}

/// What a tool that waits to be released tells the test: how many calls began and ended.
class Gate {
 public:
  Value pass() {
    std::unique_lock lock(mu_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    ++returned_;
    changed_.notify_all();
    return Value::string("passed");
  }
  bool started(int calls) { return waitFor([&] { return started_ >= calls; }); }
  /// The calls begun so far.
  int startedNow() {
    std::lock_guard lock(mu_);
    return started_;
  }
  bool returned(int calls) { return waitFor([&] { return returned_ >= calls; }); }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  template <class Done>
  bool waitFor(Done done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), done);
  }
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0, returned_ = 0;
  bool open_ = false;
};

// A tool that works until its call is stopped or the test releases it, and says
// which (started, stopped) to the test.
struct StoppableTool {
  std::mutex Mu;
  std::condition_variable Changed;
  bool Started = false, Released = false, Stopped = false;

  void addTo(Server& server) {
    server.addTool({"stoppable", "", "Works until its call is stopped or the test releases it.", Value(), true,
                    [this](const Arguments&) -> Result<Value> {
                      std::stop_callback wake(toolCallStop(), [this] {
                        std::lock_guard inner(Mu);
                        Changed.notify_all();
                      });
                      std::unique_lock lock(Mu);
                      Started = true;
                      Changed.notify_all();
                      Changed.wait_for(lock, 60s, [this] { return Released || toolCallStop().stop_requested(); });
                      Stopped = toolCallStop().stop_requested();
                      Changed.notify_all();
                      return Value::string(Stopped ? "stopped" : "done");
                    }});
  }
  bool waitFor(const bool& flag, std::chrono::seconds limit) {
    std::unique_lock lock(Mu);
    return Changed.wait_for(lock, limit, [&] { return flag; });
  }
  void release() {
    std::lock_guard lock(Mu);
    Released = true;
    Changed.notify_all();
  }
};

/// A server with a few stand-in tools, served on a free loopback port. What the
/// server's hooks and tools write belongs to the fixture or to the hook itself,
/// never to the test's body: a connection's thread may call one after the body
/// has returned, since the server stops only as the fixture ends.
class HTTPTest : public ::testing::Test {
 public:
  HTTPTest() : Server("demo", "0.1") {
    Server.addTool({"echo", "", "Echoes.", Value(), true, [](const Arguments& arguments) -> Result<Value> {
                      return Value::string(arguments.str("text"));
                    }});
    Server.addTool({"mid", "", "A text of 256 KB.", Value(), true, [](const Arguments&) -> Result<Value> {
                      return Value::string(std::string(256 << 10, 'm'));
                    }});
    Server.addTool({"big", "", "A long text.", Value(), true, [](const Arguments&) -> Result<Value> {
                      return Value::string(std::string(1 << 20, 'x'));
                    }});
    Server.addTool({"wait", "", "Waits for the gate.", Value(), true,
                    [this](const Arguments&) -> Result<Value> { return Waiting.pass(); }});
  }
  ~HTTPTest() override {
    Waiting.open();
    Stoppable.release();
    stop();
  }

  /// Counts the server's gifts of memory back in MemoryReturns.
  void countMemoryReturns() {
    Server.ReturnMemory = [this] { ++MemoryReturns; };
  }

  void start(HTTPOptions options) {
    Result<std::unique_ptr<HTTPServer>> listening = HTTPServer::listen(Server, options, "127.0.0.1", "0");
    ASSERT_TRUE(listening.ok()) << listening.error().message();
    HTTP = std::move(*listening);
    std::string address = HTTP->address();
    Port = std::stoi(address.substr(address.rfind(':') + 1));
    Serving = std::thread([this] { Served = HTTP->serve(); });
  }
  void stop() {
    if (!HTTP) return;
    // Work left running past the deadline still uses the server: it ends first.
    bool idle = HTTP->shutdown(2s);
    for (int i = 0; i < 3000 && !idle; ++i) {
      std::this_thread::sleep_for(10ms);
      idle = HTTP->shutdown(0s);
    }
    Serving.join();
    HTTP.reset();
  }

  /// Whether the server comes to hold at least total bytes in flight.
  bool holdsInFlight(size_t total) {
    return test_support::eventually([&] { return HTTP->bytesInFlight() >= int64_t(total); });
  }

  /// Whether the server comes to hold at most total bytes in flight: an answer's
  /// bytes are let go once its write has ended, which may be after its client has
  /// read it all.
  bool letsGoInFlight(int64_t total = 0) {
    return test_support::eventually([&] { return HTTP->bytesInFlight() <= total; });
  }

  /// Sends the head of a JSON request that declares a body of length and asks
  /// to be let go on; whether it was (100 Continue).
  static bool sendContinuedHead(RawClient& client, size_t length) {
    client.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n");
    return client.readUntil("HTTP/1.1 100 Continue\r\n\r\n", 30s);
  }

  /// One request on a new connection, and its response.
  RawResponse exchange(const std::string& bytes) {
    RawClient client(Port);
    client.send(bytes);
    std::optional<RawResponse> response = client.response(bytes.starts_with("HEAD"));
    EXPECT_TRUE(response.has_value()) << bytes;
    return response.value_or(RawResponse{});
  }

  Gate Waiting;
  StoppableTool Stoppable;  // a test adds it to the server (addTo)
  std::atomic<int> MemoryReturns{0};
  pelg::mcp::Server Server;
  std::unique_ptr<HTTPServer> HTTP;
  std::thread Serving;
  Status Served;
  int Port = 0;
};

struct RefusalCase {
  const char* Name;
  std::string Bytes;
  int Status;
  std::string Body;            // the whole body, when not empty
  std::string Field = "";      // a field that must be present ...
  std::string Value = "";      // ... with this value
};

TEST_F(HTTPTest, RoutesAndRefusesInOrder) {
  HTTPOptions options;
  options.SSE = true;
  options.MaxBodyBytes = 100;
  options.Landing = "landing\n";
  start(options);
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::string exact = ping + std::string(100 - ping.size(), ' ');
  auto manyFields = [](int count) {
    std::vector<std::string> fields;
    for (int i = 0; i < count; ++i) fields.push_back("X-F" + std::to_string(i) + ": v");
    return fields;
  };
  std::string trailer;  // with the header's three fields, one more than a request may have
  for (int i = 0; i < 98; ++i) trailer += "X-T" + std::to_string(i) + ": v\r\n";
  const RefusalCase cases[] = {
      {"GET on the endpoint", request("GET", "/mcp", ""), 405, jsonError(-32600, "use POST"), "Allow", "POST"},
      {"DELETE on the endpoint", request("DELETE", "/mcp", ""), 405, jsonError(-32600, "use POST"), "Allow", "POST"},
      {"a method of its own", request("BREW", "/mcp", ""), 405, jsonError(-32600, "use POST"), "Allow", "POST"},
      {"text/plain", request("POST", "/mcp", ping, {"Content-Type: text/plain"}), 415,
       jsonError(-32600, "Content-Type must be application/json")},
      {"no Content-Type", request("POST", "/mcp", ping, {}), 415,
       jsonError(-32600, "Content-Type must be application/json")},
      {"a character set", request("POST", "/mcp", ping, {"Content-Type:  Application/JSON; charset=utf-8"}), 200,
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {"exactly the limit", request("POST", "/mcp", exact), 200, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {"one byte more", request("POST", "/mcp", exact + " "), 413,
       jsonError(-32600, "the request is larger than 100 bytes")},
      {"one byte more in chunks",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "32\r\n" + exact.substr(0, 50) + "\r\n33\r\n" + exact.substr(50) + " \r\n0\r\n\r\n",
       413, jsonError(-32600, "the request is larger than 100 bytes")},
      {"the limit in chunks",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "32\r\n" + exact.substr(0, 50) + "\r\n32\r\n" + exact.substr(50) + "\r\n0\r\n\r\n",
       200, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {"a message that is no JSON", request("POST", "/mcp", "{"), 400,
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"}}\n"},
      // Nothing is left once the body is trimmed: answered as any text that is no JSON.
      {"an empty body", request("POST", "/mcp", ""), 400,
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"}}\n"},
      {"a body of blanks", request("POST", "/mcp", " \r\n\t "), 400,
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"}}\n"},
      {"a batch that is no JSON", request("POST", "/mcp", "[{"), 200,
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"}}\n"},
      {"a notification", request("POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), 202, ""},
      {"a batch of notifications",
       request("POST", "/mcp", R"([{"jsonrpc":"2.0","method":"notifications/a"},{"jsonrpc":"2.0","method":"x"}])"), 202,
       ""},
      {"an unknown method", request("POST", "/mcp", R"({"jsonrpc":"2.0","id":2,"method":"nope"})"), 404,
       "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"method not found: nope\"}}\n"},
      {"an unknown tool",
       request("POST", "/mcp", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zz"}})"), 200,
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32602,\"message\":\"unknown tool \\\"zz\\\"\"}}\n"},
      {"an older version header that is not supported",
       request("POST", "/mcp", ping, {"Content-Type: application/json", "MCP-Protocol-Version: 1999-01-01"}), 400,
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"unsupported MCP-Protocol-Version "
       "1999-01-01\",\"data\":{\"requested\":\"1999-01-01\",\"supported\":[\"2026-07-28\",\"2025-11-25\",\"2025-06-18\","
       "\"2025-03-26\",\"2024-11-05\"]}}}\n"},
      {"a version header that is not UTF-8",
       request("POST", "/mcp", ping, {"Content-Type: application/json", "MCP-Protocol-Version: 2025-\xff\xfe"}), 400,
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"unsupported MCP-Protocol-Version "
       "2025-\xef\xbf\xbd\xef\xbf\xbd\",\"data\":{\"requested\":\"2025-\xef\xbf\xbd\xef\xbf\xbd\",\"supported\":"
       "[\"2026-07-28\",\"2025-11-25\",\"2025-06-18\",\"2025-03-26\",\"2024-11-05\"]}}}\n"},
      {"an older version header that is", 
       request("POST", "/mcp", ping, {"Content-Type: application/json", "MCP-Protocol-Version: 2025-06-18"}), 200,
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {"another path", request("POST", "/mcpx", ping), 404, "404 page not found\n"},
      {"a path below the endpoint", request("POST", "/mcp/", ping), 404, "404 page not found\n"},
      {"health", request("GET", "/health", "", {}), 200, "ok\n", "Content-Type", "text/plain; charset=utf-8"},
      {"healthz by POST", request("POST", "/healthz", "x", {}), 200, "ok\n"},
      {"the landing page", request("GET", "/", "", {}), 200, "landing\n", "Content-Type", "text/plain; charset=utf-8"},
      {"the landing page by POST", request("POST", "/", "", {}), 404, "404 page not found\n"},
      {"GET on /messages", request("GET", "/messages?sessionId=x", "", {}), 405, "use POST\n", "Allow", "POST"},
      {"POST on /sse", request("POST", "/sse", "", {}), 405, "use GET\n", "Allow", "GET"},
      {"a session never issued, before its body is checked",
       request("POST", "/messages?sessionId=0123", "x", {"Content-Type: text/plain"}), 404,
       "unknown or closed session: open /sse first\n"},
      // Too long for one field of the library's header container: the server goes on serving.
      {"a field of 64 KiB", request("GET", "/health", "", {"X-Pad: " + std::string(65535, 'a')}), 431,
       "431 Request Header Fields Too Large"},
      {"a field name of 64 KiB", request("GET", "/health", "", {std::string(65535, 'X') + ": 1"}), 431,
       "431 Request Header Fields Too Large"},
      {"a trailer field of 64 KiB",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "28\r\n" + ping + "\r\n0\r\nX-Pad: " + std::string(65535, 'a') + "\r\n\r\n",
       431, "431 Request Header Fields Too Large"},
      {"a trailer that does not end",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "28\r\n" + ping + "\r\n0\r\nX-Pad: " + std::string(1 << 20, 'a'),
       431, "431 Request Header Fields Too Large"},
      {"a header that does not end", "GET /health HTTP/1.1\r\nX-Pad: " + std::string(1 << 20, 'a'), 431,
       "431 Request Header Fields Too Large"},
      {"a hundred fields", request("GET", "/health", "", manyFields(99)), 200, "ok\n"},
      {"a hundred and one fields", request("GET", "/health", "", manyFields(100)), 431,
       "431 Request Header Fields Too Large"},
      {"a hundred and one fields with a trailer",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "28\r\n" + ping + "\r\n0\r\n" + trailer + "\r\n",
       431, "431 Request Header Fields Too Large"},
      {"no Host", "GET /health HTTP/1.1\r\n\r\n", 400, "400 Bad Request"},
      {"an empty Host", "GET /health HTTP/1.1\r\nHost:\r\n\r\n", 200, "ok\n"},
      {"two Hosts", "GET /health HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, "400 Bad Request"},
      {"two Hosts in HTTP/1.0", "GET /health HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400, "400 Bad Request"},
      {"no Host in HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n", 200, "ok\n"},
      {"health after them", request("GET", "/health", "", {}), 200, "ok\n"},
  };
  for (const RefusalCase& c : cases) {
    RawResponse response = exchange(c.Bytes);
    EXPECT_EQ(response.Status, c.Status) << c.Name;
    EXPECT_EQ(response.Body, c.Body) << c.Name;
    if (!c.Field.empty()) {
      EXPECT_EQ(response.field(c.Field), c.Value) << c.Name;
    }
  }

  RawResponse head = exchange(request("HEAD", "/", "", {}));
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.field("Content-Length"), "8");
}

TEST_F(HTTPTest, GuardsWithOriginsAndToken) {
  HTTPOptions options;
  options.Token = " s3cret\n";
  options.AllowedOrigins = {"https://App.example/"};
  start(options);
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::string ok = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
  auto with = [&](std::vector<std::string> fields) {
    fields.insert(fields.begin(), "Content-Type: application/json");
    return request("POST", "/mcp", ping, fields);
  };
  const RefusalCase cases[] = {
      {"no token", with({}), 401, jsonError(-32600, "a bearer token is required"), "WWW-Authenticate",
       "Bearer realm=\"pelg mcp\""},
      {"a wrong token", with({"Authorization: Bearer nope"}), 401, jsonError(-32600, "a bearer token is required")},
      {"a token with another scheme spelling", with({"Authorization: bearer s3cret"}), 401,
       jsonError(-32600, "a bearer token is required")},
      {"the token", with({"Authorization: Bearer s3cret"}), 200, ok},
      {"the token with blanks", with({"Authorization: Bearer   s3cret  "}), 200, ok},
      {"the token alone", with({"Authorization: s3cret"}), 200, ok},
      {"a foreign origin", with({"Authorization: Bearer s3cret", "Origin: https://evil.example"}), 403,
       jsonError(-32600, "origin not allowed: https://evil.example")},
      {"a foreign origin before the token", with({"Origin: https://evil.example"}), 403,
       jsonError(-32600, "origin not allowed: https://evil.example")},
      {"an allowed origin in other letters", with({"Authorization: Bearer s3cret", "Origin: https://app.EXAMPLE"}),
       200, ok, "Access-Control-Allow-Origin", "https://app.EXAMPLE"},
      {"a loopback origin to a loopback host",
       with({"Authorization: Bearer s3cret", "Origin: http://localhost:5173"}), 200, ok, "Vary", "Origin"},
      {"a loopback origin to another host name",
       with({"Authorization: Bearer s3cret", "Origin: http://localhost:5173", "Host: pelg.example:8765"}), 403,
       jsonError(-32600, "origin not allowed: http://localhost:5173")},
      {"a preflight without the token",
       request("OPTIONS", "/mcp", "", {"Origin: http://127.0.0.1:3000"}), 204, "", "Access-Control-Allow-Methods",
       "POST, GET, DELETE, OPTIONS"},
      {"an OPTIONS without an origin", request("OPTIONS", "/mcp", "", {"Authorization: Bearer s3cret"}), 405,
       jsonError(-32600, "use POST")},
      {"an origin that is not UTF-8", with({"Origin: http://a\xff\xfe.example"}), 403,
       jsonError(-32600, "origin not allowed: http://a\xef\xbf\xbd\xef\xbf\xbd.example")},
      {"health is not guarded", request("GET", "/health", "", {}), 200, "ok\n"},
  };
  for (const RefusalCase& c : cases) {
    RawResponse response = exchange(c.Bytes);
    EXPECT_EQ(response.Status, c.Status) << c.Name;
    EXPECT_EQ(response.Body, c.Body) << c.Name;
    if (!c.Field.empty()) {
      EXPECT_EQ(response.field(c.Field), c.Value) << c.Name;
    }
  }
  RawResponse preflight = exchange(request("OPTIONS", "/mcp", "", {"Origin: http://127.0.0.1:3000"}));
  EXPECT_EQ(preflight.field("Access-Control-Allow-Headers"),
            "Content-Type, Authorization, Accept, MCP-Protocol-Version, Mcp-Method, Mcp-Name, Mcp-Session-Id, "
            "Last-Event-ID");
  EXPECT_EQ(preflight.field("Access-Control-Max-Age"), "600");
  EXPECT_EQ(preflight.field("Access-Control-Expose-Headers"), "Mcp-Session-Id, WWW-Authenticate");
}

TEST_F(HTTPTest, ChecksTheNewerGenerationsHeaders) {
  start({});
  std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"},)" +
                     std::string(kMeta) + "}}";
  struct Case {
    const char* Name;
    std::vector<std::string> Fields;
    int Status;
    std::string Message;  // the error message, or "" for success
  };
  const Case cases[] = {
      {"all three headers", {"MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call", "Mcp-Name: echo"}, 200, ""},
      {"the name in base64", {"MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call", "Mcp-Name: =?base64?ZWNobw==?="},
       200, ""},
      {"no Mcp-Name", {"MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call"}, 400,
       "Header mismatch: the Mcp-Name header is required for tools/call"},
      {"another name", {"MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call", "Mcp-Name: =?base64?b3RoZXI=?="},
       400, R"(Header mismatch: Mcp-Name header value \"other\" does not match body value \"echo\")"},
      {"a name that is no base64", {"MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call", "Mcp-Name: =?base64?*?*?="},
       400, "Header mismatch: the Mcp-Name header is not valid"},
      {"no version header", {"Mcp-Method: tools/call", "Mcp-Name: echo"}, 400,
       R"(Header mismatch: MCP-Protocol-Version header value \"\" does not match body value \"2026-07-28\")"},
      {"another method", {"MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/list", "Mcp-Name: echo"}, 400,
       R"(Header mismatch: Mcp-Method header value \"tools/list\" does not match body value \"tools/call\")"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> fields = c.Fields;
    fields.insert(fields.begin(), "Content-Type: application/json");
    RawResponse response = exchange(request("POST", "/mcp", call, fields));
    EXPECT_EQ(response.Status, c.Status) << c.Name;
    if (c.Message.empty()) {
      EXPECT_NE(response.Body.find(R"("resultType":"complete")"), std::string::npos) << c.Name << response.Body;
    } else {
      EXPECT_EQ(response.Body, "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32020,\"message\":\"" + c.Message +
                                   "\"}}\n")
          << c.Name;
    }
  }
  // A list needs no name; the version without capabilities is the core's refusal.
  std::string list = R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{)" + std::string(kMeta) + "}}";
  EXPECT_EQ(exchange(request("POST", "/mcp", list,
                             {"Content-Type: application/json", "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/list"}))
                .Status,
            200);
  std::string bare = R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})";
  EXPECT_EQ(exchange(request("POST", "/mcp", bare)).Body,
            "{\"jsonrpc\":\"2.0\",\"id\":9,\"error\":{\"code\":-32602,\"message\":\"missing _meta "
            "io.modelcontextprotocol/clientCapabilities\"}}\n");
}

TEST_F(HTTPTest, KeepsConnectionsAliveAndAnswersExpectAfterTheChecks) {
  HTTPOptions options;
  options.Token = "t";
  start(options);
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  RawClient client(Port);
  for (int i = 0; i < 3; ++i) {
    client.send(request("POST", "/mcp", ping, {"Content-Type: application/json", "Authorization: Bearer t"}));
    std::optional<RawResponse> response = client.response();
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->Status, 200);
  }
  // Refused before the body: no 100 Continue, and the connection closes.
  RawClient refused(Port);
  refused.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
               "Content-Length: 41\r\n\r\n");
  std::optional<RawResponse> answer = refused.response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 401);
  EXPECT_TRUE(refused.closedWithin(30s));
  // Accepted: 100 Continue, then the answer once the body came.
  RawClient accepted(Port);
  accepted.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                "Authorization: Bearer t\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n");
  std::optional<RawResponse> goOn = accepted.response();
  ASSERT_TRUE(goOn);
  EXPECT_EQ(goOn->Status, 100);
  accepted.send(ping);
  std::optional<RawResponse> done = accepted.response();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Status, 200);
}

TEST_F(HTTPTest, DropsSlowBodiesWith408) {
  HTTPOptions options;
  options.ReadTimeout = 1s;
  start(options);
  RawClient client(Port);
  client.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"js");
  std::optional<RawResponse> response = client.response(false, 30s);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Status, 408);
  EXPECT_EQ(response->field("Connection"), "close");
  EXPECT_EQ(response->Body, jsonError(-32600, "the request body did not arrive within 1s"));
  EXPECT_TRUE(client.closedWithin(30s));
}

TEST_F(HTTPTest, ClosesSlowHeadersAndIdleConnections) {
  HTTPOptions options;
  options.HeaderTimeout = 1s;
  options.IdleTimeout = 1s;
  start(options);
  // Neither connection can close before its time-out, counted from after this.
  auto begun = std::chrono::steady_clock::now();
  RawClient slow(Port);
  slow.send("GET /health HTTP/1.1\r\nHost: x\r\n");
  RawClient idle(Port);
  idle.send(request("GET", "/health", "", {}));
  ASSERT_TRUE(idle.response());
  EXPECT_TRUE(slow.closedWithin(30s)) << "a header that does not end";
  EXPECT_TRUE(idle.closedWithin(30s)) << "a kept-alive connection with no next request";
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1s);
  EXPECT_EQ(slow.received(), "") << "no answer to half a header";
}

TEST_F(HTTPTest, TakesTheLongestTimeOutsWithoutOverflow) {
  HTTPOptions options;
  options.ReadTimeout = Seconds(9223372036);
  options.IdleTimeout = Seconds(9223372036);
  options.WriteTimeout = Seconds(9223372036);
  options.HeaderTimeout = Seconds(9223372036);
  options.KeepAlive = Seconds(9223372036);
  start(options);
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  RawClient client(Port);
  for (int i = 0; i < 2; ++i) {
    std::string bytes = request("POST", "/mcp", ping);
    client.send(bytes.substr(0, bytes.size() - 5));
    std::this_thread::sleep_for(50ms);
    client.send(bytes.substr(bytes.size() - 5));
    std::optional<RawResponse> response = client.response();
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->Status, 200);
  }
}

TEST_F(HTTPTest, ServesAnSSESession) {
  HTTPOptions options;
  options.SSE = true;
  options.MaxSSESessions = 2;
  options.KeepAlive = 1s;
  start(options);
  auto stream = std::make_unique<RawClient>(Port);
  stream->send(request("GET", "/sse", "", {}));
  std::optional<RawResponse> head = stream->response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->field("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->field("Cache-Control"), "no-cache");
  EXPECT_EQ(head->field("X-Accel-Buffering"), "no");
  ASSERT_TRUE(stream->readUntil("\n\n"));
  std::string received = stream->received();
  size_t start = received.find("event: endpoint\ndata: /messages?sessionId=");
  ASSERT_NE(start, std::string::npos) << received;
  std::string id = received.substr(start + 42, 32);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  stream->clear();

  RawResponse posted = exchange(
      request("POST", "/messages?sessionId=" + id,
              R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"echo","arguments":{"text":"<b>&"}}})"));
  EXPECT_EQ(posted.Status, 202);
  EXPECT_EQ(posted.Body, "Accepted");
  ASSERT_TRUE(stream->readUntil("\n\n"));
  EXPECT_NE(stream->received().find(
                "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"a\",\"result\":{\"content\":[{\"text\":\"\\u003cb\\u003e\\u0026\",\"type\":\"text\"}]}}\n\n"),
            std::string::npos)
      << stream->received();
  stream->clear();
  // A body of blanks is taken, and answered on the stream as a text that is no JSON.
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + id, " \r\n")).Status, 202);
  ASSERT_TRUE(stream->readUntil("invalid JSON"));
  EXPECT_NE(stream->received().find("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,"
                                    "\"message\":\"invalid JSON\"}}\n\n"),
            std::string::npos)
      << stream->received();
  stream->clear();
  ASSERT_TRUE(stream->readUntil(":\n\n", 30s)) << "a keep-alive comment";

  // A closed stream's session is gone.
  stream.reset();
  EXPECT_TRUE(test_support::eventually(
      [&] { return exchange(request("POST", "/messages?sessionId=" + id, "{}")).Status == 404; }));
}

// A full table of streams keeps no new client out: the stream whose client has
// gone longest without a sign (its opening, a message to its session) closes for it.
TEST_F(HTTPTest, AFullStreamTableClosesTheQuietestStream) {
  HTTPOptions options;
  options.SSE = true;
  options.MaxSSESessions = 3;
  start(options);
  RawClient first(Port), second(Port), third(Port);
  std::string firstID = openSSESession(first);
  std::string secondID = openSSESession(second);
  std::string thirdID = openSSESession(third);
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + firstID, ping)).Status, 202);
  // None of these clients reads from here on; a new one still gets a stream.
  RawClient fourth(Port);
  std::string fourthID = openSSESession(fourth);
  EXPECT_FALSE(fourthID.empty());
  EXPECT_TRUE(second.closedWithin(30s)) << "the quietest stream closes";
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + secondID, ping)).Status, 404);
  // So does a listen stream of the newer transport: the third, now the quietest, closes.
  std::string listen = R"({"jsonrpc":"2.0","id":5,"method":"subscriptions/listen","params":{)" + std::string(kMeta) + "}}";
  RawClient listener(Port);
  listener.send(request(
      "POST", "/mcp", listen,
      {"Content-Type: application/json", "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: subscriptions/listen"}));
  std::optional<RawResponse> listening = listener.response(true);
  ASSERT_TRUE(listening);
  EXPECT_EQ(listening->Status, 200);
  EXPECT_TRUE(third.closedWithin(30s));
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + thirdID, ping)).Status, 404);
  for (const std::string& kept : {firstID, fourthID}) {
    EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + kept, ping)).Status, 202) << kept;
  }
}

// A client address that holds the most streams gives up one of its own first.
TEST_F(HTTPTest, AFullStreamTableClosesAStreamOfTheBusiestAddress) {
  HTTPOptions options;
  options.SSE = true;
  options.MaxSSESessions = 3;
  start(options);
  auto open = [](RawClient& client) { EXPECT_FALSE(openSSESession(client).empty()); };
  RawClient quiet(Port, "127.0.0.1");
  std::string quietID = openSSESession(quiet);
  ASSERT_FALSE(quietID.empty());
  RawClient many1(Port, "127.0.0.2"), many2(Port, "127.0.0.2");
  open(many1);
  open(many2);
  RawClient other(Port, "127.0.0.3");
  open(other);
  EXPECT_TRUE(many1.closedWithin(30s)) << "the oldest stream of the address with the most";
  // The quietest of all, but of an address with one, is kept: its stream carries the answer.
  quiet.clear();
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + quietID, R"({"jsonrpc":"2.0","id":4,"method":"ping"})"))
                .Status,
            202);
  EXPECT_TRUE(quiet.readUntil("\"id\":4,", 30s)) << quiet.received();
}

TEST_F(HTTPTest, ListensWithAnAcknowledgementAndKeepAlives) {
  HTTPOptions options;
  options.KeepAlive = 1s;
  start(options);
  std::string listen = R"({"jsonrpc":"2.0","id":5,"method":"subscriptions/listen","params":{)" + std::string(kMeta) + "}}";
  RawClient client(Port);
  client.send(request("POST", "/mcp", listen,
                      {"Content-Type: application/json", "MCP-Protocol-Version: 2026-07-28",
                       "Mcp-Method: subscriptions/listen"}));
  std::optional<RawResponse> head = client.response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->field("Content-Type"), "text/event-stream");
  ASSERT_TRUE(client.readUntil("\n\n"));
  EXPECT_NE(client.received().find(
                "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/subscriptions/acknowledged\","
                "\"params\":{\"_meta\":{\"io.modelcontextprotocol/subscriptionId\":5},\"notifications\":{}}}\n\n"),
            std::string::npos)
      << client.received();
  client.clear();
  ASSERT_TRUE(client.readUntil(":\n\n", 30s));
  EXPECT_EQ(client.received().find("event:"), std::string::npos) << "only comments follow";
}

TEST_F(HTTPTest, DropsAStreamWhoseClientStopsReading) {
  HTTPOptions options;
  options.SSE = true;
  options.WriteTimeout = 1s;
  start(options);
  RawClient stream(Port);
  int small = 4096;
  setsockopt(stream.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string id = openSSESession(stream);
  ASSERT_FALSE(id.empty());
  // Each answer is a megabyte; the stream's reader takes none of them.
  std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big"}})";
  std::vector<std::thread> posters;
  for (int i = 0; i < 24; ++i) {
    posters.emplace_back([&] { exchange(request("POST", "/messages?sessionId=" + id, call)); });
  }
  for (std::thread& poster : posters) poster.join();
  bool gone = false;
  for (int i = 0; i < 1200 && !gone; ++i) {
    gone = exchange(request("POST", "/messages?sessionId=" + id, "{}")).Status == 404;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the session of a client that reads nothing is dropped";
}

TEST_F(HTTPTest, APosterThatLeavesGivesUpItsMessage) {
  HTTPOptions options;
  options.SSE = true;
  options.WriteTimeout = 120s;
  start(options);
  // The stream's reader reads nothing for now; the socket buffers fill, then the queue.
  RawClient stream(Port);
  stream.send(request("GET", "/sse", "", {}));
  ASSERT_TRUE(stream.readUntil("\n\n"));
  std::string received = stream.received();
  std::string id = received.substr(received.find("sessionId=") + 10, 32);
  auto call = [](int n) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"tools/call","params":{"name":"mid"}})";
  };
  // Post until the stream's queue is full and a poster waits for room: its
  // answer does not come. It leaves (resets its connection) and gives its message up.
  // (A client that closes, or only closes its sending side, leaves as well.)
  int givenUp = -1;
  for (int n = 0; n < 400 && givenUp < 0; ++n) {
    RawClient poster(Port);
    poster.send(request("POST", "/messages?sessionId=" + id, call(n)));
    if (std::optional<RawResponse> answer = poster.response(false, 2s)) {
      EXPECT_EQ(answer->Status, 202);
      continue;
    }
    givenUp = n;
    linger abrupt{1, 0};
    setsockopt(poster.fd(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  }
  ASSERT_GT(givenUp, 0) << "no poster had to wait";
  // The stream's is the one connection left once the server has seen the reset (and the
  // posters before it gone): only then may room open, or the poster would still take it.
  ASSERT_TRUE(test_support::eventually([&] { return HTTP->connections() == 1; })) << HTTP->connections();
  // Messages reach the stream in order: once the stream is read, the messages
  // before the one given up arrive, then the next one posted, and it never.
  RawClient next(Port);
  next.send(request("POST", "/messages?sessionId=" + id, call(givenUp + 1)));
  ASSERT_TRUE(stream.readUntil("\"id\":" + std::to_string(givenUp + 1) + ",", 60s));
  EXPECT_NE(stream.received().find("\"id\":" + std::to_string(givenUp - 1) + ","), std::string::npos);
  EXPECT_EQ(stream.received().find("\"id\":" + std::to_string(givenUp) + ","), std::string::npos);
  std::optional<RawResponse> answer = next.response(false, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 202);
}

TEST_F(HTTPTest, PostersWaitingForRoomHoldNoWorker) {
  HTTPOptions options;
  options.SSE = true;
  options.MaxWorkers = 2;
  options.WriteTimeout = 60s;
  start(options);
  RawClient stream(Port);
  std::string id = openSSESession(stream);
  ASSERT_FALSE(id.empty());
  stream.clear();
  auto call = [](int n) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"tools/call","params":{"name":"mid"}})";
  };
  // The stream's reader reads nothing: posters fill the socket, then the queue,
  // and then wait, more of them than there are workers.
  std::vector<std::unique_ptr<RawClient>> waiting;
  int posted = 0;
  for (; posted < 400 && waiting.size() < 4; ++posted) {
    auto poster = std::make_unique<RawClient>(Port);
    poster->send(request("POST", "/messages?sessionId=" + id, call(posted)));
    if (!poster->response(false, 300ms)) waiting.push_back(std::move(poster));
  }
  ASSERT_EQ(waiting.size(), 4u) << "posters had to wait";
  // Another route still gets a worker.
  RawResponse ping = exchange(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  EXPECT_EQ(ping.Status, 200);
  // Once the stream is read, every waiting poster's message arrives and each is answered.
  // Posters that waited for room take it in no set order: read until every message is in.
  auto until = std::chrono::steady_clock::now() + 60s;
  for (int n = 0; n < posted; ++n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (!stream.readUntil("\"id\":" + std::to_string(n) + ",", std::max(left, 0ms))) break;
  }
  ASSERT_TRUE(stream.readUntil("\"id\":" + std::to_string(posted - 1) + ",", 60s));
  for (auto& poster : waiting) {
    std::optional<RawResponse> answer = poster->response(false, 30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 202);
  }
  for (int n = 0; n < posted; ++n) {
    EXPECT_NE(stream.received().find("\"id\":" + std::to_string(n) + ","), std::string::npos) << n;
  }
}

TEST_F(HTTPTest, BoundsOpenConnections) {
  HTTPOptions options;
  options.MaxConnections = 3;
  options.HeaderTimeout = 120s;
  options.IdleTimeout = 120s;
  start(options);
  std::string health = request("GET", "/health", "", {});
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawClient>(Port));
    open.back()->send(health);
    ASSERT_TRUE(open.back()->response()) << i;
  }
  // Each connection is idle once its answer is written and let go, which may come after
  // its client has read it.
  ASSERT_TRUE(letsGoInFlight()) << HTTP->bytesInFlight();
  // At the bound, a new client is served, and the connection idle the longest closes for it.
  open.push_back(std::make_unique<RawClient>(Port));
  open.back()->send(health);
  std::optional<RawResponse> fourth = open.back()->response();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->Status, 200);
  // Which of the three has been idle the longest is the server's to tell: each becomes idle once
  // its answer is written, which may come after the client read it and opened the next.
  auto closed = open.end();
  EXPECT_TRUE(test_support::eventually([&] {
    closed = std::find_if(open.begin(), open.end() - 1, [](auto& client) { return client->closedWithin(10ms); });
    return closed != open.end() - 1;
  }));
  ASSERT_NE(closed, open.end() - 1);
  open.erase(closed);
  // The others are still kept alive; now each has a call in hand.
  std::string wait = request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})");
  for (auto& client : open) client->send(wait);
  ASSERT_TRUE(Waiting.started(3));
  // With none idle, a new client is refused at once rather than left waiting.
  RawClient refused(Port);
  refused.send(health);
  std::optional<RawResponse> answer = refused.response(false, 30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 503);
  EXPECT_EQ(answer->Body, "503 Service Unavailable: too many open connections\n");
  EXPECT_TRUE(refused.closedWithin(10s));
  // The calls in hand are not disturbed.
  Waiting.open();
  for (auto& client : open) {
    std::optional<RawResponse> done = client->response();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Status, 200);
  }
}

TEST_F(HTTPTest, AnswersCallsLeftRunningAtTheShutdownDeadline) {
  start({});
  RawClient caller(Port);
  caller.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})"));
  ASSERT_TRUE(Waiting.started(1));
  EXPECT_FALSE(HTTP->shutdown(1s)) << "the call still runs";
  std::optional<RawResponse> answer = caller.response(false, 30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 503);
  EXPECT_EQ(answer->Body, jsonError(-32603, "the server shut down before the call ended"));
  EXPECT_TRUE(caller.closedWithin(10s));
  // The call ends later, with nothing left to answer.
  Waiting.open();
  ASSERT_TRUE(Waiting.returned(1));
  stop();
  EXPECT_TRUE(Served.ok());
}

TEST_F(HTTPTest, ShutsDownWithOpenStreams) {
  HTTPOptions options;
  options.SSE = true;
  start(options);
  RawClient stream(Port);
  stream.send(request("GET", "/sse", "", {}));
  ASSERT_TRUE(stream.readUntil("\n\n"));
  RawClient idle(Port);
  idle.send(request("GET", "/health", "", {}));
  ASSERT_TRUE(idle.response());
  // The open stream does not hold the shutdown until its deadline.
  auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(HTTP->shutdown(120s));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 60s);
  stop();
  EXPECT_TRUE(Served.ok());
  EXPECT_TRUE(stream.closedWithin(30s));
  EXPECT_TRUE(idle.closedWithin(30s));
}

// A body whose framing the server cannot tell must not be read as the next
// request: the connection closes after the refusal.
TEST_F(HTTPTest, RefusesTransferCodingsItCannotFrameAndCloses) {
  start({});
  std::string smuggled = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  struct {
    const char* Coding;
    int Status;
  } cases[] = {
      {"xchunked", 400},       {"identity", 400},          {"gzip", 400},
      {"chunked, gzip", 400},  {"\"chunked\"", 400},       {"chunked\r\nTransfer-Encoding: gzip", 400},
      {"gzip, chunked", 501},  {"chunked, chunked", 400},  {"chunked\r\nContent-Length: 34", 400},
  };
  for (const auto& c : cases) {
    RawClient client(Port);
    client.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: " +
                std::string(c.Coding) + "\r\n\r\n" + smuggled);
    std::optional<RawResponse> response = client.response();
    ASSERT_TRUE(response) << c.Coding;
    EXPECT_EQ(response->Status, c.Status) << c.Coding;
    EXPECT_EQ(response->field("Connection"), "close") << c.Coding;
    EXPECT_TRUE(client.closedWithin(30s)) << c.Coding;
    EXPECT_EQ(client.received(), "") << c.Coding << ": the body was run as a request";
  }
  // The final chunked coding alone is read as before.
  RawClient chunked(Port);
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  chunked.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: Chunked\r\n\r\n"
               "28\r\n" + ping + "\r\n0\r\n\r\n");
  std::optional<RawResponse> answer = chunked.response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
}

TEST_F(HTTPTest, BoundsTheBytesInFlightAcrossConnections) {
  HTTPOptions options;
  options.MaxBytesInFlight = 8192;
  start(options);
  auto padded = [](const char* tool, size_t size) {
    std::string call = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") + tool +
                       R"(","arguments":{"pad":")";
    return call + std::string(size - call.size() - 4, 'p') + "\"}}}";
  };
  // A call held at work keeps its request's bytes in flight.
  RawClient holder(Port);
  holder.send(request("POST", "/mcp", padded("wait", 6000)));
  ASSERT_TRUE(Waiting.started(1));
  RawResponse refused = exchange(request("POST", "/mcp", padded("echo", 3000)));
  EXPECT_EQ(refused.Status, 503);
  EXPECT_EQ(refused.Body, "503 Service Unavailable: the server holds too many requests and answers; try again later\n");
  EXPECT_EQ(refused.field("Connection"), "close");
  RawClient chunks(Port);
  chunks.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
              "bb8\r\n" + padded("echo", 3000) + "\r\n0\r\n\r\n");
  std::optional<RawResponse> chunkRefused = chunks.response();
  ASSERT_TRUE(chunkRefused);
  EXPECT_EQ(chunkRefused->Status, 503) << "a chunked body is counted as it arrives";
  // What fits is still served, and so is everything once the call is answered.
  EXPECT_EQ(exchange(request("GET", "/health", "", {})).Status, 200);
  Waiting.open();
  std::optional<RawResponse> held = holder.response();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Status, 200);
  // (Each fits beside the one before, which may not have let its bytes go yet.)
  EXPECT_EQ(exchange(request("POST", "/mcp", padded("echo", 3000))).Status, 200);
  EXPECT_EQ(exchange(request("POST", "/mcp", padded("echo", 4500))).Status, 200);
}

/// A batch of count calls of the tool, ids 0 to count - 1.
std::string batchOf(const char* tool, int count) {
  std::string batch = "[";
  for (int i = 0; i < count; ++i) {
    batch += (i > 0 ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":")" + tool + "\"}}";
  }
  return batch + "]";
}

const std::string kNoRoomLeftOut =
    "the answer to this request is left out: the server holds as many answers as it may; the request was carried out";
const std::string kNoRoomNotCarriedOut =
    "not carried out: the server holds as many answers as it may; send this request again later";

// An answer is held against the bytes in flight while it is built: once answers fill the
// bound, the rest of a message is answered with an error instead of being built.
TEST_F(HTTPTest, AnswersAreHeldAgainstTheBytesInFlight) {
  HTTPOptions options;
  options.MaxBytesInFlight = 600000;  // two answers of 256 KB, not three
  options.SSE = true;
  start(options);
  auto holds = [](const std::string& text, int id, const std::string& what) {
    return text.find("\"id\":" + std::to_string(id) + "," + what) != std::string::npos;
  };
  RawResponse batch = exchange(request("POST", "/mcp", batchOf("mid", 4)));
  EXPECT_EQ(batch.Status, 200);
  EXPECT_TRUE(holds(batch.Body, 0, "\"result\"") && holds(batch.Body, 1, "\"result\"")) << batch.Body.substr(0, 200);
  EXPECT_TRUE(holds(batch.Body, 2, "\"error\":{\"code\":-32000,\"message\":\"" + kNoRoomLeftOut + "\"}"));
  EXPECT_TRUE(holds(batch.Body, 3, "\"error\":{\"code\":-32000,\"message\":\"" + kNoRoomNotCarriedOut + "\"}"));
  EXPECT_LT(batch.Body.size(), size_t(options.MaxBytesInFlight));

  // A single answer beyond what may be held is left out (its call was carried out).
  ASSERT_TRUE(letsGoInFlight()) << HTTP->bytesInFlight();
  RawResponse single = exchange(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"big"}})"));
  EXPECT_EQ(single.Status, 200);
  EXPECT_EQ(single.Body, R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":")" + kNoRoomLeftOut + "\"}}\n");

  // The same on an event stream.
  RawClient stream(Port);
  std::string id = openSSESession(stream);
  ASSERT_FALSE(id.empty());
  stream.clear();
  // Every earlier answer let go: the open stream holds no more than the head it was opened with.
  const int64_t streamHolds = int64_t(request("GET", "/sse", "", {}).size());
  ASSERT_TRUE(letsGoInFlight(streamHolds)) << HTTP->bytesInFlight();
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + id, batchOf("mid", 4))).Status, 202);
  ASSERT_TRUE(stream.readUntil(kNoRoomNotCarriedOut, 30s));
  EXPECT_TRUE(holds(stream.received(), 1, "\"result\""));
  EXPECT_TRUE(holds(stream.received(), 2, "\"error\":{\"code\":-32000,\"message\":\"" + kNoRoomLeftOut + "\"}"));

  // Answers written let their bytes go.
  ASSERT_TRUE(letsGoInFlight(streamHolds)) << HTTP->bytesInFlight();
  RawResponse again = exchange(request("POST", "/mcp", batchOf("mid", 2)));
  EXPECT_EQ(again.Body.find(kNoRoomLeftOut), std::string::npos);
  EXPECT_TRUE(holds(again.Body, 1, "\"result\"")) << again.Body.substr(0, 200);
}

// Events wait on a stream's queue holding their bytes against the bound, until written.
TEST(HTTPRoutes, QueuedEventsHoldTheirBytes) {
  pelg::mcp::Server server("demo", "0.1");
  std::atomic<int> calls{0};
  server.addTool({"mid", "", "A text of 256 KB.", Value(), true, [&calls](const Arguments&) -> Result<Value> {
                    ++calls;
                    return Value::string(std::string(256 << 10, 'm'));
                  }});
  HTTPOptions options;
  options.SSE = true;
  HTTPRoutes routes(server, options);
  std::atomic<int64_t> held{0};
  routes.boundAnswers(held, 600000);
  Result<EventStream, HTTPReply> stream = routes.openSession("127.0.0.1");
  ASSERT_TRUE(stream.ok());
  std::stop_source stop;
  std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"mid"}})";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(routes.message(*stream->Queue, call, stop.get_token()).Waiting.empty());
  EXPECT_GT(held.load(), int64_t(2 * (256 << 10)));
  // The stream's client reads nothing: the third answer finds no room.
  EXPECT_TRUE(routes.message(*stream->Queue, call, stop.get_token()).Waiting.empty());
  std::optional<std::string> first = stream->Queue->pop();
  ASSERT_TRUE(first);
  EXPECT_GT(first->size(), size_t(256 << 10));
  {
    std::optional<QueuedEvent> writing = stream->Queue->take();
    ASSERT_TRUE(writing);
    EXPECT_GT(held.load(), int64_t(256 << 10)) << "an event being written still holds its bytes";
  }
  std::optional<std::string> third = stream->Queue->pop();
  ASSERT_TRUE(third);
  EXPECT_NE(third->find(kNoRoomLeftOut), std::string::npos) << third->substr(0, 200);
  EXPECT_EQ(held.load(), 0);
  // What a stream that ends leaves unwritten is let go.
  EXPECT_TRUE(routes.message(*stream->Queue, call, stop.get_token()).Waiting.empty());
  EXPECT_GT(held.load(), 0);
  routes.closeStream(*stream);
  EXPECT_EQ(held.load(), 0);

  // With the bound reached (by what others hold), a message is not carried out at all.
  Result<EventStream, HTTPReply> next = routes.openSession("127.0.0.1");
  ASSERT_TRUE(next.ok());
  held = 600000;
  EXPECT_TRUE(routes.message(*next->Queue, call, stop.get_token()).Waiting.empty());
  EXPECT_EQ(calls.load(), 4);
  std::optional<std::string> refused = next->Queue->pop();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32000,\"message\":\"" +
                          kNoRoomNotCarriedOut + "\"}}\n\n");
  EXPECT_EQ(held.load(), 600000);
  routes.closeStream(*next);
}

TEST_F(HTTPTest, GivesMemoryBackAfterALargeRequest) {
  std::atomic<int>& returned = MemoryReturns;
  countMemoryReturns();
  start({});
  EXPECT_EQ(exchange(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).Status, 200);
  EXPECT_EQ(returned, 0);
  std::string large = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                      std::string(kReturnMemoryAfterBytes, 'p') + "\"}}";
  EXPECT_EQ(exchange(request("POST", "/mcp", large)).Status, 200);
  for (int i = 0; i < 3000 && returned == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(returned, 1);
}

// A kept-alive connection whose next request has just arrived is not idle: it
// is never closed for a new connection with its request carried out and unanswered.
TEST_F(HTTPTest, ClosesNoConnectionWhoseRequestArrivedForRoom) {
  auto counted = std::make_shared<std::atomic<int>>(0);
  Server.addTool({"count", "", "Counts.", Value(), true, [counted](const Arguments&) -> Result<Value> {
                    ++*counted;
                    return Value::string("counted");
                  }});
  std::atomic<int>& calls = *counted;
  HTTPOptions options;
  options.MaxConnections = 2;
  start(options);
  std::atomic<bool> done{false};
  std::vector<std::thread> others;
  for (int i = 0; i < 3; ++i) {
    others.emplace_back([&] {
      while (!done) {
        RawClient other(Port);
        other.send(request("GET", "/health", "", {}));
        other.response(false, 2s);
      }
    });
  }
  std::string call = request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"count"}})");
  int answered = 0;
  auto client = std::make_unique<RawClient>(Port);
  for (int i = 0; i < 2000; ++i) {
    client->send(call);
    std::optional<RawResponse> response = client->response(false, 30s);
    if (response && response->Status == 200) {
      ++answered;
      if (response->field("Connection") != "close") continue;
    }
    client = std::make_unique<RawClient>(Port);
  }
  done = true;
  for (std::thread& other : others) other.join();
  EXPECT_EQ(calls, answered) << "calls carried out without an answer";
  EXPECT_GT(answered, 0);
}

// Connections that send only the start of a request cannot hold the bound:
// the one reading an unfinished head the longest is closed for a new one.
TEST_F(HTTPTest, PartialHeadsDoNotHoldTheConnectionBound) {
  HTTPOptions options;
  options.MaxConnections = 4;
  options.HeaderTimeout = 120s;
  options.IdleTimeout = 120s;
  start(options);
  std::vector<std::unique_ptr<RawClient>> partial;
  for (int i = 0; i < 3; ++i) {
    partial.push_back(std::make_unique<RawClient>(Port));
    partial.back()->send("POST /mcp HTTP/1.1\r\nHost: x\r\n");
  }
  RawClient busy(Port);
  busy.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})"));
  ASSERT_TRUE(Waiting.started(1));
  for (int round = 0; round < 3; ++round) {
    RawClient fresh(Port);
    fresh.send(request("GET", "/health", "", {}));
    std::optional<RawResponse> answer = fresh.response(false, 30s);
    ASSERT_TRUE(answer) << round;
    EXPECT_EQ(answer->Status, 200) << round;
    // A head is closed for it: at the first round one of the three, whichever the server saw
    // arrive first (their bytes come together); later, the new connection of a renewed head
    // may take the room itself. The closed ones are renewed, so the bound is held again.
    auto closedOne = [&] {
      return std::any_of(partial.begin(), partial.end(), [](auto& client) { return client->closedWithin(10ms); });
    };
    if (round == 0) {
      EXPECT_TRUE(test_support::eventually(closedOne));
    }
    for (auto& client : partial) {
      if (!client->closedWithin(10ms)) continue;
      client = std::make_unique<RawClient>(Port);
      client->send("POST /mcp HTTP/1.1\r\nHost: x\r\n");
    }
  }
  Waiting.open();
  std::optional<RawResponse> done = busy.response();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Status, 200) << "the call in hand is not disturbed";
}

// A request holds in flight what it sent, not what it declares.
TEST_F(HTTPTest, DeclaredLengthsHoldNoBytesInFlight) {
  HTTPOptions options;
  options.MaxBytesInFlight = 1 << 20;
  options.ReadTimeout = 120s;
  start(options);
  // Heads that declare the largest body and send none of it: each is let go on.
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<RawClient>(Port));
    EXPECT_TRUE(sendContinuedHead(*holders.back(), 4194304)) << i;
  }
  EXPECT_EQ(exchange(request("GET", "/health", "", {})).Status, 200);
  EXPECT_EQ(exchange(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).Status, 200);
}

// The texts of the shedding tests, sized against a bound of 1 MiB in flight: an
// unfinished head of four 60000-byte lines (about 240 KB), and a ping whose
// 150000 bytes need room that only shedding can give.
const std::string kPaddedHead = [] {
  std::string pad = "X-Pad: " + std::string(60000, 'a') + "\r\n";
  return "POST /mcp HTTP/1.1\r\nHost: x\r\n" + pad + pad + pad + pad;
}();
const std::string kPaddedPing =
    R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(150000, 'p') + "\"}}";

// Unfinished heads and bodies that hold the bytes in flight do not make a new
// request fail: the oldest of them is answered 503 and closed to make room.
TEST_F(HTTPTest, UnfinishedRequestsAreShedForANewOne) {
  HTTPOptions options;
  options.MaxBytesInFlight = 1 << 20;
  options.HeaderTimeout = 120s;
  options.ReadTimeout = 120s;
  start(options);
  std::string body = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 400000\r\n\r\n" +
                     std::string(240000, ' ');
  const std::string* sent[] = {&kPaddedHead, &kPaddedHead, &body, &kPaddedHead};
  std::vector<std::unique_ptr<RawClient>> holders;
  size_t total = 0;
  for (const std::string* bytes : sent) {
    holders.push_back(std::make_unique<RawClient>(Port));
    holders.back()->send(*bytes);
    // (Of a head, the parser may have taken its first lines already.)
    total += bytes->size() - 100;
    ASSERT_TRUE(holdsInFlight(total)) << total;
  }
  RawResponse served = exchange(request("POST", "/mcp", kPaddedPing));
  EXPECT_EQ(served.Status, 200);
  std::optional<RawResponse> shed = holders.front()->response(false, 30s);
  ASSERT_TRUE(shed) << "the oldest unfinished request makes room";
  EXPECT_EQ(shed->Status, 503);
  EXPECT_TRUE(holders.front()->closedWithin(30s));
  // A slow body is shed as a head is.
  RawResponse second = exchange(request("POST", "/mcp", kPaddedPing + std::string(250000, ' ')));
  EXPECT_EQ(second.Status, 200);
  EXPECT_TRUE(holders[1]->closedWithin(30s) || holders[2]->closedWithin(30s));
}

// Of the unfinished requests, those of the client address that holds the most are shed first.
TEST_F(HTTPTest, UnfinishedRequestsOfTheBusiestAddressAreShedFirst) {
  HTTPOptions options;
  options.MaxBytesInFlight = 1 << 20;
  options.HeaderTimeout = 120s;
  start(options);
  std::vector<std::unique_ptr<RawClient>> holders;
  size_t total = 0;
  for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.2"}) {
    holders.push_back(std::make_unique<RawClient>(Port, source));
    holders.back()->send(kPaddedHead);
    total += kPaddedHead.size() - 100;
    ASSERT_TRUE(holdsInFlight(total)) << total;
  }
  RawClient caller(Port, "127.0.0.3");
  caller.send(request("POST", "/mcp", kPaddedPing));
  std::optional<RawResponse> served = caller.response(false, 30s);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->Status, 200);
  std::optional<RawResponse> shed = holders[1]->response(false, 30s);
  ASSERT_TRUE(shed) << "the oldest of the address that holds the most";
  EXPECT_EQ(shed->Status, 503);
  // The oldest of all, but of an address that holds less, is kept: finished, it is answered.
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  holders[0]->send("Content-Type: application/json\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n" +
                   ping);
  std::optional<RawResponse> kept = holders[0]->response(false, 30s);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Status, 200) << kept->Body;
}

// Connections whose bodies arrive slowly cannot hold the connection bound:
// the one that has spent longest on its unfinished request is closed for a new one.
TEST_F(HTTPTest, SlowBodiesDoNotHoldTheConnectionBound) {
  HTTPOptions options;
  options.MaxConnections = 4;
  options.ReadTimeout = 120s;
  start(options);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>(Port));
    ASSERT_TRUE(sendContinuedHead(*slow.back(), 100)) << i;
    slow.back()->send("{");
  }
  RawClient busy(Port);
  busy.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})"));
  ASSERT_TRUE(Waiting.started(1));
  EXPECT_TRUE(test_support::eventually([&] {
    RawClient fresh(Port);
    fresh.send(request("GET", "/health", "", {}));
    std::optional<RawResponse> answer = fresh.response(false, 30s);
    return answer && answer->Status == 200;
  }));
  EXPECT_TRUE(test_support::eventually(
      [&] { return std::any_of(slow.begin(), slow.end(), [](auto& client) { return client->closedWithin(10ms); }); }));
  Waiting.open();
  std::optional<RawResponse> done = busy.response();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Status, 200) << "the call in hand is not disturbed";
}

// Memory is given back once the bytes held across connections fall after a
// high mark, though no request alone is large.
TEST_F(HTTPTest, GivesMemoryBackAfterManyRequestsFall) {
  std::atomic<int>& returned = MemoryReturns;
  countMemoryReturns();
  HTTPOptions options;
  options.MaxWorkBytes = int64_t{1} << 30;  // the three at work at once, none of them heavy
  start(options);
  std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait","arguments":{"pad":")" +
                     std::string(400000, 'p') + "\"}}}";
  std::vector<std::unique_ptr<RawClient>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::make_unique<RawClient>(Port));
    callers.back()->send(request("POST", "/mcp", call));
  }
  ASSERT_TRUE(Waiting.started(3));
  EXPECT_EQ(returned, 0);
  Waiting.open();
  for (auto& caller : callers) {
    std::optional<RawResponse> answer = caller->response(false, 30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 200);
  }
  EXPECT_TRUE(test_support::eventually([&] { return returned > 0; }));
}

/// A client at the source address that asks for answers of four mebibytes and reads none of them.
std::unique_ptr<RawClient> unreadBigAnswers(int port, const char* source) {
  auto client = std::make_unique<RawClient>(port, source);
  int small = 4096;
  setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client->send(request("POST", "/mcp", batchOf("big", 4)));
  return client;
}

// Answers that an address leaves unread, far beyond its share of the bytes in flight, give
// way to the request of another address: a large request, and a batch whose answers need room.
TEST_F(HTTPTest, UnreadAnswersOfAnAddressBeyondItsShareGiveWay) {
  HTTPOptions options;
  options.MaxBytesInFlight = 10 << 20;
  options.WriteTimeout = 120s;
  start(options);
  std::string large =
      R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(3000000, 'p') + "\"}}";
  struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"a large request", request("POST", "/mcp", large)},
      {"a batch of answers", request("POST", "/mcp", batchOf("mid", 12))},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<RawClient>> unread;
    for (int i = 0; i < 2; ++i) {
      unread.push_back(unreadBigAnswers(Port, "127.0.0.2"));
      // Its answer is being written (an answer still being built cannot be closed).
      ASSERT_TRUE(unread.back()->readUntil("HTTP/1.1 200", 30s)) << c.Name;
    }
    ASSERT_TRUE(holdsInFlight(8 << 20)) << c.Name;
    RawClient caller(Port, "127.0.0.3");
    caller.send(c.Bytes);
    std::optional<RawResponse> answer = caller.response(false, 30s);
    ASSERT_TRUE(answer) << c.Name;
    EXPECT_EQ(answer->Status, 200) << c.Name << ": " << answer->Body.substr(0, 200);
    EXPECT_EQ(answer->Body.find("the server holds"), std::string::npos)
        << c.Name << ": " << answer->Body.substr(0, 300);
    // (The clients would see the close only once they read what the system still holds for them.)
    EXPECT_TRUE(test_support::eventually([&] { return HTTP->connections() <= 2; }))
        << c.Name << ": a connection with an unread answer is closed for it";
    unread.clear();
    ASSERT_TRUE(test_support::eventually([&] { return HTTP->bytesInFlight() < (1 << 20); })) << c.Name;
  }
}

// An address within its share sheds the unfinished requests of an address beyond it,
// though they began after its own.
TEST_F(HTTPTest, AnAddressWithinItsShareShedsNewerUnfinishedRequests) {
  HTTPOptions options;
  options.MaxBytesInFlight = 1 << 20;
  options.HeaderTimeout = 120s;
  options.ReadTimeout = 120s;
  start(options);
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(400000, 'p') + "\"}}";
  RawClient upload(Port, "127.0.0.3");
  upload.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 100000));
  size_t total = 100000;
  ASSERT_TRUE(holdsInFlight(total));
  std::vector<std::unique_ptr<RawClient>> newer;
  for (int i = 0; i < 3; ++i) {
    newer.push_back(std::make_unique<RawClient>(Port, "127.0.0.2"));
    newer.back()->send(kPaddedHead);
    total += kPaddedHead.size() - 100;
    ASSERT_TRUE(holdsInFlight(total)) << total;
  }
  upload.send(body.substr(100000));
  std::optional<RawResponse> answer = upload.response(false, 30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200) << answer->Body;
  std::optional<RawResponse> shed = newer.front()->response(false, 30s);
  ASSERT_TRUE(shed) << "the oldest of the newer heads makes room";
  EXPECT_EQ(shed->Status, 503);
}

// A liveness probe needs no room: it is answered whatever the bytes in flight hold.
TEST_F(HTTPTest, HealthIsAnsweredWhateverTheBoundHolds) {
  HTTPOptions options;
  options.MaxBytesInFlight = 8192;
  start(options);
  std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait","arguments":{"pad":")";
  call += std::string(7000 - call.size() - 4, 'p') + "\"}}}";
  RawClient holder(Port);
  holder.send(request("POST", "/mcp", call));
  ASSERT_TRUE(Waiting.started(1));
  ASSERT_TRUE(holdsInFlight(7000));
  // Heads too large for the room left.
  std::vector<std::string> padded = {"X-Pad: " + std::string(2000, 'a')};
  for (const char* path : {"/health", "/healthz"}) {
    RawResponse health = exchange(request("GET", path, "", padded));
    EXPECT_EQ(health.Status, 200) << path;
    EXPECT_EQ(health.Body, "ok\n") << path;
  }
  EXPECT_EQ(exchange(request("GET", "/", "", padded)).Status, 503) << "other routes still need room";
  Waiting.open();
  std::optional<RawResponse> held = holder.response();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Status, 200);
}

// A body holds the memory its pieces take, not only the bytes that came, and no room
// ahead of them for what its length declares: at most a piece more than came.
TEST_F(HTTPTest, ABodyHoldsTheRoomItsBufferTakes) {
  HTTPOptions options;
  options.ReadTimeout = 120s;
  start(options);
  RawClient upload(Port);
  upload.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2000000\r\n\r\n" +
              std::string(1100000, ' '));
  ASSERT_TRUE(holdsInFlight(1100000));
  // (A piece is at most a quarter of a mebibyte; the head and a read beside.)
  EXPECT_LE(HTTP->bytesInFlight(), int64_t(1100000 + (256 << 10) + (64 << 10)));
}

// A stream that reads is kept over one not read since it opened, whatever their addresses:
// streams of many addresses that read nothing do not close a client that reads.
TEST_F(HTTPTest, AFullStreamTableKeepsAStreamThatReads) {
  HTTPOptions options;
  options.SSE = true;
  options.MaxSSESessions = 3;
  start(options);
  RawClient reader(Port, "127.0.0.1");
  std::string id = openSSESession(reader);
  ASSERT_FALSE(id.empty());
  std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + id, ping)).Status, 202);
  ASSERT_TRUE(reader.readUntil("\"id\":7,"));
  // The reader's sign is an event noted written once its write has ended, which may come after
  // the reader has read it; the stream writes its events in turn, so one read after it proves it.
  std::string next = R"({"jsonrpc":"2.0","id":8,"method":"ping"})";
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + id, next)).Status, 202);
  ASSERT_TRUE(reader.readUntil("\"id\":8,"));
  // Streams that read nothing, each of its own address, opened since the reader's last sign.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<std::unique_ptr<RawClient>> quiet;
  for (const char* source : sources) {
    quiet.push_back(std::make_unique<RawClient>(Port, source));
    EXPECT_FALSE(openSSESession(*quiet.back()).empty()) << source;
  }
  // And a listen stream, whose acknowledgement is all it ever carries.
  std::string listen = R"({"jsonrpc":"2.0","id":5,"method":"subscriptions/listen","params":{)" + std::string(kMeta) + "}}";
  RawClient listener(Port, "127.0.0.6");
  listener.send(request(
      "POST", "/mcp", listen,
      {"Content-Type: application/json", "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: subscriptions/listen"}));
  ASSERT_TRUE(listener.readUntil("acknowledged"));
  EXPECT_TRUE(quiet[0]->closedWithin(30s) && quiet[1]->closedWithin(30s)) << "the quiet streams close first";
  // The stream that reads is kept: its stream carries the answer.
  reader.clear();
  EXPECT_EQ(exchange(request("POST", "/messages?sessionId=" + id, ping)).Status, 202);
  EXPECT_TRUE(reader.readUntil("\"id\":7,", 30s)) << "the stream that reads is kept";
}


// A small request whose work built much (by what its thread allocated) gives the freed
// memory back once it ends, as a heavy one does; one that built little does not.
TEST_F(HTTPTest, GivesMemoryBackAfterASmallCallThatBuiltMuch) {
  std::atomic<int>& returned = MemoryReturns;
  countMemoryReturns();
  // Each look finds that much more allocated than the one before: the work between two looks built it.
  struct Looks {
    std::atomic<uint64_t> Allocated{0};
    std::atomic<uint64_t> PerLook{0};
  };
  auto looks = std::make_shared<Looks>();
  Server.AllocatedOnThread = [looks] { return looks->Allocated += looks->PerLook.load(); };
  std::atomic<uint64_t>& perLook = looks->PerLook;
  start({});
  std::string echo = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})";
  struct {
    uint64_t Built;
    int Returned;
  } cases[] = {{uint64_t{32} << 20, 1}, {uint64_t{1} << 10, 0}};
  for (const auto& c : cases) {
    returned = 0;
    perLook = c.Built;
    RawResponse answer = exchange(request("POST", "/mcp", echo));
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(returned, c.Returned) << "built " << c.Built;
  }
}

TEST(HTTPChecks, LoopbackHostsAndOrigins) {
  struct { const char* Host; bool Loopback; } hosts[] = {
      {"localhost", true}, {"LocalHost", true}, {"127.0.0.1", true}, {"127.255.0.9", true}, {"::1", true},
      {"::ffff:127.0.0.1", true}, {"0.0.0.0", false}, {"10.0.0.1", false}, {"127.1", false},
      {"localhost.example", false}, {"::", false}, {"", false},
  };
  for (const auto& c : hosts) EXPECT_EQ(isLoopback(c.Host), c.Loopback) << c.Host;
  struct { const char* Value; const char* Host; } splits[] = {
      {"127.0.0.1:8765", "127.0.0.1"}, {"[::1]:80", "::1"}, {"[::1]", "::1"}, {"localhost", "localhost"}, {"::1", "::1"},
  };
  for (const auto& c : splits) EXPECT_EQ(hostOnly(c.Value), c.Host) << c.Value;
  EXPECT_TRUE(originAllowed("http://[::1]:3000", {}, "[::1]:8765"));
  EXPECT_FALSE(originAllowed("null", {}, "127.0.0.1:8765"));
  EXPECT_TRUE(originAllowed("null", {"*"}, "example.com"));
  EXPECT_TRUE(originAllowed("https://a.example", {"https://A.example//"}, "example.com"));
}

TEST(HTTPChecks, HeaderValuesAndDurations) {
  EXPECT_EQ(decodeHeaderValue("plain\tname ~"), "plain\tname ~");
  EXPECT_EQ(decodeHeaderValue("=?base64?w6k=?="), "\xc3\xa9");
  EXPECT_EQ(decodeHeaderValue("=?base64?" "?="), "") << "eleven bytes: the encoded form, empty";
  EXPECT_EQ(decodeHeaderValue("=?base64?" "="), "=?base64?" "=") << "ten bytes: the plain form";
  EXPECT_FALSE(decodeHeaderValue("caf\xc3\xa9"));
  EXPECT_FALSE(decodeHeaderValue("a\x01"));
  EXPECT_FALSE(decodeHeaderValue("=?base64?w6k?="));
  EXPECT_EQ(durationText(30s), "30s");
  EXPECT_EQ(durationText(150s), "2m30s");
  EXPECT_EQ(durationText(3600s), "1h0m0s");
  EXPECT_EQ(durationText(Seconds(9223372036)), "2562047h47m16s");
  TokenCheck none("  ");
  EXPECT_FALSE(none.enabled());
  TokenCheck token("abc");
  EXPECT_TRUE(token.accepts("Bearer abc"));
  EXPECT_FALSE(token.accepts("Bearer abcd"));
  EXPECT_FALSE(token.accepts(""));
}

TEST(HTTPBytes, AnswersRawRequestsWithoutSockets) {
  Server server("demo", "0.1");
  HTTPOptions options;
  options.SSE = true;
  std::string answer = respondToBytes(
      server, options,
      "GET /health HTTP/1.1\r\nHost: x\r\n\r\nPOST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 40\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(answer.find("ok\n"), std::string::npos);
  EXPECT_NE(answer.find("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("event: endpoint\ndata: /messages?sessionId="), std::string::npos) << answer;
  EXPECT_NE(respondToBytes(server, options, "GARBAGE\r\n\r\n").find("400 Bad Request"), std::string::npos);
  // A field too long for the library's header container, in the header and in a trailer.
  std::string pad(65535, 'a');
  EXPECT_TRUE(respondToBytes(server, options, "GET /health HTTP/1.1\r\nX-Pad: " + pad + "\r\n\r\n")
                  .starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  std::string trailer =
      "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\n{}\r\n0\r\nX-Pad: " + pad + "\r\n\r\n";
  EXPECT_TRUE(respondToBytes(server, options, trailer).starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  // Bytes that arrive in pieces, cut inside the head, the body and a chunk's line, are read as the whole.
  std::string ping = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"
                     "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  std::string chunked = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "28\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n0\r\n\r\n";
  for (const std::string& whole : {ping, chunked}) {
    std::string expected = respondToBytes(server, options, whole);
    EXPECT_NE(expected.find("\"result\":{}"), std::string::npos) << expected;
    for (size_t size : {1, 2, 7, 30}) {
      std::vector<std::string_view> pieces;
      for (size_t at = 0; at < whole.size(); at += size) pieces.push_back(std::string_view(whole).substr(at, size));
      EXPECT_EQ(respondToBytes(server, options, pieces), expected) << size;
    }
    EXPECT_EQ(respondToBytes(server, options, std::vector<std::string_view>{std::string_view(whole).substr(0, 60)}), "")
        << "an unfinished request waits";
  }
}

const std::string kStoppableCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"stoppable"}})";

// A client that leaves is seen gone at once: with a reset, and with a close (here
// after it asked to be let go on, Expect: 100-continue).
TEST_F(HTTPTest, TheCallOfAClientThatLeftIsStopped) {
  StoppableTool& tool = Stoppable;
  tool.addTo(Server);
  start({});
  for (const char* way : {"reset", "expect"}) {
    {
      std::lock_guard lock(tool.Mu);
      tool.Started = tool.Stopped = false;
    }
    {
      RawClient caller(Port);
      if (std::string_view(way) == "reset") {
        caller.send(request("POST", "/mcp", kStoppableCall));
        ASSERT_TRUE(tool.waitFor(tool.Started, 30s)) << way;
        linger abrupt{1, 0};
        setsockopt(caller.fd(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
      } else {
        ASSERT_TRUE(sendContinuedHead(caller, kStoppableCall.size())) << way;
        caller.clear();
        caller.send(kStoppableCall);
        ASSERT_TRUE(tool.waitFor(tool.Started, 30s)) << way;
      }
    }  // the client goes away
    EXPECT_TRUE(tool.waitFor(tool.Stopped, 60s)) << way;
  }
  EXPECT_FALSE(toolCallStop().stop_possible()) << "no call runs on the test's thread";
}

// A client that closes its sending side once its request is sent is taken as gone, as
// the usual proxies take it: its call stops, and it is sent nothing, no interim answer
// that it did not ask for either.
TEST_F(HTTPTest, TheCallOfAClientThatOnlyStopsSendingIsStopped) {
  StoppableTool& tool = Stoppable;
  tool.addTo(Server);
  start({});
  RawClient caller(Port);
  caller.send(request("POST", "/mcp", kStoppableCall));
  ASSERT_TRUE(tool.waitFor(tool.Started, 30s));
  caller.closeSending();
  EXPECT_TRUE(tool.waitFor(tool.Stopped, 60s));
  EXPECT_TRUE(caller.closedWithin(60s));
  EXPECT_EQ(caller.received(), "") << "no answer, interim or final";
}

// A session lives as long as its stream: when the stream ends, the calls posted to it
// stop, and their posters are told that the session is gone.
TEST_F(HTTPTest, TheCallsOfASessionStopWhenItsStreamEnds) {
  StoppableTool& tool = Stoppable;
  tool.addTo(Server);
  HTTPOptions options;
  options.SSE = true;
  start(options);
  auto stream = std::make_unique<RawClient>(Port);
  std::string id = openSSESession(*stream);
  ASSERT_FALSE(id.empty());
  RawClient poster(Port);
  poster.send(request("POST", "/messages?sessionId=" + id, kStoppableCall));
  ASSERT_TRUE(tool.waitFor(tool.Started, 30s));
  stream.reset();  // the stream's client goes away; the poster stays
  EXPECT_TRUE(tool.waitFor(tool.Stopped, 60s));
  std::optional<RawResponse> answer = poster.response(false, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 404);
  EXPECT_EQ(answer->Body, "unknown or closed session: open /sse first\n");
}

TEST_F(HTTPTest, AGracefulShutdownLetsACallRunToItsEnd) {
  StoppableTool& tool = Stoppable;
  tool.addTo(Server);
  start({});
  RawClient caller(Port);
  caller.send(request("POST", "/mcp", kStoppableCall));
  ASSERT_TRUE(tool.waitFor(tool.Started, 30s));
  std::thread shuttingDown([&] { HTTP->shutdown(120s); });
  // Once the server has begun to shut down it takes no new client.
  EXPECT_TRUE(test_support::eventually([&] { return !RawClient(Port).connected(); }));
  tool.release();
  std::optional<RawResponse> answer = caller.response(false, 60s);
  shuttingDown.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  EXPECT_NE(answer->Body.find("done"), std::string::npos) << answer->Body;
  EXPECT_FALSE(tool.Stopped);
}

}  // namespace
}  // namespace pelg::mcp
