#include "analyze/number_literal.h"

#include <algorithm>
#include <vector>

namespace pelg::analyze {

namespace {

// How a language writes the digits of a decimal literal and what it puts after them.
struct Writing {
  char Separator = 0;         // the digit separator; 0 for none
  bool Runs = false;          // several separators in a row ("1__000")
  bool Trailing = false;      // a separator after the last digit of a part ("1_000_", "1_.5")
  std::vector<std::string_view> IntegerSuffixes;  // after the digits of a whole number
  std::vector<std::string_view> FloatSuffixes;    // after the digits of a number with a fraction
  bool FloatSuffixOnWhole = false;                // a float suffix after a whole number too ("100f")
};

const Writing& writingOf(std::string_view language) {
  static const Writing kNone;
  static const Writing kPython{'_', false, false, {}, {}, false};
  static const Writing kScript{'_', false, false, {"n"}, {}, false};
  static const Writing kJava{'_', true, false, {"L", "l"}, {"f", "F", "d", "D"}, true};
  static const Writing kKotlin{'_', true, false, {"L", "u", "U", "uL", "UL"}, {"f", "F"}, true};
  static const Writing kCSharp{'_',
                               true,
                               false,
                               {"L", "l", "U", "u", "UL", "Ul", "uL", "ul", "LU", "Lu", "lU", "lu"},
                               {"f", "F", "d", "D", "m", "M"},
                               true};
  static const Writing kGo{'_', false, false, {}, {}, false};
  static const Writing kRust{'_',
                             true,
                             true,
                             {"u8", "u16", "u32", "u64", "u128", "usize", "i8", "i16", "i32", "i64", "i128", "isize"},
                             {"f32", "f64"},
                             true};
  static const Writing kSwift{'_', true, true, {}, {}, false};
  static const Writing kRuby{'_', false, false, {}, {}, false};
  static const Writing kPHP{'_', false, false, {}, {}, false};
  static const Writing kDart{'_', true, false, {}, {}, false};
  static const Writing kCpp{'\'',
                            false,
                            false,
                            {"u",   "U",   "l",   "L",   "ll",  "LL",  "ul",  "uL",  "Ul",  "UL",  "lu",
                             "lU",  "Lu",  "LU",  "ull", "uLL", "Ull", "ULL", "llu", "llU", "LLu", "LLU"},
                            {"f", "F", "l", "L"},
                            false};
  if (language == "py") return kPython;
  if (language == "ts" || language == "js" || language == "vue" || language == "svelte") return kScript;
  if (language == "java" || language == "drl") return kJava;
  if (language == "kt") return kKotlin;
  if (language == "cs" || language == "razor") return kCSharp;
  if (language == "go") return kGo;
  if (language == "rs") return kRust;
  if (language == "swift") return kSwift;
  if (language == "rb") return kRuby;
  if (language == "php") return kPHP;
  if (language == "dart") return kDart;
  if (language == "cpp") return kCpp;
  return kNone;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of one part (before or after the "."), separators checked and left out and
// appended to out; false when the part is not written as the language writes digits.
bool appendDigits(std::string_view part, const Writing& writing, std::string& out) {
  if (part.empty() || !isDigit(part.front())) return false;
  bool afterSeparator = false;
  for (char c : part) {
    if (isDigit(c)) {
      out += c;
      afterSeparator = false;
      continue;
    }
    if (c != writing.Separator || writing.Separator == 0) return false;
    if (afterSeparator && !writing.Runs) return false;
    afterSeparator = true;
  }
  return !afterSeparator || writing.Trailing;
}

bool listed(const std::vector<std::string_view>& suffixes, std::string_view suffix) {
  return std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end();
}

}  // namespace

std::optional<std::string> decimalLiteral(std::string_view token, std::string_view language) {
  const Writing& writing = writingOf(language);
  std::string out;
  if (!token.empty() && token.front() == '-') {
    out += '-';
    token.remove_prefix(1);
  }
  if (token.ends_with('\'') && writing.Separator != '\'') token.remove_suffix(1);
  // 0x1F, 0o17, 0b101: another base, read as no decimal.
  if (token.size() > 1 && token[0] == '0' && std::string_view("xXoObB").find(token[1]) != std::string_view::npos) {
    return std::nullopt;
  }
  const size_t dot = token.find('.');
  std::string_view whole = token.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : token.substr(dot + 1);
  // The suffix begins at the first letter of the last part; a letter before the "." (an
  // exponent, a suffix in the middle) is no literal read here.
  std::string_view& last = dot == std::string_view::npos ? whole : fraction;
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (dot != std::string_view::npos && std::any_of(whole.begin(), whole.end(), isLetter)) return std::nullopt;
  const size_t letter = static_cast<size_t>(std::find_if(last.begin(), last.end(), isLetter) - last.begin());
  const std::string_view suffix = last.substr(letter);
  last = last.substr(0, letter);
  if (!suffix.empty()) {
    const bool isWhole = dot == std::string_view::npos;
    const bool known = (isWhole && listed(writing.IntegerSuffixes, suffix)) ||
                       ((!isWhole || writing.FloatSuffixOnWhole) && listed(writing.FloatSuffixes, suffix));
    if (!known) return std::nullopt;
  }
  if (!appendDigits(whole, writing, out)) return std::nullopt;
  if (dot != std::string_view::npos) {
    out += '.';
    if (!appendDigits(fraction, writing, out)) return std::nullopt;
  }
  return out;
}

}  // namespace pelg::analyze
