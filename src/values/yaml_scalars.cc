/*
 * Reads a plain YAML scalar two ways and formats doubles as member names. readCore applies the
 * YAML 1.2 core rules and readOld the YAML 1.1 rules; each returns a Reading whose Kind says which
 * of its fields holds the value. Both first classify the first character with startOf, so most
 * texts are settled without a regular expression. The rest are matched against the Patterns
 * compiled once by patterns(). Integers are kept at full precision in mpz_class, while floats go
 * through parseDouble, which turns overflow into an infinity and underflow into a zero with help
 * from magnitude. readsAsText compares the two readings to tell whether a text is read as itself
 * by both.
 */
#include "values/yaml_scalars.h"

#include "platform/text.h"

#include <re2/re2.h>

#include <charconv>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace pelg {

namespace {

// Each pattern must match the whole text. The empty alternative in Null makes "" read as null. The
// YAML 1.1 patterns also allow "_" between digits and base-60 parts joined by ":".
struct Patterns {
  re2::RE2 Null{"^(?:~|null|Null|NULL|)$"};
  re2::RE2 CoreBool{"^(?:true|True|TRUE|false|False|FALSE)$"};
  re2::RE2 CoreInt{"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$"};
  re2::RE2 CoreFloat{
      "^(?:[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\\.(?:inf|Inf|INF)|"
      "\\.(?:nan|NaN|NAN))$"};
  re2::RE2 OldBool{"^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$"};
  re2::RE2 OldFloat{
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?|"
      "[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$"};
  re2::RE2 OldInt{
      "^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
      "[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$"};
  re2::RE2 Timestamp{
      "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
      "(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$"};
};

// Compiled once and shared read-only (a function-local static is initialised once, thread-safely).
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// FullMatch fails when only a prefix matches, so "12abc" is not read as the integer 12.
bool full(const re2::RE2& re, std::string_view text) {
  return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

// Drops YAML 1.1 digit separators before conversion, so "1_000" becomes "1000". A text of
// separators alone becomes empty.
std::string withoutUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// The integer of the digits in the base; false when there are none or one is foreign.
bool toInteger(std::string_view digits, int base, mpz_class& out) {
  // An empty digit string is refused here. For example, "0b_" passes OldInt, loses its "_" and
  // leaves no digits after "0b", so it becomes an Error reading. set_str returns 0 only when every
  // character is a digit of the base.
  if (digits.empty()) return false;
  return out.set_str(std::string(digits), base) == 0;
}

// Each of these builders sets Kind and the one field that kind uses; every other field keeps its
// default.
Reading intReading(mpz_class value) {
  Reading r;
  r.Kind = ReadingKind::Int;
  r.Integer = std::move(value);
  return r;
}

Reading floatReading(double value) {
  Reading r;
  r.Kind = ReadingKind::Float;
  r.Number = value;
  return r;
}

Reading kindReading(ReadingKind kind) {
  Reading r;
  r.Kind = kind;
  return r;
}

Reading boolReading(bool value) {
  Reading r;
  r.Kind = ReadingKind::Bool;
  r.Boolean = value;
  return r;
}

Reading textReading(ReadingKind kind, std::string_view text) {
  Reading r;
  r.Kind = kind;
  r.Text = std::string(text);
  return r;
}

// value = ((p0 * 60 + p1) * 60 + p2) ..., combined pairwise so that a long
// text costs a few big multiplications instead of one per part.
mpz_class sexagesimal(std::vector<mpz_class> parts) {
  // counts[i] is how many original parts entry i already folds in, so the left entry is shifted by
  // 60^counts[i+1]. Example with [1,2,3]: the first round gives 1*60+2=62 (folding 2 parts), and 3
  // passes through alone. The second round gives 62*60+3=3723, which equals 1*3600+2*60+3. power
  // is recomputed only when the right-hand count changes.
  std::vector<unsigned long> counts(parts.size(), 1);  // parts folded into each entry
  while (parts.size() > 1) {
    std::vector<mpz_class> next;
    std::vector<unsigned long> nextCounts;
    unsigned long powerOf = 0;
    mpz_class power;
    for (size_t i = 0; i < parts.size(); i += 2) {
      if (i + 1 == parts.size()) {
        next.push_back(std::move(parts[i]));
        nextCounts.push_back(counts[i]);
        break;
      }
      if (counts[i + 1] != powerOf) {
        powerOf = counts[i + 1];
        mpz_ui_pow_ui(power.get_mpz_t(), 60, powerOf);
      }
      next.push_back(parts[i] * power + parts[i + 1]);
      nextCounts.push_back(counts[i] + counts[i + 1]);
    }
    parts = std::move(next);
    counts = std::move(nextCounts);
  }
  // No parts gives 0.
  return parts.empty() ? mpz_class(0) : parts.front();
}

// Lower-casing lets ".INF", ".Inf" and ".inf" compare alike. The sign is applied last, so "-.inf"
// gives negative infinity.
Reading oldFloat(std::string_view text) {
  std::string s = asciiLower(withoutUnderscores(text));
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double value;
  if (body == ".inf") {
    value = std::numeric_limits<double>::infinity();
  } else if (body == ".nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::vector<std::string_view> parts = splitAt(body, ':');
    value = 0;
    double weight = 1;
    // Parts are summed from the last with weights 1, 60, 3600, and so on. For example, "1:30.5"
    // gives 30.5 + 1*60 = 90.5.
    for (size_t i = parts.size(); i-- > 0;) {
      std::optional<double> part = parseDouble(parts[i]);
      // A part parseDouble refuses turns the whole text into an Error reading that keeps the
      // original text, underscores included.
      if (!part) return textReading(ReadingKind::Error, text);
      value += *part * weight;
      weight *= 60;
    }
  }
  return floatReading(negative ? -value : value);
}

// The sign is removed before the prefixes are tested, so "-0x1F" reads as -31. "0b" and "0x" are
// tested before the leading-zero octal case because they also start with "0". "012" is octal 10,
// and "1:30" is base 60, giving 90.
Reading oldInt(std::string_view text) {
  std::string s = withoutUnderscores(text);
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  mpz_class value;
  bool ok = true;
  if (body == "0") {
    value = 0;
  } else if (body.substr(0, 2) == "0b") {
    ok = toInteger(body.substr(2), 2, value);
  } else if (body.substr(0, 2) == "0x") {
    ok = toInteger(body.substr(2), 16, value);
  } else if (!body.empty() && body[0] == '0') {
    ok = toInteger(body, 8, value);
  } else {
    std::vector<mpz_class> parts;
    for (std::string_view part : splitAt(body, ':')) {
      mpz_class p;
      if (!toInteger(part, 10, p)) {
        ok = false;
        break;
      }
      parts.push_back(std::move(p));
    }
    if (ok) value = sexagesimal(std::move(parts));
  }
  if (!ok) return textReading(ReadingKind::Error, text);
  if (negative) value = -value;
  return intReading(std::move(value));
}

// The decimal exponent of the leading digit of a float text that a double
// cannot hold: far above zero for an overflow, far below for an underflow.
long long magnitude(std::string_view text) {
  // Example: for "0.00012e-400" the mantissa digits are 000012, with intDigits 1 and firstNonZero
  // 4. That gives 1-4-1-400 = -404, i.e. 1.2e-404. For "1e400" it gives 1-0-1+400 = 400.
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  long long intDigits = 0;
  long long firstNonZero = -1;  // index among all mantissa digits
  long long index = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (!point) ++intDigits;
    if (c != '0' && firstNonZero < 0) firstNonZero = index;
    ++index;
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Exponent digits stop accumulating near 1e9, so a very long exponent cannot overflow a long
      // long while keeping its sign of magnitude.
      if (exponent < 1000000000LL) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // A mantissa with no nonzero digit gives 0, which parseDouble treats as underflow to zero.
  if (firstNonZero < 0) return 0;
  return intDigits - firstNonZero - 1 + exponent;
}

// ASCII only. A byte of a multi-byte UTF-8 character falls to Start::Text.
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// The null spellings that begin with a letter; "~" and "" reach the Null pattern instead.
bool nullWord(std::string_view text) { return oneOf(text, {"null", "Null", "NULL"}); }

// Where the patterns can match: every form other than text is the empty text
// or begins with "~", a digit, a sign, ".", "<" or "=", except the null and
// boolean words, which begin with a letter. A text that begins with anything
// else is text in both readings, and one that begins with a letter is text
// unless it is one of those words: most texts need no pattern at all.
enum class Start { Text, Letter, Other };

// Empty text is Other, so it reaches the Null pattern and reads as null. "<" admits "<<" and "="
// admits "=", which readOld reads as Merge and Value. A text such as "@x" is Text.
Start startOf(std::string_view text) {
  if (text.empty()) return Start::Other;
  char c = text[0];
  if (asciiLetter(c)) return Start::Letter;
  if ((c >= '0' && c <= '9') || c == '~' || c == '+' || c == '-' || c == '.' || c == '<' || c == '=') return Start::Other;
  return Start::Text;
}

}  // namespace

// Called only after a bool pattern has matched, so it only needs to separate the true words from
// the false ones.
bool isTrue(std::string_view text) {
  std::string l = asciiLower(text);
  return l == "true" || l == "yes" || l == "on";
}

// Called only after CoreFloat has matched, where the only letters possible besides "e" are those
// of inf or nan, so a substring test is enough.
bool infinite(std::string_view text) {
  std::string l = asciiLower(text);
  return l.find("inf") != std::string::npos || l.find("nan") != std::string::npos;
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  // The general format takes both fixed and exponent forms but no leading "+" and no hex, so
  // callers strip a "+" first.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::general);
  // Trailing characters that from_chars did not consume make the text refused rather than read as
  // a prefix.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // magnitude ignores the sign, so it is taken from the first character. "1e400" gives infinity
    // and "-1e-400" gives negative zero.
    bool negative = text[0] == '-';
    // from_chars reports both ends of the range alike; the exponent tells them apart.
    value = magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Among core forms, only the null and boolean words begin with a letter, so the Letter case is
// settled without patterns. Order decides overlaps: "1" matches both CoreInt and CoreFloat and is
// read as Int, while "1.0" matches only CoreFloat.
Reading readCore(std::string_view text) {
  switch (startOf(text)) {
    case Start::Text:
      return textReading(ReadingKind::Str, text);
    case Start::Letter:
      if (nullWord(text)) return kindReading(ReadingKind::Null);
      if (oneOf(text, {"true", "True", "TRUE"})) return boolReading(true);
      if (oneOf(text, {"false", "False", "FALSE"})) return boolReading(false);
      return textReading(ReadingKind::Str, text);
    case Start::Other:
      break;
  }
  const Patterns& p = patterns();
  if (full(p.Null, text)) return kindReading(ReadingKind::Null);
  if (full(p.CoreBool, text)) return boolReading(isTrue(text));
  if (full(p.CoreInt, text)) {
    mpz_class value;
    bool ok;
    if (text.substr(0, 2) == "0o") {
      ok = toInteger(text.substr(2), 8, value);
    } else if (text.substr(0, 2) == "0x") {
      ok = toInteger(text.substr(2), 16, value);
    } else {
      std::string_view digits = text;
      // A leading "+" is dropped before conversion; a "-" stays in the digits given to set_str.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      ok = toInteger(digits, 10, value);
    }
    if (!ok) return textReading(ReadingKind::Error, text);
    return intReading(std::move(value));
  }
  if (full(p.CoreFloat, text)) {
    // Infinities and NaN become an Error whose Text is kNotJSONNumber rather than the input.
    if (infinite(text)) return textReading(ReadingKind::Error, kNotJSONNumber);
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    std::optional<double> value = parseDouble(digits);
    if (!value) return textReading(ReadingKind::Error, text);
    return floatReading(*value);
  }
  return textReading(ReadingKind::Str, text);
}

// YAML 1.1 reads "yes", "on", "no" and "off" as booleans as well. OldFloat is tried before OldInt;
// a float needs a ".", so "1:30" is Int 90 and "1:30.5" is Float 90.5. "2001-12-14" is a
// Timestamp.
Reading readOld(std::string_view text) {
  switch (startOf(text)) {
    case Start::Text:
      return textReading(ReadingKind::Str, text);
    case Start::Letter:
      if (oneOf(text, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return boolReading(true);
      if (oneOf(text, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return boolReading(false);
      if (nullWord(text)) return kindReading(ReadingKind::Null);
      return textReading(ReadingKind::Str, text);
    case Start::Other:
      break;
  }
  const Patterns& p = patterns();
  if (full(p.OldBool, text)) return boolReading(isTrue(text));
  if (full(p.OldFloat, text)) return oldFloat(text);
  if (full(p.OldInt, text)) return oldInt(text);
  if (text == "<<") return textReading(ReadingKind::Merge, text);
  if (full(p.Null, text)) return kindReading(ReadingKind::Null);
  if (full(p.Timestamp, text)) return textReading(ReadingKind::Timestamp, text);
  if (text == "=") return textReading(ReadingKind::Value, text);
  return textReading(ReadingKind::Str, text);
}

// Any core reading other than Str is not text. For example, "1_000" is a Str in core but an Int in
// YAML 1.1, and "<<" is a Str in core but a Merge in YAML 1.1, so both give false.
bool readsAsText(std::string_view text) {
  // The first two starts decide both readings without building them, as above.
  switch (startOf(text)) {
    case Start::Text:
      return true;
    case Start::Letter:
      return !nullWord(text) && !oneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"}) &&
             !oneOf(text, {"yes", "Yes", "YES", "on", "On", "ON", "no", "No", "NO", "off", "Off", "OFF"});
    case Start::Other:
      break;
  }
  Reading core = readCore(text);
  switch (core.Kind) {
    case ReadingKind::Null:
    case ReadingKind::Bool:
    case ReadingKind::Int:
    case ReadingKind::Float:
    case ReadingKind::Error:
      return false;
    default:
      return sameReading(core, readOld(text));
  }
}

// Floats compare with ==, so two NaN readings differ while 0.0 and -0.0 are the same. Merge,
// Timestamp, Value, Str and Error compare their Text.
bool sameReading(const Reading& a, const Reading& b) {
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case ReadingKind::Null: return true;
    case ReadingKind::Bool: return a.Boolean == b.Boolean;
    case ReadingKind::Int: return a.Integer == b.Integer;
    case ReadingKind::Float: return a.Number == b.Number;
    default: return a.Text == b.Text;
  }
}

std::string floatText(double x) {
  char buffer[64];
  // Scientific form without a precision gives the shortest digits that read back to x. For
  // example, 100.0 gives "1e+02".
  auto res = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  std::string sci(buffer, res.ptr);
  size_t e = sci.find('e');
  // "inf", "-inf" and "nan" contain no "e" and are returned as they stand.
  if (e == std::string::npos) return sci;  // not finite: no exponent to lay out
  int exponent = 0;
  // from_chars accepts "-" but not "+", so a "+" after the "e" is skipped.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // 1e16 gives "1e+16", and 0.00001 gives "1e-05".
  if (exponent < -4 || exponent > 15) return sci;

  // Lay the shortest digits out by hand: the fixed form of to_chars is not the shortest here.
  std::string sign;
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    char c = sci[i];
    if (c == '-') sign = "-";
    else if (c != '.') digits += c;
  }
  std::string plain;
  // Examples: "1e+02" has digits "1" and whole 3, giving "100.0". "1.25e+01" gives "12.5". 0.0
  // gives "0e+00", which becomes "0.0".
  if (exponent >= 0) {
    size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      plain = digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      plain = digits.substr(0, whole) + "." + digits.substr(whole);
    }
  } else {
    // "1e-04" gives "0." plus three zeros plus "1", i.e. "0.0001".
    plain = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return sign + plain;
}

}  // namespace pelg
