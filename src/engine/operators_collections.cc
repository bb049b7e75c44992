// list and the six collection operators. A collection operator evaluates its
// second argument once per element with item bound, for every element before
// any value is examined: an evaluation failure of a later element wins over a
// wrongly typed value of an earlier one. The values are examined in list
// order, so only the first problem met in that order is kept while the walk
// goes on, and raised once every element has been evaluated.

#include <string>
#include <vector>

#include "engine/arguments.h"
#include "engine/operator_families.h"
#include "values/show.h"

namespace pelg {
namespace {

Value listOp(std::span<Value> args) {
  List items;
  items.reserve(args.size());
  for (Value& arg : args) items.push_back(std::move(arg));
  return Value::list(std::move(items));
}

// The first argument as a list (null reads as empty), or "<operator> expects a list".
ListPtr elements(const char* name, const Arguments& args, const Scope& scope, int argDepth) {
  Value subject = args.eval(0, scope, argDepth);
  if (subject.isNull()) return nullptr;
  if (!subject.isList()) fail(std::string(name) + " expects a list");
  return subject.asList();
}

// The first wrongly typed value met in list order (or an overflow), raised
// after the walk.
struct Deferred {
  bool Pending = false;
  std::string Message;

  void note(std::string m) {
    if (!Pending) {
      Pending = true;
      Message = std::move(m);
    }
  }
  void raise() {
    if (Pending) fail(std::move(Message));
  }
};

// Calls visit(element, value) for each element with item bound to it.
template <class Visit>
void walk(const ListPtr& items, const Arguments& args, const Scope& scope, int argDepth, Visit&& visit) {
  if (!items || items->empty()) return;
  Scope inner = scope.with(Root::Item, Value());
  for (const Value& element : *items) {
    inner.Vars.set(Root::Item, element);
    visit(element, args.eval(1, inner, argDepth));
  }
}

// all, some, none: counts the true predicate values.
struct Tally {
  size_t Seen = 0;
  size_t Truths = 0;
};

Tally predicateTally(const char* name, const Arguments& args, const Scope& scope, int argDepth) {
  ListPtr items = elements(name, args, scope, argDepth);
  Tally tally;
  Deferred problem;
  walk(items, args, scope, argDepth, [&](const Value&, const Value& v) {
    ++tally.Seen;
    if (problem.Pending) return;
    if (!v.isBool()) {
      problem.note("boolean expected, got " + show(v));
    } else if (v.asBool()) {
      ++tally.Truths;
    }
  });
  problem.raise();
  return tally;
}

Value allOp(const Arguments& args, const Scope& scope, int argDepth) {
  Tally t = predicateTally("all", args, scope, argDepth);
  return Value::boolean(t.Truths == t.Seen);
}

Value someOp(const Arguments& args, const Scope& scope, int argDepth) {
  return Value::boolean(predicateTally("some", args, scope, argDepth).Truths > 0);
}

Value noneOp(const Arguments& args, const Scope& scope, int argDepth) {
  return Value::boolean(predicateTally("none", args, scope, argDepth).Truths == 0);
}

Value sumOp(const Arguments& args, const Scope& scope, int argDepth) {
  ListPtr items = elements("sum", args, scope, argDepth);
  Decimal total;
  Deferred problem;
  walk(items, args, scope, argDepth, [&](const Value&, const Value& v) {
    if (problem.Pending) return;
    if (!v.isNum()) {
      problem.note("number expected, got " + show(v));
      return;
    }
    Decimal::Checked next = total.add(expectNumber(v));
    if (next.Overflowed) {
      problem.note("sum overflowed");
      return;
    }
    total = std::move(next.Value);
  });
  problem.raise();
  return Value(std::move(total));
}

Value mapOp(const Arguments& args, const Scope& scope, int argDepth) {
  ListPtr items = elements("map", args, scope, argDepth);
  List out;
  if (items) out.reserve(items->size());
  walk(items, args, scope, argDepth, [&](const Value&, Value v) { out.push_back(std::move(v)); });
  return Value::list(std::move(out));
}

Value filterOp(const Arguments& args, const Scope& scope, int argDepth) {
  ListPtr items = elements("filter", args, scope, argDepth);
  List out;
  Deferred problem;
  walk(items, args, scope, argDepth, [&](const Value& element, const Value& v) {
    if (problem.Pending) return;
    if (!v.isBool()) {
      problem.note("boolean expected, got " + show(v));
    } else if (v.asBool()) {
      out.push_back(element);
    }
  });
  problem.raise();
  return Value::list(std::move(out));
}

const BuiltinOperator kCollections[] = {
    {.Name = "list", .Eager = listOp},
    {.Name = "all", .Lazy = allOp},
    {.Name = "some", .Lazy = someOp},
    {.Name = "none", .Lazy = noneOp},
    {.Name = "sum", .Lazy = sumOp},
    {.Name = "map", .Lazy = mapOp},
    {.Name = "filter", .Lazy = filterOp},
};

}  // namespace

std::span<const BuiltinOperator> collectionOperators() { return kCollections; }

}  // namespace pelg
