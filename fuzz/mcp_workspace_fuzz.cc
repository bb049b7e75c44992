// The files argument of a hosted MCP call, as a client may send it, laid out
// in a workspace. Whatever the paths say, every file lands inside the
// workspace, nothing appears beside it, the workspace is gone when the lease
// ends (or when making it fails), and an error that names a workspace path
// reads without it after the cleaning.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "values/json.h"
#include "platform/files.h"
#include "service/mcp_project.h"
#include "service/mcp_workspace.h"
#include "support.h"

using namespace pelg;

namespace {

/// A temporary directory of this run alone, which only workspaces may enter.
const std::string& parent() {
  // Never destroyed: the exit handler that removes the directory reads it.
  static const std::string* made = [] {
    std::string dir = "/tmp/pelg-fuzz-workspace-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) fuzz::fatal("mkdtemp failed");
    ::setenv("TMPDIR", dir.c_str(), 1);
    return new std::string(*files::realPath(dir));
  }();
  static const bool removedAtExit = [] {
    // Empty after every input, so it can go when the run ends.
    return std::atexit([] { (void)files::remove(*made); }) == 0;
  }();
  (void)removedAtExit;
  return *made;
}

size_t entriesBeside() {
  Result<std::vector<std::string>> names = files::readDir(parent());
  return names.ok() ? names->size() : 0;
}

void checkInside(const std::string& root) {
  files::walk(
      root, [](const files::WalkEntry&) { return true; },
      [&](const files::WalkEntry& e) {
        if (e.Type == files::FileType::Symlink) fuzz::fatal("a workspace holds a link: " + e.Rel);
        Result<std::string> real = files::realPath(e.Path);
        if (!real.ok() || !real->starts_with(root + "/")) fuzz::fatal("a file outside the workspace: " + e.Path);
      },
      [](const Error&) {});
}

/// The message cleaned: no longer, and without the workspace directory unless
/// the client's own text brought that name.
std::string checkHidden(const std::string& message, const std::vector<std::string>& parents, bool clientNamedIt) {
  std::string hidden = service::hideWorkspace(message, parents);
  if (hidden.size() > message.size()) fuzz::fatal("cleaning made a message longer");
  if (!clientNamedIt && hidden.find(parent() + "/pelg-mcp-") != std::string::npos)
    fuzz::fatal("a workspace path survived the cleaning: " + hidden);
  return hidden;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& tmp = parent();
  fuzz::MemoryBound bound(size);
  Result<Value> parsed = ParseJSON(fuzz::text(data, size));
  if (!parsed.ok()) return 0;
  ObjectPtr arguments = Object::make();
  if (parsed->isObject()) {
    arguments = parsed->asObjectPtr();
  } else {
    arguments->Set("files", *parsed);
  }
  // As the server does, a path beyond the system's limits is refused by the
  // argument readers before any workspace is made.
  if (Result<std::vector<service::ArgFile>> sent = service::argFiles(*arguments, "files");
      !sent.ok() && sent.error().message().find(" at most ") != std::string::npos) {
    return 0;
  }
  static const std::vector<std::string> parents = service::workspaceParents();
  bool clientNamedIt = fuzz::text(data, size).find("pelg-mcp-") != std::string_view::npos;
  project::Invocation invocation;
  invocation.Program = "pelg";
  std::string root;
  {
    Result<service::ProjectLease> lease = service::workspace(invocation, *arguments, 16);
    if (!lease.ok()) {
      checkHidden(lease.error().message(), parents, clientNamedIt);
      if (entriesBeside() != 0) fuzz::fatal("a failed workspace was left behind: " + lease.error().message());
      return 0;
    }
    root = lease->context().Dir;
    if (files::dir(root) != tmp) fuzz::fatal("a workspace outside the temporary directory: " + root);
    if (entriesBeside() != 1) fuzz::fatal("something was written beside the workspace");
    checkInside(root);
    if (checkHidden("open " + root + "/rules\\a.yaml: not found", parents, false) != "open rules/a.yaml: not found")
      fuzz::fatal("a workspace path was cleaned wrongly");
  }
  if (entriesBeside() != 0) fuzz::fatal("the workspace outlived its lease: " + root);
  return 0;
}
