// End to end: a generated ruleset of 20 rules (compute, state, validation with
// messages, one action) and 10,000 distinct requests, evaluated in-process
// through Evaluate and through the engine protocol's Serve over string streams;
// and one of 50 entities with 10 rules each, whose requests meet one entity's rules.
// Each benchmark reports requests per second and the process's peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_protocol.h"
#include "engine/evaluate.h"
#include "values/json.h"
#include "model/ruleset.h"

namespace pelg {
namespace {

// Every request-driven benchmark here runs this many requests per iteration, and report turns that
// count into a rate.
constexpr int kRequests = 10000;

// Aborts rather than returning an error, since every text parsed here is generated by this file
// and must be valid JSON.
Value parsed(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  if (!v) {
    std::cerr << "bad benchmark JSON: " << v.error().message() << "\n";
    std::abort();
  }
  return *v;
}

// Priority is 100 - n, so compute-1 gets 99 and compute-5 gets 95; mode defaults to "always", and
// rule 4 alone passes "default".
std::string compute(int n, std::string_view field, std::string_view value, std::string_view mode = "always") {
  return R"({"id":"order.compute-)" + std::to_string(n) + R"(","kind":"compute","target":{"entity":"Order"},)"
         R"("operations":["create","update"],"priority":)" + std::to_string(100 - n) +
         R"(,"assign":[{"field":")" + std::string(field) + R"(","mode":")" + std::string(mode) +
         R"(","value":)" + std::string(value) + "}]}";
}

// The when condition decides whether the effect's field flags, given as a JSON object in set,
// apply.
std::string state(int n, std::string_view when, std::string_view field, std::string_view set) {
  return R"({"id":"order.state-)" + std::to_string(n) + R"(","kind":"state","target":{"entity":"Order"},)"
         R"("operations":["create","update"],"when":)" + std::string(when) + R"(,"effects":[{"field":")" +
         std::string(field) + R"(","set":)" + std::string(set) + "}]}";
}

// Every validation shares the same finding: code ORDER-CHECK-n, message key order.check.n, and the
// arguments value and limit read from data.total and params.maxTotal, which fill the placeholders
// in the message texts below.
std::string validation(int n, std::string_view members) {
  return R"({"id":"order.check-)" + std::to_string(n) + R"(","kind":"validation",)" + std::string(members) +
         R"(,"operations":["create","update"],"finding":{"code":"ORDER-CHECK-)" + std::to_string(n) +
         R"(","message":"order.check.)" + std::to_string(n) + R"(","args":{"value":{"var":"data.total"},)"
         R"("limit":{"var":"params.maxTotal"}}}})";
}

