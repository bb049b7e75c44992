#pragma once
// The pieces of the mcp command's HTTP serving that need no server: the
// listening address, time-outs from the environment, loopback hosts and the
// landing text.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg::service {

/// The most whole seconds whose count of nanoseconds fits a signed 64-bit integer.
inline constexpr int64_t kMaxSeconds = 9223372036;

struct HTTPAddress {
  std::string Host;
  std::string Port;
  /// "host:port", or "[host]:port" for a host with ":".
  std::string text() const;
};

/// The --http value as host and port: a missing port from PORT, else 8765; a
/// missing host 127.0.0.1. Error: "--http: <quoted port> is not a port".
Result<HTTPAddress> httpAddr(std::string_view value);

/// A time-out in whole seconds from the environment (envInt with the default);
/// error "<name> is too large: at most 9223372036 seconds" beyond that.
Result<std::chrono::seconds> envSeconds(std::string_view name, std::chrono::seconds fallback);

/// Exactly "localhost", or an IP literal that is a loopback address.
bool isLoopbackHost(std::string_view host);

/// The plain text served at "/": six lines, seven with the HTTP+SSE line.
std::string landingText(std::string_view version, bool sse);

}  // namespace pelg::service
