#include "model/schema_validator.h"

#include <gmpxx.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "values/decimal.h"
#include "model/pattern.h"
#include "model/pattern_program.h"
#include "model/pattern_automaton.h"
#include "model/ruleset_schema.h"
#include "model/schema_navigation.h"
#include "values/show.h"
#include "values/value_ops.h"
#include "platform/utf8.h"

namespace pelg {
namespace {

// A schema that refers to itself without stepping into the instance would
// recurse for ever; no sound schema needs more steps than this between two
// steps into the instance.
constexpr int kMaxSchemaSteps = 256;

}  // namespace

// Named, not anonymous: the validator's state below holds two of them, and a
// type of a class's member has the class's linkage.
namespace schema_tables {

// A table from a pair of addresses (the first never null) to a value, kept
// in one array probed in turn: a run looks its memo and its nodes up for
// nearly every value it checks.
template <class T>
class AddressTable {
 public:
  const T* find(const void* first, const void* second) const {
    if (slots_.empty()) return nullptr;
    for (size_t at = slot(first, second);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[at];
      if (s.First == nullptr) return nullptr;
      if (s.First == first && s.Second == second) return &s.Value;
    }
  }
  // A pair already in the table keeps its value.
  void insert(const void* first, const void* second, T value) {
    if (find(first, second) != nullptr) return;
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    size_t at = slot(first, second);
    while (slots_[at].First != nullptr) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = Slot{first, second, std::move(value)};
    ++used_;
  }

 private:
  struct Slot {
    const void* First = nullptr;
    const void* Second = nullptr;
    T Value{};
  };
  size_t slot(const void* first, const void* second) const {
    uint64_t h = reinterpret_cast<uintptr_t>(first) * 0x9e3779b97f4a7c15ULL ^ reinterpret_cast<uintptr_t>(second);
    h *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<size_t>(h ^ (h >> 31)) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    used_ = 0;
    for (Slot& s : old) {
      if (s.First == nullptr) continue;
      size_t at = slot(s.First, s.Second);
      while (slots_[at].First != nullptr) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = std::move(s);
      ++used_;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace schema_tables

namespace {

// A hash of a member name from its length and its first and last eight bytes
// (or fewer): the names a schema lists are short, and hashing every byte of
// them would cost more than telling them apart.
size_t nameHash(std::string_view name) {
  uint64_t head = 0;
  uint64_t tail = 0;
  size_t size = name.size();
  if (size >= 8) {
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + size - 8, 8);
  } else {
    for (size_t i = 0; i < size; ++i) head = (head << 8) | static_cast<unsigned char>(name[i]);
  }
  uint64_t h = (head * 0x9e3779b97f4a7c15ULL) ^ (tail * 0xbf58476d1ce4e5b9ULL) ^ size;
  return static_cast<size_t>(h ^ (h >> 29));
}

// A count or bound compared as decimals, as every size keyword is.
int compareCount(size_t count, const Value& bound) {
  return Decimal::fromInt(static_cast<int64_t>(count)).cmp(decimalOrZero(bound));
}

std::string joinPath(const std::vector<std::string>& path) {
  std::string text;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += '/';
    text += path[i];
  }
  return text.empty() ? "<root>" : text;
}

Problem schemaProblem(std::string message) {
  return Problem{"SCHEMA_INVALID", std::move(message), ""};
}

}  // namespace

// The keywords of one schema Object, looked up once per run: every instance
// value checked against the node would otherwise look each name up again.
// What reading a keyword takes (the node a reference names, a compiled
// pattern) is kept here too.
struct Validator::PatternEntry {
  PatternEntry() = default;
  explicit PatternEntry(const std::string* text, const Value* schema = nullptr) : Text(text), Schema(schema) {}

  const std::string* Text = nullptr;
  const Value* Schema = nullptr;     // for patternProperties: the schema of the names it matches
  mutable const Keywords* Node = nullptr;  // Schema's node, read on first use
  // Filled on the pattern's first use in the run.
  mutable const re2::RE2* Compiled = nullptr;
  mutable bool Known = false;        // compiled, or found not to compile
  // For a pattern that is "^" and plain characters, which match where a text
  // begins with them: those characters.
  mutable std::optional<std::string_view> Prefix;
  // For a pattern of a table read whole that an automaton matches: it.
  mutable const PatternAutomaton* Automaton = nullptr;
  // Where the run keeps the answers for the texts matched so far (names and
  // values recur); kNotKept for a pattern matched once.
  size_t Number = kNotKept;
  static constexpr size_t kNotKept = SIZE_MAX;
};

struct Validator::Keywords {
  const Value* Ref = nullptr;
  const Value* Type = nullptr;
  const Value* Enum = nullptr;
  const Value* Const = nullptr;
  const Value* Items = nullptr;
  const Value* MinItems = nullptr;
  const Value* MaxItems = nullptr;
  const Value* UniqueItems = nullptr;
  const Value* Minimum = nullptr;
  const Value* MinLength = nullptr;
  const Value* Pattern = nullptr;
  const Value* AnyOf = nullptr;
  const Value* AllOf = nullptr;
  const Value* Not = nullptr;
  const Value* If = nullptr;
  const Value* Then = nullptr;
  const Value* Required = nullptr;
  const Value* Properties = nullptr;
  const Value* PatternProperties = nullptr;
  const Value* AdditionalProperties = nullptr;
  const Value* PropertyNames = nullptr;
  const Value* MinProperties = nullptr;

