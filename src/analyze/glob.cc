#include "analyze/glob.h"

#include "platform/wildcard.h"

namespace pelg::analyze {

bool Glob(std::string_view pattern, std::string_view path) {
  return wildcard::matchPath(pattern, path, {.backslashEscapes = false, .strayBracketIsLiteral = false});
}

}  // namespace pelg::analyze
