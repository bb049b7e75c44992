#include "model/language_version.h"

#include <re2/re2.h>

namespace pelg {

namespace {

// Built before main runs, so that no thread ever sees it half-built.
[[maybe_unused]] const bool kPatternReady = (versionPattern(), true);

}  // namespace

const re2::RE2& versionPattern() {
  static const re2::RE2 pattern(R"(^([0-9]+)\.([0-9]+)\.([0-9]+)$)");
  return pattern;
}

}  // namespace pelg
