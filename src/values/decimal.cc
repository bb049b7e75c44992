#include "values/decimal.h"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <utility>
#include <vector>

#include "values/number_text.h"

namespace pelg {

static_assert(sizeof(unsigned long) == 8, "GMP's word functions are used for 64-bit coefficients");

// A coefficient of up to 38 digits is also kept as a u128 and then carries no
// GMP integer at all: the results of division and of most inexact operations
// have 34 digits, and the arithmetic on them stays in machine words.
// Shared by every copy of the value, so copies may live on other threads:
// the count is atomic.
struct Decimal::Big {
  bool Wide;     // the coefficient is w; v is unused
  unsigned __int128 W;
  mpz_class V;
  int Digits;
  mutable std::atomic<uint32_t> References{1};
};

void Decimal::retain(const Big* big) noexcept { big->References.fetch_add(1, std::memory_order_relaxed); }

void Decimal::release(const Big* big) noexcept {
  if (big->References.fetch_sub(1, std::memory_order_acq_rel) == 1) delete big;
}

namespace {

using u128 = unsigned __int128;

// Exponents are kept within +-2^61 so that sums and differences of two of them
// and a digit count never leave int64.
constexpr int64_t kExpLimit = int64_t{1} << 61;
constexpr int kWide = 38;  // 10^38 < 2^128: this many digits always fit in u128

constexpr const std::array<uint64_t, 20>& kPow64 = kWordPowersOfTen;

constexpr std::array<u128, 39> kPow128 = [] {
  std::array<u128, 39> t{};
  u128 p = 1;
  for (auto& v : t) { v = p; p *= 10; }
  return t;
}();

int64_t clampExp(int64_t e) { return std::clamp(e, -kExpLimit, kExpLimit); }

int digits64(uint64_t c) {
  if (c == 0) return 1;
  int t = ((64 - __builtin_clzll(c)) * 1233) >> 12;  // about log10 of the bit length
  return t - (c < kPow64[t] ? 1 : 0) + 1;
}

int digits128(u128 c) {
  uint64_t hi = static_cast<uint64_t>(c >> 64);
  if (hi == 0) return digits64(static_cast<uint64_t>(c));
  int t = ((128 - __builtin_clzll(hi)) * 1233) >> 12;
  return t - (c < kPow128[t] ? 1 : 0) + 1;
}

const std::vector<mpz_class>& powTable() {
  static const std::vector<mpz_class> table = [] {
    std::vector<mpz_class> t(128);
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  return table;
}

// Forces the table at start-up, so that no evaluation pays for it.
[[maybe_unused]] const bool kPowersReady = !powTable().empty();

// out = c * 10^k, k >= 0.

void setWide(mpz_class& out, u128 c) {
  uint64_t words[2] = {static_cast<uint64_t>(c), static_cast<uint64_t>(c >> 64)};
  mpz_import(out.get_mpz_t(), 2, -1, sizeof(uint64_t), 0, 0, words);
}

u128 getWide(const mpz_class& c) {
  uint64_t words[2] = {0, 0};
  mpz_export(words, nullptr, -1, sizeof(uint64_t), 0, 0, c.get_mpz_t());
  return (static_cast<u128>(words[1]) << 64) | words[0];
}

// 10^k from the table, or computed into scratch beyond it.
const mpz_class& pow10Ref(int64_t k, mpz_class& scratch) {
  if (k < 128) return powTable()[static_cast<size_t>(k)];
  mpz_ui_pow_ui(scratch.get_mpz_t(), 10, static_cast<unsigned long>(k));
  return scratch;
}

void mulPow10(mpz_class& out, const mpz_class& c, int64_t k) {
  mpz_class scratch;
  out = c * pow10Ref(k, scratch);
}

int bigDigits(const mpz_class& c) {
  // sizeinbase may count one digit too many.
  int64_t n = static_cast<int64_t>(mpz_sizeinbase(c.get_mpz_t(), 10));
  if (n > 1) {
    mpz_class scratch;
    if (c < pow10Ref(n - 1, scratch)) --n;
  }
  return static_cast<int>(n);
}

}  // namespace

// The operations that need the representation; the arithmetic itself follows
// below in the member functions.
struct DecimalOps {
  static Decimal small(bool neg, uint64_t c, int64_t e) { return Decimal(neg, c, e); }

