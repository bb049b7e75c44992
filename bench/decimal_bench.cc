// Decimal arithmetic on word-sized and arbitrary-precision coefficients.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "values/decimal.h"

namespace {

using pelg::Decimal;

// Unwraps the parse result directly, so every literal passed here must be valid decimal text.
Decimal parsed(const char* text) { return Decimal::parse(text).value(); }

// Operand pairs: small ones stay in a machine word, large ones need GMP.
struct Operands {
  Decimal A, B;
};

Operands small() { return {parsed("1234.5678"), parsed("0.0321")}; }
Operands large() {
  return {parsed("1234567890123456789012345678.901234"), parsed("9876543210987654321.0987654321098765")};
}

// Operands are built before the call, so parsing stays outside the timed loop and only the one
// operation is measured on each iteration.
template <class Op>
void run(benchmark::State& state, const Operands& o, Op op) {
  for (auto _ : state) {
    Decimal::Checked r = op(o.A, o.B);
    benchmark::DoNotOptimize(r);
  }
}

void BM_AddSmall(benchmark::State& s) { run(s, small(), [](auto& a, auto& b) { return a.add(b); }); }
void BM_AddLarge(benchmark::State& s) { run(s, large(), [](auto& a, auto& b) { return a.add(b); }); }
// The exact sum of 1e30 and 1e-30 has 61 significant digits, far more than either operand carries.
void BM_AddFarApart(benchmark::State& s) {
  run(s, {parsed("1e30"), parsed("1e-30")}, [](auto& a, auto& b) { return a.add(b); });
}
void BM_MulSmall(benchmark::State& s) { run(s, small(), [](auto& a, auto& b) { return a.mul(b); }); }
void BM_MulLarge(benchmark::State& s) { run(s, large(), [](auto& a, auto& b) { return a.mul(b); }); }
void BM_DivSmall(benchmark::State& s) { run(s, small(), [](auto& a, auto& b) { return a.div(b); }); }
void BM_DivLarge(benchmark::State& s) { run(s, large(), [](auto& a, auto& b) { return a.div(b); }); }
void BM_RemSmall(benchmark::State& s) { run(s, small(), [](auto& a, auto& b) { return a.rem(b); }); }

// Equal values written with different numbers of fraction digits, so the comparison cannot settle
// on the digits as written.
void BM_CmpSmall(benchmark::State& state) {
  Operands o{parsed("1.50"), parsed("1.5")};
  for (auto _ : state) benchmark::DoNotOptimize(o.A.cmp(o.B));
}
// Adding 1e-6 changes only the last fraction digit of A (…901234 becomes …901235), so the two
// large values agree on every leading digit.
void BM_CmpLarge(benchmark::State& state) {
  Operands o = large();
  Decimal c = o.A.add(parsed("1e-6")).Value;
  for (auto _ : state) benchmark::DoNotOptimize(o.A.cmp(c));
}

void BM_ParseShort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse("1234.5678"));
}
void BM_ParseLong(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse("1234567890123456789012345678.901234e-5"));
}
void BM_StringSmall(benchmark::State& state) {
  Decimal d = parsed("-1234.5678");
  for (auto _ : state) benchmark::DoNotOptimize(d.String());
}
// Cuts a 34-digit fraction down to 15 digits.
void BM_RoundTo15(benchmark::State& state) {
  Decimal d = parsed("0.3333333333333333333333333333333333");
  for (auto _ : state) benchmark::DoNotOptimize(d.round(15));
}

// A running sum, as the sum operator does it over a list.
void BM_SumOfList(benchmark::State& state) {
  std::vector<Decimal> items;
  // Coefficients run from 1 to 999 * 37 + 1 = 36964, so each item is small; the sum is what grows.
  for (int i = 0; i < 1000; ++i) items.push_back(Decimal(false, static_cast<uint64_t>(i * 37 + 1), -2));
  for (auto _ : state) {
    // Each pass starts again from a default-constructed total.
    Decimal total;
    for (const Decimal& d : items) total = total.add(d).Value;
    benchmark::DoNotOptimize(total);
  }
  // Items per second count every list element added: 1000 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}

BENCHMARK(BM_AddSmall);
BENCHMARK(BM_AddLarge);
BENCHMARK(BM_AddFarApart);
BENCHMARK(BM_MulSmall);
BENCHMARK(BM_MulLarge);
BENCHMARK(BM_DivSmall);
BENCHMARK(BM_DivLarge);
BENCHMARK(BM_RemSmall);
BENCHMARK(BM_CmpSmall);
BENCHMARK(BM_CmpLarge);
BENCHMARK(BM_ParseShort);
BENCHMARK(BM_ParseLong);
BENCHMARK(BM_StringSmall);
BENCHMARK(BM_RoundTo15);
BENCHMARK(BM_SumOfList);

}  // namespace
