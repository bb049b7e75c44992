#pragma once
// The comparison steps that read their arguments where they lie: a variable
// against a literal number decoded when compiling, and a variable tested for
// membership in a list of literal strings. Each gives exactly the answer,
// error and steps spent of the operator it stands for.

#include <cstdint>

#include "engine/arguments.h"
#include "engine/expression.h"
#include "engine/step_read.h"
#include "model/evaluation_budget.h"
#include "model/value.h"

namespace pelg {

/// num(x) compared with the literal number (decoded as constant): -1, 0 or 1;
/// a value that is no number fails as num does.
inline int compareWithNumber(const Value& x, const ShortNumber& constant, const Value& literal) {
  if (const ShortNumber* s = x.shortNumber()) return compareShort(*s, constant);
  return compareNum(x, literal);
}

/// Whether subject equals one of the literal strings of the count nodes at
/// items, as comparing it with each in turn would tell; adds to cost the steps
/// those comparisons spend (one each, and the text of one of equal length).
inline bool inTexts(const Value& subject, const ExprNode* items, uint32_t count, int64_t& cost) {
  if (!subject.isString()) {
    cost += count;
    return false;
  }
  const std::string& text = subject.asString();
  for (const ExprNode* item = items, *end = items + count; item != end; ++item) {
    ++cost;
    const std::string& candidate = item->Expr->asString();
    if (candidate.size() != text.size()) continue;
    cost += static_cast<int64_t>(text.size() / static_cast<size_t>(kTextBytesPerStep));
    if (step_read::sameBytes(candidate.data(), text.data(), text.size())) return true;
  }
  return false;
}

}  // namespace pelg
