#pragma once
// The comparison steps that read their arguments where they lie: a variable
// against a literal number decoded when compiling, and a variable tested for
// membership in a list of literal strings. Each gives exactly the answer,
// error and steps spent of the operator it stands for.

#include <cstdint>
#include <cstring>

#include "engine/arguments.h"
#include "engine/expression.h"
#include "engine/step_read.h"
#include "values/evaluation_budget.h"
#include "values/value.h"

namespace pelg {

/// expectNumber(x) compared with the literal number (decoded as constant): -1, 0 or 1;
/// a value that is no number fails as expectNumber does. Number text with a short form
/// and word-sized decimals are compared without a Decimal of the literal.
inline int compareWithNumber(const Value& x, const ShortNumber& constant, const Value& literal) {
  if (const ShortNumber* s = x.shortNumber()) return compareShort(*s, constant);
  if (x.isDecimal()) return compareDecimalWithShort(x.asDecimal(), constant);
  return compareNum(x, literal);
}

/// Whether subject equals one of the count literal strings at texts, as
/// comparing it with each in turn would tell; adds to cost the steps those
/// comparisons spend (one each, and the text of one of equal length).
[[gnu::always_inline]] inline bool inTexts(const Value& subject, const LiteralText* texts, uint32_t count, int64_t& cost) {
  if (!subject.isString()) {
    cost += count;
    return false;
  }
  const std::string& text = subject.asString();
  size_t n = text.size();
  const int64_t textSteps = static_cast<int64_t>(n / static_cast<size_t>(kTextBytesPerStep));
  if (n > 16) {
    for (const LiteralText* candidate = texts, *end = texts + count; candidate != end; ++candidate) {
      ++cost;
      if (candidate->Text.size() != n) continue;
      cost += textSteps;
      if (std::memcmp(text.data(), candidate->Text.data(), n) == 0) return true;
    }
    return false;
  }
  // The subject's words are taken once and compared with each candidate's.
  uint64_t head;
  uint64_t tail;
  step_read::nameWords(text, head, tail);
  for (const LiteralText* candidate = texts, *end = texts + count; candidate != end; ++candidate) {
    ++cost;
    if (candidate->Text.size() != n) continue;
    cost += textSteps;
    if (candidate->Head == head && candidate->Tail == tail) return true;
  }
  return false;
}

}  // namespace pelg
