// The path globs of include, exclude and features.

#include "analyze/glob.h"

#include <gtest/gtest.h>

namespace pelg::analyze {
namespace {

TEST(GlobTest, Table) {
  struct Case {
    const char* Pattern;
    const char* Path;
    bool Match;
  } cases[] = {
      {"src/**", "src", true},
      {"src/**", "src/a.ts", true},
      {"src/**", "src/x/b.ts", true},
      {"src/**", "lib/a.ts", false},
      {"**/*.ts", "a.ts", true},
      {"**/*.ts", "x/y/a.ts", true},
      {"**/*.ts", "x/y/a.tsx", false},
      {"*.ts", "a.ts", true},
      {"*.ts", "x/a.ts", false},
      {"**", "", true},
      {"**", "any/path/at/all", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"**/test/**", "pkg/test/unit/a.py", true},
      {"?.go", "a.go", true},
      {"?.go", "ab.go", false},
      {"?.go", "é.go", true},  // one character, two bytes
      {"[abc].js", "b.js", true},
      {"[a-c].js", "d.js", false},
      {"[^a-c].js", "d.js", true},
      {"[^a-c].js", "a.js", false},
      {"[]a].js", "a.js", false},  // malformed: an empty class
      {"[a-].js", "a.js", false},  // malformed: a range without its end
      {"[ab.js", "a.js", false},   // malformed: no closing bracket
      {"src/[ab.js", "lib/x", false},
      {"a\\b", "a\\b", true},  // a backslash is an ordinary character
      {"a//b", "a//b", true},  // empty segments are kept
      {"a//b", "a/b", false},
      {"*", "", true},
      {"*/", "src/", true},
      {"*.test.*", "order.test.ts", true},
      {"**/*", "a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob(c.Pattern, c.Path), c.Match) << c.Pattern << " ~ " << c.Path;
}

}  // namespace
}  // namespace pelg::analyze
