#include "project/slug.h"

#include <unicode/uchar.h>

#include "platform/utf8.h"

namespace pelg::project {

std::string slug(std::string_view text) {
  std::string result;
  bool pendingHyphen = false;
  for (size_t at = 0; at < text.size();) {
    utf8::Rune rune = utf8::decode(text, at);
    at += rune.Size;
    // Lower-case by code point: a non-ASCII letter may lower-case into a-z (the Kelvin sign to k).
    UChar32 lower = u_tolower(static_cast<UChar32>(rune.Cp));
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (pendingHyphen && !result.empty()) result += '-';
      pendingHyphen = false;
      result += static_cast<char>(lower);
    } else {
      pendingHyphen = true;
    }
  }
  if (result.empty()) return "project";
  if (result[0] >= '0' && result[0] <= '9') return "p-" + result;
  return result;
}

}  // namespace pelg::project
