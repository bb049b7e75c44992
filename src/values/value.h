#pragma once
// The JSON value model: null, boolean, string, number text (a JSON number
// literal kept as text), decimal (only inside expressions), list and Object.
// Lists and Objects are shared by reference: copying a Value is cheap and never
// deep (use clone for that). Strings and number text are immutable and shared.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "values/decimal.h"
#include "values/number_text.h"

namespace pelg {

class Value;
class Object;
class ValueArena;
using List = std::vector<Value>;
using ListPtr = std::shared_ptr<List>;
using ObjectPtr = std::shared_ptr<Object>;
/// A list or Object shared for reading only: what a const Object hands out.
using ConstListPtr = std::shared_ptr<const List>;
using ConstObjectPtr = std::shared_ptr<const Object>;

/// A new empty list, its shared part taken as an Object's is (from the
/// thread's arena while one fills, see values/value_arena.h).
ListPtr newList();

enum class Kind : unsigned char { Null, Bool, String, Number, Decimal, List, Object };

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  /// A decimal; a word-sized one is kept in the value itself.
  Value(const Decimal& d);
  /// A list value; a null ListPtr gives an empty list (a list is never null).
  Value(ListPtr list) : v_(list ? std::move(list) : std::make_shared<List>()) {}
  Value(ObjectPtr object) : v_(std::move(object)) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  /// Releases a deep tree without recursing once per level.
  ~Value() {
    if (v_.index() >= kListIndex) releaseTree();
  }

  static Value boolean(bool b) {
    Value v;
    new (&v.v_) Storage(b);  // null storage holds nothing to release
    return v;
  }
  static Value string(std::string s);
  /// A string value of a copy of s, made in its shared part directly.
  static Value copyString(std::string_view s);
  /// Number text, taken as it is (callers check it with validNumber or number()).
  static Value numberText(std::string_view s);
  /// numberText of s, given the parts scanNumber found in it (a reader that
  /// scanned the literal already need not scan it again).
  static Value numberText(std::string_view s, const NumberParts& parts);
  /// The number text that a short form spells (its coefficient's digits, the
  /// point before the last Fraction of them): at most 19 digits in all.
  static Value shortNumberText(const ShortNumber& n) {
    Value v;
    new (&v.v_) Storage(n);  // null storage holds nothing to release
    return v;
  }
  /// Number text of a number that a document gave as a float (a YAML float):
  /// the same value as numberText, with readAsFloat set; copies keep the mark.
  static Value floatNumberText(std::string s) {
    Value v;
    v.v_ = Storage(Num{std::make_shared<const NumberBody>(std::move(s), true)});
    return v;
  }
  static Value list(List items = {}) { return Value(std::make_shared<List>(std::move(items))); }
  static Value object();  // a new empty Object

