#include "values/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "values/evaluation_budget.h"
#include "values/json_text.h"
#include "values/json_writer.h"
#include "values/normalize.h"
#include "values/number_text.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

// The white space JSON allows between tokens.
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> t{};
  t[' '] = t['\n'] = t['\r'] = t['\t'] = true;
  return t;
}();

// Whether a valid number literal is its own normal form (the shortest text of
// the nearest double), decided without converting it: no exponent, no leading
// or trailing zeros that the normal form drops, not a negative zero, at most
// 15 significant digits (which a double keeps exactly) and not below 1e-6
// (which the normal form writes with an exponent).
bool normalAlready(const NumberParts& parts) {
  if (parts.ExponentMark) return false;
  size_t significant = parts.Integer.size();
  std::string_view fraction = parts.Fraction;
  if (parts.Integer == "0") {
    if (!parts.Point) return !parts.Negative;
    size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
    if (zeros > 5) return false;
    fraction.remove_prefix(zeros);
    significant = 0;
  } else if (!parts.Point) {
    return significant <= 15;
  }
  if (fraction.empty() || fraction.back() == '0') return false;
  return significant + fraction.size() <= 15;
}

// A strict reader of one JSON text (RFC 8259). It keeps its own stack of open
// lists and objects, so deep input costs heap, not call stack.
class Parser {
 public:
  Parser(std::string_view text, bool normalizing)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), normalizing_(normalizing) {}

  /// While normalizing: a number literal whose normal form is an error was met
  /// (it is then kept as written).
  bool numberFailed() const { return numberFailed_; }

  Result<Value> run() {
    std::vector<Frame> stack;
    stack.reserve(16);  // data rarely nests deeper
    Value v;
    for (;;) {
      // A value is expected here. A large text is read within the work's bound: its
      // time, its stop and what it may hold.
      if (++values_ % kValuesPerLook == 0) {
        if (std::string reason = workStopped(); !reason.empty()) return Error(std::move(reason));
      }
      skipSpace();
      if (p_ == end_) return eof();
      switch (*p_) {
        case '[':
          if (stack.size() >= static_cast<size_t>(kMaxJSONDepth)) return tooDeep();
          ++p_;
          stack.push_back(Frame{newList(), nullptr, {}, {}});
          skipSpace();
          if (p_ < end_ && *p_ == ']') {
            ++p_;
            v = Value(std::move(stack.back().List));
            stack.pop_back();
            break;
          }
          continue;
        case '{':
          if (stack.size() >= static_cast<size_t>(kMaxJSONDepth)) return tooDeep();
          ++p_;
          stack.push_back(Frame{nullptr, Object::make(), {}, {}});
          skipSpace();
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            v = Value(std::move(stack.back().Object));
            stack.pop_back();
            break;
          }
          if (!memberName(stack.back())) return std::move(*error_);
          continue;
        case '"': {
          // Most strings hold no escape: they are copied from the text once.
          std::string_view plain;
          if (plainString(plain)) {
            v = Value::copyString(plain);
            break;
          }
          std::string s(plain);
          if (!string(s)) return std::move(*error_);
          v = Value::string(std::move(s));
          break;
        }
        case 't':
          if (!literal("true")) return std::move(*error_);
          v = Value::boolean(true);
          break;
        case 'f':
          if (!literal("false")) return std::move(*error_);
          v = Value::boolean(false);
          break;
        case 'n':
          if (!literal("null")) return std::move(*error_);
          v = Value();
          break;
        default:
          if (*p_ != '-' && !isASCIIDigit(*p_)) return syntax("expected a JSON value, found " + found());
          if (!number(v)) return std::move(*error_);
          break;
      }
      // The value is complete: place it, closing every container that ends here.
      for (;;) {
        if (stack.empty()) {
          skipSpace();
          if (p_ != end_) return Error("unexpected data after the JSON value");
          return v;
        }
        Frame& top = stack.back();
        skipSpace();
        if (top.List) {
          // Most lists of data are short: room for a few items at once spares
          // the first rounds of growth (a long list grows as before).
          if (top.List->empty()) top.List->reserve(4);
          top.List->push_back(std::move(v));
          if (p_ == end_) return eof();
          if (*p_ == ',') {
            ++p_;
            break;
          }
          if (*p_ != ']') return syntax("expected ',' or ']' after a list element, found " + found());
          ++p_;
          v = Value(std::move(top.List));
          stack.pop_back();
        } else {
          place(top, std::move(v));
          if (p_ == end_) return eof();
          if (*p_ == ',') {
            ++p_;
            skipSpace();
            if (!memberName(top)) return std::move(*error_);
            break;
          }
          if (*p_ != '}') return syntax("expected ',' or '}' after an object member, found " + found());
          ++p_;
          v = Value(std::move(top.Object));
          stack.pop_back();
        }
      }
    }
  }

 private:
  struct Frame {
    ListPtr List;       // set for a list
    ObjectPtr Object;   // set for an object
    // The member whose value is being read: the text of its name when that
    // holds no escape, else the name read into Name.
    std::string_view Plain;
    std::string Name;
    // A mark for each name set so far (see nameMark): a name whose mark is
    // not there is new, and is appended without a search.
    uint64_t Seen = 0;
    std::string_view name() const { return Plain.data() != nullptr ? Plain : std::string_view(Name); }
  };

  // One of 64 marks for a member name, from its size and its outer bytes.
  static uint64_t nameMark(std::string_view name) {
    auto h = static_cast<unsigned>(name.size());
    if (!name.empty()) h = h * 31 + static_cast<unsigned char>(name.front()) * 7 + static_cast<unsigned char>(name.back());
    return uint64_t{1} << (h & 63);
  }

  // Sets the member whose name top holds; a later member of a name given
  // before replaces the earlier one's value in its place.
  static void place(Frame& top, Value&& v) {
    std::string_view name = top.name();
    uint64_t mark = nameMark(name);
    if ((top.Seen & mark) != 0) {
      top.Object->Set(name, std::move(v));
      return;
    }
    top.Seen |= mark;
    top.Object->appendNew(name, std::move(v));
  }

  void skipSpace() {
    while (p_ < end_ && kSpace[static_cast<unsigned char>(*p_)]) ++p_;
  }

  Error eof() { return Error("unexpected EOF"); }
  Error tooDeep() {
    return Error("JSON nested too deeply (more than " + std::to_string(kMaxJSONDepth) + " levels) at byte offset " +
                 std::to_string(static_cast<size_t>(p_ - begin_)));
  }
  Error syntax(const std::string& what) {
    return Error("JSON syntax error at byte offset " + std::to_string(static_cast<size_t>(p_ - begin_)) + ": " + what);
  }
  bool failEOF() {
    error_ = eof();
    return false;
  }
  bool fail(const std::string& what) {
    error_ = syntax(what);
    return false;
  }

  // The byte at p_ as a message shows it.
  std::string found() const {
    auto b = static_cast<unsigned char>(*p_);
    if (b > 0x20 && b < 0x7F) return std::string("'") + static_cast<char>(b) + "'";
    return std::string("byte 0x") + json_text::kHex[b >> 4] + json_text::kHex[b & 0xF];
  }

  // At the opening quote of a member name; leaves p_ after the colon.
  bool memberName(Frame& frame) {
    if (p_ == end_) return failEOF();
    if (*p_ != '"') return fail("expected a string as member name, found " + found());
    if (plainString(frame.Plain)) {
      if (p_ < end_ && *p_ == ':') {
        ++p_;
        return true;
      }
    } else {
      frame.Name.assign(frame.Plain);
      frame.Plain = {};
      if (!string(frame.Name)) return false;
    }
    skipSpace();
    if (p_ == end_) return failEOF();
    if (*p_ != ':') return fail("expected ':' after the member name, found " + found());
    ++p_;
    return true;
  }

  // At the opening quote: whether the string holds no escape and ends before
  // the end of the text. Then plain is its content and p_ after its closing
  // quote; else plain is its first run of plain bytes, and p_ where string
  // goes on from (with plain in its output).
  bool plainString(std::string_view& plain) {
    const char* run = p_ + 1;
    const char* stop = json_text::plainRun<false>(run, end_);
    plain = std::string_view(run, static_cast<size_t>(stop - run));
    if (stop != end_ && *stop == '"') {
      p_ = stop + 1;
      return true;
    }
    p_ = stop - 1;  // string steps over the byte before the run
    return false;
  }

  // At the opening quote, or (after plainString) at the byte before where the
  // string goes on. Bytes are kept as they are, valid UTF-8 or not.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      p_ = json_text::plainRun<false>(p_, end_);
      out.append(run, p_);
      if (p_ == end_) return failEOF();
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail("control character " + found() + " in a string (write it as an escape)");
      ++p_;
      if (p_ == end_) return failEOF();
      switch (*p_) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
            // A high surrogate pairs only with a low one; anything else leaves it alone.
            const char* save = p_;
            p_ += 1;
            char32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = save;
            }
          }
          utf8::append(out, cp);  // a lone surrogate becomes U+FFFD
          continue;
        }
        default:
          return fail("invalid escape " + found() + " in a string");
      }
      ++p_;
    }
  }

  // At the 'u' of \uXXXX; leaves p_ after the four digits.
  bool hex4(char32_t& cp) {
    ++p_;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) return failEOF();
      char c = *p_;
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail("expected a hexadecimal digit in a \\u escape, found " + found());
      cp = cp << 4 | static_cast<char32_t>(d);
    }
    return true;
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) return failEOF();
      if (*p_ != c) return fail("expected the literal " + std::string(word) + ", found " + found());
      ++p_;
    }
    return true;
  }

  // The literal's text is kept exactly as written.
  bool number(Value& v) {
    const char* start = p_;
    NumberParts parts = scanNumber(std::string_view(p_, static_cast<size_t>(end_ - p_)));
    // The first place where the literal breaks the grammar, with what was expected there.
    auto broken = [&](std::string_view digits, const char* expected) {
      p_ = digits.data();
      if (p_ == end_) return failEOF();
      return fail(std::string(expected) + found());
    };
    if (parts.Integer.empty()) return broken(parts.Integer, "expected a digit after '-', found ");
    bool cut = parts.Integer.size() > 1 && parts.Integer[0] == '0';
    if (cut) {
      p_ = parts.Integer.data() + 1;  // a leading zero ends the literal; what follows is not part of it
    } else if (parts.Point && parts.Fraction.empty()) {
      return broken(parts.Fraction, "expected a digit after the decimal point, found ");
    } else if (parts.ExponentMark && parts.Exponent.empty()) {
      return broken(parts.Exponent, "expected a digit in the exponent, found ");
    } else {
      p_ += parts.Size;
    }
    std::string_view literal(start, static_cast<size_t>(p_ - start));
    // The parts describe the literal unless a leading zero cut it short.
    if (cut) parts = scanNumber(literal);
    if (!normalizing_ || normalAlready(parts)) {
      v = Value::numberText(literal, parts);
      return true;
    }
    Result<std::string> normal = pelg::number(literal);
    if (!normal) {
      numberFailed_ = true;
      v = Value::numberText(literal);
      return true;
    }
    v = Value::numberText(std::move(*normal));
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  bool normalizing_;
  bool numberFailed_ = false;
  std::optional<Error> error_;
  // The work's bound is looked at every so many values.
  static constexpr uint64_t kValuesPerLook = 4096;
  uint64_t values_ = 0;
};

}  // namespace

