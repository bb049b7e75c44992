#include "service/mcp_workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "values/evaluation_budget.h"
#include "platform/atomic_write.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/file_writing.h"
#include "proposals/within.h"

namespace pelg::service {

namespace {

/// A stream buffer that takes every byte and keeps none.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

/// What a workspace context's streams point into.
struct WorkspaceStreams {
  std::istringstream In;
  Discard Sink;
  std::ostream Out{&Sink};
};

std::string trimSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string tempDir() {
  std::string dir = envText("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

// Every workspace of the process, from the moment its directory is made to the
// moment it is gone, so that a way out that cuts calls short finds them all.
struct OpenWorkspaces {
  std::mutex Mu;
  std::set<std::string> Paths;
  bool Closed = false;
};

OpenWorkspaces& openWorkspaces() {
  // Never destroyed: a signal or a fatal error may come while the program ends.
  static OpenWorkspaces* open = new OpenWorkspaces();
  return *open;
}

Result<std::string> makeWorkspaceDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::string parent = tempDir();
  OpenWorkspaces& open = openWorkspaces();
  std::lock_guard lock(open.Mu);
  if (open.Closed) return Error("the server is shutting down");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = files::join(parent, "pelg-mcp-" + std::to_string(random() % 10000000000ULL));
    // Known before it exists: no directory is made that the ways out could miss.
    // A name still in the table may be a workspace being removed: never taken again.
    auto [known, added] = open.Paths.insert(path);
    if (!added) continue;
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    int code = errno;
    open.Paths.erase(known);
    if (code != EEXIST) return files::systemError("mkdir", path, code);
  }
  return Error("mkdir " + parent + ": no unused workspace name");
}

/// Where the name of a workspace directory that starts at from ends, when the text names
/// that directory itself (a separator, "pelg-mcp-", digits, and then no more of a name); else 0.
size_t workspaceItself(const std::string& text, size_t from) {
  constexpr std::string_view kName = "pelg-mcp-";
  if (from >= text.size() || (text[from] != '/' && text[from] != '\\')) return 0;
  if (text.compare(from + 1, kName.size(), kName) != 0) return 0;
  size_t end = from + 1 + kName.size();
  size_t digits = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits) return 0;
  if (end < text.size()) {
    char next = text[end];
    if (std::isalnum(static_cast<unsigned char>(next)) != 0 || next == '.' || next == '_' || next == '-') return 0;
  }
  return end;
}

// The open LayoutBound of this thread: whether one is open, and the path parts its
// workspaces have taken so far.
struct Layout {
  bool Open = false;
  size_t PartsTaken = 0;
};
thread_local Layout layout;

// Takes the parts of a call's files from the open bound (a call alone when none is open),
// before anything is made of them.
Status takePathParts(size_t parts) {
  size_t taken = layout.Open ? layout.PartsTaken : 0;
  if (parts <= kMaxCallPathParts - taken) {
    if (layout.Open) layout.PartsTaken += parts;
    return {};
  }
  std::string head = "files has " + std::to_string(parts) + " path parts in all; ";
  // Beyond the bound alone, another message would refuse it too.
  if (taken == 0 || parts > kMaxCallPathParts) {
    return Error(head + "one call takes at most " + std::to_string(kMaxCallPathParts));
  }
  return Error(head + "the calls of one message take at most " + std::to_string(kMaxCallPathParts) +
               " together, and the calls before this one took " + std::to_string(taken) + "; send it in another message");
}

std::atomic<WorkspaceRemovalHook> removalHook{nullptr};

// Removed outside the lock, so that other calls make their workspaces
// meanwhile; it stays in the table until it is gone, so that a way out that
// removes every workspace still finds what is left of it (and takes it over:
// it removes again while anything is left).
void removeWorkspace(const std::string& path) {
  if (WorkspaceRemovalHook hook = removalHook.load()) hook(path);
  (void)files::removeTree(path);
  OpenWorkspaces& open = openWorkspaces();
  std::lock_guard lock(open.Mu);
  open.Paths.erase(path);
}

// Removes a workspace on every way out of laying it out, an exception included,
// until a lease takes it over.
class LayingOut {
 public:
  explicit LayingOut(std::string dir) : dir_(std::move(dir)) {}
  ~LayingOut() {
    if (!dir_.empty()) removeWorkspace(dir_);
  }
  LayingOut(const LayingOut&) = delete;
  LayingOut& operator=(const LayingOut&) = delete;
  const std::string& dir() const { return dir_; }
  void handOver() { dir_.clear(); }

 private:
  std::string dir_;
};

// The target's parent directories, made from the workspace root down and never
// the root itself: a workspace removed meanwhile (by a way out of the process)
// is not made again by a call still laying out its files.
Status makeParents(const std::string& root, const std::string& target) {
  std::vector<std::string> chain;
  for (std::string cur = files::dir(target); cur.size() > root.size() && cur.starts_with(root); cur = files::dir(cur)) {
    chain.push_back(cur);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Laying out is part of the call's work: it ends with the call's time.
    if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
    if (::mkdir(it->c_str(), 0755) == 0) continue;
    int code = errno;
    if (code == EEXIST && files::isDir(*it)) continue;
    return files::systemError("mkdir", *it, code == EEXIST ? ENOTDIR : code);
  }
  return {};
}

}  // namespace

