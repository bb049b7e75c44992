#include "values/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/quote.h"

namespace pelg {

namespace {

// The power of ten of the first significant digit of a valid, non-zero number
// literal, saturated far beyond the range of any double.
int64_t adjustedExponent(std::string_view text) {
  constexpr int64_t kFar = int64_t{1} << 40;
  NumberParts parts = scanNumber(text);
  auto intDigits = static_cast<int64_t>(parts.Integer.size());
  int64_t firstSignificant = -1;  // its place among all mantissa digits
  size_t leading = parts.Integer.find_first_not_of('0');
  if (leading != std::string_view::npos) {
    firstSignificant = static_cast<int64_t>(leading);
  } else if (size_t inFraction = parts.Fraction.find_first_not_of('0'); inFraction != std::string_view::npos) {
    firstSignificant = intDigits + static_cast<int64_t>(inFraction);
  }
  if (firstSignificant < 0) return -kFar;  // zero
  int64_t exponent = 0;
  for (char c : parts.Exponent) {
    if (exponent < kFar) exponent = exponent * 10 + (c - '0');
  }
  if (parts.ExponentNegative) exponent = -exponent;
  return intDigits - 1 - firstSignificant + exponent;
}

}  // namespace

size_t shortNumberSize(const ShortNumber& n) {
  size_t digits = 1;
  for (uint64_t c = n.Coefficient; c >= 10; c /= 10) ++digits;
  auto fraction = static_cast<size_t>(n.Fraction);
  if (fraction > 0) digits = std::max(digits, fraction + 1) + 1;  // the point, and a 0 before it
  return digits + (n.Negative ? 1 : 0);
}

void appendShortNumber(std::string& out, const ShortNumber& n) {
  auto fraction = static_cast<size_t>(n.Fraction);
  if (fraction > 64) {
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n.Coefficient);
    (void)ec;  // 20 places hold every 64-bit integer
    auto count = static_cast<size_t>(end - digits);
    if (n.Negative) out += '-';
    out += "0.";
    out.append(fraction - count, '0');  // a fraction this long is longer than any coefficient
    out.append(digits, count);
    return;
  }
  // The text is put together from its last digit back and appended at once:
  // the fraction's digits (zeros where the coefficient has none left), the
  // point, the integer's digits (at least one) and the sign.
  char text[1 + 20 + 1 + 64];
  char* end = text + sizeof text;
  char* p = end;
  uint64_t c = n.Coefficient;
  for (size_t i = 0; i < fraction; ++i) {
    *--p = static_cast<char>('0' + c % 10);
    c /= 10;
  }
  if (fraction > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + c % 10);
    c /= 10;
  } while (c != 0);
  if (n.Negative) *--p = '-';
  out.append(p, static_cast<size_t>(end - p));
}

bool validNumber(std::string_view text) {
  NumberParts parts = scanNumber(text);
  return parts.Size == text.size() && parts.json();
}

DoubleReading readDoubleText(std::string_view text) {
  DoubleReading reading;
  std::string_view magnitude = text;
  bool negative = false;
  if (!magnitude.empty() && (magnitude[0] == '+' || magnitude[0] == '-')) {
    negative = magnitude[0] == '-';
    magnitude.remove_prefix(1);
  }
  // Checked here, not left to from_chars, which also reads "inf", "nan" and
  // hexadecimal forms, and a sign of its own.
  NumberParts parts = scanNumber(magnitude);
  bool digits = !parts.Integer.empty() || !parts.Fraction.empty();
  if (parts.Negative || parts.Size != magnitude.size() || !digits || (parts.ExponentMark && parts.Exponent.empty())) {
    return reading;
  }
  double x = 0;
  auto [end, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), x);
  if (ec == std::errc::result_out_of_range) {
    // Reported alike for magnitudes too large and too small: the second is
    // nearest to zero, the first has no double.
    if (adjustedExponent(magnitude) > 0) {
      reading.Is = DoubleReading::TooLarge;
      reading.Value = std::numeric_limits<double>::infinity();
    } else {
      reading.Is = DoubleReading::Number;
      reading.Value = 0;
    }
  } else if (ec == std::errc() && end == magnitude.data() + magnitude.size()) {
    reading.Is = DoubleReading::Number;
    reading.Value = x;
  } else {
    return reading;
  }
  if (negative) reading.Value = -reading.Value;
  return reading;
}

Result<std::string> number(std::string_view text) {
  if (!validNumber(text)) return Error("pellagon: " + quote(text) + " is not a JSON number");
  DoubleReading reading = readDoubleText(text);
  if (reading.Is == DoubleReading::TooLarge) {
    return Error("pellagon: the number " + std::string(text.substr(0, 40)) + " is outside the range of a double");
  }
  if (reading.Is != DoubleReading::Number) return Error("pellagon: " + quote(text) + " is not a JSON number");
  return formatFloat(reading.Value);
}

Result<std::string> floatNumber(double x) {
  if (!std::isfinite(x)) return Error("pellagon: NaN and infinity are not JSON numbers");
  return formatFloat(x);
}

std::string formatFloat(double x) {
  if (x == 0 || !std::isfinite(x)) return "0";
  // The scientific form gives the shortest round-trip digits; the fixed form
  // of to_chars would print the exact binary expansion instead.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string digits;
  digits += sci[0];
  if (e > 1) digits.append(sci.substr(2, e - 2));  // skip the point
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

  std::string out;
  if (x < 0) out += '-';
  double magnitude = std::fabs(x);
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int shown = exponent < 0 ? -exponent : exponent;
    if (shown < 10) out += '0';
    char exp[8];
    out.append(exp, static_cast<size_t>(std::to_chars(exp, exp + sizeof exp, shown).ptr - exp));
    return out;
  }
  auto n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace pelg
