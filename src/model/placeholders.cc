#include "model/placeholders.h"

#include <re2/re2.h>

namespace pelg {

namespace {

// Built before main runs, so that no thread ever sees it half-built.
[[maybe_unused]] const bool kPatternReady = (placeholderPattern(), true);

}  // namespace

const re2::RE2& placeholderPattern() {
  static const re2::RE2 pattern(R"(\{([A-Za-z0-9_]+)\})");
  return pattern;
}

}  // namespace pelg
