#include "values/largest_double.h"

namespace pelg {

namespace {

// Built before main runs, so that no evaluation pays for it and no thread
// ever sees it half-built.
[[maybe_unused]] const bool kBoundReady = (largestDouble(), true);

}  // namespace

const Decimal& largestDouble() {
  static const Decimal d = Decimal::parse("1.7976931348623157e308").value();
  return d;
}

}  // namespace pelg
