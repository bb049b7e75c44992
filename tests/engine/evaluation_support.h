#pragma once
// Test helpers for whole evaluations: a manifest made of a rules list and a few
// members, and the outcome of evaluating a request on it as compact JSON.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/evaluate.h"
#include "eval_support.h"
#include "values/json.h"

namespace pelg::testing {

/// A manifest on the channel with the rules (JSON text of a list) and every
/// member of extra (JSON text of an object) set over the defaults.
inline ObjectPtr manifestWith(std::string_view rules, std::string_view extra = "{}",
                              std::string_view channel = "server") {
  Value m = json(R"({"pellagon":"1.1.0","id":"t","version":"1.0.0","checksum":"sha256:c","channel":")" +
                 std::string(channel) +
                 R"(","conflictPolicy":"fail","defaultLocale":"en","params":{},"fieldTypes":{},"functions":{},)"
                 R"("operators":[],"rules":[],"messages":{}})");
  ObjectPtr manifest = m.asObjectPtr();
  manifest->Set("rules", json(rules));
  manifest->update(json(extra).asObject());
  return manifest;
}

/// The compact JSON of the result, or "error: " and the error's text.
inline std::string evaluated(const ObjectPtr& manifest, std::string_view request,
                             const Operators* operators = nullptr) {
  Result<EvaluationResult> r = evaluateWith(manifest, nullptr, json(request), operators);
  if (!r) return std::string(kError) + r.error().message();
  return writeJSON(Value(r->jsonValue()));
}

/// The result itself; a test failure (and an empty result) on an error.
inline EvaluationResult result(const ObjectPtr& manifest, std::string_view request,
                               const Operators* operators = nullptr) {
  Result<EvaluationResult> r = evaluateWith(manifest, nullptr, json(request), operators);
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return EvaluationResult();
  }
  return std::move(*r);
}

/// The compact JSON of a list of records.
template <class Record>
std::string listJSON(const std::vector<Record>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ",";
    out += writeJSON(Value(records[i].jsonValue()));
  }
  return out + "]";
}

}  // namespace pelg::testing
