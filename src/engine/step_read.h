#pragma once
// Reading a compiled variable: the value where it lies, found from its root by
// the segments split when the expression was compiled. Nothing is copied and
// no reference count is touched; anything unresolved reads as null.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/expression.h"
#include "values/value.h"

namespace pelg {

/// The shared null that an unresolved read gives.
const Value& nullValue();

namespace step_read {

template <class Word>
uint64_t load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

/// The name's first and last word, as PathSegment keeps them.
[[gnu::always_inline]] inline void nameWords(std::string_view name, uint64_t& head, uint64_t& tail) {
  size_t n = name.size();
  const char* p = name.data();
  if (n >= 8) {
    head = load<uint64_t>(p);
    tail = load<uint64_t>(p + n - 8);
  } else if (n >= 4) {
    head = load<uint32_t>(p);
    tail = load<uint32_t>(p + n - 4);
  } else if (n >= 2) {
    head = load<uint16_t>(p);
    tail = load<uint16_t>(p + n - 2);
  } else {
    head = tail = n == 1 ? static_cast<unsigned char>(p[0]) : 0;
  }
}

/// Whether the n bytes at p and q are the same: a few loads of whole words
/// (overlapping at the end, never past it), as texts compared here are short.
inline bool sameBytes(const char* p, const char* q, size_t n) {
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return load<uint64_t>(p) == load<uint64_t>(q) && load<uint64_t>(p + n - 8) == load<uint64_t>(q + n - 8);
  if (n >= 4) return load<uint32_t>(p) == load<uint32_t>(q) && load<uint32_t>(p + n - 4) == load<uint32_t>(q + n - 4);
  if (n >= 2) return load<uint16_t>(p) == load<uint16_t>(q) && load<uint16_t>(p + n - 2) == load<uint16_t>(q + n - 2);
  return n == 0 || p[0] == q[0];
}

/// Whether the n bytes at p are text, whose first and last word (as
/// nameWords takes them) are head and tail.
[[gnu::always_inline]] inline bool sameWords(const char* p, std::string_view text, uint64_t head, uint64_t tail) {
  size_t n = text.size();
  if (n < 4) {
    if (n >= 2) return load<uint16_t>(p) == head && load<uint16_t>(p + n - 2) == tail;
    return n == 0 || static_cast<unsigned char>(p[0]) == head;
  }
  if (n < 8) return load<uint32_t>(p) == head && load<uint32_t>(p + n - 4) == tail;
  if (n <= 16) return load<uint64_t>(p) == head && load<uint64_t>(p + n - 8) == tail;
  return std::memcmp(p, text.data(), n) == 0;
}

/// Whether the member name at p, of the segment name's length, is that name.
[[gnu::always_inline]] inline bool sameName(const char* p, const PathSegment& segment) {
  return sameWords(p, segment.Name, segment.Head, segment.Tail);
}

/// sameName of one segment, as getHinted asks it.
struct SameName {
  const PathSegment& Segment;
  [[gnu::always_inline]] bool operator()(const char* p) const { return sameName(p, Segment); }
};

}  // namespace step_read

/// objectMember once the member is not where it was found last counted from
/// the first member: where it was counted from the end, else searched; the
/// positions remembered.
const Value& objectMemberMoved(const Object& object, const PathSegment& segment);

/// The member of the object that one segment names, or null.
[[gnu::always_inline]] inline const Value& objectMember(const Object& object, const PathSegment& segment) {
  step_read::SameName same{segment};
  if (const Value* member = object.atPosition(segment.Position.get(), segment.Name.size(), same)) return *member;
  return objectMemberMoved(object, segment);
}

/// The value one segment reaches from current, or null.
[[gnu::always_inline]] inline const Value& readMember(const Value& current, const PathSegment& segment) {
  if (const Object* object = current.objectIf()) return objectMember(*object, segment);
  if (const List* items = current.listIf()) {
    if (!segment.IsIndex || segment.Index >= items->size()) return nullValue();
    return (*items)[segment.Index];
  }
  return nullValue();
}

/// The value the segments reach from start, or null.
[[gnu::always_inline]] inline const Value& readPath(const Value& start, const PathSegment* segment,
                                                 uint32_t count) {
  const Value* current = &start;
  for (const PathSegment* end = segment + count; segment != end; ++segment) current = &readMember(*current, *segment);
  return *current;
}

/// The value a compiled Var node reads in these variables.
inline const Value& readVar(const CompiledExpression& plan, const ExprNode& node, const Variables& vars) {
  if (!node.Rooted) return nullValue();
  return readPath(vars.get(node.Root), plan.Segments.data() + node.First, node.Count);
}

/// readVar with the `item` root bound to item instead (a collection operator's
/// element), every other root read in vars.
inline const Value& readVarWithItem(const CompiledExpression& plan, const ExprNode& node, const Variables& vars,
                                    const Value& item) {
  if (!node.Rooted) return nullValue();
  const Value& start = node.Root == Root::Item ? item : vars.get(node.Root);
  return readPath(start, plan.Segments.data() + node.First, node.Count);
}

}  // namespace pelg
