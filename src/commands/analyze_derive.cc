// analyze --derive: one proposed baseline ruleset per schema name found.

#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "commands/analyze_command.h"
#include "commands/derive_command.h"
#include "commands/propose.h"
#include "project/load_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "project/slug.h"
#include "project/terminal_text.h"
#include "values/value_arena.h"

namespace pelg::commands {

namespace {

// The base name of the path without its extension.
std::string stem(const std::string& path) {
  std::string base = files::base(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// A slug not used before in this run: the display name's, else prefixed by the
// file's, else that with "-2", "-3" ... so that no later schema of the same name
// replaces an earlier one's proposal.
std::string unusedSlug(const std::string& display, const std::string& path, std::set<std::string>& used) {
  std::string s = project::slug(display);
  if (used.count(s) != 0) s = project::slug(stem(path)) + "-" + s;
  std::string candidate = s;
  for (int n = 2; used.count(candidate) != 0; ++n) candidate = s + "-" + std::to_string(n);
  used.insert(candidate);
  return candidate;
}

}  // namespace

int deriveAll(const project::Invocation& given, const pelg::analyze::Report& report) {
  // The proposals' checks load every description once for all its schemas.
  project::Invocation invocation = given;
  if (!invocation.SchemaFiles) invocation.SchemaFiles = std::make_shared<project::SchemaFileCache>();
  std::string prefix = "generated";
  if (auto config = project::loadConfig(invocation); config && !config->Project.IDPrefix.empty()) {
    prefix = config->Project.IDPrefix + ".generated";
  }
  std::string rulesDir = rulesDirRel(invocation);
  auto projectDir = project::projectRoot(invocation);
  std::string root = projectDir ? *projectDir : project::workDir(invocation);
  const std::string& scanRoot = report.Root;

  std::set<std::string> used;
  int filed = 0;
  bool failed = false;
  // The run only files: the store's pending proposals are measured once for all its filings.
  auto pending = std::make_shared<proposals::PendingTally>();
  for (const pelg::analyze::Schema& schema : report.Schemas) {
    const std::string shownPath = project::terminalText(schema.Path);
    if (!schema.Names || schema.Names->empty()) {
      *invocation.Out << "  skipped  " << shownPath
                      << ": no named schemas ($defs, definitions or components.schemas); derive it with --pointer\n";
      continue;
    }
    std::string document = files::join(scanRoot, schema.Path);
    // The document is read, parsed and checked once for all its schemas.
    DerivationSource source(document, invocation.ReadLimit);
    // Each schema's trees (its derived document, ruleset, checks and records)
    // are made in an arena and released at once when the schema is done. The
    // first schema of a document runs outside it: it reads what the later ones
    // reuse (the document, the run's and the process's caches), which must not
    // lie in a tree that is released.
    ValueArena arena;
    bool warm = false;
    for (const std::string& name : *schema.Names) {
      std::optional<ValueArena::Use> use;
      std::optional<ValueArena::Filling> filling;
      if (warm) {
        use.emplace(arena);
        filling.emplace(arena);
      }
      std::string display = name;
      if (display.empty()) {
        display = stem(schema.Path);
        if (display.size() > 7 && display.compare(display.size() - 7, 7, ".schema") == 0) display.resize(display.size() - 7);
      }
      std::string id = unusedSlug(display, schema.Path, used);
      std::string file = rulesDir + "/" + id + ".generated.ruleset.yaml";

      DeriveOptions options;
      options.ID = prefix + "." + id;
      if (schema.Kind == "openapi") {
        options.Schema = name;
      } else if (!name.empty()) {
        bool defs = source.head().find("\"$defs\"") != std::string::npos;
        options.Pointer = (defs ? "/$defs/" : "/definitions/") + name;
        options.Entity = name;
      }
      options.Output = files::join(root, file);
      options.ReadLimit = invocation.ReadLimit;
      auto derived = runDerive(source, options);
      if (!derived) {
        *invocation.Err << "  skipped " << shownPath << " " << project::terminalText(name) << ": "
                        << project::terminalText(derived.error().message()) << "\n";
        continue;
      }

      proposals::Proposal proposal;
      proposal.ID = "derive-" + id;
      proposal.Title = "Baseline rules for " + display + " from " + schema.Path;
      proposal.Origin = "analyze";
      proposal.SourceRefs = {schema.Path + "#" + name};
      proposal.Rationale = deriveRationale(derived->Skipped);
      auto stored =
          propose(invocation, proposal, {{file, std::move(derived->Ruleset)}}, knownReadings(file, *derived), pending);
      warm = true;
      if (!stored) {
        *invocation.Err << "  could not propose " << project::terminalText(display) << ": "
                        << project::terminalText(stored.error().message()) << "\n";
        failed = true;
        continue;
      }
      *invocation.Out << "  proposed " << padded(stored->ID, 36) << " " << project::terminalText(display) << " ("
                      << stored->Status << ")\n";
      ++filed;
    }
  }
  if (filed > 0) *invocation.Out << filed << " proposal(s). Review: " << invocation.Program << " proposals list\n";
  return failed ? 1 : 0;
}

}  // namespace pelg::commands
