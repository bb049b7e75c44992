// The compiled expressions the program runs give what the written-form
// interpreter gives, value, error text and steps spent, on the seeds of the
// expression and evaluation fuzz targets and on generated expressions over
// every operator.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compare_forms.h"
#include "engine/conformance_operators.h"
#include "engine/expression.h"
#include "values/decimal.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/normalize.h"
#include "model/operator_table.h"
#include "model/ruleset.h"

namespace pelg {
namespace {

// PELG_FIXTURES is tests/engine/fixtures of the source tree.
const std::filesystem::path kFuzzDir =
    std::filesystem::path(PELG_FIXTURES).parent_path().parent_path().parent_path() / "fuzz";

// Built on the first call and kept for the whole process, so every scope points at the same
// operator set; scopeOf stores its address.
const Operators& conformance() {
  static const Operators ops = conformanceOperators();
  return ops;
}

// Reads the file's bytes unchanged; a path that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives nothing when the text is not JSON or fails to normalize, so callers skip such seeds
// instead of failing; any value it returns has been normalized.
std::optional<Value> parsed(const std::string& text) {
  Result<Value> v = ParseJSON(text);
  if (!v) return std::nullopt;
  Result<Value> n = normalize(*v);
  if (!n) return std::nullopt;
  return *n;
}

// Copies each member of env into the scope's variables by name, leaving them empty when env is
// null; functions may be null as well.
Scope scopeOf(const ObjectPtr& env, const ObjectPtr& functions) {
  Scope scope;
  if (env) env->each([&scope](const std::string& name, const Value& v) { scope.Vars.set(name, v); });
  scope.Functions = functions;
  scope.Operators = &conformance();
  return scope;
}

// Lists every file in the target's corpus directory, sorted because directory_iterator gives no
// order of its own. Sorting makes seeds run, and failures appear, in the same order on every
// system.
std::vector<std::filesystem::path> seeds(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kFuzzDir / "corpus" / target)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(WrittenForm, ExpressionSeedsEvaluateAlike) {
  for (const std::filesystem::path& file : seeds("expression")) {
    std::optional<Value> input = parsed(readFile(file));
    if (!input) continue;
    Value expr = *input;
    ObjectPtr env;
    ObjectPtr functions;
    // A seed is either a bare expression, or an object with "expr" plus optional "env" and
    // "functions"; an object without "expr" is itself taken as the expression.
    if (input->isObject() && input->asObject().has("expr")) {
      expr = input->asObject().valueOrNull("expr");
      env = input->asObjectPtr()->obj("env");
      functions = input->asObjectPtr()->obj("functions");
    }
    // The budget is sized from the whole seed, with expression, env and functions in one list, and
    // null standing for a missing env.
    int64_t full = evaluationSteps(Value::list({expr, env ? Value(env) : Value(), Value(functions)}));
    // An empty text means the two forms agree; any other text is a difference and is printed
    // together with the seed file.
    EXPECT_EQ(reference::differenceOf(expr, scopeOf(env, functions), full), "") << file;
  }
}

// Every expression a rule of the manifest holds, and every function body.
void expressionsOf(const Object& manifest, std::vector<Value>& out) {
  // Adds every member value of an object; a missing or non-object value adds nothing.
  auto members = [&out](const Value* object) {
    if (object != nullptr && object->isObject()) object->asObject().each([&out](const std::string&, const Value& v) { out.push_back(v); });
  };
  // Takes from each rule object its when and assert, the value of each assign entry that has one,
  // and the members of finding.args. For each command it takes the idempotencyKey parts and the
  // payload members. Entries that are not objects are skipped.
  ConstListPtr rules = manifest.list("rules");
  for (const Value& rule : *rules) {
    if (!rule.isObject()) continue;
    const Object& r = rule.asObject();
    for (const char* name : {"when", "assert"}) {
      if (const Value* v = r.Get(name)) out.push_back(*v);
    }
    ConstListPtr assign = r.list("assign");
    for (const Value& a : *assign) {
      if (a.isObject() && a.asObject().has("value")) out.push_back(a.asObject().valueOrNull("value"));
    }
    if (const Value* finding = r.Get("finding"); finding != nullptr && finding->isObject()) {
      members(finding->asObject().Get("args"));
    }
    ConstListPtr commands = r.list("commands");
    for (const Value& c : *commands) {
      if (!c.isObject()) continue;
      ConstListPtr key = c.asObject().list("idempotencyKey");
      for (const Value& part : *key) out.push_back(part);
      members(c.asObject().Get("payload"));
    }
  }
  // Function bodies are gathered as well, so they are compared even when no collected rule
  // expression calls them.
  if (ConstObjectPtr functions = manifest.obj("functions")) {
    functions->each([&out](const std::string&, const Value& f) {
      if (f.isObject() && f.asObject().has("body")) out.push_back(f.asObject().valueOrNull("body"));
    });
  }
}

// Loads the fuzz fixture's ruleset document once. It then compares every collected expression from
// both channels' manifests against every evaluate seed.
TEST(WrittenForm, TheRulesOfTheEvaluationSeedsEvaluateAlike) {
  std::optional<Value> fixture = parsed(readFile(kFuzzDir / "evaluate_ruleset.json"));
  ASSERT_TRUE(fixture.has_value());
  ConstObjectPtr schemas = fixture->asObject().obj("schemaDocuments");
  // The first resolver finds nothing for any name; the second serves the fixture's schemaDocuments
  // by file name.
  Result<RuleSetPtr> rs = Load(
      fixture->asObject().valueOrNull("document"), [](const std::string&) -> std::optional<Value> { return std::nullopt; },
      [schemas](const std::string& file) -> std::optional<Value> {
        if (const Value* v = schemas->Get(file)) return *v;
        return std::nullopt;
      });
  ASSERT_TRUE(rs.ok()) << rs.error().message();
  for (const char* channel : {"server", "client"}) {
    ObjectPtr manifest = *(*rs)->Manifest(channel);
    std::vector<Value> expressions;
    expressionsOf(*manifest, expressions);
    // An empty list would let the loops below pass without comparing anything.
    ASSERT_FALSE(expressions.empty());
    for (const std::filesystem::path& file : seeds("evaluate")) {
      std::optional<Value> request = parsed(readFile(file));
      if (!request || !request->isObject()) continue;
      const Object& r = request->asObject();
      ObjectPtr env = Object::make();
      // These are the variables a rule sees: the request's data, original, actor and ctx, each
      // null where the request lacks it, plus the manifest's params.
      for (const char* root : {"data", "original", "actor", "ctx"}) env->Set(root, r.valueOrNull(root));
      env->Set("params", manifest->valueOrNull("params"));
      Scope scope = scopeOf(env, manifest->obj("functions"));
      // The budget is sized from the request and the manifest's rule count, and each expression
      // gets that whole budget.
      int64_t full = evaluationSteps(*request, manifest->list("rules")->size());
      for (const Value& expr : expressions) {
        EXPECT_EQ(reference::differenceOf(expr, scope, full, 2), "") << file << " " << writeJSON(expr);
      }
    }
  }
}

// Expressions over every operator, with argument counts around their arity,
// literals at the limits of the machine word and of 34 digits, variables, and
// calls of functions that call each other.
class Generator {
 public:
  // The same seed gives the same sequence of expressions on every run, so a failing text can be
  // reproduced.
  explicit Generator(uint32_t seed) : random_(seed) {}

