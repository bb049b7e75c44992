/*
 * Builds the small values and texts that derived rules are made of: expression objects ({op, args}
 * and {var}), the truth and count tests of schema values, plural count phrases, JSON Pointer
 * segment escaping, the splitting of names into lower-case words with their kebab and label forms,
 * and a pattern check. Most functions are plain string or value transforms. checkPattern alone
 * runs the expression evaluator, and it asks the pattern compiler only after the evaluator has
 * refused.
 */
#include "derive/naming.h"

#include <algorithm>
#include <map>

#include "derive/repr.h"
#include "engine/expression.h"
#include "model/pattern.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::derive {

Value obj(std::initializer_list<std::pair<std::string_view, Value>> members) {
  ObjectPtr object = Object::make();
  object->reserve(members.size());
  // A name not given before is appended without a search of the members.
  for (auto member = members.begin(); member != members.end(); ++member) {
    // Each member is compared only with the members before it, so the work grows with the square
    // of the member count.
    bool repeated = std::any_of(members.begin(), member, [&](const auto& earlier) { return earlier.first == member->first; });
    if (repeated) {
      object->Set(member->first, member->second);
    } else {
      object->appendNew(member->first, member->second);
    }
  }
  return Value(std::move(object));
}

Value call(std::string_view op, std::vector<Value> args) { return call(Value::string(std::string(op)), std::move(args)); }

Value call(Value op, std::vector<Value> args) {
  ObjectPtr object = Object::make();
  object->reserve(2);
  object->appendNew("op", std::move(op));
  object->appendNew("args", Value::list(std::move(args)));
  return Value(std::move(object));
}

bool isCount(const Value& value) {
  if (!value.isNumberText()) return false;
  const std::string& number = value.asNumberText();
  // A whole number counts unless its whole text starts with '-': "3" passes, while "-3" and "2.5"
  // do not.
  return isWhole(number) && wholeText(number).rfind('-', 0) != 0;
}

bool truthyAsFloat(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return false;
    case Kind::Bool:
      return value.asBool();
    case Kind::Number:
      return floatValue(value.asNumberText()) != 0;
    case Kind::Decimal:
      return !value.asDecimal().isZero();
    case Kind::String:
      return !value.asString().empty();
    case Kind::List:
      return !value.asList()->empty();
    case Kind::Object:
      return value.asObject().Len() > 0;
  }
  // Reached only for a kind outside the cases listed above.
  return true;
}

std::string count(std::string_view number, std::string_view noun) {
  std::string whole = wholeText(number);
  std::string out = whole + " ";
  // Only the whole text "1" takes the singular, and a noun ending in 'y' takes "ies": ("2",
  // "entry") gives "2 entries", and ("0", "character") gives "0 characters".
  if (whole == "1") {
    out += noun;
  } else if (!noun.empty() && noun.back() == 'y') {
    out += noun.substr(0, noun.size() - 1);
    out += "ies";
  } else {
    out += noun;
    out += 's';
  }
  return out;
}

std::string escape(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view segment) {
  std::string slashes;
  slashes.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '~' && i + 1 < segment.size() && segment[i + 1] == '1') {
      slashes += '/';
      ++i;
    } else {
      slashes += segment[i];
    }
  }
  // The second pass runs on the first pass's output, so "~01" becomes "~1" and not "~/"; no '/' is
  // ever made out of an escaped '~'.
  std::string out;
  out.reserve(slashes.size());
  for (size_t i = 0; i < slashes.size(); ++i) {
    if (slashes[i] == '~' && i + 1 < slashes.size() && slashes[i + 1] == '0') {
      out += '~';
      ++i;
    } else {
      out += slashes[i];
    }
  }
  return out;
}

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<std::string> words(std::string_view name) {
  // Words are the runs of letters and digits, lower-cased. A word also ends
  // before a capital that follows a small letter or a digit ("orderId"), and
  // before the last capital of a run of two or more that a small letter
  // follows ("HTTPServer").
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!isUpper(c) && !isLowerOrDigit(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      continue;
    }
    bool ends = false;
    // Tracing "HTTPServer": at 'S', the previous 'P' is a capital and the next 'e' is small, so
    // the words are "http" and "server"; in "v2Name", 'N' follows a digit and ends "v2".
    if (i > 0 && isUpper(c)) {
      ends = isLowerOrDigit(name[i - 1]) ||
             (isUpper(name[i - 1]) && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z');
    }
    if (ends && !word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
    word += asciiLower(c);
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string kebab(std::string_view name) { return joined(words(name), "-"); }

std::string label(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    for (const std::string& word : words(name)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
  }
  // Only the first character changes case: {"shippingAddress"} gives "Shipping address".
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

Status checkPattern(const std::string& pattern) {
  // The evaluator itself judges the pattern by matching it against "", so a pattern it compiles
  // gives an empty Status.
  Result<Value> result = EvaluateExpression(call("matches", {Value::string(""), Value::string(pattern)}), {}, Value(), nullptr);
  if (result) return {};
  const std::string& message = result.error().message();
  std::string prefix = "pattern " + quote(pattern) + ": ";
  size_t at = message.find(prefix);
  // A failure whose message lacks the "pattern <quoted>: " prefix comes back as the evaluator gave
  // it; otherwise only the text after the prefix is kept.
  if (at == std::string::npos) return result.error();
  std::string problem = message.substr(at + prefix.size());
  // The evaluation keeps only the text of the compiler's refusal; asked again,
  // the compiler says what kind it is (a refused pattern is not cached).
  Result<CompiledPattern> compiled = compilePattern(pattern);
  // Only a compiler error that carries PatternTooLarge passes that detail on; any other refusal
  // keeps the text alone.
  if (!compiled && compiled.error().find<PatternTooLarge>() != nullptr) {
    return Error(std::move(problem), std::make_shared<const PatternTooLarge>());
  }
  return Error(std::move(problem));
}

}  // namespace pelg::derive