  std::optional<Value> RefTarget;  // the node a non-empty reference names, when it resolves
  PatternEntry PatternText;        // the pattern keyword, when it is a string
  std::vector<PatternEntry> Patterns;  // patternProperties, in the schema's member order
  // The nodes of the schemas these keywords hold, each read on its first use
  // (null until then, and for a schema that is no Object): a check steps from
  // a node to the next without looking it up by its address.
  mutable const Keywords* RefNode = nullptr;
  mutable const Keywords* ItemsNode = nullptr;
  mutable const Keywords* NotNode = nullptr;
  mutable const Keywords* IfNode = nullptr;
  mutable const Keywords* ThenNode = nullptr;
  mutable const Keywords* RestNode = nullptr;   // additionalProperties
  mutable const Keywords* NamesNode = nullptr;  // propertyNames
  mutable std::vector<const Keywords*> AnyOfNodes;  // one per alternative
  mutable std::vector<const Keywords*> AllOfNodes;  // one per part
  // The members of properties, when it is an Object, in its order, each with
  // its node; many are found by name through an index.
  struct Property {
    const std::string* Name = nullptr;
    const Value* Schema = nullptr;
    mutable const Keywords* Node = nullptr;
    MemberHint Hint;  // where the instances' member of the name was found last
  };
  std::vector<Property> PropertyList;
  // For many properties: their positions plus one (0 for none), by
  // nameHash in a table of a power of two slots, at most half full.
  std::vector<uint32_t> PropertySlots;
  static constexpr size_t kIndexedProperties = 8;
  const Property* property(std::string_view name) const {
    if (!PropertySlots.empty()) {
      size_t mask = PropertySlots.size() - 1;
      for (size_t at = nameHash(name) & mask;; at = (at + 1) & mask) {
        if (PropertySlots[at] == 0) return nullptr;
        const Property& p = PropertyList[PropertySlots[at] - 1];
        if (*p.Name == name) return &p;
      }
    }
    for (const Property& p : PropertyList) {
      if (p.Name->size() == name.size() && std::memcmp(p.Name->data(), name.data(), name.size()) == 0) return &p;
    }
    return nullptr;
  }
  // The texts of an enum of many entries, for a text to be looked up among.
  mutable std::optional<std::unordered_set<std::string_view>> EnumTexts;
  // Only type, enum, const and required (besides keywords that are ignored):
  // whether an instance passes is told by those alone.
  bool Simple = false;
  // The type keyword, when it is a name or a list: the kinds of value its
  // names allow (a bit for each Kind), and whether one is "integer", which
  // allows whole numbers.
  bool Typed = false;
  unsigned Kinds = 0;
  bool Integer = false;
  bool allowsType(const Value& instance) const {
    return ((Kinds >> static_cast<unsigned>(instance.kind())) & 1U) != 0 ||
           (Integer && instance.isNum() && decimalOrZero(instance).isWhole());
  }
  // Which groups of keywords the node has, so that a check skips the groups
  // it lacks: type, enum or const; the Object keywords; the list keywords;
  // minimum, minLength or a pattern; the combinators.
  bool ValueKeywords = false;
  bool ObjectKeywords = false;
  bool ListKeywords = false;
  bool ScalarKeywords = false;
  bool Combinators = false;
  // Simple but for properties whose schemas are booleans or simple: whether
  // an instance passes is told by those keywords and each named member's own,
  // without a sub-run. The members named, with their schemas: the boolean,
  // or the node of a simple one.
  bool Shallow = false;
  struct ShallowProperty {
    const std::string* Name = nullptr;
    const Keywords* Node = nullptr;  // null for a boolean schema
    bool Allowed = true;             // a boolean schema's value
    MemberHint Hint;
  };
  std::vector<ShallowProperty> ShallowProperties;
  // For a required list: the name of each entry ("" for one that is no text)
  // and where the instances' member of it was found last. Instances of one
  // shape hold their members in one order, so a member is mostly found at
  // its hint without a search.
  struct RequiredName {
    std::string_view Name;
    MemberHint Hint;
  };
  std::vector<RequiredName> RequiredNames;
  bool hasRequired(const Object& object, const RequiredName& required) const {
    return object.Get(required.Name, required.Hint) != nullptr;
  }
};

// The nodes read from one schema root, by the address of their Objects.
struct Validator::Table {
  explicit Table(const Value& root, size_t patterns = 0) : Root(root), Patterns(patterns) {}
  const Keywords* find(const Object& node) const {
    Keywords* const* known = Nodes.find(&node, nullptr);
    return known != nullptr ? *known : nullptr;
  }
  // Reads a node not in the table yet.
  Keywords& read(const Object& node);
  void readShallow(Keywords& node);
  static void readTypeName(Keywords& node, std::string_view name);
  const Keywords& node(const Object& node) {
    const Keywords* known = find(node);
    return known != nullptr ? *known : read(node);
  }

