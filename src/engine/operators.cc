#include "engine/operators.h"

#include <string>
#include <vector>

#include "engine/operator_families.h"
#include "model/operator_table.h"
#include "platform/fault.h"

namespace pelg {
namespace {

// Open addressing over a cheap hash of a name's length and three of its
// bytes: operator names are short, and this lookup runs once per call node.
constexpr size_t kSlots = 256;

size_t slotOf(std::string_view name) {
  if (name.empty()) return 0;
  auto byte = [&name](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(name[i])); };
  return (name.size() * 131 + byte(0) * 31 + byte(name.size() - 1) * 7 + byte(name.size() / 2)) % kSlots;
}

// An implementation without its row in the operator table, a row without an
// implementation, or a laziness that disagrees, is a fault of the program
// itself: it stops at start-up, before any rule could be evaluated wrongly.
[[noreturn]] void brokenTable(std::string_view name, std::string_view reason) {
  programFault("the built-in operator " + std::string(name) + " " + std::string(reason));
}

struct OperatorTable {
  std::vector<BuiltinOperator> Operators;
  const BuiltinOperator* Slots[kSlots] = {};

  OperatorTable() {
    for (auto family : {logicOperators(), comparisonOperators(), arithmeticOperators(), textOperators(),
                        collectionOperators(), dateOperators()}) {
      for (const BuiltinOperator& op : family) {
        const OperatorSpec* spec = findOperatorSpec(op.Name);
        if (spec == nullptr) brokenTable(op.Name, "has no row in the operator table");
        if ((op.Lazy != nullptr) != (spec->Evaluation == ArgumentEvaluation::Lazy)) {
          brokenTable(op.Name, "evaluates its arguments otherwise than the operator table says");
        }
        BuiltinOperator entry = op;
        entry.Arity = spec->Arity ? &*spec->Arity : nullptr;
        Operators.push_back(entry);
      }
    }
    for (const BuiltinOperator& op : Operators) {
      size_t slot = slotOf(op.Name);
      while (Slots[slot] != nullptr) slot = (slot + 1) % kSlots;
      Slots[slot] = &op;
    }
    for (const OperatorSpec& spec : operatorTable()) {
      if (find(spec.Name) == nullptr) brokenTable(spec.Name, "has no implementation");
    }
  }

  const BuiltinOperator* find(std::string_view name) const {
    for (size_t slot = slotOf(name);; slot = (slot + 1) % kSlots) {
      const BuiltinOperator* op = Slots[slot];
      if (op == nullptr || sameName(op->Name, name)) return op;
    }
  }

  // Names are at most a dozen bytes: a byte loop after the length test beats a call of memcmp.
  static bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
};

const OperatorTable& table() {
  static const OperatorTable t;
  return t;
}

}  // namespace

const BuiltinOperator* findOperator(std::string_view name) { return table().find(name); }

std::span<const BuiltinOperator> builtinOperators() { return table().Operators; }

}  // namespace pelg