  Kind kind() const { return kKinds[v_.index()]; }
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
  bool asBool() const { return v_.get<bool>(); }
  const std::string& asString() const { return *v_.get<Str>().P; }
  /// The number text as written. Short number text is kept as its value alone
  /// and spelled out here, so this is a new string.
  std::string asNumberText() const;
  /// Appends the number text as written.
  void appendNumberText(std::string& out) const;
  /// The length of the number text, without spelling it out.
  size_t numberTextSize() const;
  /// Whether two number texts are the same text.
  bool sameNumberText(const Value& other) const;
  /// The value of number text in its short form, read once when the text was
  /// made; null when the text has no short form (or is no number text).
  const ShortNumber* shortNumber() const {
    if (const ShortNumber* s = v_.getIf<ShortNumber>()) return s;
    if (const Num* n = v_.getIf<Num>()) return n->P->ShortForm.Fraction >= 0 ? &n->P->ShortForm : nullptr;
    return nullptr;
  }
  /// The short form of number text that the form alone spells (JSON digits,
  /// not a float's text); null for any other value.
  const ShortNumber* spelledShortNumber() const { return v_.getIf<ShortNumber>(); }
  /// Number text made by floatNumberText (and no other value).
  bool readAsFloat() const {
    const Num* n = v_.getIf<Num>();
    return n != nullptr && n->P->ReadAsFloat;
  }
  /// The decimal (a copy: a word-sized decimal is kept as its parts).
  Decimal asDecimal() const {
    if (const SmallDecimal* d = v_.getIf<SmallDecimal>()) return Decimal(d->Negative, d->Coefficient, d->Exponent);
    return *v_.get<BigDecimal>().P;
  }
  // A const value hands out its list or Object for reading only, as a plain
  // pointer into its storage (no count of owners is touched); a mutable value
  // hands out the shared pointer itself, through which its part can change.
  /// The list for reading; never null for a list value.
  const List* asList() const { return v_.get<ListPtr>().get(); }
  /// The list, to change in place or to share; never null for a list value.
  const ListPtr& asList() { return v_.get<ListPtr>(); }
  /// The Object of an object value for reading; may be null, which reads as empty.
  const Object* asObjectPtr() const { return v_.get<ObjectPtr>().get(); }
  /// The Object reference of an object value, to change in place or to share;
  /// may be a null reference, which reads as empty.
  const ObjectPtr& asObjectPtr() { return v_.get<ObjectPtr>(); }
  /// The list shared for reading: one more owner of it, which the value's
  /// other holders may still change (asList, which shares nothing, is cheaper).
  ConstListPtr sharedList() const { return v_.get<ListPtr>(); }
  /// The Object reference shared for reading (may be null), as sharedList.
  ConstObjectPtr sharedObject() const { return v_.get<ObjectPtr>(); }
  /// How many owners the list or Object of a list or object value has (0 for
  /// a null Object reference): more than 1 when other values share it.
  long owners() const {
    if (const ListPtr* l = v_.getIf<ListPtr>()) return l->use_count();
    return v_.get<ObjectPtr>().use_count();
  }
  /// The Object for reading: a null reference gives the shared empty Object.
  const Object& asObject() const;
  /// The Object of an object value that is no null reference, else nullptr.
  const Object* objectIf() const {
    const ObjectPtr* p = v_.getIf<ObjectPtr>();
    return p != nullptr ? p->get() : nullptr;
  }
  /// The list of a list value, else nullptr.
  const List* listIf() const {
    const ListPtr* p = v_.getIf<ListPtr>();
    return p != nullptr ? p->get() : nullptr;
  }

 private:
  friend class ValueArena;  // releases the trees made in it at once
  struct Str { std::shared_ptr<const std::string> P; };
  /// Number text that its short form does not spell back (an exponent, leading
  /// zeros, more than 19 digits, a float's text), kept as written.
  struct NumberBody {
    NumberBody(std::string t, bool asFloat) : Text(std::move(t)), ReadAsFloat(asFloat) {
      if (!readShortNumber(Text, ShortForm)) ShortForm.Fraction = -1;
    }
    std::string Text;
    ShortNumber ShortForm;  // a fraction of -1: the text has no short form
    bool ReadAsFloat = false;
  };
  struct Num { std::shared_ptr<const NumberBody> P; };
  /// A decimal with a word-sized coefficient and a moderate exponent.
  struct SmallDecimal {
    uint64_t Coefficient;
    int32_t Exponent;
    bool Negative;
  };
  struct BigDecimal { std::shared_ptr<const Decimal> P; };
  // Short number text (the common 150.5, -3 or 10) is its ShortNumber alone:
  // no heap block, and a value of three words.
  //
  // The storage: one alternative and its index, as a variant would keep
  // them, with its copies, moves and release written out so that they inline
  // (values are copied, moved and released more than anything else). The
  // alternatives without a shared part come first, then those that hold one
  // shared pointer each. A moved-from value is null.
  class Storage {
   public:
    static constexpr unsigned char kNull = 0, kBool = 1, kShort = 2, kSmall = 3, kStr = 4, kNum = 5, kBig = 6,
                                   kList = 7, kObject = 8;

