/*
 * Walks the given files or directories below a root and sorts what it finds into two kinds: YAML
 * and JSON files that hold OpenAPI or JSON Schema content are listed as schemas, and code files go
 * through a matching step that turns detector matches into hits. For code files, the reused buffer
 * holds the file's bytes, the text is split into lines, and each line is run against the detector
 * group for its language. Scanner owns the Report and drives the walk, selection, file limit and
 * module lookup. FileScanner refers to the same options and report and does the per-file reading
 * and matching. After every path is walked, run sorts hits and schemas, links them to the known
 * names, and counts hits per library, module and feature. The file and hit limits set Truncated
 * and stop further work, while unreadable, oversize, binary and long-line files are recorded or
 * passed over rather than failing the scan.
 */
#include "analyze/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "analyze/detectors.h"
#include "analyze/facts.h"
#include "analyze/glob.h"
#include "analyze/schema_names.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace pelg::analyze {

namespace {

// Snippets feed the fingerprint, so changing this limit changes the fingerprints of long lines and
// leaves their baseline entries unmatched.
constexpr size_t kSnippetBytes = 200;

// Zero or a negative value selects the fallback; MaxHits -1 gives kDefaultMaxHits.
int64_t orDefault(int64_t value, int64_t fallback) { return value > 0 ? value : fallback; }

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The path relative to the base ("/"-separated); the path itself when it cannot be formed.
std::string relative(const std::string& base, const std::string& path) {
  auto r = files::rel(base, path);
  return slashed(r ? *r : path);
}

// Exclude is checked before Include, so a path matching both is left out; each glob is tried on
// the root-relative path and on relBase, and an empty Include admits every path not excluded.
bool selected(const std::string& rel, const std::string& relBase, const ScanOptions& o) {
  for (const std::string& g : o.Exclude) {
    if (glob(g, rel) || glob(g, relBase)) return false;
  }
  if (o.Include.empty()) return true;
  for (const std::string& g : o.Include) {
    if (glob(g, rel) || glob(g, relBase)) return true;
  }
  return false;
}

// The map is iterated in name order, so when globs of two features match, the alphabetically first
// feature wins; no match gives "".
std::string featureOf(const std::string& rel, const std::map<std::string, std::vector<std::string>>& features) {
  for (const auto& [name, globs] : features) {
    for (const std::string& g : globs) {
      if (glob(g, rel)) return name;
    }
  }
  return {};
}

// Rounds to two decimals, half up: 0.856 gives 85.6 + 0.5 = 86.1, truncated to 86, so 0.86.
double rounded(double confidence) { return std::trunc(confidence * 100 + 0.5) / 100; }

std::string snippetOf(std::string_view trimmed) {
  if (trimmed.size() <= kSnippetBytes) return std::string(trimmed);
  std::string s(trimmed.substr(0, kSnippetBytes));
  s += "...";
  return s;
}

bool isDataExtension(std::string_view extension) {
  return extension == ".yaml" || extension == ".yml" || extension == ".json";
}

// The per-file work of a scan, with the buffers it reuses from file to file.
class FileScanner {
 public:
  // options and report are held by reference and must outlive the scanner; the hit limit is fixed
  // here.
  explicit FileScanner(const ScanOptions& options, Report& report)
      : options_(options), report_(report), maxHits_(orDefault(options.MaxHits, kDefaultMaxHits)) {}

