/*
 * Compiles, on first use, one shared multiline pattern that spots an OpenAPI or Swagger head.
 */
#include "derive/openapi_probe.h"

namespace pelg::derive {

const RE2& openapiProbe() {
  static const RE2 probe(R"re((?m)^\s*"?(openapi|swagger)"?\s*:)re");
  return probe;
}

}  // namespace pelg::derive
