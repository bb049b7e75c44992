#include "commands/analyze_command.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <set>

#include "analyze/facts.h"
#include "analyze/scanner.h"
#include "commands/commands.h"
#include "values/json.h"
#include "values/number_text.h"
#include "platform/child_process.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/args.h"
#include "project/command_options.h"
#include "project/config_rulesets.h"
#include "project/document.h"
#include "project/file_writing.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/program_version.h"

namespace pelg::commands {

namespace {

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Whether path lies in dir (or is dir).
bool inside(const std::string& dir, const std::string& path) {
  auto rel = files::rel(dir, path);
  return rel && !files::climbsOut(*rel);
}

// How git is run on a scanned repository, which must not start any program
// the repository names: a pager (never wanted, output is captured), a
// file-system monitor, hooks, and the filters of its drivers (a file whose
// status is not certain is read through them to compare it). Diffs are asked
// for only in the raw form, which runs no external diff and no text
// conversion. Nor may it fetch: a partial clone fetches the objects it lacks
// from a remote, over a transport, all of the repository's choosing, and its
// own protocol settings win over those of the command line. So git gets a
// list of allowed protocols that names none git has (the variable wins over
// every setting), and a search path and a directory of its own programs that
// hold nothing, so that it finds no git to run the fetch with, nor a helper
// or program of any other name.
const std::vector<std::string> kGitEnvironment = {"GIT_ALLOW_PROTOCOL=none", "GIT_EXEC_PATH=/dev/null",
                                                  "PATH=/dev/null", "GIT_TERMINAL_PROMPT=0"};

std::chrono::milliseconds gitTimeLimitForTests{0};

std::chrono::milliseconds gitTimeLimit() {
  return gitTimeLimitForTests.count() > 0 ? gitTimeLimitForTests : std::chrono::milliseconds(kGitTimeLimit);
}

// "60 seconds", or in milliseconds when the limit is no whole number of seconds.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " milliseconds";
}

struct Git {
  std::string Ref;
  std::vector<std::string> Settings = {"--no-pager",          "--no-optional-locks", "-c", "core.fsmonitor=false",
                                       "-c", "core.hooksPath=/dev/null", "-c",      "protocol.allow=never"};

  // git's run in dir; failures worded for --changed.
  Result<process::Finished> start(const std::string& dir, const std::vector<std::string>& arguments) const {
    std::vector<std::string> words = {"-C", dir};
    words.insert(words.end(), Settings.begin(), Settings.end());
    words.insert(words.end(), arguments.begin(), arguments.end());
    process::RunOptions options;
    options.Timeout = gitTimeLimit();
    // The list of changed files of a large repository is long; cut short it would drop files.
    options.MaxOutput = size_t{1} << 30;
    options.Environment = kGitEnvironment;
    auto finished = process::run("git", words, options);
    if (!finished) return Error("--changed needs git: " + finished.error().message());
    if (finished->TimedOut) {
      return failure(arguments, "did not end within " + durationText(options.Timeout) + " and was stopped");
    }
    if (finished->Truncated) return failure(arguments, "its output is too long");
    return finished;
  }

  // git's standard output; any status but 0 is a failure.
  Result<std::string> run(const std::string& dir, const std::vector<std::string>& arguments) const {
    auto finished = start(dir, arguments);
    if (!finished) return finished.error();
    if (finished->Status != 0) return failure(arguments, std::string(trimBlanks(finished->Err)));
    return std::move(finished->Out);
  }

  // The one line git printed, without its surrounding white space.
  Result<std::string> line(const std::string& dir, const std::vector<std::string>& arguments) const {
    auto out = run(dir, arguments);
    if (!out) return out.error();
    return std::string(trimBlanks(*out));
  }

  Error failure(const std::vector<std::string>& arguments, const std::string& what) const {
    return Error("--changed " + Ref + ": git " + joined(arguments, " ") + ": " + what);
  }
};

void splitNul(std::string_view text, std::vector<std::string>& into) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) into.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Every filter driver that git's configuration defines is given an empty
// command (and made optional, or git would stop at the first file it did not
// filter): a driver runs a program of the repository's choosing on the files
// git reads to compare them. A driver whose name holds "=" cannot be named in
// a setting, so such a repository is refused.
Status switchOffFilters(Git& git, const std::string& top) {
  auto listed = git.start(top, {"config", "-z", "--name-only", "--get-regexp", "^filter\\."});
  if (!listed) return listed.error();
  // Status 1 with nothing printed: no such setting.
  if (listed->Status != 0 && !(listed->Status == 1 && listed->Out.empty())) {
    return git.failure({"config", "--get-regexp", "^filter\\."}, std::string(trimBlanks(listed->Err)));
  }
  std::vector<std::string> keys;
  splitNul(listed->Out, keys);
  std::set<std::string> drivers;
  for (const std::string& key : keys) {
    // "filter.<name>.<setting>", the name possibly empty; "filter.<setting>" names no driver.
    constexpr size_t kPrefix = 7;
    size_t last = key.rfind('.');
    if (key.rfind("filter.", 0) != 0 || last == std::string::npos || last < kPrefix) continue;
    drivers.insert(key.substr(kPrefix, last - kPrefix));
  }
  for (const std::string& driver : drivers) {
    if (driver.find('=') != std::string::npos) {
      return Error("--changed " + git.Ref + ": the repository's git configuration names the filter " + quote(driver) +
                   ", a program git would run on its files, and it cannot be switched off; nothing of a scanned "
                   "repository is run");
    }
    for (const char* setting : {"clean=", "smudge=", "process=", "required=false"}) {
      git.Settings.push_back("-c");
      git.Settings.push_back("filter." + driver + "." + setting);
    }
  }
  return Status();
}