  // The hits of one code file's content; false when the hit limit stopped it.
  bool scan(std::string_view content, const std::string& rel, std::string_view language, std::string_view extension,
            const std::string& module, const std::string& feature) {
    const DetectorGroup* group = detectors().group(language, extension);
    // A language or extension without detectors is not an interruption, so the scan goes on.
    if (group == nullptr) return true;
    if (splitLines(content)) {
      // The first line over the limit follows the lines kept, so lines_.size() + 1 is its 1-based
      // number; the lines before it are still scanned.
      report_.Skipped.push_back({rel, SkippedFile::Reason::LongLine, static_cast<int64_t>(lines_.size() + 1)});
    }
    const auto& table = detectors().rows();
    for (size_t index = 0; index < lines_.size(); ++index) {
      std::string_view line = lines_[index];
      std::string_view trimmed = trimSpace(line);
      if (isCommentLine(trimmed, language)) continue;
      // rows_ receives indices into detectors().rows() for the detectors that matched this line.
      group->match(matchable(line, matchBuffer_), rows_);
      if (rows_.empty()) continue;
      Facts facts = readFacts(lines_, index, language);
      // A business word in the name raises every matching row on this line by 0.15, capped at 1.0.
      bool business = !facts.Name.empty() && hasBusinessWord(facts.Name);
      for (int row : rows_) {
        const Detector& d = table[static_cast<size_t>(row)];
        // Detectors that need a literal value are dropped when the facts have none or the line is
        // a loop header.
        if (d.NeedsLiteral && (!facts.literal() || isLoopHeader(trimmed))) continue;
        // Checked before each hit against all hits so far, from every file, so the report never
        // exceeds maxHits_; reaching it sets Truncated and the false return stops the file.
        if (static_cast<int64_t>(report_.Hits.size()) >= maxHits_) {
          report_.Truncated = true;
          return false;
        }
        // A detector confidence of 0.7 on a line with a business name gives min(1.0, 0.85),
        // rounded to 0.85.
        double confidence = rounded(std::min(1.0, d.Confidence + (business ? 0.15 : 0.0)));
        // The threshold is compared with the rounded value; rejected hits are only counted.
        if (options_.MinConfidence > confidence) {
          ++report_.BelowConfidence;
          continue;
        }
        Hit hit;
        hit.File = rel;
        hit.Line = static_cast<int64_t>(index + 1);
        hit.Language = std::string(language);
        hit.Library = d.Library;
        hit.Kind = d.Kind;
        hit.Snippet = snippetOf(trimmed);
        hit.Name = facts.Name;
        hit.Op = facts.Op;
        hit.Value = facts.Value;
        hit.Confidence = confidence;
        hit.Module = module;
        hit.Feature = feature;
        // The line number is left out of the fingerprint, so a hit keeps it when code above moves,
        // and identical trimmed lines of one file with the same library share one.
        hit.Fingerprint = fingerprint(hit.File, hit.Library, hit.Snippet);
        // Baselined hits are counted and dropped before being stored, so they do not use up the
        // hit limit.
        if (options_.Baseline.count(hit.Fingerprint) != 0) {
          ++report_.Baselined;
          continue;
        }
        report_.Hits.push_back(std::move(hit));
      }
    }
    return true;
  }

  // The file's bytes in the reused buffer; nothing when it cannot be read, is
  // larger than the limit (its size, or what was read of it, is then in
  // oversize) or holds a byte 0.
  std::optional<std::string_view> read(const std::string& path, int64_t maxBytes, int64_t& oversize, bool& binary) {
    // Both outputs are reset first, so the caller may read them after every call.
    oversize = 0;
    binary = false;
    // O_NOFOLLOW makes a link in the last component fail to open, and O_NONBLOCK keeps a FIFO from
    // blocking the open; S_ISREG then rejects anything not regular.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on every return path below.
    struct Closer {
      int Fd;
      ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The size from fstat turns a large file away before any byte is read.
    if (st.st_size > maxBytes) {
      oversize = static_cast<int64_t>(st.st_size);
      return std::nullopt;
    }
    auto size = static_cast<size_t>(st.st_size);
    // One byte more than the status says, so that a file that grew is not cut short silently.
    if (buffer_.size() < size + 1) buffer_.resize(size + 1);
    size_t got = 0;
    while (got < size + 1) {
      ssize_t n = ::read(fd, buffer_.data() + got, size + 1 - got);
      if (n < 0) {
        // An interrupted read is retried without counting any bytes.
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // With maxBytes 100, a file stat reported at 100 that grew to 150 yields 101 bytes read, so
    // oversize is 101, the bytes read rather than the true size.
    if (got > static_cast<size_t>(maxBytes)) {
      oversize = static_cast<int64_t>(got);
      return std::nullopt;
    }
    std::string_view content(buffer_.data(), got);
    // A single zero byte anywhere marks the file binary.
    if (std::memchr(content.data(), 0, content.size()) != nullptr) {
      binary = true;
      return std::nullopt;
    }
    return content;
  }

 private:
  // Lines end at a line feed, a carriage return before it removed; a last line
  // without one counts. The first line over the limit ends the list.
  // Gives whether a line ended the list.
  bool splitLines(std::string_view content) {
    // The views in lines_ point into content and are valid only while the read buffer is
    // unchanged.
    lines_.clear();
    size_t start = 0;
    while (start < content.size()) {
      const void* nl = std::memchr(content.data() + start, '\n', content.size() - start);
      size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - content.data()) : content.size();
      std::string_view line = content.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxLineBytes) return true;
      lines_.push_back(line);
      // Content ending in "\n" gives no trailing empty line, since start then equals the size.
      start = end + 1;
    }
    return false;
  }

  const ScanOptions& options_;
  Report& report_;
  int64_t maxHits_;
  std::vector<char> buffer_;
  std::vector<std::string_view> lines_;
  std::string matchBuffer_;
  std::vector<int> rows_;
};

class Scanner {
 public:
  // report_ is declared before files_, so it is constructed before files_ takes a reference to it.
  explicit Scanner(const ScanOptions& options)
      : options_(options),
        maxFiles_(orDefault(options.MaxFiles, kDefaultMaxFiles)),
        maxBytes_(orDefault(options.MaxBytes, files::kDefaultScanLimit)),
        files_(options, report_) {}

