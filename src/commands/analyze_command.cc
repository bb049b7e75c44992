#include "commands/analyze_command.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>

#include "analyze/facts.h"
#include "analyze/scanner.h"
#include "commands/commands.h"
#include "values/json.h"
#include "values/number_text.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/git_changes.h"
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


namespace {

std::chrono::milliseconds gitTimeLimitForTests{0};

}  // namespace

Result<std::unordered_set<std::string>> changedFiles(const std::string& root, const std::string& ref) {
  std::chrono::milliseconds limit =
      gitTimeLimitForTests.count() > 0 ? gitTimeLimitForTests : std::chrono::milliseconds(kGitTimeLimit);
  auto changed = git::changedFiles(root, {"--changed", ref, limit});
  if (!changed) return changed.error();
  return std::unordered_set<std::string>(changed->begin(), changed->end());
}

ScopedSeam<std::chrono::milliseconds> setGitTimeLimitForTests(std::chrono::milliseconds limit) {
  return {[](std::chrono::milliseconds next) {
            std::chrono::milliseconds before = gitTimeLimitForTests;
            gitTimeLimitForTests = next;
            return before;
          },
          limit};
}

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
  // Without paths the scan starts at the -C folder, as at a folder named on the command line:
  // one that is not there is no folder of 0 files. (With paths, as init's dry run gives for a
  // project still to be made, the folder need not be there.)
  if (request.Paths.empty() && !invocation.Dir.empty()) {
    auto folder = files::stat(invocation.Dir);
    if (!folder) return Error(invocation.Dir + ": no such file or directory");
    if (folder->Type != files::FileType::Directory) return Error(invocation.Dir + ": not a directory");
  }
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
