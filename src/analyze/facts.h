#pragma once
// What a matched source line compares (the name of a field, parameter or
// constant, the operator and the literal number), and the concept key that
// turns an identifier of any language into one kebab-case text. The same conceptKey
// builds the keys of the names that rulesets use, so both sides of the linking
// agree. The expressions are compiled once and read-only afterwards.

#include <string>
#include <string_view>
#include <vector>

namespace pelg::analyze {

/// The facts of one line; all empty when the line yields nothing. value is the
/// number as the source writes it, read as its language reads it (decimalLiteral): its
/// digits and "." as written, digit separators and type suffix left out.
struct Facts {
  std::string Name;
  std::string Op;
  std::string Value;

  /// Whether the value is a literal worth a threshold hit: not 0, 1 or -1 (also
  /// written with ".0" or ".00"), and the name is not a one-letter variable.
  bool literal() const;
};

/// The facts of the line at index (0-based) of a file's lines, written in the language (as
/// languageOf names it). The whole list is needed because a declaration may follow an
/// annotation on later lines. Lines are matched with invalid UTF-8 bytes replaced by U+FFFD.
/// A number is taken whole (kNumberToken); one the language does not read as a decimal
/// (decimalLiteral) is no number, and the expression's next match, or the next stage, is tried.
Facts readFacts(const std::vector<std::string_view>& lines, size_t index, std::string_view language);

/// The field name declared after an annotation: in rest (the text after it on
/// its line), else in the first of the next three lines that is not an
/// annotation alone; empty when none.
std::string fieldAfter(std::string_view rest, const std::vector<std::string_view>& lines, size_t index);

/// The last segment of a dotted or "$"-qualified name, one trailing "()" removed.
std::string_view lastSegment(std::string_view name);

/// The concept key of an identifier ("maxOrderAmount" and "MAX_ORDER_AMOUNT" give
/// "order-amount"), possibly empty. Letters, digits and lower-casing follow
/// Unicode's character properties.
std::string conceptKey(std::string_view name);

/// Whether the name holds a business word (price, amount, limit, ...) anywhere, in any case.
bool hasBusinessWord(std::string_view name);

/// The operator of a lower-case constraint word ("max" gives "<="), or "" for none.
std::string_view operatorOf(std::string_view word);

}  // namespace pelg::analyze
