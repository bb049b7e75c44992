// A project name as init writes it into pelg.yaml: whatever the user typed, the file reads
// back portably with that very name (bytes that are not UTF-8 as U+FFFD), and the id prefix
// derived from the name always passes init's own check.

#include <cstddef>
#include <cstdint>
#include <string>

#include "values/portable_yaml.h"
#include "platform/utf8.h"
#include "setup/init_scaffold.h"
#include "support.h"

using namespace pelg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  std::string_view name = fuzz::text(data, size);
  const std::string prefix = setup::idPrefixFor(name);
  if (!setup::validIDPrefix(prefix)) fuzz::fatal("the derived id prefix fails the check: " + prefix);

  auto doc = parseYAML(setup::configTemplate(name, prefix, {"go", "ts"}));
  if (!doc) fuzz::fatal("pelg.yaml does not read: " + doc.error().message());
  if (!doc->Problems.empty()) fuzz::fatal("pelg.yaml is not portable: " + doc->Problems[0].Message);
  std::string expected;
  for (char32_t cp : utf8::codePoints(name)) utf8::append(expected, cp);
  const Value* project = doc->Value.isObject() ? doc->Value.asObject().Get("project") : nullptr;
  const Value* read = project != nullptr && project->isObject() ? project->asObject().Get("name") : nullptr;
  if (read == nullptr || !read->isString()) fuzz::fatal("pelg.yaml has no project name");
  if (read->asString() != expected) fuzz::fatal("the name reads back as " + read->asString());
  const Value* readPrefix = project->asObject().Get("idPrefix");
  if (readPrefix == nullptr || !readPrefix->isString() || readPrefix->asString() != prefix) {
    fuzz::fatal("the id prefix does not read back");
  }
  return 0;
}
