// ParseJSON on arbitrary bytes. What parses must write and read back to an
// equal value: compact, indented, and normalized (equal after normalizing).
// The one-pass ParseNormalizedJSON must agree with ParseJSON then normalize,
// also when it reads into an arena (which then releases the tree at once).
// The writer's other styles: sorted members with standard escaping read back
// to the same canonical text, and replacing bytes that are not UTF-8 always
// gives valid UTF-8 that reads back.

#include <cstddef>
#include <cstdint>

#include "values/canonical.h"
#include "values/json.h"
#include "values/json_writer.h"
#include "values/normalize.h"
#include "values/value_arena.h"
#include "values/value_ops.h"
#include "platform/utf8.h"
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
  {
    ValueArena arena;
    ValueArena::Use use(arena);
    Result<Value> inArena = Error("");
    {
      ValueArena::Filling filling(arena);
      inArena = ParseNormalizedJSON(fuzz::text(data, size));
    }
    if (bool(inArena) != bool(onePass) ||
        (inArena ? writeJSON(*inArena) != writeJSON(*onePass) : inArena.error().message() != onePass.error().message())) {
      fuzz::fatal("ParseNormalizedJSON reads another value into an arena");
    }
    if (inArena) arena.release(*inArena);
  }
  if (!value) return 0;
  fuzz::checkRoundTrip(*value, "compact");

  // The writer keeps number text as stored, so the text itself is stable too.
  std::string compact = writeJSON(*value);
  auto again = ParseJSON(compact);
  if (!again || writeJSON(*again) != compact) fuzz::fatal("compact JSON does not write back to the same text");

  auto indented = ParseJSON(writeJSON(*value, "  "));
  if (!indented || !equal(*value, *indented)) fuzz::fatal("indented JSON reads back as another value");

  auto tool = toJSON(*value, json_styles::kToolResult);
  auto toolBack = ParseJSON(*tool);
  if (!toolBack) fuzz::fatal("tool-result JSON does not read back: " + toolBack.error().message());
  if (utf8::valid(compact) && canonical(*toolBack) != canonical(*value)) {
    fuzz::fatal("tool-result JSON reads back as another value");
  }
  auto replaced = toJSON(*value, JSONStyle{.ReplaceInvalidUTF8 = true});
  if (!utf8::valid(*replaced)) fuzz::fatal("JSON with invalid bytes replaced is not valid UTF-8");
  if (!ParseJSON(*replaced)) fuzz::fatal("JSON with invalid bytes replaced does not read back");
  // Where every byte is UTF-8 already, nothing is replaced.
  if (utf8::valid(compact) && *replaced != compact) fuzz::fatal("replacing invalid bytes changed valid text");

  // Normalizing may refuse numbers beyond a double; what it writes must read
  // back to a value that is Equal to the original.
  if (auto normalized = MarshalIndent(*value, "\t")) {
    auto back = ParseJSON(*normalized);
    if (!back) fuzz::fatal("normalized JSON does not read back: " + back.error().message());
    if (!equalHost(*value, *back)) fuzz::fatal("normalized JSON reads back as another value");
  }
  return 0;
}
