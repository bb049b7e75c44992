#pragma once
// The hosted workspace: the files of one hosted tool call, written into a new
// temporary directory that lives only as long as the call, and the cleaning
// of that directory's path out of error texts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "mcp/server.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/test_seam.h"
#include "project/context.h"
#include "service/mcp_project.h"

namespace pelg::service {

/// Writes one file of a workspace (files::writeFile, unless a test stands in).
using WorkspaceWriter = std::function<Status(const std::string& path, std::string_view bytes, unsigned mode)>;

/// A new workspace holding the call's files argument: a lease whose context
/// works inside it only (no input, output discarded) and whose end removes it.
/// On an error nothing is left on disk, nor when an exception leaves it (memory
/// running out while the files are laid out). Its path parts are taken from the
/// open LayoutBound before anything is made: "files has <n> path parts in all; ..."
/// when they are beyond what is left of it.
Result<ProjectLease> workspace(const project::Invocation& invocation, const mcp::Arguments& arguments, int64_t maxFiles,
                               const WorkspaceWriter& write = files::writeFile);
/// The path parts that the workspaces of one message lay out in all, open on this thread for
/// its lifetime: the calls of a batch share kMaxCallPathParts, as they share the message's steps
/// and time. One opened while one is open does nothing; a call made while none is open has the
/// parts to itself.
class LayoutBound {
 public:
  LayoutBound();
  ~LayoutBound();
  LayoutBound(const LayoutBound&) = delete;
  LayoutBound& operator=(const LayoutBound&) = delete;

 private:
  bool opened_;
};

/// For tests only: a function called as the removal of a call's workspace begins,
/// with the workspace's path (nullptr for none); set for the guard's life, while
/// no call ends.
using WorkspaceRemovalHook = void (*)(const std::string& path);
ScopedSeam<WorkspaceRemovalHook> setWorkspaceRemovalHookForTests(WorkspaceRemovalHook hook);

/// Removes every workspace still open, and makes no new one from then on: for
/// the ways out of the process that leave calls unfinished (a signal that ends
/// it, the shutdown's deadline, a fatal error).
void removeOpenWorkspaces();
/// The system's temporary directory without trailing separators and, when it
/// differs, the same with symbolic links resolved.
std::vector<std::string> workspaceParents();
/// The message with each workspace path under one of the parents replaced by
/// the project-relative path in "/" form that the client sent, and the workspace
/// directory itself by ".".
std::string hideWorkspace(const std::string& message, const std::vector<std::string>& parents);
/// The workspace directory at the start of a text: a slash or backslash, "pelg-mcp-",
/// digits, a slash or backslash.
const RE2& workspacePattern();

}  // namespace pelg::service