  const Value& Root;  // outlives the table
  schema_tables::AddressTable<Keywords*> Nodes;
  std::deque<Keywords> Read;
  size_t Patterns;  // the pattern entries numbered so far
  // For a table read whole: its compiled patterns, and the automata of
  // those that have one.
  std::vector<CompiledPattern> Compiled;
  std::deque<PatternAutomaton> Automata;
};

struct Validator::Shared {
  explicit Shared(const Value& root, const Table* common) : Own(root, common != nullptr ? common->Patterns : 0) {}
  std::optional<Error> PatternError;
  // The run's patterns by text (null for one that did not compile): each is
  // compiled once per run, whatever the cache keeps.
  std::unordered_map<std::string, CompiledPattern> Patterns;
  std::optional<Error> LimitError;
  schema_tables::AddressTable<bool> Probes;  // by schema Object and instance Object or list
  // The nodes the run reads itself: all of them, but for a root whose table
  // is read once for every run.
  Table Own;
  // The answers of each pattern entry so far, by its number.
  std::vector<std::unordered_map<std::string, bool>> Answers;
};

const Validator::Keywords& Validator::keywords(const Object& node) {
  if (common_ != nullptr) {
    if (const Keywords* known = common_->find(node)) return *known;
  }
  return shared_->Own.node(node);
}

Validator::Keywords& Validator::Table::read(const Object& node) {
  Keywords& keywords = Read.emplace_back();
  Nodes.insert(&node, nullptr, &keywords);
  static const std::unordered_map<std::string_view, const Value* Keywords::*> kMembers = {
    {"$ref", &Keywords::Ref},
    {"type", &Keywords::Type},
    {"enum", &Keywords::Enum},
    {"const", &Keywords::Const},
    {"items", &Keywords::Items},
    {"minItems", &Keywords::MinItems},
    {"maxItems", &Keywords::MaxItems},
    {"uniqueItems", &Keywords::UniqueItems},
    {"minimum", &Keywords::Minimum},
    {"minLength", &Keywords::MinLength},
    {"pattern", &Keywords::Pattern},
    {"anyOf", &Keywords::AnyOf},
    {"allOf", &Keywords::AllOf},
    {"not", &Keywords::Not},
    {"if", &Keywords::If},
    {"then", &Keywords::Then},
    {"required", &Keywords::Required},
    {"properties", &Keywords::Properties},
    {"patternProperties", &Keywords::PatternProperties},
    {"additionalProperties", &Keywords::AdditionalProperties},
    {"propertyNames", &Keywords::PropertyNames},
    {"minProperties", &Keywords::MinProperties}
  };
  size_t quick = 0, known = 0;
  node.each([&](const std::string& name, const Value& value) {
    auto member = kMembers.find(name);
    if (member == kMembers.end()) return;
    keywords.*(member->second) = &value;
    ++known;
    if (name == "type" || name == "enum" || name == "const" || name == "required") ++quick;
  });
  keywords.Simple = known == quick;
  const Keywords& k = keywords;
  keywords.ValueKeywords = k.Type != nullptr || k.Enum != nullptr || k.Const != nullptr;
  if (const Value* type = k.Type; type != nullptr && (type->isString() || type->isList())) {
    keywords.Typed = true;
    if (type->isString()) {
      readTypeName(keywords, type->asString());
    } else {
      for (const Value& name : *type->asList()) {
        if (name.isString()) readTypeName(keywords, name.asString());
      }
    }
  }
  keywords.ObjectKeywords = k.Required != nullptr || k.Properties != nullptr || k.PatternProperties != nullptr ||
                            k.AdditionalProperties != nullptr || k.PropertyNames != nullptr || k.MinProperties != nullptr;
  keywords.ListKeywords = k.Items != nullptr || k.MinItems != nullptr || k.MaxItems != nullptr || k.UniqueItems != nullptr;
  keywords.ScalarKeywords = k.Minimum != nullptr || k.MinLength != nullptr || (k.Pattern != nullptr && k.Pattern->isString());
  keywords.Combinators = k.AnyOf != nullptr || k.AllOf != nullptr || k.Not != nullptr || k.If != nullptr;
  if (const Value* ref = keywords.Ref; ref != nullptr && ref->isString() && !ref->asString().empty()) {
    keywords.RefTarget = deref(Root, ref->asString());
  }
  if (const Value* pattern = keywords.Pattern; pattern != nullptr && pattern->isString()) {
    keywords.PatternText.Text = &pattern->asString();
    keywords.PatternText.Number = Patterns++;
  }
  if (const Value* patterns = keywords.PatternProperties; patterns != nullptr && patterns->isObject()) {
    patterns->asObject().each([&](const std::string& name, const Value& schema) {
      keywords.Patterns.emplace_back(&name, &schema);
      keywords.Patterns.back().Number = Patterns++;
    });
  }
  if (const Value* properties = keywords.Properties; properties != nullptr && properties->isObject()) {
    properties->asObject().each([&](const std::string& name, const Value& schema) {
      keywords.PropertyList.push_back({&name, &schema, nullptr, {}});
    });
    if (size_t count = keywords.PropertyList.size(); count > Keywords::kIndexedProperties) {
      size_t slots = 1;
      while (slots < 2 * count) slots *= 2;
      keywords.PropertySlots.assign(slots, 0);
      for (size_t i = 0; i < count; ++i) {
        size_t at = nameHash(*keywords.PropertyList[i].Name) & (slots - 1);
        while (keywords.PropertySlots[at] != 0) at = (at + 1) & (slots - 1);
        keywords.PropertySlots[at] = static_cast<uint32_t>(i + 1);
      }
    }
  }
  if (const Value* required = keywords.Required; required != nullptr && required->isList()) {
    for (const Value& name : *required->asList()) {
      keywords.RequiredNames.push_back({name.isString() ? std::string_view(name.asString()) : std::string_view(), {}});
    }
  }
  if (const Value* anyOf = keywords.AnyOf; anyOf != nullptr && anyOf->isList()) {
    keywords.AnyOfNodes.assign(anyOf->asList()->size(), nullptr);
  }
  if (const Value* allOf = keywords.AllOf; allOf != nullptr && allOf->isList()) {
    keywords.AllOfNodes.assign(allOf->asList()->size(), nullptr);
  }
  if (known == quick + 1 && keywords.Properties != nullptr) readShallow(keywords);
  return keywords;
}

// The kinds of value a name of the type keyword allows, as hasType tells them.
void Validator::Table::readTypeName(Keywords& node, std::string_view name) {
  auto allow = [&](Kind kind) { node.Kinds |= 1U << static_cast<unsigned>(kind); };
  if (name == "null") allow(Kind::Null);
  if (name == "boolean") allow(Kind::Bool);
  if (name == "string") allow(Kind::String);
  if (name == "number") {
    allow(Kind::Number);
    allow(Kind::Decimal);
  }
  if (name == "array" || name == "list") allow(Kind::List);
  if (name == "object") allow(Kind::Object);
  if (name == "integer") node.Integer = true;
}

// Marks a node of simple keywords and properties as shallow when the schema of
// every property is a boolean or simple. The node is in the table already, so
// a property that refers back to it finds it (and is not simple).
void Validator::Table::readShallow(Keywords& node) {
  std::vector<Keywords::ShallowProperty> properties;
  bool shallow = true;
  if (node.Properties->isObject()) {
    node.Properties->asObject().each([&](const std::string& name, const Value& schema) {
      if (!shallow) return;
      if (schema.isBool()) {
        properties.push_back({&name, nullptr, schema.asBool(), {}});
      } else if (schema.isObject()) {
        const Keywords& property = this->node(schema.asObject());
        if (property.Simple) {
          properties.push_back({&name, &property, true, {}});
        } else {
          shallow = false;
        }
      } else {
        properties.push_back({&name, nullptr, true, {}});  // any other value allows everything
      }
    });
  }
  if (!shallow) return;
  node.Shallow = true;
  node.ShallowProperties = std::move(properties);
}

namespace {

// Calls fn for every Object of a tree, without recursing.
template <class Fn>
void eachObject(const Value& root, Fn&& fn) {
  std::vector<const Value*> pending = {&root};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    if (value->isList()) {
      for (const Value& entry : *value->asList()) pending.push_back(&entry);
    } else if (value->isObject()) {
      fn(value->asObject());
      value->asObject().each([&](const std::string&, const Value& member) { pending.push_back(&member); });
    }
  }
}

// Every pattern text of a schema root: the pattern keywords and the names of
// patternProperties, wherever they stand (a text taken from what is no schema
// only costs its compiling).
std::vector<std::string> patternTexts(const Value& root) {
  std::vector<std::string> texts;
  eachObject(root, [&](const Object& object) {
    object.each([&](const std::string& name, const Value& member) {
      if (name == "pattern" && member.isString()) texts.push_back(member.asString());
      if (name == "patternProperties" && member.isObject()) {
        member.asObject().each([&](const std::string& text, const Value&) { texts.push_back(text); });
      }
    });
  });
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

// Whether every chain of schema Objects of the root that a run can apply to
// one instance without stepping into it ($ref, allOf, anyOf, not, if, then,
// propertyNames) is at most limit nodes long. A cycle is unbounded. Every
// Object of the root counts as a schema that may be applied.
bool stepsBounded(const Value& root, int limit) {
  std::unordered_map<const Object*, int> longest;  // 0 while on the walk's path
  auto edges = [&](const Object& node, const std::function<void(const Value&)>& to) {
    if (const Value* ref = node.Get("$ref"); ref != nullptr && ref->isString() && !ref->asString().empty()) {
      if (std::optional<Value> target = deref(root, ref->asString())) to(*target);
    }
    for (const char* name : {"allOf", "anyOf"}) {
      if (const Value* list = node.Get(name); list != nullptr && list->isList()) {
        for (const Value& entry : *list->asList()) to(entry);
      }
    }
    for (const char* name : {"not", "if", "then", "propertyNames"}) {
      if (const Value* schema = node.Get(name)) to(*schema);
    }
  };
  // Each Object of the root, and the walk from it, without recursion.
  std::vector<const Value*> all = {&root};
  struct Frame {
    const Object* Node;
    std::vector<const Object*> Next;
    size_t At = 0;
    int Best = 0;
  };
  while (!all.empty()) {
    const Value* value = all.back();
    all.pop_back();
    if (value->isList()) {
      for (const Value& entry : *value->asList()) all.push_back(&entry);
      continue;
    }
    if (!value->isObject()) continue;
    value->asObject().each([&](const std::string&, const Value& member) { all.push_back(&member); });
    if (longest.count(value->asObjectPtr()) > 0) continue;
    std::vector<Frame> stack;
    auto enter = [&](const Object* node) {
      longest[node] = 0;
      Frame frame{node, {}, 0, 0};
      edges(*node, [&](const Value& next) {
        if (next.isObject()) frame.Next.push_back(next.asObjectPtr());
      });
      stack.push_back(std::move(frame));
    };
    enter(value->asObjectPtr());
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.At == frame.Next.size()) {
        int length = frame.Best + 1;
        if (length > limit) return false;
        longest[frame.Node] = length;
        stack.pop_back();
        if (!stack.empty()) stack.back().Best = std::max(stack.back().Best, length);
        continue;
      }
      const Object* next = frame.Next[frame.At++];
      auto known = longest.find(next);
      if (known == longest.end()) {
        enter(next);
      } else if (known->second == 0) {
        return false;
      } else {
        frame.Best = std::max(frame.Best, known->second);
      }
    }
  }
  return true;
}

// Whether a value nests fewer than limit levels of lists and Objects below
// it: no value of the tree lies limit or more steps below the root.
bool nestsLessThan(const Value& value, int limit) {
  if (!value.isList() && !value.isObject()) return true;
  std::vector<std::pair<const Value*, int>> pending = {{&value, 0}};  // containers, and their level
  while (!pending.empty()) {
    auto [v, level] = pending.back();
    pending.pop_back();
    bool deeper = false;
    auto visit = [&](const Value& entry) {
      deeper = true;
      if (entry.isList() || entry.isObject()) pending.emplace_back(&entry, level + 1);
    };
    if (v->isList()) {
      for (const Value& entry : *v->asList()) visit(entry);
    } else {
      v->asObject().each([&](const std::string&, const Value& member) { visit(member); });
    }
    if (deeper && level + 1 >= limit) return false;
  }
  return true;
}

struct RootFacts {
  bool StepsBounded = false;
  std::vector<std::string> Patterns;
};

RootFacts rootFacts(const Value& root) {
  return RootFacts{stepsBounded(root, kMaxSchemaSteps), patternTexts(root)};
}

}  // namespace

Validator::Validator(Value root)
    : root_(std::move(root)),
      common_(root_.isObject() && root_.objectIf() == rulesetSchema().objectIf() ? rulesetTable() : nullptr),
      shared_(std::make_unique<Shared>(root_, common_)) {}

Validator::~Validator() = default;

void Validator::shortenSubRunsFor(const Value& instance) {
  shorten_ = false;
  // The ruleset schema's facts hold for every run; another root's are found for its run.
  static const RootFacts kRulesetSchema = rootFacts(rulesetSchema());
  std::optional<RootFacts> own;
  const RootFacts* facts = &kRulesetSchema;
  if (!root_.isObject() || root_.objectIf() != rulesetSchema().objectIf()) facts = &own.emplace(rootFacts(root_));
  if (!facts->StepsBounded || !nestsLessThan(instance, kMaxSchemaDepth)) return;
  // A table read whole has every pattern of its root compiled.
  if (common_ == nullptr) {
    for (const std::string& text : facts->Patterns) {
      auto known = shared_->Patterns.find(text);
      if (known != shared_->Patterns.end()) {
        if (known->second == nullptr) return;
        continue;
      }
      Result<CompiledPattern> compiled = compilePattern(text);
      if (!compiled) return;  // the run meets it as it would have, in full
      shared_->Patterns.emplace(text, *compiled);
    }
  }
  shorten_ = true;
}

Status Validator::applied() const {
  if (shared_->PatternError) return *shared_->PatternError;
  if (shared_->LimitError) return *shared_->LimitError;
  return {};
}

template <class Message>
void Validator::report(Message&& message) {
  ++count_;
  // A sub-run answers yes or no, and a run that met a pattern or limit error
  // reports only that: building their messages would only cost time.
  if (collect_ && !shared_->PatternError && !shared_->LimitError) {
    std::vector<std::string> path = prefix_;
    path.reserve(prefix_.size() + path_.size());
    for (const Segment& segment : path_) path.push_back(segment.Name != nullptr ? *segment.Name : std::to_string(segment.Index));
    violations_.push_back(SchemaError{std::move(path), message()});
  }
}

inline const void* Validator::heldElsewhere(const Value& instance) {
  if (instance.isList()) return instance.owners() > 1 ? instance.asList() : nullptr;
  if (instance.isObject()) return instance.owners() > 1 ? instance.asObjectPtr() : nullptr;
  return nullptr;
}

void Validator::checkChild(const Value& schema, const Keywords*& node, const Value& instance, Segment segment) {
  if (depth_ >= kMaxSchemaDepth) {
    if (!shared_->LimitError) {
      shared_->LimitError =
          Error("the document nests lists and objects more than " + std::to_string(kMaxSchemaDepth) + " levels deep");
    }
    ++count_;
    return;
  }
  // A list or Object that more than one value holds (a derived ruleset gives
  // every rule the same lists) passes a schema in one place of the document
  // if and only if it does in every other: a shortened run meets no limit or
  // pattern error, and a value that passes has no violation whose path could
  // differ. Its answer is kept with those of the sub-runs.
  const void* held = shorten_ && schema.isObject() && !stopped() ? heldElsewhere(instance) : nullptr;
  const void* schemaKey = held != nullptr ? &schema.asObject() : nullptr;
  if (held != nullptr) {
    if (const bool* known = shared_->Probes.find(schemaKey, held); known != nullptr && *known) return;
  }
  size_t count = count_;
  // A sub-run reports nothing, so it keeps no path.
  bool collect = collect_;
  if (collect) path_.push_back(segment);
  int steps = steps_;
  ++depth_;
  steps_ = 0;
  checkNode(schema, node, instance);
  steps_ = steps;
  --depth_;
  if (collect) path_.pop_back();
  if (held != nullptr) shared_->Probes.insert(schemaKey, held, count_ == count);
}

void Validator::check(const Value& schema, const Value& instance, std::vector<std::string>& path) {
  prefix_ = path;
  path_.clear();
  checkNode(schema, instance);
}

void Validator::checkObject(const Object& schema, const Value& instance, std::vector<std::string>& path) {
  prefix_ = path;
  path_.clear();
  checkObject(keywords(schema), instance);
}

// checkNode is split into small steps so that each level of a deep document
// costs little stack: only checkNode, checkObject, checkList and the
// combinators recurse.
void Validator::checkNode(const Value& schema, const Value& instance) {
  const Keywords* node = nullptr;
  checkNode(schema, node, instance);
}

void Validator::checkNode(const Value& schema, const Keywords*& read, const Value& instance) {
  if (stopped()) return;
  if (!schema.isObject()) {
    if (schema.isBool() && !schema.asBool()) {
      report([&] { return show(instance) + " is not allowed here"; });
    }
    return;
  }
  if (steps_ >= kMaxSchemaSteps) {
    if (!shared_->LimitError) shared_->LimitError = Error("the schema refers to itself without end");
    ++count_;
    return;
  }
  ++steps_;
  if (read == nullptr) read = &keywords(schema.asObject());
  const Keywords& node = *read;
  if (node.RefTarget) checkNode(*node.RefTarget, node.RefNode, instance);
  if (node.ValueKeywords) checkValue(node, instance);
  if (instance.isObject()) {
    if (node.ObjectKeywords) checkObject(node, instance);
  } else if (instance.isList()) {
    if (node.ListKeywords) checkList(node, instance);
  } else if (node.ScalarKeywords) {
    checkScalar(node, instance);
  }
  if (node.Combinators) checkCombinators(node, instance);
  --steps_;
}

void Validator::checkValue(const Keywords& node, const Value& instance) {
  if (stopped()) return;
  if (node.Typed && !node.allowsType(instance)) report([&] { return show(instance) + " is not of type " + show(*node.Type); });

  if (const Value* choices = node.Enum; choices != nullptr && choices->isList()) {
    if (!inEnum(node, instance)) report([&] { return show(instance) + " is not one of " + show(*choices); });
  }

  if (const Value* constant = node.Const; constant != nullptr && !equal(instance, *constant)) {
    report([&] { return show(*constant) + " was expected"; });
  }
}

void Validator::checkList(const Keywords& node, const Value& instance) {
  const List& list = *instance.asList();
  if (const Value* items = node.Items) {
    for (size_t i = 0; i < list.size() && !stopped(); ++i) checkChild(*items, node.ItemsNode, list[i], Segment{nullptr, i});
  }
  if (stopped()) return;
  if (const Value* minItems = node.MinItems; minItems != nullptr && compareCount(list.size(), *minItems) < 0) {
    report([&] { return show(instance) + " is too short"; });
  }
  if (const Value* maxItems = node.MaxItems; maxItems != nullptr && compareCount(list.size(), *maxItems) > 0) {
    report([&] { return show(instance) + " is too long"; });
  }
  if (const Value* unique = node.UniqueItems;
      unique != nullptr && unique->isBool() && unique->asBool() && hasDuplicates(list)) {
    report([&] { return show(instance) + " has non-unique elements"; });
  }
}

void Validator::checkScalar(const Keywords& node, const Value& instance) {
  if (stopped()) return;
  if (instance.isNum()) {
    if (const Value* minimum = node.Minimum;
        minimum != nullptr && decimalOrZero(instance).cmp(decimalOrZero(*minimum)) < 0) {
      report([&] { return show(instance) + " is less than the minimum of " + show(*minimum); });
    }
  } else if (instance.isString()) {
    const std::string& text = instance.asString();
    if (const Value* minLength = node.MinLength;
        minLength != nullptr && compareCount(utf8::count(text), *minLength) < 0) {
      report([&] { return show(instance) + " is too short"; });
    }
    if (node.PatternText.Text != nullptr && !matches(node.PatternText, text)) {
      report([&] { return show(instance) + " does not match " + show(*node.Pattern); });
    }
  }
}

void Validator::checkCombinators(const Keywords& node, const Value& instance) {
  if (stopped()) return;
  if (const Value* anyOf = node.AnyOf; anyOf != nullptr && anyOf->isList()) {
    bool accepted = false;
    const List& alternatives = *anyOf->asList();
    for (size_t i = 0; i < alternatives.size(); ++i) {
      if (valid(alternatives[i], node.AnyOfNodes[i], instance)) {
        accepted = true;
        break;
      }
    }
    if (!accepted) report([&] { return show(instance) + " is not valid under any of the given schemas"; });
  }

  if (const Value* allOf = node.AllOf; allOf != nullptr && allOf->isList()) {
    const List& parts = *allOf->asList();
    for (size_t i = 0; i < parts.size(); ++i) {
      if (stopped()) return;
      checkNode(parts[i], node.AllOfNodes[i], instance);
    }
  }

  if (stopped()) return;
  if (const Value* negated = node.Not; negated != nullptr && valid(*negated, node.NotNode, instance)) {
    report([&] { return show(instance) + " should not be valid under " + show(*negated); });
  }

  if (stopped()) return;
  if (const Value* condition = node.If; condition != nullptr && valid(*condition, node.IfNode, instance)) {
    if (const Value* then = node.Then) checkNode(*then, node.ThenNode, instance);
  }
}

void Validator::checkObject(const Keywords& schema, const Value& instance) {
  if (stopped()) return;
  const Object& object = instance.asObject();

  if (const Value* required = schema.Required; required != nullptr && required->isList()) {
    const List& names = *required->asList();
    for (size_t i = 0; i < names.size(); ++i) {
      if (!schema.hasRequired(object, schema.RequiredNames[i])) {
        report([&] { return show(names[i]) + " is a required property"; });
      }
    }
  }

  const Value* propertiesValue = schema.Properties;
  const Object* properties = propertiesValue != nullptr && propertiesValue->isObject() ? &propertiesValue->asObject() : nullptr;

  // The members no property or pattern names are needed only for
  // additionalProperties; they are kept on the run's stack, above what the
  // enclosing Objects keep there, and taken off before returning.
  const Value* rest = schema.AdditionalProperties;
  size_t additionalFrom = additional_.size();
  if (shorten_ && properties != nullptr && schema.Patterns.empty() && rest == nullptr && properties->Len() < object.Len()) {
    // With no member that could be additional, only the members the schema
    // names need looking at, found from its side. The order of their checks
    // does not matter in a shortened run: a sub-run only counts, the
    // violations of a run are sorted by path and each member's lie below a
    // path of its own, and no pattern or limit error can be met first.
    for (const Keywords::Property& property : schema.PropertyList) {
      if (stopped()) break;
      const std::string& name = *property.Name;
      if (const Value* value = object.Get(name, property.Hint)) {
        checkChild(*property.Schema, property.Node, *value, Segment{&name, 0});
      }
    }
  } else {
    object.each([&](const std::string& name, const Value& value) {
      if (stopped()) return;
      bool matched = false;
      if (properties != nullptr) {
        if (const Keywords::Property* property = schema.property(name)) {
          matched = true;
          checkChild(*property->Schema, property->Node, value, Segment{&name, 0});
        }
      }
      for (const PatternEntry& pattern : schema.Patterns) {
        if (matches(pattern, name)) {
          matched = true;
          checkChild(*pattern.Schema, pattern.Node, value, Segment{&name, 0});
        }
      }
      if (!matched && rest != nullptr) additional_.emplace_back(&name, &value);
    });
  }
  if (rest != nullptr) checkAdditional(*rest, schema.RestNode, additionalFrom);
  additional_.resize(additionalFrom);
  if (stopped()) return;

  if (const Value* names = schema.PropertyNames) {
    object.each([&](const std::string& name, const Value&) {
      if (!stopped()) checkNode(*names, schema.NamesNode, Value::string(name));
    });
  }

  if (stopped()) return;
  if (const Value* minProperties = schema.MinProperties;
      minProperties != nullptr && compareCount(object.Len(), *minProperties) < 0) {
    report([&] { return show(instance) + " does not have enough properties"; });
  }
}

// Applies additionalProperties to the members kept on the stack from `from`
// on. A child's check pushes above them and takes its own off again, but may
// move the stack, so each member is read by its index.
void Validator::checkAdditional(const Value& rest, const Keywords*& node, size_t from) {
  if (stopped()) return;
  if (rest.isBool() && !rest.asBool()) {
    if (additional_.size() > from) {
      report([&] {
        std::string names;
        for (size_t i = from; i < additional_.size(); ++i) {
          if (i > from) names += ", ";
          names += *additional_[i].first;
        }
        return "additional properties are not allowed (" + names + ")";
      });
    }
    return;
  }
  for (size_t i = from; i < additional_.size(); ++i) {
    if (stopped()) return;
    auto [name, value] = additional_[i];
    checkChild(rest, node, *value, Segment{name, 0});
  }
}

void Validator::readEnumTexts(const Keywords& node) {
  node.EnumTexts.emplace();
  for (const Value& choice : *node.Enum->asList()) {
    if (choice.isString()) node.EnumTexts->insert(choice.asString());
  }
}

// Whether the instance equals an entry of the node's enum list. A text equals
// only a text of the same bytes, so for a long list the texts are looked up
// in a set made on first use.
bool Validator::inEnum(const Keywords& node, const Value& instance) {
  const List& list = *node.Enum->asList();
  if (instance.isString() && list.size() > kEnumTexts) {
    if (!node.EnumTexts) readEnumTexts(node);
    return node.EnumTexts->count(instance.asString()) > 0;
  }
  return std::any_of(list.begin(), list.end(), [&](const Value& choice) { return equal(instance, choice); });
}

// Whether the instance fails one of the node's own type, enum, const or
// required keywords, each of which a run of the node applies whatever else it does.
bool Validator::rulesOut(const Keywords& node, const Value& instance) {
  if (node.Typed && !node.allowsType(instance)) return true;
  if (const Value* choices = node.Enum; choices != nullptr && choices->isList() && !inEnum(node, instance)) return true;
  if (const Value* constant = node.Const; constant != nullptr && !equal(instance, *constant)) return true;
  if (const Value* required = node.Required; required != nullptr && required->isList() && instance.isObject()) {
    const Object& object = instance.asObject();
    for (const Keywords::RequiredName& name : node.RequiredNames) {
      if (!node.hasRequired(object, name)) return true;
    }
  }
  return false;
}

// Whether a member a shallow node names fails that property's schema.
bool Validator::shallowPropertiesFail(const Keywords& node, const Object& object) {
  for (const Keywords::ShallowProperty& property : node.ShallowProperties) {
    const Value* value = object.Get(*property.Name, property.Hint);
    if (value == nullptr) continue;
    if (property.Node == nullptr ? !property.Allowed : rulesOut(*property.Node, *value)) return true;
  }
  return false;
}

bool Validator::valid(const Value& schema, const Value& instance) {
  const Keywords* node = nullptr;
  return valid(schema, node, instance);
}

bool Validator::valid(const Value& schema, const Keywords*& read, const Value& instance) {
  // A schema that is no Object decides alone, without a step.
  if (!schema.isObject()) return !(schema.isBool() && !schema.asBool());
  if (read == nullptr) read = &keywords(schema.asObject());
  const Keywords& node = *read;
  if (shorten_) {
    if (rulesOut(node, instance)) return false;
    if (node.Simple) return true;
    if (node.Shallow) return !instance.isObject() || !shallowPropertiesFail(node, instance.asObject());
  }
  bool memoised = instance.isObject();
  const void* schemaKey = &schema.asObject();
  const void* instanceKey = memoised ? instance.asObjectPtr() : nullptr;
  if (memoised) {
    if (const bool* known = shared_->Probes.find(schemaKey, instanceKey)) return *known;
  }
  // The sub-run: the same run counting afresh, collecting nothing.
  bool collect = collect_;
  size_t count = count_;
  collect_ = false;
  count_ = 0;
  checkNode(schema, read, instance);
  bool answer = count_ == 0;
  collect_ = collect;
  count_ = count;
  if (memoised) shared_->Probes.insert(schemaKey, instanceKey, answer);
  return answer;
}

namespace {

// Whether the pattern is "^" followed only by characters that stand for
// themselves, and so finds a match exactly where a text begins with them.
std::optional<std::string_view> literalPrefix(std::string_view pattern) {
  if (!pattern.starts_with('^')) return std::nullopt;
  std::string_view rest = pattern.substr(1);
  for (char c : rest) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) return std::nullopt;
  }
  return rest;
}

}  // namespace

