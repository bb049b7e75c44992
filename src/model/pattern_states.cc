#include "model/pattern_states.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/pattern.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

// Code points as ranges, sorted, apart and not touching.
using CodeRanges = std::vector<std::pair<char32_t, char32_t>>;

CodeRanges merged(CodeRanges ranges) {
  std::sort(ranges.begin(), ranges.end());
  CodeRanges out;
  for (const auto& [low, high] : ranges) {
    if (!out.empty() && low <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, high);
    } else {
      out.emplace_back(low, high);
    }
  }
  return out;
}

CodeRanges complement(const CodeRanges& ranges) {
  CodeRanges out;
  char32_t next = 0;
  for (const auto& [low, high] : ranges) {
    if (low > next) out.emplace_back(next, low - 1);
    next = high + 1;
  }
  if (next <= kLastCodePoint) out.emplace_back(next, kLastCodePoint);
  return out;
}

bool holds(const CodeRanges& ranges, char32_t c) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(c, kLastCodePoint));
  return after != ranges.begin() && std::prev(after)->second >= c;
}

// The pattern as a tree; groups are their contents.
struct PatternNode {
  enum Kind { Chars, BeginText, EndText, Nothing, Sequence, Choice, Repeat };
  Kind K = Nothing;
  int Set = -1;  // of Chars
  std::vector<int> Kids;
  int Min = 0;
  int Max = 0;  // -1: no upper bound
};

// Reads a pattern that is known to be portable; any surprise makes it unread.
class PatternTree {
 public:
  explicit PatternTree(std::u32string_view cps) : cps_(cps) {
    root_ = choice();
    if (pos_ != cps_.size()) ok_ = false;
  }

  bool ok() const { return ok_; }
  int root() const { return root_; }
  const PatternNode& node(int i) const { return nodes_[static_cast<size_t>(i)]; }
  const std::vector<CodeRanges>& sets() const { return sets_; }

