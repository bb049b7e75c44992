#include "model/value.h"

namespace pelg {

const Object& Object::empty() {
  static const Object e;
  return e;
}

const Object& Value::asObject() const {
  const ObjectPtr& p = asObjectPtr();
  return p ? *p : Object::empty();
}

const Value* Object::Get(std::string_view name) const {
  if (vals_.empty()) return nullptr;
  auto it = vals_.find(name);
  return it == vals_.end() ? nullptr : &it->second;
}

Value* Object::Get(std::string_view name) {
  if (vals_.empty()) return nullptr;
  auto it = vals_.find(name);
  return it == vals_.end() ? nullptr : &it->second;
}

void Object::Set(std::string_view name, Value value) {
  auto [it, inserted] = vals_.try_emplace(std::string(name), std::move(value));
  if (inserted) {
    names_.emplace_back(name);
  } else {
    it->second = std::move(value);
  }
}

bool Object::Delete(std::string_view name) {
  auto it = vals_.find(name);
  if (it == vals_.end()) return false;
  vals_.erase(it);
  for (auto n = names_.begin(); n != names_.end(); ++n) {
    if (*n == name) {
      names_.erase(n);
      break;
    }
  }
  return true;
}

Value Object::get(std::string_view name) const {
  const Value* v = Get(name);
  return v ? *v : Value();
}

const std::string& Object::str(std::string_view name) const {
  static const std::string none;
  const Value* v = Get(name);
  return v && v->isString() ? v->asString() : none;
}

ObjectPtr Object::obj(std::string_view name) const {
  const Value* v = Get(name);
  return v && v->isObject() ? v->asObjectPtr() : nullptr;
}

ListPtr Object::list(std::string_view name) const {
  const Value* v = Get(name);
  return v && v->isList() ? v->asList() : std::make_shared<List>();
}

ObjectPtr Object::copy() const {
  auto o = std::make_shared<Object>(*this);
  return o;
}

void Object::update(const Object& other) {
  other.each([this](const std::string& name, const Value& v) { Set(name, v); });
}

}  // namespace pelg
