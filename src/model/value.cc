#include "model/value.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace pelg {

const Object& Object::empty() {
  static const Object e;
  return e;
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
      for (std::unique_ptr<Object::Member>& member : std::get<ObjectPtr>(v.v_)->members_) {
        if (soleOwner(member->value)) pending.push_back(std::move(member->value));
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

Object::Object(const Object& other) : names_(other.names_) {
  members_.reserve(other.members_.size());
  for (const std::unique_ptr<Member>& m : other.members_) members_.push_back(std::make_unique<Member>(*m));
  if (names_.size() > kLinearMembers) reindex();
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copied(other);
    *this = std::move(copied);
  }
  return *this;
}

namespace {

// Member names are short: after the length test, a few loads of whole words
// (overlapping at the end, never past it) beat a byte loop or a call of memcmp.
template <class Word>
Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

template <class Word>
bool sameWords(const char* p, const char* q, size_t n) {
  return load<Word>(p) == load<Word>(q) && load<Word>(p + n - sizeof(Word)) == load<Word>(q + n - sizeof(Word));
}

bool sameName(const std::string& a, std::string_view b) {
  size_t n = b.size();
  if (a.size() != n) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (load<uint64_t>(p + i) != load<uint64_t>(q + i)) return false;
    }
    return load<uint64_t>(p + n - 8) == load<uint64_t>(q + n - 8);
  }
  if (n >= 4) return sameWords<uint32_t>(p, q, n);
  if (n >= 2) return sameWords<uint16_t>(p, q, n);
  return n == 0 || p[0] == q[0];
}

}  // namespace

void Object::reindex() {
  index_.clear();
  index_.reserve(names_.size());
  for (size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i]->name, i);
}

size_t Object::position(std::string_view name) const {
  if (names_.size() <= kLinearMembers) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (sameName(names_[i], name)) return i;
    }
    return std::string::npos;
  }
  if (index_.size() != names_.size()) {
    // The index could not be completed (memory ran out): scan instead.
    for (size_t i = 0; i < names_.size(); ++i) {
      if (sameName(names_[i], name)) return i;
    }
    return std::string::npos;
  }
  auto it = index_.find(name);
  return it == index_.end() ? std::string::npos : it->second;
}

const Value* Object::Get(std::string_view name) const {
  size_t i = position(name);
  return i == std::string::npos ? nullptr : &members_[i]->value;
}

Value* Object::Get(std::string_view name) {
  size_t i = position(name);
  return i == std::string::npos ? nullptr : &members_[i]->value;
}

void Object::Set(std::string_view name, Value value) {
  if (Value* present = Get(name)) {
    *present = std::move(value);
    return;
  }
  auto member = std::make_unique<Member>(Member{std::string(name), std::move(value)});
  // Every step that can fail comes before the Object changes, or is undone.
  names_.emplace_back(name);
  try {
    members_.push_back(std::move(member));
  } catch (...) {
    names_.pop_back();
    throw;
  }
  if (names_.size() > kLinearMembers) {
    // An index that is not complete is never read (position scans then), so
    // running out of memory here still leaves a sound Object with the new member.
    try {
      if (index_.size() + 1 == names_.size()) {
        index_.emplace(members_.back()->name, members_.size() - 1);
      } else {
        reindex();
      }
    } catch (const std::bad_alloc&) {
      index_.clear();
    }
  }
}

bool Object::Delete(std::string_view name) {
  size_t i = position(name);
  if (i == std::string::npos) return false;
  names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
  // Later members moved down one place.
  index_.clear();
  if (names_.size() > kLinearMembers) {
    try {
      reindex();
    } catch (const std::bad_alloc&) {
      index_.clear();  // scanned instead until it is rebuilt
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
