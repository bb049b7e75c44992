/*
 * Implements the analyze command. analyzeCommand parses the words into an AnalyzeRequest. analyze
 * combines that request with the optional config file, environment variables and project root into
 * ScanOptions, runs the scanner, and optionally writes a baseline of hit fingerprints. The report
 * is then printed or written as Markdown, JSON or SARIF, and --derive runs last. Limits and the
 * confidence floor are resolved in the order flag, environment variable, config, built-in default.
 */
#include "cli/analyze_command.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "analyze/facts.h"
#include "analyze/scanner.h"
#include "cli/app.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/config_rulesets.h"
#include "cli/document.h"
#include "cli/env_int.h"
#include "cli/file_writing.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/program_version.h"
#include "model/json.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::cli {

namespace scan = pelg::analyze;

namespace {

// Turns backslashes into forward slashes so that given values and relative paths compare with
// module paths and the changed-file set.
std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// "..foo" is a name and does not climb; only ".." itself or a "../" prefix does.
bool climbs(const std::string& rel) { return rel == ".." || rel.rfind("../", 0) == 0; }

// Whether path lies in dir (or is dir).
bool inside(const std::string& dir, const std::string& path) {
  auto rel = files::rel(dir, path);
  // A path whose relative form cannot be computed counts as outside.
  return rel && !climbs(*rel);
}

// Runs git with the arguments; its standard output.
Result<std::string> git(const std::string& dir, const std::string& ref, const std::vector<std::string>& arguments) {
  // A repository's configuration may name a file-system monitor program, which
  // git would start; a scanned repository runs nothing of its own.
  std::vector<std::string> words = {"-C", dir, "-c", "core.fsmonitor=false"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  process::RunOptions options;
  options.Timeout = std::chrono::minutes(10);
  // The list of changed files of a large repository is long; cut short it would drop files.
  options.MaxOutput = size_t{1} << 30;
  // A failure to start, a timeout, a non-zero exit and truncated output each become an error
  // naming the ref and the git arguments, so a partial file list never reaches the scan.
  auto finished = process::run("git", words, options);
  if (!finished) return Error("--changed needs git: " + finished.error().message());
  std::string failure = "--changed " + ref + ": git " + joined(arguments, " ") + ": ";
  if (finished->TimedOut) return Error(failure + "timed out");
  if (finished->Status != 0) return Error(failure + std::string(trimBlanks(finished->Err)));
  if (finished->Truncated) return Error(failure + "its output is too long");
  return std::move(finished->Out);
}

// The one line git printed, without its surrounding white space.
Result<std::string> gitLine(const std::string& dir, const std::string& ref, const std::vector<std::string>& arguments) {
  auto out = git(dir, ref, arguments);
  if (!out) return out.error();
  return std::string(trimBlanks(*out));
}

void splitNul(std::string_view text, std::vector<std::string>& into) {
  size_t start = 0;
  // Empty pieces are skipped, so trailing or doubled NULs add nothing. For "a\0b\0" the pieces are
  // "a" and "b", and the loop ends when start passes the size. Names are appended to into.
  while (start <= text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) into.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The module include globs of the requested values.
Result<std::vector<std::string>> moduleGlobs(const std::string& root, const std::vector<std::string>& wanted) {
  std::vector<scan::Module> modules = scan::FindModules(root);
  std::vector<std::string> globs;
  for (const std::string& value : wanted) {
    std::string normal = slashed(value);
    if (!normal.empty() && normal.back() == '/') normal.pop_back();
    bool matched = false;
    for (const scan::Module& m : modules) {
      if (normal != m.Path && value != files::base(m.Path)) continue;
      matched = true;
      globs.push_back(m.Path == "." ? "**" : m.Path + "/**");
    }
    if (!matched) {
      std::vector<std::string> found;
      for (const scan::Module& m : modules) found.push_back(m.Path);
      return Error("no module " + quote(value) +
                   " (a directory with pom.xml, build.gradle, package.json, go.mod ...); found: " + joined(found, ", "));
    }
  }
  return globs;
}

Status writeBaseline(const Cli& cli, const std::string& path, const scan::Report& report) {
  std::vector<std::string> fingerprints;
  // The same fingerprint may appear more than once here; baselineText sorts the fingerprints and
  // removes duplicates.
  for (const scan::Hit& h : report.Hits) fingerprints.push_back(h.Fingerprint);
  if (report.Truncated) {
    // A later run against this baseline would show the hits the limit kept out as new.
    *cli.Err << "warning: the scan stopped early (limit reached), so the baseline " << path
             << " holds only the hits found before that\n";
  }
  return writeFileAtomic(path, baselineText(std::move(fingerprints)), 0644);
}

}  // namespace

Result<int64_t> analyzeLimit(int64_t given, std::string_view variable, const Config* config, int64_t field,
                             int64_t fallback) {
  // A positive flag wins. Otherwise envInt reads the variable, with the config field as its
  // fallback when a config is loaded and the field is positive, else the built-in default. For
  // example, no flag and a config MaxFiles of 500 give envInt a fallback of 500.
  if (given > 0) return given;
  return envInt(variable, config != nullptr && field > 0 ? field : fallback);
}

Result<double> parseConfidence(std::string_view text) {
  std::string_view t = trimBlanks(text);
  std::string_view digits = t;
  // from_chars takes no leading '+', so one '+' is removed first. "+0.8" gives 0.8, "0.8x" fails
  // the whole-text check, and "1.5", NaN and infinity fail the range test. The bounds 0 and 1
  // themselves are accepted.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  bool parsed = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  if (!parsed || !std::isfinite(value) || value < 0 || value > 1) {
    return Error("a confidence is a number between 0 and 1, not " + quote(t));
  }
  return value;
}

Result<std::unordered_set<std::string>> readBaseline(const std::string& path) {
  auto bytes = files::readFile(path);
  if (!bytes) return Error("baseline " + path + ": " + bytes.error().message() + " (create it with --write-baseline)");
  Error shape("baseline " + path + " is not a file written by --write-baseline");
  auto doc = ParseJSON(*bytes);
  if (!doc || !doc->isObject()) return shape;
  const Object& o = doc->asObject();
  const Value* version = o.Get("pelgAnalyzeBaseline");
  // The version must be the number text exactly "1", so "1.0" is rejected.
  if (version == nullptr || !version->isNumberText() || version->asNumberText() != "1") return shape;
  std::unordered_set<std::string> fingerprints;
  const Value* list = o.Get("fingerprints");
  // A missing or null fingerprint list means an empty baseline, while a single non-string item
  // rejects the whole file.
  if (list == nullptr || list->isNull()) return fingerprints;
  if (!list->isList()) return shape;
  for (const Value& item : *list->asList()) {
    if (!item.isString()) return shape;
    fingerprints.insert(item.asString());
  }
  return fingerprints;
}

std::string baselineText(std::vector<std::string> fingerprints) {
  // Sorting and removing duplicates make the file the same for the same set of hits, whatever
  // their order.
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
  // Climbs from dir until path lies inside it. At the file-system root dir(d) returns d, and that
  // root is returned. For dir /home/u/proj and path /home/u/other/x, the result is /home/u.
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
  auto top = gitLine(root, ref, {"rev-parse", "--show-toplevel"});
  if (!top) return top.error();
  // The merge base of ref and HEAD means the changes made since the branch left ref. A git diff
  // against a commit also compares the working tree, so uncommitted edits count.
  auto base = gitLine(root, ref, {"merge-base", ref, "HEAD"});
  if (!base) return base.error();
  // NUL-separated lists, taken as they are: git quotes unusual names in line
  // lists, and trimming would cut blanks that begin or end a name.
  auto diff = git(*top, ref, {"diff", "--name-only", "-z", "--diff-filter=ACMR", *base});
  if (!diff) return diff.error();
  // Untracked files that the ignore rules do not exclude count as changed as well.
  auto others = git(*top, ref, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!others) return others.error();
  // git names files relative to the top level. root is resolved the same way, so the two sides
  // compare as real paths.
  auto real = files::realPath(root);
  std::string resolvedRoot = real ? *real : root;
  std::vector<std::string> names;
  splitNul(*diff, names);
  splitNul(*others, names);
  std::unordered_set<std::string> changed;
  for (const std::string& name : names) {
    auto rel = files::rel(resolvedRoot, files::join(*top, name));
    // Files outside root are dropped, and the rest are stored relative to root with forward
    // slashes.
    if (rel && !climbs(*rel)) changed.insert(slashed(*rel));
  }
  return changed;
}

// Maps scan::Key of each parameter name, and of the last path segment of each rule's target field
// or fields, to the id of its ruleset. Rulesets that cannot be read are skipped. Without a ruleset
// index the result is nothing, and the scan gets no known names.
std::optional<scan::KnownNames> knownNames(const Cli& cli) {
  auto index = rulesetIndex(cli);
  if (!index) return std::nullopt;
  scan::KnownNames known;
  auto add = [&](std::string_view name, const std::string& id) {
    std::string key = scan::Key(name);
    if (!key.empty()) known.emplace(key, id);
  };
  for (const auto& [id, file] : *index) {
    auto doc = readDocument(file);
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
      // "field" is taken whatever its type; the loop below skips values that are not strings or
      // are empty.
      if (const Value* field = target->asObject().Get("field")) fields.push_back(*field);
      if (const Value* list = target->asObject().Get("fields"); list != nullptr && list->isList()) {
        fields.insert(fields.end(), list->asList()->begin(), list->asList()->end());
      }
      for (const Value& f : fields) {
        if (!f.isString() || f.asString().empty()) continue;
        const std::string& text = f.asString();
        size_t slash = text.rfind('/');
        // "order/customerId" contributes "customerId".
        add(slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1), id);
      }
    }
  }
  return known;
}