// The refusal of a file that git would read (for the purpose, where one is given) and that
// is not a regular file.
Error gitWouldRead(const Git& git, const std::string& file, std::string_view purpose = "") {
  return Error("--changed " + git.Ref + ": git would read " + file + std::string(purpose) +
               ", and it is not a regular file");
}

// The files of a git directory that the runs of --changed read, or may: the
// configuration, the refs, the index, the attributes, where the objects of
// another repository are, the history's cut of a shallow clone.
constexpr const char* kControlFiles[] = {"HEAD",        "commondir", "config",      "config.worktree",
                                         "index",       "packed-refs", "shallow",   "info/attributes",
                                         "info/grafts", "objects/info/alternates"};
// The most bytes of a ".git" file that names a git directory (git reads no larger one).
constexpr int64_t kMaxGitFileBytes = 64 << 10;
// How deep configuration files include others (git's own limit).
constexpr int kMaxIncludeDepth = 10;

// git opens the files it reads as they are, and a named pipe (or a device)
// holds it until something writes to it; so a repository with such a file,
// or a link to one, where git reads one is refused before git reads it.
Status regularOrAbsent(const Git& git, const std::string& path) {
  auto info = files::stat(path);
  if (!info || info->Type == files::FileType::Regular) return Status();
  return gitWouldRead(git, path);
}

// Whether a configuration file may include others: one that does not hold the
// word (a section's name, in any letter case) includes none, and git need not be
// asked, which saves a run per repository within. One too large to look through
// is asked about.
bool mayInclude(const std::string& file) {
  constexpr int64_t kMaxLookedThrough = 1 << 20;
  auto text = files::readFile(file, kMaxLookedThrough);
  return !text || asciiLower(*text).find("include") != std::string::npos;
}

// The configuration file, and the files it includes (include.path and every
// includeIf's path, whether its condition holds or not), each a regular file
// or absent. Read with its includes left out, so that reading it waits on none;
// git runs in the git directory whose configuration it is.
Status regularConfig(const Git& git, const std::string& gitDir, const std::string& file, int depth,
                     std::set<std::string>& seen) {
  if (!seen.insert(file).second) return Status();
  auto info = files::stat(file);
  if (info && info->Type != files::FileType::Regular) return gitWouldRead(git, file);
  if (depth >= kMaxIncludeDepth || !info || !mayInclude(file)) return Status();
  auto listed = git.start(gitDir, {"config", "--file", file, "--no-includes", "--type=path", "-z", "--get-regexp",
                                   "^include(if\\..+)?\\.path$"});
  if (!listed) return listed.error();
  if (listed->Status != 0) return Status();  // none, or a file git cannot read as configuration
  std::vector<std::string> entries;
  splitNul(listed->Out, entries);
  for (const std::string& entry : entries) {
    size_t newline = entry.find('\n');
    if (newline == std::string::npos || newline + 1 == entry.size()) continue;
    std::string target = entry.substr(newline + 1);
    // A relative include is relative to the file that names it.
    if (!files::isAbs(target)) target = files::join(files::dir(file), target);
    if (Status included = regularConfig(git, gitDir, target, depth + 1, seen); !included) return included;
  }
  return Status();
}

// The loose refs of a git directory: git reads those that the base and HEAD
// name, by the names it tries for each, and the refs they lead to. Every one is
// looked at, each a regular file as git writes them (a link to one, or to a
// folder, will do).
Status regularRefs(const Git& git, const std::string& gitDir) {
  std::string found;
  files::walk(
      files::join(gitDir, "refs"), [&](const files::WalkEntry&) { return found.empty(); },
      [&](const files::WalkEntry& e) {
        if (!found.empty() || e.Type == files::FileType::Regular) return;
        auto info = files::stat(e.Path);
        if (info && info->Type != files::FileType::Regular && info->Type != files::FileType::Directory) found = e.Path;
      });
  if (!found.empty()) return gitWouldRead(git, found);
  return Status();
}

