#include "values/value.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "values/value_arena.h"

namespace pelg {

// A list of values is an array of them, and every Object is reached through
// one: their size is the memory of large documents.
static_assert(sizeof(Value) == 3 * sizeof(void*));
static_assert(sizeof(Object) == 3 * sizeof(void*));

Value::Value(const Decimal& d) {
  if (d.smallCoefficient() && d.exponent() >= std::numeric_limits<int32_t>::min() &&
      d.exponent() <= std::numeric_limits<int32_t>::max()) {
    v_ = Storage(SmallDecimal{d.smallValue(), static_cast<int32_t>(d.exponent()), d.negative()});
  } else {
    v_ = Storage(BigDecimal{std::make_shared<const Decimal>(d)});
  }
}

Value Value::numberText(std::string_view s, const NumberParts& parts) {
  size_t digits = parts.Integer.size() + parts.Fraction.size();
  if (parts.Size != s.size() || parts.ExponentMark || digits > 19 || !parts.json()) return numberText(s);
  Value v;
  v.v_ = Storage(ShortNumber{parts.Mantissa, static_cast<int>(parts.Fraction.size()), parts.Negative});
  return v;
}

std::string Value::asNumberText() const {
  if (const ShortNumber* n = v_.getIf<ShortNumber>()) {
    std::string out;
    appendShortNumber(out, *n);
    return out;
  }
  return v_.get<Num>().P->Text;
}

void Value::appendNumberText(std::string& out) const {
  if (const ShortNumber* n = v_.getIf<ShortNumber>()) {
    appendShortNumber(out, *n);
  } else {
    out += v_.get<Num>().P->Text;
  }
}

size_t Value::numberTextSize() const {
  if (const ShortNumber* n = v_.getIf<ShortNumber>()) return shortNumberSize(*n);
  return v_.get<Num>().P->Text.size();
}

bool Value::sameNumberText(const Value& other) const {
  const ShortNumber* a = v_.getIf<ShortNumber>();
  const ShortNumber* b = other.v_.getIf<ShortNumber>();
  if (a != nullptr && b != nullptr) {
    // A short form spells one text, and one text has one short form.
    return a->Coefficient == b->Coefficient && a->Fraction == b->Fraction && a->Negative == b->Negative;
  }
  if (a == nullptr && b == nullptr) return v_.get<Num>().P->Text == other.v_.get<Num>().P->Text;
  // Only a float's text is kept whole although its form would spell it.
  const NumberBody& body = *(a == nullptr ? v_ : other.v_).get<Num>().P;
  if (!body.ReadAsFloat) return false;
  return body.Text == (a == nullptr ? other : *this).asNumberText();
}

const Object& Object::empty() {
  static const Object e;
  return e;
}

namespace {

// A list or Object that this value alone holds: releasing it releases its members.
bool soleOwner(const Value& v) { return (v.isList() || v.isObject()) && v.owners() == 1; }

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
    v_.destroy();
    --releaseDepth;
    return;
  }
  if (!soleOwner(*this)) return;
  std::vector<Value> pending;
  auto detach = [&pending](Value& v) {
    if (v.isList()) {
      for (Value& item : *v.v_.list()) {
        if (soleOwner(item)) pending.push_back(std::move(item));
      }
    } else {
      for (Object::Block* b = v.v_.object()->first_; b != nullptr; b = b->Next) {
        for (size_t i = 0; i < b->Size; ++i) {
          Value& member = b->members()[i].Value;
          if (soleOwner(member)) pending.push_back(std::move(member));
        }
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

/// The index of a large Object: every member by position, and an
/// open-addressed table of positions by the hash of their names.
struct Object::Index {
  struct Slot {
    uint32_t Hash;
    uint32_t Position;  // plus one; 0 marks an empty slot
  };
  std::vector<Member*> Members;
  std::vector<Slot> Slots;  // a power of two, at most half full
  Block* Last = nullptr;

  // Member names are short: up to 16 bytes, two word loads (overlapping,
  // never past the end) mixed with the length beat a general byte hash.
  static uint32_t hashOf(std::string_view name) {
    size_t n = name.size();
    if (n > 16) return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
    uint64_t a = 0;
    uint64_t b = 0;
    const char* p = name.data();
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t x;
      uint32_t y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) | static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
          static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ULL) ^ n) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<uint32_t>(h >> 32);
  }

  void place(uint32_t hash, size_t position) {
    size_t mask = Slots.size() - 1;
    size_t i = hash & mask;
    while (Slots[i].Position != 0) i = (i + 1) & mask;
    Slots[i] = Slot{hash, static_cast<uint32_t>(position + 1)};
  }

  /// Adds the member at the next position, growing the table when it fills.
  void add(Member* member) {
    Members.push_back(member);
    if (Members.size() * 2 > Slots.size()) {
      Slots.assign(std::max<size_t>(32, Slots.size() * 2), Slot{0, 0});
      for (size_t p = 0; p < Members.size(); ++p) place(hashOf(Members[p]->Name), p);
    } else {
      place(hashOf(member->Name), Members.size() - 1);
    }
  }

  Member* find(std::string_view name) const {
    size_t position;
    return find(name, position);
  }

  /// find, with the member's position in position.
  Member* find(std::string_view name, size_t& position) const {
    uint32_t hash = hashOf(name);
    size_t mask = Slots.size() - 1;
    for (size_t i = hash & mask; Slots[i].Position != 0; i = (i + 1) & mask) {
      if (Slots[i].Hash != hash) continue;
      Member* m = Members[Slots[i].Position - 1];
      if (sameName(m->Name, name)) {
        position = Slots[i].Position - 1;
        return m;
      }
    }
    return nullptr;
  }
};

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepSpareBlocks = false;  // every freed block stays visible to the checker
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepSpareBlocks = false;
#else
constexpr bool kKeepSpareBlocks = true;
#endif
#else
constexpr bool kKeepSpareBlocks = true;
#endif

// The thread's arena (values/value_arena.h): the one of its Use, and whether
// the thread fills it.
struct ArenaState {
  ValueArena* Arena;
  bool Filling;
};

thread_local ArenaState arenaState{nullptr, false};

// Chunks of an arena that a part still shared elsewhere may lie in: they are
// never used again nor freed, and the parts in them are left there when
// their holders release them.
struct RetiredChunks {
  std::mutex Lock;
  std::vector<std::pair<const char*, const char*>> Ranges;
};

std::atomic<bool> anyRetired{false};
std::atomic<size_t> retiredTotal{0};

RetiredChunks& retiredChunks() {
  static RetiredChunks* retired = new RetiredChunks;  // never destroyed: parts may be released at exit
  return *retired;
}

bool inRetiredChunk(const void* p) noexcept {
  if (!anyRetired.load(std::memory_order_acquire)) return false;
  RetiredChunks& retired = retiredChunks();
  std::lock_guard<std::mutex> hold(retired.Lock);
  const char* c = static_cast<const char*>(p);
  for (const auto& [begin, end] : retired.Ranges) {
    if (std::less_equal<const char*>()(begin, c) && std::less<const char*>()(c, end)) return true;
  }
  return false;
}

}  // namespace

