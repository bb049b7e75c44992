#pragma once
// The JSON value model: null, boolean, string, number text (a JSON number
// literal kept as text), decimal (only inside expressions), list and Object.
// Lists and Objects are shared by reference: copying a Value is cheap and never
// deep (use clone for that). Strings and number text are immutable and shared.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "model/decimal.h"
#include "model/number_text.h"

namespace pelg {

class Value;
class Object;
using List = std::vector<Value>;
using ListPtr = std::shared_ptr<List>;
using ObjectPtr = std::shared_ptr<Object>;

enum class Kind : unsigned char { Null, Bool, String, Number, Decimal, List, Object };

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(Decimal d) : v_(std::move(d)) {}
  /// A list value; a null ListPtr gives an empty list (a list is never null).
  Value(ListPtr list) : v_(list ? std::move(list) : std::make_shared<List>()) {}
  Value(ObjectPtr object) : v_(std::move(object)) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  /// Releases a deep tree without recursing once per level.
  ~Value() {
    if (kind() >= Kind::List) releaseTree();
  }

  static Value boolean(bool b) { Value v; v.v_ = b; return v; }
  static Value string(std::string s) { Value v; v.v_ = Str{std::make_shared<const std::string>(std::move(s))}; return v; }
  /// Number text, taken as it is (callers check it with validNumber or number()).
  static Value numberText(std::string s) { Value v; v.v_ = Num{std::make_shared<const NumberBody>(std::move(s))}; return v; }
  /// Number text of a number that a document gave as a float (a YAML float):
  /// the same value as numberText, with readAsFloat set; copies keep the mark.
  static Value floatNumberText(std::string s) {
    Value v;
    v.v_ = Num{std::make_shared<const NumberBody>(std::move(s)), true};
    return v;
  }
  static Value list(List items = {}) { return Value(std::make_shared<List>(std::move(items))); }
  static Value object();  // a new empty Object

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isString() const { return kind() == Kind::String; }
  bool isNumberText() const { return kind() == Kind::Number; }
  bool isDecimal() const { return kind() == Kind::Decimal; }
  /// Number text or a decimal.
  bool isNum() const { return kind() == Kind::Number || kind() == Kind::Decimal; }
  bool isList() const { return kind() == Kind::List; }
  bool isObject() const { return kind() == Kind::Object; }

  // Accessors; each requires the matching kind.
  bool asBool() const { return std::get<bool>(v_); }
  const std::string& asString() const { return *std::get<Str>(v_).p; }
  const std::string& asNumberText() const { return std::get<Num>(v_).p->text; }
  /// The value of number text in its short form, read once when the text was
  /// made; null when the text has no short form (or is no number text).
  const ShortNumber* shortNumber() const {
    if (!isNumberText()) return nullptr;
    const NumberBody& body = *std::get<Num>(v_).p;
    return body.shortForm.fraction >= 0 ? &body.shortForm : nullptr;
  }
  /// Number text made by floatNumberText (and no other value).
  bool readAsFloat() const { return isNumberText() && std::get<Num>(v_).readAsFloat; }
  const Decimal& asDecimal() const { return std::get<Decimal>(v_); }
  /// The list; never null for a list value.
  const ListPtr& asList() const { return std::get<ListPtr>(v_); }
  /// The Object reference of an object value; may be a null reference, which reads as empty.
  const ObjectPtr& asObjectPtr() const { return std::get<ObjectPtr>(v_); }
  /// The Object for reading: a null reference gives the shared empty Object.
  const Object& asObject() const;

 private:
  struct Str { std::shared_ptr<const std::string> p; };
  struct NumberBody {
    explicit NumberBody(std::string t) : text(std::move(t)) {
      if (!readShortNumber(text, shortForm)) shortForm.fraction = -1;
    }
    std::string text;
    ShortNumber shortForm;  // a fraction of -1: the text has no short form
  };
  struct Num {
    std::shared_ptr<const NumberBody> p;
    bool readAsFloat = false;
  };
  void releaseTree() noexcept;
  std::variant<std::monostate, bool, Str, Num, Decimal, ListPtr, ObjectPtr> v_;
};

/// The insertion-ordered JSON object: names in order of first insertion, each
/// with one value. Setting a present name replaces its value in place.
class Object {
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

 public:
  Object() = default;
  Object(const Object& other);
  Object(Object&&) noexcept = default;
  Object& operator=(const Object& other);
  Object& operator=(Object&&) noexcept = default;

  static ObjectPtr make() { return std::make_shared<Object>(); }
  /// A shared, always empty Object: what a null Object reference reads as.
  static const Object& empty();

  size_t Len() const { return names_.size(); }
  /// The member's value, or nullptr when absent. The pointer stays valid while
  /// the member is neither deleted nor its Object destroyed.
  const Value* Get(std::string_view name) const;
  Value* Get(std::string_view name);
  void Set(std::string_view name, Value value);
  bool Delete(std::string_view name);
  std::vector<std::string> Keys() const { return names_; }
  /// The Object's own name list, in order; not copied.
  const std::vector<std::string>& names() const { return names_; }
  /// The value of the member at position i of names(); i must be below Len().
  const Value& valueAt(size_t i) const { return members_[i]->value; }

  bool has(std::string_view name) const { return Get(name) != nullptr; }
  /// The member's value, or null when absent.
  Value get(std::string_view name) const;
  /// The member when it is a string, else "".
  const std::string& str(std::string_view name) const;
  /// The member when it is an Object, else a null reference.
  ObjectPtr obj(std::string_view name) const;
  /// The member when it is a list, else a new empty list.
  ListPtr list(std::string_view name) const;

  /// Calls fn(name, value) for every member present when it starts, in order.
  /// fn may set members of this Object (new ones are not visited).
  template <class Fn>
  void each(Fn&& fn) const {
    size_t n = names_.size();
    for (size_t i = 0; i < n && i < members_.size(); ++i) {
      // A member (its name and value) never moves while fn appends members.
      const Member& member = *members_[i];
      fn(member.name, member.value);
    }
  }

  /// A new Object with the same names, order and values (shallow).
  ObjectPtr copy() const;
  /// Sets every member of other into this Object, in other's order.
  void update(const Object& other);
  /// Makes room for n members, so that setting them allocates only the members themselves.
  void reserve(size_t n) {
    names_.reserve(n);
    members_.reserve(n);
  }

 private:
  friend class Value;  // releaseTree empties members in place
  /// One member on the heap, so that its name and value never move.
  struct Member {
    std::string name;
    Value value;
  };
  /// Up to this many members a name is found by comparing it with each name in
  /// turn, which beats hashing it; larger Objects keep an index by name.
  static constexpr size_t kLinearMembers = 8;
  /// The position of the name in names_, or npos.
  size_t position(std::string_view name) const;
  /// Builds index_ from names_ (an Object that grew past kLinearMembers, or a copy).
  void reindex();
  std::vector<std::string> names_;
  /// Per position of names_: that member.
  std::vector<std::unique_ptr<Member>> members_;
  /// Name to position, kept only while the Object has more than kLinearMembers members.
  /// Its keys view the members' own names.
  std::unordered_map<std::string_view, size_t, NameHash> index_;
};

/// The Object itself, or a new empty Object for a null reference.
inline ObjectPtr orEmpty(const ObjectPtr& o) { return o ? o : Object::make(); }

inline Value Value::object() { return Value(Object::make()); }

inline const Object& Value::asObject() const {
  const ObjectPtr& p = asObjectPtr();
  return p ? *p : Object::empty();
}

}  // namespace pelg
