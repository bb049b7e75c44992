// len, lower, upper, trim, text, concat, substring, startsWith, endsWith,
// contains, matches. Lengths and positions count code points (an invalid byte
// is one, and becomes U+FFFD where a string is rebuilt); the prefix, suffix
// and containment tests compare bytes.

#include <re2/re2.h>

#include <cstring>
#include <string>

#include "engine/arguments.h"
#include "engine/operator_families.h"
#include "values/evaluation_budget.h"
#include "model/pattern.h"
#include "model/pattern_program.h"
#include "values/value_ops.h"
#include "platform/utf8.h"

namespace pelg {
namespace {

constexpr size_t kMaxSubjectCodePoints = 10000;

bool isInvalid(const utf8::Rune& rune) { return rune.Size == 1 && rune.Cp == utf8::kReplacement; }

// Maps the ASCII letters of one case to the other. A valid string changes only
// in those bytes; an invalid one is rebuilt, each invalid byte as U+FFFD.
template <char kFrom, char kTo>
Value mapASCIICase(const Value& value) {
  const std::string& s = text(value);
  bool changes = false;
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= kFrom && c <= kFrom + 25) changes = true;
    if (c >= 0x80) ascii = false;
  }
  constexpr int kShift = kTo - kFrom;
  if (ascii || utf8::valid(s)) {
    if (!changes) return value;
    std::string out = s;
    for (char& c : out) {
      if (c >= kFrom && c <= kFrom + 25) c = static_cast<char>(c + kShift);
    }
    return Value::string(std::move(out));
  }
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t pos = 0; pos < s.size();) {
    utf8::Rune rune = utf8::decode(s, pos);
    char32_t cp = rune.Cp;
    if (cp >= static_cast<char32_t>(kFrom) && cp <= static_cast<char32_t>(kFrom + 25)) cp += kShift;
    utf8::append(out, cp);
    pos += rune.Size;
  }
  return Value::string(std::move(out));
}

Value lenOp(std::span<Value> args) {
  const Value& v = args[0];
  if (v.isString()) {
    spendText(v.asString().size());
    return intNumber(static_cast<int64_t>(utf8::count(v.asString())));
  }
  if (v.isList()) return intNumber(static_cast<int64_t>(v.asList()->size()));
  fail("len expects a string or a list");
}

Value lowerOp(std::span<Value> args) { return mapASCIICase<'A', 'a'>(args[0]); }
Value upperOp(std::span<Value> args) { return mapASCIICase<'a', 'A'>(args[0]); }

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Value trimOp(std::span<Value> args) {
  const std::string& s = text(args[0]);
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isTrimmed(s[begin])) ++begin;
  while (end > begin && isTrimmed(s[end - 1])) --end;
  if (begin == 0 && end == s.size()) return args[0];
  return Value::string(s.substr(begin, end - begin));
}

Value textOp(std::span<Value> args) {
  if (args[0].isString()) return args[0];
  return Value::string(render(plain(args[0])));
}

Value concatOp(std::span<Value> args) {
  if (args.empty()) return Value::string("");
  size_t size = 0;
  for (const Value& arg : args) size += text(arg).size();
  if (args.size() == 1) return args[0];
  std::string out;
  out.reserve(size);
  for (const Value& arg : args) out += arg.asString();
  return Value::string(std::move(out));
}

Value substringOp(std::span<Value> args) {
  const std::string& s = text(args[0]);
  int64_t start = index(args[1], "substring start");
  bool bounded = args.size() > 2;
  int64_t length = bounded ? index(args[2], "substring length") : 0;

  // Skip start code points, then take at most length of them.
  size_t pos = 0;
  for (int64_t skipped = 0; skipped < start && pos < s.size(); ++skipped) pos += utf8::decode(s, pos).Size;
  size_t begin = pos;
  bool invalid = false;
  for (int64_t taken = 0; pos < s.size() && (!bounded || taken < length); ++taken) {
    utf8::Rune rune = utf8::decode(s, pos);
    invalid = invalid || isInvalid(rune);
    pos += rune.Size;
  }
  if (begin == 0 && pos == s.size() && !invalid) return args[0];
  if (!invalid) return Value::string(s.substr(begin, pos - begin));
  std::string out;
  out.reserve(pos - begin + 8);
  // The characters taken end at pos: decoded on their own, they read as they did in s.
  utf8::appendValid(out, std::string_view(s).substr(begin, pos - begin));
  return Value::string(std::move(out));
}

Value startsWithOp(std::span<Value> args) {
  const std::string& s = text(args[0]);
  const std::string& prefix = text(args[1]);
  return Value::boolean(s.starts_with(prefix));
}

Value endsWithOp(std::span<Value> args) {
  const std::string& s = text(args[0]);
  const std::string& suffix = text(args[1]);
  return Value::boolean(s.ends_with(suffix));
}

Value containsOp(std::span<Value> args) {
  const std::string& s = text(args[0]);
  const std::string& part = text(args[1]);
  // memmem searches in linear time; a naive search is quadratic on texts like a...ab.
  return Value::boolean(part.empty() || memmem(s.data(), s.size(), part.data(), part.size()) != nullptr);
}

Value matchesOp(std::span<Value> args) {
  const std::string& pattern = text(args[1]);
  auto compiled = compilePattern(pattern);
  if (!compiled) fail(compiled.error().message());
  const std::string& subject = text(args[0]);
  if (subject.size() > kMaxSubjectCodePoints && utf8::count(subject) > kMaxSubjectCodePoints) {
    fail("matches: the subject is longer than " + std::to_string(kMaxSubjectCodePoints) + " code points");
  }
  // Charged before it runs, by what the engine does without its tables when
  // they cannot hold the pattern's states: a slow match never starts beyond the budget.
  spendMatching(**compiled, subject.size());
  return Value::boolean(RE2::PartialMatch(subject, **compiled));
}

const BuiltinOperator kText[] = {
    {.Name = "len", .Eager = lenOp},
    {.Name = "lower", .Eager = lowerOp},
    {.Name = "upper", .Eager = upperOp},
    {.Name = "trim", .Eager = trimOp},
    {.Name = "text", .Eager = textOp},
    {.Name = "concat", .Eager = concatOp},
    {.Name = "substring", .Eager = substringOp},
    {.Name = "startsWith", .Eager = startsWithOp},
    {.Name = "endsWith", .Eager = endsWithOp},
    {.Name = "contains", .Eager = containsOp},
    {.Name = "matches", .Eager = matchesOp},
};

}  // namespace

std::span<const BuiltinOperator> textOperators() { return kText; }

}  // namespace pelg
