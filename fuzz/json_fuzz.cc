// ParseJSON on arbitrary bytes. What parses must write and read back to an
// equal value: compact, indented, and normalized (equal after normalizing).
// The one-pass ParseNormalizedJSON must agree with ParseJSON then normalize.

#include <cstddef>
#include <cstdint>

#include "model/json.h"
#include "model/normalize.h"
#include "model/value_ops.h"
#include "support.h"

using namespace pelg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  auto value = ParseJSON(fuzz::text(data, size));
  auto onePass = ParseNormalizedJSON(fuzz::text(data, size));
  auto twoPass = value ? normalize(*value) : Result<Value>(value.error());
  if (bool(onePass) != bool(twoPass)) fuzz::fatal("ParseNormalizedJSON and ParseJSON+normalize disagree on success");
  if (onePass ? writeJSON(*onePass) != writeJSON(*twoPass) : onePass.error().message() != twoPass.error().message()) {
    fuzz::fatal("ParseNormalizedJSON and ParseJSON+normalize disagree");
  }
  if (!value) return 0;
  fuzz::checkRoundTrip(*value, "compact");

  // The writer keeps number text as stored, so the text itself is stable too.
  std::string compact = writeJSON(*value);
  auto again = ParseJSON(compact);
  if (!again || writeJSON(*again) != compact) fuzz::fatal("compact JSON does not write back to the same text");

  auto indented = ParseJSON(writeJSON(*value, "  "));
  if (!indented || !equal(*value, *indented)) fuzz::fatal("indented JSON reads back as another value");

  // Normalizing may refuse numbers beyond a double; what it writes must read
  // back to a value that is Equal to the original.
  if (auto normalized = MarshalIndent(*value, "\t")) {
    auto back = ParseJSON(*normalized);
    if (!back) fuzz::fatal("normalized JSON does not read back: " + back.error().message());
    if (!Equal(*value, *back)) fuzz::fatal("normalized JSON reads back as another value");
  }
  return 0;
}
