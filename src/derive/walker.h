#pragma once
// The schema walker and rule builder: follows local $ref references, walks the
// properties of object schemas in document order (nested objects at any depth,
// the objects inside one level of lists), hands each property's constraints to
// value, and builds every validation rule in one fixed layout. What cannot
// become a rule becomes a skip. The walk is bounded: a schema reached from many
// places is walked at every use, so a document can describe more rules than
// any ruleset should hold.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "derive/naming.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg::derive {

/// The most rules one derivation builds; beyond it the derivation fails. A
/// small document gets a smaller bound: 1000 rules and 4 per value it holds.
inline constexpr size_t kMaxRules = 10000;
/// The most properties visited, references followed and skips found in one
/// walk; for a small document 10000 and 40 per value it holds.
inline constexpr size_t kMaxWalkSteps = 200000;

/// The most bytes of pointers, paths and texts one walk builds: long member
/// names met again at every use of their schema would otherwise multiply the
/// document's size by the number of steps.
inline constexpr size_t kMaxWalkBytes = size_t{64} << 20;

/// The deepest nesting of object schemas walked; deeper objects are a skip,
/// so that a long chain of references cannot exhaust the stack.
inline constexpr size_t kMaxObjectDepth = 100;

/// One constraint not derived.
struct Skip {
  std::string Pointer;  // into the schema document, after following references
  std::string Reason;
};

/// Where a property sits.
struct Place {
  std::string ForEach;               // the enclosing list field's pointer in the data; empty outside lists
  std::vector<std::string> RelPath;  // from the list entry, or from the data root
  std::vector<std::string> FullPath; // from the entity root, through lists

  /// "item" inside a list, else "data".
  std::string root() const { return ForEach.empty() ? "data" : "item"; }
  Place child(const std::string& name) const;
  /// "/" and relPath joined with "/", names unescaped.
  std::string pointer() const;
  /// The place of the entries of this list field.
  Place elements() const;
  /// The variable of the property: root and relPath joined with ".".
  Value variable() const;
  /// The variable of the enclosing object; none for a property of the entity itself.
  std::optional<Value> parent() const;
  /// The bytes of its pointer and names.
  size_t bytes() const;
};

/// One argument of a rule's finding.
using RuleArg = std::pair<std::string, Value>;

/// What a caller hands to rule for one rule.
struct RuleSpec {
  std::string Suffix;  // last segment of the id
  std::string Source;  // the constraint's pointer, written as x-generated-from
  std::string Title;   // holds "{}" for the property's label
  std::optional<Value> When;
  Value Assertion;
  std::string Message;  // the message key
  std::vector<RuleArg> Args;
};

/// A resolved schema and its pointer.
struct Resolved {
  Value Schema;  // an Object
  std::string Pointer;
};

/// Whether the schema lets a value be null: its type is "null" or a list
/// holding it, or its nullable member is truthy (truthyAsFloat).
bool mayBeNull(const Object& schema);

/// Whether the keyword is translated, walked or reported as not derived.
bool isNotDerived(const std::string& name);

/// The walk of one derivation and what it builds: the rules, the skips and
/// the bounds it spends as it goes.
class Walker {
 public:
  /// values: the number of values the walk can reach, which scales its bounds.
  Walker(Value document, std::string entity, bool jsonSchema, size_t values);

  std::optional<Resolved> resolve(const Value& schema, const std::string& pointer);
  void object(const Value& schema, const std::string& pointer, const Place& place);
  /// onlyLists: the field holds nothing but a list or null, so that a forEach
  /// over it never meets another value.
  void elements(const Value& items, const std::string& itemsPointer, const Value& listGuard, const Place& place,
                bool onlyLists);
  void rule(const Place& place, RuleSpec spec);
  void skip(std::string pointer, std::string reason);
  void notDerived(const Value& schema, const std::string& pointer);
  bool isWalking(const std::string& pointer) const;

  /// The constraints of one property schema (its pointer after references).
  void value(const Value& schema, const std::string& pointer, const Place& place);
  /// The type test of the schema's type member applied to the variable, with
  /// its words; nothing (maybe with a skip) when there is none.
  std::optional<std::pair<Value, std::string>> typeCheck(const Value& variable, const Value& schema,
                                                         const std::string& pointer);