  // Below depth 1 only leaves come out: picks 0 and 2 give a literal, and pick 1 gives a variable.
  // Above it, out of ten picks, one gives a literal, one a variable, one a function call, and the
  // other seven, including 2, an operator call. For example, pick 2 at depth 3 falls through to
  // call(3).
  std::string expression(int depth) {
    int pick = below(depth <= 0 ? 3 : 10);
    if (pick == 0) return literal();
    if (pick == 1) return variable();
    if (pick == 2 && depth <= 0) return literal();
    if (pick == 3) return function(depth);
    return call(depth);
  }

 private:
  // Returns a number from 0 to n - 1; n must be positive.
  int below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  // Numbers at the edges of 64-bit signed and unsigned integers and of 34 digits, strings among
  // them date-like and pattern-like ones, and values of every JSON type.
  std::string literal() {
    static const std::vector<std::string> kLiterals = {
        "0", "1", "-1", "2", "0.5", "-0", "1.50", "3", "10", "1e2", "-2.5e-3",
        "9223372036854775807", "-9223372036854775808", "9223372036854775808", "18446744073709551615",
        "18446744073709551616", "99999999999999999", "1234567890123456789012345678901234",
        "9999999999999999999999999999999999", "0.0000000000000000000000000000000001", "1e300", "-1e-300",
        "\"\"", "\"a\"", "\"Abc\"", "\"2026-10-01\"", "\"2026-02-30\"", "\"2024-02-29T10:00:00Z\"", "\"x,y\"",
        "\"^[a-z]+$\"", "\"(?=a)\"", "true", "false", "null", "[1,2]", "[]", "{\"a\":1}",
        "{\"op\":\"list\",\"args\":[1,\"a\",null]}"};
    return kLiterals[below(static_cast<int>(kLiterals.size()))];
  }

