/*
 * Checks that reading a JSON array an element at a time, with batchElementCount and
 * eachBatchElement, accepts the same texts whole parsing reads as a list, and yields the same
 * elements. It also checks that the walk stops when its callback says so.
 */
#include "mcp/batch_elements.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "values/json.h"

namespace pelg::mcp {
namespace {

/// The elements as batchElementCount counts them and eachBatchElement gives them.
std::optional<std::vector<std::string>> elementsOfBatch(const std::string& text) {
  std::optional<size_t> count = batchElementCount(text);
  if (!count) return std::nullopt;
  std::vector<std::string> out;
  eachBatchElement(text, [&out](std::string_view element) {
    out.emplace_back(element);
    return true;
  });
  // The count and the walk must agree; a mismatch fails the test but the elements are still
  // returned.
  EXPECT_EQ(out.size(), *count) << text;
  return out;
}

// Read an element at a time, a batch is judged as reading it whole judges it.
TEST(BatchElements, AgreeWithReadingTheWholeArray) {
  // kMaxJSONDepth - 1 nested lists: one more "[" reaches the limit and is accepted, two exceed it
  // and are listed as rejected.
  std::string deepest = std::string(kMaxJSONDepth - 1, '[') + std::string(kMaxJSONDepth - 1, ']');
  const std::vector<std::string> texts = {
      "[]", "[ ]", "[1]", " [1] \r\n", "[1,2 , 3]", R"(["a,]",{"b":[1,{"c":"]"}]}])", R"(["\"",2])",
      R"(["\\",3])", "[[],{}]", "[" + deepest + "]",
      // Each of these is no JSON array.
      "[", "[1", "[1,", "[1,]", "[,1]", "[1 2]", "[1]x", "[1]]", "[{]", "[1}", "[}]", R"(["a])", R"(["a\"])",
      "[[" + deepest + "]]", "[\"\xff\"]", "[{\"a\":}]", "[tru]", "{}",
  };
  for (const std::string& text : texts) {
    Result<Value> whole = ParseJSON(text);
    std::optional<std::vector<std::string>> elements = elementsOfBatch(text);
    // Text holding byte 0xff must be refused however ParseJSON judges it.
    ASSERT_EQ(elements.has_value(), whole.ok() && whole->isList() && text.find('\xff') == std::string::npos) << text;
    if (!elements) continue;
    const List& items = *whole->asList();
    ASSERT_EQ(elements->size(), items.size()) << text;
    // Each element's text is parsed and rewritten, so spacing does not count.
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(writeJSON(*ParseJSON((*elements)[i])), writeJSON(items[i])) << text;
  }
}

TEST(BatchElements, StopWhenTold) {
  std::vector<std::string> seen;
  eachBatchElement("[1, 2, 3]", [&seen](std::string_view element) {
    seen.emplace_back(element);
    // False after the second element ends the walk before "3".
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace pelg::mcp
