#pragma once
// Tables of cases give the expected failure beside each input as text, with ""
// for a success; this turns a result into that text.

#include <string>

#include "platform/result.h"

namespace pelg::test_support {

/// The error's message, or "" when the result is a success.
template <class T>
std::string failureText(const Result<T>& result) {
  return result.ok() ? std::string() : result.error().message();
}

}  // namespace pelg::test_support
