/*
 * Tests the derive reader, which turns YAML or JSON text into a Value. The read helper renders
 * each parse as compact JSON or as an error line, so a case compares one string. Case tables cover
 * how scalars resolve and which inputs are refused: more than one document, duplicate keys, keys
 * that are not scalars, and numbers JSON cannot carry. Further tests bound nesting depth and alias
 * expansion, and cover normalize, floatNumber, and readFile, which picks the parser by the file
 * suffix.
 */
#include "derive/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "values/json.h"
#include "platform/files.h"

namespace pelg::derive {
namespace {

// The value read, as compact JSON (numbers as their text), or "error: <message>".
std::string read(const std::string& yaml) {
  // parseYAML returns a Result; on failure only the message is kept, so error cases compare the
  // whole text, line prefix included.
  Result<Value> value = parseYAML(yaml);
  if (!value) return "error: " + value.error().message();
  return writeJSON(*value);
}

TEST(DeriveReader, Scalars) {
  struct Case {
    const char* YAML;
    const char* JSON;
  } cases[] = {
      {"", "null"},
      {"# only a comment\n\n", "null"},
      {"a:", R"({"a":null})"},
      {"[~, null, Null, NULL]", "[null,null,null,null]"},
      {"[true, True, TRUE, false, FALSE]", "[true,true,true,false,false]"},
      {"[yes, no, on, off, y, n]", R"(["yes","no","on","off","y","n"])"},
      {"[0x10, 0o17, +5, -0, 0777, 007]", "[16,15,5,0,777,7]"},
      {"[-0x10, 0b11, 1_000, 12:30, 2024-01-31]", R"(["-0x10","0b11","1_000","12:30","2024-01-31"])"},
      {"9007199254740993", "9007199254740993"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"[1.5, 100.0, -0.0, 1e3, .5, 5., 1e-400]", "[1.5e+00,1e+02,-0e+00,1e+03,5e-01,5e+00,0e+00]"},
      {"- 'true'\n- \"5\"\n- |\n  x\n- >\n  y\n", R"(["true","5","x\n","y\n"])"},
      {"[!!str 5, !!int '5', !!float 5, !!str true]", R"(["5","5",5,"true"])"},
      {"{<<: {a: 1}, b: &x 2, c: *x}", R"({"<<":{"a":1},"b":2,"c":2})"},
      {"\xEF\xBB\xBFkey: value\n", R"({"key":"value"})"},
  };
  // The YAML text is streamed after a mismatch so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(read(c.YAML), c.JSON) << c.YAML;
}

// Keys are compared after resolution, so 1 and 01, 1 and '1', ~ and null, and 1.0 and 1e0 collide.
// The message quotes the first spelling and the line of the repeat. An undefined alias keeps the
// underlying parser's "yaml:" prefix.
TEST(DeriveReader, Refusals) {
  struct Case {
    const char* YAML;
    const char* Error;
  } cases[] = {
      {"a: 1\n---\nb: 2\n", "error: line 2: expected a single document"},
      {"{1: a, 01: b}", "error: line 1: duplicate key '1'"},
      {"{1: a, '1': b}", "error: line 1: duplicate key '1'"},
      {"{~: a, null: b}", "error: line 1: duplicate key 'null'"},
      {"{1.0: a, 1e0: b}", "error: line 1: duplicate key '1.0'"},
      {"a: 1\nb: 2\na: 3\n", "error: line 3: duplicate key 'a'"},
      {"? [a]\n: 1\n", "error: line 1: a key must be a scalar"},
      {"? {a: 1}\n: 1\n", "error: line 1: a key must be a scalar"},
      {"[.nan]", "error: line 1: .nan is not a number JSON can carry"},
      {"[-.Inf]", "error: line 1: -.inf is not a number JSON can carry"},
      {"x: 1E999", "error: line 1: 1e999 is not a number JSON can carry"},
      {"x: *nowhere", "error: yaml: line 1: found undefined alias"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.YAML), c.Error) << c.YAML;
}

// Only the prefix is checked: a syntax error in a later document is reported as that error, not as
// "expected a single document".
TEST(DeriveReader, ASyntaxErrorInTheSecondDocumentIsThatError) {
  std::string got = read("a: 1\n---\n[b\n");
  EXPECT_EQ(got.rfind("error: yaml: line", 0), 0u) << got;
}

// A 1 followed by 400 zeros exceeds the largest double (about 1.8e308), as do 300 hex digits (1200
// bits); the message repeats the text as written.
TEST(DeriveReader, IntegersOutsideTheRangeOfADoubleFail) {
  EXPECT_EQ(read("1" + std::string(400, '0')), "error: line 1: 1" + std::string(400, '0') + " is outside the range of a double");
  EXPECT_EQ(read("0x" + std::string(300, 'f')), "error: line 1: 0x" + std::string(300, 'f') + " is outside the range of a double");
}

// 1000 brackets parse and 1001 fail. In the alias case the mapping adds one level, so a reaches
// 1000, while b wraps *a in one more list and reaches 1001.
TEST(DeriveReader, NestingIsBoundedAtAThousandLevels) {
  auto nested = [](int levels) { return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']'); };
  EXPECT_EQ(read(nested(1000)).rfind("[[[", 0), 0u);
  EXPECT_EQ(read(nested(1001)), "error: the document is nested too deeply");
  // Aliases can take a value deeper than it was written.
  std::string deep = "a: &a " + nested(999) + "\nb: [*a]\n";
  EXPECT_EQ(read(deep), "error: the document is nested too deeply");
}

// Each aN lists two aliases of aN-1, so a30 would expand to 2^31 copies of x. The reader must
// refuse from its visit budget rather than build that value, and the message starts with a line.
TEST(DeriveReader, AliasesThatDoubleAtEachLevelRunOutOfVisits) {
  std::string yaml = "a0: &a0 [x, x]\n";
  for (int i = 1; i <= 30; ++i) {
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + "]\n";
  }
  std::string got = read(yaml);
  EXPECT_EQ(got.rfind("error: line ", 0), 0u) << got;
  EXPECT_NE(got.find(": the aliases of the document expand too much"), std::string::npos) << got;
  // A few levels of the same fit the budget.
  EXPECT_EQ(read("a: &a [1, 2]\nb: &b [*a, *a]\nc: [*b, *b]\n"), R"({"a":[1,2],"b":[[1,2],[1,2]],"c":[[[1,2],[1,2]],[[1,2],[1,2]]]})");
}

// A 1 MiB scalar aliased 2001 times is refused even though few nodes are visited, so the limit
// must account for the length of what aliases copy.
TEST(DeriveReader, AliasesCannotMultiplyLongTextsWithoutBound) {
  std::string yaml = "a: &a " + std::string(1 << 20, 'x') + "\nb: [";
  for (int i = 0; i < 2000; ++i) yaml += "*a, ";
  yaml += "*a]\n";
  std::string got = read(yaml);
  // Only the first 80 characters are printed on failure, since the output could hold the expanded
  // text.
  EXPECT_NE(got.find("the aliases of the document expand too much"), std::string::npos) << got.substr(0, 80);
}

// normalize keeps each number's written text (2.0 and 1e3 unchanged) and member order. It refuses
// number text that is not a finite JSON number, such as 1e400 or a hex form.
TEST(DeriveReader, NormalizeKeepsNumberTextAndRefusesWhatIsNoNumber) {
  Result<Value> kept = derive::normalize(*ParseJSON(R"({"b": 2.0, "a": [1e3, "x", null, true]})"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(writeJSON(*kept), R"({"b":2.0,"a":[1e3,"x",null,true]})");
  Result<Value> huge = derive::normalize(Value::list({Value::numberText("1e400")}));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "\"1e400\" is not a number");
  Result<Value> bad = derive::normalize(Value::numberText("0x1F"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "\"0x1F\" is not a number");
}

// floatNumber gives the same exponent notation as YAML floats above: 100 becomes 1e+02, and the
// sign of -0.0 is kept.
TEST(DeriveReader, FloatNumber) {
  EXPECT_EQ(floatNumber(1.5)->asNumberText(), "1.5e+00");
  EXPECT_EQ(floatNumber(100)->asNumberText(), "1e+02");
  EXPECT_EQ(floatNumber(-0.0)->asNumberText(), "-0e+00");
  EXPECT_EQ(floatNumber(NAN).error().message(), "infinity and NaN are not JSON numbers");
  EXPECT_EQ(floatNumber(INFINITY).error().message(), "infinity and NaN are not JSON numbers");
}

// The suffix match is case sensitive: the .JSON file goes to the YAML reader, so 0x10 becomes 16,
// while .json keeps 2.0 as written.
TEST(DeriveReader, ReadFileChoosesTheReaderByTheExactSuffix) {
  std::string dir = ::testing::TempDir();
  std::string yamlPath = dir + "derive-reader-schema.JSON";
  std::string jsonPath = dir + "derive-reader-schema.json";
  std::ofstream(yamlPath) << "a: 0x10\n";
  std::ofstream(jsonPath) << "{\"a\": 2.0}";
  EXPECT_EQ(writeJSON(*readFile(yamlPath, files::kDefaultReadLimit)), R"({"a":16})");
  EXPECT_EQ(writeJSON(*readFile(jsonPath, files::kDefaultReadLimit)), R"({"a":2.0})");
  // Opening the stream again truncates the file, so it now holds unfinished JSON; the error is
  // prefixed with its path.
  std::ofstream(jsonPath) << "{\"a\": ";
  Result<Value> broken = readFile(jsonPath, files::kDefaultReadLimit);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), jsonPath + ": unexpected EOF");
  Result<Value> missing = readFile(dir + "derive-reader-missing.yaml", files::kDefaultReadLimit);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("open ", 0), 0u) << missing.error().message();
  // The temporary files are removed so later runs start without them.
  std::remove(yamlPath.c_str());
  std::remove(jsonPath.c_str());
}

}  // namespace
}  // namespace pelg::derive
