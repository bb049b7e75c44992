#include "model/pattern_automaton.h"

#include <algorithm>

namespace pelg {

// What a piece of the pattern contributes: the positions a text it matches
// may start and end at, and whether it matches the empty text.
struct PatternAutomaton::Part {
  uint64_t First = 0;
  uint64_t Last = 0;
  bool Empty = true;
};

// Reads the text between "^" and "$", giving each character or class a
// position as it goes. Anything outside the form it knows fails the reading.
class PatternAutomaton::Reader {
 public:
  Reader(std::string_view body, PatternAutomaton& automaton) : body_(body), automaton_(automaton) {}

  // The whole body, or none.
  std::optional<Part> whole() {
    Part part = alternatives();
    if (!ok_ || at_ != body_.size()) return std::nullopt;
    return part;
  }

 private:
  // Groups nest no deeper than this; the patterns read here hardly nest.
  static constexpr int kMaxDepth = 32;

  bool more() const { return ok_ && at_ < body_.size(); }
  char peek() const { return body_[at_]; }
  Part fail() {
    ok_ = false;
    return Part{};
  }

  Part alternatives() {
    Part part = sequence();
    // Outside a group, "|" splits the anchors apart ("^a|b$" is "^a" or
    // "b$"), which is no longer the form read here.
    if (depth_ == 0 && more() && peek() == '|') return fail();
    while (more() && peek() == '|') {
      ++at_;
      Part next = sequence();
      part.First |= next.First;
      part.Last |= next.Last;
      part.Empty = part.Empty || next.Empty;
    }
    return part;
  }

  Part sequence() {
    Part part;
    while (more() && peek() != '|' && peek() != ')') {
      Part next = repeated();
      if (!ok_) return part;
      for (uint64_t last = part.Last; last != 0; last &= last - 1) {
        automaton_.follow_[static_cast<size_t>(__builtin_ctzll(last))] |= next.First;
      }
      part.First |= part.Empty ? next.First : 0;
      part.Last = next.Last | (next.Empty ? part.Last : 0);
      part.Empty = part.Empty && next.Empty;
    }
    return part;
  }

  static bool quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

  Part repeated() {
    Part part = atom();
    if (!more() || !quantifier(peek())) return part;
    char q = peek();
    ++at_;
    if (q == '{' || (more() && quantifier(peek()))) return fail();
    if (q == '*' || q == '+') {
      for (uint64_t last = part.Last; last != 0; last &= last - 1) {
        automaton_.follow_[static_cast<size_t>(__builtin_ctzll(last))] |= part.First;
      }
    }
    if (q == '*' || q == '?') part.Empty = true;
    return part;
  }

  // The bytes one character of the pattern stands for, outside a class or in
  // one: false for a character this reader does not know.
  bool character(std::array<bool, 128>& bytes, bool& single, char& value) {
    if (!more()) return false;
    char c = peek();
    ++at_;
    single = true;
    if (c == '\\') {
      if (!more()) return false;
      char e = peek();
      ++at_;
      if (e == 'd') {
        single = false;
        for (char d = '0'; d <= '9'; ++d) bytes[static_cast<size_t>(d)] = true;
        return true;
      }
      // An escaped character of the pattern syntax stands for itself; other
      // escapes (classes, controls) are left to the engine.
      if (e == '\0' || std::string_view("^$\\.*+?()[]{}|/-").find(e) == std::string_view::npos) return false;
      c = e;
    } else if (c < ' ' || c > '~') {
      return false;
    }
    value = c;
    bytes[static_cast<size_t>(static_cast<unsigned char>(c))] = true;
    return true;
  }

  Part position(const std::array<bool, 128>& bytes) {
    if (positions_ == kMaxPositions) return fail();
    uint64_t bit = uint64_t{1} << positions_++;
    for (size_t b = 0; b < bytes.size(); ++b) {
      if (bytes[b]) automaton_.bytes_[b] |= bit;
    }
    return Part{bit, bit, false};
  }

  Part characterClass() {
    std::array<bool, 128> bytes{};
    if (!more() || peek() == '^' || peek() == ']') return fail();
    while (more() && peek() != ']') {
      if (peek() == '[') return fail();
      bool single = false;
      char low = 0;
      if (!character(bytes, single, low)) return fail();
      if (single && more() && peek() == '-' && at_ + 1 < body_.size() && body_[at_ + 1] != ']') {
        ++at_;
        std::array<bool, 128> end{};
        bool one = false;
        char high = 0;
        if (!character(end, one, high) || !one || high < low) return fail();
        for (int b = low; b <= high; ++b) bytes[static_cast<size_t>(b)] = true;
      }
    }
    if (!more()) return fail();
    ++at_;  // the closing ']'
    return position(bytes);
  }

  Part atom() {
    char c = peek();
    if (c == '(') {
      ++at_;
      if (more() && peek() == '?') {
        if (at_ + 1 >= body_.size() || body_[at_ + 1] != ':') return fail();
        at_ += 2;
      }
      if (++depth_ > kMaxDepth) return fail();
      Part part = alternatives();
      --depth_;
      if (!more() || peek() != ')') return fail();
      ++at_;
      return part;
    }
    if (c == '[') {
      ++at_;
      return characterClass();
    }
    if (c == '.' || c == '^' || c == '$' || c == ']' || c == '}' || quantifier(c)) return fail();
    std::array<bool, 128> bytes{};
    bool single = false;
    char value = 0;
    if (!character(bytes, single, value)) return fail();
    return position(bytes);
  }

  std::string_view body_;
  PatternAutomaton& automaton_;
  size_t at_ = 0;
  int positions_ = 0;
  int depth_ = 0;
  bool ok_ = true;
};

std::optional<PatternAutomaton> PatternAutomaton::read(std::string_view pattern) {
  if (pattern.size() < 2 || pattern.front() != '^' || pattern.back() != '$') return std::nullopt;
  PatternAutomaton automaton;
  std::optional<Part> whole = Reader(pattern.substr(1, pattern.size() - 2), automaton).whole();
  if (!whole) return std::nullopt;
  automaton.first_ = whole->First;
  automaton.last_ = whole->Last;
  automaton.empty_ = whole->Empty;
  automaton.readTable();
  return automaton;
}

uint64_t PatternAutomaton::step(uint64_t states, unsigned char byte) const {
  uint64_t next = 0;
  for (uint64_t state = states; state != 0; state &= state - 1) next |= follow_[static_cast<size_t>(__builtin_ctzll(state))];
  return next & bytes_[byte];
}

void PatternAutomaton::readTable() {
  std::vector<uint64_t> masks;  // the positions each class reads
  for (size_t b = 0; b < bytes_.size(); ++b) {
    auto known = std::find(masks.begin(), masks.end(), bytes_[b]);
    classOf_[b] = static_cast<uint8_t>(known - masks.begin());
    if (known == masks.end()) masks.push_back(bytes_[b]);
  }
  classes_ = masks.size();
  // A byte of each class stands for it.
  std::vector<unsigned char> sample(classes_);
  for (size_t b = bytes_.size(); b-- > 0;) sample[classOf_[b]] = static_cast<unsigned char>(b);
  std::vector<uint64_t> sets = {0, 0};  // none, and the start (whose set is not used)
  std::vector<uint8_t> next;
  for (size_t state = 0; state < sets.size(); ++state) {
    for (size_t c = 0; c < classes_; ++c) {
      uint64_t reached = state == 0 ? 0 : state == 1 ? first_ & bytes_[sample[c]] : step(sets[state], sample[c]);
      size_t to = reached == 0 ? 0 : static_cast<size_t>(std::find(sets.begin() + 2, sets.end(), reached) - sets.begin());
      if (to == sets.size()) {
        if (sets.size() == kMaxStates) return;
        sets.push_back(reached);
      }
      next.push_back(static_cast<uint8_t>(to));
    }
  }
  next_ = std::move(next);
  accepts_.assign(sets.size(), false);
  accepts_[1] = empty_;
  for (size_t state = 2; state < sets.size(); ++state) accepts_[state] = (sets[state] & last_) != 0;
}

bool PatternAutomaton::matches(std::string_view text) const {
  if (!next_.empty()) {
    size_t state = 1;
    for (char c : text) {
      state = next_[state * classes_ + classOf_[static_cast<unsigned char>(c)]];
      if (state == 0) return false;
    }
    return accepts_[state];
  }
  if (text.empty()) return empty_;
  uint64_t states = first_ & bytes_[static_cast<unsigned char>(text[0])];
  for (size_t i = 1; i < text.size() && states != 0; ++i) states = step(states, static_cast<unsigned char>(text[i]));
  return (states & last_) != 0;
}

}  // namespace pelg