// The control files of a git directory, the configuration it includes and its
// refs; a directory already looked at (git usually names the one found above the
// root, twice) is not looked at again. It is recorded in seen under a name no
// file has (no path holds a NUL), apart from the files there.
Status regularControlFiles(const Git& git, const std::string& gitDir, std::set<std::string>& seen) {
  if (!seen.insert(std::string(1, '\0') + gitDir).second) return Status();
  for (const char* name : kControlFiles) {
    std::string path = files::join(gitDir, name);
    if (std::string_view(name) == "config") {
      if (Status config = regularConfig(git, gitDir, path, 0, seen); !config) return config;
    } else if (Status regular = regularOrAbsent(git, path); !regular) {
      return regular;
    }
  }
  return regularRefs(git, gitDir);
}

// What of the repository of dir can be looked at before git runs: the
// nearest ".git" above it and, when that is a directory, its control files and
// the attributes file of its working tree. git finds its repository itself;
// one it finds through a ".git" file is looked at once git has named it.
Status noWaitingRepositoryFiles(const Git& git, const std::string& dir, std::set<std::string>& seen) {
  for (std::string d = dir;;) {
    std::string dotGit = files::join(d, ".git");
    if (auto info = files::lstat(dotGit)) {
      if (info->Type == files::FileType::Directory) {
        if (Status control = regularControlFiles(git, dotGit, seen); !control) return control;
        return regularOrAbsent(git, files::join(d, ".gitattributes"));
      }
      return regularOrAbsent(git, dotGit);
    }
    std::string parent = files::dir(d);
    if (parent == d) return Status();
    d = parent;
  }
}

// The control files of the git directories git named, which a ".git" file
// may have led to, and the attributes file of the user's choosing.
Status noWaitingControlFiles(const Git& git, const std::string& top, std::set<std::string>& seen) {
  for (const char* which : {"--absolute-git-dir", "--git-common-dir"}) {
    auto gitDir = git.line(top, {"rev-parse", which});
    if (!gitDir) return gitDir.error();
    std::string path = files::isAbs(*gitDir) ? *gitDir : files::join(top, *gitDir);
    if (Status control = regularControlFiles(git, path, seen); !control) return control;
  }
  auto attributes = git.start(top, {"config", "--type=path", "--get", "core.attributesFile"});
  if (!attributes) return attributes.error();
  if (attributes->Status == 0 && !trimBlanks(attributes->Out).empty()) {
    std::string file(trimBlanks(attributes->Out));
    std::string path = files::isAbs(file) ? file : files::join(top, file);
    if (path != "/dev/null") return regularOrAbsent(git, path);
  }
  return Status();
}

// A repository within the working tree (a submodule, or one a folder holds):
// git looks into it to tell it from a folder, and resolves a submodule's HEAD,
// reading its ".git" and, in the git directory that is or that it names, the
// control files and refs.
Status noWaitingRepositoryWithin(const Git& git, const std::string& dir, std::set<std::string>& seen) {
  const std::string dotGit = files::join(dir, ".git");
  auto info = files::stat(dotGit);
  if (!info) return Status();  // a link that leads nowhere: no repository for git either
  if (info->Type == files::FileType::Directory) return regularControlFiles(git, dotGit, seen);
  if (info->Type != files::FileType::Regular) return gitWouldRead(git, dotGit);
  auto text = files::readFile(dotGit, kMaxGitFileBytes);
  constexpr std::string_view kGitDirLine = "gitdir: ";
  if (!text || !text->starts_with(kGitDirLine)) return Status();
  std::string_view named = std::string_view(*text).substr(kGitDirLine.size());
  named = trimBlanks(named.substr(0, named.find('\n')));
  if (named.empty()) return Status();
  std::string gitDir = files::isAbs(named) ? std::string(named) : files::join(dir, named);
  auto target = files::stat(gitDir);
  if (!target || target->Type != files::FileType::Directory) return Status();
  return regularControlFiles(git, gitDir, seen);
}

// git opens the files it reads for the names it ignores as they are, and a
// named pipe (or a device) would hold it until something writes to it; so a
// repository that has one in place of such a file is refused before git
// compares the working tree (which reads them already). In the working
// tree git reads every ".gitignore" of the directories it enters, not through a
// link and not in a repository within, which it looks into only as far as
// noWaitingRepositoryWithin; it follows links to the repository's exclude file
// and to the one core.excludesFile names.
Status noWaitingWorkingTreeFiles(const Git& git, const std::string& top, std::set<std::string>& seen) {
  auto refused = [&](const std::string& shown) { return gitWouldRead(git, shown, " for the names it ignores"); };
  auto exclude = git.line(top, {"rev-parse", "--git-path", "info/exclude"});
  if (!exclude) return exclude.error();
  auto excludes = git.start(top, {"config", "--type=path", "--get", "core.excludesFile"});
  if (!excludes) return excludes.error();
  std::vector<std::string> followed = {*exclude};
  if (excludes->Status == 0 && !trimBlanks(excludes->Out).empty()) {
    followed.emplace_back(trimBlanks(excludes->Out));
  }
  for (const std::string& file : followed) {
    std::string path = files::isAbs(file) ? file : files::join(top, file);
    auto info = files::stat(path);
    if (info && info->Type != files::FileType::Regular && path != "/dev/null") return refused(file);
  }
  // The attributes files of the directories are read the same way, for the
  // drivers and conversions of the files git compares.
  std::string found;
  bool attributes = false;
  Status within;
  files::walk(
      top,
      [&](const files::WalkEntry& e) {
        if (!found.empty() || !within || e.Name == ".git") return false;
        if (!files::lstat(files::join(e.Path, ".git")).ok()) return true;
        within = noWaitingRepositoryWithin(git, e.Path, seen);
        return false;
      },
      [&](const files::WalkEntry& e) {
        if (found.empty() && (e.Name == ".gitignore" || e.Name == ".gitattributes") &&
            e.Type != files::FileType::Regular && e.Type != files::FileType::Symlink) {
          found = e.Rel;
          attributes = e.Name == ".gitattributes";
        }
      });
  if (!within) return within;
  if (attributes) return gitWouldRead(git, found);
  if (!found.empty()) return refused(found);
  return Status();
}