// Compiles the entry's pattern through the run, on its first use.
void Validator::readPattern(const PatternEntry& entry) {
  auto [known, fresh] = shared_->Patterns.try_emplace(*entry.Text);
  if (fresh) {
    Result<CompiledPattern> compiled = compilePattern(*entry.Text);
    if (compiled) {
      known->second = *compiled;
    } else if (!shared_->PatternError) {
      shared_->PatternError = compiled.error();
    }
  }
  entry.Compiled = known->second.get();
  entry.Known = true;
  if (entry.Compiled != nullptr) entry.Prefix = literalPrefix(*entry.Text);
}

bool Validator::matches(const PatternEntry& entry, const std::string& text) {
  if (!entry.Known) readPattern(entry);
  if (entry.Compiled == nullptr) return false;
  if (entry.Automaton != nullptr) return entry.Automaton->matches(text);
  if (entry.Prefix) {
    // The prefixes are a few characters: compared in place, not through a call.
    std::string_view prefix = *entry.Prefix;
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (text[i] != prefix[i]) return false;
    }
    return true;
  }
  return matchKept(entry, text);
}

// The engine's answer, kept for the entry's texts met again.
bool Validator::matchKept(const PatternEntry& entry, const std::string& text) {
  if (entry.Number == PatternEntry::kNotKept) return RE2::PartialMatch(text, *entry.Compiled);
  if (entry.Number >= shared_->Answers.size()) shared_->Answers.resize(entry.Number + 1);
  auto [answer, fresh] = shared_->Answers[entry.Number].try_emplace(text, false);
  if (fresh) answer->second = RE2::PartialMatch(text, *entry.Compiled);
  return answer->second;
}