  // A value whose coefficient goes on the heap.
  static Decimal boxed(bool neg, Decimal::Big* big, int64_t e) {
    Decimal d;
    d.neg_ = neg;
    d.exp_ = clampExp(e);
    d.big_ = big;
    d.heap_ = true;
    return d;
  }

  static Decimal wide(bool neg, u128 c, int64_t e) {
    if ((c >> 64) == 0) return small(neg, static_cast<uint64_t>(c), e);
    int n = digits128(c);
    if (n <= kWide) return boxed(neg, new Decimal::Big{true, c, mpz_class(), n}, e);
    mpz_class v;
    setWide(v, c);
    return boxed(neg, new Decimal::Big{false, 0, std::move(v), n}, e);
  }

  static Decimal big(bool neg, mpz_class c, int64_t e) {
    if (c.fits_ulong_p()) return small(neg, c.get_ui(), e);
    if (mpz_sizeinbase(c.get_mpz_t(), 2) <= 128) return wide(neg, getWide(c), e);
    int n = bigDigits(c);
    return boxed(neg, new Decimal::Big{false, 0, std::move(c), n}, e);
  }

  // The coefficient as a u128 with its digit count, when it has at most 38 digits.
  static bool wideOf(const Decimal& d, u128& c, int& n) {
    if (!d.heap_) {
      c = d.small_;
      n = digits64(d.small_);
      return true;
    }
    if (!d.big_->Wide) return false;
    c = d.big_->W;
    n = d.big_->Digits;
    return true;
  }

  // The coefficient as GMP integer: a reference to the shared one, or a local copy.
  class Coef {
   public:
    explicit Coef(const Decimal& d) {
      if (d.heap_ && !d.big_->Wide) {
        p_ = &d.big_->V;
        return;
      }
      if (d.heap_) {
        setWide(tmp_, d.big_->W);
      } else {
        tmp_ = static_cast<unsigned long>(d.small_);
      }
      p_ = &tmp_;
    }
    const mpz_class& operator*() const { return *p_; }

   private:
    mpz_class tmp_;
    const mpz_class* p_;
  };

  // round(34) and the overflow test of fix, on a coefficient of at most 39 digits.
  static Decimal::Checked fixWide(bool neg, u128 c, int64_t e) {
    // One word (at most 20 digits) at an exponent far from both limits: there
    // is nothing to round and no overflow, as for most results of data.
    constexpr int64_t kPlainExponent = Decimal::kMaxAdjusted - 1000;
    if ((c >> 64) == 0 && e >= -kPlainExponent && e <= kPlainExponent) {
      return {small(neg, static_cast<uint64_t>(c), e), false};
    }
    if (c == 0) return {small(neg, 0, e), false};
    int d = digits128(c);
    int64_t target = std::max<int64_t>(e + d - Decimal::kPrecision,
                                       -(Decimal::kPrecision + Decimal::kMaxAdjusted - 1));
    if (e < target) {
      int64_t k = target - e;
      if (k > d || k > kWide) {
        // Every digit is dropped and the rest is below half a unit.
        return {small(neg, 0, target), false};
      }
      u128 p = kPow128[static_cast<size_t>(k)];
      u128 q = c / p;
      u128 r = c % p;
      u128 half = p / 2;
      if (r > half || (r == half && (q & 1) != 0)) ++q;
      c = q;
      e = target;
      if (c == 0) return {small(neg, 0, e), false};
      d = digits128(c);
    }
    bool over = e + d - 1 > Decimal::kMaxAdjusted;
    return {wide(neg, c, e), over};
  }