// The paths of git's raw diff of the base against the working tree. A file
// whose status git could not trust is listed with no object of its own; its
// content is compared here with the base's, as it is, so that a file only
// touched is not counted as changed.
Result<std::vector<std::string>> changedNames(const Git& git, const std::string& top, std::string_view raw) {
  std::vector<std::string> fields;
  splitNul(raw, fields);
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> unsure;  // path, object in the base
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    // ":<old mode> <new mode> <old object> <new object> <status>"; a mode that
    // changed is a change whatever the content.
    std::vector<std::string_view> meta = splitAt(fields[i], ' ');
    const std::string& path = fields[i + 1];
    if (meta.size() == 5 && meta[4] == "M" && meta[0].substr(1) == meta[1] &&
        meta[3].find_first_not_of('0') == std::string_view::npos) {
      auto info = files::lstat(files::join(top, path));
      if (info && info->Type == files::FileType::Regular) {
        unsure.emplace_back(path, std::string(meta[2]));
        continue;
      }
    }
    names.push_back(path);
  }
  // In batches, so that no argument list grows past what the system takes.
  constexpr size_t kBatch = 512;
  for (size_t start = 0; start < unsure.size(); start += kBatch) {
    std::vector<std::string> words = {"hash-object", "--no-filters", "--"};
    size_t end = std::min(unsure.size(), start + kBatch);
    for (size_t i = start; i < end; ++i) words.push_back(unsure[i].first);
    auto hashed = git.run(top, words);
    if (!hashed) return hashed.error();
    std::vector<std::string_view> objects = splitAt(trimBlanks(*hashed), '\n');
    for (size_t i = start; i < end; ++i) {
      size_t at = i - start;
      if (at >= objects.size() || objects[at] != unsure[i].second) names.push_back(unsure[i].first);
    }
  }
  return names;
}

// The module include globs of the requested values.
Result<std::vector<std::string>> moduleGlobs(const std::string& root, const std::vector<std::string>& wanted) {
  std::vector<analyze::Module> modules = analyze::findModules(root);
  std::vector<std::string> globs;
  for (const std::string& value : wanted) {
    std::string normal = slashed(value);
    if (!normal.empty() && normal.back() == '/') normal.pop_back();
    bool matched = false;
    for (const analyze::Module& m : modules) {
      if (normal != m.Path && value != files::base(m.Path)) continue;
      matched = true;
      globs.push_back(m.Path == "." ? "**" : m.Path + "/**");
    }
    if (!matched) {
      std::vector<std::string> found;
      for (const analyze::Module& m : modules) found.push_back(m.Path);
      return Error("no module " + quote(value) +
                   " (a directory with pom.xml, build.gradle, package.json, go.mod ...); found: " + joined(found, ", "));
    }
  }
  return globs;
}

// A path inside the project that a link along it leads out of the project
// is refused: what lies beyond is not the project's to scan. Paths outside it
// are named as they are and widen the scan's root.
Status noLinkOut(const std::string& root, const std::string& path) {
  if (!inside(root, path)) return Status();
  auto realRoot = files::realPath(root);
  auto real = files::realPath(path);
  if (!realRoot || !real || inside(*realRoot, *real)) return Status();
  auto rel = files::rel(root, path);
  if (!rel) return Status();
  if (auto out = files::linkOut(root, slashed(*rel)); out && *out) {
    return Error(files::join(root, (*out)->Link) + " is a link to " + (*out)->Target + ", outside the project");
  }
  return Error(path + " lies outside the project once its links are followed");
}

