#include "platform/quote.h"

#include <gtest/gtest.h>

namespace pelg {
namespace {

TEST(Quote, EscapesLikeTheMessageForm) {
  const struct {
    std::string Text;
    std::string Want;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xFF" "a\xE2\x82", "\"\\xffa\\xe2\\x82\""},   // invalid bytes one by one
      {"\xC2\x85", "\"\\u0085\""},                     // a C1 control
      {"\xE2\x80\x8B", "\"\\u200b\""},                 // a format character
      {"\xE2\x80\xAE", "\"\\u202e\""},                 // a bidirectional override
      {"\xE2\x81\xA6", "\"\\u2066\""},                 // a bidirectional isolate
      {"\xE2\x80\x8F", "\"\\u200f\""},                 // a right-to-left mark
      {"\xEE\x80\x80", "\"\\ue000\""},                 // private use
      {"\xF4\x8F\xBF\xBF", "\"\\U0010ffff\""},         // unassigned
      {"\xC2\xA0", "\"\xC2\xA0\""},                    // no-break space prints
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.Text), c.Want) << c.Text;
}

}  // namespace
}  // namespace pelg
