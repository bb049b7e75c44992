#pragma once
// Number literals as each language of the scan writes them: the digit separator it takes
// ("_" in most, "'" in C++) and where, and the type suffixes it puts after the digits.

#include <optional>
#include <string>
#include <string_view>

namespace pelg::analyze {

/// The expression of a number token, in place of a plain decimal's: a digit, then word
/// characters, each "'" followed by one, then at most one "." with a digit and more of them,
/// an optional "-" before and an optional "'" after. It takes the whole literal, so that what
/// follows the digits (a separator, a suffix, an exponent) is judged by decimalLiteral rather
/// than cut off: C++'s "1''000" is taken as "1'" and refused, not read as 1.
inline constexpr std::string_view kNumberToken = R"re((-?\d(?:\w|'\w)*(?:\.\d(?:\w|'\w)*)?'?))re";

/// The decimal that a token (as kNumberToken captures it) writes in the language ("py", "ts",
/// "cpp", ... as languageOf names them; "" or another for a language whose literals are not
/// known, which takes plain digits only): its digits and "." as written ("2.50" stays "2.50"),
/// its digit separators and its type suffix left out ("250_000" gives "250000", C++'s
/// "1'000'000" "1000000", Java's "100L" "100", Rust's "1_000_u32" "1000"). None for what the
/// language refuses (a separator leading, trailing, doubled or beside the "." where it refuses
/// that; another language's separator; a suffix it does not have) and for the forms read as
/// no number here: hexadecimal, octal and binary literals, exponents, imaginary numbers. A last
/// "'" in a language whose separator it is not ends a text ('max:99'), and is no part of the number.
std::optional<std::string> decimalLiteral(std::string_view token, std::string_view language);

}  // namespace pelg::analyze