// The ruleset document: 5 compute, 4 state, 10 validation and 1 action rule.
std::string document() {
  std::vector<std::string> rules = {
      compute(1, "/subtotal", R"({"op":"mul","args":[{"var":"data.qty"},{"var":"data.price"}]})"),
      compute(2, "/tax", R"({"op":"round","args":[{"op":"mul","args":[{"var":"data.subtotal"},{"var":"params.taxRate"}]},2]})"),
      compute(3, "/total", R"({"op":"add","args":[{"var":"data.subtotal"},{"var":"data.tax"}]})"),
      compute(4, "/currency", R"("EUR")", "default"),
      compute(5, "/discount",
              R"({"op":"if","args":[{"op":"gt","args":[{"var":"data.total"},1000]},{"op":"mul","args":[{"var":"data.total"},0.05]},0]})"),
      state(1, R"({"op":"eq","args":[{"var":"data.kind"},"gift"]})", "/message", R"({"visible":true})"),
      state(2, R"({"op":"gt","args":[{"var":"data.total"},5000]})", "/approver", R"({"required":true,"visible":true})"),
      state(3, R"({"op":"eq","args":[{"var":"data.status"},"closed"]})", "/notes", R"({"readOnly":true})"),
      state(4, R"({"op":"exists","args":[{"var":"data.coupon"}]})", "/coupon", R"({"enabled":false})"),
      validation(1, R"("target":{"entity":"Order","field":"/qty"},"assert":{"op":"gt","args":[{"var":"data.qty"},0]},"severity":"error")"),
      validation(2, R"("target":{"entity":"Order","field":"/price"},"assert":{"op":"gte","args":[{"var":"data.price"},0]},"severity":"error")"),
      validation(3, R"("target":{"entity":"Order","field":"/email","page":"checkout"},"assert":{"op":"matches","args":[{"var":"data.email"},"^[^@ ]+@[^@ ]+$"]},"severity":"error")"),
      validation(4, R"("target":{"entity":"Order","field":"/total"},"assert":{"op":"lte","args":[{"var":"data.total"},{"var":"params.maxTotal"}]},"severity":"error","acceptance":{"allowed":true,"roles":["manager"]})"),
      validation(5, R"("target":{"entity":"Order","field":"/country"},"assert":{"op":"in","args":[{"var":"data.country"},{"op":"list","args":["DE","FR","NL","IT"]}]},"severity":"error")"),
      validation(6, R"("target":{"entity":"Order","field":"/name"},"assert":{"op":"lte","args":[{"op":"len","args":[{"var":"data.name"}]},20]},"severity":"warning")"),
      validation(7, R"("target":{"entity":"Order","field":"/qty"},"forEach":"/lines","assert":{"op":"gt","args":[{"var":"item.qty"},0]},"severity":"error")"),
      validation(8, R"("target":{"type":"Money"},"assert":{"op":"gte","args":[{"var":"value"},0]},"severity":"error")"),
      validation(9, R"("target":{"entity":"Order","field":"/total"},"assert":{"op":"lte","args":[{"var":"data.total"},2000]},"severity":"warning","acknowledgement":"required")"),
      validation(10, R"("target":{"entity":"Order","field":"/phone"},"assert":{"op":"exists","args":[{"var":"data.phone"}]},"severity":"info")"),
      R"({"id":"order.notify","kind":"action","target":{"entity":"Order"},"operations":["create"],"enforcement":"server",)"
      R"("when":{"op":"gt","args":[{"var":"data.total"},100]},"commands":[{"name":"order.placed","type":"event",)"
      R"("ref":"OrderPlaced","idempotencyKey":["order",{"var":"data.id"}],)"
      R"("payload":{"id":{"var":"data.id"},"total":{"var":"data.total"}}}]})"};
  // English and French message tables, built as comma-joined key/text pairs.
  std::string list;
  std::string en;
  std::string fr;
  for (size_t i = 0; i < rules.size(); ++i) list += (i > 0 ? "," : "") + rules[i];
  // Keys order.check.1 to order.check.10 match the message keys that validation(1) to
  // validation(10) emit.
  for (int i = 1; i <= 10; ++i) {
    std::string key = R"("order.check.)" + std::to_string(i) + R"(":)";
    en += (i > 1 ? "," : "") + key + R"("Check )" + std::to_string(i) + R"( failed: {value} against {limit}.")";
    fr += (i > 1 ? "," : "") + key + R"("Contrôle )" + std::to_string(i) + R"( : {value} contre {limit}.")";
  }
  // The metadata id bench.orders is the ruleset name that E3's evaluate lines refer to; fieldTypes
  // map /price and /total to Money, which validation 8 targets by type rather than by field.
  return R"({"pellagon":"1.1.0","kind":"RuleSet","metadata":{"id":"bench.orders","version":"1.0.0","title":"Orders"},)"
         R"("scope":[{"level":"company","id":"bench"}],)"
         R"("entities":{"Order":{"schema":{"$ref":"order.json#/Order"},"fieldTypes":{"/price":"Money","/total":"Money"}}},)"
         R"("types":{"Money":{"base":"number"}},)"
         R"("params":{"taxRate":{"type":"number","default":0.19},"maxTotal":{"type":"number","default":10000}},)"
         R"("rules":[)" + list + R"(],"messages":{"en":{)" + en + R"(},"fr":{)" + fr + "}}}";
}