Result<ProjectLease> workspace(const project::Invocation& invocation, const mcp::Arguments& arguments, int64_t maxFiles,
                               const WorkspaceWriter& write) {
  ConstListPtr entries = arguments.list("files");
  if (static_cast<int64_t>(entries->size()) > maxFiles)
    return Error(std::to_string(entries->size()) + " files; one call takes at most " + std::to_string(maxFiles));
  // Before anything is made: the directories of all the paths together, not only of each.
  size_t parts = 0;
  for (const Value& entry : *entries) {
    if (entry.isObject()) parts += pathParts(entry.asObject().str("path"));
  }
  if (Status taken = takePathParts(parts); !taken.ok()) return taken.error();
  Result<std::string> made = makeWorkspaceDir();
  if (!made.ok()) return made.error();
  LayingOut layingOut(*made);
  const std::string& dir = layingOut.dir();
  Result<std::string> resolved = files::realPath(dir);
  if (!resolved.ok()) return resolved.error();
  for (const Value& entry : *entries) {
    if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
    std::string path;
    std::string content;
    if (entry.isObject()) {
      path = entry.asObject().str("path");
      content = entry.asObject().str("content");
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) return Error("every file needs a path");
    Result<std::string> target = proposals::within(*resolved, path);
    if (!target.ok()) return target.error();
    // "." and the like name the workspace itself, which is a directory, not a file; the error
    // of writing it would also name the workspace in a form that cannot be hidden.
    if (trimSeparators(*target) == trimSeparators(*resolved)) return Error(quote(path) + " is not a file");
    if (Status status = makeParents(*resolved, *target); !status.ok()) return status.error();
    if (Status status = write(*target, withLFLineEnds(content), 0644); !status.ok()) return status.error();
  }
  auto streams = std::make_shared<WorkspaceStreams>();
  project::Invocation context;
  context.Program = invocation.Program;
  context.In = &streams->In;
  context.Out = &streams->Out;
  context.Err = &streams->Out;
  context.Dir = *resolved;
  context.Confine = *resolved;
  context.Sealed = true;
  context.ReadLimit = invocation.ReadLimit;
  context.ScanLimit = invocation.ScanLimit;
  ProjectLease lease(context, [dir] { removeWorkspace(dir); }, streams);
  layingOut.handOver();
  return lease;
}

ScopedSeam<WorkspaceRemovalHook> setWorkspaceRemovalHookForTests(WorkspaceRemovalHook hook) {
  return {[](WorkspaceRemovalHook next) { return removalHook.exchange(next); }, hook};
}

LayoutBound::LayoutBound() : opened_(!layout.Open) {
  if (opened_) layout = Layout{true, 0};
}

LayoutBound::~LayoutBound() {
  if (opened_) layout = Layout{};
}

void removeOpenWorkspaces() {
  OpenWorkspaces& open = openWorkspaces();
  std::lock_guard lock(open.Mu);
  open.Closed = true;
  for (const std::string& path : open.Paths) {
    // Its call may still be writing into it. Moved aside first, the directory
    // can no longer be reached by the path the call writes by, and it is never
    // made again (the call makes directories below the root only); a file that
    // a write already under way adds is taken by the next pass.
    std::string gone = path + ".removed";
    std::string target = ::rename(path.c_str(), gone.c_str()) == 0 ? gone : path;
    for (int pass = 0; pass < 10 && files::lstat(target).ok(); ++pass) (void)files::removeTree(target);
  }
  open.Paths.clear();
}

std::vector<std::string> workspaceParents() {
  std::vector<std::string> parents = {trimSeparators(tempDir())};
  Result<std::string> resolved = files::realPath(parents.front());
  if (resolved.ok()) {
    std::string other = trimSeparators(*resolved);
    if (other != parents.front()) parents.push_back(other);
  }
  return parents;
}

const RE2& workspacePattern() {
  static const RE2 pattern(R"re(^[/\\]pelg-mcp-\d+[/\\])re");
  return pattern;
}

std::string hideWorkspace(const std::string& message, const std::vector<std::string>& parents) {
  std::vector<std::string> ordered = parents;
  std::sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string text = message;
  for (const std::string& parent : ordered) {
    if (parent.empty()) continue;
    std::string out;
    size_t pos = 0;
    for (;;) {
      size_t found = text.find(parent, pos);
      if (found == std::string::npos) {
        out.append(text, pos, std::string::npos);
        break;
      }
      size_t after = found + parent.size();
      re2::StringPiece rest(text.data() + after, text.size() - after);
      re2::StringPiece whole;
      if (workspacePattern().Match(rest, 0, rest.size(), RE2::ANCHOR_START, &whole, 1)) {
        out.append(text, pos, found - pos);
        size_t start = after + whole.size();
        size_t end = text.find_first_of(":\"'\n\r", start);
        if (end == std::string::npos) end = text.size();
        std::string path = text.substr(start, end - start);
        std::replace(path.begin(), path.end(), '\\', '/');
        out += path.empty() ? "." : path;
        pos = end;
      } else if (size_t end = workspaceItself(text, after); end != 0) {
        out.append(text, pos, found - pos);
        out += '.';
        pos = end;
      } else {
        out.append(text, pos, after - pos);
        pos = after;
      }
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace pelg::service