  Report run() {
    report_.Root = slashed(options_.Root);
    report_.MaxBytes = maxBytes_;
    std::vector<std::string> paths = options_.Paths;
    // Without paths, the root itself is walked.
    if (paths.empty()) paths.push_back(options_.Root);
    // Duplicates are only looked for when several paths are given, since they can overlap, such as
    // a directory and a file inside it.
    trackSeen_ = paths.size() > 1;
    for (const std::string& path : paths) {
      auto rel = files::rel(options_.Root, path);
      // A path whose relative form cannot be formed is recorded as "".
      report_.Paths.push_back(rel ? slashed(*rel) : "");
      walk(path);
    }
    // One file, line and library give at most one hit, and one path one schema: the orders are total.
    std::sort(report_.Hits.begin(), report_.Hits.end(), [](const Hit& a, const Hit& b) {
      if (int c = a.File.compare(b.File); c != 0) return c < 0;
      if (a.Line != b.Line) return a.Line < b.Line;
      return a.Library < b.Library;
    });
    std::sort(report_.Schemas.begin(), report_.Schemas.end(),
                     [](const Schema& a, const Schema& b) { return a.Path < b.Path; });
    // Linking runs on the sorted lists, and counting follows it.
    report_.link(options_.Known);
    finish();
    // The report is moved out, so run is meant to be called once per Scanner.
    return std::move(report_);
  }

 private:
  void walk(const std::string& path) {
    // Once a limit is reached, the remaining paths are not walked.
    if (report_.Truncated) return;
    auto info = files::lstat(path);
    if (!info) return;
    // Only a link given directly as a path is followed into its directory.
    if (info->Type == files::FileType::Directory || (info->Type == files::FileType::Symlink && files::isDir(path))) {
      files::WalkHooks hooks;
      // An entry whose path is longer than the system takes cannot be read, nor anything below it.
      hooks.OnUnread = [&](const files::WalkEntry& e, int code) {
        if (code == ENAMETOOLONG) {
          report_.Skipped.push_back({relative(options_.Root, e.Path), SkippedFile::Reason::LongPath, 0});
        }
      };
      // Ends the walk as soon as a limit sets Truncated.
      hooks.Done = [&] { return report_.Truncated; };
      files::walk(
          path, [&](const files::WalkEntry& e) { return !skipDir(e.Name); },
          [&](const files::WalkEntry& e) { entry(e.Path, e.Rel, e.Type); }, hooks);
      return;
    }
    // A single file given as a path uses its base name as relBase for the globs.
    entry(path, files::base(path), info->Type);
  }