Result<scan::Report> analyze(const Cli& cli, const AnalyzeRequest& request) {
  auto loaded = loadConfig(cli);
  std::optional<Config> config;
  // A missing config is allowed; any other config error ends the analysis.
  if (loaded) {
    config = std::move(*loaded);
  } else if (!isNoConfig(loaded.error())) {
    return loaded.error();
  }
  const Config* cfg = config ? &*config : nullptr;

  auto projectDir = projectRoot(cli);
  if (!projectDir) return projectDir.error();
  std::string root = *projectDir;

  std::vector<std::string> paths;
  for (const std::string& given : request.Paths) {
    auto absolute = files::abs(given);
    if (!absolute || !files::stat(*absolute)) return Error(given + ": no such file or directory");
    paths.push_back(*absolute);
    // root widens to the nearest common ancestor of each given path, so every scanned path lies
    // under options.Root.
    if (!inside(root, *absolute)) root = commonDir(root, *absolute);
  }

  scan::ScanOptions options;
  options.Root = root;
  options.Paths = std::move(paths);
  options.Include = request.Include;
  options.Exclude = request.Exclude;
  if (cfg) {
    options.Include.insert(options.Include.end(), cfg->Analyze.Include.begin(), cfg->Analyze.Include.end());
    options.Exclude.insert(options.Exclude.end(), cfg->Analyze.Exclude.begin(), cfg->Analyze.Exclude.end());
    options.Features = cfg->Analyze.Features;
  }

  auto maxFiles = analyzeLimit(request.MaxFiles, "PELG_ANALYZE_MAX_FILES", cfg, cfg ? cfg->Analyze.MaxFiles : 0,
                               scan::kDefaultMaxFiles);
  if (!maxFiles) return maxFiles.error();
  auto maxHits = analyzeLimit(request.MaxHits, "PELG_ANALYZE_MAX_HITS", cfg, cfg ? cfg->Analyze.MaxHits : 0,
                              scan::kDefaultMaxHits);
  if (!maxHits) return maxHits.error();
  options.MaxFiles = *maxFiles;
  options.MaxHits = *maxHits;

  if (request.MinConfidence) {
    options.MinConfidence = *request.MinConfidence;
  } else if (const char* env = std::getenv("PELG_ANALYZE_MIN_CONFIDENCE"); env != nullptr && *env != '\0') {
    auto floor = parseConfidence(env);
    if (!floor) return Error::wrap("PELG_ANALYZE_MIN_CONFIDENCE: ", floor.error());
    options.MinConfidence = *floor;
  } else if (cfg && cfg->Analyze.MinConfidence) {
    options.MinConfidence = *cfg->Analyze.MinConfidence;
  }

  for (const std::string& feature : request.Features) {
    auto it = options.Features.find(feature);
    if (it == options.Features.end()) {
      std::vector<std::string> known;
      for (const auto& [name, globs] : options.Features) known.push_back(name);
      return Error("no feature " + quote(feature) + " in analyze.features of pelg.yaml; known: " + joined(known, ", "));
    }
    // Each requested feature adds its configured globs to Include, after the globs from the flags
    // and the config.
    options.Include.insert(options.Include.end(), it->second.begin(), it->second.end());
  }

  if (!request.Modules.empty()) {
    auto globs = moduleGlobs(root, request.Modules);
    if (!globs) return globs.error();
    options.Include.insert(options.Include.end(), globs->begin(), globs->end());
  }

  if (!request.Changed.empty()) {
    // Changed files are relative to root after it has widened, which matches options.Root.
    auto changed = changedFiles(root, request.Changed);
    if (!changed) return changed.error();
    options.Only = std::move(*changed);
  }

  std::string baseline = request.Baseline;
  if (baseline.empty() && cfg && !cfg->Analyze.Baseline.empty()) {
    std::string configured = cfg->abs(cfg->Analyze.Baseline);
    // A configured baseline is used only when its file exists, so a path configured before any
    // baseline has been written is not an error.
    if (files::stat(configured)) baseline = configured;
  }
  // When a baseline is being written, no baseline is read, so the new file records every hit and
  // not only the new ones.
  if (!baseline.empty() && request.WriteBaseline.empty()) {
    auto fingerprints = readBaseline(baseline);
    if (!fingerprints) return fingerprints.error();
    options.Baseline = std::move(*fingerprints);
  }

  if (auto known = knownNames(cli)) options.Known = std::move(*known);

  scan::Report report = scan::Scan(options);
  // The baseline is written before the report is printed, so a failed write returns an error and
  // no report is printed.
  if (!request.WriteBaseline.empty()) {
    if (auto written = writeBaseline(cli, request.WriteBaseline, report); !written) return written.error();
  }
  return report;
}

