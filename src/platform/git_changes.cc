#include "platform/git_changes.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/git_work_tree.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::git {

namespace {

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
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

// "60 seconds", or in milliseconds when the limit is no whole number of seconds.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " milliseconds";
}

struct Git {
  const ChangesAsked& Asked;
  std::vector<std::string> Settings = {"--no-pager",          "--no-optional-locks", "-c", "core.fsmonitor=false",
                                       "-c", "core.hooksPath=/dev/null", "-c",      "protocol.allow=never"};

  // git's run in dir; failures worded for --changed.
  Result<process::Finished> start(const std::string& dir, const std::vector<std::string>& arguments) const {
    std::vector<std::string> words = {"-C", dir};
    words.insert(words.end(), Settings.begin(), Settings.end());
    words.insert(words.end(), arguments.begin(), arguments.end());
    process::RunOptions options;
    options.Timeout = Asked.TimeLimit;
    // The list of changed files of a large repository is long; cut short it would drop files.
    options.MaxOutput = size_t{1} << 30;
    options.Environment = kGitEnvironment;
    auto finished = process::run("git", words, options);
    if (!finished) return Error(Asked.Asker + " needs git: " + finished.error().message());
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
    return Error(Asked.Asker + " " + Asked.Ref + ": git " + joined(arguments, " ") + ": " + what);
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
      return Error(git.Asked.Asker + " " + git.Asked.Ref + ": the repository's git configuration names the filter " + quote(driver) +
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
  return Error(git.Asked.Asker + " " + git.Asked.Ref + ": git would read " + file + std::string(purpose) +
               ", and it is not a regular file");
}

// The files of a git directory that the runs of --changed read, or may: the
// configuration, the refs, the index, the attributes, where the objects of
// another repository are, the history's cut of a shallow clone.
constexpr const char* kControlFiles[] = {"HEAD",        "commondir", "config",      "config.worktree",
                                         "index",       "packed-refs", "shallow",   "info/attributes",
                                         "info/grafts", "objects/info/alternates"};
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
  std::optional<std::string> gitDir = gitDirectoryNamedBy(dotGit);
  if (!gitDir) return Status();
  auto target = files::stat(*gitDir);
  if (!target || target->Type != files::FileType::Directory) return Status();
  return regularControlFiles(git, *gitDir, seen);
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


}  // namespace

Result<std::vector<std::string>> changedFiles(const std::string& root, const ChangesAsked& asked) {
  const std::string& ref = asked.Ref;
  // A revision that begins with "-" would reach git as one of its options.
  if (!ref.empty() && ref[0] == '-') return Error(asked.Asker + " " + quote(ref) + ": a git revision cannot begin with \"-\"");
  Git git{asked};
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
  std::vector<std::string> changed;
  for (const std::string& name : *names) {
    auto rel = files::rel(resolvedRoot, files::join(*top, name));
    if (rel && !files::climbsOut(*rel)) changed.push_back(slashed(*rel));
  }
  return changed;
}

}  // namespace pelg::git
