// The mcp command over HTTP: settings from the options and the environment,
// the listener, the serving task, and the shutdown on a signal.

#include "service/mcp_http.h"

#include <arpa/inet.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <thread>

#include "mcp/http_checks.h"
#include "mcp/http_server.h"
#include "platform/env_settings.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/output.h"
#include "service/mcp_command.h"
#include "service/mcp_workspace.h"

namespace pelg::service {

namespace {

constexpr std::string_view kDefaultPort = "8765";
constexpr std::string_view kDocumentation = "https://pellagon.dev/docs/mcp";
constexpr auto kShutdownDeadline = std::chrono::seconds(10);

// Host and port of "host:port" or "[host]:port"; nothing when the value does not split.
bool splitHostPort(std::string_view value, std::string& host, std::string& port) {
  size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view left = value.substr(0, colon);
  if (left.starts_with("[")) {
    if (!left.ends_with("]")) return false;
    left = left.substr(1, left.size() - 2);
    if (left.find_first_of("[]") != std::string_view::npos) return false;
  } else if (left.find_first_of(":[]") != std::string_view::npos) {
    return false;
  }
  if (value.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return false;
  host = std::string(left);
  port = std::string(value.substr(colon + 1));
  return true;
}

std::string_view trimBrackets(std::string_view text) { return trimBlanks(text, "[]"); }

std::vector<std::string> splitOrigins(std::string_view value) {
  std::vector<std::string> origins;
  while (true) {
    size_t comma = value.find(',');
    std::string_view part = trimBlanks(value.substr(0, comma));
    if (!part.empty()) origins.emplace_back(part);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return origins;
}

// A tool call still runs past the shutdown's deadline: it cannot be stopped, and
// returning would destroy the server and then the program's statics under it.
// What the client sent is removed and the process ends here, its output flushed.
[[noreturn]] void endLeavingCalls(const project::Invocation& invocation, int status) {
  removeOpenWorkspaces();
  invocation.Out->flush();
  invocation.Err->flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

std::string HTTPAddress::text() const {
  return (Host.find(':') != std::string::npos ? "[" + Host + "]" : Host) + ":" + Port;
}

Result<HTTPAddress> httpAddr(std::string_view value) {
  HTTPAddress address;
  if (!splitHostPort(value, address.Host, address.Port)) {
    address.Host = std::string(trimBrackets(value));
    address.Port.clear();
  }
  if (address.Port.empty()) {
    address.Port = envText("PORT");
    if (address.Port.empty()) address.Port = kDefaultPort;
  }
  unsigned number = 0;
  const char* first = address.Port.data();
  const char* last = first + address.Port.size();
  auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc() || end != last || number > 65535) {
    return Error("--http: " + quote(address.Port) + " is not a port");
  }
  if (address.Host.empty()) address.Host = "127.0.0.1";
  return address;
}

Result<std::chrono::seconds> envSeconds(std::string_view name, std::chrono::seconds fallback) {
  Result<int64_t> seconds = envInt(name, fallback.count());
  if (!seconds) return seconds.error();
  if (*seconds > kMaxSeconds) {
    return Error(std::string(name) + " is too large: at most " + std::to_string(kMaxSeconds) + " seconds");
  }
  return std::chrono::seconds(*seconds);
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return mcp::isLoopback(text);
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return mcp::isLoopback(text);
  return false;
}

std::string landingText(std::string_view version, bool sse) {
  std::string text = "Pellagon MCP server " + std::string(version) + "\n\n";
  text += "This is a Model Context Protocol endpoint for AI agents, not a web page.\n";
  text += "  Streamable HTTP: POST /mcp\n";
  if (sse) text += "  HTTP+SSE (deprecated): GET /sse\n";
  text += "\nAdd it to your agent: " + std::string(kDocumentation) + "\n";
  return text;
}

int mcpHTTP(const project::Invocation& invocation, mcp::Server& server, const project::ParsedArgs& options,
            ExitSignals& signals) {
  Result<HTTPAddress> address = httpAddr(options.get("http"));
  if (!address) return project::fail(invocation, address.error());

  mcp::HTTPOptions http;
  Result<int64_t> maxBody = envInt("PELG_MCP_MAX_BODY_BYTES", 4194304);
  if (!maxBody) return project::fail(invocation, maxBody.error());
  Result<int64_t> maxSessions = envInt("PELG_MCP_MAX_SSE_SESSIONS", 256);
  if (!maxSessions) return project::fail(invocation, maxSessions.error());
  Result<std::chrono::seconds> readTimeout = envSeconds("PELG_MCP_READ_TIMEOUT_SECONDS", std::chrono::seconds(30));
  if (!readTimeout) return project::fail(invocation, readTimeout.error());
  Result<std::chrono::seconds> idleTimeout = envSeconds("PELG_MCP_IDLE_TIMEOUT_SECONDS", std::chrono::seconds(620));
  if (!idleTimeout) return project::fail(invocation, idleTimeout.error());
  Result<int64_t> inFlight = envInt("PELG_MCP_MAX_BYTES_IN_FLIGHT", int64_t{256} << 20);
  if (!inFlight) return project::fail(invocation, inFlight.error());

  bool sse = !options.has("--no-sse");
  const std::string token = envText("PELG_MCP_TOKEN");
  http.AllowedOrigins = splitOrigins(options.get("origins"));
  // Blanks around the configured token are dropped, as they are from the one a
  // client presents: a token pasted with a trailing newline still matches.
  http.Token = std::string(trimBlanks(token));
  http.MaxBodyBytes = *maxBody;
  http.SSE = sse;
  http.MaxSSESessions = *maxSessions;
  http.ReadTimeout = *readTimeout;
  http.IdleTimeout = *idleTimeout;
  http.HeaderTimeout = std::chrono::seconds(10);
  http.MaxBytesInFlight = *inFlight;
  // The work of the requests being carried out may hold as much again, by estimate:
  // one setting bounds what the server holds on the wire and in its work.
  http.MaxWorkBytes = *inFlight;
  http.Landing = landingText(server.Version, sse);

  // From before the serving line on, a signal stops the server (signals watches
  // them from before the server was built): whoever reads the line may send one at once.
  Result<std::unique_ptr<mcp::HTTPServer>> listener = mcp::HTTPServer::listen(server, http, address->Host, address->Port);
  if (!listener) return project::fail(invocation, listener.error());
  mcp::HTTPServer& served = **listener;
  std::string listening = served.address();

  // A local project served beyond this machine without a token is open to anyone
  // who reaches the port: they could read it and file proposals. Hosted mode
  // serves no project, so it may go without.
  std::string listeningHost = mcp::hostOnly(listening);
  if (!isLoopbackHost(listeningHost) && http.Token.empty() && !options.has("--hosted")) {
    project::writeDiagnostic(
        invocation, "mcp",
        "refusing to serve this project on " + listening +
            " without PELG_MCP_TOKEN: anyone who reaches it could read the project and file proposals.");
    project::writeErrorLine(
        invocation,
        "Set a secret token (for example: export PELG_MCP_TOKEN=\"$(openssl rand -hex 32)\") and give it to "
        "your clients as \"Authorization: Bearer <token>\", or serve on a loopback address such as "
        "127.0.0.1.");
    return 1;
  }

  project::writeDiagnostic(invocation, "mcp",
                           "serving http://" + listening + "/mcp" + (sse ? " (and http://" + listening + "/sse)" : ""));

  std::atomic<bool> finished{false};
  Status result;
  std::thread serving([&] {
    result = served.serve();
    finished = true;
  });
  while (!finished) {
    if (signals.wait(std::chrono::milliseconds(100))) {
      bool settled = served.shutdown(kShutdownDeadline);
      serving.join();
      if (!settled) endLeavingCalls(invocation, 0);
      removeOpenWorkspaces();  // nothing that a client sent outlives the server
      return 0;
    }
  }
  serving.join();
  // The loop failed: requests still at work are answered and left behind.
  bool settled = served.shutdown(std::chrono::seconds(0));
  int status = result ? 0 : project::fail(invocation, result.error());
  if (!settled) endLeavingCalls(invocation, status);
  removeOpenWorkspaces();
  return status;
}

}  // namespace pelg::service
