#pragma once
// The evaluation plan of one manifest: its rules grouped by kind and ordered
// by priority, built once and reused while the manifest is unchanged. A plan
// is never changed after it is built, so threads share it freely, except for
// the slot of its compiled form, which is read and replaced atomically.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/pattern.h"
#include "values/value.h"

namespace pelg {

/// The compiled form of a plan: what the engine makes of it for evaluation.
struct CompiledPlan;

struct Plan {
  /// The manifest it was built from (compared by identity).
  ObjectPtr Manifest;
  /// The manifest's `rules` list as it was (the same storage; an empty list when it was not a list).
  ListPtr Rules;
  /// Per position of rules: the rule Object (null when the element is not one).
  std::vector<ObjectPtr> Objects;
  /// Per position: the rule's `kind` text ("" when not a string).
  std::vector<std::string> Kinds;
  /// Per position: the rule's `priority` when it is a number, else null.
  std::vector<Value> Priorities;
  /// Kind to that kind's rules in evaluation order: higher priority first (absent
  /// counts as 0), equal priorities in the order of the rules list.
  std::map<std::string, std::vector<ObjectPtr>, std::less<>> ByKind;

  /// The rules of one kind in evaluation order (empty when there are none).
  const std::vector<ObjectPtr>& rulesOf(std::string_view kind) const;

  /// The literal patterns its ruleset's load checks compiled, which the
  /// compiled form takes instead of compiling them again; may be null.
  std::shared_ptr<const PatternSet> Patterns;

  /// The compiled form, made by the engine on the first evaluation with this
  /// plan and replaced when the rules it compiled have changed (empty at first).
  mutable std::atomic<std::shared_ptr<const CompiledPlan>> Compiled;
};

/// A new plan of the manifest, with the patterns its ruleset compiled (may be null).
std::shared_ptr<const Plan> newPlan(const ObjectPtr& manifest, std::shared_ptr<const PatternSet> patterns = nullptr);

/// Whether the plan still fits the manifest: the very manifest object, the very
/// rules list of the same length, and at every position the very rule object with
/// the same kind and priority. Allocates nothing.
bool current(const Plan* plan, const Object& manifest);

}  // namespace pelg
