#pragma once
// The line that an exception caught at a recovery guard leaves in the server's
// log: the worker pool's tasks, the HTTP server's connections and I/O loop, and
// the dispatch of one request.

#include <functional>
#include <string>
#include <string_view>

namespace pelg::mcp {

/// Writes the diagnostic line of the exception being handled to the log (when
/// there is one), in the form of the server's recovery guard: "mcp: <work>
/// panicked: <its what(), or an unknown failure>\n". Only inside a catch
/// handler; it throws nothing, so the thread that caught goes on.
void logPanic(const std::function<void(const std::string&)>& log, std::string_view work);

}  // namespace pelg::mcp
