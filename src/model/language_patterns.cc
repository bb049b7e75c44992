/*
 * Keeps the version and placeholder patterns as function-local statics, each compiled once when
 * first asked for.
 */
#include "model/language_patterns.h"

#include <re2/re2.h>

namespace pelg {

namespace {

// Calling both during static initialization builds them before main runs.
[[maybe_unused]] const bool kPatternsReady = [] {
  (void)versionPattern();
  (void)placeholderPattern();
  return true;
}();

}  // namespace

const re2::RE2& versionPattern() {
  static const re2::RE2 pattern(R"(^([0-9]+)\.([0-9]+)\.([0-9]+)$)");
  return pattern;
}

const re2::RE2& placeholderPattern() {
  static const re2::RE2 pattern(R"(\{([A-Za-z0-9_]+)\})");
  return pattern;
}

}  // namespace pelg