    Storage() noexcept {}
    explicit Storage(bool b) noexcept : index_(kBool) { new (&u_.B) bool(b); }
    explicit Storage(const ShortNumber& n) noexcept : index_(kShort) { new (&u_.Short) ShortNumber(n); }
    explicit Storage(const SmallDecimal& d) noexcept : index_(kSmall) { new (&u_.Small) SmallDecimal(d); }
    explicit Storage(Str s) noexcept : index_(kStr) { new (&u_.S) Str(std::move(s)); }
    explicit Storage(Num n) noexcept : index_(kNum) { new (&u_.N) Num(std::move(n)); }
    explicit Storage(BigDecimal d) noexcept : index_(kBig) { new (&u_.Big) BigDecimal(std::move(d)); }
    explicit Storage(ListPtr l) noexcept : index_(kList) { new (&u_.L) ListPtr(std::move(l)); }
    explicit Storage(ObjectPtr o) noexcept : index_(kObject) { new (&u_.O) ObjectPtr(std::move(o)); }
    // The alternatives without a shared part are copied as their bytes (they
    // are trivially copyable); the others by their own copy or move.
    static_assert(std::is_trivially_copyable_v<ShortNumber> && std::is_trivially_copyable_v<SmallDecimal>);
    Storage(const Storage& other) noexcept : index_(other.index_) {
      if (index_ < kStr) {
        std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof u_);
        return;
      }
      switch (index_) {
        case kStr: new (&u_.S) Str(other.u_.S); break;
        case kNum: new (&u_.N) Num(other.u_.N); break;
        case kBig: new (&u_.Big) BigDecimal(other.u_.Big); break;
        case kList: new (&u_.L) ListPtr(other.u_.L); break;
        default: new (&u_.O) ObjectPtr(other.u_.O); break;
      }
    }
    Storage(Storage&& other) noexcept : index_(other.index_) {
      if (index_ < kStr) {
        std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof u_);
        other.index_ = kNull;
        return;
      }
      switch (index_) {
        case kStr: new (&u_.S) Str(std::move(other.u_.S)); break;
        case kNum: new (&u_.N) Num(std::move(other.u_.N)); break;
        case kBig: new (&u_.Big) BigDecimal(std::move(other.u_.Big)); break;
        case kList: new (&u_.L) ListPtr(std::move(other.u_.L)); break;
        default: new (&u_.O) ObjectPtr(std::move(other.u_.O)); break;
      }
      // A shared pointer moved from holds nothing: there is nothing to release.
      other.index_ = kNull;
    }
    // The old alternative is released only once the new one is in place, so
    // that a value may be given a part of itself.
    Storage& operator=(const Storage& other) noexcept {
      if (this != &other) {
        Storage copy(other);
        *this = std::move(copy);
      }
      return *this;
    }
    Storage& operator=(Storage&& other) noexcept {
      if (this != &other) {
        Storage old(std::move(*this));
        new (this) Storage(std::move(other));
      }
      return *this;
    }
    ~Storage() { destroy(); }

    size_t index() const { return index_; }
    /// The alternative of type T, or nullptr when another is held.
    template <class T>
    const T* getIf() const {
      return index_ == indexOf<T>() ? &member<T>() : nullptr;
    }
    /// The alternative of type T; raises std::bad_variant_access when another is held.
    template <class T>
    const T& get() const {
      if (index_ != indexOf<T>()) [[unlikely]] throw std::bad_variant_access();
      return member<T>();
    }
    /// Lists and Objects, for releaseTree.
    ListPtr& list() { return u_.L; }
    ObjectPtr& object() { return u_.O; }
    /// Releases the alternative; the storage is null after.
    void destroy() noexcept {
      if (index_ >= kStr) releaseShared();
      index_ = kNull;
    }
    /// Makes the storage null without releasing the alternative, whose shared
    /// part was released by other means.
    void forget() noexcept { index_ = kNull; }

   private:
    void releaseShared() noexcept {
      switch (index_) {
        case kStr: u_.S.~Str(); break;
        case kNum: u_.N.~Num(); break;
        case kBig: u_.Big.~BigDecimal(); break;
        case kList: u_.L.~ListPtr(); break;
        case kObject: u_.O.~ObjectPtr(); break;
        default: break;
      }
    }
    template <class T>
    static constexpr unsigned char indexOf() {
      if constexpr (std::is_same_v<T, bool>) return kBool;
      if constexpr (std::is_same_v<T, ShortNumber>) return kShort;
      if constexpr (std::is_same_v<T, SmallDecimal>) return kSmall;
      if constexpr (std::is_same_v<T, Str>) return kStr;
      if constexpr (std::is_same_v<T, Num>) return kNum;
      if constexpr (std::is_same_v<T, BigDecimal>) return kBig;
      if constexpr (std::is_same_v<T, ListPtr>) return kList;
      if constexpr (std::is_same_v<T, ObjectPtr>) return kObject;
    }
    template <class T>
    const T& member() const {
      if constexpr (std::is_same_v<T, bool>) return u_.B;
      if constexpr (std::is_same_v<T, ShortNumber>) return u_.Short;
      if constexpr (std::is_same_v<T, SmallDecimal>) return u_.Small;
      if constexpr (std::is_same_v<T, Str>) return u_.S;
      if constexpr (std::is_same_v<T, Num>) return u_.N;
      if constexpr (std::is_same_v<T, BigDecimal>) return u_.Big;
      if constexpr (std::is_same_v<T, ListPtr>) return u_.L;
      if constexpr (std::is_same_v<T, ObjectPtr>) return u_.O;
    }
    union Alternatives {
      Alternatives() {}
      ~Alternatives() {}
      bool B;
      ShortNumber Short;
      SmallDecimal Small;
      Str S;
      Num N;
      BigDecimal Big;
      ListPtr L;
      ObjectPtr O;
    } u_;
    unsigned char index_ = kNull;
  };
  static constexpr size_t kListIndex = Storage::kList;
  static constexpr Kind kKinds[] = {Kind::Null,   Kind::Bool,   Kind::Number, Kind::Decimal, Kind::String,
                                    Kind::Number, Kind::Decimal, Kind::List,   Kind::Object};
  void releaseTree() noexcept;
  Storage v_;
};

