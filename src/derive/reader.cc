/*
 * Reads derivation documents into Value trees and brings trees already in memory into the value
 * model. readFile chooses JSON or YAML by the file name, and parseYAML accepts at most one
 * document from the YAML stream. It hands that document's tree to Converter, which walks it node
 * by node, follows each alias by walking its target again and types plain scalars by the YAML 1.2
 * core forms in yamlScalar. normalize first scans a tree with an explicit stack and copies it only
 * when a number, decimal or Object breaks the model. keyText gives the member names that Converter
 * checks for repeats.
 */
#include "derive/reader.h"

#include <gmpxx.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>
#include <system_error>

#include "derive/repr.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/number_text.h"
#include "values/yaml_scalars.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "platform/yaml_tree.h"

namespace pelg::derive {

namespace {

using yaml::Document;
using yaml::Node;
using yaml::NodeID;
using yaml::NodeKind;

std::string lineError(int line, std::string_view message) {
  return "line " + std::to_string(line) + ": " + std::string(message);
}

// 2^53: up to this magnitude every integer is a double of its own.
const mpz_class& exactLimit() {
  // Kept as an mpz so the comparison in integerScalar is exact for integers of any size.
  static const mpz_class limit("9007199254740992");
  return limit;
}

// The nearest double of an integer's decimal digits, or nothing beyond the
// largest finite double.
std::optional<double> nearestDouble(const std::string& decimal) {
  std::string_view digits = decimal;
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.size() > 400) return std::nullopt;  // far beyond 1.8e308
  double x = 0;
  // The whole digit run must be consumed; a magnitude past the largest double makes from_chars
  // report an error, and an infinity is refused as well.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
  if (ec != std::errc() || end != digits.data() + digits.size() || std::isinf(x)) return std::nullopt;
  // The sign was stripped before from_chars and is put back on the double.
  return negative ? -x : x;
}

Result<Value> integerScalar(const Node& node) {
  const std::string& text = node.Text;
  mpz_class integer;
  int status = 0;
  // intForm admits no sign before 0o or 0x, so the prefix can only sit at position 0.
  if (text.rfind("0o", 0) == 0) {
    status = integer.set_str(text.substr(2), 8);
  } else if (text.rfind("0x", 0) == 0) {
    status = integer.set_str(text.substr(2), 16);
  } else {
    // A leading "+" is dropped before set_str, and a leading "-" is passed on.
    status = integer.set_str(text[0] == '+' ? text.substr(1) : text, 10);
  }
  // set_str gives a nonzero status when the digits do not read in the chosen base.
  if (status != 0) return Error(lineError(node.Line, "cannot read the number " + text));
  // The value is kept as its canonical decimal, so 0x1F becomes "31" and +007 becomes "7".
  std::string decimal = integer.get_str(10);
  // Up to 2^53 in magnitude no check is needed. A larger integer keeps its exact digits but must
  // still have a finite nearest double, so a 400-digit integer is refused.
  if (abs(integer) > exactLimit() && !nearestDouble(decimal)) {
    return Error(lineError(node.Line, text + " is outside the range of a double"));
  }
  return Value::numberText(std::move(decimal));
}

Result<Value> floatScalar(const Node& node) {
  std::string lowered = asciiLower(node.Text);
  std::string carried = lineError(node.Line, lowered + " is not a number JSON can carry");
  // The lowered text is searched, so .inf, .Inf and .NAN are all refused, since JSON has no number
  // for them.
  if (lowered.find("inf") != std::string::npos || lowered.find("nan") != std::string::npos) return Error(carried);
  double x = floatValue(node.Text);
  // A text that looks finite, such as 1e400, reads as infinity and is refused with the same
  // message.
  if (std::isinf(x)) return Error(carried);
  // Stored in exponent form, so 1.50 becomes "1.5e+00".
  return Value::numberText(exponentForm(x));
}

Result<Value> yamlScalar(const Node& node) {
  // The empty alternative makes an empty plain scalar null.
  static const RE2 nullForm("(?:~|null|Null|NULL|)");
  static const RE2 boolForm("(?:true|True|TRUE|false|False|FALSE)");
  static const RE2 intForm("(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)");
  static const RE2 floatForm(
      "(?:[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))");
  // Quoted and block scalars, and plain ones tagged !!str, stay strings, so a quoted "true" is
  // text. Any other tag is ignored here, and the text alone decides.
  if (node.ScalarStyle != yaml::ScalarStyle::Plain || node.Tag == "!!str") return Value::string(node.Text);
  const std::string& text = node.Text;
  if (RE2::FullMatch(text, nullForm)) return Value();
  // boolForm has already admitted the text, so its first letter tells true from false.
  if (RE2::FullMatch(text, boolForm)) return Value::boolean(text[0] == 't' || text[0] == 'T');
  // The order matters: "10" matches both intForm and floatForm and must read as an integer.
  if (RE2::FullMatch(text, intForm)) return integerScalar(node);
  if (RE2::FullMatch(text, floatForm)) return floatScalar(node);
  // Any other plain text, such as yes or 0b101, stays a string.
  return Value::string(text);
}

// One conversion of a document tree: the visit budget bounds alias expansion,
// and the text budget bounds the scalar bytes that expansion multiplies.
class Converter {
 public:
  // Ten times the count of nodes, plus 1000, bounds the visits. Ten times the input's bytes, plus
  // 1 MiB, bounds the scalar text, so a 1000-byte document may yield at most 1,058,576 bytes of
  // scalars.
  Converter(const Document& document, size_t inputBytes)
      : document_(document),
        visits_(10 * yaml::countNodes(document, 0) + 1000),
        textBytes_(10 * inputBytes + (size_t{1} << 20)) {}

