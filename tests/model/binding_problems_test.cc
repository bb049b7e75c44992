// The OpenAPI bindings against the documents they name, read from a table of
// documents in place of files.

#include "model/binding_problems.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "binding_fixture.h"
#include "values/json.h"

namespace pelg {
namespace {

// BindingTest keeps its documents in a map keyed by name, in place of files. problems() parses the
// ruleset and runs bindingProblems with a reader over that map. It also checks that every problem
// has code BINDING_MISMATCH and no rule, so the tests compare only the messages.
class BindingTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { documents_[name] = text; }

  // The messages of the ruleset's binding problems; a document missing from the
  // table, or no JSON, cannot be read.
  std::vector<std::string> problems(const std::string& rulesetJSON) {
    auto document = ParseJSON(rulesetJSON);
    EXPECT_TRUE(document.ok()) << rulesetJSON;
    std::vector<std::string> messages;
    if (!document.ok()) return messages;
    // The name is recorded before it is looked up, so asked_ also lists names that are missing or
    // do not parse. Both of those cases return nullopt, and the tests below show that each is
    // reported as "not found".
    BindingDocumentReader read = [&](const std::string& name) -> std::optional<Value> {
      asked_.push_back(name);
      auto found = documents_.find(name);
      if (found == documents_.end()) return std::nullopt;
      Result<Value> parsed = ParseJSON(found->second);
      if (!parsed) return std::nullopt;
      return *parsed;
    };
    for (const Problem& problem : bindingProblems(*document, read)) {
      EXPECT_EQ(problem.Code, "BINDING_MISMATCH");
      EXPECT_EQ(problem.Rule, "");
      messages.push_back(problem.Message);
    }
    return messages;
  }

  std::map<std::string, std::string> documents_;
  std::vector<std::string> asked_;  // the documents read, in order
};

TEST_F(BindingTest, AMatchingBindingHasNoProblemsButUnboundOperationsOnce) {
  write("api/openapi.json", kBoundDocument);
  // Rules a and b on Order use create, update and approve, and only create is bound here. So
  // update and approve each get one message, although update appears in two rules. The two
  // messages come out sorted by operation name. Rule c is on Invoice, so its delete is not asked
  // for.
  EXPECT_EQ(problems(bindingRuleset("api/openapi.json", R"({"create": "createOrder"})")),
            (std::vector<std::string>{"operation 'approve' on Order has no bound OpenAPI operation",
                                      "operation 'update' on Order has no bound OpenAPI operation"}));
}

// When the document cannot be read, the result is only the not-found message. The operation listed
// in the binding is not checked against anything.
TEST_F(BindingTest, AMissingDocumentGivesOnlyNotFound) {
  EXPECT_EQ(problems(bindingRuleset("api/none.json", R"({"create": "createOrder"})")),
            (std::vector<std::string>{"api/none.json not found"}));
}

TEST_F(BindingTest, MismatchesOfTheDocumentAndItsOperations) {
  std::string other = kBoundDocument;
  // This replaces the 8 characters of "acme.x" with its quotes, so the copy's root x-pellagon
  // names another ruleset and keeps everything else.
  other.replace(other.find("\"acme.x\""), 8, "\"acme.y\"");
  write("other.json", other);
  // Each mismatch comes out in its own order. First the root ruleset, then an operationId whose
  // x-pellagon names a different entity or operation (listOrders has none), then an operationId
  // missing from the document.
  EXPECT_EQ(problems(bindingRuleset("other.json",
                           R"({"create": "createOrder", "update": "listOrders", "approve": "approveOrder"})")),
            (std::vector<std::string>{"other.json: root x-pellagon.ruleset is \"acme.y\"",
                                      "listOrders: x-pellagon does not say Order/update",
                                      "operationId approveOrder is not in other.json"}));
  write("api.json", kBoundDocument);
  // The ruleset is at 2.0.0 while the document asks for ^1.0.0, so a version mismatch is the first
  // message. Only that message is compared.
  EXPECT_EQ(problems(bindingRuleset("api.json", R"({"create": "createOrder", "update": "x", "approve": "y"})", "2.0.0"))[0],
            "api.json wants version ^1.0.0");
}

// Each binding's document is read once, by its name as written, and one that
// cannot be read leaves the later bindings checked.
TEST_F(BindingTest, EachBindingReadsItsOwnDocumentByItsWrittenName) {
  write("api.json", kBoundDocument);
  write("broken.json", "{");
  const std::string ruleset = R"({"metadata": {"id": "acme.x", "version": "1.0.0"},
    "bindings": {"openapi": [
      {"document": "../none.json", "entity": "Order", "operations": {}},
      {"document": "broken.json", "entity": "Order", "operations": {}},
      {"document": "api.json", "entity": "Order", "operations": {"create": "createOrder", "update": "none"}}]}})";
  // broken.json holds just "{". It fails to parse and is reported exactly like a missing document.
  // The third binding is still checked after the two failures.
  EXPECT_EQ(problems(ruleset), (std::vector<std::string>{"../none.json not found", "broken.json not found",
                                                         "operationId none is not in api.json"}));
  // The reader gets each document name exactly as written, "../none.json" included. Each document
  // is asked for once, in binding order.
  EXPECT_EQ(asked_, (std::vector<std::string>{"../none.json", "broken.json", "api.json"}));
}

}  // namespace
}  // namespace pelg
