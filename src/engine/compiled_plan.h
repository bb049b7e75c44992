#pragma once
// The compiled form of one manifest's plan, the only form evaluation runs:
// every expression a rule holds compiled once (`when`, `assert`, assignment
// values, finding arguments, command keys and payloads), the manifest's
// functions compiled, and per phase the rules that each entity and operation
// select, decided once, so that a request only meets the rules it may run.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expression.h"
#include "model/pattern.h"
#include "model/plan.h"
#include "values/value.h"

namespace pelg {
namespace pipeline {

/// The members of a rule that the phases read, found in one pass over the rule
/// instead of one search per read; each is null when absent.
struct Rule {
  explicit Rule(const pelg::Object& rule);
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;
  Rule(Rule&&) = default;

  const pelg::Object& Object;
  const Value* Enabled = nullptr;
  const Value* Target = nullptr;
  const Value* Operations = nullptr;
  const Value* Enforcement = nullptr;
  const Value* Triggers = nullptr;
  const Value* When = nullptr;
  const Value* Assertion = nullptr;  // `assert`
  const Value* Assign = nullptr;
  const Value* Effects = nullptr;
  const Value* Commands = nullptr;
  const Value* ForEach = nullptr;
  const Value* Finding = nullptr;
  const Value* Acceptance = nullptr;
  const Value* Acknowledgement = nullptr;
  const Value* ID = nullptr;
  const Value* Severity = nullptr;
  const Value* Origin = nullptr;

  // What the selection test reads of the rule alone, found with the members.
  enum class Side : unsigned char { Both, Client, Server, Neither };
  bool Disabled = false;                  // `enabled` present and not truthy
  const pelg::Object* TargetObject = nullptr;   // `target` when it is an object
  bool Typed = false;                     // ... and it has a `type`
  bool EntityNamed = false;               // target.entity present
  bool EntityText = false;                // ... and a string, held in entity
  std::string Entity;
  std::vector<std::string> OperationTexts;  // the string elements of a list `operations`
  bool OperationsList = false;
  Side Side = Side::Both;                 // from `enforcement`

  /// A command of `commands` compiled: its idempotency key parts and payload
  /// members, in order (none for an element that is no object).
  struct CompiledCommand {
    std::vector<CompiledExpression> Key;
    std::vector<CompiledExpression> Payload;
  };
  // The expressions compiled (empty until compile): `when`, `assert`, the
  // `value` of each element of `assign`, each member of `finding.args`, and
  // each element of `commands`.
  CompiledExpression WhenCompiled;
  CompiledExpression AssertionCompiled;
  std::vector<CompiledExpression> AssignCompiled;
  /// The `field` of each element of `assign` ("" for an element that is no
  /// object or a field that is no string), and `forEach` when a string.
  std::vector<CompiledPointer> AssignFields;
  CompiledPointer ForEachPointer;
  std::vector<CompiledExpression> FindingArguments;
  std::vector<CompiledCommand> CommandsCompiled;
  /// Compiles the rule's expressions against the functions (may be null), and
  /// adds the literal pattern of each `matches` call in them to patterns,
  /// taking what known (may be null) holds of them; the rule Object must
  /// outlive this Rule unchanged.
  void compile(const FunctionTable* functions, PatternSet& patterns, const PatternSet* known);

  /// The member as text: "" when absent or not a string.
  static const std::string& text(const Value* member);
};

/// The rules of one phase in evaluation order, and for each operation and
/// entity the positions of those that the parts of selection fixed by the
/// rule and the channel accept: enabled, the entity, the operations, the side.
class PhaseRules {
 public:
  /// Adds the next rule of the phase (compiled) for a plan of this channel.
  void add(Rule rule, bool client);
  /// The positions in rules() of the rules a request of this entity and
  /// operation may run, in evaluation order; valid while the phase lives.
  std::span<const uint32_t> select(std::string_view entity, std::string_view operation) const;
  const std::vector<Rule>& rules() const { return rules_; }

 private:
  struct ForOperation {
    // For each entity a rule names: the rules naming it and those naming none, merged.
    std::map<std::string, std::vector<uint32_t>, std::less<>> ByEntity;
    std::vector<uint32_t> AnyEntity;  // rules naming none
  };
  std::vector<Rule> rules_;
  std::map<std::string, ForOperation, std::less<>> byOperation_;
};

}  // namespace pipeline

/// The names and values of an Object's members as they were, holding the
/// values alive, so that an Object changed since is recognised by identity.
class MemberSnapshot {
 public:
  MemberSnapshot() = default;
  explicit MemberSnapshot(const Object& object);
  /// Whether the Object has the same names and the very same values (lists
  /// and Objects by identity, scalars by value).
  bool same(const Object& object) const;

 private:
  std::vector<std::string> names_;
  std::vector<Value> values_;
};

struct CompiledPlan {
  CompiledPlan() = default;
  CompiledPlan(const CompiledPlan&) = delete;
  CompiledPlan& operator=(const CompiledPlan&) = delete;

  /// Whether the manifest's channel was "client".
  bool Client = false;
  /// The manifest's `functions` when it was an Object, compiled.
  std::unique_ptr<FunctionTable> Functions;
  pipeline::PhaseRules Compute;
  pipeline::PhaseRules State;
  pipeline::PhaseRules Validation;
  pipeline::PhaseRules Action;
  /// The literal patterns of `matches` in the rules and functions, compiled
  /// with the plan and kept while it lives; an evaluation takes them from here
  /// (PatternsInUse) whatever the process-wide cache still holds.
  PatternSet Patterns;

  /// Whether what was compiled is still what the manifest holds: the same
  /// channel, the same `functions` member with the same definitions, and every
  /// compiled rule with the same members. Members are compared by identity, so
  /// a member replaced (a new `when`, another `enabled`) is seen, while an
  /// expression changed in place inside a member is not.
  bool fits(const Object& manifest) const;

  // What fits compares.
  Value FunctionsMember;
  bool HasFunctionsMember = false;
  MemberSnapshot FunctionsSnapshot;
  std::vector<MemberSnapshot> Definitions;
  std::vector<MemberSnapshot> Rules;
};

/// Compiles the plan (which must be current for its manifest).
std::shared_ptr<const CompiledPlan> compilePlan(const Plan& plan);

/// The compiled form in the plan's slot; compiled and stored when the slot is
/// empty or, unless the caller never changes its manifests (unchanged), when
/// it no longer fits the plan's manifest. Two callers that find the slot
/// stale at once each compile and store their own; the later store may win.
std::shared_ptr<const CompiledPlan> compiledPlanOf(const Plan& plan, bool unchanged);

}  // namespace pelg
