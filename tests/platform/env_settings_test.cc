/*
 * Checks how envInt parses a whole-number setting with a fallback, and how envValue and envText
 * treat unset, empty and spaced values. Each case sets or unsets one variable of the process and
 * then reads it back through the function under test.
 */
#include "platform/env_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "scoped_env.h"

namespace pelg {
namespace {

// Unset, empty and all-blank values all give the fallback 7. Spaces around a number are trimmed
// and a leading "+" is allowed. The largest int64 is taken and one more is refused. Zero, signs
// other than "+", fractions, exponents and hex are all refused.
TEST(EnvIntTest, Table) {
  constexpr const char* kName = "PELG_TEST_ENV_INT";
  struct Case {
    const char* Value;  // nullptr: unset
    bool Ok;
    int64_t Number;
    const char* Error;
  } cases[] = {
      {nullptr, true, 7, ""},
      {"", true, 7, ""},
      {"  \t ", true, 7, ""},
      {" 42 ", true, 42, ""},
      {"+5", true, 5, ""},
      {"9223372036854775807", true, 9223372036854775807, ""},
      {"0", false, 0, "PELG_TEST_ENV_INT must be a positive whole number, not \"0\""},
      {"-3", false, 0, "PELG_TEST_ENV_INT must be a positive whole number, not \"-3\""},
      {" 4.5", false, 0, "PELG_TEST_ENV_INT must be a positive whole number, not \"4.5\""},
      {"ten", false, 0, "PELG_TEST_ENV_INT must be a positive whole number, not \"ten\""},
      {"9223372036854775808", false, 0,
       "PELG_TEST_ENV_INT must be a positive whole number, not \"9223372036854775808\""},
      {"1e3", false, 0, "PELG_TEST_ENV_INT must be a positive whole number, not \"1e3\""},
      {"+", false, 0, "PELG_TEST_ENV_INT must be a positive whole number, not \"+\""},
      {"0x10", false, 0, "PELG_TEST_ENV_INT must be a positive whole number, not \"0x10\""},
  };
  for (const Case& c : cases) {
    if (c.Value == nullptr) {
      ::unsetenv(kName);
    } else {
      ::setenv(kName, c.Value, 1);
    }
    // The fallback 7 never appears among the parsed numbers of the table, so getting 7 shows that
    // the value was taken as absent.
    Result<int64_t> got = envInt(kName, 7);
    ASSERT_EQ(got.ok(), c.Ok) << (c.Value ? c.Value : "(unset)");
    if (c.Ok) {
      EXPECT_EQ(*got, c.Number);
    } else {
      // The message quotes the value after trimming: " 4.5" is reported as "4.5".
      EXPECT_EQ(got.error().message(), c.Error);
    }
  }
  ::unsetenv(kName);
}

// An empty value is one for envValue and unset for envText; neither trims.
TEST(EnvTextTest, UnsetAndEmptyAreApartOnlyForEnvValue) {
  constexpr const char* kName = "PELG_TEST_ENV_TEXT";
  struct Case {
    const char* Value;  // nullptr: unset
    std::optional<std::string> Read;
    std::string Text;
  } cases[] = {
      {nullptr, std::nullopt, ""},
      {"", "", ""},
      {" a b\t", " a b\t", " a b\t"},
  };
  for (const Case& c : cases) {
    // Per the table, a null Value leaves the variable unset for this case.
    test_support::ScopedEnv env(kName, c.Value);
    EXPECT_EQ(envValue(kName), c.Read) << (c.Value ? c.Value : "(unset)");
    EXPECT_EQ(envText(kName), c.Text) << (c.Value ? c.Value : "(unset)");
  }
}

}  // namespace
}  // namespace pelg
