/*
 * Opens the project's proposals store and files checked proposals into it. store builds the Store
 * from the configuration, or from defaults, with bounds taken from the environment; confinedStore
 * refuses a store directory outside the project. validate groups the proposed ruleset files by
 * directory, overlays them on that directory's registry, runs checkDocument on each and turns the
 * reports into problem and note lines. checkProposed and proposeAs work through a QuietContext and
 * check every path with Allowed before any validation; proposeAs then records each file's problems
 * and notes in the proposal before the store writes it.
 */
#include "commands/propose.h"

#include <istream>
#include <ostream>
#include <utility>

#include "commands/check.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/config.h"
#include "project/config_rulesets.h"
#include "project/document.h"
#include "project/load_file.h"

namespace pelg::commands {

namespace {

using proposals::Store;

// Lines of one check report, in report order.
std::vector<std::string> problemLines(const FileReport& report) {
  std::vector<std::string> lines;
  for (const Problem& p : report.Problems) {
    // Each problem becomes "Code: Rule Message" and is trimmed, so with code "E1", an empty rule
    // and an empty message the line is "E1:"; test failures become "FAIL name: reason1; reason2".
    std::string line = p.Code + ": ";
    if (!p.Rule.empty()) line += p.Rule + " ";
    line += p.Message;
    lines.push_back(std::string(trimBlanks(line)));
  }
  if (!report.TestError.empty()) lines.push_back("TESTS: " + report.TestError);
  for (const TestFailure& f : report.Failures) {
    std::string line = "FAIL " + f.Name + ": ";
    for (size_t i = 0; i < f.Reasons.size(); ++i) {
      if (i > 0) line += "; ";
      line += f.Reasons[i];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// One proposed ruleset file as read for checking.
struct Parsed {
  std::string Path;  // as proposed
  Value Doc;
  std::vector<Problem> Bad;
  std::string Err;
  // Checked and SchemaAnswersAlike point into the KnownReadings that validate was given, so that
  // map must outlive the groups built from it; a non-empty Err marks a file that could not be
  // parsed.
  const CheckedRuleset* Checked = nullptr;  // a known reading's
  const SameAnswers* SchemaAnswersAlike = nullptr;  // a known reading's
};

}  // namespace

Result<Store> store(const project::Invocation& invocation) {
  Store s;
  s.ReadLimit = invocation.ReadLimit;
  // The bounds are read first, so a malformed setting fails before any configuration is loaded.
  Result<int64_t> maxPending = envInt(proposals::kMaxPendingSetting, proposals::kDefaultMaxPending);
  if (!maxPending) return maxPending.error();
  s.MaxPending = *maxPending;
  Result<int64_t> maxBytes = envInt(proposals::kMaxBytesSetting, proposals::kDefaultMaxBytes);
  if (!maxBytes) return maxBytes.error();
  s.MaxBytes = *maxBytes;
  auto config = project::loadConfig(invocation);
  if (config) {
    s.Dir = config->proposalsDir();
    s.Root = config->Root;
    auto rules = files::abs(config->rulesDir());
    if (!rules) return rules.error();
    s.RulesDir = *rules;
    return s;
  }
  // Only the missing-configuration error falls back to the defaults below; any other configuration
  // error is returned.
  if (!project::isNoConfig(config.error())) return config.error();
  auto root = files::abs(project::workDir(invocation));
  if (!root) return root.error();
  s.Root = *root;
  s.Dir = files::join(files::join(*root, ".pelg"), "proposals");
  s.RulesDir = files::join(*root, "rules");
  return s;
}

bool storeInsideProject(const Store& store) {
  Result<std::string> relative = files::rel(store.Root, store.Dir);
  // All four tests must pass: rel must succeed, the relative path must not climb out with "../",
  // must not be absolute, and must be accepted by within, which the header says also follows
  // symbolic links.
  return relative.ok() && !files::climbsOut(*relative) && !files::isAbs(*relative) &&
         proposals::within(store.Root, *relative).ok();
}

Result<Store> confinedStore(const project::Invocation& invocation) {
  Result<Store> opened = store(invocation);
  if (!opened) return opened.error();
  if (!storeInsideProject(*opened)) {
    return Error("the proposals directory " + quote(opened->Dir) +
                 " is outside the project; pelg keeps proposals inside it (set proposals.dir to a directory of the "
                 "project)");
  }
  return opened;
}

Result<Validation> validate(const project::Invocation& invocation, const std::string& root,
                            const proposals::FileContents& files, const KnownReadings& known) {
  std::map<std::string, std::vector<Parsed>> groups;  // by the directory of the joined path
  // sortedKeys makes each group list its files in path order; files that are not rulesets by base
  // name are skipped and get no entries at all.
  for (const std::string& path : sortedKeys(files)) {
    if (!project::isRulesetFile(files::base(path))) continue;
    // A path that within refuses fails the whole validation before any file is checked.
    auto joined = proposals::within(root, path);
    if (!joined) return joined.error();
    Parsed parsed;
    parsed.Path = path;
    // A known reading is used only when the path would be read as YAML; for any other path the
    // text is parsed even if a reading is known.
    if (auto reading = known.find(path); reading != known.end() && project::readsAsYAML(path)) {
      parsed.Doc = reading->second.Document;
      parsed.Checked = &reading->second.Checked;
      parsed.SchemaAnswersAlike = &reading->second.SchemaAnswersAlike;
    } else if (auto document = project::parseDocument(path, files.at(path))) {
      parsed.Doc = document->Value;
      parsed.Bad = document->Problems;
    } else {
      parsed.Err = document.error().message();
    }
    // Files are grouped by the directory of the joined path, so that each group is checked against
    // the registry of that one directory.
    groups[files::dir(*joined)].push_back(std::move(parsed));
  }

  Validation result;
  for (const auto& [dir, group] : groups) {
    // Proposed rulesets may extend each other and shadow the project's own.
    project::RulesetRegistry registry = project::directoryRegistry(invocation, dir);
    for (const Parsed& parsed : group) {
      if (!parsed.Err.empty() || !parsed.Doc.isObject()) continue;
      const Object& o = parsed.Doc.asObject();
      if (o.str("kind") != "RuleSet") continue;
      ConstObjectPtr metadata = o.obj("metadata");
      if (!metadata || metadata->str("id").empty()) continue;
      registry[metadata->str("id")] = parsed.Doc;
    }
    for (const Parsed& parsed : group) {
      if (!parsed.Err.empty()) {
        // A file that could not be read gets a single "READ: " line and is not checked.
        result.Problems[parsed.Path] = {"READ: " + parsed.Err};
        continue;
      }
      FileReport report = checkDocument(invocation, parsed.Path, parsed.Doc, parsed.Bad, registry, dir, parsed.Checked,
                                        parsed.SchemaAnswersAlike);
      // An entry is set for every checked file, even with no problems, so a key in Problems means
      // the file was checked.
      result.Problems[parsed.Path] = problemLines(report);
      // The note is added only when the report found a ruleset id and counted zero golden tests.
      if (!report.ID.empty() && report.Tests == 0) {
        result.Notes[parsed.Path] = {"no golden tests: add a passing and a failing case for every rule before relying on it"};
      }
    }
  }
  return result;
}

namespace {

/// The filer's context with streams of its own: no input, and output nowhere.
struct QuietContext {
  // Filers are commands, analysis and the MCP server, whose standard output
  // may be a protocol stream: nothing here may write to it.
  // Streams without a buffer read nothing and write nowhere; they are this
  // call's own, so that concurrent filers share no stream state.
  explicit QuietContext(const project::Invocation& invocation) : Context(invocation) {
    Context.In = &NoInput;
    Context.Out = &Nowhere;
    // An error stream the caller provided is kept, so warnings still reach standard error; only a
    // missing one is sent nowhere.
    if (Context.Err == nullptr) Context.Err = &Nowhere;
  }
  // Copying is deleted because Context points at this object's own streams, and a copy would point
  // at the streams of the original.
  QuietContext(const QuietContext&) = delete;
  QuietContext& operator=(const QuietContext&) = delete;

  std::istream NoInput{nullptr};
  std::ostream Nowhere{nullptr};
  project::Invocation Context;
};

/// The store, once it allows every path of the files.
Result<Store> storeAllowing(const project::Invocation& quiet, const proposals::FileContents& files) {
  auto found = confinedStore(quiet);
  if (!found) return found.error();
  for (const auto& [path, content] : files) {
    // The first refused path ends the call, so nothing is validated or written for a partly
    // allowed set.
    if (auto allowed = found->Allowed(path); !allowed) return allowed.error();
  }
  return found;
}

}  // namespace

Result<Validation> checkProposed(const project::Invocation& invocation, const proposals::FileContents& files) {
  QuietContext quiet(invocation);
  auto found = storeAllowing(quiet.Context, files);
  if (!found) return found.error();
  // No known readings are passed, so every ruleset file is parsed from its text.
  return validate(quiet.Context, found->Root, files);
}

Result<proposals::Proposal> proposeAs(const project::Invocation& invocation, proposals::Proposal proposal,
                                      const proposals::FileContents& files, bool replace, const Validation* given,
                                      const KnownReadings& known,
                                      const std::shared_ptr<proposals::PendingTally>& tally) {
  QuietContext quietContext(invocation);
  const project::Invocation& quiet = quietContext.Context;
  auto found = storeAllowing(quiet, files);
  if (!found) return found.error();
  // The tally is set on this call's copy of the store, so filings that share one tally measure the
  // store's bounds together.
  found->Tally = tally;
  const Store& s = *found;

  // Example: if "derive-orders" is decided and "derive-orders-2" is pending, the loop stops at
  // "-2" and that pending proposal is replaced; a missing id also stops it, while any other read
  // error is returned.
  if (replace && proposal.ID.starts_with("derive-")) {
    const std::string requested = proposal.ID;
    for (int n = 2;; ++n) {
      // An id the store would refuse is left for the store to refuse in its own words.
      if (!proposals::validID(proposal.ID)) break;
      auto existing = s.Get(proposal.ID);
      if (!existing) {
        if (proposals::isNotFound(existing.error())) break;
        return existing.error();  // an unreadable record may be a reviewed one
      }
      if (!proposals::isFinal(existing->Status)) break;
      proposal.ID = requested + "-" + std::to_string(n);
    }
  }

  // A validation handed in is taken as it stands; otherwise the files are validated here with the
  // known readings.
  Result<Validation> checked = given != nullptr ? Result<Validation>(*given) : validate(quiet, s.Root, files, known);
  if (!checked) return checked.error();

  // Files is rebuilt from the files map, dropping whatever the caller set; paths without entries
  // in Problems or Notes get empty lists.
  proposal.Files.clear();
  for (const auto& [path, content] : files) {
    proposals::File f;
    f.Path = path;
    if (auto it = checked->Problems.find(path); it != checked->Problems.end()) f.Problems = it->second;
    if (auto it = checked->Notes.find(path); it != checked->Notes.end()) f.Notes = it->second;
    proposal.Files.push_back(std::move(f));
  }

  // With replace the store's create is used, otherwise createNew; the proposal is returned only
  // after the store has filed it.
  Status filed = replace ? s.create(proposal, files) : s.createNew(proposal, files);
  if (!filed) return filed.error();
  return proposal;
}

Result<proposals::Proposal> propose(const project::Invocation& invocation, proposals::Proposal proposal,
                                    const proposals::FileContents& files, const KnownReadings& known,
                                    const std::shared_ptr<proposals::PendingTally>& tally) {
  // The proposal is filed with replace and without a validation handed in, so the files are
  // checked inside proposeAs.
  return proposeAs(invocation, std::move(proposal), files, true, nullptr, known, tally);
}

}  // namespace pelg::commands