struct ArenaHooks {
  static bool filling() noexcept { return arenaState.Filling; }
  static void* take(size_t bytes) { return arenaState.Arena->take(bytes); }
  /// Whether the part lies in an arena, where it is left.
  static bool keeps(const void* p) noexcept {
    ValueArena* a = arenaState.Arena;
    return (a != nullptr && a->leave(p)) || inRetiredChunk(p);
  }
};

namespace {

// Most Objects are small and short-lived (a request's, a result's): their
// first block, of room for four members, is the block most often made and
// freed. A few freed ones are kept per thread for the next Objects instead of
// going back to the allocator each time.
constexpr size_t kSpareCapacity = 4;

// Trivially destructible, so that it is usable until the thread's end: the
// Objects of static and thread-local variables are freed after every
// destructor of the thread has run.
struct SpareBlocks {
  static constexpr size_t kKept = 64;
  void* Blocks[kKept];
  size_t Count;
  bool Closed;  // the thread is ending: blocks go back to the allocator
};

thread_local SpareBlocks spareBlocks{};

// Gives the kept blocks back when the thread ends.
struct SpareBlocksRelease {
  ~SpareBlocksRelease() {
    while (spareBlocks.Count > 0) ::operator delete(spareBlocks.Blocks[--spareBlocks.Count]);
    spareBlocks.Closed = true;
  }
};

thread_local SpareBlocksRelease spareBlocksRelease;

void* takeBlock(size_t bytes, size_t capacity) {
  if (ArenaHooks::filling()) return ArenaHooks::take(bytes);
  if (kKeepSpareBlocks && capacity == kSpareCapacity && spareBlocks.Count > 0) {
    return spareBlocks.Blocks[--spareBlocks.Count];
  }
  return ::operator new(bytes);
}

void giveBlock(void* block, size_t capacity) noexcept {
  if (ArenaHooks::keeps(block)) return;
  if (kKeepSpareBlocks && capacity == kSpareCapacity && !spareBlocks.Closed && spareBlocks.Count < SpareBlocks::kKept) {
    // The first block kept by a thread arranges for the release at its end.
    if (spareBlocks.Count == 0) (void)&spareBlocksRelease;
    spareBlocks.Blocks[spareBlocks.Count++] = block;
    return;
  }
  ::operator delete(block);
}

// The shared parts of strings and Objects (their counts and bodies, 40 and 48
// bytes) are made and freed the most of all: freed ones are kept per thread
// by size, up to kKept of each, as the blocks above are.
constexpr size_t kSmallSizes = 8;  // 8, 16, ... 64 bytes, each kept apart

struct SpareSmall {
  static constexpr size_t kKept = 128;
  void* Parts[kSmallSizes][kKept];
  size_t Count[kSmallSizes];
  bool Closed;
};

thread_local SpareSmall spareSmall{};

struct SpareSmallRelease {
  ~SpareSmallRelease() {
    for (size_t c = 0; c < kSmallSizes; ++c) {
      while (spareSmall.Count[c] > 0) ::operator delete(spareSmall.Parts[c][--spareSmall.Count[c]]);
    }
    spareSmall.Closed = true;
  }
};

thread_local SpareSmallRelease spareSmallRelease;

// The size class of a part of that many bytes, or kSmallSizes when none fits.
// A class holds one size alone, so that a part takes what it would take from
// the allocator, no more.
size_t smallSize(size_t bytes) {
  return bytes == 0 || bytes % 8 != 0 || bytes > 8 * kSmallSizes ? kSmallSizes : bytes / 8 - 1;
}

void* takeSmall(size_t bytes) {
  if (ArenaHooks::filling()) return ArenaHooks::take(bytes);
  size_t c = smallSize(bytes);
  if (kKeepSpareBlocks && c < kSmallSizes && spareSmall.Count[c] > 0) return spareSmall.Parts[c][--spareSmall.Count[c]];
  return ::operator new(bytes);
}

void giveSmall(void* part, size_t bytes) noexcept {
  if (ArenaHooks::keeps(part)) return;
  size_t c = smallSize(bytes);
  if (kKeepSpareBlocks && c < kSmallSizes && !spareSmall.Closed && spareSmall.Count[c] < SpareSmall::kKept) {
    if (spareSmall.Count[c] == 0) (void)&spareSmallRelease;
    spareSmall.Parts[c][spareSmall.Count[c]++] = part;
    return;
  }
  ::operator delete(part);
}

/// The allocator of the shared parts: the kept ones first.
template <class T>
struct SpareAllocator {
  using value_type = T;
  SpareAllocator() = default;
  template <class U>
  SpareAllocator(const SpareAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(takeSmall(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { giveSmall(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SpareAllocator<U>&) const { return true; }
};

}  // namespace

Value Value::string(std::string s) {
  Value v;
  v.v_ = Storage(Str{std::allocate_shared<const std::string>(SpareAllocator<std::string>(), std::move(s))});
  return v;
}

Value Value::copyString(std::string_view s) {
  Value v;
  v.v_ = Storage(Str{std::allocate_shared<const std::string>(SpareAllocator<std::string>(), s)});
  return v;
}

Value Value::numberText(std::string_view s) {
  Value v;
  ShortNumber n;
  if (readSpelledShortNumber(s, n)) {
    v.v_ = Storage(n);
  } else {
    v.v_ = Storage(Num{std::allocate_shared<const NumberBody>(SpareAllocator<NumberBody>(), std::string(s), false)});
  }
  return v;
}

ListPtr newList() { return std::allocate_shared<List>(SpareAllocator<List>()); }

ObjectPtr Object::make() { return std::allocate_shared<Object>(SpareAllocator<Object>()); }

Object::Object(const Object& other) {
  if (other.len_ == 0) return;
  Block* b = addBlock(other.len_);
  try {
    other.each([&](const std::string& name, const Value& value) {
      new (b->members() + b->Size) Member{name, value};
      ++b->Size;
      ++len_;
    });
  } catch (...) {
    clear();  // no destructor runs for an Object whose construction failed
    throw;
  }
  if (len_ > kLinearMembers) reindex();
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copied(other);
    *this = std::move(copied);
  }
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    clear();
    first_ = std::exchange(other.first_, nullptr);
    index_ = std::exchange(other.index_, nullptr);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

void Object::clear() noexcept {
  delete index_;
  index_ = nullptr;
  for (Block* b = first_; b != nullptr;) {
    Block* next = b->Next;
    for (size_t i = b->Size; i > 0; --i) b->members()[i - 1].~Member();
    giveBlock(b, b->Capacity);
    b = next;
  }
  first_ = nullptr;
  len_ = 0;
}

Object::Block* Object::lastBlock() const {
  if (index_ != nullptr) return index_->Last;
  Block* b = first_;
  while (b != nullptr && b->Next != nullptr) b = b->Next;
  return b;
}

Object::Block* Object::addBlock(size_t capacity) {
  void* raw = takeBlock(sizeof(Block) + capacity * sizeof(Member), capacity);
  Block* b = new (raw) Block{nullptr, 0, capacity};
  if (Block* last = lastBlock()) {
    last->Next = b;
  } else {
    first_ = b;
  }
  if (index_ != nullptr) index_->Last = b;
  return b;
}

void Object::reserve(size_t n) {
  // Only the last block takes new members.
  const Block* last = lastBlock();
  size_t room = last == nullptr ? 0 : last->Capacity - last->Size;
  if (n > len_ + room) addBlock(n - len_);
}

void Object::reindex() noexcept {
  delete index_;
  index_ = nullptr;
  if (len_ <= kLinearMembers || len_ >= std::numeric_limits<uint32_t>::max()) return;
  try {
    auto index = std::make_unique<Index>();
    index->Members.reserve(len_);
    for (Block* b = first_; b != nullptr; b = b->Next) {
      for (size_t i = 0; i < b->Size; ++i) index->add(b->members() + i);
      index->Last = b;
    }
    index_ = index.release();
  } catch (const std::bad_alloc&) {
    // Without an index the Object is scanned: slower, never wrong.
  }
}


Object::Member* Object::find(std::string_view name) const {
  if (index_ != nullptr) return index_->find(name);
  for (Block* b = first_; b != nullptr; b = b->Next) {
    Member* m = b->members();
    for (size_t i = 0; i < b->Size; ++i) {
      if (sameName(m[i].Name, name)) return m + i;
    }
  }
  return nullptr;
}

const Value* Object::getHinting(std::string_view name, const MemberHint& hint) const {
  size_t position = 0;
  const Member* found = nullptr;
  if (index_ != nullptr) {
    found = index_->find(name, position);
  } else {
    for (const Block* b = first_; b != nullptr && found == nullptr; b = b->Next) {
      const Member* m = b->members();
      for (size_t i = 0; i < b->Size; ++i, ++position) {
        if (sameName(m[i].Name, name)) {
          found = m + i;
          break;
        }
      }
    }
  }
  if (found == nullptr) return nullptr;
  // Positions beyond 32 bits are not kept (such an Object is always searched).
  if (position <= UINT32_MAX) hint.set(static_cast<uint32_t>(position));
  return &found->Value;
}

const Object::Member& Object::memberAt(size_t i) const {
  if (index_ != nullptr) return *index_->Members[i];
  const Block* b = first_;
  while (i >= b->Size) {
    i -= b->Size;
    b = b->Next;
  }
  return b->members()[i];
}

const Value* Object::Get(std::string_view name) const {
  Member* m = find(name);
  return m == nullptr ? nullptr : &m->Value;
}

Value* Object::Get(std::string_view name) {
  Member* m = find(name);
  return m == nullptr ? nullptr : &m->Value;
}

[[gnu::always_inline]] inline Object::Member* Object::append(std::string_view name, Value&& value) {
  // Every step that can fail comes before the Object changes: a new block
  // that stays empty, or a name that cannot be copied, leaves it as it was.
  Block* b = lastBlock();
  if (b == nullptr || b->Size == b->Capacity) b = addBlock(std::max<size_t>(4, len_));
  Member* m = new (b->members() + b->Size) Member{std::string(name), std::move(value)};
  ++b->Size;
  ++len_;
  if (len_ <= kLinearMembers) return m;
  if (index_ == nullptr) {
    reindex();
    return m;
  }
  try {
    index_->add(m);
  } catch (const std::bad_alloc&) {
    // An index that misses a member is never read: scan until it is rebuilt.
    delete index_;
    index_ = nullptr;
  }
  return m;
}

void Object::Set(std::string_view name, Value value) {
  if (Member* present = find(name)) {
    present->Value = std::move(value);
    return;
  }
  append(name, std::move(value));
}

void Object::appendNew(std::string_view name, Value value) { append(name, std::move(value)); }

bool Object::Delete(std::string_view name) {
  Member* m = find(name);
  if (m == nullptr) return false;
  for (Block* b = first_; b != nullptr; b = b->Next) {
    Member* members = b->members();
    if (m < members || m >= members + b->Size) continue;
    // The members after it in its block move down one place.
    for (Member* next = m + 1; next != members + b->Size; ++m, ++next) *m = std::move(*next);
    members[b->Size - 1].~Member();
    --b->Size;
    break;
  }
  --len_;
  reindex();
  return true;
}

Value Object::valueOrNull(std::string_view name) const {
  const Value* v = Get(name);
  return v ? *v : Value();
}

const std::string& textOrEmpty(const Value& v) {
  static const std::string none;
  return v.isString() ? v.asString() : none;
}

const std::string& Object::str(std::string_view name) const {
  static const std::string none;
  const Value* v = Get(name);
  return v ? textOrEmpty(*v) : none;
}

ConstObjectPtr Object::obj(std::string_view name) const {
  const Value* v = Get(name);
  return v && v->isObject() ? v->sharedObject() : nullptr;
}

ObjectPtr Object::obj(std::string_view name) {
  Value* v = Get(name);
  return v && v->isObject() ? v->asObjectPtr() : nullptr;
}

ConstListPtr Object::list(std::string_view name) const {
  const Value* v = Get(name);
  return v && v->isList() ? v->sharedList() : std::make_shared<List>();
}

ListPtr Object::list(std::string_view name) {
  Value* v = Get(name);
  return v && v->isList() ? v->asList() : std::make_shared<List>();
}

ObjectPtr Object::copy() { return shallowCopy(); }

ConstObjectPtr Object::copy() const { return shallowCopy(); }

ObjectPtr Object::shallowCopy() const { return std::make_shared<Object>(*this); }

void Object::update(const Object& other) {
  other.each([this](const std::string& name, const Value& v) { Set(name, v); });
}

// The arena. Sanitizer builds take every part from the allocator on its own,
// so that the checker sees a part used after its tree was released; other
// builds take them from chunks, the first of 16 KiB, each further one twice
// the size of the one before (or as large as the part that needs it).
namespace {

constexpr bool kArenaPieces = !kKeepSpareBlocks;
constexpr size_t kFirstChunk = 16 * 1024;
// The largest chunk kept for the next tree; larger ones go back at once.
constexpr size_t kKeptChunk = 1024 * 1024;
constexpr size_t kArenaAlign = alignof(std::max_align_t);

}  // namespace

ValueArena::~ValueArena() {
  reset();
  if (chunks_ != nullptr) ::operator delete(chunks_);  // the one chunk reset keeps
}

ValueArena::Use::Use(ValueArena& arena) noexcept
    : arena_(arena), previous_(arenaState.Arena), previousFilling_(arenaState.Filling) {
  arenaState.Arena = &arena;
  arenaState.Filling = false;
}

ValueArena::Use::~Use() {
  arenaState.Arena = previous_;
  arenaState.Filling = previousFilling_;
  arena_.reset();
}

ValueArena::Filling::Filling(ValueArena& arena) noexcept : previous_(arenaState.Filling) {
  arenaState.Filling = arenaState.Arena == &arena;
}

ValueArena::Filling::~Filling() { arenaState.Filling = previous_; }

size_t ValueArena::chunkBytes() const {
  size_t n = 0;
  for (const Chunk* c = chunks_; c != nullptr; c = c->Next) n += c->Size;
  return n;
}

size_t ValueArena::retiredBytes() { return retiredTotal.load(std::memory_order_relaxed); }

void* ValueArena::take(size_t bytes) {
  bytes = (std::max<size_t>(bytes, 1) + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (kArenaPieces) {
    void* p = ::operator new(bytes);
    try {
      pieces_.emplace(static_cast<const char*>(p), Piece{bytes, false});
    } catch (...) {
      ::operator delete(p);
      throw;
    }
    ++taken_;
    return p;
  }
  if (static_cast<size_t>(end_ - next_) < bytes) {
    size_t size = std::max(chunks_ == nullptr ? kFirstChunk : chunks_->Size * 2, bytes);
    void* raw = ::operator new(sizeof(Chunk) + size);
    chunks_ = new (raw) Chunk{chunks_, size};
    next_ = chunks_->data();
    end_ = next_ + size;
  }
  void* p = next_;
  next_ += bytes;
  ++taken_;
  return p;
}

bool ValueArena::holds(const void* p) const noexcept {
  const char* c = static_cast<const char*>(p);
  if (kArenaPieces) {
    auto after = pieces_.upper_bound(c);
    if (after == pieces_.begin()) return false;
    --after;
    return std::less<const char*>()(c, after->first + after->second.Size);
  }
  for (Chunk* k = chunks_; k != nullptr; k = k->Next) {
    if (std::less_equal<const char*>()(k->data(), c) && std::less<const char*>()(c, k->data() + k->Size)) return true;
  }
  return false;
}

bool ValueArena::leave(const void* p) noexcept {
  if (!kArenaPieces) {
    if (!holds(p)) return false;
    ++left_;
    return true;
  }
  const char* c = static_cast<const char*>(p);
  auto after = pieces_.upper_bound(c);
  if (after == pieces_.begin()) return false;
  --after;
  if (!std::less<const char*>()(c, after->first + after->second.Size)) return false;
  if (!after->second.Released) ++left_;
  after->second.Released = true;
  return true;
}

void ValueArena::leaveHeld(const void* p) noexcept {
  if (kArenaPieces) {
    (void)leave(p);
  } else {
    ++left_;
  }
}

void ValueArena::reset() noexcept {
  // Every part taken is left again by the time its tree is released, unless
  // something outside the tree still holds it.
  bool held = taken_ != left_;
  taken_ = left_ = 0;
  if (kArenaPieces) {
    // A piece still held is its holder's now, who frees it as any other part.
    for (auto& [start, piece] : pieces_) {
      if (piece.Released) ::operator delete(const_cast<char*>(start));
    }
    pieces_.clear();
    if (held) retiredTotal.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (held) {
    // A part still held may lie anywhere in the arena: its chunks stay as
    // they are for good, and the arena starts afresh.
    size_t bytes = 0;
    try {
      RetiredChunks& retired = retiredChunks();
      std::lock_guard<std::mutex> hold(retired.Lock);
      for (Chunk* k = chunks_; k != nullptr; k = k->Next) {
        retired.Ranges.emplace_back(k->data(), k->data() + k->Size);
        bytes += k->Size;
      }
      anyRetired.store(!retired.Ranges.empty(), std::memory_order_release);
    } catch (...) {
      // Without room to record them the chunks are still never used again.
    }
    retiredTotal.fetch_add(std::max<size_t>(bytes, 1), std::memory_order_relaxed);
    chunks_ = nullptr;
    next_ = end_ = nullptr;
    return;
  }
  // The newest chunk is the largest: it is kept when it is not too large.
  Chunk* kept = chunks_ != nullptr && chunks_->Size <= kKeptChunk ? chunks_ : nullptr;
  for (Chunk* k = chunks_; k != nullptr;) {
    Chunk* next = k->Next;
    if (k != kept) ::operator delete(k);
    k = next;
  }
  chunks_ = kept;
  if (kept != nullptr) kept->Next = nullptr;
  next_ = kept != nullptr ? kept->data() : nullptr;
  end_ = kept != nullptr ? next_ + kept->Size : nullptr;
}

void ValueArena::release(Value& v) noexcept { releasePart(v); }

// A part made in the arena and held by this value alone gives back only what
// it holds outside the arena; its own memory stays until the arena empties.
// A part held more than once (an evaluation may set one value of the tree
// into it again) is only let go here, and left by its last holder.
void ValueArena::releasePart(Value& v) noexcept {
  Value::Storage& s = v.v_;
  switch (s.index()) {
    case Value::Storage::kStr: {
      const std::shared_ptr<const std::string>& p = s.get<Value::Str>().P;
      if (!holds(p.get())) break;
      if (p.use_count() != 1) break;
      std::destroy_at(const_cast<std::string*>(p.get()));
      leaveHeld(p.get());
      s.forget();
      return;
    }
    case Value::Storage::kNum: {
      const std::shared_ptr<const Value::NumberBody>& p = s.get<Value::Num>().P;
      if (!holds(p.get())) break;
      if (p.use_count() != 1) break;
      std::destroy_at(const_cast<Value::NumberBody*>(p.get()));
      leaveHeld(p.get());
      s.forget();
      return;
    }
    case Value::Storage::kList: {
      ListPtr& p = s.list();
      if (!holds(p.get())) break;
      if (p.use_count() != 1) break;
      for (Value& item : *p) releasePart(item);
      std::destroy_at(p.get());  // the items are null now: this frees the list's storage
      leaveHeld(p.get());
      s.forget();
      return;
    }
    case Value::Storage::kObject: {
      ObjectPtr& p = s.object();
      if (!p || !holds(p.get())) break;
      if (p.use_count() != 1) break;
      releaseMembers(*p);
      leaveHeld(p.get());
      s.forget();
      return;
    }
    default:
      break;
  }
  s.destroy();  // made elsewhere, or shared: released as usual
}

void ValueArena::releaseMembers(Object& o) noexcept {
  delete o.index_;
  o.index_ = nullptr;
  for (Object::Block* b = o.first_; b != nullptr;) {
    Object::Block* next = b->Next;
    for (size_t i = 0; i < b->Size; ++i) {
      Object::Member& m = b->members()[i];
      releasePart(m.Value);
      std::destroy_at(&m);
    }
    if (!leave(b)) giveBlock(b, b->Capacity);
    b = next;
  }
  o.first_ = nullptr;
  o.len_ = 0;
}

}  // namespace pelg
