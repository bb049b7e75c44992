#pragma once
// What every MCP project tool shares: the project of the server (the local
// project behind one lock, or a fresh workspace per hosted call), the call a
// handler is given and its one way of opening the project, the readers of
// tool arguments, confined project paths, rulesets by id, and the shapes of
// results and load failures.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server.h"
#include "model/ruleset.h"
#include "values/value.h"
#include "platform/error.h"
#include "platform/result.h"
#include "project/context.h"
#include "service/project_lock.h"

namespace pelg::service {

/// The evaluation steps one tool call may take in all, unless PELG_MCP_MAX_CALL_STEPS says
/// otherwise: 250 times what one evaluation of a small request may take alone.
inline constexpr int64_t kDefaultMaxCallSteps = 250'000'000;
/// The time one tool call may take, unless PELG_MCP_CALL_TIMEOUT_SECONDS says otherwise.
inline constexpr std::chrono::seconds kDefaultCallTimeout{300};

/// The project side of one server, made once and read by every tool call.
struct MCPProject {
  bool Hosted = false;
  /// The invocation the server was built for.
  project::Invocation Invocation;
  /// The most files one hosted call may send.
  int64_t MaxFiles = 256;
  /// The evaluation steps that all the evaluations of one call share.
  int64_t MaxCallSteps = kDefaultMaxCallSteps;
  /// The time one call may take, waiting for the lock included.
  std::chrono::seconds CallTimeout = kDefaultCallTimeout;
  /// The project context: the invocation with its standard output turned to
  /// standard error, confined to the project root (local mode).
  project::Invocation Context;
  /// Local mode: the calls of read-only tools share it, and the one tool that writes holds it
  /// alone, for its writing only (what it checks first, golden tests included, it checks as a reader).
  ProjectLock Lock;
};

/// One call's hold on the project: its context, and the lock (local mode) or
/// the workspace (hosted mode), released exactly once when the lease ends,
/// on every way out of the call.
class ProjectLease {
 public:
  ProjectLease(project::Invocation context, std::function<void()> release, std::shared_ptr<void> keep = nullptr);
  ProjectLease(ProjectLease&& other) noexcept;
  ProjectLease& operator=(ProjectLease&&) = delete;
  ProjectLease(const ProjectLease&) = delete;
  ~ProjectLease();

  const project::Invocation& context() const { return context_; }

 private:
  project::Invocation context_;
  std::function<void()> release_;
  std::shared_ptr<void> keep_;  // what the context's streams point into
};

/// The call's project: in local mode the project context, once the lock is
/// free for the access (shared with other readers, or alone to write); in hosted mode a new
/// workspace holding the call's files. A call whose work is stopped (values/evaluation_budget.h:
/// its client went away, its time ran out) while it waits for the lock gives up with the reason.
Result<ProjectLease> acquireProject(MCPProject& project, const mcp::Arguments& arguments, Access access = Access::Write);

/// One call of a tool: the tool's name, the call's arguments and the server's project.
struct ToolCall {
  std::string_view Name;
  const mcp::Arguments& Arguments;
  MCPProject& Project;