bool Validator::matchesPattern(const std::string& pattern, const std::string& text) {
  PatternEntry entry(&pattern);
  return matches(entry, text);
}

// Reads every Object of the root as a node, then what the runs would read on
// first use: each node's schemas, compiled patterns and the texts of long
// enums. Runs then only read the table, so that they can share it; none when
// a pattern does not compile (each run then meets it as it would have).
std::unique_ptr<Validator::Table> Validator::readWhole(const Value& root) {
  auto table = std::make_unique<Table>(root);
  eachObject(root, [&](const Object& object) { table->node(object); });
  bool whole = true;
  auto find = [&](const Value* schema, const Keywords*& node) {
    if (schema == nullptr || !schema->isObject()) return;
    node = table->find(schema->asObject());
    whole = whole && node != nullptr;
  };
  auto compile = [&](const PatternEntry& entry) {
    if (entry.Text == nullptr) return;
    Result<CompiledPattern> compiled = compilePattern(*entry.Text);
    if (!compiled) {
      whole = false;
      return;
    }
    table->Compiled.push_back(*compiled);
    entry.Compiled = compiled->get();
    entry.Known = true;
    entry.Prefix = literalPrefix(*entry.Text);
    if (std::optional<PatternAutomaton> automaton = PatternAutomaton::read(*entry.Text)) {
      entry.Automaton = &table->Automata.emplace_back(*automaton);
    }
  };
  for (const Keywords& node : table->Read) {
    if (node.RefTarget) find(&*node.RefTarget, node.RefNode);
    find(node.Items, node.ItemsNode);
    find(node.Not, node.NotNode);
    find(node.If, node.IfNode);
    find(node.Then, node.ThenNode);
    find(node.AdditionalProperties, node.RestNode);
    find(node.PropertyNames, node.NamesNode);
    for (size_t i = 0; i < node.AnyOfNodes.size(); ++i) find(&(*node.AnyOf->asList())[i], node.AnyOfNodes[i]);
    for (size_t i = 0; i < node.AllOfNodes.size(); ++i) find(&(*node.AllOf->asList())[i], node.AllOfNodes[i]);
    for (const Keywords::Property& property : node.PropertyList) find(property.Schema, property.Node);
    for (const PatternEntry& entry : node.Patterns) {
      find(entry.Schema, entry.Node);
      compile(entry);
    }
    compile(node.PatternText);
    if (node.Enum != nullptr && node.Enum->isList() && node.Enum->asList()->size() > kEnumTexts) readEnumTexts(node);
  }
  if (!whole) return nullptr;
  return table;
}

