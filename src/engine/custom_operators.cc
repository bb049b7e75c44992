/*
 * Carries a custom operator call from evaluated values to the host function and back. callCustom
 * looks the name up in the scope's operator table and turns each argument into a host value with
 * hostValue. It then runs the function inside callHost, so that any exception becomes an error,
 * and passes the result through normalize. A failure at any of these steps ends in fail, with a
 * message that names the operator.
 */
#include "engine/custom_operators.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "values/normalize.h"
#include "values/number_text.h"
#include "values/value_ops.h"

namespace pelg {
namespace {

// The host function runs behind this wall: a C++ exception of any kind,
// EvalError included, becomes the operator's error text.
Result<Value> callHost(const Operator& function, const List& arguments) {
  // Both handlers are needed: a std::exception keeps its what() text, while anything else thrown
  // gets a fixed message instead of escaping the evaluation.
  try {
    return function(arguments);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

// Marked noreturn, so the callers need no return after an error branch; the message puts the
// operator's name before the reason.
[[noreturn]] void failed(std::string_view name, const std::string& reason) {
  fail("custom operator " + std::string(name) + " failed: " + reason);
}

}  // namespace

Value hostValue(const Value& value) {
  switch (value.kind()) {
    case Kind::Number:
    case Kind::Decimal: {
      // A decimal goes through its String text and number text is used as it is; number then gives
      // the shortest text of the double, so "1.50" reaches the host as "1.5".
      std::string source = value.isDecimal() ? value.asDecimal().String() : value.asNumberText();
      Result<std::string> shortest = number(source);
      if (!shortest) fail("number out of range");
      return Value::numberText(std::move(*shortest));
    }
    case Kind::List: {
      const List& items = *value.asList();
      List out;
      out.reserve(items.size());
      for (const Value& item : items) out.push_back(hostValue(item));
      return Value::list(std::move(out));
    }
    case Kind::Object: {
      const Object& object = value.asObject();
      std::vector<std::string_view> names(object.names().begin(), object.names().end());
      // Byte order of the names, so the host sees the same member order however the Object was
      // built.
      std::sort(names.begin(), names.end());
      ObjectPtr out = Object::make();
      for (std::string_view name : names) out->Set(name, hostValue(*object.Get(name)));
      return Value(std::move(out));
    }
    default:
      return value;
  }
}

Value callCustom(std::string_view name, std::span<const Value> values, const Scope& scope) {
  const Operator* function = nullptr;
  if (scope.Operators != nullptr) {
    auto it = scope.Operators->find(name);
    // A name that is registered with an empty function counts as not registered.
    if (it != scope.Operators->end() && it->second) function = &it->second;
  }
  if (function == nullptr) fail("custom operator " + std::string(name) + " is not registered");

  List arguments;
  arguments.reserve(values.size());
  // Arguments are converted in order, so a number beyond a double fails here, before the host
  // function is ever called.
  for (const Value& v : values) arguments.push_back(hostValue(plain(v)));

  Result<Value> result = callHost(*function, arguments);
  if (!result) failed(name, result.error().message());
  Result<Value> normalized = normalize(*result);
  if (!normalized) failed(name, normalized.error().message());
  return std::move(*normalized);
}

}  // namespace pelg
