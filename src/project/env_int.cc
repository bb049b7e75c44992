/*
 * Reads settings from the process environment: envInt turns a variable into a positive count or
 * its fallback, and envText gives the raw text.
 */
#include "project/env_int.h"

#include <cstdlib>
#include <string>

#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::project {

Result<int64_t> envInt(std::string_view name, int64_t fallback) {
  const char* raw = std::getenv(std::string(name).c_str());
  std::string_view value = trimBlanks(raw == nullptr ? std::string_view() : std::string_view(raw));
  if (value.empty()) return fallback;
  int64_t number = 0;
  // Zero and negative numbers fail here along with text that parseWhole rejects, so "0" or "-5"
  // gives the error, never the fallback.
  if (parseWhole(value, number) && number > 0) return number;
  return Error(std::string(name) + " must be a positive whole number, not " + quote(value));
}

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace pelg::project