const Validator::Table* Validator::rulesetTable() {
  static const std::unique_ptr<Table> kTable = readWhole(rulesetSchema());
  return kTable.get();
}

bool hasType(std::string_view name, const Value& value) {
  if (name == "array") return value.isList();
  if (name == "integer") return value.isNum() && decimalOrZero(value).isWhole();
  return typeOf(value) == name;
}

namespace {

size_t mix(size_t h, size_t x) { return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// A hash that values equal under `equal` share: numbers by value (1.50 and
// 1.5e0 alike), Objects regardless of member order. Below depth only the sizes
// of lists and Objects count, which equal values share too.
size_t valueHash(const Value& v, int depth) {
  std::hash<std::string> text;
  switch (v.kind()) {
    case Kind::Null:
      return 1;
    case Kind::Bool:
      return v.asBool() ? 3 : 2;
    case Kind::String:
      return mix(4, text(v.asString()));
    case Kind::Number:
    case Kind::Decimal: {
      Decimal d = decimalOrZero(v);
      if (d.isZero()) return 5;
      std::string digits = d.coefficient().get_str(10);
      size_t zeros = 0;
      while (zeros + 1 < digits.size() && digits[digits.size() - 1 - zeros] == '0') ++zeros;
      digits.resize(digits.size() - zeros);
      return mix(mix(d.negative() ? 7 : 6, text(digits)), std::hash<int64_t>{}(d.exponent() + static_cast<int64_t>(zeros)));
    }
    case Kind::List: {
      const List& items = *v.asList();
      size_t h = mix(8, items.size());
      if (depth > 0) {
        for (const Value& item : items) h = mix(h, valueHash(item, depth - 1));
      }
      return h;
    }
    case Kind::Object: {
      const Object& o = v.asObject();
      size_t h = mix(9, o.Len());
      if (depth > 0) {
        size_t members = 0;  // a sum does not depend on the member order
        for (const std::string& name : o.names()) members += mix(text(name), valueHash(*o.Get(name), depth - 1));
        h = mix(h, members);
      }
      return h;
    }
  }
  return 0;
}

}  // namespace

bool hasDuplicates(const List& list) {
  // A few elements are compared pair by pair at less cost than hashing them.
  if (list.size() <= 8) {
    for (size_t i = 1; i < list.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (equal(list[i], list[j])) return true;
      }
    }
    return false;
  }
  // Only elements with one hash can be equal: comparing every pair instead
  // would make a long list take quadratic time.
  std::unordered_map<size_t, std::vector<size_t>> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    std::vector<size_t>& same = seen[valueHash(list[i], kMaxSchemaDepth)];
    for (size_t j : same) {
      if (equal(list[i], list[j])) return true;
    }
    same.push_back(i);
  }
  return false;
}

