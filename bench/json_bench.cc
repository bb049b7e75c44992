// Reading and writing a ruleset-sized JSON document (about 50 KB): the
// tokenizer, the ordered writer with and without normalizing, canonical text.
// Also reading large lists of the smallest values (one-digit integers, empty
// objects), where the size of a value is what a read costs.

#include <benchmark/benchmark.h>

#include <string>

#include "values/canonical.h"
#include "values/json.h"

namespace {

using pelg::Value;

// Rules with nested expressions, messages with escapes and non-ASCII text,
// number literals in several forms.
const std::string& documentText() {
  static const std::string text = [] {
    std::string s = R"({"kind":"RuleSet","metadata":{"id":"bench","version":"1.0.0","owner":"team \"rules\""},"rules":[)";
    for (int i = 0; s.size() < 50000; ++i) {
      if (i > 0) s += ',';
      std::string n = std::to_string(i);
      s += R"({"id":"rule-)" + n + R"(","severity":"error","when":{"op":"and","args":[)";
      s += R"({"op":">","args":[{"var":"order.total"},)" + n + R"(.50]},)";
      s += R"({"op":"in","args":[{"var":"order.country"},["DE","FR","ES"]]}]},)";
      s += R"("message":"Order total must not exceed )" + n + R"(\u00a0€\nsee \"limits\"",)";
      s += R"("limits":[1E2,0.000001,-0,12345678901234567890,)" + n + R"(e-3],"enabled":true,"note":null})";
    }
    s += "]}";
    return s;
  }();
  return text;
}

const Value& document() {
  static const Value v = *pelg::ParseJSON(documentText());
  return v;
}

void BM_ParseJSON(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    auto v = pelg::ParseJSON(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJSON);

void BM_WriteJSON(benchmark::State& state) {
  const Value& v = document();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = pelg::writeJSON(v);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteJSON);

void BM_Marshal(benchmark::State& state) {
  const Value& v = document();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = pelg::Marshal(v);
    bytes += out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Marshal);

void BM_MarshalIndent(benchmark::State& state) {
  const Value& v = document();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = pelg::MarshalIndent(v, "  ");
    bytes += out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MarshalIndent);

void BM_Canonical(benchmark::State& state) {
  const Value& v = document();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = pelg::canonicalOfHost(v);
    bytes += out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Canonical);

// The canonical text of an already normalized value (the checksum's case).
void BM_CanonicalNormalized(benchmark::State& state) {
  static const Value normalized = *pelg::ParseJSON(*pelg::Marshal(document()));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = pelg::canonical(normalized);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CanonicalNormalized);

// A list of a million one-digit integers (2 MB), or of a million empty objects (3 MB).
const std::string& listText(bool objects) {
  static const std::string integers = [] {
    std::string s = "[";
    for (int i = 0; i < 1000000; ++i) s += (i > 0 ? "," : "") + std::to_string(i % 10);
    return s + "]";
  }();
  static const std::string empties = [] {
    std::string s = "[";
    for (int i = 0; i < 1000000; ++i) s += i > 0 ? ",{}" : "{}";
    return s + "]";
  }();
  return objects ? empties : integers;
}

void BM_ParseLargeList(benchmark::State& state) {
  const std::string& text = listText(state.range(0) != 0);
  for (auto _ : state) {
    auto v = pelg::ParseNormalizedJSON(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) != 0 ? "empty objects" : "one-digit integers");
}
BENCHMARK(BM_ParseLargeList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