Status writeBaseline(const project::Invocation& invocation, const std::string& root, const std::string& path,
                     const analyze::Report& report) {
  std::vector<std::string> fingerprints;
  for (const analyze::Hit& h : report.Hits) fingerprints.push_back(h.Fingerprint);
  if (report.Truncated) {
    // A later run against this baseline would show the hits the limit kept out as new.
    project::warn(invocation, "the scan stopped early (limit reached), so the baseline " + path +
                                  " holds only the hits found before that");
  }
  return project::writeProjectFile(root, path, baselineText(std::move(fingerprints)), 0644);
}

}  // namespace

Result<int64_t> analyzeLimit(int64_t given, std::string_view variable, const project::Config* config, int64_t field,
                             int64_t fallback) {
  if (given > 0) return given;
  return envInt(variable, config != nullptr && field > 0 ? field : fallback);
}

Result<double> parseConfidence(std::string_view text) {
  std::string_view t = trimBlanks(text);
  DoubleReading reading = readDoubleText(t);
  if (reading.Is != DoubleReading::Number || reading.Value < 0 || reading.Value > 1) {
    return Error("a confidence is a number between 0 and 1, not " + quote(t));
  }
  return reading.Value;
}

Result<std::unordered_set<std::string>> readBaseline(const std::string& path, int64_t readLimit) {
  auto bytes = files::readFile(path, readLimit);
  if (!bytes) return Error("baseline " + path + ": " + bytes.error().message() + " (create it with --write-baseline)");
  Error shape("baseline " + path + " is not a file written by --write-baseline");
  auto doc = ParseJSON(*bytes);
  if (!doc || !doc->isObject()) return shape;
  const Object& o = doc->asObject();
  const Value* version = o.Get("pelgAnalyzeBaseline");
  if (version == nullptr || !version->isNumberText() || version->asNumberText() != "1") return shape;
  std::unordered_set<std::string> fingerprints;
  const Value* list = o.Get("fingerprints");
  if (list == nullptr || list->isNull()) return fingerprints;
  if (!list->isList()) return shape;
  for (const Value& item : *list->asList()) {
    if (!item.isString()) return shape;
    fingerprints.insert(item.asString());
  }
  return fingerprints;
}

std::string baselineText(std::vector<std::string> fingerprints) {
  std::sort(fingerprints.begin(), fingerprints.end());
  fingerprints.erase(std::unique(fingerprints.begin(), fingerprints.end()), fingerprints.end());
  List items;
  for (std::string& f : fingerprints) items.push_back(Value::string(std::move(f)));
  ObjectPtr o = Object::make();
  o->Set("pelgAnalyzeBaseline", Value::numberText("1"));
  o->Set("fingerprints", Value::list(std::move(items)));
  return writeJSON(Value(o), "  ") + "\n";
}

std::string commonDir(const std::string& dir, const std::string& path) {
  for (std::string d = dir;;) {
    if (inside(d, path)) return d;
    std::string parent = files::dir(d);
    if (parent == d) return d;
    d = parent;
  }
}

Result<std::unordered_set<std::string>> changedFiles(const std::string& root, const std::string& ref) {
  // A revision that begins with "-" would reach git as one of its options.
  if (!ref.empty() && ref[0] == '-') return Error("--changed " + quote(ref) + ": a git revision cannot begin with \"-\"");
  Git git{ref};
  std::set<std::string> seen;
  if (Status waits = noWaitingRepositoryFiles(git, root, seen); !waits) return waits.error();
  auto top = git.line(root, {"rev-parse", "--show-toplevel"});
  if (!top) return top.error();
  if (Status waits = noWaitingControlFiles(git, *top, seen); !waits) return waits.error();
  auto base = git.line(root, {"merge-base", ref, "HEAD"});
  if (!base) return base.error();
  if (Status off = switchOffFilters(git, *top); !off) return off.error();
  if (Status waits = noWaitingWorkingTreeFiles(git, *top, seen); !waits) return waits.error();

  // NUL-separated lists, taken as they are: git quotes unusual names in line
  // lists, and trimming would cut blanks that begin or end a name.
  auto diff = git.run(*top, {"diff-index", "--raw", "-z", "--no-abbrev", "--no-renames", "--ignore-submodules=all",
                             "--diff-filter=ACMR", *base, "--"});
  if (!diff) return diff.error();
  auto names = changedNames(git, *top, *diff);
  if (!names) return names.error();
  auto others = git.run(*top, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!others) return others.error();
  splitNul(*others, *names);

  auto real = files::realPath(root);
  std::string resolvedRoot = real ? *real : root;
  std::unordered_set<std::string> changed;
  for (const std::string& name : *names) {
    auto rel = files::rel(resolvedRoot, files::join(*top, name));
    if (rel && !files::climbsOut(*rel)) changed.insert(slashed(*rel));
  }
  return changed;
}

void setGitTimeLimitForTests(std::chrono::milliseconds limit) { gitTimeLimitForTests = limit; }

