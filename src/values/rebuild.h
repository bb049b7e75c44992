#pragma once
// A new tree of the same shape as a value, built without recursion (values
// built in code may nest far deeper than the call stack allows).

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// New lists and Objects in the same order; every other value goes through
/// leaf (const Value& -> Result<Value>). A null Object reference becomes null
/// when nullObjectIsNull, else a new empty Object. The first error stops it.
template <class Leaf>
Result<Value> rebuild(const Value& root, bool nullObjectIsNull, Leaf&& leaf) {
  struct Frame {
    const Value* Source;
    size_t Next;
    Value Target;
  };
  std::vector<Frame> stack;
  // The new value of v; a container comes back empty and is filled from the stack.
  auto start = [&](const Value& v) -> Result<Value> {
    if (v.isList()) {
      const List& items = *v.asList();
      auto list = std::make_shared<List>();
      list->reserve(items.size());
      Value target(list);
      if (!items.empty()) stack.push_back(Frame{&v, 0, target});
      return target;
    }
    if (v.isObject()) {
      if (!v.asObjectPtr()) return nullObjectIsNull ? Value() : Value::object();
      Value target = Value::object();
      if (v.asObjectPtr()->Len() > 0) stack.push_back(Frame{&v, 0, target});
      return target;
    }
    return leaf(v);
  };

  Result<Value> top = start(root);
  if (!top) return top;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Source->isList()) {
      const List& items = *f.Source->asList();
      if (f.Next == items.size()) {
        stack.pop_back();
        continue;
      }
      List& target = *f.Target.asList();  // f itself may move when start pushes
      Result<Value> item = start(items[f.Next++]);
      if (!item) return item;
      target.push_back(std::move(*item));
    } else {
      const Object& source = *f.Source->asObjectPtr();
      Object::NameList names = source.names();
      if (f.Next == names.size()) {
        stack.pop_back();
        continue;
      }
      Object& target = *f.Target.asObjectPtr();
      const std::string& name = names[f.Next++];
      const Value* member = source.Get(name);
      Result<Value> value = member ? start(*member) : Result<Value>(Value());
      if (!value) return value;
      target.Set(name, std::move(*value));
    }
  }
  return top;
}

/// The list with each item that change (const Value& -> std::optional<Value>)
/// gives a new value for replaced by it, or nothing when it gives none: a list
/// that stays the same is not copied.
template <class Change>
std::optional<Value> changedList(const List& items, Change&& change) {
  std::optional<List> out;
  for (size_t i = 0; i < items.size(); ++i) {
    std::optional<Value> item = change(items[i]);
    if (!item && !out) continue;
    if (!out) out.emplace(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
    out->push_back(item ? std::move(*item) : items[i]);
  }
  if (!out) return std::nullopt;
  return Value::list(std::move(*out));
}

}  // namespace pelg
