// Constraint translation: the keywords of one property schema become rules in
// a fixed order, and every constraint that cannot be translated a skip.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "derive/naming.h"
#include "derive/repr.h"
#include "derive/walker.h"
#include "derive/writer.h"
#include "model/pattern.h"

namespace pelg::derive {

namespace {

// One JSON Schema type: its name, the typeOf type the evaluator tests, and the words used in
// titles and the expected argument. integer shares number's test and gets its whole-number check
// in typeCheck.
struct TypeName {
  std::string_view Name;
  std::string_view TypeOf;
  std::string_view Words;
};

// holds and typeCheck search this table row by row; a type name missing from it makes the type
// unreadable for holds and a skip for typeCheck.
constexpr std::array<TypeName, 6> kTypeNames = {{
    {"string", "string", "text"},
    {"number", "number", "a number"},
    {"integer", "number", "a whole number"},
    {"boolean", "boolean", "true or false"},
    {"array", "list", "a list"},
    {"object", "object", "an object"},
}};

// One bounding keyword: the comparison applied to the value or its length, the title prefix in
// which {} stands for the field, and the message argument name, which must match the placeholder
// in generatedMessages.
struct Bound {
  std::string_view Keyword;
  std::string_view Op;  // empty for multipleOf
  std::string_view Title;
  std::string_view Arg;
};

constexpr std::array<Bound, 2> kLengthBounds = {{
    {"minLength", "gte", "{} has at least", "min"},
    {"maxLength", "lte", "{} has at most", "max"},
}};

constexpr std::array<Bound, 2> kItemBounds = {{
    {"minItems", "gte", "{} has at least", "min"},
    {"maxItems", "lte", "{} has at most", "max"},
}};

// numericBounds handles these in this order, so their rules and skips are written in this order
// too.
constexpr std::array<Bound, 5> kNumericBounds = {{
    {"minimum", "gte", "{} is at least", "min"},
    {"exclusiveMinimum", "gt", "{} is greater than", "min"},
    {"maximum", "lte", "{} is at most", "max"},
    {"exclusiveMaximum", "lt", "{} is less than", "max"},
    {"multipleOf", "", "{} is a multiple of", "factor"},
}};

// A format name, the message key in generatedMessages, and the pattern the field's text must
// match.
struct Format {
  std::string_view Name;
  std::string_view Message;
  std::string_view Pattern;
};

// Only these four names are derived. Any other format is skipped with the list that formatNames
// builds from this table.
constexpr std::array<Format, 4> kFormats = {{
    {"email", "generated.formatEmail", "^[^@ ]+@[^@ ]+\\.[A-Za-z]{2,}$"},
    {"date", "generated.formatDate", "^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$"},
    {"date-time", "generated.formatDateTime",
     "^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](\\.[0-9]+)?"
     "(Z|[+-]([01][0-9]|2[0-3]):[0-5][0-9])$"},
    {"uuid", "generated.formatUuid",
     "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"},
}};

constexpr std::string_view kTooPrecise = "the value has more than 15 significant digits (specification 4.2)";

std::string str(std::string_view s) { return std::string(s); }

// The names in table order joined by ", ", for the skip reason of an unknown format.
std::string formatNames() {
  std::string out;
  for (const Format& format : kFormats) {
    if (!out.empty()) out += ", ";
    out += format.Name;
  }
  return out;
}

// What the type member lets a field hold besides null: a list, other values,
// or both. No type, or one the walker cannot read, lets it hold anything.
struct Holds {
  // Both flags start true, so returning {} means the field may hold anything.
  bool List = true;
  bool Other = true;
};

// Null entries are ignored, and any entry that is not a string or is an unknown name returns {}.
// For example, ["array","null"] gives List only, ["string","integer"] gives Other only, type 5
// gives both, and ["null"] or [] gives neither.
Holds holds(const Object& schema) {
  const Value* type = schema.Get("type");
  if (type == nullptr) return {};
  pelg::List entries = type->isList() ? *type->asList() : pelg::List{*type};
  Holds out{false, false};
  for (const Value& entry : entries) {
    if (!entry.isString()) return {};
    const std::string& name = entry.asString();
    if (name == "null") continue;
    bool known = false;
    for (const TypeName& row : kTypeNames) known = known || row.Name == name;
    if (!known) return {};
    (name == "array" ? out.List : out.Other) = true;
  }
  return out;
}

// The guard that a variable holds a value of one typeOf type, made at its
// first use: a property needs one of them or none.
class TypeGuard {
 public:
  // Holds references to the walker and to the variable, so both must outlive the guard; Property
  // declares Variable before its guards for this reason.
  TypeGuard(Walker& walker, const Value& variable, std::string_view type)
      : walker_(walker), variable_(variable), type_(type) {}
  const Value& get() {
    // typeIs is called only at the first get, so a property whose rules never need this type makes
    // no guard; later calls return the same Value.
    if (!guard_) guard_ = walker_.typeIs(variable_, type_);
    return *guard_;
  }