  // Depth counts from the document node, and each alias adds a level, so a chain of aliases is
  // bounded too.
  Result<Value> value(NodeID id, int depth) {
    if (depth > kMaxReadDepth) return Error("the document is nested too deeply");
    const Node& node = document_.node(id);
    // Each call spends one visit, so an alias walked again spends its target's whole subtree
    // again.
    if (visits_ == 0) return Error(lineError(node.Line, "the aliases of the document expand too much"));
    --visits_;
    switch (node.Kind) {
      case NodeKind::Document:
        if (node.Children.empty()) return Value();
        // Only the first child of a document node is read.
        return value(node.Children[0], depth + 1);
      case NodeKind::Sequence: {
        List items;
        items.reserve(node.Children.size());
        for (NodeID child : node.Children) {
          Result<Value> item = value(child, depth + 1);
          if (!item) return item.error();
          items.push_back(std::move(*item));
        }
        return Value::list(std::move(items));
      }
      case NodeKind::Mapping: {
        ObjectPtr object = Object::make();
        // Children alternate key and value; the loop bound leaves out a trailing key that has no
        // value.
        object->reserve(node.Children.size() / 2);
        for (size_t i = 0; i + 1 < node.Children.size(); i += 2) {
          const Node& keyNode = document_.node(node.Children[i]);
          Result<Value> key = value(node.Children[i], depth + 1);
          if (!key) return key.error();
          // Keys are converted as values and then named by keyText, so the key 1 and the key "1"
          // name one member, and the second of them is a duplicate.
          Result<std::string> name = keyText(*key);
          if (!name) return Error(lineError(keyNode.Line, name.error().message()));
          // The repeat is found before the member's value is converted.
          if (object->has(*name)) return Error(lineError(keyNode.Line, "duplicate key " + reprString(*name)));
          Result<Value> member = value(node.Children[i + 1], depth + 1);
          if (!member) return member.error();
          object->Set(*name, std::move(*member));
        }
        return Value(std::move(object));
      }
      case NodeKind::Scalar:
        // Checked before the subtraction so that the unsigned budget cannot wrap.
        if (node.Text.size() > textBytes_) {
          return Error(lineError(node.Line, "the aliases of the document expand too much"));
        }
        textBytes_ -= node.Text.size();
        return yamlScalar(node);
      case NodeKind::Alias:
        // An alias without a target node cannot be expanded.
        if (node.Target == yaml::kNoNode) return Error(lineError(node.Line, "unsupported YAML node"));
        return value(node.Target, depth + 1);
    }
    // Reached only for a node kind the switch does not list.
    return Error(lineError(node.Line, "unsupported YAML node"));
  }

 private:
  const Document& document_;
  size_t visits_;
  size_t textBytes_;
};

// The parser's error, except that a node deeper than the limit gets the
// reader's own message.
Error parserError(const Error& error) {
  if (error.find<yaml::NestingError>() != nullptr) return Error("the document is nested too deeply");
  return error;
}

}  // namespace

Result<Value> readFile(const std::string& path, int64_t readLimit) {
  Result<std::string> bytes = files::readFile(path, readLimit);
  if (!bytes) return bytes.error();
  // Only a lower-case ".json" counts, so "a.JSON" is read as YAML.
  bool json = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
  Result<Value> value = json ? ParseJSON(*bytes) : parseYAML(*bytes);
  if (!value) return Error::wrap(path + ": ", value.error());
  return value;
}

