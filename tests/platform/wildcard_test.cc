// Path globs in both dialects: where they agree, and the backslash and the
// stray "]" where they differ.

#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace pelg::wildcard {
namespace {

constexpr Syntax kEscaping{.BackslashEscapes = true, .StrayBracketIsLiteral = true};
constexpr Syntax kPlain{.BackslashEscapes = false, .StrayBracketIsLiteral = false};

TEST(Wildcard, MatchesPathsInEitherDialect) {
  struct Case {
    const char* Pattern;
    const char* Path;
    bool Escaping;  // with backslash escapes and a literal stray "]"
    bool Plain;     // without either
  };
  const Case cases[] = {
      {"**", "", true, true},
      {"**", "a/b/c", true, true},
      {"rules/**/*.yaml", "rules/x.yaml", true, true},
      {"rules/**/*.yaml", "rules/a/b/x.yaml", true, true},
      {"rules/**/*.yaml", "other/x.yaml", false, false},
      {"a/**/**/b", "a/b", true, true},
      {"*", "a/b", false, false},  // one element never spans a "/"
      {"a//b", "a//b", true, true},
      {"a/", "a", false, false},
      {"?", "é", true, true},  // by code point, not byte
      {"??", "é", false, false},
      {"[a-c]x", "bx", true, true},
      {"[^a-c]x", "bx", false, false},
      {"[^a-c]x", "dx", true, true},
      {"[é-ê]", "ê", true, true},
      {"*a*b", "xxaxxbxxb", true, true},
      {"[]", "]", false, false},     // empty class: malformed
      {"[a", "a", false, false},     // unclosed
      {"[a-]", "a", false, false},   // a range needs its end
      {"[-a]", "-", false, false},   // a bare "-" opens nothing
      {"a/[z/**", "a/b/c", false, false},  // one malformed element spoils the pattern
      // The dialects part here.
      {"\\*", "*", true, false},
      {"\\*", "\\x", false, true},
      {"a\\", "a\\", false, true},  // a trailing escape is malformed
      {"[\\]]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"a]", "a]", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchPath(c.Pattern, c.Path, kEscaping), c.Escaping) << c.Pattern << " ~ " << c.Path;
    EXPECT_EQ(matchPath(c.Pattern, c.Path, kPlain), c.Plain) << c.Pattern << " ~ " << c.Path;
  }
}

// Many "**" against a long path: a table, not a recursion that doubles with each.
TEST(Wildcard, ManyDoubleStarsStayCheap) {
  std::string pattern, path;
  for (int i = 0; i < 200; ++i) pattern += "**/";
  pattern += "z";
  for (int i = 0; i < 200; ++i) path += "a/";
  path += "y";
  EXPECT_FALSE(matchPath(pattern, path, kEscaping));
  EXPECT_TRUE(matchPath(pattern, path + "/z", kPlain));
}

}  // namespace
}  // namespace pelg::wildcard