std::optional<analyze::KnownNames> knownNames(const project::Invocation& invocation) {
  auto index = project::rulesetIndex(invocation);
  if (!index) {
    // Hits left unlinked in silence would read as concepts no ruleset names.
    project::warn(invocation, "no hit is linked to the project's rulesets: " + index.error().message());
    return std::nullopt;
  }
  analyze::KnownNames known;
  auto add = [&](std::string_view name, const std::string& id) {
    std::string key = analyze::conceptKey(name);
    if (!key.empty()) known.emplace(key, id);
  };
  for (const auto& [id, file] : *index) {
    auto doc = project::readDocument(file, invocation.ReadLimit);
    if (!doc || !doc->Value.isObject()) continue;
    const Object& ruleset = doc->Value.asObject();
    if (const Value* params = ruleset.Get("params"); params != nullptr && params->isObject()) {
      for (const std::string& name : params->asObject().names()) add(name, id);
    }
    const Value* rules = ruleset.Get("rules");
    if (rules == nullptr || !rules->isList()) continue;
    for (const Value& rule : *rules->asList()) {
      if (!rule.isObject()) continue;
      const Value* target = rule.asObject().Get("target");
      if (target == nullptr || !target->isObject()) continue;
      std::vector<Value> fields;
      if (const Value* field = target->asObject().Get("field")) fields.push_back(*field);
      if (const Value* list = target->asObject().Get("fields"); list != nullptr && list->isList()) {
        fields.insert(fields.end(), list->asList()->begin(), list->asList()->end());
      }
      for (const Value& f : fields) {
        if (!f.isString() || f.asString().empty()) continue;
        const std::string& text = f.asString();
        size_t slash = text.rfind('/');
        add(slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1), id);
      }
    }
  }
  return known;
}

