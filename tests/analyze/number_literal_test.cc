// Number literals read as each language writes them.

#include "analyze/number_literal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelg::analyze {
namespace {

TEST(DecimalLiteral, EachLanguagesSeparatorsAndSuffixes) {
  const std::optional<std::string> none;
  struct Case {
    const char* Language;
    const char* Token;
    std::optional<std::string> Want;
  };
  const std::vector<Case> cases = {
      // Python, Go, Ruby and PHP: one "_" between two digits.
      {"py", "250_000", "250000"},
      {"py", "-2_000_000", "-2000000"},
      {"py", "1_000.250_5", "1000.2505"},
      {"py", "2.50", "2.50"},
      {"py", "1__000", none},
      {"py", "1_000_", none},
      {"py", "1_.5", none},
      {"py", "1'000", none},
      {"py", "100L", none},
      {"py", "1_000j", none},
      {"go", "1_000", "1000"},
      {"go", "1__000", none},
      {"go", "1i", none},
      {"rb", "1_000", "1000"},
      {"rb", "1_000_", none},
      {"php", "1_000", "1000"},
      {"php", "1__000", none},
      // JavaScript and TypeScript (and the scripts of Vue and Svelte files): a BigInt's "n".
      {"ts", "1_000_000", "1000000"},
      {"ts", "1_000n", "1000"},
      {"ts", "1__0", none},
      {"ts", "1_", none},
      {"ts", "1.5n", none},
      {"js", "2_500", "2500"},
      {"vue", "2_500", "2500"},
      // Java, Kotlin, C# and Dart take runs of "_", never one after the last digit.
      {"java", "1_000_000L", "1000000"},
      {"java", "1__000", "1000"},
      {"java", "1_000_L", none},
      {"java", "1_000_", none},
      {"java", "1_.5", none},
      {"java", "2.5f", "2.5"},
      {"java", "100d", "100"},
      {"kt", "1_000L", "1000"},
      {"kt", "1__000", "1000"},
      {"kt", "1_000_", none},
      {"kt", "1.5f", "1.5"},
      {"cs", "1_000_000m", "1000000"},
      {"cs", "10UL", "10"},
      {"cs", "1__000", "1000"},
      {"cs", "1_", none},
      {"razor", "1_000", "1000"},
      {"dart", "1__000", "1000"},
      {"dart", "1_", none},
      // Rust and Swift take "_" anywhere after the first digit; Rust's type after one too.
      {"rs", "1_000", "1000"},
      {"rs", "1_000_", "1000"},
      {"rs", "1__000", "1000"},
      {"rs", "1_000_u32", "1000"},
      {"rs", "2.5_f64", "2.5"},
      {"rs", "1_000usize", "1000"},
      {"rs", "1_000_q8", none},
      {"rs", "1'000", none},
      {"swift", "1_000_000", "1000000"},
      {"swift", "1_000_", "1000"},
      {"swift", "1__0", "10"},
      // C++ (and C): one "'" between two digits.
      {"cpp", "1'000'000", "1000000"},
      {"cpp", "1'", none},
      {"cpp", "1'000'", none},
      {"cpp", "1_000", none},
      {"cpp", "100ULL", "100"},
      {"cpp", "2.5f", "2.5"},
      {"cpp", "100f", none},
      // Other bases, exponents and what no language here writes are no decimal.
      {"py", "0x1_F", none},
      {"cpp", "0x1'000", none},
      {"java", "0b1010", none},
      {"py", "0o17", none},
      {"py", "1e5", none},
      {"py", "1_000e3", none},
      {"java", "1e5.5", none},
      // A quote right after the digits, in a language whose separator it is not, ends a text.
      {"php", "99'", "99"},
      {"py", "5'", "5"},
      // A language whose literals are not known takes plain digits only.
      {"", "250", "250"},
      {"", "-1", "-1"},
      {"", "2.50", "2.50"},
      {"", "1_000", none},
      {"", "100L", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimalLiteral(c.Token, c.Language), c.Want) << c.Language << " " << c.Token;
  }
}

}  // namespace
}  // namespace pelg::analyze
