#include "values/yaml_string.h"

#include <gtest/gtest.h>

#include <string>

namespace pelg {
namespace {

// The three kinds of file the program writes YAML strings into.
constexpr YAMLQuoting kScaffold{YAMLPlain::SimpleWords, YAMLEscapes::Controls};
constexpr YAMLQuoting kDerived{YAMLPlain::Unambiguous, YAMLEscapes::ControlsNbspAndAstral};
constexpr YAMLQuoting kAgent{YAMLPlain::Never, YAMLEscapes::QuoteAndBackslash};

TEST(YAMLString, EachQuotingWritesItsOwnForm) {
  const struct {
    std::string Text;
    std::string Scaffold;
    std::string Derived;
    std::string Agent;
  } cases[] = {
      // Plain where the rule lets it be.
      {"my-shop", "my-shop", "my-shop", "\"my-shop\""},
      {"Acme Shop 2.0", "Acme Shop 2.0", "Acme Shop 2.0", "\"Acme Shop 2.0\""},
      {"two  blanks", "two  blanks", "\"two  blanks\"", "\"two  blanks\""},
      {"O'Brien", "\"O'Brien\"", "O'Brien", "\"O'Brien\""},
      {"$ref", "\"$ref\"", "$ref", "\"$ref\""},
      {"/components/schemas/Order", "\"/components/schemas/Order\"", "/components/schemas/Order",
       "\"/components/schemas/Order\""},
      {"", "\"\"", "\"\"", "\"\""},
      // Words a reader takes for booleans and null: the scaffold quotes them in any case.
      {"yes", "\"yes\"", "\"yes\"", "\"yes\""},
      {"On", "\"On\"", "\"On\"", "\"On\""},
      {"YeS", "\"YeS\"", "YeS", "\"YeS\""},
      {"N", "\"N\"", "N", "\"N\""},
      {"null", "\"null\"", "\"null\"", "\"null\""},
      {"no", "\"no\"", "\"no\"", "\"no\""},
      {"Off", "\"Off\"", "\"Off\"", "\"Off\""},
      {"TRUE", "\"TRUE\"", "\"TRUE\"", "\"TRUE\""},
      {"False", "\"False\"", "\"False\"", "\"False\""},
      {"Nope", "Nope", "Nope", "\"Nope\""},
      {"offs", "offs", "offs", "\"offs\""},
      {"falsey", "falsey", "falsey", "\"falsey\""},
      {"~", "\"~\"", "\"~\"", "\"~\""},
      // Texts that read as numbers or timestamps, or as a version.
      {"42", "\"42\"", "\"42\"", "\"42\""},
      {"0x1F", "\"0x1F\"", "\"0x1F\"", "\"0x1F\""},
      {"1_000", "\"1_000\"", "\"1_000\"", "\"1_000\""},
      {"2024-01-31", "\"2024-01-31\"", "\"2024-01-31\"", "\"2024-01-31\""},
      {"12:30", "\"12:30\"", "\"12:30\"", "\"12:30\""},
      {"1.0.0", "\"1.0.0\"", "1.0.0", "\"1.0.0\""},
      // Indicators and blanks at either end.
      {"shop: main", "\"shop: main\"", "\"shop: main\"", "\"shop: main\""},
      {"a #b", "\"a #b\"", "\"a #b\"", "\"a #b\""},
      {" lead", "\" lead\"", "\" lead\"", "\" lead\""},
      {"trail ", "\"trail \"", "\"trail \"", "\"trail \""},
      // Escapes.
      {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\"", "\"back\\\\slash \\\"q\\\"\"", "\"back\\\\slash \\\"q\\\"\""},
      {"two\nlines\r\ttab", "\"two\\nlines\\r\\ttab\"", "\"two\\nlines\\r\\ttab\"", "\"two\nlines\r\ttab\""},
      {"bell\x07" "del\x7F", "\"bell\\x07del\\x7F\"", "\"bell\\x07del\\x7F\"", "\"bell\x07" "del\x7F\""},
      {std::string("nul\0", 4), "\"nul\\x00\"", "\"nul\\x00\"", std::string("\"nul\0\"", 6)},
      {"\xC2\x85", "\"\\x85\"", "\"\\x85\"", "\"\xC2\x85\""},
      {"\xE2\x80\xA8", "\"\\u2028\"", "\"\\u2028\"", "\"\xE2\x80\xA8\""},
      {"\xEF\xBB\xBF\xEF\xBF\xBF", "\"\\uFEFF\\uFFFF\"", "\"\\uFEFF\\uFFFF\"", "\"\xEF\xBB\xBF\xEF\xBF\xBF\""},
      // Beyond ASCII: the derived form escapes the no-break space and what lies beyond U+FFFF.
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
      {"\xC2\xA0", "\"\xC2\xA0\"", "\"\\xA0\"", "\"\xC2\xA0\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\\U0001F600\"", "\"\xF0\x9F\x98\x80\""},
      // A byte that is not UTF-8, and U+FFFD itself.
      {"bad\xFF", "\"bad\\uFFFD\"", "\"bad\xEF\xBF\xBD\"", "\"bad\xFF\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yamlText(c.Text, kScaffold), c.Scaffold) << c.Text;
    EXPECT_EQ(yamlText(c.Text, kDerived), c.Derived) << c.Text;
    EXPECT_EQ(yamlText(c.Text, kAgent), c.Agent) << c.Text;
  }
}

TEST(YAMLString, PlainAndQuotedAreChosenApart) {
  EXPECT_FALSE(isYAMLPlain("word", YAMLPlain::Never));
  EXPECT_TRUE(isYAMLPlain("word", YAMLPlain::SimpleWords));
  EXPECT_TRUE(isYAMLPlain("word", YAMLPlain::Unambiguous));
  // A plain-looking text is still quoted in full when asked.
  EXPECT_EQ(yamlQuoted("word", YAMLEscapes::Controls), "\"word\"");
}

}  // namespace
}  // namespace pelg