namespace {

// pelg.yaml, or nothing for a project without one.
Result<std::optional<project::Config>> settledConfig(const project::Invocation& invocation) {
  auto loaded = project::loadConfig(invocation);
  if (loaded) return std::optional<project::Config>(std::move(*loaded));
  if (!project::isNoConfig(loaded.error())) return loaded.error();
  return std::optional<project::Config>();
}

// The given paths made absolute, and the scan's root: the project's, widened to
// the nearest directory that also holds the given paths outside it.
Status placeScan(const project::Invocation& invocation, const AnalyzeRequest& request, analyze::ScanOptions& options) {
  auto projectDir = project::projectRoot(invocation);
  if (!projectDir) return projectDir.error();
  std::string root = *projectDir;

  std::vector<std::string> paths;
  for (const std::string& given : request.Paths) {
    auto absolute = files::abs(given);
    if (!absolute || !files::stat(*absolute)) return Error(given + ": no such file or directory");
    if (Status within = noLinkOut(root, *absolute); !within) return within.error();
    paths.push_back(*absolute);
    if (!inside(root, *absolute)) root = commonDir(root, *absolute);
  }
  options.Root = root;
  options.Paths = std::move(paths);
  return Status();
}

// The include and exclude globs of the request, then those of pelg.yaml, and pelg.yaml's features.
void takeFilters(const AnalyzeRequest& request, const project::Config* config, analyze::ScanOptions& options) {
  options.Include = request.Include;
  options.Exclude = request.Exclude;
  if (config) {
    options.Include.insert(options.Include.end(), config->Analyze.Include.begin(), config->Analyze.Include.end());
    options.Exclude.insert(options.Exclude.end(), config->Analyze.Exclude.begin(), config->Analyze.Exclude.end());
    options.Features = config->Analyze.Features;
  }
}

// The bounds of the scan: files and hits as analyzeLimit settles them, bytes of a file as the invocation's.
Status setLimits(const project::Invocation& invocation, const AnalyzeRequest& request, const project::Config* config,
                 analyze::ScanOptions& options) {
  auto maxFiles = analyzeLimit(request.MaxFiles, "PELG_ANALYZE_MAX_FILES", config,
                               config ? config->Analyze.MaxFiles : 0, analyze::kDefaultMaxFiles);
  if (!maxFiles) return maxFiles.error();
  auto maxHits = analyzeLimit(request.MaxHits, "PELG_ANALYZE_MAX_HITS", config, config ? config->Analyze.MaxHits : 0,
                              analyze::kDefaultMaxHits);
  if (!maxHits) return maxHits.error();
  options.MaxFiles = *maxFiles;
  options.MaxHits = *maxHits;
  options.MaxBytes = invocation.ScanLimit;
  return Status();
}

// The confidence a hit needs: the request's, else the environment's, else pelg.yaml's.
Status setMinConfidence(const AnalyzeRequest& request, const project::Config* config, analyze::ScanOptions& options) {
  if (request.MinConfidence) {
    options.MinConfidence = *request.MinConfidence;
  } else if (std::string env = envText("PELG_ANALYZE_MIN_CONFIDENCE"); !env.empty()) {
    auto floor = parseConfidence(env);
    if (!floor) return Error::wrap("PELG_ANALYZE_MIN_CONFIDENCE: ", floor.error());
    options.MinConfidence = *floor;
  } else if (config && config->Analyze.MinConfidence) {
    options.MinConfidence = *config->Analyze.MinConfidence;
  }
  return Status();
}

// The globs of the features the request names, each one of analyze.features.
Status includeFeatures(const AnalyzeRequest& request, analyze::ScanOptions& options) {
  for (const std::string& feature : request.Features) {
    auto it = options.Features.find(feature);
    if (it == options.Features.end()) {
      std::vector<std::string> known;
      for (const auto& [name, globs] : options.Features) known.push_back(name);
      return Error("no feature " + quote(feature) + " in analyze.features of pelg.yaml; known: " + joined(known, ", "));
    }
    options.Include.insert(options.Include.end(), it->second.begin(), it->second.end());
  }
  return Status();
}

// The globs of the modules the request names.
Status includeModules(const AnalyzeRequest& request, analyze::ScanOptions& options) {
  if (request.Modules.empty()) return Status();
  auto globs = moduleGlobs(options.Root, request.Modules);
  if (!globs) return globs.error();
  options.Include.insert(options.Include.end(), globs->begin(), globs->end());
  return Status();
}

// Only the files changed since the request's revision, when it names one.
Status keepChanged(const AnalyzeRequest& request, analyze::ScanOptions& options) {
  if (request.Changed.empty()) return Status();
  auto changed = changedFiles(options.Root, request.Changed);
  if (!changed) return changed.error();
  options.Only = std::move(*changed);
  return Status();
}

// The fingerprints to leave out: of the request's baseline, else of pelg.yaml's
// when that file exists; none when the run writes a baseline.
Status readGivenBaseline(const project::Invocation& invocation, const AnalyzeRequest& request,
                         const project::Config* config, analyze::ScanOptions& options) {
  std::string baseline = request.Baseline;
  if (baseline.empty() && config && !config->Analyze.Baseline.empty()) {
    std::string configured = config->abs(config->Analyze.Baseline);
    if (files::stat(configured)) baseline = configured;
  }
  if (!baseline.empty() && request.WriteBaseline.empty()) {
    auto fingerprints = readBaseline(baseline, invocation.ReadLimit);
    if (!fingerprints) return fingerprints.error();
    options.Baseline = std::move(*fingerprints);
  }
  return Status();
}

// What the scan is told, settled from the request, the environment and pelg.yaml (config, when there is one).
Result<analyze::ScanOptions> scanOptions(const project::Invocation& invocation, const AnalyzeRequest& request,
                                         const project::Config* config) {
  analyze::ScanOptions options;
  if (Status placed = placeScan(invocation, request, options); !placed) return placed.error();
  takeFilters(request, config, options);
  if (Status limited = setLimits(invocation, request, config, options); !limited) return limited.error();
  if (Status floor = setMinConfidence(request, config, options); !floor) return floor.error();
  if (Status features = includeFeatures(request, options); !features) return features.error();
  if (Status modules = includeModules(request, options); !modules) return modules.error();
  if (Status changed = keepChanged(request, options); !changed) return changed.error();
  if (Status baseline = readGivenBaseline(invocation, request, config, options); !baseline) return baseline.error();
  if (auto known = knownNames(invocation)) options.Known = std::move(*known);
  return options;
}

// A warning for each file the scan passed over or read only in part: a schema
// or code file passed over in silence would look like one that holds nothing.
void warnUnscanned(const project::Invocation& invocation, const analyze::Report& report) {
  for (const analyze::OversizedFile& file : report.TooLarge) {
    project::warn(invocation, file.File + " was not scanned: its " + std::to_string(file.Bytes) +
                                  " bytes are more than the " + std::to_string(report.MaxBytes) +
                                  " a scanned file may hold (" + std::string(files::kReadLimitSetting) +
                                  " sets the limit)");
  }
  for (const analyze::SkippedFile& file : report.Skipped) {
    using Reason = analyze::SkippedFile::Reason;
    if (file.Why == Reason::Binary) {
      project::warn(invocation, file.File + " was not scanned: it holds a byte 0");
    } else if (file.Why == Reason::LongPath) {
      project::warn(invocation, file.File + " was not scanned: its path is longer than the system takes");
    } else if (file.Line == 1) {
      project::warn(invocation, file.File + " was not scanned: line 1 is longer than the " +
                                    std::to_string(analyze::kMaxLineBytes) + " bytes a scanned line may hold");
    } else {
      project::warn(invocation, file.File + " was scanned only up to line " + std::to_string(file.Line - 1) +
                                    ": line " + std::to_string(file.Line) + " is longer than the " +
                                    std::to_string(analyze::kMaxLineBytes) + " bytes a scanned line may hold");
    }
  }
}

// The request of the command's options; the error's message is the command's complaint.
Result<AnalyzeRequest> requestOf(const project::Invocation& invocation, const project::ParsedArgs& args) {
  AnalyzeRequest request;
  request.Include = args.all("include");
  request.Exclude = args.all("exclude");
  request.Modules = args.all("module");
  request.Features = args.all("feature");
  request.Changed = args.get("changed");
  // An empty revision would scan every file, which is not what a change filter asked for.
  if (args.has("changed") && request.Changed.empty()) {
    return Error("--changed \"\": a git revision cannot be empty");
  }
  for (const std::string& p : args.Positionals) request.Paths.push_back(project::path(invocation, p));

  for (auto [key, limit] : {std::pair{"max-files", &request.MaxFiles}, std::pair{"max-hits", &request.MaxHits}}) {
    const std::string& text = args.get(key);
    if (text.empty()) continue;
    if (!parseWhole(text, *limit) || *limit < 1) {
      return Error("--max-files and --max-hits are positive numbers");
    }
  }
  if (const std::string& text = args.get("min-confidence"); !text.empty()) {
    auto floor = parseConfidence(text);
    if (!floor) {
      return Error("--min-confidence: " + floor.error().message());
    }
    request.MinConfidence = *floor;
  }
  if (!args.get("baseline").empty()) request.Baseline = project::path(invocation, args.get("baseline"));
  if (!args.get("write-baseline").empty())
    request.WriteBaseline = project::path(invocation, args.get("write-baseline"));
  return request;
}

// The format of --format, md when not given; the error's message is the command's complaint.
Result<std::string> formatOf(const project::ParsedArgs& args) {
  std::string format = args.get("format").empty() ? "md" : args.get("format");
  if (format != "md" && format != "json" && format != "sarif") {
    return Error("--format is md, json or sarif");
  }
  return format;
}

// The report in md, json or sarif as a file holds it.
Result<std::string> reportText(const std::string& format, const analyze::Report& report) {
  if (format == "md") return report.markdown();
  if (format == "json") {
    auto text = MarshalIndent(analyze::toValue(report), "  ");
    if (!text) return text.error();
    return *text + "\n";
  }
  auto text = report.sarif(project::engineVersion());
  if (!text) return text.error();
  return *text + "\n";
}

// Writes the report to standard output, or to the file of --output (output)
// with a line on standard output that counts what it holds; the exit status.
int writeReport(const project::Invocation& invocation, const std::string& format, const std::string& output,
                const analyze::Report& report) {
  if (format == "json" && output.empty()) return project::printJSON(invocation, analyze::toValue(report));
  auto bytes = reportText(format, report);
  if (!bytes) return project::fail(invocation, bytes.error());
  if (output.empty()) {
    *invocation.Out << *bytes;
    return 0;
  }
  auto root = project::projectRoot(invocation);
  if (!root) return project::fail(invocation, root.error());
  if (auto written = project::writeProjectFile(*root, project::outPath(invocation, output), *bytes, 0644); !written) {
    return project::fail(invocation, written.error());
  }
  *invocation.Out << report.FilesScanned << " files, " << report.Schemas.size() << " schemas, " << report.Hits.size()
                  << " decisions in code, " << report.Candidates.size() << " in more than one language -> " << output
                  << "\n";
  return 0;
}

}  // namespace

