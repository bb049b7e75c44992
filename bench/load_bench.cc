// Load of generated rulesets: validation, resolution with its checksum, the
// static checks, both manifests and both plans. Loading should grow linearly
// with the number of rules.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "values/json.h"
#include "model/ruleset.h"

namespace {

using namespace pelg;

// A ruleset of n rules (validation, compute and state in turn) with a param and a
// function per ten rules and a message per validation rule in two locales.
std::string generated(int n) {
  // The document is built as JSON text. The entity's $ref is answered by the loader in BM_Load,
  // which returns kOrderSchema whatever the reference.
  std::string s = R"({"pellagon":"1.1.0","kind":"RuleSet","metadata":{"id":"bench.orders","version":"1.0.0","title":"Bench"},)"
                  R"("scope":[{"level":"enterprise","id":"bench"}],)"
                  R"("entities":{"Order":{"schema":{"$ref":"order.json#/Order"},"fieldTypes":{"/total":"Money"}}},)"
                  R"("types":{"Money":{"base":"number"}},"params":{)";
  // There is one param and one function per ten rules, plus one. With n=100 that is 11 groups
  // (limit0..limit10, over0..over10); with n=5 it is one group. Rule i uses group i/10, and
  // (n-1)/10 is below n/10+1, so every referenced limit and function exists.
  int groups = n / 10 + 1;
  for (int i = 0; i < groups; ++i) {
    if (i > 0) s += ",";
    std::string k = std::to_string(i);
    s += "\"limit" + k + R"(":{"type":"number","default":)" + std::to_string(100 + i) +
         R"(,"overridePolicy":"tighten-only","tightenDirection":"lower"})";
  }
  s += R"(},"functions":{)";
  for (int i = 0; i < groups; ++i) {
    if (i > 0) s += ",";
    std::string k = std::to_string(i);
    // Function overK compares its argument against params.limitK, so each function reads the param
    // with its own number.
    s += "\"over" + k + R"(":{"params":["amount"],"body":{"op":"gt","args":[{"var":"arg.amount"},{"var":"params.limit)" + k +
         R"("}]}})";
  }
  s += R"(},"rules":[)";
  std::string en, de;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ",";
    std::string k = std::to_string(i);
    std::string g = std::to_string(i / 10);
    // Rule kinds rotate with i % 3: 0 is validation, 1 is compute, 2 is state. With n=100, rules
    // 0, 3, …, 99 are validations (34 of them), and each adds a message key in both locales.
    switch (i % 3) {
      case 0:
        s += R"({"id":"order.check-)" + k + R"(","kind":"validation","target":{"entity":"Order","field":"/total"},)"
             R"("operations":["create","update"],"priority":)" + std::to_string(i % 7) +
             R"(,"when":{"op":"exists","args":[{"var":"data.total"}]},)"
             R"("assert":{"op":"and","args":[{"op":"not","args":[{"fn":"over)" + g + R"(","args":[{"var":"data.total"}]}]},)"
             R"({"op":"matches","args":[{"var":"data.code"},"^[A-Z]{2}[0-9]{4}$"]}]},)"
             R"("severity":"error","finding":{"code":"ORDER-CHECK-)" + k + R"(","message":"order.check.)" + k +
             R"(","args":{"max":{"var":"params.limit)" + g + R"("}}}})";
        // The en and de maps always gain entries together. So checking en alone is enough to
        // decide whether both need a separating comma.
        if (!en.empty()) {
          en += ",";
          de += ",";
        }
        en += R"("order.check.)" + k + R"(":"At most {max}, rule )" + k + "\"";
        de += R"("order.check.)" + k + R"(":"Hoechstens {max}, Regel )" + k + "\"";
        break;
      case 1:
        s += R"({"id":"order.total-)" + k + R"(","kind":"compute","target":{"entity":"Order"},"operations":["create"],)"
             R"("forEach":"/lines","assign":[{"field":"/total","value":{"op":"mul","args":[{"var":"item.price"},{"var":"item.qty"}]}}]})";
        break;
      default:
        s += R"({"id":"order.state-)" + k + R"(","kind":"state","target":{"entity":"Order","field":"/note"},)"
             R"("operations":["update"],"enforcement":"server","when":{"op":"eq","args":[{"var":"data.status"},"closed"]},)"
             R"("effects":[{"field":"/note","set":{"readOnly":true}}]})";
    }
  }
  // The message maps come last, after the rules have filled en and de.
  s += R"(],"messages":{"en":{)" + en + R"(},"de":{)" + de + "}}}";
  return s;
}

const char* kOrderSchema = R"({"Order":{"type":"object","properties":{"total":{"type":"number"},"code":{"type":"string"},)"
                           R"("status":{"type":"string"},"note":{"type":"string"},)"
                           R"("lines":{"type":"array","items":{"type":"object","properties":{"price":{"type":"number"},"qty":{"type":"integer"}}}}}}})";

void BM_Load(benchmark::State& state) {
  // Generating and parsing the text happen once, before the loop, so each iteration times Load
  // alone.
  Value document = *ParseJSON(generated(static_cast<int>(state.range(0))));
  Value schema = *ParseJSON(kOrderSchema);
  // The loader ignores the reference it is asked for and returns the same schema value on every
  // call.
  SchemaLoader loader = [&schema](const std::string&) -> std::optional<Value> { return schema; };
  for (auto _ : state) {
    Result<RuleSetPtr> r = Load(document, {}, loader);
    // A failed load reports its error message and leaves the loop at once.
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is the peak of the whole
  // process so far, not of this argument alone, and the runs go 100, 1000, 10000.
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["rules"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
