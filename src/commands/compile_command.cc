// compile: one ruleset into a bundle, or with --all every ruleset of the
// project into bundles and the configured manifests.

#include <ostream>
#include <string>
#include <vector>

#include "commands/ruleset_commands.h"
#include "values/json.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "project/config.h"
#include "project/config_rulesets.h"
#include "project/file_writing.h"
#include "project/load_file.h"
#include "project/output.h"
#include "project/paths.h"

namespace pelg::commands {

namespace {

// Writes the value's JSON text as one file of compile --all into the project at root.
Status writeArtefact(const std::string& root, const std::string& path, const Value& value) {
  // A value that cannot be turned into JSON text is returned as the error, and nothing is written.
  Result<std::string> text = project::jsonText(value);
  if (!text) return text.error();
  // The file is written inside the project root with mode 0644.
  return project::writeProjectFile(root, path, *text, 0644);
}

// This is false when the ruleset has no manifests at all.
bool hasChannel(const RuleSet& ruleset, const std::string& channel) {
  return ruleset.manifests() && ruleset.manifests()->has(channel);
}

}  // namespace

// With no output path the bundle is printed. Otherwise it is written first, and the summary line
// follows only after a successful write.
int compile(const project::Invocation& invocation, const std::string& rulesetPath, const std::string& outputPath) {
  Result<RuleSetPtr> ruleset = project::loadFile(invocation, rulesetPath);
  if (!ruleset) return project::fail(invocation, ruleset.error());
  const RuleSet& compiled = **ruleset;
  Value bundle(compiled.Bundle());
  if (outputPath.empty()) return project::print(invocation, bundle);
  if (Status written = writeOutputFile(invocation, outputPath, bundle); !written)
    return project::fail(invocation, written.error());
  *invocation.Out << "wrote " << outputPath << "  " << compiled.ID() << "@" << compiled.Version() << "  "
                  << compiled.Checksum() << "\n";
  return 0;
}

// Configuration errors exit 3; a failed search, an empty project, or any ruleset that fails to
// load or write exits 1.
int compileAll(const project::Invocation& invocation, const std::string& outputOption) {
  Result<project::Config> config = project::loadConfig(invocation);
  if (!config) {
    return project::complain(invocation, "compile --all", config.error().message(), 3);
  }
  // An explicit --output is resolved against the invocation; only without one is the configured
  // out dir used, and it must be writable.
  std::string outDir = project::path(invocation, outputOption);
  if (outputOption.empty()) {
    Result<std::string> configured = config->writableOutDir();
    if (!configured) return project::complain(invocation, "compile --all", configured.error().message(), 3);
    outDir = *configured;
  }
  Result<std::string> readable = config->readableRulesDir();
  if (!readable) return project::complain(invocation, "compile --all", readable.error().message(), 3);
  // The rules dir here only names the searched folder in the empty-project message.
  std::string rulesDir = *readable;
  Result<std::vector<project::FoundRuleset>> found = project::configuredFiles(invocation, *config);
  if (!found) return project::complain(invocation, "compile --all", found.error().message(), 1);
  const std::vector<project::FoundRuleset>& rulesets = *found;
  if (rulesets.empty()) {
    return project::complain(invocation, "compile --all", "no *.ruleset.* files under " + rulesDir, 1);
  }
  // The output folder is made once, before any ruleset is loaded.
  if (Status made = files::makeProjectDir(config->Root, outDir); !made) return project::fail(invocation, made.error());

  bool failed = false;
  project::RegistryCache registries;  // the rulesets of one folder share its siblings
  // A refusal becomes an Error, so a refused file is reported like a failed load, under its name.
  for (const auto& [file, refusal] : rulesets) {
    // A ruleset of the project that is not read has no bundle: the build is not whole.
    Result<RuleSetPtr> loaded =
        refusal.empty() ? project::loadFile(invocation, file, &registries) : Result<RuleSetPtr>(Error(refusal));
    // A failing ruleset is reported and skipped, the others are still compiled, and the exit
    // status becomes 1.
    if (!loaded) {
      project::writeErrorLine(invocation, file + ":");
      project::fail(invocation, loaded.error());
      failed = true;
      continue;
    }
    const RuleSet& ruleset = **loaded;
    std::vector<std::string> written;
    std::string bundleName = ruleset.ID() + ".bundle.json";
    // When the bundle cannot be written, that ruleset's manifests are not attempted.
    if (Status s = writeArtefact(config->Root, files::join(outDir, bundleName), Value(ruleset.Bundle())); !s) {
      project::fail(invocation, s.error());
      failed = true;
      continue;
    }
    written.push_back(bundleName);
    // Only channels that are both configured and present in the ruleset are written; for example,
    // id "orders" with channel "client" gives "orders.client.manifest.json".
    for (const std::string& channel : config->Output.Manifests) {
      if (!hasChannel(ruleset, channel)) continue;
      Result<ObjectPtr> manifest = ruleset.Manifest(channel);
      if (!manifest) {
        project::fail(invocation, manifest.error());
        failed = true;
        continue;
      }
      std::string name = ruleset.ID() + "." + channel + ".manifest.json";
      if (Status s = writeArtefact(config->Root, files::join(outDir, name), Value(*manifest)); !s) {
        project::fail(invocation, s.error());
        failed = true;
        continue;
      }
      written.push_back(name);
    }
    // The summary lists only the files actually written, in write order.
    std::string names;
    for (const std::string& name : written) names += (names.empty() ? "" : ", ") + name;
    *invocation.Out << ruleset.ID() << "@" << ruleset.Version() << "  " << ruleset.Checksum() << "  -> " << names
                    << "\n";
  }
  return failed ? 1 : 0;
}

}  // namespace pelg::commands
