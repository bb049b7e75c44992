#include "values/evaluation_budget.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "values/eval_error.h"

namespace pelg {

namespace {

using budget_detail::current;
using budget_detail::kUnlimited;

int64_t saturatingAdd(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// a * b of counts that are not negative, held at the largest value.
int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<int64_t>::max() : product;
}

// The nodes a walk has still to visit: the first ones on the stack, as a
// request holds a few dozen, the rest on the heap.
class Pending {
 public:
  bool empty() const { return size_ == 0; }
  void push(const Value* v) {
    if (size_ < kInline) {
      inline_[size_++] = v;
      return;
    }
    more_.push_back(v);
    ++size_;
  }
  const Value* pop() {
    --size_;
    if (size_ < kInline) return inline_[size_];
    const Value* v = more_.back();
    more_.pop_back();
    return v;
  }

 private:
  static constexpr size_t kInline = 64;
  const Value* inline_[kInline];
  std::vector<const Value*> more_;
  size_t size_ = 0;
};

// Calls visit(value) for every node reached from the value, shared ones every
// time they are reached, until visit returns false.
template <class Visit>
void walk(const Value& root, Visit&& visit) {
  // A leaf, the usual case, needs no list of pending nodes.
  if (!root.isList() && !root.isObject()) {
    visit(root);
    return;
  }
  Pending pending;
  pending.push(&root);
  while (!pending.empty()) {
    const Value* v = pending.pop();
    if (!visit(*v)) return;
    if (const List* items = v->listIf()) {
      for (const Value& item : *items) pending.push(&item);
    } else if (const Object* o = v->objectIf()) {
      o->each([&pending](const std::string&, const Value& member) { pending.push(&member); });
    }
  }
}

int64_t textSteps(size_t bytes) { return static_cast<int64_t>(bytes) / kTextBytesPerStep; }

int64_t leafSteps(const Value& v) {
  if (v.isString()) return textSteps(v.asString().size());
  if (const ShortNumber* n = v.spelledShortNumber()) {
    // At most 13 digits and 12 after the point: under 16 bytes, no step.
    if (n->Coefficient < 10'000'000'000'000 && n->Fraction <= 12) return 0;
  }
  if (v.isNumberText()) return textSteps(v.numberTextSize());
  return 0;
}

}  // namespace

namespace {

// The open WorkBound of this thread. While one is open an evaluation's budget
// is handed to it a slice at a time, each slice taken from the bound's steps
// too, so that running out of a slice is the moment to look at the clock and
// the stop.
struct Bound {
  bool Active = false;
  std::string Name;
  int64_t Limit = 0;
  int64_t Left = 0;  // the bound's steps not yet handed to an evaluation
  std::chrono::steady_clock::time_point Deadline;
  int64_t Seconds = 0;
  std::stop_token Stop;
  std::string Reason;  // why the work ends, once known
  // The open evaluation's own steps not yet handed to it; below zero once it
  // has spent more than its budget.
  int64_t EvaluationLeft = 0;
};

thread_local Bound bound;

// The WorkLook living on this thread, if any.
thread_local const WorkLook* openLook = nullptr;

// The patterns the open evaluation of this thread has used (and paid for);
// empty while none is open.
thread_local std::unordered_set<std::string> patternsUsed;

// The reason to end the bound's work, found now if not before.
const std::string& boundReason() {
  if (!bound.Reason.empty()) return bound.Reason;
  if (bound.Left < 0) {
    bound.Reason = bound.Name + " needs more than " + std::to_string(bound.Limit) + " evaluation steps";
  } else if (bound.Stop.stop_requested()) {
    bound.Reason = bound.Name + " was stopped";
  } else if (std::chrono::steady_clock::now() >= bound.Deadline) {
    bound.Reason = bound.Name + " takes longer than " + std::to_string(bound.Seconds) + " seconds";
  } else if (openLook != nullptr) {
    if (std::string more = openLook->look(); !more.empty()) bound.Reason = bound.Name + " " + more;
  }
  return bound.Reason;
}

// Hands the open evaluation its next slice.
void grantSlice() {
  int64_t slice = std::min({WorkBound::kStepsPerLook, bound.EvaluationLeft, std::max<int64_t>(bound.Left, 0)});
  bound.EvaluationLeft -= slice;
  bound.Left -= slice;
  current.Left = slice;
}

}  // namespace

namespace budget_detail {

thread_local constinit Open current{kUnlimited, 0, false};

void ranOut() {
  if (!current.Active) {
    current.Left = kUnlimited;
    return;
  }
  if (bound.Active) {
    // What the evaluation spent beyond its slice is charged to both budgets.
    int64_t over = -current.Left;
    current.Left = 0;
    bound.EvaluationLeft -= over;
    bound.Left -= over;
    if (bound.EvaluationLeft >= 0) {
      const std::string& reason = boundReason();
      if (!reason.empty()) fail(reason);
      grantSlice();
      return;
    }
  }
  current.Left = 0;
  fail("the evaluation needs more than " + std::to_string(current.Limit) + " steps");
}

}  // namespace budget_detail

int64_t inputUnits(const Value& value) {
  // A node, and each kTextBytesPerStep bytes of its text, are one unit: what
  // reading that node once costs. Shared nodes count every time they are
  // reached, as reading them does.
  int64_t units = 0;
  walk(value, [&](const Value& v) {
    units = saturatingAdd(units, 1 + leafSteps(v));
    return true;
  });
  return units;
}

namespace {

// The recursion of boundedInputUnits, never deeper than its limit.
bool addBoundedUnits(const Value& v, int remaining, int64_t& units) {
  units = saturatingAdd(units, 1 + leafSteps(v));
  if (const List* items = v.listIf()) {
    if (remaining <= 0) return false;
    for (const Value& item : *items) {
      if (!addBoundedUnits(item, remaining - 1, units)) return false;
    }
  } else if (v.isObject()) {
    // A null Object reference is an Object of no members: it counts as one at its level.
    if (remaining <= 0) return false;
    bool within = true;
    v.asObject().each([&](const std::string&, const Value& member) {
      within = within && addBoundedUnits(member, remaining - 1, units);
    });
    return within;
  }
  return true;
}

}  // namespace

BoundedUnits boundedInputUnits(const Value& value, int limit) {
  BoundedUnits out;
  out.TooDeep = !addBoundedUnits(value, limit, out.Units);
  return out;
}

int64_t evaluationSteps(const Value& input, size_t rules) { return evaluationStepsOfUnits(inputUnits(input), rules); }

int64_t evaluationStepsOfUnits(int64_t units, size_t rules) {
  int64_t perNode = saturatingMul(units, kEvaluationStepsPerNode);
  int64_t perRule = static_cast<int64_t>(std::min<size_t>(rules, 1u << 30)) * kEvaluationStepsPerRule;
  return saturatingAdd(saturatingAdd(kEvaluationBaseSteps, perNode), perRule);
}

EvaluationBudget::EvaluationBudget(int64_t steps) : opened_(!current.Active) {
  if (!opened_) return;
  current.Active = true;
  current.Limit = steps;
  current.Left = steps;
  if (bound.Active) {
    bound.EvaluationLeft = steps;
    grantSlice();
  }
}

EvaluationBudget::~EvaluationBudget() {
  if (!opened_) return;
  // The rest of the slice goes back to the bound.
  if (bound.Active) bound.Left += std::max<int64_t>(current.Left, 0);
  current = budget_detail::Open{kUnlimited, 0, false};
  // Filled only while a budget is open, so empty at the next one; most
  // evaluations use no pattern, and a clear would sweep every bucket.
  if (!patternsUsed.empty()) patternsUsed.clear();
}

WorkBound::WorkBound(std::string name, int64_t steps, std::chrono::seconds time, std::stop_token stop)
    : opened_(!bound.Active) {
  if (!opened_) return;
  bound = Bound{};
  bound.Active = true;
  bound.Name = std::move(name);
  bound.Limit = steps;
  bound.Left = steps;
  bound.Seconds = time.count();
  auto now = std::chrono::steady_clock::now();
  // A time beyond the clock's range is no deadline.
  bound.Deadline = time >= std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now)
                       ? std::chrono::steady_clock::time_point::max()
                       : now + time;
  bound.Stop = std::move(stop);
}

WorkBound::~WorkBound() {
  if (opened_) bound = Bound{};
}

std::string workStopped() { return bound.Active ? boundReason() : std::string(); }

WorkLook::WorkLook(std::function<std::string()> look) : look_(std::move(look)), outer_(openLook) { openLook = this; }

WorkLook::~WorkLook() { openLook = outer_; }

void spendText(size_t bytes) { spendSteps(textSteps(bytes)); }

void spendMatch(int64_t instructions, size_t subjectBytes) {
  const int64_t bytes = static_cast<int64_t>(std::min<size_t>(subjectBytes, std::numeric_limits<int64_t>::max()));
  spendSteps(saturatingMul(std::max<int64_t>(instructions, 0), bytes) / kMatchUnitsPerStep);
}

void spendSlowMatch(int64_t livePerByte, size_t subjectBytes) {
  const int64_t bytes = static_cast<int64_t>(std::min<size_t>(subjectBytes, std::numeric_limits<int64_t>::max()));
  spendSteps(saturatingMul(std::max<int64_t>(livePerByte, 0), bytes) / kSlowMatchUnitsPerStep);
}

void spendCompile(int64_t instructions) {
  spendSteps(saturatingMul(std::max<int64_t>(instructions, 0), kCompileStepsPerInstruction));
}

void spendPatternUse(std::string_view pattern, int64_t instructions) {
  if (!current.Active) return;
  if (patternsUsed.emplace(pattern).second) spendCompile(instructions);
}

void spendOn(const Value& value) {
  if (!current.Active) return;
  walk(value, [](const Value& v) {
    spendSteps(1 + leafSteps(v));
    return true;
  });
}

}  // namespace pelg
