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

Object::Object(const Object& other) : names_(other.names_), vals_(other.vals_) { relink(); }

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copied(other);
    *this = std::move(copied);
  }
  return *this;
}

void Object::relink() {
  order_.clear();
  order_.reserve(names_.size());
  for (const std::string& name : names_) order_.push_back(&*vals_.find(name));
}

namespace {

// Member names are short: a byte loop after the length test beats a call of memcmp.
bool sameName(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  for (size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

const Value* Object::Get(std::string_view name) const {
  if (names_.size() <= kLinearMembers) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (sameName(names_[i], name)) return &order_[i]->second;
    }
    return nullptr;
  }
  auto it = vals_.find(name);
  return it == vals_.end() ? nullptr : &it->second;
}

Value* Object::Get(std::string_view name) {
  return const_cast<Value*>(static_cast<const Object*>(this)->Get(name));
}

void Object::Set(std::string_view name, Value value) {
  if (Value* present = Get(name)) {
    *present = std::move(value);
    return;
  }
  // The positions first, so that a failed insertion leaves the Object as it was.
  names_.emplace_back(name);
  try {
    order_.push_back(nullptr);
  } catch (...) {
    names_.pop_back();
    throw;
  }
  try {
    order_.back() = &*vals_.emplace(names_.back(), std::move(value)).first;
  } catch (...) {
    order_.pop_back();
    names_.pop_back();
    throw;
  }
}

bool Object::Delete(std::string_view name) {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (!sameName(names_[i], name)) continue;
    vals_.erase(vals_.find(name));
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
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
