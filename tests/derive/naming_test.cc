/*
 * Checks the derive naming helpers and the Python-style repr writer by comparing their output with
 * fixed strings. Numbers come from numberValue, which parses text, so the tests can tell values
 * from their written forms. Place tests walk a path down children and list elements and read back
 * its variable, parent and pointer.
 */
#include "derive/naming.h"

#include <gtest/gtest.h>

#include <string>

#include "derive/repr.h"
#include "failure_text.h"
#include "model/pattern.h"
#include "derive/walker.h"
#include "values/json.h"
#include "values/yaml_scalars.h"

namespace pelg::derive {
namespace {

using test_support::failureText;

// Even a call given no arguments writes an "args" key holding an empty list.
TEST(DeriveNaming, CallAlwaysHasAnArgumentList) {
  EXPECT_EQ(writeJSON(call("now")), R"({"op":"now","args":[]})");
  EXPECT_EQ(writeJSON(call("exists", {var("data.x")})), R"({"op":"exists","args":[{"var":"data.x"}]})");
}

TEST(DeriveNaming, CountsAndTruth) {
  // count picks singular or plural by the number's value, not its text, so "01" takes the singular
  // and 0 the plural.
  EXPECT_EQ(count("1", "entry"), "1 entry");
  EXPECT_EQ(count("01", "entry"), "1 entry");
  EXPECT_EQ(count("0", "character"), "0 characters");
  EXPECT_EQ(count("3", "character"), "3 characters");
  EXPECT_EQ(count("2", "entry"), "2 entries");
  // isCount accepts whole non-negative numbers in any written form, with a plus sign, leading
  // zeros or "-0", but refuses fraction or exponent forms even when the value is whole, and
  // refuses strings.
  for (const char* n : {"0", "5", "+5", "007", "-0"}) EXPECT_TRUE(isCount(numberValue(n))) << n;
  for (const char* n : {"5.0", "5e0", "-1"}) EXPECT_FALSE(isCount(numberValue(n))) << n;
  EXPECT_FALSE(isCount(Value::string("5")));
  // truthyAsFloat judges a string by emptiness, not its words, a number by its double value, and
  // objects and lists by whether they have members, where even a null member counts.
  EXPECT_TRUE(truthyAsFloat(Value::string("false")));
  EXPECT_FALSE(truthyAsFloat(numberValue("0.0")));
  EXPECT_FALSE(truthyAsFloat(numberValue("-0")));
  EXPECT_FALSE(truthyAsFloat(numberValue("1e-400")));  // its nearest double is 0
  EXPECT_TRUE(truthyAsFloat(numberValue("1e-300")));
  EXPECT_FALSE(truthyAsFloat(Value::object()));
  EXPECT_TRUE(truthyAsFloat(obj({{"a", Value()}})));
  EXPECT_FALSE(truthyAsFloat(Value::list()));
  EXPECT_FALSE(truthyAsFloat(Value::string("")));
}

TEST(DeriveNaming, Words) {
  struct Case {
    const char* Name;
    const char* Kebab;
  } cases[] = {
      {"userID", "user-id"},          {"zip_code", "zip-code"},   {"IBANNumber2", "iban-number2"},
      {"a1B2C", "a1-b2-c"},           {"line-items", "line-items"}, {"Order", "order"},
      {"maxLength", "max-length"},    {"exclusiveMinimum", "exclusive-minimum"},
      {"XMLParser", "xml-parser"},    {"_", ""},                  {"--", ""},
      {"ABc", "a-bc"},                {"AB", "ab"},               {"getHTTPSUrl2X", "get-https-url2-x"},
      {"na\xc3\xafveX", "na-ve-x"},
  };
  // kebab starts a word at each lower-to-upper change and at the last capital of an upper run
  // followed by lowercase. Digits stay on the word before them, and non-ASCII bytes and
  // underscores act as separators. Text of only separators yields "".
  for (const Case& c : cases) EXPECT_EQ(kebab(c.Name), c.Kebab) << c.Name;
  // label joins the words of all segments and capitalises only the first word.
  EXPECT_EQ(label({"shippingAddress", "zipCode"}), "Shipping address zip code");
  EXPECT_EQ(label({}), "");
  EXPECT_EQ(label({"__"}), "");
}

TEST(DeriveNaming, PointerSegments) {
  // "~" is escaped before "/", as JSON Pointer requires.
  EXPECT_EQ(escape("a~/b"), "a~0~1b");
  EXPECT_EQ(unescape("a~0~1b"), "a~/b");
  EXPECT_EQ(unescape("~01"), "~1");  // "~1" is unescaped first, so "~01" stays "~1"
}

TEST(DeriveNaming, PatternProblem) {
  // checkPattern judges only whether the pattern compiles, not what it matches.
  EXPECT_EQ(failureText(checkPattern("^[A-Z]+$")), "");
  EXPECT_EQ(failureText(checkPattern("^x$")), "");  // the empty string does not match, the pattern is still fine
  EXPECT_NE(failureText(checkPattern("[a&&b]")), "");
  std::string refused = failureText(checkPattern("[a&&b]"));
  // The refusal text does not quote the pattern back.
  EXPECT_EQ(refused.find("pattern \""), std::string::npos) << refused;
  EXPECT_NE(failureText(checkPattern("(unclosed")), "");
}

// A pattern refused for its size keeps that kind through the evaluation that judged it.
TEST(DeriveNaming, PatternTooLargeIsTyped) {
  const struct {
    std::string Pattern;
    bool TooLarge;
  } cases[] = {
      {"[^@]{1,999}[^@]{1,999}[^@]{1,999}@", true},
      {"[a&&b]", false},
      {"(unclosed", false},
      {"^[A-Z]+$", false},  // accepted
  };
  for (const auto& c : cases) {
    Status checked = checkPattern(c.Pattern);
    // Only the pattern with three bounded repeats carries PatternTooLarge in its error. Other
    // refusals carry another kind, and an accepted pattern has no error.
    EXPECT_EQ(!checked && checked.error().find<PatternTooLarge>() != nullptr, c.TooLarge) << c.Pattern;
  }
  Status tooLarge = checkPattern("[^@]{1,999}[^@]{1,999}[^@]{1,999}@");
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message(), patternTooLarge());
}

TEST(DeriveNaming, PlaceVariables) {
  Place top = Place{}.child("status");
  EXPECT_FALSE(top.parent().has_value());
  EXPECT_EQ(writeJSON(top.variable()), R"({"var":"data.status"})");
  Place nested = Place{}.child("customer").child("name");
  EXPECT_EQ(writeJSON(*nested.parent()), R"({"var":"data.customer"})");
  // After elements(), ForEach holds the list's pointer, variables read from item, and pointer() is
  // relative to the element.
  Place entry = Place{}.child("lines").elements().child("sku");
  EXPECT_EQ(entry.ForEach, "/lines");
  EXPECT_EQ(writeJSON(*entry.parent()), R"({"var":"item"})");
  EXPECT_EQ(writeJSON(entry.variable()), R"({"var":"item.sku"})");
  EXPECT_EQ(entry.pointer(), "/sku");
  EXPECT_EQ(writeJSON(*entry.child("zip").parent()), R"({"var":"item.sku"})");
}

TEST(DeriveRepr, Values) {
  Value list = Value::list({numberValue("1"), Value::string("a"), Value(), Value::boolean(true), numberValue("2.5")});
  EXPECT_EQ(pyRepr(list), "[1, 'a', None, True, 2.5]");
  EXPECT_EQ(pyRepr(obj({{"k", Value::string("v")}})), "{'k': 'v'}");
  EXPECT_EQ(pyRepr(Value::object()), "{}");
  // Whole numbers keep every digit, even past 64 bits, while numbers written in exponent form
  // print as floats.
  EXPECT_EQ(pyRepr(numberValue("123456789012345678901234567890")), "123456789012345678901234567890");
  EXPECT_EQ(pyRepr(numberValue("1e2")), "100.0");
  EXPECT_EQ(pyRepr(numberValue("0.00001")), "1e-05");
  EXPECT_EQ(pyRepr(Value::boolean(false)), "False");
}

TEST(DeriveRepr, Strings) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"it's", "\"it's\""},
      {"a\"b", "'a\"b'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"tab\there\n\r", "'tab\\there\\n\\r'"},
      {"back\\slash", "'back\\\\slash'"},
      {"\xC2\xA0", "'\\xa0'"},
      {"\xE2\x80\x8B", "'\\u200b'"},
      {"\xC3\xA9", "'\xC3\xA9'"},
      {"\xC2\xAD", "'\\xad'"},
      {"\x01", "'\\x01'"},
      {"\xF3\xA0\x80\x81", "'\\U000e0001'"},
      {"\xFF", "'\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) EXPECT_EQ(reprString(c.In), c.Out) << c.In;
}

TEST(DeriveRepr, FloatText) {
  struct Case {
    double X;
    const char* Out;
  } cases[] = {
      {1e-4, "0.0001"}, {1e-5, "1e-05"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {1, "1.0"},       {-0.0, "-0.0"},  {123.25, "123.25"},           {1.2345e100, "1.2345e+100"},
      {1.5e-5, "1.5e-05"},
  };
  // Exponent form is used below 1e-4 and from 1e16, with at least two exponent digits, and whole
  // values keep ".0".
  for (const Case& c : cases) EXPECT_EQ(floatText(c.X), c.Out) << c.X;
  // wholeText drops a plus sign and leading zeros and turns -0 into 0. Text that is not whole, and
  // empty text, pass through unchanged.
  EXPECT_EQ(wholeText("007"), "7");
  EXPECT_EQ(wholeText("+12"), "12");
  EXPECT_EQ(wholeText("-0"), "0");
  EXPECT_EQ(wholeText("-0042"), "-42");
  EXPECT_EQ(wholeText("1.5"), "1.5");
  EXPECT_EQ(wholeText(""), "");
}

}  // namespace
}  // namespace pelg::derive
