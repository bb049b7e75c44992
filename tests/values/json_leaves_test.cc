// Numbers the reader makes from the parts it scanned must be the values
// numberText makes of the same text, and a leaf written alone must be the text
// it has inside a list.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "values/json.h"
#include "values/json_writer.h"

namespace pelg {
namespace {

TEST(ParseJSON, NumbersAreTheValuesNumberTextMakes) {
  // Short forms and their edges: 19 and 20 digits, leading zeros cut short by
  // the grammar, exponents, a negative zero, fractions with trailing zeros.
  const std::vector<std::string> literals = {
      "0",    "-0",    "7",     "-7",   "0.5",   "-0.05",  "1.50",  "150.5",
      "1e2",  "1E-2",  "2.5e+3", "9999999999999999999", "18446744073709551615",
      "18446744073709551616", "0.0000001", "1234567890.123456789", "-1234567890123456789"};
  for (const std::string& text : literals) {
    for (bool normalizing : {false, true}) {
      Result<Value> read = normalizing ? ParseNormalizedJSON("[" + text + "]") : ParseJSON("[" + text + "]");
      ASSERT_TRUE(read.ok()) << text;
      const Value& got = (*read->asList())[0];
      Value expected = normalizing ? Value::numberText(*number(text)) : Value::numberText(text);
      EXPECT_TRUE(got.sameNumberText(expected)) << text << " read as " << got.asNumberText();
      EXPECT_EQ(got.shortNumber() != nullptr, expected.shortNumber() != nullptr) << text;
      EXPECT_EQ(got.spelledShortNumber() != nullptr, expected.spelledShortNumber() != nullptr) << text;
      if (got.shortNumber() != nullptr && expected.shortNumber() != nullptr) {
        EXPECT_EQ(got.shortNumber()->Coefficient, expected.shortNumber()->Coefficient) << text;
        EXPECT_EQ(got.shortNumber()->Fraction, expected.shortNumber()->Fraction) << text;
        EXPECT_EQ(got.shortNumber()->Negative, expected.shortNumber()->Negative) << text;
      }
    }
  }
  // A leading zero ends a literal: what follows is an error, not a digit of it.
  EXPECT_FALSE(ParseJSON("[01]").ok());
  EXPECT_FALSE(ParseJSON("-01").ok());
}

TEST(JSONWriter, ALeafAloneIsWrittenAsInsideAList) {
  const std::vector<Value> leaves = {
      Value(),
      Value::boolean(true),
      Value::boolean(false),
      Value::string(""),
      Value::string("plain text of more than eight bytes"),
      Value::string("tab\there \"quoted\" \xC3\xA9 \xFF"),
      Value::numberText("150.50"),
      Value::numberText("1e2"),
      Value::numberText("-0"),
      Value(Decimal(true, 12345, -2)),
  };
  const std::vector<JSONStyle> styles = {json_styles::kCompact, json_styles::kProtocol, json_styles::kCanonical,
                                         json_styles::kRecord, JSONStyle{.Normalize = true}};
  for (const Value& leaf : leaves) {
    for (const JSONStyle& style : styles) {
      std::string inList;
      ASSERT_TRUE(appendJSON(inList, Value::list({leaf}), style).ok());
      std::string alone = "[";
      ASSERT_TRUE(appendJSON(alone, leaf, style).ok());
      alone += "]";
      // The record style indents the list's item; the leaf itself is the same.
      if (!style.Indent.empty()) inList.erase(std::remove(inList.begin(), inList.end(), '\n'), inList.end());
      if (!style.Indent.empty()) inList.erase(1, style.Indent.size());
      EXPECT_EQ(alone, inList) << writeJSON(leaf);
    }
  }
}

}  // namespace
}  // namespace pelg
