// The JSON the command line prints is read by JSON readers that refuse bytes
// that are not UTF-8: such bytes, from a document or a file name, come out as
// \ufffd.

#include <gtest/gtest.h>

#include <string>

#include "command_support.h"
#include "model/json.h"
#include "platform/utf8.h"

namespace pelg::cli {
namespace {

using testing::Outcome;
using testing::run;
using testing::TempDir;

// A ruleset whose rule id holds the bytes 0xFF 0xFE: the schema check quotes
// the id in its message.
constexpr char kRuleset[] =
    "{\"pellagon\":\"1.1.0\",\"kind\":\"RuleSet\",\"metadata\":{\"id\":\"x.y\",\"version\":\"1.0.0\"},"
    "\"scope\":[{\"level\":\"enterprise\",\"id\":\"acme\"}],\"rules\":[{\"id\":\"r\xFF\xFE\"}]}";

TEST(JSONOutput, InvalidUTF8IsWrittenAsReplacementCharacters) {
  TempDir dir;
  const struct {
    const char* name;
    const char* file;
    const char* shown;  // how the bad bytes must appear in the report
  } cases[] = {
      {"in a string of the ruleset", "rules.ruleset.json", R"(r\ufffd\ufffd)"},
      {"in the file name", "bad\xFE.ruleset.json", R"(bad\ufffd.ruleset.json)"},
  };
  for (const auto& c : cases) {
    std::string file = dir.write(c.file, kRuleset);
    Outcome got = run({"check", "--json", file});
    EXPECT_EQ(got.status, 1) << c.name << ": " << got.err;
    EXPECT_TRUE(utf8::valid(got.out)) << c.name << ": " << got.out;
    EXPECT_NE(got.out.find(c.shown), std::string::npos) << c.name << ": " << got.out;
    EXPECT_TRUE(ParseJSON(got.out).ok()) << c.name;
  }
}

}  // namespace
}  // namespace pelg::cli