int analyzeCommand(const Cli& cli, const Words& words) {
  // Each repeated option is taken out of what the previous step left, and parseArgs sees only the
  // remaining words.
  RepeatedOptions include = repeated(words, {"--include"});
  RepeatedOptions exclude = repeated(include.Rest, {"--exclude"});
  RepeatedOptions modules = repeated(exclude.Rest, {"--module"});
  RepeatedOptions features = repeated(modules.Rest, {"--feature"});
  const ValuedOptions valued = {{"--format", "format"},
                                {"-o", "output"},
                                {"--output", "output"},
                                {"--max-files", "max-files"},
                                {"--max-hits", "max-hits"},
                                {"--min-confidence", "min-confidence"},
                                {"--changed", "changed"},
                                {"--baseline", "baseline"},
                                {"--write-baseline", "write-baseline"}};
  auto parsed = parseArgs(features.Rest, valued, {"--derive"});
  if (!parsed) {
    *cli.Err << cli.Program << " analyze: " << parsed.error().message() << "\n";
    usage(cli, "analyze");
    return 2;
  }
  const ParsedArgs& args = *parsed;

  AnalyzeRequest request;
  request.Include = include.Values;
  request.Exclude = exclude.Values;
  request.Modules = modules.Values;
  request.Features = features.Values;
  request.Changed = args.get("changed");
  for (const std::string& p : args.Positionals) request.Paths.push_back(path(cli, p));

  for (auto [key, limit] : {std::pair{"max-files", &request.MaxFiles}, std::pair{"max-hits", &request.MaxHits}}) {
    const std::string& text = args.get(key);
    if (text.empty()) continue;
    // Both limits must parse as whole numbers of at least 1, because 0 in the request means no
    // flag was given.
    if (!parseWhole(text, *limit) || *limit < 1) {
      *cli.Err << cli.Program << " analyze: --max-files and --max-hits are positive numbers\n";
      return 2;
    }
  }
  if (const std::string& text = args.get("min-confidence"); !text.empty()) {
    auto floor = parseConfidence(text);
    if (!floor) {
      *cli.Err << cli.Program << " analyze: --min-confidence: " << floor.error().message() << "\n";
      return 2;
    }
    request.MinConfidence = *floor;
  }
  if (!args.get("baseline").empty()) request.Baseline = path(cli, args.get("baseline"));
  if (!args.get("write-baseline").empty()) request.WriteBaseline = path(cli, args.get("write-baseline"));

  std::string format = args.get("format").empty() ? "md" : args.get("format");
  if (format != "md" && format != "json" && format != "sarif") {
    *cli.Err << cli.Program << " analyze: --format is md, json or sarif\n";
    return 2;
  }

  auto report = analyze(cli, request);
  if (!report) {
    *cli.Err << cli.Program << " analyze: " << report.error().message() << "\n";
    return 2;
  }

  const std::string& output = args.get("output");
  bool derive = args.has("--derive");
  // Proposal lines would break a JSON report on standard output; they go to standard error then.
  Cli lines = cli;
  if (format == "json" && output.empty()) {
    if (int status = printJSON(cli, scan::toValue(*report)); status != 0) return status;
    lines.Out = cli.Err;
  } else {
    std::string bytes;
    if (format == "md") {
      bytes = report->Markdown();
    } else if (format == "json") {
      auto text = MarshalIndent(scan::toValue(*report), "  ");
      if (!text) return fail(cli, text.error());
      bytes = *text + "\n";
    } else {
      auto text = report->SARIF(engineVersion());
      if (!text) return fail(cli, text.error());
      bytes = *text + "\n";
    }
    // With -o, only a one-line summary goes to standard output.
    if (!output.empty()) {
      if (auto written = writeFileAtomic(outPath(cli, output), bytes, 0644); !written) return fail(cli, written.error());
      *cli.Out << report->FilesScanned << " files, " << report->Schemas.size() << " schemas, " << report->Hits.size()
               << " decisions in code, " << report->Candidates.size() << " in more than one language -> " << output
               << "\n";
    } else {
      *cli.Out << bytes;
    }
  }
  if (!request.WriteBaseline.empty()) {
    *cli.Err << "baseline: " << report->Hits.size() << " hits recorded in " << args.get("write-baseline") << "\n";
  }
  // The exit status is that of deriveAll when --derive is given, otherwise 0.
  return derive ? deriveAll(lines, *report) : 0;
}

}  // namespace pelg::cli
