// Load problems, the error that carries them, and their values.

#include "values/problem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/show.h"

namespace pelg {
namespace {

TEST(LoadErrors, TextCodesAndValue) {
  // Problems are joined as code: message pairs separated by semicolons; the third field, the rule,
  // does not show in the text.
  Error e = loadErrorOf({{"EXTENDS_NOT_FOUND", "acme.base not found", ""},
                         {"PARAM_LOOSENED", "limit may only go down", "r1"}});
  EXPECT_EQ(e.message(), "EXTENDS_NOT_FOUND: acme.base not found; PARAM_LOOSENED: limit may only go down");
  const LoadError* le = e.find<LoadError>();
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->text(), e.message());
  EXPECT_EQ(le->codes(), (std::vector<std::string>{"EXTENDS_NOT_FOUND", "PARAM_LOOSENED"}));

  // Recognisable through wrapping.
  Error wrapped = Error::wrap("ruleset.yaml: ", e);
  // The load error is still found through the prefix that Error::wrap adds, with both problems
  // kept.
  ASSERT_NE(wrapped.find<LoadError>(), nullptr);
  EXPECT_EQ(wrapped.find<LoadError>()->Problems.size(), 2u);

  // An empty problem list gives an empty message.
  EXPECT_EQ(loadErrorOf({}).message(), "");
  Error one = loadError("BUNDLE_INVALID", "bad");
  EXPECT_EQ(one.message(), "BUNDLE_INVALID: bad");
  EXPECT_EQ(one.find<LoadError>()->Problems[0].Rule, "");

  // Members come in the order code, message, rule, and rule is left out when empty.
  Value with = problemValue({"A_B", "m", "r1"});
  EXPECT_EQ(with.asObject().names(), (std::vector<std::string>{"code", "message", "rule"}));
  EXPECT_EQ(with.asObject().str("rule"), "r1");
  Value without = problemValue({"A_B", "m", ""});
  EXPECT_EQ(without.asObject().names(), (std::vector<std::string>{"code", "message"}));
  EXPECT_EQ(show(without), "{\"code\":\"A_B\",\"message\":\"m\"}");
}

}  // namespace
}  // namespace pelg