  void entry(const std::string& path, const std::string& relBase, files::FileType type) {
    if (type != files::FileType::Regular) return;
    std::string rel = relative(options_.Root, path);
    // The order is seen, selection, Only, then the file limit, so filtered-out files do not count,
    // and Truncated is set only when one more selected file would exceed maxFiles_.
    if (trackSeen_ && seen_.count(rel) != 0) return;
    if (!selected(rel, relBase, options_)) return;
    if (options_.Only && options_.Only->count(rel) == 0) return;
    if (report_.FilesScanned >= maxFiles_) {
      report_.Truncated = true;
      return;
    }
    if (trackSeen_) seen_.insert(rel);
    // Counted before the extension is checked, so FilesScanned includes files with no known
    // language.
    ++report_.FilesScanned;
    file(path, rel);
  }

  void file(const std::string& path, const std::string& rel) {
    std::string extension = extensionOf(rel);
    bool data = isDataExtension(extension);
    std::string_view language = languageOf(extension);
    if (!data && language.empty()) return;
    int64_t oversize = 0;
    bool binary = false;
    auto content = files_.read(path, maxBytes_, oversize, binary);
    if (!content) {
      // oversize and binary never both hold, since read returns at the first of the two.
      if (oversize > 0) report_.TooLarge.push_back({rel, oversize});
      if (binary) report_.Skipped.push_back({rel, SkippedFile::Reason::Binary, 0});
      return;
    }
    if (data) {
      dataFile(*content, rel);
      return;
    }
    std::string module = moduleOf(files::dir(path));
    std::string feature = featureOf(rel, options_.Features);
    // The return value is not needed here; a stop from the hit limit shows in report_.Truncated,
    // which ends the walk.
    files_.scan(*content, rel, language, extension, module, feature);
  }

  void dataFile(std::string_view content, const std::string& rel) {
    // The base name is compared in lower case; rulesets and package or compiler settings files are
    // never listed as schemas.
    const std::string name = asciiLower(files::base(rel));
    if (name.find(".ruleset.") != std::string::npos || name == "package.json" || name == "package-lock.json" ||
        name == "tsconfig.json") {
      return;
    }
    // OpenAPI is tried first; a file that is neither OpenAPI nor JSON Schema is not listed.
    if (isOpenAPI(content)) {
      report_.Schemas.push_back(Schema{rel, "openapi", openapiSchemas(content)});
    } else if (isJSONSchema(content) || name.ends_with(".schema.json")) {
      report_.Schemas.push_back(Schema{rel, "json-schema", jsonSchemaDefs(content)});
    }
  }

  // The module of a directory: the nearest directory up to the root with a
  // build file. Every directory passed on the way shares the answer.
  std::string moduleOf(const std::string& dir) {
    if (auto it = moduleCache_.find(dir); it != moduleCache_.end()) return it->second;
    std::vector<std::string> passed;
    // A directory with no build file up to the root, or outside it, belongs to the module ".".
    std::string answer = ".";
    for (std::string d = dir;;) {
      if (auto it = moduleCache_.find(d); it != moduleCache_.end()) {
        answer = it->second;
        break;
      }
      auto rel = files::rel(options_.Root, d);
      // Climbing stops on leaving the root, keeping the answer found so far.
      if (!rel || files::climbsOut(slashed(*rel))) break;
      passed.push_back(d);
      std::string tool = buildOf(d);
      if (!tool.empty()) {
        // With a file in /r/svc/a/src and pom.xml in /r/svc/a, the climb passes src, finds the
        // build file in /r/svc/a, answers "svc/a" and caches both directories.
        answer = slashed(*rel);
        // Only modules that some scanned code file reached are recorded, unlike findModules.
        if (modules_.count(answer) == 0) modules_.emplace(answer, Module{answer, tool, 0});
        break;
      }
      if (*rel == ".") break;
      std::string parent = files::dir(d);
      // The top of the filesystem is its own parent and ends the climb.
      if (parent == d) break;
      d = parent;
    }
    for (const std::string& d : passed) moduleCache_.emplace(d, answer);
    moduleCache_.emplace(dir, answer);
    return answer;
  }

  void finish() {
    for (const Hit& h : report_.Hits) {
      ++report_.ByLibrary[h.Library];
      // Hits in module "." count only when the root itself holds a build file.
      if (auto it = modules_.find(h.Module); it != modules_.end()) ++it->second.Hits;
      if (!h.Feature.empty()) ++report_.ByFeature[h.Feature];
    }
    // The map keeps modules sorted by path, so the list comes out in that order.
    for (auto& [path, module] : modules_) report_.Modules.push_back(module);
  }

