/*
 * Small string helpers with no shared state: each returns a new string, a flag or a view into its
 * input. The views from splitAt, trimBlanks and trimTrailing stay valid only while the text they
 * were cut from lives.
 */
#include "platform/text.h"

#include <charconv>

namespace pelg {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string padded(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // A text with no separator gives one piece, the whole text; "a,,b" split at ',' gives "a",
      // "", "b", and a trailing separator leaves a last empty piece.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool asciiCaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text, std::string_view set) {
  size_t first = text.find_first_not_of(set);
  // A text made only of bytes in the set, or an empty text, keeps nothing.
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string_view trimTrailing(std::string_view text, std::string_view set) {
  size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would be found at every position without the search ever advancing.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  // The search resumes after each match, so replacing "aa" in "aaa" by "b" gives "ba".
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(text.substr(start, at - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isASCIIDigit(c)) return false;
  }
  return true;
}

bool parseWhole(std::string_view text, int64_t& number) {
  std::string_view digits = text;
  // The sign is dropped only for the digit check, so "+5" and "-5" pass while "+-5", "-" and ""
  // fail.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!isDigits(digits)) return false;
  // from_chars takes a leading "-" but not "+".
  std::string_view parsed = text[0] == '+' ? digits : text;
  auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), number);
  // from_chars reports result_out_of_range past the int64_t range, as for 9223372036854775808, and
  // then leaves number unchanged.
  return error == std::errc() && end == parsed.data() + parsed.size();
}

std::string withLFLineEnds(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the CR of a CR LF pair is dropped; a lone CR, or one at the end, is kept.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

}  // namespace pelg