  // fix() of an exact result given as a GMP integer, rounded before any
  // Decimal is made of it.
  static Decimal::Checked fixBig(bool neg, mpz_class c, int64_t e) {
    if (mpz_sizeinbase(c.get_mpz_t(), 2) <= 128) return fixWide(neg, getWide(c), e);
    int d = bigDigits(c);
    int64_t target = std::max<int64_t>(e + d - Decimal::kPrecision,
                                       -(Decimal::kPrecision + Decimal::kMaxAdjusted - 1));
    if (e < target) {
      int64_t k = target - e;
      if (k > d) return {small(neg, 0, target), false};
      mpz_class scratch;
      const mpz_class& p = pow10Ref(k, scratch);
      mpz_class q, r;
      mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), c.get_mpz_t(), p.get_mpz_t());
      r *= 2;
      int half = ::cmp(r, p);
      if (half > 0 || (half == 0 && mpz_odd_p(q.get_mpz_t()))) ++q;
      c = std::move(q);
      e = target;
    }
    Decimal v = big(neg, std::move(c), e);
    bool over = !v.isZero() && v.adjusted() > Decimal::kMaxAdjusted;
    return {std::move(v), over};
  }
};

namespace {
using Ops = DecimalOps;
}

Decimal::Decimal(bool negative, const mpz_class& coefficient, int64_t exponent) {
  *this = Ops::big(negative, abs(coefficient), exponent);
}

Decimal Decimal::fromInt(int64_t n) {
  uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  return Ops::small(n < 0, magnitude, 0);
}

mpz_class Decimal::pow10(int64_t n) {
  if (n < 0) return 0;
  if (n < 128) return powTable()[static_cast<size_t>(n)];
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(n));
  return p;
}

mpz_class Decimal::coefficient() const { return *Ops::Coef(*this); }

int Decimal::digits() const { return heap_ ? big_->Digits : digits64(small_); }

Decimal Decimal::negate() const {
  Decimal d = *this;
  d.neg_ = !neg_;
  return d;
}

Decimal Decimal::rescale(int64_t e) const {
  e = clampExp(e);
  if (exp_ == e) return *this;
  if (isZero()) return Ops::small(neg_, 0, e);
  u128 w;
  int d;
  bool fits = Ops::wideOf(*this, w, d);
  if (e < exp_) {
    int64_t k = exp_ - e;
    if (fits && d + k <= kWide) return Ops::wide(neg_, w * kPow128[static_cast<size_t>(k)], e);
    mpz_class c;
    mulPow10(c, *Ops::Coef(*this), k);
    return Ops::big(neg_, std::move(c), e);
  }
  int64_t k = e - exp_;
  if (!fits) d = digits();
  if (d < k) return Ops::small(neg_, 0, e);
  if (fits) {
    // k <= d <= 38, so 10^k fits in u128.
    u128 p = kPow128[static_cast<size_t>(k)];
    u128 q = w / p;
    u128 r = w % p;
    u128 half = p / 2;
    if (r > half || (r == half && (q & 1) != 0)) ++q;
    return Ops::wide(neg_, q, e);
  }
  mpz_class scratch;
  const mpz_class& p = pow10Ref(k, scratch);
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), big_->V.get_mpz_t(), p.get_mpz_t());
  r *= 2;
  int c = ::cmp(r, p);
  if (c > 0 || (c == 0 && mpz_odd_p(q.get_mpz_t()))) ++q;
  return Ops::big(neg_, std::move(q), e);
}

Decimal Decimal::round(int p) const {
  if (isZero()) return *this;
  int64_t target = std::max<int64_t>(exp_ + digits() - p, -(int64_t{p} + kMaxAdjusted - 1));
  if (exp_ < target) return rescale(target);
  return *this;
}

Decimal::Checked Decimal::fix() const {
  u128 w;
  int d;
  if (Ops::wideOf(*this, w, d)) return Ops::fixWide(neg_, w, exp_);
  Decimal r = round(kPrecision);
  bool over = !r.isZero() && r.adjusted() > kMaxAdjusted;
  return {std::move(r), over};
}

