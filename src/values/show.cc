#include "values/show.h"

#include "values/json.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

constexpr size_t kShowLimit = 80;

}  // namespace

std::string show(const Value& value) {
  std::string text = writeJSONPrefix(value, kShowLimit + 1);
  if (text.size() <= kShowLimit) return text;
  // Cut at a character boundary so that every message stays valid UTF-8.
  std::string out(utf8::cutAtBoundary(text, kShowLimit));
  out += "...";
  return out;
}

}  // namespace pelg
