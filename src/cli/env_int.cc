/*
 * Reads a positive whole-number setting from the environment. Surrounding blanks are trimmed, and
 * an unset or all-blank variable gives the fallback. Any other text must be a decimal integer
 * above zero, or the error names the variable and quotes the value.
 */
#include "cli/env_int.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/quote.h"

namespace pelg::cli {

namespace {

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(blanks);
  // An all-blank value returns an empty view, which envInt treats as unset.
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A decimal whole number with an optional sign, within the range of int64_t.
bool parseWhole(std::string_view text, int64_t& number) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes a leading "-" but not "+".
  std::string_view parsed = text[0] == '+' ? digits : text;
  auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), number);
  // Too many digits for int64_t, such as "99999999999999999999", gives result_out_of_range, so
  // parsing fails.
  return error == std::errc() && end == parsed.data() + parsed.size();
}

}  // namespace

Result<int64_t> envInt(std::string_view name, int64_t fallback) {
  const char* raw = std::getenv(std::string(name).c_str());
  std::string_view value = trimBlanks(raw == nullptr ? std::string_view() : std::string_view(raw));
  if (value.empty()) return fallback;
  int64_t number = 0;
  // "0" and "-5" both parse but fail the positive check, so they get the same error as non-numeric
  // text.
  if (parseWhole(value, number) && number > 0) return number;
  return Error(std::string(name) + " must be a positive whole number, not " + quote(value));
}

}  // namespace pelg::cli