// add and sub when addWords cannot: b counts with the sign bNegative.
Decimal::Checked Decimal::addGeneral(const Decimal& b, bool bNegative) const {
  if (isZero()) {
    Checked r = b.fix();  // fix keeps the sign, so it may be set afterwards
    r.Value.neg_ = bNegative;
    return r;
  }
  if (b.isZero()) return fix();
  const Decimal* x = this;
  const Decimal* y = &b;
  bool xn = neg_;
  bool yn = bNegative;
  if (b.exp_ > exp_) {
    std::swap(x, y);
    std::swap(xn, yn);
  }

  int dx = x->digits();
  int64_t p = x->exp_ + std::min(dx - 36, -1);
  bool unit = y->adjusted() < p;  // y only decides the direction of rounding
  int64_t ye = unit ? p : y->exp_;
  int64_t shift = x->exp_ - ye;

  u128 xw, yw;
  int xd, yd;
  if (dx + shift <= kWide && Ops::wideOf(*x, xw, xd) && Ops::wideOf(*y, yw, yd)) {
    // Both terms stay below 10^38, their sum below 2^128.
    u128 xs = xw * kPow128[static_cast<size_t>(shift)];
    u128 yc = unit ? 1 : yw;
    if (xn == yn) return Ops::fixWide(xn, xs + yc, ye);
    if (xs >= yc) return Ops::fixWide(xs == yc ? false : xn, xs - yc, ye);
    return Ops::fixWide(yn, yc - xs, ye);
  }

  mpz_class sum;
  mulPow10(sum, *Ops::Coef(*x), shift);
  if (xn) sum = -sum;
  mpz_class yc = unit ? mpz_class(1) : *Ops::Coef(*y);
  if (yn) {
    sum -= yc;
  } else {
    sum += yc;
  }
  bool neg = sgn(sum) < 0;
  return Ops::fixBig(neg, abs(sum), ye);
}

// mul when the product leaves a word or its exponent comes near a limit.
Decimal::Checked Decimal::mulGeneral(const Decimal& b) const {
  bool neg = neg_ != b.neg_;
  int64_t e = exp_ + b.exp_;
  if (!heap_ && !b.heap_) return Ops::fixWide(neg, static_cast<u128>(small_) * b.small_, e);
  u128 x, y;
  int dx, dy;
  if (Ops::wideOf(*this, x, dx) && Ops::wideOf(b, y, dy) && dx + dy <= kWide) {
    return Ops::fixWide(neg, x * y, e);
  }
  mpz_class c = *Ops::Coef(*this) * *Ops::Coef(b);
  return Ops::fixBig(neg, std::move(c), e);
}

Decimal::Checked Decimal::div(const Decimal& b) const {
  if (isZero()) return {Decimal(), false};
  // Callers refuse a zero divisor; should one slip through, report it rather than trap.
  if (b.isZero()) return {*this, true};
  bool neg = neg_ != b.neg_;
  int e = b.digits();
  int f = digits();
  int64_t g = int64_t{e} - f + 35;
  int64_t exp = exp_ - b.exp_ - g;

  u128 a;
  int ad;
  if (!b.heap_ && g >= 0 && Ops::wideOf(*this, a, ad)) {
    // Long division by a word in steps of at most 19 digits: each step's
    // remainder times 10^19 fits in u128, and so does the quotient of at most
    // 36 digits.
    uint64_t bc = b.small_;
    u128 q = a / bc;
    u128 r = a % bc;
    for (int64_t left = g; left > 0;) {
      int s = static_cast<int>(std::min<int64_t>(left, 19));
      u128 t = r * kPow64[static_cast<size_t>(s)];
      q = q * kPow64[static_cast<size_t>(s)] + t / bc;
      r = t % bc;
      left -= s;
    }
    if (r != 0 && q % 5 == 0) ++q;
    return Ops::fixWide(neg, q, exp);
  }

  mpz_class x, d;
  if (g >= 0) {
    mulPow10(x, *Ops::Coef(*this), g);
    d = *Ops::Coef(b);
  } else {
    x = *Ops::Coef(*this);
    mulPow10(d, *Ops::Coef(b), -g);
  }
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), x.get_mpz_t(), d.get_mpz_t());
  if (sgn(r) != 0 && mpz_divisible_ui_p(q.get_mpz_t(), 5)) ++q;
  return Ops::fixBig(neg, std::move(q), exp);
}

