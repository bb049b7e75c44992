// The single output file of compile -o and manifest -o.

#include <string>

#include "cli/output.h"
#include "cli/ruleset_commands.h"
#include "platform/files.h"

namespace pelg::cli {

Status writeOutputFile(const std::string& path, const Value& value) {
  Result<std::string> text = jsonText(value);
  if (!text) return text.error();
  return files::writeFile(path, *text, 0644);
}

}  // namespace pelg::cli