Result<Value> parseYAML(std::string_view bytes) {
  // The stream gets the same depth limit as Converter and the check of whether the work must stop.
  yaml::Stream stream(bytes, kMaxReadDepth, [] { return workStopped(); });
  Result<std::optional<Document>> first = stream.next();
  if (!first) return parserError(first.error());
  // Input that holds no document reads as null.
  if (!*first) return Value();
  // A second document is read only in order to refuse it.
  Result<std::optional<Document>> second = stream.next();
  if (!second) return parserError(second.error());
  if (*second) return Error(lineError((*second)->root().Line, "expected a single document"));
  // The input's size sets the text budget of the conversion.
  Converter converter(**first, bytes.size());
  // The walk starts at node 0 at depth 0.
  return converter.value(0, 0);
}

namespace {

// Whether the tree is in the value model already: every number reads as a
// double within range, no decimal, no missing Object. Such a tree is returned
// as it is, which spares copying a large document for every derivation.
bool inValueModel(const Value& root) {
  // An explicit stack rather than recursion, so a deep tree costs no call depth.
  std::vector<const Value*> pending = {&root};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    switch (value->kind()) {
      case Kind::Number: {
        // Number text kept as its short form is plain JSON digits: valid and finite.
        if (value->spelledShortNumber() != nullptr) break;
        const std::string& text = value->asNumberText();
        // validNumber refuses texts that do not read, and an infinity from floatValue marks a
        // number beyond the range of a double.
        if (!validNumber(text) || std::isinf(floatValue(text))) return false;
        break;
      }
      case Kind::Decimal:
        // A decimal must become number text, and only a copy can hold that.
        return false;
      case Kind::List:
        for (const Value& entry : *value->asList()) pending.push_back(&entry);
        break;
      case Kind::Object: {
        // An Object value without its pointer is outside the model.
        if (!value->asObjectPtr()) return false;
        const Object& object = value->asObject();
        for (size_t i = 0; i < object.Len(); ++i) pending.push_back(&object.valueAt(i));
        break;
      }
      default:
        // Nulls, booleans and strings are always in the model.
        break;
    }
  }
  return true;
}

Result<Value> copyIntoValueModel(const Value& value);

}  // namespace

Result<Value> normalize(const Value& value) {
  if (inValueModel(value)) return value;
  return copyIntoValueModel(value);
}

namespace {

Result<Value> copyIntoValueModel(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String:
      // Scalar kinds other than numbers are kept as they are.
      return value;
    case Kind::Number: {
      const std::string& text = value.asNumberText();
      // The short-form shortcut of inValueModel is not taken here: every number text is checked,
      // and a failure ends the whole copy.
      if (!validNumber(text) || std::isinf(floatValue(text))) return Error(quote(text) + " is not a number");
      return value;
    }
    case Kind::Decimal:
      // A decimal becomes the number text of its String() form.
      return Value::numberText(value.asDecimal().String());
    case Kind::List: {
      List items;
      items.reserve(value.asList()->size());
      for (const Value& entry : *value.asList()) {
        Result<Value> item = copyIntoValueModel(entry);
        if (!item) return item.error();
        items.push_back(std::move(*item));
      }
      return Value::list(std::move(items));
    }
    case Kind::Object: {
      const Object& source = value.asObject();
      ObjectPtr object = Object::make();
      object->reserve(source.Len());
      for (size_t i = 0; i < source.Len(); ++i) {
        Result<Value> member = copyIntoValueModel(source.valueAt(i));
        if (!member) return member.error();
        // Members keep their source order and names.
        object->Set(source.names()[i], std::move(*member));
      }
      return Value(std::move(object));
    }
  }
  // Reached only for a kind the switch does not list.
  return Error("a value of this type is not a JSON value");
}

}  // namespace

Result<Value> floatNumber(double x) {
  if (!std::isfinite(x)) return Error("infinity and NaN are not JSON numbers");
  return Value::numberText(exponentForm(x));
}

Result<std::string> keyText(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return std::string("null");
    case Kind::Bool:
      return std::string(value.asBool() ? "true" : "false");
    case Kind::Number: {
      const std::string& text = value.asNumberText();
      // A whole text keeps its exact digits, so 12345678901234567890 names itself. Any other
      // number is named by floatText of its double.
      return isWhole(text) ? wholeText(text) : floatText(floatValue(text));
    }
    case Kind::Decimal:
      return value.asDecimal().String();
    case Kind::String:
      return value.asString();
    case Kind::List:
    case Kind::Object:
      // Lists and Objects fall through to the error.
      break;
  }
  return Error("a key must be a scalar");
}

}  // namespace pelg::derive
