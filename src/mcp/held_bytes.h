#pragma once
// Bytes held against a bound that many holders share: what the HTTP server
// holds at once of requests, answers and queued events across its connections.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelg::mcp {

/// One holder's share of a shared count of bytes, given back when the holder ends.
/// A holder is changed by one thread at a time, and what it holds may be read
/// from any (held); the count is shared by all.
class HeldBytes {
 public:
  /// Held against no bound: always room, nothing counted.
  HeldBytes() = default;
  /// Held in total, which may reach most; when given, highest is raised to
  /// the total that each addition of this holder (and of its siblings) leaves.
  HeldBytes(std::atomic<int64_t>& total, int64_t most, std::atomic<int64_t>* highest = nullptr)
      : total_(&total), most_(most), highest_(highest) {}
  HeldBytes(HeldBytes&& other) noexcept;
  HeldBytes& operator=(HeldBytes&& other) noexcept;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { release(); }

  /// Holds that many more bytes; false, holding no more, when they would take the total beyond its
  /// bound less what is kept back (for others). Of 0 bytes: whether the total is below that.
  bool add(size_t bytes, int64_t keptBack = 0);
  /// Holds that many more bytes whatever the total.
  void force(size_t bytes);
  /// Gives back that many of the bytes held (all of them when fewer are held).
  void drop(size_t bytes);
  void release() { drop(held_); }
  /// The bytes held now; read from any thread.
  size_t held() const { return held_; }
  /// A new holder, of no bytes yet, against the same bound (and raising the same highest).
  HeldBytes sibling() const;

 private:
  void raiseHighest(int64_t reached);

  std::atomic<int64_t>* total_ = nullptr;
  int64_t most_ = 0;
  std::atomic<int64_t>* highest_ = nullptr;
  std::atomic<size_t> held_{0};
};

/// The fair share of a bound among holders that want these amounts: the level up to
/// which each is given what it wants when the bound is shared out evenly, those that
/// want less leaving the rest to the others. INT64_MAX when all that is wanted fits.
int64_t fairShare(std::vector<int64_t> wanted, int64_t bound);

}  // namespace pelg::mcp
