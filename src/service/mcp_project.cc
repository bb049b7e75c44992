/*
 * Gives each MCP tool call its hold on the project, and reads and checks the call's arguments.
 * onProject checks the stop reason, takes a lease (a fresh workspace when hosted, otherwise the
 * shared ProjectLock in read or write mode), runs the work on the lease's context, then checks the
 * stop reason again; the lease's destructor gives the hold back on every way out. The argument
 * readers share given and wrongType, so absent and null read alike and a wrong type names what was
 * sent, and the path readers add checkPathLimits. The remaining helpers confine project paths,
 * load rulesets by id and shape validation results.
 */
#include "service/mcp_project.h"

#include <climits>
#include <utility>

#include "commands/propose.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/number_text.h"
#include "values/problem.h"
#include "values/string_list.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/config.h"
#include "project/config_rulesets.h"
#include "project/file_writing.h"
#include "project/load_file.h"
#include "proposals/within.h"
#include "service/mcp_catalogue.h"
#include "service/mcp_workspace.h"

namespace pelg::service {

ProjectLease::ProjectLease(project::Invocation context, std::function<void()> release, std::shared_ptr<void> keep)
    : context_(std::move(context)), release_(std::move(release)), keep_(std::move(keep)) {}

// std::exchange leaves the moved-from lease with no release function, so its destructor does
// nothing and the lock or workspace is given back exactly once, by the lease that now holds it.
ProjectLease::ProjectLease(ProjectLease&& other) noexcept
    : context_(std::move(other.context_)), release_(std::exchange(other.release_, nullptr)),
      keep_(std::move(other.keep_)) {}

// A moved-from lease has a null release_ and skips this.
ProjectLease::~ProjectLease() {
  if (release_) release_();
}

// In local mode the release lambda refers to project.Lock, so the lease has to end before the
// MCPProject does.
Result<ProjectLease> acquireProject(MCPProject& project, const mcp::Arguments& arguments, Access access) {
  if (project.Hosted) return workspace(project.Invocation, arguments, project.MaxFiles);
  // A call whose client went away, or whose time ran out, stops waiting too.
  ProjectLock& lock = project.Lock;
  // The predicate reports a stop as soon as workStopped gives a non-empty reason; when acquire
  // returns false, that reason becomes the call's error.
  if (!lock.acquire(access, [] { return !workStopped().empty(); })) return Error(workStopped());
  return ProjectLease(project.Context, [&lock, access] { lock.release(access); });
}

// A name with no record, or a record that is not read-only, takes the lock for writing, alone.
Result<Value> ToolCall::onProject(const std::function<Result<Value>(const project::Invocation& context)>& work) const {
  const ToolRecord* record = toolRecord(Name);
  return onProject(record != nullptr && record->ReadOnly ? Access::Read : Access::Write, work);
}

Result<Value> ToolCall::onProject(Access access,
                                  const std::function<Result<Value>(const project::Invocation& context)>& work) const {
  // Checking before acquiring keeps a call that is already stopped from waiting for the lock at
  // all.
  if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
  Result<ProjectLease> lease = acquireProject(Project, Arguments, access);
  if (!lease.ok()) return lease.error();
  Result<Value> made = work(lease->context());
  // Checked again after the work, so that a result made after the bound stopped is replaced by the
  // reason; the lease is released when this function returns.
  if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
  return made;
}

namespace {

/// The JSON type of a value, as an argument error names what was sent.
std::string sentType(const Value& value) {
  // Anything not matched by the earlier tests is reported as an object.
  if (value.isNull()) return "null";
  if (value.isBool()) return "a boolean";
  if (value.isString()) return "a string";
  if (value.isNum()) return "a number";
  if (value.isList()) return "an array";
  return "an object";
}

Error wrongType(std::string_view name, std::string_view wanted, const std::string& sent) {
  return Error(std::string(name) + " must be " + std::string(wanted) + ", not " + sent);
}

/// The argument when it is given: present and not null.
const Value* given(const mcp::Arguments& arguments, std::string_view name) {
  // A member present with the value null counts as absent.
  const Value* value = arguments.Get(name);
  return value == nullptr || value->isNull() ? nullptr : value;
}

}  // namespace

Result<std::string> argString(const mcp::Arguments& arguments, std::string_view name) {
  const Value* value = given(arguments, name);
  // Not given reads as "", so a caller cannot tell an empty text from an absent one.
  if (value == nullptr) return std::string();
  if (!value->isString()) return wrongType(name, "a string", sentType(*value));
  return value->asString();
}

Result<std::vector<std::string>> argStrings(const mcp::Arguments& arguments, std::string_view name) {
  std::vector<std::string> out;
  const Value* value = given(arguments, name);
  if (value == nullptr) return out;
  if (value->isString()) {
    // A lone empty text gives an empty list, while empty texts inside an array are kept: "" gives
    // [], but ["a", ""] gives both entries.
    if (!value->asString().empty()) out.push_back(value->asString());
    return out;
  }
  if (!value->isList()) return wrongType(name, "an array of strings", sentType(*value));
  for (const Value& item : *value->asList()) {
    // For paths sent as ["a", 1] this gives "paths must be an array of strings, not an array
    // holding a number".
    if (!item.isString()) return wrongType(name, "an array of strings", "an array holding " + sentType(item));
    out.push_back(item.asString());
  }
  return out;
}

// Runs of separators and separators at either end add no part: "a//b/" walks "a", "", "b" and
// gives 2.
size_t pathParts(std::string_view path) {
  size_t parts = 0;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) ++parts;
    start = end + 1;
  }
  return parts;
}