/// Where a reader last found a member: the position to look at first the next
/// time it reads a member of that name. Compiled expressions keep one per
/// segment of a variable path and are shared by threads, so it is a relaxed
/// atomic: any position it holds is only looked at, and the name found there
/// decides, so an Object of another shape still reads right.
class MemberHint {
 public:
  MemberHint() = default;
  MemberHint(const MemberHint& other) : position_(other.get()) {}
  MemberHint& operator=(const MemberHint& other) {
    set(other.get());
    return *this;
  }
  uint32_t get() const { return position_.load(std::memory_order_relaxed); }
  /// Stores the position; only a change is written, so that threads reading
  /// Objects of one shape share the line it lies in.
  void set(uint32_t position) const {
    if (get() != position) position_.store(position, std::memory_order_relaxed);
  }

 private:
  mutable std::atomic<uint32_t> position_{0};
};

/// The insertion-ordered JSON object: names in order of first insertion, each
/// with one value. Setting a present name replaces its value in place.
///
/// Members live in blocks that never move: a block is filled in order, and a
/// full Object gains a block as large as all before it. So a member's name and
/// value keep their address while the Object grows; only Delete moves the
/// members after the deleted one within its block.
class Object {
 public:
  struct Member {
    std::string Name;
    pelg::Value Value;
  };

 private:
  struct Block {
    Block* Next;
    size_t Size;      // members constructed, in order
    size_t Capacity;  // members the block has room for
    Member* members() { return reinterpret_cast<Member*>(this + 1); }
    const Member* members() const { return reinterpret_cast<const Member*>(this + 1); }
  };
  struct Index;

