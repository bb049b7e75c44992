#include "model/pattern_automaton.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "model/pattern.h"
#include "model/pattern_program.h"

namespace pelg {
namespace {

// Every text of up to `length` bytes over the alphabet.
std::vector<std::string> textsOver(const std::string& alphabet, size_t length) {
  std::vector<std::string> texts = {""};
  for (size_t from = 0, size = 0; size < length; ++size) {
    size_t to = texts.size();
    for (size_t i = from; i < to; ++i) {
      for (char c : alphabet) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  return texts;
}

struct AutomatonCase {
  std::string Pattern;
  bool Read;  // whether the pattern has an automaton
};

// The automaton answers as the engine does for every short text over the
// characters the patterns name and a few others (a multi-byte character's
// bytes among them), and long texts of the ruleset schema's names besides.
TEST(PatternAutomatonTest, MatchesAsTheEngineDoes) {
  const std::vector<AutomatonCase> cases = {
    {"^[a-z](?:[a-z0-9-]|\\.[a-z0-9])*$", true},
    {"^[A-Z][A-Z0-9]*-[A-Z0-9](?:[A-Z0-9]|-[A-Z0-9])*$", true},
    {"^/[A-Za-z0-9_-](?:[A-Za-z0-9_-]|/[A-Za-z0-9_-])*$", true},
    {"^(data|original|item)(?:\\.[A-Za-z0-9_-](?:[A-Za-z0-9_-]|\\.[A-Za-z0-9_-])*)?$", true},
    {"^1\\.\\d+\\.\\d+$", true},
    {"^\\d+\\.\\d+\\.\\d+(-[0-9A-Za-z.-]+)?$", true},
    {"^\\^?\\d+\\.\\d$", true},
    {"^P(?:\\d+Y(?:\\d+M)?|T\\d+S)$", true},
    {"^(?:a|)b?$", true},
    {"^()$", true},
    {"^$", true},
    {"^[-a]x[a-]$", true},
    {"^a\\\\$", true},
    {"^[.$^|]+$", true},
    {"^(?:ab)*(?:a|b)+$", true},
    // More sets of positions than the table holds: matched through the positions.
    {"^(?:a|b)*a(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)$", true},
    {"^x-", false},
    {"^a\\$", false},
    {"a$", false},
    {"^a.$", false},
    {"^[^a]$", false},
    {"^a{2}$", false},
    {"^\\w$", false},
    {"^a$|^b$", false},
    {"^a|b$", false},
    {"^(?:a)|b$", false},
    {"^\xC3\xA9$", false},
  };
  std::vector<std::string> texts = textsOver("aAbz0-./\\$^P1.T9\xC3", 3);
  for (const char* text : {"entity29.field0.required", "GEN-ENTITY29-001", "/field0/items", "data.field0",
                           "data..a", "1.22.333", "1.2.3-rc.1", "P1Y2M", "ababab", "a-b-", "/a//b",
                           "bbbbabbbbbbbb", "bbbbbabbbbbbbb", "abababababab", "aaaaaaaaaaaaaaaab"}) {
    texts.emplace_back(text);
  }
  for (const AutomatonCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    std::optional<PatternAutomaton> automaton = PatternAutomaton::read(c.Pattern);
    ASSERT_EQ(automaton.has_value(), c.Read);
    if (!automaton) continue;
    Result<CompiledPattern> compiled = compilePattern(c.Pattern);
    ASSERT_TRUE(compiled) << compiled.error().message();
    for (const std::string& text : texts) {
      EXPECT_EQ(automaton->matches(text), RE2::PartialMatch(text, **compiled)) << text;
    }
  }
}

}  // namespace
}  // namespace pelg