 private:
  int add(PatternNode n) {
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size() - 1);
  }
  int chars(CodeRanges ranges) {
    sets_.push_back(merged(std::move(ranges)));
    PatternNode n;
    n.K = PatternNode::Chars;
    n.Set = static_cast<int>(sets_.size() - 1);
    return add(std::move(n));
  }
  bool at(char32_t c) const { return pos_ < cps_.size() && cps_[pos_] == c; }

  int choice() {
    PatternNode n;
    n.K = PatternNode::Choice;
    n.Kids.push_back(sequence());
    while (ok_ && at('|')) {
      ++pos_;
      n.Kids.push_back(sequence());
    }
    return n.Kids.size() == 1 ? n.Kids.front() : add(std::move(n));
  }

  int sequence() {
    PatternNode n;
    n.K = PatternNode::Sequence;
    while (ok_ && pos_ < cps_.size() && !at('|') && !at(')')) n.Kids.push_back(repeated(atom()));
    return add(std::move(n));
  }

  int repeated(int atom) {
    while (ok_ && pos_ < cps_.size()) {
      char32_t c = cps_[pos_];
      int min = 0;
      int max = 0;
      if (c == '*') {
        max = -1;
        ++pos_;
      } else if (c == '+') {
        min = 1;
        max = -1;
        ++pos_;
      } else if (c == '?') {
        max = 1;
        ++pos_;
      } else if (c == '{') {
        Quantifier q = quantifier(cps_, pos_);
        if (!q.Ok) {
          ok_ = false;
          return atom;
        }
        min = q.Min;
        max = q.Max;
        pos_ = q.Next;
      } else {
        return atom;
      }
      if (at('?')) ++pos_;  // lazy: the same states
      PatternNode n;
      n.K = PatternNode::Repeat;
      n.Kids = {atom};
      n.Min = min;
      n.Max = max;
      atom = add(std::move(n));
    }
    return atom;
  }

  static CodeRanges setEscape(char32_t e) {
    CodeRanges digits = {{'0', '9'}};
    CodeRanges word = merged({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
    switch (e) {
      case 'd': return digits;
      case 'D': return complement(digits);
      case 'w': return word;
      default: return complement(word);
    }
  }
  static char32_t plainEscape(char32_t e) {
    switch (e) {
      case 't': return '\t';
      case 'n': return '\n';
      case 'r': return '\r';
      default: return e;
    }
  }
  static bool isSetEscape(char32_t e) { return e == 'd' || e == 'D' || e == 'w' || e == 'W'; }

  int atom() {
    char32_t c = cps_[pos_];
    if (c == '(') {
      pos_ += pos_ + 1 < cps_.size() && cps_[pos_ + 1] == '?' ? 3 : 1;
      int inner = choice();
      if (!at(')')) {
        ok_ = false;
        return inner;
      }
      ++pos_;
      return inner;
    }
    if (c == '[') return characterClass();
    if (c == '\\') {
      if (pos_ + 1 >= cps_.size()) {
        ok_ = false;
        return add({});
      }
      char32_t e = cps_[pos_ + 1];
      pos_ += 2;
      if (isSetEscape(e)) return chars(setEscape(e));
      char32_t plain = plainEscape(e);
      return chars({{plain, plain}});
    }
    ++pos_;
    if (c == '.') return chars({{0, kLastCodePoint}});
    if (c == '^' || c == '$') {
      PatternNode n;
      n.K = c == '^' ? PatternNode::BeginText : PatternNode::EndText;
      return add(std::move(n));
    }
    return chars({{c, c}});
  }

  // A class at '[': its items, as the portability check reads them.
  int characterClass() {
    ++pos_;
    bool negated = at('^');
    if (negated) ++pos_;
    struct Item {
      bool Dash = false;
      bool Set = false;
      char32_t Cp = 0;
    };
    std::vector<Item> items;
    while (ok_ && pos_ < cps_.size() && !at(']')) {
      char32_t c = cps_[pos_];
      if (c == '\\' && pos_ + 1 < cps_.size()) {
        char32_t e = cps_[pos_ + 1];
        items.push_back({false, isSetEscape(e), isSetEscape(e) ? e : plainEscape(e)});
        pos_ += 2;
        continue;
      }
      items.push_back({c == '-', false, c});
      ++pos_;
    }
    if (!at(']')) {
      ok_ = false;
      return add({});
    }
    ++pos_;
    CodeRanges ranges;
    for (size_t i = 0; i < items.size();) {
      if (i + 2 < items.size() && items[i + 1].Dash && !items[i].Set && !items[i + 2].Set) {
        ranges.emplace_back(items[i].Cp, items[i + 2].Cp);
        i += 3;
        continue;
      }
      if (items[i].Set) {
        for (const auto& r : setEscape(items[i].Cp)) ranges.push_back(r);
      } else {
        ranges.emplace_back(items[i].Cp, items[i].Cp);
      }
      ++i;
    }
    ranges = merged(std::move(ranges));
    return chars(negated ? complement(ranges) : ranges);
  }

  std::u32string_view cps_;
  size_t pos_ = 0;
  bool ok_ = true;
  int root_ = -1;
  std::vector<PatternNode> nodes_;
  std::vector<CodeRanges> sets_;
};

// The positions the tree has once its counted repeats are written out, held
// at limit + 1.
int64_t positionsOf(const PatternTree& tree, int i, int64_t limit) {
  const PatternNode& n = tree.node(i);
  switch (n.K) {
    case PatternNode::Chars: return 1;
    case PatternNode::Sequence:
    case PatternNode::Choice: {
      int64_t sum = 0;
      for (int kid : n.Kids) sum = std::min(sum + positionsOf(tree, kid, limit), limit + 1);
      return sum;
    }
    case PatternNode::Repeat: {
      int64_t copies = n.Max < 0 ? std::max(n.Min, 1) : n.Max;
      return std::min(positionsOf(tree, n.Kids.front(), limit) * copies, limit + 1);
    }
    default: return 0;
  }
}

// Sets of positions, each words_ words long, for a count that stops at its work limit.
class StateCounter {
 public:
  using Words = std::vector<uint64_t>;

  StateCounter(const PatternTree& tree, int64_t positions, int64_t workLimit)
      : tree_(tree), words_(static_cast<size_t>((positions + 63) / 64)), workLimit_(workLimit) {}

  // The work of every count so far.
  int64_t spent() const { return spent_ + work_; }

  // Counts the states of the search over the tree, forwards or backwards.
  bool count(bool backwards, SearchStates& out) {
    backwards_ = backwards;
    spent_ += work_;
    work_ = 0;
    follow_.clear();
    setOf_.clear();
    std::fill(out.LiveWithin.begin(), out.LiveWithin.end(), -1);
    Fragment whole = build(tree_.root());
    if (!withinWork()) return false;
    std::vector<Words> reads = classes(out);
    if (!withinWork()) return false;

    std::vector<uint64_t> pool;   // the states found, words_ words each
    std::vector<int64_t> depths;  // of each state found: the characters read to reach it
    // The states found by their hash, open addressed; twice as many slots as states at most.
    constexpr size_t kSlots = 2 * size_t{kMaxCountedStates} + 2;
    std::vector<int32_t> slots(std::bit_ceil(kSlots), -1);
    const size_t mask = slots.size() - 1;
    int64_t states = 1;  // the state before the first character
    Words next(words_);
    // The states reached from the positions that may read the next character.
    auto reach = [&](const Words& from, int64_t depth) {
      for (const Words& r : reads) {
        for (size_t w = 0; w < words_; ++w) next[w] = from[w] & r[w];
        work_ += static_cast<int64_t>(words_);
        if (!withinWork()) return false;
        size_t slot = hash(next) & mask;
        bool known = false;
        for (; slots[slot] >= 0; slot = (slot + 1) & mask) {
          const auto at = pool.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(slots[slot]) * words_);
          work_ += 1;
          if (std::equal(next.begin(), next.end(), at)) {
            known = true;
            break;
          }
        }
        if (known) continue;
        slots[slot] = static_cast<int32_t>(pool.size() / words_);
        pool.insert(pool.end(), next.begin(), next.end());
        depths.push_back(depth);
        if (++states > kMaxCountedStates) return false;
      }
      return withinWork();
    };
    // What a state holds is what it may read next: the positions that may
    // follow those it matched, and those a match may start anew at; the
    // engine walks them at the character after the state's depth.
    std::fill(out.LiveWithin.begin(), out.LiveWithin.end(), 0);
    auto live = [&](const Words& from, int64_t depth) {
      int64_t members = popcount(from);
      out.Width = std::max(out.Width, members);
      out.Members += members;
      for (size_t i = 0; i < kLiveSpans; ++i) {
        if (depth < (int64_t{1} << i)) out.LiveWithin[i] = std::max(out.LiveWithin[i], members);
      }
    };
    // Stopped at a state of that depth: the states above it were all read, so
    // the spans of the characters they read are known.
    auto stopped = [&](int64_t depth) {
      for (size_t i = 0; i < kLiveSpans; ++i) {
        if ((int64_t{1} << i) > depth) out.LiveWithin[i] = -1;
      }
      return false;
    };
    // The first character may pass "^"; every later one may also start a match anew.
    live(whole.FirstAtStart, 0);
    if (!reach(whole.FirstAtStart, 1)) return stopped(0);
    Words from(words_);
    for (size_t id = 0; id * words_ < pool.size(); ++id) {
      from = whole.First;
      for (size_t w = 0; w < words_; ++w) {
        for (uint64_t bits = pool[id * words_ + w]; bits != 0; bits &= bits - 1) {
          orInto(from, follow_[w * 64 + static_cast<size_t>(std::countr_zero(bits))]);
          if (!withinWork()) return stopped(depths[id]);
        }
      }
      live(from, depths[id]);
      if (!reach(from, depths[id] + 1)) return stopped(depths[id]);
    }
    out.States = states;
    out.Counted = true;
    return true;
  }

 private:
  struct Fragment {
    Words First, Last, FirstAtStart;
    bool Empty = true;         // matches the empty text
    bool EmptyAtStart = true;  // matches the empty text at the start of the subject
  };

  bool withinWork() const { return work_ <= workLimit_; }
  static size_t hash(const Words& s) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint64_t w : s) {
      h ^= w + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return static_cast<size_t>(h);
  }
  static int64_t popcount(const Words& s) {
    int64_t n = 0;
    for (uint64_t w : s) n += std::popcount(w);
    return n;
  }
  void orInto(Words& into, const Words& from) {
    for (size_t w = 0; w < into.size(); ++w) into[w] |= from[w];
    work_ += static_cast<int64_t>(into.size());
  }
  // Every position of from may be followed by every position of to.
  void link(const Words& from, const Words& to) {
    for (size_t w = 0; w < from.size(); ++w) {
      for (uint64_t bits = from[w]; bits != 0; bits &= bits - 1) {
        orInto(follow_[w * 64 + static_cast<size_t>(std::countr_zero(bits))], to);
        if (!withinWork()) return;
      }
    }
  }
  Fragment empty() const {
    Fragment f;
    f.First = f.Last = f.FirstAtStart = Words(words_);
    return f;
  }
  // a then b, or b then a backwards.
  Fragment then(Fragment a, Fragment b) {
    if (backwards_) std::swap(a, b);
    link(a.Last, b.First);
    if (a.Empty) orInto(a.First, b.First);
    if (a.EmptyAtStart) orInto(a.FirstAtStart, b.FirstAtStart);
    if (b.Empty) orInto(b.Last, a.Last);
    a.Last = std::move(b.Last);
    a.Empty = a.Empty && b.Empty;
    a.EmptyAtStart = a.EmptyAtStart && b.EmptyAtStart;
    return a;
  }
  void orFragment(Fragment& into, const Fragment& f) {
    orInto(into.First, f.First);
    orInto(into.Last, f.Last);
    orInto(into.FirstAtStart, f.FirstAtStart);
    into.Empty = into.Empty || f.Empty;
    into.EmptyAtStart = into.EmptyAtStart || f.EmptyAtStart;
  }
  static void optional(Fragment& f) {
    f.Empty = true;
    f.EmptyAtStart = true;
  }

  Fragment build(int i) {
    const PatternNode& n = tree_.node(i);
    Fragment f = empty();
    if (!withinWork()) return f;
    switch (n.K) {
      case PatternNode::Chars: {
        size_t p = setOf_.size();
        setOf_.push_back(n.Set);
        follow_.emplace_back(words_, 0);
        f.First[p / 64] |= uint64_t{1} << (p % 64);
        f.Last = f.FirstAtStart = f.First;
        f.Empty = f.EmptyAtStart = false;
        return f;
      }
      case PatternNode::BeginText:
      case PatternNode::EndText: {
        // Read backwards, the end of the subject is where the search starts.
        bool atStart = (n.K == PatternNode::BeginText) != backwards_;
        f.Empty = false;
        f.EmptyAtStart = atStart;
        return f;
      }
      case PatternNode::Sequence:
        for (size_t k = 0; k < n.Kids.size() && withinWork(); ++k) f = then(std::move(f), build(n.Kids[k]));
        return f;
      case PatternNode::Choice: {
        f.Empty = f.EmptyAtStart = false;
        for (size_t k = 0; k < n.Kids.size() && withinWork(); ++k) orFragment(f, build(n.Kids[k]));
        return f;
      }
      case PatternNode::Repeat: {
        int kid = n.Kids.front();
        if (n.Max < 0) {
          // x{n,} is x written n - 1 times, then x looping.
          for (int k = 1; k < n.Min && withinWork(); ++k) f = then(std::move(f), build(kid));
          Fragment loop = build(kid);
          link(loop.Last, loop.First);
          if (n.Min == 0) optional(loop);
          return then(std::move(f), std::move(loop));
        }
        // x{n,m} is x written n times, then (x(x(x)?)?)? up to m, as the engine nests them.
        for (int k = 0; k < n.Min && withinWork(); ++k) f = then(std::move(f), build(kid));
        Fragment tail = empty();
        for (int k = n.Min; k < n.Max && withinWork(); ++k) {
          tail = then(build(kid), std::move(tail));
          optional(tail);
        }
        return then(std::move(f), std::move(tail));
      }
      default:
        return f;
    }
  }

  // The positions that read each class of characters the pattern tells apart,
  // one entry per distinct set of readers (the class that no position reads included).
  std::vector<Words> classes(SearchStates& out) {
    const std::vector<CodeRanges>& sets = tree_.sets();
    std::vector<char32_t> cuts = {0, kLastCodePoint + 1};
    for (const CodeRanges& set : sets) {
      for (const auto& [low, high] : set) {
        cuts.push_back(low);
        cuts.push_back(high + 1);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<Words> bySet(sets.size(), Words(words_));
    for (size_t p = 0; p < setOf_.size(); ++p) {
      bySet[static_cast<size_t>(setOf_[p])][p / 64] |= uint64_t{1} << (p % 64);
      if (!sets[static_cast<size_t>(setOf_[p])].empty() && sets[static_cast<size_t>(setOf_[p])].back().second >= 0x80) {
        out.Multibyte = true;
      }
    }
    std::vector<Words> reads;
    std::unordered_map<size_t, std::vector<size_t>> seen;
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
      Words r(words_);
      for (size_t s = 0; s < sets.size(); ++s) {
        if (holds(sets[s], cuts[c])) orInto(r, bySet[s]);
      }
      work_ += static_cast<int64_t>(sets.size() / 64 + 1);
      if (!withinWork()) return {};
      std::vector<size_t>& same = seen[hash(r)];
      if (std::any_of(same.begin(), same.end(), [&](size_t k) { return reads[k] == r; })) continue;
      same.push_back(reads.size());
      reads.push_back(std::move(r));
    }
    out.Classes = static_cast<int64_t>(reads.size());
    return reads;
  }

  const PatternTree& tree_;
  size_t words_;  // in a set of positions
  int64_t workLimit_;
  int64_t work_ = 0;   // of this count
  int64_t spent_ = 0;  // of the counts before
  bool backwards_ = false;
  std::vector<Words> follow_;  // by position
  std::vector<int> setOf_;     // by position
};