// Request i: distinct data, some of it failing checks.
std::string requestText(int i) {
  // Line qty is (i + k) % 5, so some line has qty 0 in most requests and fails the forEach check.
  std::string lines;
  for (int k = 0; k < 3; ++k) {
    lines += (k > 0 ? "," : "") + std::string(R"({"sku":"s-)") + std::to_string(i * 3 + k) + R"(","qty":)" +
             std::to_string((i + k) % 5) + "}";
  }
  // Request 0, for example, gets locale fr-CA, role manager, qty 1, price 0.0, an invalid email,
  // country XX, kind gift and a coupon. The price's fraction is i % 100 with no padding, so
  // request 105 has price 1885.5. Every request carries a resolution accepting risk on
  // order.check-4.
  return R"({"entity":"Order","operation":"create","locale":")" + std::string(i % 3 == 0 ? "fr-CA" : "en") +
         R"(","actor":{"id":"u-)" + std::to_string(i % 97) + R"(","roles":[")" + (i % 4 == 0 ? "manager" : "clerk") +
         R"("]},"data":{"id":"o-)" + std::to_string(i) + R"(","qty":)" + std::to_string(1 + i % 9) + R"(,"price":)" +
         std::to_string((i * 37) % 2000) + "." + std::to_string(i % 100) + R"(,"email":")" +
         (i % 11 == 0 ? "not an email" : "buyer" + std::to_string(i) + "@example.org") + R"(","country":")" +
         (i % 13 == 0 ? "XX" : "DE") + R"(","name":"Customer )" + std::to_string(i) + R"(","kind":")" +
         (i % 5 == 0 ? "gift" : "standard") + R"(","lines":[)" + lines + "]" +
         (i % 7 == 0 ? R"(,"coupon":"C7")" : "") + "}," + R"("resolutions":[{"rule":"order.check-4","type":"accept-risk","justification":"ok"}]})";
}

// Loaded once and shared by E1 to E3; a ruleset that fails to load aborts the run.
RuleSetPtr ruleset() {
  static RuleSetPtr rs = [] {
    Result<RuleSetPtr> r = Load(parsed(document()), Registry(), SchemaLoader());
    if (!r) {
      std::cerr << "the benchmark ruleset does not load: " << r.error().message() << "\n";
      std::abort();
    }
    return *r;
  }();
  return rs;
}