  // Paths that resolve and some that do not: a missing member, an unknown root, an index beyond 64
  // bits and an empty segment; item and arg.x are bound only inside collections and functions.
  std::string variable() {
    static const std::vector<std::string> kPaths = {"data.n", "data.big", "data.text", "data.list", "data.list.1",
                                                    "data.nested.a", "data.none", "item", "arg.x", "data",
                                                    "nope", "data.list.18446744073709551616", "data..n"};
    return R"({"var":")" + kPaths[below(static_cast<int>(kPaths.size()))] + "\"}";
  }

  // For a collection operator, the first argument is data.list two times in three, so the
  // per-element argument actually runs over elements. Every other argument is a new expression one
  // level shallower.
  std::string arguments(int count, int depth, bool collection) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ",";
      out += collection && i == 0 && below(3) != 0 ? R"({"var":"data.list"})" : expression(depth - 1);
    }
    return out + "]";
  }

  // One call in 25 names an operator the table lacks. Otherwise the count lies within the
  // operator's arity, using min + 3 as the top when Max is negative, and one time in 12 falls just
  // outside it. For Min 2 and Max 2 the count is 2, or 1 or 3 when off; with no arity the range is
  // 0 to 3, and an off count is 0 or 4.
  std::string call(int depth) {
    std::span<const OperatorSpec> table = operatorTable();
    if (below(25) == 0) return R"({"op":")" + std::string(below(2) == 0 ? "x-nope" : "nope") + R"(","args":[1]})";
    const OperatorSpec& op = table[below(static_cast<int>(table.size()))];
    int min = op.Arity ? op.Arity->Min : 0;
    int max = op.Arity && op.Arity->Max >= 0 ? op.Arity->Max : min + 3;
    int count = min + below(max - min + 1);
    if (below(12) == 0) count = std::max(0, below(2) == 0 ? min - 1 : max + 1);
    // A fixed set of literals, the usual way to write one.
    if (op.Name == "in" && count == 2 && below(2) == 0) {
      std::string set = R"({"op":"list","args":[)";
      for (int i = below(5); i > 0; --i) set += literal() + (i > 1 ? "," : "");
      return R"({"op":"in","args":[)" + expression(depth - 1) + "," + set + "]}]}";
    }
    return R"({"op":")" + std::string(op.Name) + R"(","args":)" + arguments(count, depth, op.Collection) + "}";
  }

  // Calls one of the test's functions or a name it does not define, with no argument one time in
  // three and one argument otherwise.
  std::string function(int depth) {
    static const std::vector<std::string> kNames = {"twice", "half", "loop", "missing"};
    int n = below(3) == 0 ? 0 : 1;
    return R"({"fn":")" + kNames[below(static_cast<int>(kNames.size()))] + R"(","args":)" + arguments(n, depth, false) + "}";
  }

  std::mt19937 random_;
};

// The data holds a number at the top of the signed word and a list of mixed elements. loop calls
// itself forever on ever-doubling lists, and broken has params that are not a list.
TEST(WrittenForm, GeneratedExpressionsEvaluateAlike) {
  Value data = *parsed(R"({"n":7,"big":9223372036854775807,"text":"Hello","list":[1,2.5,"3",null,[4]],
                           "nested":{"a":{"b":true}}})");
  Value functions = *parsed(R"({
    "twice": {"params": ["x"], "body": {"op": "list", "args": [{"var": "arg.x"}, {"var": "arg.x"}]}},
    "half": {"params": ["x"], "body": {"op": "div", "args": [{"var": "arg.x"}, 2]}},
    "loop": {"params": ["x"], "body": {"fn": "loop", "args": [{"fn": "twice", "args": [{"var": "arg.x"}]}]}},
    "broken": {"params": "x", "body": 1}})");
  ObjectPtr env = Object::make();
  env->Set("data", data);
  Scope scope = scopeOf(env, functions.asObjectPtr());
  Generator generate(20261216);
  for (int i = 0; i < 3000; ++i) {
    // Depths cycle through 1 to 4.
    std::string text = generate.expression(1 + i % 4);
    std::optional<Value> expr = parsed(text);
    // Every generated text must be valid JSON, so a generator change that breaks the syntax stops
    // the test.
    ASSERT_TRUE(expr.has_value()) << text;
    // Small budgets as well as the usual one, so that running out is compared too.
    int64_t full = i % 3 == 0 ? 200 : kEvaluationBaseSteps;
    EXPECT_EQ(reference::differenceOf(*expr, scope, full), "") << text;
  }
}

}  // namespace
}  // namespace pelg

