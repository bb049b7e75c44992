#pragma once
// What the command tests share: a temporary directory removed afterwards,
// files written into it, and runs of the command line with given input.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "platform/files.h"
#include "project/program_version.h"
#include "temp_dir.h"

namespace pelg::cli::testing {

struct Outcome {
  int Status;
  std::string Out;
  std::string Err;
};

/// Runs the command line as pelg with the input on standard input.
inline Outcome run(std::vector<std::string> words, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = Main("pelg", std::move(words), in, out, err);
  return {status, out.str(), err.str()};
}

/// Runs the command line under another program name, with nothing on standard input.
inline Outcome runAs(std::string program, std::vector<std::string> words) {
  std::istringstream in;
  std::ostringstream out, err;
  int status = Main(std::move(program), std::move(words), in, out, err);
  return {status, out.str(), err.str()};
}

/// A fresh directory (its links resolved) that is removed with everything in it.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("pelg-commands") {}
};

/// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::string& path) {
  auto bytes = files::readFile(path, files::kDefaultReadLimit);
  return bytes ? *bytes : std::string();
}

/// A small valid ruleset: one validation rule on Order.quantity, messages and one
/// passing golden test; its entity schema is order.schema.json beside it.
inline const char* kRuleset = R"(pellagon: 1.1.0
kind: RuleSet
metadata:
  id: acme.x
  version: 1.0.0
  title: X
scope:
  - level: enterprise
    id: acme
entities:
  Order:
    schema:
      $ref: order.schema.json#/$defs/Order
params:
  limit:
    type: integer
    default: 10
rules:
  - id: qty
    kind: validation
    target: {entity: Order, field: /quantity}
    operations: [create]
    assert: {op: gt, args: [{var: data.quantity}, 0]}
    severity: error
    finding: {code: QTY-POSITIVE, message: qty}
  - id: qty-limit
    kind: validation
    enforcement: server
    target: {entity: Order, field: /quantity}
    operations: [create]
    assert: {op: lte, args: [{var: data.quantity}, {var: params.limit}]}
    severity: error
    finding: {code: QTY-LIMIT, message: limit}
messages:
  en:
    qty: "Quantity must be positive."
    limit: "Too many."
tests:
  - name: one is fine
    entity: Order
    operation: create
    given: {data: {quantity: 1}}
    expect: {decision: allow, findings: []}
)";

inline const char* kSchema = R"({"$defs": {"Order": {"type": "object", "properties": {"quantity": {"type": "integer"}}}}})";

/// A small OpenAPI description of one object schema, Order, to derive from.
/// Its last line is the last property of Order, so that a test may add more.
inline const char* kOrderAPI = R"(openapi: 3.1.0
info: {title: Shop, version: "1"}
components:
  schemas:
    Order:
      type: object
      required: [status]
      properties:
        status: {type: string, enum: [open, paid]}
)";
/// kOrderAPI with one more property of Order, a list whose entries must differ:
/// a constraint derive cannot express, so a derivation of Order reports it skipped.
inline const std::string kOrderAPIWithUniqueTags =
    std::string(kOrderAPI) + "        tags: {type: array, uniqueItems: true, items: {type: string}}\n";

/// The ruleset and its schema written into dir/rel (a directory).
inline std::string writeRuleset(const TempDir& dir, const std::string& rel = "rules") {
  dir.write(rel + "/order.schema.json", kSchema);
  return dir.write(rel + "/x.ruleset.yaml", kRuleset);
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { project::setProgramVersion(std::string(project::kReleaseVersion)); }
  // The small ruleset compiled into a bundle file; gives its path.
  std::string bundle() {
    std::string file = writeRuleset(dir_);
    Outcome got = run({"compile", file, "-o", dir_ / "x.bundle.json"});
    EXPECT_EQ(got.Status, 0) << got.Err;
    return dir_ / "x.bundle.json";
  }
  TempDir dir_;
};

}  // namespace pelg::cli::testing
