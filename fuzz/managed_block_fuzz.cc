// Placing the managed block in an arbitrary user file: no crash, and a file that takes
// the block holds exactly one, keeps the user's text before it, and settles: placing the
// block again changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "setup/managed_block.h"
#include "support.h"

using namespace pelg;

namespace {

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  std::string_view existing = fuzz::text(data, size);
  const std::string body = "## Business rules\n\nThe body.\n";
  auto placed = setup::upsertBlock(existing, "AGENTS.md", body);
  if (!placed) {
    if (placed.error().message() != setup::markerProblem) fuzz::fatal("an error other than the marker problem");
    return 0;
  }
  const std::string& text = *placed;
  if (count(text, setup::blockBegin) != 1 || count(text, setup::blockEnd) != 1) fuzz::fatal("not exactly one block");
  if (text.find(setup::blockEnd) < text.find(setup::blockBegin)) fuzz::fatal("the end marker before the begin marker");

  std::string before = withLFLineEnds(existing);
  before = before.substr(0, before.find(setup::blockBegin));
  std::string after = withLFLineEnds(text);
  if (count(existing, setup::blockBegin) == 1 && after.substr(0, before.size()) != before) {
    fuzz::fatal("the text before the block changed");
  }
  // A file of one line-end kind keeps it, so a second install changes nothing. A file
  // whose last line ends in a lone CR gains a CR LF with the block and is all CR LF after
  // the second install; from then on it stays.
  auto again = setup::upsertBlock(text, "AGENTS.md", body);
  if (!again) fuzz::fatal("the placed block is refused the second time");
  bool loneCR = !existing.empty() && existing.back() == '\r';
  if (!loneCR && *again != text) fuzz::fatal("placing the block again changes the file");
  auto third = setup::upsertBlock(*again, "AGENTS.md", body);
  if (!third || *third != *again) fuzz::fatal("placing the block a third time changes the file");
  return 0;
}