 private:
  Walker& walker_;
  const Value& variable_;
  std::string_view type_;
  std::optional<Value> guard_;
};

}  // namespace

// Keys built as "generated." plus a Bound keyword must each have an entry here. The placeholder
// names match the argument names the rules add, such as expected, allowed, pattern, min, max and
// factor.
const std::vector<GeneratedMessage>& generatedMessages() {
  static const std::vector<GeneratedMessage> messages = {
      {"generated.required", "{field} is required."},
      {"generated.type", "{field} must be {expected}."},
      {"generated.enum", "{field} must be one of: {allowed}."},
      {"generated.minLength", "{field} is too short: the minimum length is {min}."},
      {"generated.maxLength", "{field} is too long: the maximum length is {max}."},
      {"generated.pattern", "{field} must match the pattern {pattern}."},
      {"generated.formatEmail", "{field} must be an e-mail address."},
      {"generated.formatDate", "{field} must be a date written as YYYY-MM-DD."},
      {"generated.formatDateTime", "{field} must be a date and time written like 2026-10-03T09:00:00Z."},
      {"generated.formatUuid", "{field} must be a UUID."},
      {"generated.minimum", "{field} must be at least {min}."},
      {"generated.exclusiveMinimum", "{field} must be greater than {min}."},
      {"generated.maximum", "{field} must be at most {max}."},
      {"generated.exclusiveMaximum", "{field} must be less than {max}."},
      {"generated.multipleOf", "{field} must be a multiple of {factor}."},
      {"generated.minItems", "{field} has too few entries: the minimum is {min}."},
      {"generated.maxItems", "{field} has too many entries: the maximum is {max}."},
      {"generated.itemsType", "Every entry of {field} must be {expected}."},
  };
  return messages;
}

// Whole numbers go through integerText after one leading '+' is dropped, and other numbers through
// floatValue. For example, "+0" gives "0" and so false, "-3" is false because of its '-', "0.5" is
// true, and a failing integerText gives false.
bool positive(const std::string& number) {
  if (!isWhole(number)) return floatValue(number) > 0;
  std::string_view rest = number;
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  std::optional<std::string> whole = integerText(rest);
  return whole && *whole != "0" && (*whole)[0] != '-';
}

// Counts the significant digits of the canonical text: the sign and the point are removed, and
// leading and trailing zeros are not counted. For example, "-0.00125" gives digits "000125", so
// first is 3 and last is 5, which makes 3 digits. A value with no nonzero digit is never too
// precise.
bool tooPrecise(const std::string& number) {
  std::string digits = canonicalNumberText(number);
  if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
  std::erase(digits, '.');
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;
  size_t last = digits.find_last_not_of('0');
  return last - first + 1 > 15;
}

std::optional<std::pair<Value, std::string>> Walker::typeCheck(const Value& variable, const Value& schema,
                                                                   const std::string& pointer) {
  // A missing type reads as null, which is then skipped like a null entry, so the result is
  // nullopt with no skip.
  Value type = schema.asObject().valueOrNull("type");
  List entries = type.isList() ? *type.asList() : List{type};
  std::vector<Value> checks;
  std::string words;
  for (const Value& entry : entries) {
    if (entry.isString() && entry.asString() == "null") continue;
    const TypeName* row = nullptr;
    if (entry.isString()) {
      for (const TypeName& candidate : kTypeNames) {
        if (candidate.Name == entry.asString()) row = &candidate;
      }
    }
    // One unknown or non-string entry skips the whole type keyword, with the full type in the
    // reason, and no type rule is made.
    if (row == nullptr) {
      skip(pointer + "/type", pyRepr(type) + " is not a JSON Schema type");
      return std::nullopt;
    }
    Value check = typeIs(variable, row->TypeOf);
    // integer adds mod(v, 1) == 0 to the number test.
    if (row->Name == "integer")
      check = call("and", {check, call("eq", {call("mod", {variable, numberValue("1")}), numberValue("0")})});
    checks.push_back(std::move(check));
    if (!words.empty()) words += " or ";
    words += row->Words;
  }
  // A type naming only null, or an empty list, yields no rule and no skip.
  if (checks.empty()) return std::nullopt;
  if (checks.size() == 1) return std::make_pair(checks[0], words);
  // For example, ["string","integer"] gives or(string test, and(number test, whole check)) with
  // the words "text or a whole number".
  return std::make_pair(call("or", std::move(checks)), words);
}

namespace {

// What the keyword sections of one property schema share: the schema and
// where it sits, the place's variable and existence test, and the type guards
// its rules take, each made at its first use.
struct Property {
  // Schema, pointer and place are held by reference, so they must outlive the Property. Keywords
  // is schema.asObject(), so the schema must be an object.
  Property(Walker& walker, const Value& schema, const std::string& pointer, const Place& place, Value variable,
           Value present)
      : Walk(walker),
        Schema(schema),
        Keywords(schema.asObject()),
        Pointer(pointer),
        Where(place),
        Variable(std::move(variable)),
        Present(std::move(present)),
        IsText(walker, Variable, "string"),
        IsNumber(walker, Variable, "number"),
        IsList(walker, Variable, "list") {}
  // Copying is deleted because the TypeGuards refer to this object's Variable; a copy's guards
  // would still point at the original.
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  /// The pointer of one of the schema's keywords.
  std::string at(std::string_view keyword) const { return Pointer + "/" + str(keyword); }

