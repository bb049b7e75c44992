#include "values/json_writer.h"

#include <gtest/gtest.h>

#include "values/json.h"

namespace pelg {
namespace {

Value parsedForWriting(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// The styles combine freely: each case turns one option on against the same kinds of input.
TEST(JSONWriter, EachOptionChangesOnlyWhatItNames) {
  const JSONStyle sorted{.Order = MemberOrder::Sorted};
  const JSONStyle plain{.Numbers = NumberForm::Plain};
  const JSONStyle normalized{.Normalize = true};
  const JSONStyle standard{.Escaping = Escaping::Standard};
  const JSONStyle indented{.Indent = "  "};
  const struct {
    const char* Name;
    const JSONStyle& Style;
    const char* Text;
    const char* Want;
  } cases[] = {
      {"kept order", json_styles::kCompact, R"({"b":1,"a":{"d":2,"c":3}})", R"({"b":1,"a":{"d":2,"c":3}})"},
      {"sorted at every level", sorted, R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
      // U+FF61 sorts after U+1F600 by code points, before it by UTF-16 units.
      {"sorted by UTF-16 units", sorted, "{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2}",
       "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}"},
      {"numbers as stored", json_styles::kCompact, "[1.50,1e2,-0]", "[1.50,1e2,-0]"},
      {"plain numbers", plain, "[1.50,1e2,-0]", "[1.5,100,0]"},
      {"normal numbers", normalized, "[1.50,1e2,1e21]", "[1.5,100,1e+21]"},
      {"minimal escaping", json_styles::kCompact, R"(["<a&b>\b\f\u0001\u2028"])",
       "[\"<a&b>\\b\\f\\u0001\xE2\x80\xA8\"]"},
      {"standard escaping", standard, R"(["<a&b>\b\f\u0001\u2028"])",
       R"(["\u003ca\u0026b\u003e\u0008\u000c\u0001\u2028"])"},
      {"indent", indented, R"({"a":[1,{}],"b":[]})", "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}"},
      {"tool results", json_styles::kToolResult, R"({"z":"<","a":[1]})",
       "{\n  \"a\": [\n    1\n  ],\n  \"z\": \"\\u003c\"\n}"},
  };
  for (const auto& c : cases) {
    Result<std::string> written = toJSON(parsedForWriting(c.Text), c.Style);
    ASSERT_TRUE(written.ok()) << c.Name;
    EXPECT_EQ(*written, c.Want) << c.Name;
  }
}

TEST(JSONWriter, InvalidUTF8IsReplacedWhereAsked) {
  // A stray continuation byte, a truncated sequence, an overlong form, and a
  // valid U+FFFD that stays as it is; names are written like values.
  const std::string text = "a\x80" "b\xE2\x82" "c\xC0\xAF\xEF\xBF\xBD";
  ObjectPtr o = Object::make();
  o->Set(text, Value::string(text));
  const Value value(o);
  const std::string replaced = R"(a\ufffdb\ufffd\ufffdc\ufffd\ufffd)" "\xEF\xBF\xBD";
  const std::string want = "{\"" + replaced + "\":\"" + replaced + "\"}";

  EXPECT_EQ(*toJSON(value, JSONStyle{.ReplaceInvalidUTF8 = true}), want);
  EXPECT_EQ(*toJSON(value, JSONStyle{.Escaping = Escaping::Standard}), want);
  // Without the option the bytes are copied: canonical text and checksums keep them.
  EXPECT_EQ(*toJSON(value, json_styles::kCompact), "{\"" + text + "\":\"" + text + "\"}");

  // The word-at-a-time scan must not skip a bad byte deep inside long ASCII runs.
  std::string longText(20, 'x');
  longText += '\xFF';
  longText += std::string(20, 'y');
  std::string out;
  appendJSONString(out, longText, JSONStyle{.ReplaceInvalidUTF8 = true});
  EXPECT_EQ(out, "\"" + std::string(20, 'x') + "\\ufffd" + std::string(20, 'y') + "\"");
}

// Escapes byte by byte, as the writer's minimal escaping does (a byte from
// 0x80 on stands alone here, so it is never valid UTF-8).
std::string escapedByteByByte(std::string_view s, bool replaceInvalid) {
  std::string out = "\"";
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (b < 0x20) out += std::string("\\u00") + "0123456789abcdef"[b >> 4] + "0123456789abcdef"[b & 0xF];
    else if (b >= 0x80 && replaceInvalid) out += "\\ufffd";
    else out += c;
  }
  return out + "\"";
}

TEST(JSONWriter, FindsTheFirstByteToEscapeWhereverItLies) {
  // Every length up to three words, the byte that needs more than a copy at
  // every place (or nowhere), and a stop byte just past the end of the text,
  // which must not be read as part of it.
  for (char stop : {'"', '\\', '\n', '\x01', '\x1f', '\x80'}) {
    for (size_t size = 0; size <= 24; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        std::string buffer(size, ' ');
        // Plain bytes next to those that stop a run, in every place of a word.
        constexpr std::string_view kPlain = " !#[]~\x7f" "a";
        for (size_t i = 0; i < size; ++i) buffer[i] = kPlain[i % kPlain.size()];
        if (at < size) buffer[at] = stop;
        buffer += '"';
        std::string_view text(buffer.data(), size);
        for (bool replace : {false, true}) {
          std::string out;
          appendJSONString(out, text, JSONStyle{.ReplaceInvalidUTF8 = replace});
          EXPECT_EQ(out, escapedByteByByte(text, replace)) << size << " " << at << " " << int(stop);
          // The reader finds the same end of each run in what was written.
          Result<Value> back = ParseJSON(out);
          ASSERT_TRUE(back.ok()) << out;
          if (!replace || stop != '\x80' || at == size) {
            EXPECT_EQ(back->asString(), text) << out;
          }
        }
      }
    }
  }
}

TEST(JSONWriter, NormalizingFailsAsNormalizeDoes) {
  std::string out;
  Status written = appendJSON(out, parsedForWriting("[1e400]"), JSONStyle{.Normalize = true});
  ASSERT_FALSE(written.ok());
  // Without normalizing the same value is written as stored.
  EXPECT_EQ(*toJSON(parsedForWriting("[1e400]"), json_styles::kCompact), "[1e400]");
  // A null object reference is null when normalizing, {} when not.
  EXPECT_EQ(*toJSON(Value(ObjectPtr()), JSONStyle{.Normalize = true}), "null");
  EXPECT_EQ(*toJSON(Value(ObjectPtr()), json_styles::kCompact), "{}");
}

TEST(JSONWriter, StopsNearTheLimitOnSharedLists) {
  // One list shared a thousand times over, ten levels deep: the full text is
  // astronomically long, the cut one is not.
  Value v = parsedForWriting("[1,2,3]");
  for (int i = 0; i < 10; ++i) {
    auto list = std::make_shared<List>(1000, v);
    v = Value(std::move(list));
  }
  std::string out;
  (void)appendJSON(out, v, JSONStyle{.Limit = 64});
  EXPECT_GE(out.size(), 64u);
  EXPECT_LT(out.size(), 128u);
}

}  // namespace
}  // namespace pelg