 public:
  /// The member names in order, read in place (callers only read it).
  class NameList {
   public:
    class ConstIterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::string;
      using difference_type = std::ptrdiff_t;
      using pointer = const std::string*;
      using reference = const std::string&;
      ConstIterator() = default;
      reference operator*() const { return block_->members()[i_].Name; }
      pointer operator->() const { return &**this; }
      ConstIterator& operator++() {
        ++i_;
        settle();
        return *this;
      }
      ConstIterator operator++(int) {
        ConstIterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const ConstIterator&) const = default;

     private:
      friend class NameList;
      explicit ConstIterator(const Block* b) : block_(b) { settle(); }
      void settle() {
        while (block_ != nullptr && i_ >= block_->Size) {
          block_ = block_->Next;
          i_ = 0;
        }
      }
      const Block* block_ = nullptr;
      size_t i_ = 0;
    };
    using iterator = ConstIterator;
    using value_type = std::string;
    using size_type = size_t;

    explicit NameList(const Object& o) : object_(&o) {}
    ConstIterator begin() const { return ConstIterator(object_->first_); }
    ConstIterator end() const { return ConstIterator(); }
    size_t size() const { return object_->Len(); }
    bool empty() const { return object_->Len() == 0; }
    const std::string& operator[](size_t i) const { return object_->memberAt(i).Name; }
    const std::string& front() const { return (*this)[0]; }
    const std::string& back() const { return (*this)[size() - 1]; }
    operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }
    friend bool operator==(const NameList& a, const std::vector<std::string>& b) {
      return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
    }

   private:
    const Object* object_;
  };

  Object() = default;
  Object(const Object& other);
  Object(Object&& other) noexcept
      : first_(std::exchange(other.first_, nullptr)),
        index_(std::exchange(other.index_, nullptr)),
        len_(std::exchange(other.len_, 0)) {}
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object() { clear(); }

  static ObjectPtr make();
  /// A shared, always empty Object: what a null Object reference reads as.
  static const Object& empty();

  size_t Len() const { return len_; }
  /// The member's value, or nullptr when absent. The pointer stays valid while
  /// the Object lives and no member is deleted.
  const Value* Get(std::string_view name) const;
  /// Get for a reader that keeps a hint of where the member lies: the member
  /// at the hinted position is taken when its name is name (same(data) tells
  /// whether a member name of name's length, starting at data, is name); else
  /// the Object is searched as Get searches it and the hint set to where the
  /// member was found.
  template <class Same>
  [[gnu::always_inline]] const Value* getHinted(std::string_view name, const MemberHint& hint, Same&& same) const {
    if (const Value* v = atPosition(hint.get(), name.size(), same)) return v;
    return getHinting(name, hint);
  }
  /// The value of the member at position p of names() when its name has size
  /// bytes and same(data) holds for them, else nullptr; nothing is searched.
  template <class Same>
  [[gnu::always_inline]] const Value* atPosition(size_t p, size_t size, Same&& same) const {
    for (const Block* b = first_; b != nullptr; b = b->Next) {
      if (p < b->Size) {
        const Member& m = b->members()[p];
        if (m.Name.size() == size && same(m.Name.data())) return &m.Value;
        return nullptr;
      }
      p -= b->Size;
    }
    return nullptr;
  }
  /// getHinted comparing the bytes of the name (a name written in the code,
  /// whose comparison inlines).
  const Value* Get(std::string_view name, const MemberHint& hint) const {
    // An empty name may have no bytes at all, which memcmp must not be given.
    return getHinted(name, hint,
                     [name](const char* data) { return name.empty() || std::memcmp(data, name.data(), name.size()) == 0; });
  }
  Value* Get(std::string_view name);
  void Set(std::string_view name, Value value);
  /// Set of a name that the Object does not hold (the caller knows it): the
  /// member is appended without looking for the name first.
  void appendNew(std::string_view name, Value value);
  bool Delete(std::string_view name);
  std::vector<std::string> Keys() const { return names(); }
  /// The Object's own names, in order; not copied.
  NameList names() const { return NameList(*this); }
  /// The value of the member at position i of names(); i must be below Len().
  const Value& valueAt(size_t i) const { return memberAt(i).Value; }

  bool has(std::string_view name) const { return Get(name) != nullptr; }
  /// A copy of the member's value, or null when absent (Get gives a pointer
  /// to the member itself, or nullptr).
  Value valueOrNull(std::string_view name) const;
  /// The member when it is a string, else "".
  const std::string& str(std::string_view name) const;
  /// The member when it is an Object, else a null reference. A const Object
  /// hands out its parts for reading only.
  ConstObjectPtr obj(std::string_view name) const;
  ObjectPtr obj(std::string_view name);
  /// The member when it is a list, else a new empty list.
  ConstListPtr list(std::string_view name) const;
  ListPtr list(std::string_view name);

  /// Calls fn(name, value) for every member present when it starts, in order.
  /// fn may set members of this Object (new ones are not visited); the name and
  /// value it is given stay where they are.
  template <class Fn>
  void each(Fn&& fn) const {
    size_t n = len_;
    for (const Block* b = first_; b != nullptr && n > 0; b = b->Next) {
      for (size_t i = 0; i < b->Size && n > 0; ++i, --n) {
        const Member& member = b->members()[i];
        fn(member.Name, member.Value);
      }
    }
  }

  /// A new Object with the same names, order and values (shallow). Copied from
  /// a const Object it is for reading only, as that Object's parts are.
  ObjectPtr copy();
  ConstObjectPtr copy() const;
  /// A new Object with the same names, order and values, whose own members its
  /// caller sets and deletes. Its values share their parts with this Object's,
  /// as any copy of a Value does: a part to change is made anew, never changed.
  ObjectPtr shallowCopy() const;
  /// Sets every member of other into this Object, in other's order.
  void update(const Object& other);
  /// Makes room for n members in all, so that setting them allocates only their names.
  void reserve(size_t n);

 private:
  friend class Value;       // releaseTree empties members in place
  friend class ValueArena;  // so does the release of an arena's tree
  /// Up to this many members a name is found by comparing it with each name in
  /// turn, which beats hashing it; larger Objects keep an index by name.
  static constexpr size_t kLinearMembers = 16;
  const Member& memberAt(size_t i) const;
  /// The member of that name, or nullptr.
  Member* find(std::string_view name) const;
  /// find, the hint set to the member's position when it is found.
  const Value* getHinting(std::string_view name, const MemberHint& hint) const;
  /// The block new members go into (the last one), or nullptr.
  Block* lastBlock() const;
  /// Appends a block with room for capacity members.
  Block* addBlock(size_t capacity);
  /// The member of a name that is not present, appended.
  Member* append(std::string_view name, Value&& value);
  /// Builds index_ from the members (an Object that grew past kLinearMembers,
  /// a copy, a deletion); without memory for it the Object is scanned instead.
  void reindex() noexcept;
  void clear() noexcept;
  Block* first_ = nullptr;
  /// Kept only while the Object has more than kLinearMembers members.
  Index* index_ = nullptr;
  size_t len_ = 0;
};

/// The value's Object, or the shared empty Object when the value is no Object.
inline const Object& objectOrEmpty(const Value& v) { return v.isObject() ? v.asObject() : Object::empty(); }

/// The value's text, or "" when the value is no string.
const std::string& textOrEmpty(const Value& v);

/// The Object itself, or a new empty Object for a null reference.
inline ObjectPtr orEmpty(const ObjectPtr& o) { return o ? o : Object::make(); }
inline ConstObjectPtr orEmpty(const ConstObjectPtr& o) { return o ? o : Object::make(); }

inline Value Value::object() { return Value(Object::make()); }

inline const Object& Value::asObject() const {
  const Object* p = asObjectPtr();
  return p != nullptr ? *p : Object::empty();
}

}  // namespace pelg