  Walker& Walk;
  const Value& Schema;
  const Object& Keywords;
  const std::string& Pointer;
  const Place& Where;
  // Variable and Present are copies, declared before the guards so that Variable exists when the
  // guards bind to it.
  const Value Variable;
  const Value Present;
  TypeGuard IsText;
  TypeGuard IsNumber;
  TypeGuard IsList;
};

// type: one test of all the types it names.
void typeRule(Property& p) {
  if (!p.Keywords.has("type")) return;
  // typeCheck has already written any skip, so nothing more is recorded when it yields nothing.
  auto check = p.Walk.typeCheck(p.Variable, p.Schema, p.Pointer);
  if (!check) return;
  RuleSpec spec;
  spec.Suffix = "type";
  spec.Source = p.at("type");
  spec.Title = "{} is " + check->second;
  // The type rule applies whenever the field is present, because the type test is its assertion;
  // the other rules are guarded by their own type.
  spec.When = p.Present;
  spec.Assertion = check->first;
  spec.Message = "generated.type";
  spec.Args.emplace_back("expected", p.Walk.text(check->second));
  p.Walk.rule(p.Where, std::move(spec));
}

// enum: the scalars it allows besides null, each exact enough for a double.
void enumRule(Property& p) {
  // Null entries are dropped. An enum that is not a list, or holds only null, leaves allowed empty
  // and is skipped. For example, ["a", null, 3] becomes in(v, list("a", 3)), and the same list is
  // given as the allowed argument.
  const Value* enumValue = p.Keywords.Get("enum");
  if (enumValue == nullptr) return;
  List allowed;
  bool scalars = true;
  bool precise = true;
  if (enumValue->isList()) {
    for (const Value& entry : *enumValue->asList()) {
      if (entry.isNull()) continue;
      if (entry.isList() || entry.isObject()) scalars = false;
      // The loader refuses numbers that a double cannot carry exactly enough.
      if (entry.isNumberText() && tooPrecise(entry.asNumberText())) precise = false;
      allowed.push_back(entry);
    }
  }
  if (allowed.empty() || !scalars) {
    p.Walk.skip(p.at("enum"), "only an enum of strings, numbers and booleans is derived");
  } else if (!precise) {
    p.Walk.skip(p.at("enum"), "an entry has more than 15 significant digits (specification 4.2)");
  } else {
    RuleSpec spec;
    spec.Suffix = "enum";
    spec.Source = p.at("enum");
    spec.Title = "{} is one of the allowed values";
    spec.When = p.Present;
    spec.Assertion = p.Walk.call("in", {p.Variable, p.Walk.call("list", allowed)});
    spec.Message = "generated.enum";
    spec.Args.emplace_back("allowed", p.Walk.call("list", allowed));
    p.Walk.rule(p.Where, std::move(spec));
  }
}

// minLength, maxLength and minItems, maxItems: bounds on the length of a text
// or the entries of a list, each a count of the noun.
template <size_t N>
void countBounds(Property& p, const std::array<Bound, N>& rows, std::string_view noun, TypeGuard& guard) {
  // The guard is IsText for lengths and IsList for item counts, so each rule applies only when the
  // value has that type. The assertion compares len(v) with the bound, for example gte(len(v), 2)
  // for minLength 2.
  for (const Bound& row : rows) {
    const Value* bound = p.Keywords.Get(row.Keyword);
    if (bound == nullptr) continue;
    // A bound that is not a count is skipped on its own; the other row of the table is still
    // derived.
    if (!isCount(*bound)) {
      p.Walk.skip(p.at(row.Keyword), "the value is not a non-negative whole number");
      continue;
    }
    const std::string& n = bound->asNumberText();
    RuleSpec spec;
    spec.Suffix = kebab(row.Keyword);
    spec.Source = p.at(row.Keyword);
    spec.Title = str(row.Title) + " " + count(n, noun);
    spec.When = guard.get();
    spec.Assertion = p.Walk.call(row.Op, {p.Walk.call("len", {p.Variable}), *bound});
    spec.Message = "generated." + str(row.Keyword);
    spec.Args.emplace_back(str(row.Arg), *bound);
    p.Walk.rule(p.Where, std::move(spec));
  }
}

// pattern: a portable pattern the evaluator accepts.
void patternRule(Property& p) {
  const Value* pattern = p.Keywords.Get("pattern");
  if (pattern == nullptr) return;
  // A non-string pattern becomes an error whose message is used by the general skip below; only
  // PatternTooLarge gets the reason about the instruction limit.
  Status accepted = pattern->isString() ? checkPattern(pattern->asString()) : Status(Error("it is not a string"));
  if (!accepted && accepted.error().find<PatternTooLarge>() != nullptr) {
    p.Walk.skip(p.at("pattern"), "a pattern that compiles to more than " + std::to_string(kMaxPatternProgram) +
                                     " instructions is not derived; matching it would be slow");
  } else if (!accepted) {
    p.Walk.skip(p.at("pattern"), "not a portable pattern (specification 4.4): " + accepted.error().message());
  } else {
    RuleSpec spec;
    spec.Suffix = "pattern";
    spec.Source = p.at("pattern");
    spec.Title = "{} matches its pattern";
    spec.When = p.IsText.get();
    spec.Assertion = p.Walk.call("matches", {p.Variable, *pattern});
    spec.Message = "generated.pattern";
    spec.Args.emplace_back("pattern", *pattern);
    p.Walk.rule(p.Where, std::move(spec));
  }
}

// format: one of the formats with a pattern of their own.
void formatRule(Property& p) {
  // Names are matched exactly and case-sensitively; a non-string format finds no row and is
  // skipped with its repr.
  const Value* format = p.Keywords.Get("format");
  if (format == nullptr) return;
  const Format* row = nullptr;
  if (format->isString()) {
    for (const Format& candidate : kFormats) {
      if (candidate.Name == format->asString()) row = &candidate;
    }
  }
  if (row == nullptr) {
    p.Walk.skip(p.at("format"), "format " + pyRepr(*format) + " is not derived (derived: " + formatNames() + ")");
    return;
  }
  RuleSpec spec;
  spec.Suffix = "format";
  spec.Source = p.at("format");
  spec.Title = "{} has the format " + str(row->Name);
  spec.When = p.IsText.get();
  spec.Assertion = p.Walk.call("matches", {p.Variable, p.Walk.text(row->Pattern)});
  // No arguments are added, since the format messages have only the {field} placeholder.
  spec.Message = str(row->Message);
  p.Walk.rule(p.Where, std::move(spec));
}

// minimum, exclusiveMinimum, maximum, exclusiveMaximum and multipleOf: numbers
// a double carries exactly enough, the factor positive.
void numericBounds(Property& p) {
  // Each bound is tested in turn: a boolean (the OpenAPI 3.0 exclusive form) is skipped first,
  // then a non-number, then a factor that is not positive, then too many digits. For example,
  // multipleOf 0 is skipped as not positive, and a 17-digit maximum is skipped as too precise.
  for (const Bound& row : kNumericBounds) {
    const Value* bound = p.Keywords.Get(row.Keyword);
    if (bound == nullptr) continue;
    if (bound->isBool()) {
      p.Walk.skip(p.at(row.Keyword),
                  "the boolean form of OpenAPI 3.0 is not derived; OpenAPI 3.1 gives the bound as a number");
      continue;
    }
    bool multiple = row.Op.empty();
    if (!bound->isNumberText()) {
      p.Walk.skip(p.at(row.Keyword), multiple ? "the value is not a positive number" : "the value is not a number");
      continue;
    }
    const std::string& n = bound->asNumberText();
    if (multiple && !positive(n)) {
      p.Walk.skip(p.at(row.Keyword), "the value is not a positive number");
      continue;
    }
    if (tooPrecise(n)) {
      p.Walk.skip(p.at(row.Keyword), str(kTooPrecise));
      continue;
    }
    RuleSpec spec;
    spec.Suffix = kebab(row.Keyword);
    spec.Source = p.at(row.Keyword);
    spec.Title = str(row.Title) + " " + canonicalNumberText(n);
    spec.When = p.IsNumber.get();
    // multipleOf has no comparison operator and becomes eq(mod(v, factor), 0); the others compare
    // v with the bound directly.
    spec.Assertion = multiple ? p.Walk.call("eq", {p.Walk.call("mod", {p.Variable, *bound}), numberValue("0")})
                              : p.Walk.call(row.Op, {p.Variable, *bound});
    spec.Message = "generated." + str(row.Keyword);
    spec.Args.emplace_back(str(row.Arg), *bound);
    p.Walk.rule(p.Where, std::move(spec));
  }
}

// items: the entries of a field that can be a list.
void itemsRules(Property& p) {
  const Value* items = p.Keywords.Get("items");
  if (items == nullptr) return;
  // A field that cannot be a list has no entries for items to describe.
  Holds field = holds(p.Keywords);
  // For example, type "string" with items is skipped, while having no type or ["array","string"]
  // lets the entries be walked.
  if (!field.List) {
    p.Walk.skip(p.at("items"),
                "the type of the field allows no list, so the entries that items describes are not derived");
  } else {
    // The last argument is true only when the type allows a list and nothing else besides null.
    p.Walk.elements(*items, p.at("items"), p.IsList.get(), p.Where, !field.Other);
  }
}

// properties and required: the members of an object, walked as a level of their own.
void objectRules(Property& p) {
  const Value* properties = p.Keywords.Get("properties");
  const Value* required = p.Keywords.Get("required");
  // The members are walked when properties is an object or required is a list; object receives the
  // whole schema, not only those keywords.
  if ((properties != nullptr && properties->isObject()) || (required != nullptr && required->isList())) {
    p.Walk.object(p.Schema, p.Pointer, p.Where);
  }
}

}  // namespace

// The keyword families in the order their rules and skips are written.
void Walker::value(const Value& schema, const std::string& pointer, const Place& place) {
  // Once exceeded_ is set, further schemas add no rules or skips.
  if (exceeded_) return;
  // The place's texts and the values its rules share, made before its first rule.
  const PlaceTexts& texts = placeTexts(place);
  // The place's Variable and Present are copied into the Property, which every keyword section
  // shares for this schema.
  Property property(*this, schema, pointer, place, texts.Variable, texts.Present);
  typeRule(property);
  enumRule(property);
  countBounds(property, kLengthBounds, "character", property.IsText);
  patternRule(property);
  formatRule(property);
  numericBounds(property);
  countBounds(property, kItemBounds, "entry", property.IsList);
  // notDerived runs after this schema's own constraint rules and before items and properties, so
  // its output for this schema comes ahead of anything from nested schemas.
  notDerived(schema, pointer);
  itemsRules(property);
  objectRules(property);
}

}  // namespace pelg::derive