  const ScanOptions& options_;
  int64_t maxFiles_;
  int64_t maxBytes_;
  Report report_;
  FileScanner files_;
  bool trackSeen_ = false;
  std::unordered_set<std::string> seen_;
  std::unordered_map<std::string, std::string> moduleCache_;
  std::map<std::string, Module> modules_;  // by path, so the list comes out sorted
};

bool matchesName(std::string_view pattern, const std::string& name) {
  // Patterns starting with "*" go through glob; every other name must match exactly.
  if (pattern[0] != '*') return name == pattern;
  return glob(pattern, name);
}

}  // namespace

Report scan(const ScanOptions& options) {
  // Every fixed expression is compiled before the first file, so that one that
  // does not compile stops the program before anything was read.
  (void)detectors();
  (void)isLoopHeader("");
  (void)hasBusinessWord("");
  (void)isJSONSchema("");
  // A temporary Scanner; its report is moved out by the single run.
  return Scanner(options).run();
}

bool scanContent(std::string_view content, const std::string& rel, std::string_view language,
                 std::string_view extension, const std::string& module, const std::string& feature,
                 const ScanOptions& options, Report& report) {
  // Each call makes a fresh FileScanner, but its hit limit counts every hit already in the report,
  // including those from earlier calls.
  FileScanner scanner(options, report);
  return scanner.scan(content, rel, language, extension, module, feature);
}

std::string buildOf(const std::string& dir) {
  static constexpr std::pair<std::string_view, std::string_view> kBuildFiles[] = {
      {"pom.xml", "maven"},       {"build.gradle", "gradle"},   {"build.gradle.kts", "gradle"},
      {"build.sbt", "sbt"},       {"package.json", "npm"},      {"go.mod", "go"},
      {"pyproject.toml", "python"}, {"setup.py", "python"},     {"Cargo.toml", "cargo"},
      {"*.csproj", "dotnet"},     {"*.fsproj", "dotnet"},       {"composer.json", "composer"},
      {"Gemfile", "bundler"},     {"Package.swift", "swift"},   {"pubspec.yaml", "dart"},
      {"CMakeLists.txt", "cmake"},
  };
  auto names = files::readDir(dir);
  // An unreadable directory counts as having no build file.
  if (!names) return {};
  // Table order decides: a directory with both package.json and pom.xml gives "maven", since
  // pom.xml comes first.
  for (const auto& [file, tool] : kBuildFiles) {
    for (const std::string& name : *names) {
      if (matchesName(file, name)) return std::string(tool);
    }
  }
  return {};
}

std::vector<Module> findModules(const std::string& root) {
  std::vector<Module> found;
  auto add = [&](const std::string& dir, const std::string& rel) {
    std::string tool = buildOf(dir);
    if (!tool.empty()) found.push_back(Module{rel, tool, 0});
  };
  // The root is checked by itself; every directory the walk enters, except those skipDir prunes,
  // is then checked as it is reached.
  add(root, ".");
  files::walk(
      root,
      [&](const files::WalkEntry& e) {
        if (skipDir(e.Name)) return false;
        add(e.Path, slashed(e.Rel));
        return true;
      },
      [](const files::WalkEntry&) {});
  return found;
}

std::string fingerprint(const std::string& file, const std::string& library, const std::string& snippet) {
  std::string input = file;
  // The zero bytes keep field boundaries apart, so file "ab" with library "c" hashes differently
  // from file "a" with library "bc".
  input += '\0';
  input += library;
  input += '\0';
  bool inSpace = false;
  for (char c : snippet) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    if (space) {
      // Runs of white space become one blank: "a \t b" feeds "a b".
      if (!inSpace) input += ' ';
      inSpace = true;
    } else {
      input += c;
      inSpace = false;
    }
  }
  // Sixteen hexadecimal digits keep the first 64 bits of the digest.
  return sha256Hex(input).substr(0, 16);
}

}  // namespace pelg::analyze
