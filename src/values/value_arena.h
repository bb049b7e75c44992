#pragma once
// One arena for a short-lived tree of values, such as a request read from one
// line: while it fills, the shared parts of the lists, Objects, strings and
// number text made on the thread (their counts, bodies and member blocks) are
// taken from a few large chunks, and the tree is then released at once
// instead of part by part. Only what those parts hold outside the arena (long
// texts, the storage of lists, values set into the tree from elsewhere) is
// freed one by one.
//
// Whatever must outlive the tree (a cache, a table kept between requests)
// must not share a part of it: it copies what it keeps. A part still held
// when the arena empties (the arena counts the parts it gave and got back)
// keeps the arena's memory from being used again, so such a slip costs
// memory, never a freed part in use.

#include <cstddef>
#include <map>

#include "values/value.h"

namespace pelg {

class ValueArena {
 public:
  ValueArena() = default;
  ~ValueArena();
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;

  /// One tree's time in the arena, on this thread: parts of the arena released
  /// while it lives stay where they are, and when it ends the arena is emptied
  /// for the next tree. Every value holding a part of the arena must be gone
  /// by then (released by release, or by its holders).
  class Use {
   public:
    explicit Use(ValueArena& arena) noexcept;
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ValueArena& arena_;
    ValueArena* previous_;
    bool previousFilling_;
  };

  /// While a Filling lives (inside a Use of the same arena), the shared parts
  /// of values made on this thread are taken from the arena.
  class Filling {
   public:
    explicit Filling(ValueArena& arena) noexcept;
    ~Filling();
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;

   private:
    bool previous_;
  };

  /// Releases the tree of v (made while filling) at once; v is null after.
  /// Parts of the tree that were not made in the arena are released as usual.
  void release(Value& v) noexcept;

  /// Bytes of the chunks the arena holds now.
  size_t chunkBytes() const;
  /// Bytes (or, in sanitizer builds, parts) of the arenas of the process that
  /// were given up because a part of their tree was still shared elsewhere
  /// when it was released: 0 unless a holder kept what it should have copied.
  static size_t retiredBytes();

 private:
  // The allocation of the value model (value.cc) takes from the arena and
  // leaves its parts there.
  friend struct ArenaHooks;
  struct Chunk {
    Chunk* Next;
    size_t Size;  // bytes after the header
    char* data() { return reinterpret_cast<char*>(this + 1); }
  };

  void* take(size_t bytes);
  /// Whether p lies in a part taken from the arena.
  bool holds(const void* p) const noexcept;
  /// holds, and the part that p lies in is marked released (so that a
  /// sanitizer build frees it when the arena empties).
  bool leave(const void* p) noexcept;
  /// leave of a part that holds found in the arena.
  void leaveHeld(const void* p) noexcept;
  void releasePart(Value& v) noexcept;
  void releaseMembers(Object& o) noexcept;
  /// Empties the arena; memory that a part still shared elsewhere may lie in
  /// is handed over to it for good.
  void reset() noexcept;

  Chunk* chunks_ = nullptr;  // the newest first
  char* next_ = nullptr;
  char* end_ = nullptr;
  /// Parts taken one by one from the allocator (sanitizer builds, which see
  /// every part as its own block), by address: their size, and whether they
  /// were released. One not released when the arena empties is still held:
  /// it is left to its holder, who frees it as any other part.
  struct Piece {
    size_t Size;
    bool Released;
  };
  std::map<const char*, Piece> pieces_;
  /// Parts taken since the arena was last emptied, and parts left again
  /// (released) among them.
  size_t taken_ = 0;
  size_t left_ = 0;
};

}  // namespace pelg
