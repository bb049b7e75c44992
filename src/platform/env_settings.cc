/*
 * Reads environment settings: envValue is the single getenv call, envText maps unset to empty, and
 * envInt parses that text with blanks trimmed, falling back on a default.
 */
#include "platform/env_settings.h"

#include <cstdlib>
#include <string>

#include "platform/quote.h"
#include "platform/text.h"

namespace pelg {

Result<int64_t> envInt(std::string_view name, int64_t fallback) {
  const std::string text = envText(std::string(name).c_str());
  std::string_view value = trimBlanks(text);
  if (value.empty()) return fallback;
  int64_t number = 0;
  // Zero and negatives fail like non-numbers do: " 0 " trims to "0" and gets the error.
  if (parseWhole(value, number) && number > 0) return number;
  return Error(std::string(name) + " must be a positive whole number, not " + quote(value));
}

std::string envText(const char* name) { return envValue(name).value_or(""); }

std::optional<std::string> envValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace pelg
