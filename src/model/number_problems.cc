// Numbers that other runtimes would read differently: a document number with
// more than 15 significant digits is read elsewhere as the nearest double.

#include "model/number_problems.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "values/yaml_scalars.h"
#include "platform/text.h"

namespace pelg {

namespace {

bool isDecimalInteger(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  return isDigits(digits);
}

// The text a runtime that reads numbers as doubles would give the number;
// nothing when it is no number. A float keeps its float form even where its
// number text is all digits (12345678901234567.0e+3 is 1.2345678901234567e+19).
std::optional<std::string> numberText(const Value& value) {
  if (!value.isNumberText()) return std::nullopt;
  const std::string& text = value.asNumberText();
  if (!value.readAsFloat() && isDecimalInteger(text)) {
    bool negative = text[0] == '-';
    size_t first = negative ? 1 : 0;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    return (negative ? "-" : "") + text.substr(first);
  }
  std::optional<double> nearest = parseDouble(text);
  if (!nearest || !std::isfinite(*nearest)) return std::nullopt;
  return floatText(*nearest);
}

size_t significantDigits(const std::string& number) {
  std::string digits;
  for (char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c == '-' || c == '.') continue;
    digits += c;
  }
  size_t begin = digits.find_first_not_of('0');
  if (begin == std::string::npos) return 0;
  size_t end = digits.find_last_not_of('0');
  return end - begin + 1;
}

}  // namespace

std::vector<Problem> numberProblems(const Value& value, const std::string& path) {
  std::vector<Problem> problems;
  // The path is asked for only when the leaf is reported.
  auto check = [&](const Value& leaf, const auto& at) {
    if (!leaf.isNumberText()) return;
    // An integer written in at most 15 characters has no more digits than that.
    if (!leaf.readAsFloat() && leaf.asNumberText().size() <= 15 && isDecimalInteger(leaf.asNumberText())) return;
    std::optional<std::string> number = numberText(leaf);
    if (number && significantDigits(*number) > 15) {
      problems.push_back({"NUMBER_NOT_PORTABLE",
                          at() + ": " + *number + " has more than 15 significant digits; runtimes read it as the nearest double",
                          ""});
    }
  };
  // Depth first in member order, without recursion: documents may nest deeply.
  // A path is spelled out only for a number that is reported.
  struct Frame {
    const Value* Container;
    size_t Next;
    // How the container was reached from its parent: a member name, or else
    // an index of a list; read only to spell out a reported number's path.
    const std::string* Name;
    size_t Index;
  };
  std::vector<Frame> stack;
  auto segment = [](const std::string* name, size_t index) { return name != nullptr ? *name : std::to_string(index); };
  auto pathTo = [&](const std::string& last) {
    std::string at = path;
    for (size_t i = 1; i < stack.size(); ++i) at += "/" + segment(stack[i].Name, stack[i].Index);
    return at + "/" + last;
  };
  if (!value.isObject() && !value.isList()) {
    check(value, [&] { return path; });
    return problems;
  }
  stack.push_back({&value, 0, nullptr, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Value& container = *frame.Container;
    size_t size = container.isObject() ? container.asObject().Len() : container.asList()->size();
    if (frame.Next == size) {
      stack.pop_back();
      continue;
    }
    size_t index = frame.Next++;
    const bool inObject = container.isObject();
    const Value& child = inObject ? container.asObject().valueAt(index) : (*container.asList())[index];
    // The member's name, for an object; looked up only where it is read.
    auto nameOf = [&container, inObject, index]() -> const std::string* {
      return inObject ? &container.asObject().names()[index] : nullptr;
    };
    if (child.isObject() || child.isList()) {
      stack.push_back({&child, 0, nameOf(), index});  // frame is not used after this
    } else {
      check(child, [&] { return pathTo(segment(nameOf(), index)); });
    }
  }
  return problems;
}

}  // namespace pelg