namespace pelg {
namespace {

// The shapes the compiled form carries out in steps of their own (a variable
// compared with a literal number, membership in literal strings, not, eq, ne,
// add/sub/mul of read arguments and sum over them), on data that takes each
// off its usual road, and nested so that the depth limit falls inside them.
TEST(WrittenForm, StepShapesEvaluateAlike) {
  // Each shape runs on every data set at each of the four nesting depths below.
  const std::vector<std::string> kShapes = {
      R"({"op":"gt","args":[{"var":"data.order.total"},100]})",
      R"({"op":"lte","args":[{"var":"data.order.qty"},50]})",
      R"({"op":"lt","args":[{"var":"data.order.text"},1.5]})",
      R"({"op":"gte","args":[100.25,{"var":"data.order.total"}]})",
      R"({"op":"gt","args":[{"var":"data.order.big"},-7]})",
      R"({"op":"lt","args":[{"var":"data.order.none"},1e2]})",
      R"({"op":"gte","args":[{"var":"data.lines.0.price"},0.000]})",
      R"({"op":"in","args":[{"var":"data.order.country"},{"op":"list","args":["DE","FR","NL"]}]})",
      R"({"op":"in","args":[{"var":"data.order.long"},{"op":"list","args":["x","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"]}]})",
      R"({"op":"in","args":[{"var":"data.order.qty"},{"op":"list","args":["10","FR"]}]})",
      R"({"op":"in","args":[{"var":"data.order"},{"op":"list","args":[]}]})",
      R"({"op":"not","args":[{"op":"gt","args":[{"var":"data.order.total"},100]}]})",
      R"({"op":"not","args":[{"var":"data.order.qty"}]})",
      R"({"op":"eq","args":[{"var":"data.order.country"},"FR"]})",
      R"({"op":"ne","args":[{"var":"data.order.qty"},10.0]})",
      R"({"op":"and","args":[{"op":"gt","args":[{"var":"data.order.total"},100]},{"op":"lt","args":[{"var":"data.order.qty"},5]},{"var":"data.order.none"}]})",
      R"({"op":"or","args":[{"op":"lt","args":[{"var":"data.order.total"},100]},{"op":"in","args":[{"var":"data.order.country"},{"op":"list","args":["NL","FR"]}]}]})",
      R"({"op":"mul","args":[{"var":"data.order.total"},{"var":"data.order.qty"}]})",
      R"({"op":"sub","args":[{"var":"data.order.qty"},"1"]})",
      R"({"op":"mul","args":[{"var":"data.lines.0.price"},{"var":"data.lines.1.price"}]})",
      R"({"op":"sum","args":[{"var":"data.lines"},{"op":"mul","args":[{"var":"item.price"},{"var":"item.qty"}]}]})",
      R"({"op":"sum","args":[{"var":"data.lines"},{"op":"add","args":[{"var":"item.price"},{"var":"data.order.qty"}]}]})",
      R"({"op":"sum","args":[{"var":"data.lines"},{"op":"sub","args":[{"var":"item"},1]}]})",
      R"({"op":"sum","args":[{"op":"list","args":[1,2,"3"]},{"op":"mul","args":[{"var":"item"},2]}]})",
      R"({"op":"sum","args":[{"var":"data.lines"},{"var":"item.price"}]})",
      R"({"op":"sum","args":[{"var":"data.lines"},{"var":"item.qty"}]})",
      R"({"op":"sum","args":[{"var":"data.lines"},{"var":"data.order.qty"}]})",
      R"({"op":"sum","args":[{"op":"list","args":[1,"2",3.5,"x"]},{"var":"item"}]})",
      R"({"op":"sum","args":[{"op":"list","args":[1,2.25,1e300]},{"var":"item"}]})",
      R"({"op":"sum","args":[{"var":"data.order"},{"var":"nope"}]})",
      R"({"op":"lte","args":[{"op":"sum","args":[{"var":"data.lines"},{"op":"mul","args":[{"var":"item.price"},{"var":"item.qty"}]}]},5000]})",
      // all, some and none of a comparison per element: the element's member,
      // the element itself, a variable of the request, a list that is no list.
      R"({"op":"all","args":[{"var":"data.lines"},{"op":"lte","args":[{"var":"item.qty"},100]}]})",
      R"({"op":"some","args":[{"var":"data.lines"},{"op":"gt","args":[10,{"var":"item.price"}]}]})",
      R"({"op":"none","args":[{"var":"data.lines"},{"op":"gte","args":[{"var":"item.price"},0.5]}]})",
      R"({"op":"all","args":[{"op":"list","args":[1,2.5,"3"]},{"op":"lt","args":[{"var":"item"},3]}]})",
      R"({"op":"some","args":[{"var":"data.lines"},{"op":"lt","args":[{"var":"data.order.qty"},1e3]}]})",
      R"({"op":"none","args":[{"var":"data.order"},{"op":"gt","args":[{"var":"item.qty"},1]}]})",
      R"({"op":"all","args":[{"var":"data.nope"},{"op":"gt","args":[{"var":"item.qty"},1]}]})",
      // if: a condition that is a step, one that is no boolean, branches that are steps.
      R"({"op":"if","args":[{"op":"gte","args":[{"var":"data.order.total"},{"var":"data.order.qty"}]},0,4.95]})",
      R"({"op":"if","args":[{"var":"data.order.qty"},1,2]})",
      R"({"op":"if","args":[{"op":"lt","args":[{"var":"data.order.total"},100]},{"op":"mul","args":[{"var":"data.order.total"},2]},{"var":"data.order.none"}]})",
      R"({"op":"and","args":[{"op":"all","args":[{"var":"data.lines"},{"op":"gt","args":[{"var":"item.qty"},0]}]},{"op":"some","args":[{"var":"data.lines"},{"op":"lte","args":[{"var":"item.price"},1]}]}]})",
      // and / or of conditions that only read, carried out at once: a shared
      // part of the path, literals on either side, several roots, a path that
      // is the shared part itself, values that are no numbers after others.
      R"({"op":"and","args":[{"op":"gt","args":[{"var":"data.order.total"},100]},{"op":"lte","args":[{"var":"data.order.qty"},50]},{"op":"in","args":[{"var":"data.order.country"},{"op":"list","args":["DE","FR","NL"]}]}]})",
      R"({"op":"or","args":[{"op":"gt","args":[100,{"var":"data.order.total"}]},{"op":"lt","args":[-1,{"var":"data.order.qty"}]}]})",
      R"({"op":"or","args":[{"op":"lt","args":[{"var":"data.order.big"},0]},{"op":"gt","args":[{"var":"data.order.text"},1]},{"op":"gte","args":[{"var":"data.order.qty"},0]}]})",
      R"({"op":"and","args":[{"op":"gte","args":[{"var":"data.lines.0.price"},1]},{"op":"lt","args":[{"var":"data.lines.2.price"},1e4]},{"op":"in","args":[{"var":"data.lines"},{"op":"list","args":["x"]}]}]})",
      R"({"op":"and","args":[{"op":"gte","args":[{"var":"data.order.total"},0]},{"op":"lte","args":[{"var":"params.limit"},1]}]})",
      R"({"op":"or","args":[{"op":"lt","args":[{"var":"nope.order.total"},1]},{"op":"in","args":[{"var":"data.order.country"},{"op":"list","args":["NL"]}]},{"op":"gt","args":[{"var":"data"},0]}]})",
      R"({"op":"and","args":[{"op":"gt","args":[{"var":"data.order.total"},0.5]},{"op":"and","args":[{"op":"lt","args":[{"var":"data.order.qty"},11]},{"op":"gt","args":[{"var":"data.order.qty"},-11.25]}]}]})",
      // Each condition one member of the shared part: texts of 16 bytes and
      // longer, a member missing, decimals computed before the comparison.
      R"({"op":"and","args":[{"op":"gte","args":[{"var":"data.order.qty"},-1]},{"op":"in","args":[{"var":"data.order.long"},{"op":"list","args":["aaaaaaaaaaaaaaaa","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"]}]}]})",
      R"({"op":"or","args":[{"op":"in","args":[{"var":"data.order.country"},{"op":"list","args":["","F","FRA","FR"]}]},{"op":"lt","args":[{"var":"data.order.none"},1]}]})",
      R"({"op":"gt","args":[{"op":"mul","args":[{"var":"data.order.total"},2]},301]})",
      R"({"op":"lte","args":[0.5,{"op":"sub","args":[{"var":"data.order.qty"},0.25]}]})",
  };
  // Each data set sends some shape down another road: numbers without a
  // short form, texts where numbers belong, elements that fail after others
  // did not, lists that are none.
  const std::vector<std::string> kData = {
      R"({"order":{"total":150.5,"qty":10,"country":"FR","text":"7","big":123456789012345678901234567890,
          "long":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"},
          "lines":[{"price":10.25,"qty":1},{"price":11.25,"qty":2},{"price":1e3,"qty":3}]})",
      R"({"order":{"total":"150.5","qty":-0,"country":"NL","big":-1e-300,"long":"aaaaaaaaaaaaaaaa"},"lines":[]})",
      R"({"order":{"total":100.25,"qty":1.5e1,"country":null,"long":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
          "lines":[{"price":1.5e308,"qty":1},{"price":1.5e308,"qty":1},{"price":"x","qty":1}]})",
      R"({"order":[1,2],"lines":{"price":1}})",
      R"({"order":{"total":99999999999999999999,"qty":null},"lines":[{"price":1,"qty":true},{"qty":2}]})",
      R"({"lines":[1,2.5,null]})",
      R"({"lines":null})",
  };
  // Each data set keeps its text, which names it in failure messages.
  std::vector<std::pair<std::string, Value>> data;
  for (const std::string& text : kData) {
    std::optional<Value> d = parsed(text);
    ASSERT_TRUE(d.has_value()) << text;
    data.emplace_back(text, *d);
  }
  // Decimals where number text usually is (values a host or a rule computed):
  // word-sized with places on either side of the point, and beyond a word.
  {
    ObjectPtr order = Object::make();
    const std::pair<const char*, const char*> kDecimals[] = {
        {"total", "150.5"}, {"qty", "1e1"}, {"big", "-123456789012345678901234567890.5"}, {"text", "1e-25"}};
    for (const auto& [member, number] : kDecimals) {
      // Each decimal must parse, or the test stops before building the object.
      std::optional<Decimal> decimal = Decimal::parse(number);
      ASSERT_TRUE(decimal.has_value()) << number;
      order->Set(member, Value(*decimal));
    }
    order->Set("country", Value::string("FR"));
    ObjectPtr root = Object::make();
    root->Set("order", Value(order));
    // This set is named "decimals" because it has no JSON text of its own.
    data.emplace_back("decimals", Value(root));
  }
  for (const auto& [name, d] : data) {
    ObjectPtr env = Object::make();
    env->Set("data", d);
    Scope scope = scopeOf(env, nullptr);
    for (const std::string& shape : kShapes) {
      // Depth d wraps the shape in d - 1 coalesce calls, so 128 puts 127 of them around it.
      for (int depth : {1, 126, 127, 128}) {
        std::string text = shape;
        for (int i = 1; i < depth; ++i) text = R"({"op":"coalesce","args":[)" + text + "]}";
        std::optional<Value> expr = parsed(text);
        ASSERT_TRUE(expr.has_value()) << shape << " at depth " << depth;
        EXPECT_EQ(reference::differenceOf(*expr, scope, kEvaluationBaseSteps, 40), "")
            << shape << " at depth " << depth << " on " << name;
      }
    }
  }
}

