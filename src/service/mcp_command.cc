// The mcp command: the tool list, or the server on the standard streams or
// over HTTP; its install form is handed on.

#include "service/mcp_command.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>

#include "engine/engine_protocol.h"
#include "platform/env_settings.h"
#include "platform/text.h"
#include "project/args.h"
#include "project/command_options.h"
#include "project/output.h"
#include "project/usage.h"
#include "service/mcp_http.h"
#include "service/mcp_project.h"
#include "service/mcp_server.h"
#include "service/mcp_signals.h"
#include "setup/setup_commands.h"

namespace pelg::service {

namespace {

/// The text up to and including the first period that a blank follows, when
/// that is not at the start; else the whole text.
std::string firstSentence(const std::string& text) {
  size_t pos = text.find(". ");
  if (pos == std::string::npos || pos == 0) return text;
  return text.substr(0, pos + 1);
}

void printTools(const project::Invocation& invocation, const mcp::Server& server) {
  for (const mcp::Tool& tool : server.tools()) {
    *invocation.Out << padded(tool.Name, 24) << ' ' << padded(tool.ReadOnly ? "read" : "write", 5) << ' '
                    << firstSentence(tool.Description) << '\n';
  }
}

}  // namespace

int mcpCommand(const project::Invocation& given, const project::Words& words) {
  if (!words.empty() && words.front() == "install")
    return setup::mcpInstall(given, project::Words(words.begin() + 1, words.end()));
  Result<project::ParsedArgs> parsed = project::optionsOf("mcp").parse(words);
  if (!parsed.ok()) {
    return project::misuse(given, "mcp", parsed.error().message());
  }
  if (!parsed->Positionals.empty()) {
    project::usage(given, "mcp");
    return 2;
  }
  project::Invocation invocation = given;
  if (!parsed->get("root").empty()) invocation.Dir = parsed->get("root");

  Result<int64_t> maxFiles = envInt("PELG_MCP_MAX_FILES", 256);
  if (!maxFiles.ok()) return project::fail(invocation, maxFiles.error());
  Result<int64_t> maxAnswer = envInt("PELG_MCP_MAX_ANSWER_BYTES", int64_t(mcp::kDefaultMaxAnswerBytes));
  if (!maxAnswer.ok()) return project::fail(invocation, maxAnswer.error());
  if (*maxAnswer < int64_t(mcp::kLeastAnswerBytes)) {
    return project::fail(invocation, Error("PELG_MCP_MAX_ANSWER_BYTES must be at least " +
                                           std::to_string(mcp::kLeastAnswerBytes) + ", not " + std::to_string(*maxAnswer)));
  }
  Result<int64_t> maxCallSteps = envInt("PELG_MCP_MAX_CALL_STEPS", kDefaultMaxCallSteps);
  if (!maxCallSteps.ok()) return project::fail(invocation, maxCallSteps.error());
  Result<std::chrono::seconds> callTimeout = envSeconds("PELG_MCP_CALL_TIMEOUT_SECONDS", kDefaultCallTimeout);
  if (!callTimeout.ok()) return project::fail(invocation, callTimeout.error());
  MCPOptions options;
  options.ReadOnly = parsed->has("--read-only");
  options.Hosted = parsed->has("--hosted");
  options.MaxFiles = *maxFiles;
  options.MaxAnswerBytes = *maxAnswer;
  options.MaxCallSteps = *maxCallSteps;
  options.CallTimeout = *callTimeout;
  std::unique_ptr<mcp::Server> server = mcpServer(invocation, options);

  if (parsed->has("--list-tools")) {
    printTools(invocation, *server);
    return 0;
  }
  // A signal that ends the server leaves no client's files behind; over HTTP,
  // interrupt and terminate shut it down gracefully.
  bool http = !parsed->get("http").empty();
  ExitSignals signals(http);
  // Over HTTP requests are served side by side; their diagnostic lines must not interleave.
  auto logLock = std::make_shared<std::mutex>();
  std::ostream* diagnostics = invocation.Err;
  server->Log = [diagnostics, logLock](const std::string& line) {
    std::lock_guard lock(*logLock);
    *diagnostics << line;
    diagnostics->flush();
  };
  // A client that goes away makes the next write fail, which ends serving; it must not end the process.
  ignoreBrokenPipe();
  if (http) return mcpHTTP(invocation, *server, *parsed, signals);
  Status served = server->Serve(*invocation.In, *invocation.Out);
  if (!served.ok()) {
    return project::complain(invocation, "mcp", served.error().message(), 1);
  }
  return 0;
}

}  // namespace pelg::service