// Parsed once, so JSON parsing of the requests is never part of the timed loops.
const std::vector<Value>& requests() {
  static std::vector<Value> all = [] {
    std::vector<Value> v;
    v.reserve(kRequests);
    for (int i = 0; i < kRequests; ++i) v.push_back(parsed(requestText(i)));
    return v;
  }();
  return all;
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// requests/s divides iterations times kRequests by the elapsed time; allowed is the count from the
// last pass, or -1 where it is not counted.
void report(benchmark::State& state, int64_t allowed) {
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peakMiB();
  state.counters["allowed"] = static_cast<double>(allowed);
}

// In-process: Evaluate normalizes a copy of each request and uses the cached plan.
void E1_EvaluateInProcess(benchmark::State& state) {
  RuleSetPtr rs = ruleset();
  const std::vector<Value>& all = requests();
  int64_t allowed = 0;
  for (auto _ : state) {
    // Reset on each pass so the reported count covers one pass over the requests, not a sum over
    // iterations.
    allowed = 0;
    for (const Value& request : all) {
      Result<EvaluationResult> r = Evaluate(*rs, request, "server", nullptr);
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      allowed += r->Allowed() ? 1 : 0;
      benchmark::DoNotOptimize(r);
    }
  }
  report(state, allowed);
}
BENCHMARK(E1_EvaluateInProcess)->Unit(benchmark::kMillisecond);

// In-process, as the protocol does it: evaluateWith on requests already in the
// value model, each a fresh copy, and the result written as JSON.
void E2_EvaluateWithAndWrite(benchmark::State& state) {
  RuleSetPtr rs = ruleset();
  // The server channel's manifest and its plan are fetched once here, outside the loop; E1 leaves
  // that lookup to Evaluate.
  ObjectPtr manifest = *rs->Manifest("server");
  std::shared_ptr<const Plan> plan = rs->plan(manifest);
  const std::vector<Value>& all = requests();
  int64_t allowed = 0;
  for (auto _ : state) {
    allowed = 0;
    for (const Value& request : all) {
      // The copy is made inside the timed loop, so its cost is measured along with the evaluation.
      Result<EvaluationResult> r = evaluateWith(manifest, plan.get(), clone(request), nullptr);
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      allowed += r->Allowed() ? 1 : 0;
      // Writing the result to JSON is timed too, as the protocol does before each response.
      std::string text = writeJSON(Value(r->jsonValue()));
      benchmark::DoNotOptimize(text);
    }
  }
  report(state, allowed);
}
BENCHMARK(E2_EvaluateWithAndWrite)->Unit(benchmark::kMillisecond);

// Through the engine protocol: one "load", then 10,000 "evaluate" lines by id
// served from a string stream into a string stream.
void E3_ServeOverStreams(benchmark::State& state) {
  // The load line carries the whole bundle of the shared ruleset written as JSON.
  std::string bundle = writeJSON(Value(ruleset()->Bundle()));
  std::string input = R"({"command":"load","bundle":)" + bundle + "}\n";
  // Request ids are the numbers 0 to 9999.
  for (int i = 0; i < kRequests; ++i) {
    input += R"({"id":)" + std::to_string(i) + R"(,"command":"evaluate","ruleset":"bench.orders","request":)" +
             requestText(i) + "}\n";
  }
  size_t lines = 0;
  for (auto _ : state) {
    // A fresh engine each iteration, so the load is timed with the evaluations and nothing loaded
    // in an earlier iteration carries over.
    Engine engine("bench", {});
    std::istringstream in(input);
    std::ostringstream out;
    Status s = engine.Serve(in, out);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    std::string text = out.str();
    // One response per input line is expected: one for load and one per evaluate, 10,001 in all.
    lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Checked only against the output of the last iteration.
  if (lines != kRequests + 1) state.SkipWithError("a response is missing");
  report(state, -1);
}
BENCHMARK(E3_ServeOverStreams)->Unit(benchmark::kMillisecond);

// Many entities: 50 entities of 10 validation rules each, and 10,000 requests
// spread over them. A request meets only its entity's rules.
Value manyEntitiesManifest() {
  // Rule r of entity e asserts data.n > r, for r from 0 to 9.
  std::string rules;
  for (int entity = 0; entity < 50; ++entity) {
    for (int rule = 0; rule < 10; ++rule) {
      if (!rules.empty()) rules += ",";
      std::string id = "e" + std::to_string(entity) + ".r" + std::to_string(rule);
      rules += R"({"id":")" + id + R"(","kind":"validation","target":{"entity":"E)" + std::to_string(entity) +
               R"("},"operations":["create"],"severity":"error","assert":{"op":"gt","args":[{"var":"data.n"},)" +
               std::to_string(rule) + R"(]},"finding":{"code":"C","message":"m","args":{"n":{"var":"data.n"}}}})";
    }
  }
  // Given straight to FromManifest as an already built server-channel manifest, not through Load
  // as the Order ruleset is.
  return parsed(R"({"pellagon":"1.1.0","id":"bench.entities","version":"1.0.0","checksum":"sha256:0",)"
                R"("channel":"server","messages":{},"rules":[)" + rules + "]}");
}

void E4_ManyEntities(benchmark::State& state) {
  Result<RuleSetPtr> rs = FromManifest(manyEntitiesManifest());
  if (!rs) {
    state.SkipWithError(rs.error().message().c_str());
    return;
  }
  std::vector<Value> all;
  // Request i targets entity E(i % 50) with n = i % 12, so only requests with n of 10 or 11 pass
  // every assert of their entity.
  for (int i = 0; i < kRequests; ++i) {
    all.push_back(parsed(R"({"entity":"E)" + std::to_string(i % 50) + R"(","operation":"create","data":{"n":)" +
                         std::to_string(i % 12) + "}}"));
  }
  int64_t allowed = 0;
  for (auto _ : state) {
    allowed = 0;
    for (const Value& request : all) {
      // Each request meets only its own entity's 10 rules out of the 500 loaded.
      Result<EvaluationResult> r = Evaluate(**rs, request, "server", nullptr);
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      allowed += r->Allowed() ? 1 : 0;
    }
  }
  report(state, allowed);
}
BENCHMARK(E4_ManyEntities)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelg
