#pragma once
// A matcher for the small anchored patterns that schemas spell their names
// with: "^", then ASCII characters, classes of them, groups, alternatives and
// the quantifiers *, + and ?, then "$". Such a pattern is read as an automaton
// of at most 64 positions whose states are a word of bits, and a text is
// matched byte by byte without a call into the engine, which costs more to set
// up than these short texts take to match.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pelg {

class PatternAutomaton {
 public:
  /// The automaton of a portable pattern, when it is of the form above;
  /// none for every other pattern, which the engine matches instead.
  static std::optional<PatternAutomaton> read(std::string_view pattern);

  /// Whether the whole text is one the pattern matches, as the engine finds it.
  bool matches(std::string_view text) const;

 private:
  struct Part;
  class Reader;
  static constexpr int kMaxPositions = 64;
  // The most sets of positions the table below may tell apart; a pattern
  // with more is matched through the positions alone.
  static constexpr size_t kMaxStates = 255;

  uint64_t step(uint64_t states, unsigned char byte) const;
  void readTable();

  // The positions that may read each byte, those that may follow each
  // position, those a text may start and end at, and whether the pattern
  // matches the empty text.
  std::array<uint64_t, 256> bytes_{};
  std::array<uint64_t, kMaxPositions> follow_{};
  uint64_t first_ = 0;
  uint64_t last_ = 0;
  bool empty_ = false;
  // The same automaton as a table: each set of positions a text can reach is
  // a state (0 for none, 1 for the start), and each byte a class of the bytes
  // that the same positions read; a text then costs one look-up a byte.
  std::array<uint8_t, 256> classOf_{};
  size_t classes_ = 0;
  std::vector<uint8_t> next_;   // by state, then class
  std::vector<bool> accepts_;   // by state
};

}  // namespace pelg
