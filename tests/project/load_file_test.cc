#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "values/json.h"
#include "values/normalize.h"
#include "project/load_file.h"

namespace pelg::project {
namespace {

Value parsed(const std::string& text) {
  Result<Value> value = ParseJSON(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : Value();
}

// A load may take a document of the cache as normalized only when it is the
// very tree the cache brought into the value model.
TEST(SchemaFileCacheTest, KnowsTheDocumentsItKeptNormalized) {
  SchemaFileCache cache;
  Value kept = cache.keep("/a/openapi.json", parsed(R"({"components": {"schemas": {"A": {"maximum": 1.50}}}})"));
  EXPECT_TRUE(isNormalized(kept));
  EXPECT_TRUE(cache.keptNormalized(kept));
  EXPECT_TRUE(cache.keptNormalized(*cache.find("/a/openapi.json")));

  // An equal tree of its own, a part of the kept one, and what was handed to keep are not it.
  Value raw = parsed(R"({"components": {}})");
  Value again = cache.keep("/b/openapi.json", raw);
  EXPECT_FALSE(cache.keptNormalized(*normalize(*cache.find("/a/openapi.json"))));
  EXPECT_FALSE(cache.keptNormalized(kept.asObject().valueOrNull("components")));
  EXPECT_TRUE(cache.keptNormalized(again));
  EXPECT_FALSE(cache.keptNormalized(Value::object()));
  EXPECT_FALSE(cache.keptNormalized(Value()));

  // A document that cannot be normalized is kept as read, and never taken for normalized.
  Value huge = parsed(R"({"maximum": 1e400})");
  ASSERT_FALSE(normalize(huge).ok());
  Value unnormalized = cache.keep("/c/schema.json", huge);
  EXPECT_FALSE(cache.keptNormalized(unnormalized));
  EXPECT_FALSE(cache.keptNormalized(huge));
}

TEST(SchemaFileCacheTest, LoadsKnowOnlyTheContextsCache) {
  Invocation invocation;
  EXPECT_FALSE(knownNormalized(invocation));
  invocation.SchemaFiles = std::make_shared<SchemaFileCache>();
  Value kept = invocation.SchemaFiles->keep("/a/schema.json", parsed(R"({"type": "object"})"));
  KnownNormalized known = knownNormalized(invocation);
  ASSERT_TRUE(known);
  EXPECT_TRUE(known(kept));
  EXPECT_FALSE(known(parsed(R"({"type": "object"})")));
}

}  // namespace
}  // namespace pelg::project