  /// The string value of a text the walk writes into many rules (an op name,
  /// a message key), made once and shared by all of them.
  const Value& text(std::string_view text);
  /// The expression object {op, args} with the op name's shared string value.
  Value call(std::string_view op, std::vector<Value> args) { return derive::call(text(op), std::move(args)); }

  /// The test that the variable holds a value of the typeOf type, made once
  /// for the variable last asked about: a property's type rule and the guards
  /// of its other rules test alike.
  Value typeIs(const Value& variable, std::string_view type);

  std::vector<Value>& rules() { return rules_; }
  std::vector<Skip>& skips() { return skips_; }
  /// A success while the walk goes on or when it ran to its end, else why it was stopped.
  Status walked() const;

 private:
  /// Counts one step of the walk; false once the walk has gone too far.
  bool step() { return spend(1, 0); }
  /// Counts steps and the bytes of the texts they build; false once the walk has gone too far.
  bool spend(size_t steps, size_t bytes);

  /// What one $ref object says, worked out at its first use: a schema reached
  /// from many places meets the same references again at every use.
  struct Link {
    ObjectPtr Holder;                  // the $ref object, kept alive while it is a key
    std::vector<std::string> Beside;   // the constraint members next to $ref, in order
    bool Local = false;
    std::string Shown;                 // a reference into another document as its skip names it
    std::string Target;                // a local reference's pointer, without "#"
    std::optional<Value> Found;        // the target; nothing when it does not resolve
  };
  const Link& link(const ObjectPtr& object);

  /// The texts a rule takes from its place, kept for the last place met: a
  /// property gives all its rules in a row.
  struct PlaceTexts {
    std::vector<std::string> FullPath;
    std::vector<std::string> RelPath;
    std::string IdStem;     // the entity and the full path, in kebab case, joined with "."
    std::string FullLabel;  // the label of the full path
    std::string RelLabel;   // the label of the path from the list entry or the data root
    std::string Pointer;    // the place's pointer
    // The values the place's rules share.
    Value Variable;  // the place's variable
    Value Present;   // the test that the variable exists
    Value Target;    // the rule target: the entity and the place's pointer
    Value Field;     // the label of the path from the list entry or the data root
  };
  const PlaceTexts& placeTexts(const Place& place);

  /// The texts of a property name, made at its first use: every place below
  /// a property repeats its name in its paths.
  struct NameTexts {
    std::string Kebab;  // kebab of the name
    std::string Words;  // its words joined with blanks
  };
  const NameTexts& nameTexts(const std::string& name);
  /// label of the names.
  std::string pathLabel(const std::vector<std::string>& names);

  // Texts found by a string_view of their own.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  Value doc_;
  std::string entity_;
  bool jsonSchema_;
  // The members every rule holds alike, made once and shared by all of them
  // (values are never changed in place).
  Value entityName_;
  Value validation_;
  Value operations_;
  Value triggers_;
  Value severity_;
  Value noCode_;
  std::unordered_map<std::string, Value, TextHash, std::equal_to<>> texts_;
  std::vector<Value> rules_;
  std::vector<Skip> skips_;
  // The ids of the rules built, each a view of the id its rule holds, with the
  // rule's source.
  std::unordered_map<std::string_view, Value> ids_;
  std::vector<std::string> walking_;
  std::unordered_map<std::string, NameTexts> names_;
  Value typeTested_;  // the variable of typeTests_
  std::vector<std::pair<std::string_view, Value>> typeTests_;
  std::unordered_map<const Object*, Link> links_;
  std::optional<PlaceTexts> lastPlace_;
  std::optional<std::string> entityKebab_;  // the entity's name in kebab case, made at the first rule
  size_t steps_ = 0;
  size_t bytes_ = 0;
  size_t spends_ = 0;
  /// How many spends there are between two looks at the work the walk is part of (workStopped).
  static constexpr size_t kSpendsPerLook = 256;
  size_t maxRules_;
  size_t maxSteps_;
  std::optional<Error> exceeded_;
};

/// Whether a number text is greater than zero.
bool positive(const std::string& number);
/// Whether the canonical text of the number has more than 15 significant digits.
bool tooPrecise(const std::string& number);

/// One generated message: its key and English text.
struct GeneratedMessage {
  const char* Key;
  const char* Text;
};
/// The generated messages in the order of messages.en.
const std::vector<GeneratedMessage>& generatedMessages();

}  // namespace pelg::derive
