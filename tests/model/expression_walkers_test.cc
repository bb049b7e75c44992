/*
 * Tests walkExprs, ruleExprs and usedNames by parsing JSON expressions and rules and comparing
 * what each one visits or collects with expected lists. The visits helper turns every walker
 * callback into a string, so both the visiting order and the item-scope flag can be compared at
 * once. Chain builds 100000 nested calls to check that the walk and the name collection survive
 * that depth, and it takes itself apart one level at a time. usedNames is checked with and without
 * a function table, including functions that call each other in a cycle.
 */
#include "model/expression_walkers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "values/json.h"

namespace pelg {
namespace {

Value parse(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  // A parse failure fails the test but still returns a null Value, so the remaining cases keep
  // running.
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message());
  return v.ok() ? *v : Value();
}

// Each visited node as its op, var or fn text, with "*" when in item scope.
std::vector<std::string> visits(const Value& expression, bool item = false) {
  std::vector<std::string> out;
  walkExprs(expression, item, [&](const Object& node, bool inItem) {
    // The label falls back from op to var to fn, and "?" marks an Object that has none of the
    // three.
    std::string name = node.str("op");
    if (name.empty()) name = node.str("var");
    if (name.empty()) name = node.str("fn");
    if (name.empty()) name = "?";
    out.push_back(inItem ? name + "*" : name);
  });
  return out;
}

using Names = std::vector<std::string>;

// The map case shows that only the second argument enters item scope. A third argument, c, stays
// outside it.
TEST(WalkExprs, VisitsParentsBeforeArgumentsWithItemScope) {
  struct Case {
    const char* Expression;
    bool Item;
    Names Visited;
  };
  const std::vector<Case> cases = {
      // The second argument of a collection operator, and all below it, is in item scope.
      {R"({"op":"all","args":[{"var":"data.lines"},{"op":"gt","args":[{"var":"item.qty"},{"fn":"f","args":[]}]}]})",
       false, {"all", "data.lines", "gt*", "item.qty*", "f*"}},
      {R"({"op":"if","args":[{"var":"a"},{"var":"b"},{"var":"c"}]})", false, {"if", "a", "b", "c"}},
      {R"({"op":"map","args":[{"var":"a"},{"var":"b"},{"var":"c"}]})", false, {"map", "a", "b*", "c"}},
      // Inside item scope everything stays there, a nested collection's first argument too.
      {R"({"op":"some","args":[{"var":"x"},{"op":"filter","args":[{"var":"item.l"},{"var":"item"}]}]})",
       false, {"some", "x", "filter*", "item.l*", "item*"}},
      {R"({"op":"if","args":[{"var":"a"}]})", true, {"if*", "a*"}},
      {R"({"op":"and","args":[{"op":"or","args":[{"var":"a"}]},{"var":"b"}]})", false, {"and", "or", "a", "b"}},
      // Lists and literals are neither visited nor entered.
      {R"({"op":"in","args":[1,[{"var":"x"}]]})", false, {"in"}},
      {R"([{"var":"x"}])", false, {}},
      {R"("text")", false, {}},
      {R"(null)", false, {}},
      // Any Object is visited; args that are not a list are not entered.
      {R"({"op":"not","args":{"var":"a"}})", false, {"not"}},
      {R"({"other":1,"args":[{"var":"a"}]})", false, {"?", "a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visits(parse(c.Expression), c.Item), c.Visited) << c.Expression;
  }
}

// A chain of nested "not" calls, deeper than any recursion could go. The nodes
// are kept so that the chain can be taken apart without a deep destruction.
struct Chain {
  Value Root;
  std::vector<ObjectPtr> Nodes;

  // Each pass wraps the previous value in a new call, alternating "not" and "x-deep". A depth of n
  // therefore gives n calls above the innermost node, which is n + 1 Objects in all.
  explicit Chain(int depth, Value innermost) {
    Value inner = std::move(innermost);
    for (int i = 0; i < depth; ++i) {
      ObjectPtr node = Object::make();
      node->Set("op", Value::string(i % 2 == 0 ? "not" : "x-deep"));
      node->Set("args", Value::list({inner}));
      Nodes.push_back(node);
      inner = Value(node);
    }
    Root = inner;
  }
  // Root is dropped first, then every node's args are cleared. After that no node holds a child,
  // so each one is freed on its own when Nodes goes away, not through a 100000-level chain of
  // destructors.
  ~Chain() {
    Root = Value();
    for (const ObjectPtr& node : Nodes) node->Set("args", Value());
  }
};

TEST(WalkExprs, DeepExpressionsDoNotExhaustTheStack) {
  Chain chain(100000, parse(R"({"var":"data.a"})"));
  size_t count = 0;
  walkExprs(chain.Root, false, [&](const Object&, bool) { ++count; });
  // 100000 chain calls plus the innermost var node.
  EXPECT_EQ(count, 100001u);
}

// The expected order is when, assert, the finding's args in the order written (b before a), assign
// values, command payloads, and then each idempotency key. A present null "when" is still listed.
TEST(RuleExprs, ListsTheRuleExpressionsInOrder) {
  Value rule = parse(R"({
    "id": "r", "kind": "validation",
    "commands": [{"type": "c", "payload": {"p": "payload"}, "idempotencyKey": ["k1", "k2"]}],
    "assign": [{"field": "/a", "value": "assigned"}],
    "finding": {"message": "m", "args": {"b": "arg-b", "a": "arg-a"}},
    "assert": "assert",
    "when": null
  })");
  List exprs = ruleExprs(rule.asObject());
  std::vector<std::string> texts;
  for (const Value& e : exprs) texts.push_back(writeJSON(e));
  EXPECT_EQ(texts, (Names{"null", "\"assert\"", "\"arg-b\"", "\"arg-a\"", "\"assigned\"", "\"payload\"",
                          "\"k1\"", "\"k2\""}));
}

// Containers of the wrong type yield nothing. An assign entry without "field" still gives its
// value. A payload that is a list and an idempotencyKey that is a string are both skipped.
TEST(RuleExprs, SkipsWhatIsAbsentOrMisshapen) {
  struct Case {
    const char* Rule;
    Names Exprs;
  };
  const std::vector<Case> cases = {
      {R"({"id": "r"})", {}},
      {R"({"finding": {"args": ["x"]}, "assign": {"value": 1}, "commands": "c"})", {}},
      {R"({"finding": "f", "assign": [1, {"field": "/a"}, {"value": 2}]})", {"2"}},
      {R"({"commands": [1, {"payload": [3], "idempotencyKey": "k"}, {"idempotencyKey": [4]}]})", {"4"}},
  };
  for (const Case& c : cases) {
    Names texts;
    for (const Value& e : ruleExprs(parse(c.Rule).asObject())) texts.push_back(writeJSON(e));
    EXPECT_EQ(texts, c.Exprs) << c.Rule;
  }
}

// Sets are turned into sorted lists so the expected names can be written in alphabetical order.
Names sorted(const std::set<std::string>& set) { return Names(set.begin(), set.end()); }

// f calls g, g calls h, and h calls itself and f. Every name is still reported once, and the walk
// ends despite the cycle. "s" is not an Object and "u" has no body, so they are named but add
// nothing. Without a function table only the directly called f is seen.
TEST(UsedNames, FollowsFunctionBodiesOnce) {
  Value functions = parse(R"({
    "f": {"params": [], "body": {"fn": "g", "args": [{"op": "x-from-f", "args": []}]}},
    "g": {"params": [], "body": {"op": "not", "args": [{"fn": "h", "args": []}]}},
    "h": {"params": [], "body": {"fn": "h", "args": [{"fn": "f", "args": []}]}},
    "s": "not a function",
    "u": {"params": []}
  })");
  struct Case {
    const char* Expression;
    bool WithFunctions;
    Names Functions;
    Names Operators;
  };
  const std::vector<Case> cases = {
      {R"({"fn":"f","args":[]})", true, {"f", "g", "h"}, {"x-from-f"}},
      {R"({"fn":"f","args":[]})", false, {"f"}, {}},
      {R"({"fn":"h","args":[]})", true, {"f", "g", "h"}, {"x-from-f"}},
      {R"({"op":"if","args":[{"fn":"s","args":[]},{"fn":"u","args":[]},{"fn":"missing","args":[]}]})", true,
       {"missing", "s", "u"}, {}},
      // An operator named just x- is custom; x and y-z are not; a non-string op is ignored.
      {R"({"op":"and","args":[{"op":"x-","args":[]},{"op":"x","args":[]},{"op":"y-z","args":[]},{"op":1,"args":[]}]})",
       true, {}, {"x-"}},
      {R"({"op":"all","args":[{"var":"l"},{"op":"x-luhn","args":[{"var":"item"}]}]})", true, {}, {"x-luhn"}},
      {R"([{"fn":"f","args":[]}])", true, {}, {}},
  };
  for (const Case& c : cases) {
    // A null table means function bodies are not followed.
    UsedNames used = usedNames({parse(c.Expression)}, c.WithFunctions ? &functions.asObject() : nullptr);
    EXPECT_EQ(sorted(used.Functions), c.Functions) << c.Expression;
    EXPECT_EQ(sorted(used.Operators), c.Operators) << c.Expression;
  }
}

TEST(UsedNames, CollectsOverSeveralExpressions) {
  UsedNames used = usedNames({parse(R"({"fn":"a","args":[]})"), parse("1"), parse(R"({"op":"x-b","args":[]})")},
                             nullptr);
  EXPECT_EQ(sorted(used.Functions), Names{"a"});
  EXPECT_EQ(sorted(used.Operators), Names{"x-b"});
}

// The chain alternates "not" and "x-deep" calls above a call to g. Only x-deep counts as a custom
// operator, and g is found only by following f's body to the bottom.
TEST(UsedNames, DeepFunctionBodiesDoNotExhaustTheStack) {
  Chain chain(100000, parse(R"({"fn":"g","args":[]})"));
  ObjectPtr functions = Object::make();
  ObjectPtr f = Object::make();
  f->Set("params", Value::list());
  f->Set("body", chain.Root);
  functions->Set("f", Value(f));
  UsedNames used = usedNames({parse(R"({"fn":"f","args":[]})")}, functions.get());
  EXPECT_EQ(sorted(used.Functions), (Names{"f", "g"}));
  EXPECT_EQ(sorted(used.Operators), Names{"x-deep"});
  // Clears f's reference to the chain's root before the chain takes itself apart.
  f->Set("body", Value());
}

}  // namespace
}  // namespace pelg