// Compiling a pattern is charged the same whether the cache kept it from the
// form that ran before: with four large patterns the budget runs out in both.
TEST(WrittenForm, PatternsCostTheSameWhateverTheCacheHolds) {
  // Each pattern ends in its own index, so the four are distinct and none can reuse another's
  // compiled entry.
  std::string args;
  for (int i = 0; i < 4; ++i) {
    args += std::string(i ? "," : "") + R"({"op":"matches","args":["x","[^@]{1,999}[^@]{1,999}@)" +
            std::to_string(i) + R"("]})";
  }
  std::optional<Value> expr = parsed(R"({"op":"or","args":[)" + args + "]}");
  ASSERT_TRUE(expr.has_value());
  // All arguments are literals, so the scope needs no variables or functions.
  Scope scope = scopeOf(nullptr, nullptr);
  EXPECT_EQ(reference::differenceOf(*expr, scope, kEvaluationBaseSteps, 0), "");
  // The planned form on its own must also run out of the base budget, with the error text naming
  // that budget; the empty difference above shows that the other form agrees.
  EXPECT_EQ(reference::plannedOutcome(*expr, scope, kEvaluationBaseSteps),
            "error: the evaluation needs more than " + std::to_string(kEvaluationBaseSteps) + " steps");
}

}  // namespace
}  // namespace pelg
