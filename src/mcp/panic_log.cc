#include "mcp/panic_log.h"

#include <exception>

namespace pelg::mcp {

void logPanic(const std::function<void(const std::string&)>& log, std::string_view work) {
  if (!log) return;
  try {
    std::string line = "mcp: " + std::string(work) + " panicked: ";
    try {
      throw;
    } catch (const std::exception& failure) {
      line += failure.what();
    } catch (...) {
      line += "an unknown failure";
    }
    log(line + "\n");
  } catch (...) {
    // A line that cannot be built or written has nowhere else to go.
  }
}

}  // namespace pelg::mcp
