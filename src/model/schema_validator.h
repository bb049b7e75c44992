#pragma once
// The schema validator: applies the subset of JSON Schema 2020-12 that the
// ruleset schema uses ($ref, type, enum, const, required, properties,
// patternProperties, additionalProperties, propertyNames, minProperties,
// minimum, items, minItems, maxItems, uniqueItems, minLength, pattern, anyOf,
// allOf, not, if/then) and turns every violation into a SCHEMA_INVALID problem.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/problem.h"
#include "model/value.h"
#include "platform/error.h"
#include "platform/result.h"

namespace pelg {

/// The deepest nesting of lists and objects that validation follows; a deeper
/// document gets one problem instead of its violations.
inline constexpr int kMaxSchemaDepth = 1000;

/// The problems of a document against the ruleset schema, sorted by path;
/// empty when the document is valid. Every problem is SCHEMA_INVALID, no rule.
std::vector<Problem> schemaProblems(const Value& document);
/// The same against another schema root (its $ref values resolve inside it).
std::vector<Problem> schemaProblemsAgainst(const Value& root, const Value& document);

/// One violation: its place (member names and decimal indexes from the document root) and message.
struct SchemaError {
  std::vector<std::string> Path;
  std::string Message;
};

/// One validation run. Sub-runs (for anyOf, not and if) share the run's
/// pattern-error slot and its memo of answers by (schema, instance) identity.
class Validator {
 public:
  explicit Validator(Value root);

  /// Applies one schema node of the root to one instance at path, appending
  /// violations. The run keeps what it read of each node by its address, so
  /// every node applied must live in the root.
  void check(const Value& schema, const Value& instance, std::vector<std::string>& path);
  /// The object keywords of a schema Object applied to an Object instance.
  void checkObject(const Object& schema, const Value& instance, std::vector<std::string>& path);
  /// Whether the instance passes the schema, through a memoised sub-run.
  bool valid(const Value& schema, const Value& instance);
  /// Whether the portable pattern finds a match in the text; a pattern that
  /// does not compile fails the match and is kept as the run's pattern error.
  bool matchesPattern(const std::string& pattern, const std::string& text);

  /// The violations found, in the order found.
  const std::vector<SchemaError>& violations() const { return violations_; }
  /// A success, or why the schema could not be applied: the first schema
  /// pattern that did not compile, else why the run stopped following the
  /// document or the schema.
  Status applied() const;

 private:
  struct Shared;
  struct Keywords;
  const Keywords& keywords(const Object& node);
  void checkObject(const Keywords& schema, const Value& instance, std::vector<std::string>& path);
  Validator(Value root, std::shared_ptr<Shared> shared, int depth, int steps);
  template <class Message>
  void report(const std::vector<std::string>& path, Message&& message);
  void checkChild(const Value& schema, const Value& instance, std::vector<std::string>& path,
                  std::string segment);
  void checkReference(const std::string& reference, const Value& instance, std::vector<std::string>& path);
  void checkValue(const Keywords& node, const Value& instance, const std::vector<std::string>& path);
  void checkList(const Keywords& node, const Value& instance, std::vector<std::string>& path);
  void checkScalar(const Keywords& node, const Value& instance, const std::vector<std::string>& path);
  void checkCombinators(const Keywords& node, const Value& instance, std::vector<std::string>& path);

  Value root_;
  std::shared_ptr<Shared> shared_;
  bool collect_ = true;    // a sub-run only counts its violations
  size_t count_ = 0;
  int depth_ = 0;          // lists and objects entered from the document root
  int steps_ = 0;          // nested checks since the last step into the instance
  std::vector<SchemaError> violations_;
};

/// The type test of the keyword type: "array" means a list, "integer" a whole
/// number (1.0 included), other names compare with typeOf.
bool hasType(std::string_view name, const Value& value);
/// Whether some element equals an earlier one.
bool hasDuplicates(const List& list);

}  // namespace pelg
