// The portable YAML reader on arbitrary bytes: no crash, no runaway expansion,
// and what it reads is a JSON value (it writes and reads back equal).

#include <cstddef>
#include <cstdint>

#include "values/portable_yaml.h"
#include "support.h"

using namespace pelg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  auto document = parseYAML(fuzz::text(data, size));
  if (!document) return 0;
  for (const Problem& p : document->Problems) {
    if (p.Code != kYAMLNotPortable || p.Message.empty()) fuzz::fatal("a problem without its code or message");
  }
  fuzz::checkRoundTrip(document->Value, "YAML value");
  return 0;
}