Result<analyze::Report> analyze(const project::Invocation& invocation, const AnalyzeRequest& request) {
  auto loaded = settledConfig(invocation);
  if (!loaded) return loaded.error();
  const std::optional<project::Config>& config = *loaded;
  auto options = scanOptions(invocation, request, config ? &*config : nullptr);
  if (!options) return options.error();
  analyze::Report report = analyze::scan(*options);
  warnUnscanned(invocation, report);
  if (!request.WriteBaseline.empty()) {
    if (auto written = writeBaseline(invocation, options->Root, request.WriteBaseline, report); !written) {
      return written.error();
    }
  }
  return report;
}

int analyzeCommand(const project::Invocation& invocation, const project::Words& words) {
  auto parsed = project::optionsOf("analyze").parse(words);
  if (!parsed) {
    return project::misuse(invocation, "analyze", parsed.error().message());
  }
  const project::ParsedArgs& args = *parsed;
  auto request = requestOf(invocation, args);
  if (!request) return project::complain(invocation, "analyze", request.error().message(), 2);
  auto format = formatOf(args);
  if (!format) return project::complain(invocation, "analyze", format.error().message(), 2);

  auto report = analyze(invocation, *request);
  if (!report) {
    return project::complain(invocation, "analyze", report.error().message(), 2);
  }
  const std::string& output = args.get("output");
  if (int status = writeReport(invocation, *format, output, *report); status != 0) return status;
  if (!request->WriteBaseline.empty()) {
    project::writeErrorLine(invocation, "baseline: " + std::to_string(report->Hits.size()) + " hits recorded in " +
                                            args.get("write-baseline"));
  }
  if (!args.has("--derive")) return 0;
  // Proposal lines would break a JSON report on standard output; they go to standard error then.
  project::Invocation lines = invocation;
  if (*format == "json" && output.empty()) lines.Out = invocation.Err;
  return deriveAll(lines, *report);
}

}  // namespace pelg::commands
