#pragma once
// Values for the tests of the value library, written as JSON text or built to
// share one list at every level.

#include <gtest/gtest.h>

#include <string_view>

#include "values/json.h"
#include "platform/result.h"

namespace pelg::testing {

inline Value json(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message());
  return v.ok() ? *v : Value();
}

// A list that holds the list below it twice, levels deep: small in memory,
// 2^levels leaves when walked.
inline Value shared(int levels) {
  Value v = Value::string("x");
  for (int i = 0; i < levels; ++i) v = Value::list({v, v});
  return v;
}

}  // namespace pelg::testing
