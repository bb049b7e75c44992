// The JSON the command line prints is read by JSON readers that refuse bytes
// that are not UTF-8: such bytes, from a document or a file name, come out as
// \ufffd.

#include <gtest/gtest.h>

#include <string>

#include "command_support.h"
#include "values/json.h"
#include "platform/utf8.h"

namespace pelg::commands {
namespace {

using cli::testing::Outcome;
using cli::testing::run;
using cli::testing::TempDir;

// A ruleset whose rule id holds the bytes 0xFF 0xFE: the schema check quotes
// the id in its message.
constexpr char kRuleset[] =
    "{\"pellagon\":\"1.1.0\",\"kind\":\"RuleSet\",\"metadata\":{\"id\":\"x.y\",\"version\":\"1.0.0\"},"
    "\"scope\":[{\"level\":\"enterprise\",\"id\":\"acme\"}],\"rules\":[{\"id\":\"r\xFF\xFE\"}]}";

TEST(JSONOutput, InvalidUTF8IsWrittenAsReplacementCharacters) {
  TempDir dir;
  const struct {
    const char* Name;
    const char* File;
    const char* Shown;  // how the bad bytes must appear in the report
  } cases[] = {
      {"in a string of the ruleset", "rules.ruleset.json", R"(r\ufffd\ufffd)"},
      {"in the file name", "bad\xFE.ruleset.json", R"(bad\ufffd.ruleset.json)"},
  };
  for (const auto& c : cases) {
    std::string file = dir.write(c.File, kRuleset);
    Outcome got = run({"check", "--json", file});
    EXPECT_EQ(got.Status, 1) << c.Name << ": " << got.Err;
    EXPECT_TRUE(utf8::valid(got.Out)) << c.Name << ": " << got.Out;
    EXPECT_NE(got.Out.find(c.Shown), std::string::npos) << c.Name << ": " << got.Out;
    EXPECT_TRUE(ParseJSON(got.Out).ok()) << c.Name;
  }
}

}  // namespace
}  // namespace pelg::commands
