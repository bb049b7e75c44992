// Inputs from outside must not crash the loader, hang it, or make it use memory
// out of proportion to their size. Each case here was found by fuzzing
// (fuzz/), or is a limit that fuzzing relies on.

#include <gtest/gtest.h>

#include <string>

#include "values/json.h"
#include "model/ruleset.h"
#include "model/schema_validator.h"
#include "ruleset_documents.h"

namespace pelg {
namespace {

using testing::json;
using testing::ruleset;

// Lists that a ruleset may leave out (an override without rules, a rule without
// fields, effects, assignments or operations) read as empty lists; read through
// a temporary, the loop would walk a list that is already gone.
TEST(LoadRobustness, MembersLeftOutAreReadAsEmptyLists) {
  Value document = ruleset("r", "1.0.0", 1, R"({
    "entities": {"E": {"schema": {"$ref": "e.json#/E"}}},
    "overrides": {"params": {}},
    "rules": [{"id": "r.a", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]},
              {"id": "r.s", "kind": "state", "target": {"entity": "E", "field": "/a"}, "operations": ["read"],
               "when": true, "effects": [{"field": "/a", "set": {"visible": true}}]}]})");
  Value schema = json(R"({"E": {"type": "object", "properties": {"a": {"type": "string"}}}})");
  Result<RuleSetPtr> loaded = Load(document, testing::registryOf({document}),
                                   [&](const std::string&) -> std::optional<Value> { return schema; });
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_TRUE((*loaded)->MissingOperators({}).empty());
}

TEST(SchemaRobustness, DuplicatesAreFoundByValue) {
  struct Case {
    const char* List;
    bool Duplicates;
  };
  const Case cases[] = {
      {"[]", false},
      {R"(["a","b","c"])", false},
      {R"(["a","b","a"])", true},
      {"[1, 1.0]", true},
      {"[1.50, 15e-1]", true},
      {"[0, -0, 0e7]", true},
      {"[1, 10, 100, 0.1]", false},
      {R"([{"a":1,"b":[2]},{"b":[2.0],"a":1}])", true},
      {R"([{"a":1},{"a":2},{"b":1}])", false},
      {"[[1,2],[2,1]]", false},
      {R"([null,false,true,"",0,[],{}])", false},
      {"[[[[1]]],[[[1]]]]", true},
  };
  for (const Case& c : cases) EXPECT_EQ(hasDuplicates(*json(c.List).asList()), c.Duplicates) << c.List;
}

// Comparing every pair made a long list of operations take minutes.
TEST(SchemaRobustness, LongListsAreCheckedForDuplicatesInOnePass) {
  List names;
  for (int i = 0; i < 200000; ++i) names.push_back(Value::string("op" + std::to_string(i)));
  EXPECT_FALSE(hasDuplicates(names));
  names.push_back(Value::string("op17"));
  EXPECT_TRUE(hasDuplicates(names));
}

}  // namespace
}  // namespace pelg
