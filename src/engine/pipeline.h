#pragma once
// The per-request state of one evaluation and the steps of its phases, shared
// by the phase files. Nothing here outlives one call of evaluateWith.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/compiled_plan.h"
#include "engine/expression.h"
#include "engine/messages.h"
#include "engine/request.h"
#include "engine/result.h"
#include "values/eval_error.h"
#include "model/host_operators.h"
#include "model/plan.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg::pipeline {

/// A value written by a rule.
struct Write {
  pelg::Value Value;
  const Object* Rule = nullptr;
};

/// The compute writes of an evaluation by field text as written. A request
/// makes a few: they are kept in order and searched in turn, with an index by
/// field once they are many.
class ComputeWriteTable {
 public:
  /// The write to the field, or null.
  const Write* find(std::string_view field) const {
    if (!index_.empty()) {
      auto found = index_.find(field);
      return found == index_.end() ? nullptr : &writes_[found->second].second;
    }
    for (const auto& [written, write] : writes_) {
      if (written == field) return &write;
    }
    return nullptr;
  }
  /// Records the first write to a field (find gave null for it).
  void add(std::string_view field, Value&& value, const Object* rule) {
    writes_.emplace_back(field, Write{std::move(value), rule});
    if (writes_.size() < kLinear) return;
    if (index_.empty()) {
      for (size_t i = 0; i < writes_.size(); ++i) index_.emplace(writes_[i].first, i);
    } else {
      index_.emplace(field, writes_.size() - 1);
    }
  }
  void reserve(size_t n) { writes_.reserve(n); }

 private:
  static constexpr size_t kLinear = 16;
  std::vector<std::pair<std::string_view, Write>> writes_;
  std::unordered_map<std::string_view, size_t> index_;
};

/// A field property set by a state rule: {field, property}.
using StateKey = std::pair<std::string_view, std::string_view>;
/// A state effect under construction: {field, rule id}.
using GroupKey = std::pair<std::string_view, std::string_view>;
/// A resolution of the request: {rule, type}.
using ResolutionKey = std::pair<std::string_view, std::string_view>;

struct PairHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    size_t a = std::hash<std::string_view>{}(p.first);
    return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

/// Everything one evaluation reads and builds. The string views point into the
/// manifest and the request, which outlive the evaluation.
struct Evaluation {
  Evaluation(const Object& manifest, MessageLookup messages) : Manifest(manifest), Messages(std::move(messages)) {}

  const Object& Manifest;
  bool Client = false;
  std::string_view Entity;
  std::string_view Operation;
  const Object* View = nullptr;  // the request's view, when it is an object
  Value Trigger;                 // client channel only; null when absent
  pelg::Scope Scope;
  ObjectPtr Data;                        // the working data object
  const Object* BoundFields = nullptr;   // fieldTypes of the request's entity
  MessageLookup Messages;
  std::unordered_map<ResolutionKey, const Object*, PairHash> Resolutions;
  std::unordered_set<std::string_view> Roles;

  // Compute writes by field text as written.
  ComputeWriteTable ComputeWrites;
  // Committed state writes, and the state groups in order of creation.
  std::unordered_map<StateKey, Write, PairHash> StateWrites;
  std::unordered_map<GroupKey, size_t, PairHash> GroupIndex;
  std::vector<std::pair<GroupKey, ObjectPtr>> Groups;

  EvaluationResult Result;
};

/// The part of the selection test that depends on the request beyond its
/// entity and operation (the trigger and the view), for a rule that the
/// compiled plan selected for them. No expression is evaluated.
bool selectedByRequest(const Evaluation& e, const Rule& rule);
/// The rule's guard in the scope: true without `when`; else `when` must give a boolean.
bool holds(const Rule& rule, const Scope& scope);
/// Appends the evaluation-error finding of the rule.
void appendErrorFinding(Evaluation& e, const Object& rule, const EvalError& error);
/// Whether the later write wins nothing: returns normally when the later write is
/// to be dropped under the priority policy, raises "conflicting <subject> from <earlier rule id>" otherwise.
void conflict(const Evaluation& e, const Object& earlier, const Object& later, const std::string& subject);

void computeStep(Evaluation& e, const Rule& rule);
void stateStep(Evaluation& e, const Rule& rule);
/// Appends one state effect per group, in order of creation.
void stateEffects(Evaluation& e);
void validationStep(Evaluation& e, const Rule& rule);
/// "deny" when any finding is blocking, else "allow".
void decide(Evaluation& e);
void actionStep(Evaluation& e, const Rule& rule);

/// lookup of pointerPath of the pointer, without building the path on the heap.
Value lookupPointer(std::string_view pointer, const Variables& vars);

/// What the caller of evaluatePlanned vouches for, so that it is not checked again.
struct PlannedOptions {
  /// checkRequest accepted the request already and found these members of it.
  const RequestMembers* Request = nullptr;
  /// The caller never changes a manifest, so the plan's compiled form is not
  /// compared with the rules either.
  bool ManifestUnchanged = false;
};

/// evaluateWith for a plan known to be current for the manifest (the one that
/// RuleSet::plan gave for it), which is not compared with the manifest again.
Result<EvaluationResult> evaluatePlanned(const ObjectPtr& manifest, const Plan& plan, const Value& request,
                                         const Operators* operators, PlannedOptions options = {});

/// The resolution, status and blocking of a failed validation pass.
struct Standing {
  FindingResolution Resolution;
  FindingStatus Status;
  bool Blocking = false;
};
Standing standing(const Evaluation& e, const Rule& rule, const FindingSeverity& severity,
                  const std::vector<std::string>& acceptableRoles);

}  // namespace pelg::pipeline
