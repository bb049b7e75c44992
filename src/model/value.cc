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

namespace {

// A list or Object that this value alone holds: releasing it releases its members.
bool soleOwner(const Value& v) {
  if (v.isList()) return v.asList().use_count() == 1;
  if (v.isObject()) return v.asObjectPtr() && v.asObjectPtr().use_count() == 1;
  return false;
}

// Nesting up to this depth is released by the members' own destructors.
constexpr int kRecursiveRelease = 128;
thread_local int releaseDepth = 0;

}  // namespace

// The members' own destructors recurse once per level of nesting, which is
// cheapest for the usual shallow values. Deeper than kRecursiveRelease, every
// solely owned nested container is moved onto a heap list first, so each one
// holds only leaves or shared parts by the time it is freed.
void Value::releaseTree() noexcept {
  if (releaseDepth < kRecursiveRelease) {
    ++releaseDepth;
    v_ = std::monostate();
    --releaseDepth;
    return;
  }
  if (!soleOwner(*this)) return;
  std::vector<Value> pending;
  auto detach = [&pending](Value& v) {
    if (v.isList()) {
      for (Value& item : *std::get<ListPtr>(v.v_)) {
        if (soleOwner(item)) pending.push_back(std::move(item));
      }
    } else {
      for (auto& member : std::get<ObjectPtr>(v.v_)->vals_) {
        if (soleOwner(member.second)) pending.push_back(std::move(member.second));
      }
    }
  };
  detach(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    detach(v);
  }  // v's own destructor now finds nothing nested to detach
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
  auto it = vals_.find(name);
  if (it != vals_.end()) {
    it->second = std::move(value);
    return;
  }
  vals_.emplace(std::string(name), std::move(value));
  names_.emplace_back(name);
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