// Whether the pattern begins with "^" (at its start) or ends with "$" (at its
// end), in its first or last part however deep, as the engine tells anchored
// patterns: it searches one that begins with "^" forwards from the start
// only, and one that ends with "$" (and does not begin with "^") backwards
// from the end only.
bool anchored(const PatternTree& tree, int i, bool atStart) {
  const PatternNode& n = tree.node(i);
  if (n.K == (atStart ? PatternNode::BeginText : PatternNode::EndText)) return true;
  if (n.K == PatternNode::Sequence && !n.Kids.empty()) {
    return anchored(tree, atStart ? n.Kids.front() : n.Kids.back(), atStart);
  }
  return false;
}

}  // namespace

SearchStates searchStates(std::string_view pattern, int64_t workLimit) {
  const std::u32string cps = utf8::codePoints(pattern);
  PatternTree tree(cps);
  if (!tree.ok()) return {};
  int64_t positions = positionsOf(tree, tree.root(), kMaxCountedPositions);
  if (positions > kMaxCountedPositions) return {};
  StateCounter counter(tree, std::max<int64_t>(positions, 1), workLimit);
  // Without its tables the engine searches forwards, whatever it would have done with them.
  SearchStates forwards;
  bool widthKnown = counter.count(false, forwards);
  SearchStates out;
  if (!anchored(tree, tree.root(), true) && anchored(tree, tree.root(), false)) {
    counter.count(true, out);
  } else if (widthKnown) {
    out = forwards;
  }
  if (!out.Counted) out = SearchStates{};
  out.Width = widthKnown ? forwards.Width : -1;
  out.LiveWithin = forwards.LiveWithin;
  out.Positions = positions;
  out.Work = counter.spent();
  return out;
}

}  // namespace pelg