  /// The work done on the call's project (acquireProject): the lock or the workspace is
  /// held for the work alone and given back on every way out; the tools of the catalogue
  /// that only read share the lock, any other call holds it alone. An error in opening the
  /// project is returned as it is, and the work is not done; work that the call's bound
  /// stopped (workStopped) gives the reason as its error instead of what it made.
  Result<Value> onProject(const std::function<Result<Value>(const project::Invocation& context)>& work) const;
  /// onProject with the lock held as the access says.
  Result<Value> onProject(Access access,
                          const std::function<Result<Value>(const project::Invocation& context)>& work) const;
};

/// A tool's handler: the call to a value or an error. A project tool reads its
/// arguments (refusing one of a wrong type by its name) before it works on the project.
using ToolHandler = Result<Value> (*)(const ToolCall& call);

// The readers of tool arguments. An argument that is absent or null is not given; one
// of another JSON type than the reader takes is the error "<name> must be <type>, not
// <the type sent>", so that a client learns what to send instead of an answer about
// nothing.

/// A text argument; "" when not given.
Result<std::string> argString(const mcp::Arguments& arguments, std::string_view name);
/// Text arguments, in the order named: each as argString, the first error the error.
template <size_t N>
Result<std::array<std::string, N>> argTexts(const mcp::Arguments& arguments, const char* const (&names)[N]) {
  std::array<std::string, N> out;
  for (size_t i = 0; i < N; ++i) {
    Result<std::string> text = argString(arguments, names[i]);
    if (!text.ok()) return text.error();
    out[i] = std::move(*text);
  }
  return out;
}
/// A list argument: the texts of an array of texts in order; a one-element list for a
/// non-empty text; none when not given.
Result<std::vector<std::string>> argStrings(const mcp::Arguments& arguments, std::string_view name);
/// The most parts a path that a tool takes may have: far deeper than any project nests
/// its files, and shallow enough that making and resolving every directory on the way
/// (each a walk of the path so far) stays cheap.
inline constexpr size_t kMaxPathParts = 256;
/// Refuses a path by the argument's name, before anything is made of it, when it is
/// longer than the system's paths ("<name> is <n> bytes long; a path has at most <PATH_MAX - 1>"),
/// has a part longer than the system's names ("<name> has a part of <n> bytes; a name has at
/// most <NAME_MAX>"), or has more than kMaxPathParts parts ("<name> has <n> parts; a path has
/// at most <kMaxPathParts>"). Parts are separated by "/" or "\"; empty ones are not counted.
Status checkPathLimits(std::string_view name, std::string_view path);
/// The parts of a path, separated by "/" or "\"; empty ones are not counted.
size_t pathParts(std::string_view path);
/// The most parts that the paths of the files of one message's hosted calls may have in all
/// (a batch's calls together, as one call's): each part of each path is a directory made,
/// resolved and removed by the call, so that calls of many deep paths of distinct names would
/// do far more work than their bytes suggest. Far beyond what a project sends (256 files 16
/// levels deep).
inline constexpr size_t kMaxCallPathParts = 4096;
/// argString of a path, held to checkPathLimits.
Result<std::string> argPath(const mcp::Arguments& arguments, std::string_view name);
/// argStrings of paths, each held to checkPathLimits as "<name>[<index>]".
Result<std::vector<std::string>> argPaths(const mcp::Arguments& arguments, std::string_view name);
/// A number argument; nothing when not given.
Result<std::optional<double>> argNumber(const mcp::Arguments& arguments, std::string_view name);
/// A boolean argument; false when not given.
Result<bool> argFlag(const mcp::Arguments& arguments, std::string_view name);

/// One file of a files argument: its path (never empty) and content ("" when not given).
struct ArgFile {
  std::string Path;
  std::string Content;
};
/// Whether each file of a files argument must carry its content.
enum class FileContent { Optional, Required };
/// A files argument: an array of objects with a path and a content text, in order; none
/// when not given. A file without a path is "every file needs a path"; each path is held to
/// checkPathLimits as "<name>[<index>].path". Where the content is required, a file without
/// one is "missing required argument: <name>[<index>].content (the whole file)".
Result<std::vector<ArgFile>> argFiles(const mcp::Arguments& arguments, std::string_view name,
                                      FileContent content = FileContent::Optional);
/// The paths joined to the project root and confined to it, in order; an
/// absolute path inside the root is taken as the path relative to it.
Result<std::vector<std::string>> projectFiles(const project::Invocation& context,
                                              const std::vector<std::string>& paths);
/// Whether the file exists and resolves outside the context's confinement (through a link).
bool leadsOutside(const project::Invocation& context, const std::string& path);
/// The refusal of a file found in the project that resolves outside it, as naming it
/// is refused: "<project-relative path, quoted> resolves outside the project".
std::string outsideTheProject(const project::Invocation& context, const std::string& path);
/// The compiled ruleset of the project's ruleset of that id; "no ruleset %q in
/// the project; known: ..." when the project has none.
Result<RuleSetPtr> rulesetByID(const project::Invocation& context, const std::string& id);
/// The value as plain JSON: numbers as the shortest text of their double.
Result<Value> toAny(const Value& value);
/// A load failure as "the ruleset does not load:" and one line per problem;
/// any other error unchanged.
Error loadErr(const Error& error);
/// The check of a draft ruleset next to the project's rulesets: ok, problems, notes.
Result<Value> checkDraft(const project::Invocation& context, const std::string& content);

}  // namespace pelg::service