Status checkPathLimits(std::string_view name, std::string_view path) {
  constexpr size_t kLongestPath = PATH_MAX - 1;  // PATH_MAX counts the closing NUL
  if (path.size() > kLongestPath) {
    return Error(std::string(name) + " is " + std::to_string(path.size()) + " bytes long; a path has at most " +
                 std::to_string(kLongestPath));
  }
  size_t parts = 0;
  size_t start = 0;
  // Unlike pathParts the loop also runs at start == size, so the empty last part after a trailing
  // separator is visited; it is skipped for the count, and start then passes size and the loop
  // ends.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    size_t length = end - start;
    // Each part is measured, empty ones included, before the count is checked, so a part that is
    // too long is reported ahead of a path that is too deep.
    if (length > NAME_MAX) {
      return Error(std::string(name) + " has a part of " + std::to_string(length) + " bytes; a name has at most " +
                   std::to_string(NAME_MAX));
    }
    if (length > 0) ++parts;
    start = end + 1;
  }
  if (parts > kMaxPathParts) {
    return Error(std::string(name) + " has " + std::to_string(parts) + " parts; a path has at most " +
                 std::to_string(kMaxPathParts));
  }
  return {};
}

// A path that is not given is "" and passes the limits with zero bytes and zero parts.
Result<std::string> argPath(const mcp::Arguments& arguments, std::string_view name) {
  Result<std::string> path = argString(arguments, name);
  if (!path.ok()) return path;
  if (Status within = checkPathLimits(name, *path); !within.ok()) return within.error();
  return path;
}

Result<std::vector<std::string>> argPaths(const mcp::Arguments& arguments, std::string_view name) {
  Result<std::vector<std::string>> paths = argStrings(arguments, name);
  if (!paths.ok()) return paths;
  for (size_t i = 0; i < paths->size(); ++i) {
    // Each entry is named with its index, such as "paths[2]", so the error points at the one path
    // that fails.
    std::string entry = std::string(name) + "[" + std::to_string(i) + "]";
    if (Status within = checkPathLimits(entry, (*paths)[i]); !within.ok()) return within.error();
  }
  return paths;
}

Result<std::optional<double>> argNumber(const mcp::Arguments& arguments, std::string_view name) {
  const Value* value = given(arguments, name);
  if (value == nullptr) return std::optional<double>();
  if (!value->isNumberText()) return wrongType(name, "a number", sentType(*value));
  // A number too large for a double stays one beyond every range (1e400 is
  // no confidence): its reading's infinity.
  DoubleReading reading = readDoubleText(value->asNumberText());
  // Text that cannot be read as a double is refused, and the error still says "a number".
  if (reading.Is == DoubleReading::NotANumber) return wrongType(name, "a number", "number text it cannot read");
  return std::optional<double>(reading.Value);
}

Result<bool> argFlag(const mcp::Arguments& arguments, std::string_view name) {
  const Value* value = given(arguments, name);
  if (value == nullptr) return false;
  if (!value->isBool()) return wrongType(name, "a boolean", sentType(*value));
  return value->asBool();
}

// Entries are checked in order: the first entry that fails stops the reading, and the files read
// before it are dropped.
Result<std::vector<ArgFile>> argFiles(const mcp::Arguments& arguments, std::string_view name,
                                      FileContent contentGiven) {
  std::vector<ArgFile> out;
  const Value* value = given(arguments, name);
  if (value == nullptr) return out;
  if (!value->isList()) return wrongType(name, "an array of objects with a path and a content", sentType(*value));
  const List& entries = *value->asList();
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string entry = std::string(name) + "[" + std::to_string(i) + "]";
    if (!entries[i].isObject()) return wrongType(entry, "an object with a path and a content", sentType(entries[i]));
    const Object& file = entries[i].asObject();
    Result<std::string> path = argString(file, "path");
    // The path reader's error starts with "path", so this gives messages like "files[0].path must
    // be a string, not a number".
    if (!path.ok()) return Error(entry + "." + path.error().message());
    Result<std::string> content = argString(file, "content");
    if (!content.ok()) return Error(entry + "." + content.error().message());
    // This error does not name the entry's index, unlike the others here.
    if (path->empty()) return Error("every file needs a path");
    // A content member that is null counts as not given, so it fails here too.
    if (contentGiven == FileContent::Required && given(file, "content") == nullptr) {
      return Error("missing required argument: " + entry + ".content (the whole file)");
    }
    if (Status within = checkPathLimits(entry + ".path", *path); !within.ok()) return within.error();
    out.push_back({std::move(*path), std::move(*content)});
  }
  return out;
}

