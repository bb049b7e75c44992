#pragma once
// The program's one MCP server: its identity, its mode (local or hosted,
// read-only or not), the tool catalogue, the resources, prompts and completion.

#include <chrono>
#include <cstdint>
#include <memory>

#include "mcp/server.h"
#include "project/context.h"

namespace pelg::service {

/// The options of the tool set.
struct MCPOptions {
  bool ReadOnly = false;
  bool Hosted = false;
  /// The most files one hosted call may send; below 1 means 256.
  int64_t MaxFiles = 256;
  /// The most bytes of the answer to one message; below 1 means the server's default.
  int64_t MaxAnswerBytes = 0;
  /// The evaluation steps all the evaluations of one tool call share; below 1 means
  /// kDefaultMaxCallSteps (service/mcp_project.h).
  int64_t MaxCallSteps = 0;
  /// The time one tool call may take; below 1 second means kDefaultCallTimeout.
  std::chrono::seconds CallTimeout{0};
};

/// Builds the server for the invocation. Never fails: an unreadable configuration
/// leaves the read-only decision to the option, an unknown project root means no
/// confinement.
std::unique_ptr<mcp::Server> mcpServer(const project::Invocation& invocation, const MCPOptions& options);

}  // namespace pelg::service
