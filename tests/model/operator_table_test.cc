/*
 * Checks that the operator table names the same operators, in the same order, as the ruleset
 * schema's operator enum. It also checks what arityOf, isCollectionOperator and operatorMinor
 * answer for chosen names. schemaOperatorNames searches the schema depth-first, through list items
 * in turn and Object members in key order. It returns the first enum list that contains
 * "isDateTime".
 */
#include "model/operator_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/ruleset_schema.h"

namespace pelg {
namespace {

// The names of the enum in the schema that lists the operators: the one whose
// names include "isDateTime".
const List* schemaOperatorNames(const Value& v) {
  if (v.isList()) {
    for (const Value& item : *v.asList()) {
      if (const List* found = schemaOperatorNames(item)) return found;
    }
  } else if (v.isObject() && v.asObjectPtr()) {
    const Object& o = v.asObject();
    const Value* names = o.Get("enum");
    if (names != nullptr && names->isList()) {
      for (const Value& name : *names->asList()) {
        if (name.isString() && name.asString() == "isDateTime") return names->asList();
      }
    }
    for (size_t i = 0; i < o.Len(); ++i) {
      if (const List* found = schemaOperatorNames(o.valueAt(i))) return found;
    }
  }
  return nullptr;
}

TEST(OperatorTable, IsTheSchemaListOfOperators) {
  const List* names = schemaOperatorNames(rulesetSchema());
  ASSERT_NE(names, nullptr);
  std::vector<std::string> schema;
  for (const Value& name : *names) schema.push_back(name.asString());
  std::vector<std::string> table;
  for (const OperatorSpec& op : operatorTable()) table.emplace_back(op.Name);
  // The order matters as well as the set of names.
  EXPECT_EQ(schema, table);
}

TEST(OperatorTable, AnswersTheLanguageQuestions) {
  // Min and Max are checked only when Bounded is true. A Max of -1 means no upper bound, as for
  // min. Names without an arity, such as and, list, custom x- names and the wrongly cased "And",
  // get a null entry.
  const struct {
    const char* Name;
    bool Bounded;
    int Min;
    int Max;
    bool Collection;
    int64_t Minor;
  } cases[] = {
      {"and", false, 0, 0, false, 0},      {"not", true, 1, 1, false, 0},       {"round", true, 1, 2, false, 0},
      {"min", true, 1, -1, false, 0},      {"substring", true, 2, 3, false, 0}, {"filter", true, 2, 2, true, 0},
      {"isDate", true, 1, 1, false, 1},    {"list", false, 0, 0, false, 0},     {"x-luhn", false, 0, 0, false, 0},
      {"And", false, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    const Arity* arity = arityOf(c.Name);
    ASSERT_EQ(arity != nullptr, c.Bounded) << c.Name;
    if (arity != nullptr) {
      EXPECT_EQ(arity->Min, c.Min) << c.Name;
      EXPECT_EQ(arity->Max, c.Max) << c.Name;
    }
    EXPECT_EQ(isCollectionOperator(c.Name), c.Collection) << c.Name;
    EXPECT_EQ(operatorMinor(c.Name), c.Minor) << c.Name;
  }
}

}  // namespace
}  // namespace pelg
