#pragma once
// A compiled pattern: the engine's program, and what matching a subject with
// it costs. The engine matches on state tables it builds as it goes, one
// look-up a byte, as long as they hold every state its search comes to;
// when they do not, it walks every live position of the pattern at every
// byte, a hundred times as slow for a pattern of a hundred positions.

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/pattern_states.h"

namespace pelg {

class PatternProgram : public re2::RE2 {
 public:
  PatternProgram(const std::string& text, const re2::RE2::Options& options) : re2::RE2(text, options) {}

  /// Judges the matching of the program by the states of its pattern (set
  /// once, before the program is shared).
  void judge(const SearchStates& states);

  /// Whether the engine's tables, within the memory bound the program was
  /// compiled in, hold every state of the pattern's search.
  bool onTables() const { return onTables_; }
  /// The instructions matching walks at each byte of a subject of that many
  /// bytes without its tables: those of the live positions of the widest
  /// state the search may reach within the subject's length (each position
  /// takes the program's instructions over its positions, and a match may
  /// start anew at each byte), at most the program's instructions.
  int64_t livePerByte(size_t subjectBytes) const;
  /// The work of judging it (SearchStates::Work), done as it was compiled.
  int64_t judgingWork() const { return judgingWork_; }

 private:
  bool onTables_ = false;
  int64_t judgingWork_ = 0;
  // The instructions walked at a byte within the first 2^i bytes, -1 where
  // not known; beyond them, livePerByte_.
  std::array<int64_t, kLiveSpans> liveWithin_ = filledLiveSpans();
  int64_t livePerByte_ = 0;
};

/// Whether tables of the states fit in the part of the memory bound the
/// engine gives the tables of one search, for a program of that many
/// instructions: a third of the bound, less some 48 bytes an instruction for
/// the program and its work lists; a state takes some 64 bytes, 8 for each
/// class of bytes and 8 for each position it holds, four times as much when
/// characters of several bytes are read (the engine keeps states between
/// their bytes). Measured on patterns whose states grow by the counted repeat
/// ("[ab]*a[ab]{k}q", "[a-z]{1,k}@"), the estimate is never short.
bool tablesHold(const SearchStates& states, int64_t memory, int64_t instructions);

/// The work limit of searchStates for a pattern of that many instructions:
/// some 128 units an instruction, about what compiling it takes (a unit takes
/// a few nanoseconds); an ordinary pattern is counted in a tenth to a half of it.
int64_t stateCountWork(int64_t instructions);

/// Spends the open evaluation budget on matching a subject of that many bytes
/// with the program (spendMatch), and, unless it matches on its tables, on
/// walking its live positions at every byte (spendSlowMatch).
void spendMatching(const PatternProgram& program, size_t subjectBytes);

}  // namespace pelg
