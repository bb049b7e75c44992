// The single output file of compile -o and manifest -o.

#include <string>

#include "commands/ruleset_commands.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "project/config.h"
#include "project/output.h"

namespace pelg::commands {

Status writeOutputFile(const project::Invocation& invocation, const std::string& path, const Value& value) {
  Result<std::string> text = project::jsonText(value);
  if (!text) return text.error();
  auto root = project::projectRoot(invocation);
  if (!root) return root.error();
  // Like every written file, but the directory must already be there.
  return files::saveProjectFile(*root, path, *text, 0644, false);
}

}  // namespace pelg::commands