Result<std::vector<std::string>> projectFiles(const project::Invocation& context,
                                              const std::vector<std::string>& paths) {
  Result<std::string> root = project::projectRoot(context);
  if (!root.ok()) return root.error();
  std::vector<std::string> out;
  out.reserve(paths.size());
  // An absolute path inside the root is made relative to it; any other path stays as sent, and
  // within decides whether it is accepted.
  for (std::string path : paths) {
    if (files::isAbs(path)) {
      Result<std::string> relative = files::rel(*root, path);
      if (relative.ok() && !relative->starts_with("..")) path = *relative;
    }
    Result<std::string> confined = proposals::within(*root, path);
    // The first path that cannot be confined ends the call with its error.
    if (!confined.ok()) return confined.error();
    out.push_back(std::move(*confined));
  }
  return out;
}

bool leadsOutside(const project::Invocation& context, const std::string& path) {
  // A path the context may not read whose real path still resolves is taken to exist and to lead
  // outside, through a link.
  return !project::readable(context, path) && files::realPath(path).ok();
}

std::string outsideTheProject(const project::Invocation& context, const std::string& path) {
  std::string shown = path;
  // When the root cannot be found, or the path lies outside it, the path is shown as given.
  if (Result<std::string> root = project::projectRoot(context); root.ok()) {
    if (Result<std::string> relative = files::rel(*root, path); relative.ok() && !relative->starts_with("..")) {
      shown = *relative;
    }
  }
  return quote(shown) + " resolves outside the project";
}

Result<RuleSetPtr> rulesetByID(const project::Invocation& context, const std::string& id) {
  Result<std::map<std::string, std::string>> index = project::rulesetIndex(context);
  if (!index.ok()) return index.error();
  auto it = index->find(id);
  if (it == index->end()) {
    std::vector<std::string> known;
    for (const auto& entry : *index) known.push_back(entry.first);
    // The known ids come from a std::map and so are listed sorted by id.
    return Error("no ruleset " + quote(id) + " in the project; known: " + joined(known, ", "));
  }
  // What loading prints must never reach the protocol stream.
  project::Invocation quiet = context;
  // Only the copy is redirected; the caller's context keeps its own output.
  quiet.Out = context.Err;
  return project::loadFile(quiet, it->second);
}

Result<Value> toAny(const Value& value) {
  // The value is written out as JSON text and parsed back, and either step's error is returned
  // unchanged.
  Result<std::string> text = Marshal(value);
  if (!text.ok()) return text.error();
  return ParseJSON(*text);
}

Error loadErr(const Error& error) {
  const LoadError* load = error.find<LoadError>();
  // Any error that is not a load failure is returned unchanged.
  if (load == nullptr) return error;
  std::string text = "the ruleset does not load:";
  for (const Problem& problem : load->Problems) {
    text += "\n";
    // Each line is the problem's code, rule and message, trimmed of blanks at both ends.
    text += trimBlanks(problem.Code + ": " + problem.Rule + " " + problem.Message);
  }
  return Error(std::move(text));
}

Result<Value> checkDraft(const project::Invocation& context, const std::string& content) {
  Result<std::string> root = project::projectRoot(context);
  if (!root.ok()) return root.error();
  // "rules" stays the directory when the configuration does not load or its rules directory has no
  // path relative to the root.
  std::string dir = "rules";
  if (Result<project::Config> config = project::loadConfig(context); config.ok()) {
    Result<std::string> relative = files::rel(*root, config->rulesDir());
    if (relative.ok()) dir = *relative;
  }
  // Content whose first non-blank character is "{" is checked as a JSON draft; anything else is
  // checked as YAML.
  std::string path = dir + (trimBlanks(content).starts_with("{") ? "/.draft.ruleset.json" : "/.draft.ruleset.yaml");
  Result<commands::Validation> validation =
      commands::validate(context, *root, proposals::FileContents{{path, withLFLineEnds(content)}});
  if (!validation.ok()) return validation.error();
  std::vector<std::string> problems, notes;
  // When validation holds no entry for the draft's path, problems stays empty and the draft is
  // reported ok.
  if (auto it = validation->Problems.find(path); it != validation->Problems.end()) problems = it->second;
  if (auto it = validation->Notes.find(path); it != validation->Notes.end()) notes = it->second;
  ObjectPtr result = Object::make();
  result->Set("ok", Value::boolean(problems.empty()));
  result->Set("problems", stringList(problems));
  result->Set("notes", stringList(notes));
  return Value(result);
}

}  // namespace pelg::service
