#pragma once
// Small ruleset documents for the tests of resolution, checks, manifests and
// compiled rulesets, written as JSON text.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "values/json.h"
#include "model/loading.h"
#include "values/normalize.h"
#include "values/problem.h"
#include "platform/result.h"
#include "../values/value_documents.h"

namespace pelg::testing {

/// A ruleset document: id and version in metadata, a scope of `depth` levels
/// (l0/s0 first), an empty rules list, then the members of `members` set over it.
inline Value ruleset(std::string_view id, std::string_view version, int depth = 1, std::string_view members = "{}") {
  ObjectPtr doc = Object::make();
  doc->Set("pellagon", Value::string("1.1.0"));
  doc->Set("kind", Value::string("RuleSet"));
  ObjectPtr metadata = Object::make();
  metadata->Set("id", Value::string(std::string(id)));
  metadata->Set("version", Value::string(std::string(version)));
  metadata->Set("title", Value::string("Title of " + std::string(id)));
  doc->Set("metadata", Value(metadata));
  List scope;
  for (int i = 0; i < depth; ++i) {
    ObjectPtr level = Object::make();
    level->Set("level", Value::string("l" + std::to_string(i)));
    level->Set("id", Value::string("s" + std::to_string(i)));
    scope.push_back(Value(level));
  }
  doc->Set("scope", Value::list(std::move(scope)));
  doc->Set("rules", Value::list());
  Value extra = json(members);
  if (extra.isObject()) doc->update(extra.asObject());
  Result<Value> normalized = normalize(Value(doc));
  EXPECT_TRUE(normalized.ok());
  return normalized.ok() ? *normalized : Value();
}

/// The `extends` member naming a parent, as JSON member text.
inline std::string extendsOf(std::string_view parent, std::string_view requirement) {
  return R"("extends":[{"ruleset":")" + std::string(parent) + R"(","version":")" + std::string(requirement) + R"("}])";
}

/// A registry of documents by their metadata.id.
inline Registry registryOf(std::vector<Value> documents) {
  return [documents = std::move(documents)](const std::string& id) -> std::optional<Value> {
    for (const Value& d : documents) {
      if (d.asObject().valueOrNull("metadata").asObject().str("id") == id) return d;
    }
    return std::nullopt;
  };
}

/// Each problem as "CODE: message", with " [rule]" when it names a rule.
inline std::vector<std::string> problemLines(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const Problem& p : problems) out.push_back(p.Code + ": " + p.Message + (p.Rule.empty() ? "" : " [" + p.Rule + "]"));
  return out;
}

/// The problem lines of a failed result (a note when it is not a load error).
template <class T>
std::vector<std::string> problemLines(const Result<T>& result) {
  if (result.ok()) return {"(no error)"};
  const LoadError* e = result.error().template find<LoadError>();
  if (e == nullptr) return {"(not a load error) " + result.error().message()};
  return problemLines(e->Problems);
}

inline std::string fixtureText(const std::string& name) {
  std::ifstream in(std::string(PELG_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace pelg::testing
