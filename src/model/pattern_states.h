#pragma once
// The states a search for a portable pattern can pass through: what tells a
// pattern the engine matches on its state tables (a handful of states, each
// built once, then one look-up a byte) from one whose tables outgrow any bound
// ("[ab]*a[ab]{20}q" gains a state at almost every byte), which the engine
// matches by walking every live position of the pattern at every byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelg {

/// The spans of characters, 1, 2, 4 ... 4096, whose live positions are told apart.
inline constexpr size_t kLiveSpans = 13;
constexpr std::array<int64_t, kLiveSpans> filledLiveSpans() {
  std::array<int64_t, kLiveSpans> spans{};
  spans.fill(-1);
  return spans;
}

/// A search's states, counted on the pattern's positions (each character,
/// class or dot once its counted repeats are written out): a state is told by
/// the set of positions that the last character read may have matched, in a
/// search that may start a match at any character, as the engine's searches
/// do, and holds the positions that may read the next one.
struct SearchStates {
  /// Whether every state of the search the engine runs on its tables was
  /// found within the bounds of the count (forwards, or backwards from the end
  /// for a pattern that ends with "$" and does not begin with "^"); when not,
  /// States, Members, Classes and Multibyte are none of the pattern's.
  bool Counted = false;
  /// The states, the one before the first character included.
  int64_t States = 0;
  /// The positions the states hold, summed over the states: what the
  /// engine's tables hold besides a row of next states for each.
  int64_t Members = 0;
  /// The classes of characters the pattern tells apart.
  int64_t Classes = 0;
  /// Whether some position matches a character beyond ASCII: the engine then
  /// reads it a byte at a time, through states of its own between them.
  bool Multibyte = false;
  /// The most positions one state of the forward search holds: the most the
  /// engine walks at one byte when it matches without its tables, which it
  /// does forwards. -1 when the forward search was not counted.
  int64_t Width = -1;
  /// The same within the first 2^i characters of a subject (i from 0), as far
  /// as the forward search was counted: -1 beyond. A long pattern walks few
  /// positions over a short subject.
  std::array<int64_t, kLiveSpans> LiveWithin = filledLiveSpans();
  /// The pattern's positions.
  int64_t Positions = 0;
  /// The work the count did, in the units of its limit.
  int64_t Work = 0;
};

/// The most positions a pattern may have for its states to be counted.
inline constexpr int64_t kMaxCountedPositions = 2048;
/// The most states counted.
inline constexpr int64_t kMaxCountedStates = 4096;

/// Counts the states of a portable pattern (checkPortablePattern passed it),
/// doing at most workLimit units of work for each search counted (a unit
/// being a word of 64 positions read or written); a search beyond
/// kMaxCountedPositions, kMaxCountedStates or the work is not counted, and
/// neither is one of a pattern that cannot be read.
SearchStates searchStates(std::string_view pattern, int64_t workLimit);

}  // namespace pelg