Decimal::Checked Decimal::rem(const Decimal& b) const {
  if (isZero()) return {Decimal(), false};
  if (b.isZero()) return {*this, true};
  int64_t c = adjusted() - b.adjusted();
  if (c < -1) return fix();
  if (c > kPrecision) return {*this, true};

  int64_t e = std::min(exp_, b.exp_);
  int64_t sa = exp_ - e;
  int64_t sb = b.exp_ - e;
  u128 xw, yw;
  int xd, yd;
  if (Ops::wideOf(*this, xw, xd) && Ops::wideOf(b, yw, yd) && xd + sa <= kWide && yd + sb <= kWide) {
    u128 x = xw * kPow128[static_cast<size_t>(sa)];
    u128 y = yw * kPow128[static_cast<size_t>(sb)];
    if (digits128(x / y) > kPrecision) return {*this, true};
    return Ops::fixWide(neg_, x % y, e);
  }

  mpz_class x, y;
  mulPow10(x, *Ops::Coef(*this), sa);
  mulPow10(y, *Ops::Coef(b), sb);
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  if (bigDigits(q) > kPrecision) return {*this, true};
  return Ops::fixBig(neg_, std::move(r), e);
}

Decimal::Checked Decimal::quantize(int places) const {
  if (isZero()) return {Ops::small(false, 0, -int64_t{places}), false};
  if (exp_ + digits() + places <= kPrecision) {
    Decimal r = rescale(-int64_t{places});
    if (r.digits() <= kPrecision) return {std::move(r), false};
  }
  return {*this, true};
}

