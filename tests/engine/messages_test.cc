/*
 * Tests the message layer. localeChain builds the list of catalog tags to try, from a default tag
 * and a requested tag. MessageLookup searches the catalogs along that chain and takes the most
 * specific tag that holds a string for the key. fill replaces {name} placeholders with values from
 * an argument object.
 */
#include "engine/messages.h"

#include <gtest/gtest.h>

#include "eval_support.h"

namespace pelg {
namespace {

using testing::json;
using Chain = std::vector<std::string>;

TEST(LocaleChain, PrefixesAtEachHyphenThenTheTag) {
  // The default comes first, then the tag cut before each hyphen, then the whole tag.
  EXPECT_EQ(localeChain("en", "fr-CA-x-a", 20), (Chain{"en", "fr", "fr-CA", "fr-CA-x", "fr-CA-x-a"}));
  // Empty segments are not skipped, so the prefix ending at the second hyphen, "fr-", is a step of
  // its own.
  EXPECT_EQ(localeChain("en", "fr--CA", 20), (Chain{"en", "fr", "fr-", "fr--CA"}));
  EXPECT_EQ(localeChain("en", "", 20), (Chain{"en"}));
  EXPECT_EQ(localeChain("", "de", 2), (Chain{"", "de"}));
}

TEST(LocaleChain, NoTagLongerThanTheLongestCatalogTag) {
  // The third argument caps tag length: with 5, "fr-CA" (5 characters) stays, while "fr-CA-x" (7)
  // and longer are dropped.
  EXPECT_EQ(localeChain("en", "fr-CA-x-a", 5), (Chain{"en", "fr", "fr-CA"}));
  EXPECT_EQ(localeChain("en", "fr-CA", 2), (Chain{"en", "fr"}));
  EXPECT_EQ(localeChain("en", "fr-CA", 0), (Chain{"en"}));
  std::string huge = "a" + std::string(1 << 20, '-');
  // With a cap of 3, only three prefixes follow the default, however long the tag is.
  EXPECT_EQ(localeChain("en", huge, 3), (Chain{"en", "a", "a-", "a--"}));
}

TEST(MessageLookup, MostSpecificTagWinsThenDefaultThenKey) {
  ObjectPtr catalogs = json(R"({"en":{"k":"english","only":"en only","bad":1},"fr":{"k":"french","bad":2}})").asObjectPtr();
  MessageLookup fr(catalogs, "en", "fr-CA");
  // The chain is en, fr, fr-CA and there is no fr-CA catalog, so fr answers before en.
  EXPECT_EQ(fr.message("k"), "french");
  EXPECT_EQ(fr.message("only"), "en only");
  // A key found in no catalog comes back as the key itself.
  EXPECT_EQ(fr.message("missing.key"), "missing.key");
  EXPECT_EQ(fr.message("bad"), "bad");  // entries that are no string are passed over
  MessageLookup de(catalogs, "en", "de");
  EXPECT_EQ(de.message("k"), "english");
  // With no catalogs at all, every lookup falls back to the key.
  MessageLookup none(nullptr, "en", "fr");
  EXPECT_EQ(none.message("k"), "k");
}

TEST(Fill, ReplacesKnownPlaceholdersAndKeepsTheRest) {
  ObjectPtr args = json(R"({"limit":5000,"nothing":null,"list":[1,"a"],"a_1":true})").asObjectPtr();
  // Placeholders with no argument stay as written.
  EXPECT_EQ(fill("At most {limit} for {who}.", *args), "At most 5000 for {who}.");
  // A null argument fills in as nothing.
  EXPECT_EQ(fill("[{nothing}]", *args), "[]");
  // A list argument is joined with ", ".
  EXPECT_EQ(fill("{list}", *args), "1, a");
  // In "{{a_1}}" the inner placeholder is replaced and the outer braces are kept.
  EXPECT_EQ(fill("{a-b} {} {{a_1}} }{", *args), "{a-b} {} {true} }{");
  EXPECT_EQ(fill("no braces", *args), "no braces");
}

}  // namespace
}  // namespace pelg
