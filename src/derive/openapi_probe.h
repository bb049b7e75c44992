#pragma once
// Recognising an OpenAPI or Swagger document by its head.

#include <re2/re2.h>

namespace pelg::derive {

/// A line that begins, after blanks, with openapi or swagger (optionally in double
/// quotes) followed by blanks and a colon. Compiled once, read-only.
const RE2& openapiProbe();

}  // namespace pelg::derive
