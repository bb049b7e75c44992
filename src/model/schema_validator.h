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
#include <utility>
#include <vector>

#include "values/problem.h"
#include "values/value.h"
#include "platform/error.h"
#include "platform/result.h"
#include "platform/test_seam.h"

namespace pelg {

/// The deepest nesting of lists and objects that validation follows; a deeper
/// document gets one problem instead of its violations.
inline constexpr int kMaxSchemaDepth = 1000;

/// The problems of a document against the ruleset schema, sorted by path;
/// empty when the document is valid. Every problem is SCHEMA_INVALID, no rule.
std::vector<Problem> schemaProblems(const Value& document);
/// For tests only: a function called at every schemaProblems (nullptr for
/// none), so that a test can count the checks against the ruleset schema a run
/// makes; set for the guard's life, while nothing is being checked.
using SchemaCheckHook = void (*)();
ScopedSeam<SchemaCheckHook> setSchemaCheckHookForTests(SchemaCheckHook hook);
/// The same against another schema root (its $ref values resolve inside it).
std::vector<Problem> schemaProblemsAgainst(const Value& root, const Value& document);

/// One violation: its place (member names and decimal indexes from the document root) and message.
struct SchemaError {
  std::vector<std::string> Path;
  std::string Message;
};

/// One validation run. Sub-runs (for anyOf, not and if) share the run's
/// pattern-error slot and its memo of answers by (schema, instance) identity
/// (which a shortened run also keeps for the lists and Objects held twice);
/// they are carried out in the run itself, which answers only yes or no while
/// in one. What a run reads of the nodes of the ruleset schema is read once
/// for every run of the process (and shared by runs on other threads); the
/// nodes of another root are read by each run.
class Validator {
 public:
  explicit Validator(Value root);
  ~Validator();

  /// Applies one schema node of the root to one instance at path, appending
  /// violations. The run keeps what it read of each node by its address, so
  /// every node applied must live in the root, and the instance must not
  /// change while the run lasts.
  void check(const Value& schema, const Value& instance, std::vector<std::string>& path);
  /// The object keywords of a schema Object applied to an Object instance.
  void checkObject(const Object& schema, const Value& instance, std::vector<std::string>& path);
  /// Whether the instance passes the schema, through a memoised sub-run.
  bool valid(const Value& schema, const Value& instance);
  /// Whether the portable pattern finds a match in the text; a pattern that
  /// does not compile fails the match and is kept as the run's pattern error.
  bool matchesPattern(const std::string& pattern, const std::string& text);

  /// Lets every sub-run stop at its first violation and rule an alternative
  /// out by its type, required members, const or enum alone, which gives the
  /// same answers in far less work, when nothing the sub-runs would have gone
  /// on to do can meet a pattern or limit error: every pattern of the root
  /// compiles, no chain of the root's schemas that stays on one instance is
  /// long enough for the step limit, and the instance nests less deeply than
  /// the depth limit. Otherwise (and without this call) every sub-run is
  /// carried to its end.
  void shortenSubRunsFor(const Value& instance);

  /// The violations found, in the order found.
  const std::vector<SchemaError>& violations() const { return violations_; }
  /// A success, or why the schema could not be applied: the first schema
  /// pattern that did not compile, else why the run stopped following the
  /// document or the schema.
  Status applied() const;

 private:
  struct Shared;
  struct Table;
  struct Keywords;
  struct PatternEntry;
  // An enum of more entries than this looks a text up in a set of its texts.
  static constexpr size_t kEnumTexts = 8;
  // One step of the path from the document root: a member's name (held by
  // the instance) or a list index.
  struct Segment {
    const std::string* Name = nullptr;
    size_t Index = 0;
  };
  const Keywords& keywords(const Object& node);
  template <class Message>
  void report(Message&& message);
  bool stopped() const { return shorten_ && !collect_ && count_ > 0; }
  bool rulesOut(const Keywords& node, const Value& instance);
  // The list or Object of an instance that some other value holds too, or null.
  static const void* heldElsewhere(const Value& instance);
  static std::unique_ptr<Table> readWhole(const Value& root);
  // The ruleset schema's table, read once for every run; null when a pattern
  // of it does not compile.
  static const Table* rulesetTable();
  static void readEnumTexts(const Keywords& node);
  bool shallowPropertiesFail(const Keywords& node, const Object& object);
  bool inEnum(const Keywords& node, const Value& instance);
  bool matches(const PatternEntry& entry, const std::string& text);
  void readPattern(const PatternEntry& entry);
  bool matchKept(const PatternEntry& entry, const std::string& text);
  // The steps below take the schema's node from the slot `read`, and read it
  // into the slot when it is null.
  bool valid(const Value& schema, const Keywords*& read, const Value& instance);
  void checkNode(const Value& schema, const Value& instance);
  void checkNode(const Value& schema, const Keywords*& read, const Value& instance);
  void checkChild(const Value& schema, const Keywords*& read, const Value& instance, Segment segment);
  void checkValue(const Keywords& node, const Value& instance);
  void checkObject(const Keywords& node, const Value& instance);
  void checkList(const Keywords& node, const Value& instance);
  void checkScalar(const Keywords& node, const Value& instance);
  void checkCombinators(const Keywords& node, const Value& instance);
  void checkAdditional(const Value& rest, const Keywords*& read, size_t from);

  Value root_;
  const Table* common_;  // the table of the root shared by every run, or null
  std::unique_ptr<Shared> shared_;
  std::vector<std::string> prefix_;  // the path the public call started at
  std::vector<Segment> path_;        // below prefix_; kept only while collecting
  bool collect_ = true;    // false inside a sub-run, which only counts its violations
  bool shorten_ = false;   // see shortenSubRunsFor
  size_t count_ = 0;       // violations of the run or sub-run under way
  int depth_ = 0;          // lists and objects entered from the document root
  int steps_ = 0;          // nested checks since the last step into the instance
  std::vector<SchemaError> violations_;
  // The members of the Objects under way that additionalProperties applies to.
  std::vector<std::pair<const std::string*, const Value*>> additional_;
};

/// The problems of a document against another schema root with every sub-run
/// carried to its end: the reference the shortened runs of schemaProblems are
/// held to.
std::vector<Problem> schemaProblemsInFull(const Value& root, const Value& document);

/// The type test of the keyword type: "array" means a list, "integer" a whole
/// number (1.0 included), other names compare with typeOf.
bool hasType(std::string_view name, const Value& value);
/// Whether some element equals an earlier one.
bool hasDuplicates(const List& list);

}  // namespace pelg