int Decimal::cmp(const Decimal& b) const {
  int sa = isZero() ? 0 : (neg_ ? -1 : 1);
  int sb = b.isZero() ? 0 : (b.neg_ ? -1 : 1);
  if (sa != sb || sa == 0) return sa < sb ? -1 : (sa > sb ? 1 : 0);
  int64_t aa = adjusted();
  int64_t ab = b.adjusted();
  if (aa != ab) return aa < ab ? -sa : sa;
  // Equal adjusted exponents: both scaled coefficients get the larger digit count.
  int64_t e = std::min(exp_, b.exp_);
  int64_t sx = exp_ - e;
  int64_t sy = b.exp_ - e;
  int r;
  u128 xw, yw;
  int xd, yd;
  if (Ops::wideOf(*this, xw, xd) && Ops::wideOf(b, yw, yd)) {
    u128 x = xw * kPow128[static_cast<size_t>(sx)];
    u128 y = yw * kPow128[static_cast<size_t>(sy)];
    r = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    mpz_class x, y;
    mulPow10(x, *Ops::Coef(*this), sx);
    mulPow10(y, *Ops::Coef(b), sy);
    int c = ::cmp(x, y);
    r = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return sa * r;
}

bool Decimal::isWhole() const {
  if (exp_ >= 0 || isZero()) return true;
  int64_t places = -exp_;
  if (places >= digits()) return false;
  u128 w;
  int d;
  if (Ops::wideOf(*this, w, d)) return w % kPow128[static_cast<size_t>(places)] == 0;
  const mpz_class& c = big_->V;
  if (places < 128) return mpz_divisible_p(c.get_mpz_t(), powTable()[static_cast<size_t>(places)].get_mpz_t()) != 0;
  return mpz_divisible_p(c.get_mpz_t(), pow10(places).get_mpz_t()) != 0;
}

int64_t Decimal::toInt() const {
  constexpr int64_t kMax = INT64_MAX;
  if (isZero()) return 0;
  if (adjusted() > 18) return kMax;
  Decimal r = rescale(0);
  // adjusted <= 18 leaves at most 19 digits, possibly 10^19 after rounding up.
  if (r.heap_) return neg_ ? INT64_MIN : kMax;
  uint64_t c = r.small_;
  if (!neg_) return c > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(c);
  if (c > static_cast<uint64_t>(kMax)) return INT64_MIN;
  return -static_cast<int64_t>(c);
}

std::string Decimal::String() const {
  if (isZero()) return "0";
  std::string s;
  u128 w;
  int d;
  if (Ops::wideOf(*this, w, d)) {
    // At most 38 digits: two words of 19 digits each.
    char buf[48];
    char* end = buf;
    uint64_t hi = static_cast<uint64_t>(w / kPow64[19]);
    uint64_t lo = static_cast<uint64_t>(w % kPow64[19]);
    if (hi != 0) {
      end = std::to_chars(buf, buf + sizeof buf, hi).ptr;
      for (int i = 18; i >= 0; --i) {
        end[i] = static_cast<char>('0' + lo % 10);
        lo /= 10;
      }
      end += 19;
    } else {
      end = std::to_chars(buf, buf + sizeof buf, lo).ptr;
    }
    s.assign(buf, end);
  } else {
    s = big_->V.get_str(10);
  }
  std::string_view t(s);
  while (t.size() > 1 && t.back() == '0') t.remove_suffix(1);
  int64_t len = static_cast<int64_t>(s.size());
  int64_t tl = static_cast<int64_t>(t.size());
  int64_t n = exp_ + len;

  std::string out;
  if (neg_) out.push_back('-');
  if (n >= tl) {
    out.reserve(out.size() + static_cast<size_t>(n));
    out.append(t);
    out.append(static_cast<size_t>(n - tl), '0');
  } else if (n <= 0) {
    out.reserve(out.size() + 2 + static_cast<size_t>(-n + tl));
    out.append("0.");
    out.append(static_cast<size_t>(-n), '0');
    out.append(t);
  } else {
    out.append(t.substr(0, static_cast<size_t>(n)));
    out.push_back('.');
    out.append(t.substr(static_cast<size_t>(n)));
  }
  return out;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  // Looser than JSON: leading zeros, and no digits on one side of the point.
  NumberParts parts = scanNumber(text);
  if (parts.Size != text.size()) return std::nullopt;
  if (parts.ExponentMark && parts.Exponent.empty()) return std::nullopt;
  std::string_view whole = parts.Integer;
  std::string_view frac = parts.Fraction;
  if (whole.empty() && frac.empty()) return std::nullopt;
  bool neg = parts.Negative;
  int64_t e = 0;
  for (char ch : parts.Exponent) {
    e = e * 10 + (ch - '0');
    if (e > kMaxTextExponent) return std::nullopt;  // leading zeros never get here
  }
  if (parts.ExponentNegative) e = -e;

  // One pass over the digits: leading zeros, and the value while it fits two words.
  size_t significant = 0;
  u128 word = 0;
  auto scan = [&](std::string_view part) {
    for (char ch : part) {
      if (significant == 0 && ch == '0') continue;
      if (significant < static_cast<size_t>(kWide)) word = word * 10 + static_cast<unsigned>(ch - '0');
      ++significant;
    }
  };
  scan(whole);
  scan(frac);
  if (frac.size() > static_cast<size_t>(kExpLimit)) return std::nullopt;
  int64_t exp = e - static_cast<int64_t>(frac.size());

  if (significant <= static_cast<size_t>(kWide)) return Ops::wide(neg, word, exp);
  std::string digitsText;
  digitsText.reserve(whole.size() + frac.size());
  digitsText.append(whole);
  digitsText.append(frac);
  mpz_class c;
  c.set_str(digitsText, 10);
  return Ops::big(neg, std::move(c), exp);
}

}  // namespace pelg