Result<Value> ParseJSON(std::string_view text) { return Parser(text, false).run(); }

Result<Value> ParseNormalizedJSON(std::string_view text) {
  Parser parser(text, true);
  Result<Value> parsed = parser.run();
  if (!parsed || !parser.numberFailed()) return parsed;
  // The error normalize reports is that of the first failing number of the
  // value as it stands, which a later duplicate member may have replaced.
  return normalize(*parsed);
}

void appendString(std::string& buffer, std::string_view s) { appendJSONString(buffer, s, json_styles::kCompact); }

void appendValue(std::string& buffer, const Value& value, std::string_view indent, int depth) {
  (void)appendJSON(buffer, value, JSONStyle{.Indent = indent}, depth);  // fails only when normalizing
}

std::string writeJSON(const Value& value, std::string_view indent) {
  std::string out;
  appendValue(out, value, indent, 0);
  return out;
}

std::string writeJSONPrefix(const Value& value, size_t limit) {
  std::string out;
  (void)appendJSON(out, value, JSONStyle{.Limit = limit});
  return out;
}

Result<std::string> MarshalIndent(const Value& value, std::string_view indent) {
  return toJSON(value, JSONStyle{.Indent = indent, .Normalize = true});
}

Result<std::string> Marshal(const Value& value) { return MarshalIndent(value, ""); }

}  // namespace pelg
