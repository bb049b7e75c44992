// Linking hits to rulesets and to each other across language families.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/report.h"

namespace pelg::analyze {
namespace {

Hit hit(std::string file, int64_t line, std::string language, std::string name, std::string value,
        std::string library = "threshold") {
  Hit h;
  h.File = std::move(file);
  h.Line = line;
  h.Language = std::move(language);
  h.Library = std::move(library);
  h.Name = std::move(name);
  h.Op = value.empty() ? "" : "<=";
  h.Value = std::move(value);
  return h;
}

Report linked(std::vector<Hit> hits, const KnownNames& known = {}) {
  Report r;
  r.Hits = std::move(hits);
  r.link(known);
  return r;
}

// "quantity" and "order.quantity" both reduce to the key "quantity", and java and ts are counted
// as different families, so the two hits make one candidate with one site each, listed in the
// order of the hits.
TEST(LinkTest, OneConceptInTwoFamilies) {
  Report r = linked({hit("Order.java", 3, "java", "quantity", "100"), hit("order.ts", 1, "ts", "order.quantity", "100")});
  ASSERT_EQ(r.Candidates.size(), 1u);
  const Candidate& c = r.Candidates[0];
  EXPECT_EQ(c.Key, "quantity");
  EXPECT_EQ(c.Languages, (std::vector<std::string>{"java", "ts"}));
  EXPECT_EQ(c.Values, std::vector<std::string>{"100"});
  EXPECT_FALSE(c.Drift);
  ASSERT_EQ(c.Sites.size(), 2u);
  EXPECT_EQ(c.Sites[0].File, "Order.java");
  EXPECT_EQ(c.Sites[1].Name, "order.quantity");

  // Java now has only 50 and TypeScript only 100, so no value is shared by both languages and
  // Drift is set; "100" sorts before "50" because '1' comes before '5'.
  r = linked({hit("Order.java", 3, "java", "quantity", "50"), hit("order.ts", 1, "ts", "order.quantity", "100")});
  EXPECT_EQ(r.Candidates[0].Values, (std::vector<std::string>{"100", "50"}));  // text order
  EXPECT_TRUE(r.Candidates[0].Drift);
}

// Each pair in ts and js, vue and html, java and kt, or cs and razor counts as one family and
// gives no candidate, as does py twice; only pairs from two families give one.
TEST(LinkTest, FamiliesDecideWhatCounts) {
  struct Case {
    std::vector<std::string> Languages;
    size_t Candidates;
  } cases[] = {
      {{"ts", "js"}, 0},      {{"vue", "html"}, 0},   {{"java", "kt"}, 0}, {{"cs", "razor"}, 0},
      {{"java", "py"}, 1},    {{"go", "rs"}, 1},      {{"ts", "kt"}, 1},   {{"py", "py"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Hit> hits;
    // Every hit has the name "limitTotal" and the value "5", so the languages are the only thing
    // that changes the candidate count.
    for (size_t i = 0; i < c.Languages.size(); ++i) hits.push_back(hit("f" + std::to_string(i), 1, c.Languages[i], "limitTotal", "5"));
    EXPECT_EQ(linked(hits).Candidates.size(), c.Candidates) << c.Languages[0] << "+" << c.Languages[1];
  }
}

// Go holds both 5 and 10, so it shares a value with py and with rb, but py (5) and rb (10) share
// nothing; that one pair is enough for Drift, and Languages comes out sorted.
TEST(LinkTest, DriftWhenAnyTwoFamiliesShareNothing) {
  Report r = linked({hit("a.py", 1, "py", "total", "5"), hit("b.go", 1, "go", "total", "5"),
                     hit("b.go", 2, "go", "total", "10"), hit("c.rb", 1, "rb", "total", "10")});
  ASSERT_EQ(r.Candidates.size(), 1u);
  EXPECT_TRUE(r.Candidates[0].Drift);
  EXPECT_EQ(r.Candidates[0].Languages, (std::vector<std::string>{"go", "py", "rb"}));
  // "10" and "10.0" are different values.
  r = linked({hit("a.py", 1, "py", "total", "10"), hit("b.go", 1, "go", "total", "10.0")});
  EXPECT_TRUE(r.Candidates[0].Drift);
}

TEST(LinkTest, ReducedKeysCoverageAndSites) {
  // The known name "quantity" maps to the ruleset "orders.base"; "orderQuantity", "quantity" and
  // "maxQuantity" are all expected to reduce to that key.
  KnownNames known = {{"quantity", "orders.base"}};
  Report r = linked({hit("a.py", 1, "py", "orderQuantity", "5"), hit("b.ts", 1, "ts", "quantity", "5"),
                     // Two libraries on one line give one site.
                     hit("b.ts", 2, "ts", "quantity", "5", "named-limit"), hit("b.ts", 2, "ts", "quantity", "5", "threshold"),
                     // No value: never a site, but still covered.
                     hit("c.java", 1, "java", "maxQuantity", ""),
                     // An empty key is never linked.
                     hit("d.go", 1, "go", "max", "7")},
                    known);
  // The first five hits reduce to "quantity", the valueless one included, so each is covered; the
  // sixth, "max", reduces to an empty key and stays uncovered.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r.Hits[i].CoveredBy, "orders.base") << i;
  EXPECT_EQ(r.Hits[5].CoveredBy, "");
  ASSERT_EQ(r.Candidates.size(), 1u);
  EXPECT_EQ(r.Candidates[0].Key, "quantity");
  EXPECT_EQ(r.Candidates[0].CoveredBy, "orders.base");
  // Three sites: a.py:1, b.ts:1, and b.ts:2 once for its two libraries; c.java:1 has no value.
  EXPECT_EQ(r.Candidates[0].Sites.size(), 3u);
}

// alpha has 1 in both languages, while beta (2 against 9) and gamma (3 against 9) drift, so beta
// and gamma lead in key order and alpha follows.
TEST(LinkTest, DriftingCandidatesComeFirstThenByKey) {
  Report r = linked({hit("a.py", 1, "py", "alpha", "1"), hit("a.py", 2, "py", "beta", "2"), hit("a.py", 3, "py", "gamma", "3"),
                     hit("b.go", 1, "go", "alpha", "1"), hit("b.go", 2, "go", "beta", "9"), hit("b.go", 3, "go", "gamma", "9")});
  std::vector<std::string> keys;
  // A "!" after each drifting key lets one vector comparison check both the order and the Drift
  // flags.
  for (const Candidate& c : r.Candidates) keys.push_back(c.Key + (c.Drift ? "!" : ""));
  EXPECT_EQ(keys, (std::vector<std::string>{"beta!", "gamma!", "alpha"}));
}

}  // namespace
}  // namespace pelg::analyze