namespace {

// A document that is no object, where the schema's root asks for one, is no
// document of this kind at all: a file read by mistake or through a link, whose
// text may be anything, a secret too. Its one problem names its type alone.
std::optional<Problem> notAnObject(const Value& root, const Value& document) {
  if (document.isObject() || !root.isObject()) return std::nullopt;
  const Value* type = root.asObject().Get("type");
  if (type == nullptr || !type->isString() || type->asString() != "object") return std::nullopt;
  std::string kind = document.isNull()     ? "null"
                     : document.isBool()   ? "a boolean"
                     : document.isString() ? "a string"
                     : document.isList()   ? "an array"
                                           : "a number";
  return schemaProblem("<root>: " + kind + " is not of type \"object\"");
}

std::vector<Problem> problemsOf(const Value& root, const Value& document, bool shortened) {
  if (std::optional<Problem> problem = notAnObject(root, document)) return {*problem};
  Validator run(root);
  if (shortened) run.shortenSubRunsFor(document);
  std::vector<std::string> path;
  run.check(root, document, path);

  if (Status applied = run.applied(); !applied) {
    return {schemaProblem("<root>: the schema could not be applied: " + applied.error().message())};
  }

  // Paths compare segment by segment in byte order, a prefix first; equal
  // paths keep the order in which their violations were found.
  // (std::stable_sort would do, but clang flags the buffer it uses in this library.)
  const std::vector<SchemaError>& violations = run.violations();
  std::vector<size_t> order(violations.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (violations[a].Path != violations[b].Path) return violations[a].Path < violations[b].Path;
    return a < b;
  });

  std::vector<Problem> problems;
  problems.reserve(violations.size());
  for (size_t i : order) problems.push_back(schemaProblem(joinPath(violations[i].Path) + ": " + violations[i].Message));
  return problems;
}

std::atomic<SchemaCheckHook>& schemaCheckHook() {
  static std::atomic<SchemaCheckHook> hook{nullptr};
  return hook;
}

}  // namespace

ScopedSeam<SchemaCheckHook> setSchemaCheckHookForTests(SchemaCheckHook hook) {
  return {[](SchemaCheckHook next) { return schemaCheckHook().exchange(next); }, hook};
}

std::vector<Problem> schemaProblemsAgainst(const Value& root, const Value& document) {
  return problemsOf(root, document, true);
}

std::vector<Problem> schemaProblemsInFull(const Value& root, const Value& document) {
  return problemsOf(root, document, false);
}

std::vector<Problem> schemaProblems(const Value& document) {
  if (SchemaCheckHook hook = schemaCheckHook().load()) hook();
  return schemaProblemsAgainst(rulesetSchema(), document);
}

}  // namespace pelg
