/*
 * Tests the version helpers. versionParts reads major and minor from a three-part string value.
 * checkVersion accepts only major 1 with minor 0 or 1 and reports anything else as one
 * VERSION_UNSUPPORTED problem. versionNumbers and compareNumbers split and numerically compare
 * dot-separated digit runs, which VersionSatisfies uses for exact and caret requirements. typeOK
 * matches values against type names.
 */
#include "model/version.h"

#include <gtest/gtest.h>

#include <string>

#include "model/language_version.h"
#include "values/problem.h"
#include "values/show.h"

namespace pelg {
namespace {

Value strVersion(std::string s) { return Value::string(std::move(s)); }
// numberText builds a numeric value, not a string, so versionParts rejects it even when the text
// would parse.
Value numVersion(std::string s) { return Value::numberText(std::move(s)); }

TEST(Versions, Parts) {
  // When Ok is false, Major and Minor are expected to stay 0.
  struct Case { const char* Text; int64_t Major; int64_t Minor; bool Ok; };
  // The minor may reach 9223372036854775807, the int64 maximum; one more fails. The patch is only
  // required to be digits.
  const Case cases[] = {
      {"1.1.0", 1, 1, true},
      {"01.002.3", 1, 2, true},
      {"1.2.99999999999999999999999", 1, 2, true},  // the patch need not fit
      {"1.9223372036854775807.0", 1, 9223372036854775807, true},
      {"1.9223372036854775808.0", 0, 0, false},
      {"1.12345678901234567890.0", 0, 0, false},
      {"1.1", 0, 0, false},
      {"1.1.0-rc.1", 0, 0, false},
      {"", 0, 0, false},
  };
  for (const Case& c : cases) {
    VersionParts p = versionParts(strVersion(c.Text));
    EXPECT_EQ(p.Ok, c.Ok) << c.Text;
    EXPECT_EQ(p.Major, c.Major) << c.Text;
    EXPECT_EQ(p.Minor, c.Minor) << c.Text;
  }
  EXPECT_FALSE(versionParts(numVersion("1")).Ok);
  EXPECT_FALSE(versionParts(Value()).Ok);
  EXPECT_EQ(minorOf("1.7.3"), 7);
  // minorOf works on raw text and yields 0 when the patch part is missing.
  EXPECT_EQ(minorOf("1.7"), 0);

  // The runtime's own version string must parse and agree with the separately declared major and
  // minor constants.
  VersionParts own = versionParts(strVersion(std::string(kLanguageVersion)));
  EXPECT_TRUE(own.Ok);
  EXPECT_EQ(own.Major, kLanguageMajor);
  EXPECT_EQ(own.Minor, kLanguageMinor);
}

TEST(Versions, Problem) {
  // The patch is ignored and leading zeros are accepted, so 01.01.99 counts as 1.1.
  for (const char* v : {"1.0.0", "1.0.7", "1.1.0", "1.1.7", "01.01.99"}) {
    EXPECT_TRUE(checkVersion(strVersion(v), "acme.base").ok()) << v;
  }
  // Shown is how the rejected value appears in the message: non-string values are rendered as
  // null, 3 or true.
  struct Case { Value Version; const char* Shown; };
  const Case cases[] = {
      {strVersion("1.2.0"), "1.2.0"},
      {strVersion("2.0.0"), "2.0.0"},
      {strVersion("0.9.0"), "0.9.0"},
      {strVersion("1.100000000000000000000.0"), "1.100000000000000000000.0"},
      {strVersion("1.1"), "1.1"},
      {Value(), "null"},
      {numVersion("3"), "3"},
      {Value::boolean(true), "true"},
  };
  for (const Case& c : cases) {
    Status s = checkVersion(c.Version, "acme.base");
    ASSERT_FALSE(s.ok()) << c.Shown;
    const Error* e = &s.error();
    const LoadError* le = e->find<LoadError>();
    ASSERT_NE(le, nullptr);
    ASSERT_EQ(le->Problems.size(), 1u);
    EXPECT_EQ(le->Problems[0].Code, "VERSION_UNSUPPORTED");
    EXPECT_EQ(le->Problems[0].Rule, "");
    std::string want = std::string("acme.base needs Pellagon ") + c.Shown + "; this runtime implements 1.1.0";
    EXPECT_EQ(le->Problems[0].Message, want);
    // The error's message is the problem code, a colon and the problem message.
    EXPECT_EQ(e->message(), "VERSION_UNSUPPORTED: " + want);
  }
}

TEST(Versions, Numbers) {
  // Text after a hyphen is dropped. An empty string gives one empty part, and a doubled dot gives
  // an empty middle part.
  EXPECT_EQ(versionNumbers("1.2.0-rc.1"), (std::vector<std::string>{"1", "2", "0"}));
  EXPECT_EQ(versionNumbers("1.2"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(versionNumbers(""), (std::vector<std::string>{""}));
  EXPECT_EQ(versionNumbers("1..2"), (std::vector<std::string>{"1", "", "2"}));

  struct Case { const char* A; const char* B; int Want; };
  // Empty counts as zero and leading zeros are ignored. Comparison is by magnitude, so "10" beats
  // "9". The 30-digit case shows no integer conversion limit.
  const Case cases[] = {{"007", "7", 0},  {"", "0", 0},    {"10", "9", 1},    {"9", "10", -1}, {"12", "13", -1},
                        {"000", "", 0},   {"123456789012345678901234567890", "123456789012345678901234567891", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(compareNumbers(c.A, c.B), c.Want) << c.A << " " << c.B;
    // Swapping the arguments must negate the result.
    EXPECT_EQ(compareNumbers(c.B, c.A), -c.Want) << c.B << " " << c.A;
  }
}

TEST(Versions, Satisfies) {
  struct Case { const char* Version; const char* Requirement; bool Want; };
  // An exact requirement needs the same part count, so 1.2 fails 1.2.0 and 1.2.0 fails 1.2.0.0.
  // Hyphen suffixes on either side are ignored. Caret needs the same major and a version not below
  // the requirement, and major 0 gets no special case.
  const Case cases[] = {
      {"1.2.0", "1.2.0", true},      {"1.2.0", "^1.2.0", true},     {"1.10.0", "^1.9.0", true},
      {"1.1.9", "^1.2.0", false},    {"2.0.0", "^1.2.0", false},    {"1.2.0-rc.1", "1.2.0", true},
      {"1.2.0-rc.1", "^1.2.0", true}, {"1.2", "1.2.0", false},       {"1.2.0", "^1.2", true},
      {"01.2.0", "1.2.0", true},     {"1.2.0", "^2.0.0", false},    {"1.2.3", "^1.2.0", true},
      {"1.2.0", "1.2.0.0", false},   {"1.2.1", "1.2.0", false},     {"1.2.0", "1.2.0-beta", true},
      {"0.5.0", "^0.4.0", true},     {"1.2.0", "^01.2.0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionSatisfies(c.Version, c.Requirement), c.Want) << c.Version << " vs " << c.Requirement;
  }
}

TEST(Versions, TypeOK) {
  pelg::Value d25(*Decimal::parse("2.5"));
  // "2.00" parses to a decimal with no fraction, so it passes as integer while 2.5 does not.
  pelg::Value d2(*Decimal::parse("2.00"));
  struct Case { const char* Type; pelg::Value Value; bool Want; };
  // Integer accepts numeric text like "2.0" and "1e3". List types need every element to match,
  // accept an empty list and reject a bare scalar. Unknown names such as "date" or "" always fail.
  const Case cases[] = {
      {"string", strVersion("x"), true},
      {"string", numVersion("1"), false},
      {"boolean", pelg::Value::boolean(false), true},
      {"boolean", strVersion("true"), false},
      {"number", numVersion("1.5"), true},
      {"number", d25, true},
      {"number", strVersion("1"), false},
      {"integer", numVersion("2.0"), true},
      {"integer", numVersion("1e3"), true},
      {"integer", numVersion("2.5"), false},
      {"integer", d25, false},
      {"integer", d2, true},
      {"integer", strVersion("2"), false},
      {"stringList", pelg::Value::list({strVersion("a"), strVersion("b")}), true},
      {"stringList", pelg::Value::list({strVersion("a"), pelg::Value()}), false},
      {"stringList", pelg::Value::list(), true},
      {"numberList", pelg::Value::list(), true},
      {"numberList", pelg::Value::list({numVersion("1"), d25}), true},
      {"numberList", pelg::Value::list({numVersion("1"), strVersion("2")}), false},
      {"numberList", numVersion("1"), false},
      {"date", strVersion("2024-01-01"), false},
      {"date", pelg::Value(), false},
      {"", pelg::Value(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(typeOK(c.Type, c.Value), c.Want) << c.Type << " " << show(c.Value);
}

}  // namespace
}  // namespace pelg
