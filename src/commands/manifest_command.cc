// manifest: one channel's manifest of a ruleset, a bundle or a manifest file,
// printed or written to -o. Without --channel it prefers the client manifest:
// that is the one meant to leave the server.

#include <ostream>
#include <string>

#include "commands/ruleset_commands.h"
#include "project/document.h"
#include "project/load_file.h"
#include "project/output.h"

namespace pelg::commands {

namespace {

// Only an object with a top-level "pellagonBundle" key counts as a bundle; any other document, a
// non-object included, goes on to loadFile.
bool isBundle(const Value& document) {
  return document.isObject() && document.asObject().has("pellagonBundle");
}

Result<RuleSetPtr> compiledOf(const project::Invocation& invocation, const std::string& positional,
                              const std::string& bundlePath, const std::string& manifestPath) {
  // Without a positional file the --bundle or --manifest source decides; otherwise the positional
  // document is read once here just to test for a bundle, and loadFile reads a non-bundle again
  // from its path.
  if (positional.empty()) return project::source(invocation, bundlePath, manifestPath);
  Result<Document> document = project::readDocument(positional, invocation.ReadLimit);
  if (!document) return document.error();
  if (isBundle(document->Value)) return FromBundle(document->Value);
  return project::loadFile(invocation, positional);
}

}  // namespace

int manifest(const project::Invocation& invocation, const std::string& positional, const std::string& bundlePath,
             const std::string& manifestPath, const std::string& channel, const std::string& outputPath) {
  Result<RuleSetPtr> ruleset = compiledOf(invocation, positional, bundlePath, manifestPath);
  if (!ruleset) return project::fail(invocation, ruleset.error());
  const RuleSet& compiled = **ruleset;

  std::string chosen = channel;
  // The client manifest is chosen only when no channel was given and the compiled ruleset has a
  // manifests object with a "client" key; otherwise the empty name goes to Manifest, which picks
  // or refuses.
  if (chosen.empty() && compiled.manifests() && compiled.manifests()->has("client")) chosen = "client";
  Result<ObjectPtr> found = compiled.Manifest(chosen);
  if (!found) return project::fail(invocation, found.error());
  Value manifestValue(*found);

  // Without -o the manifest itself is printed; with -o it is written and only a summary line,
  // ID@Version and the manifest's own "channel" field, reaches standard output.
  if (outputPath.empty()) return project::print(invocation, manifestValue);
  if (Status written = writeOutputFile(invocation, outputPath, manifestValue); !written)
    return project::fail(invocation, written.error());
  *invocation.Out << "wrote " << outputPath << "  " << compiled.ID() << "@" << compiled.Version() << "  "
                  << (*found)->str("channel") << " manifest\n";
  return 0;
}

}  // namespace pelg::commands
