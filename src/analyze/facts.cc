/*
 * Extracts a fact from one source line: a name, a comparison operator and a number as its language
 * writes it. readFacts tries four stages in a fixed order: annotation arguments,
 * validation-library idioms, named constants, then a bare comparison. It returns the first that
 * yields a number decimalLiteral accepts; a line with none gives an empty Facts. Every expression
 * is compiled once, at first use, with its number groups replaced by kNumberToken so that a number
 * is captured whole. conceptKey and hasBusinessWord turn captured names into comparable keys and
 * flag names that hold business words.
 */
#include "analyze/facts.h"

#include <unicode/uchar.h>

#include <array>
#include <memory>
#include <optional>

#include "analyze/detectors.h"
#include "analyze/number_literal.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::analyze {

namespace {

using re2::StringPiece;

std::string_view view(const StringPiece& p) { return std::string_view(p.data(), p.size()); }
// RE2 leaves a group that took no part in the match with a null data pointer; the code below uses
// this to tell alternatives apart.
bool isSet(const StringPiece& p) { return p.data() != nullptr; }

// Searches the text; groups[0] is the whole match, groups[1..n-1] the groups.
template <size_t N>
bool find(const RE2& re, std::string_view text, std::array<StringPiece, N>& groups) {
  // An unanchored search over the whole text. groups[0] gets the whole match and the following
  // slots get the capturing groups in order.
  return re.Match(piece(text), 0, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(N));
}

// The plain decimal group the fact expressions are written with.
constexpr std::string_view kPlainNumber = R"re((-?\d+(?:\.\d+)?))re";

// The expression with every plain decimal group made a number token (kNumberToken), compiled:
// a number is taken whole, to be read as its language writes it.
std::unique_ptr<RE2> compileFact(std::string_view expression) {
  std::string text(expression);
  // Each occurrence is replaced, and the search resumes after the inserted token, so the token's
  // own text is never searched again. MaxArg's single plain group and both of RangeArgs' groups
  // become tokens this way.
  for (size_t at = text.find(kPlainNumber); at != std::string::npos;
       at = text.find(kPlainNumber, at + kNumberToken.size())) {
    text.replace(at, kPlainNumber.size(), kNumberToken);
  }
  return compileFixed(text);
}

// The fact expressions, compiled once.
struct FactExpressions {
  // Three alternatives, each giving a kind and then its argument text. Java-style @Size(...) uses
  // groups 1 and 2, C# [Range(...)] uses 3 and 4, and Rust #[validate(range(...))] uses 5 and 6.
  // It uses compileFixed because it has no plain number group.
  std::unique_ptr<RE2> AnnotationArgs = compileFixed(
      R"re(@(Min|Max|DecimalMin|DecimalMax|MinLength|MaxLength|Size|Length)\(\s*([^)]*)\)|\[(Range|MaxLength|MinLength|StringLength)\(\s*([^)\]]*)\)|#\[validate\(\s*(range|length)\(([^)]*)\))re");
  // Applied to the argument text only. The optional quote accepts values written as strings, as in
  // max = "100".
  std::unique_ptr<RE2> MaxArg = compileFact(R"re(\b[Mm]ax(?:imum)?\s*=\s*"?(-?\d+(?:\.\d+)?))re");
  std::unique_ptr<RE2> MinArg = compileFact(R"re(\b[Mm]in(?:imum)?\s*=\s*"?(-?\d+(?:\.\d+)?))re");
  // Two leading numbers, as in Range(1, 100). Only the second, the upper bound, is used.
  std::unique_ptr<RE2> RangeArgs = compileFact(R"re(^\s*"?(-?\d+(?:\.\d+)?)"?\s*,\s*"?(-?\d+(?:\.\d+)?))re");
  // The first argument as a bare number, optionally after value =, as in @Max(100) or @Min(value =
  // 18).
  std::unique_ptr<RE2> SingleArg = compileFact(R"re(^(?:value\s*=\s*)?"?(-?\d+(?:\.\d+)?))re");
  // Every pattern captures three groups in the same layout: field name, method or keyword, then
  // number, which idiomFacts depends on. Order matters, because the first pattern that yields a
  // fact wins.
  std::array<std::unique_ptr<RE2>, 10> FactPatterns = {
      compileFact(
          R"re((\w+)\s*:\s*(?:z|yup|Joi)\.\w+\([^)]*\)(?:\s*\.\w+\([^)]*\))*?\s*\.(max|lte|lt|min|gte|gt|length)\(\s*(-?\d+(?:\.\d+)?))re"),
      compileFact(
          R"re((?:\bregister\(\s*|\bname=)["']([\w.\[\]]+)["'].*?\b(max|maxLength|min|minLength)\s*:\s*(?:\{\s*value\s*:\s*)?(-?\d+(?:\.\d+)?))re"),
      compileFact(
          R"re((\w+)\s*:\s*(?:new\s+FormControl\(|\[).*?Validators\.(max|min|maxLength|minLength)\(\s*(-?\d+(?:\.\d+)?))re"),
      compileFact(R"re(^\s*(\w+)\s*[:=].*?\b(le|ge|lt|gt|max_length|min_length|max|min)\s*=\s*(-?\d+(?:\.\d+)?))re"),
      compileFact(R"re(^\s*(\w+)\s*[:=].*?\b(Max|Min)(?:Value|Length)Validator\(\s*(-?\d+(?:\.\d+)?))re"),
      compileFact(
          R"re(validates\s+:(\w+).*?\b(less_than_or_equal_to|less_than|greater_than_or_equal_to|greater_than|maximum|minimum|equal_to|is)\s*:\s*(-?\d+(?:\.\d+)?))re"),
      compileFact(R"re(['"](\w+)['"]\s*=>\s*\[?\s*['"][^'"]*?\b(max|min|lt|lte|gt|gte|size):(-?\d+(?:\.\d+)?))re"),
      compileFact(
          R"re(^\s*(\w+)\s+[\w.\[\]*]+\s+`[^`]*(?:validate|binding):"[^"]*?\b(max|min|lte|gte|lt|gt|len)=(-?\d+(?:\.\d+)?))re"),
      compileFact(R"re(validation\.Field\(\s*&\w+\.(\w+).*?validation\.(Max|Min)\(\s*(-?\d+(?:\.\d+)?))re"),
      compileFact(
          R"re(RuleFor\(\s*\w+\s*=>\s*\w+\.(\w+)\s*\).*?\.(LessThanOrEqualTo|LessThan|GreaterThanOrEqualTo|GreaterThan|MaximumLength|MinimumLength|Equal)\(\s*(-?\d+(?:\.\d+)?))re"),
  };
  // Three alternatives: an upper-case name holding a listed word (groups 1 and 2), a #define of
  // any name (3 and 4), and a declaration whose name starts with Max or Min or ends with Limit or
  // Threshold (5 and 6).
  std::unique_ptr<RE2> NamedConstant = compileFact(
      R"re(\b([A-Z0-9_]*(?:MAX|MIN|LIMIT|THRESHOLD|RATE|FEE|DISCOUNT|AGE|DAYS|AMOUNT|QUANTITY|QTY)[A-Z0-9_]*)\s*(?::\s*[\w<>.]+\s*)?=\s*(-?\d+(?:\.\d+)?)|#define\s+(\w+)\s+(-?\d+(?:\.\d+)?)|\b(?:const|constexpr|static|final|let|val|readonly)\s+(?:[\w<>?:]+\s+)*(k?(?:Max|Min|max|min)[A-Z]\w*|\w+(?:Limit|Threshold))\s*(?::\s*[\w<>.?]+\s*)?=\s*(-?\d+(?:\.\d+)?))re");
  // Operators are listed longest first, so "<=" and "===" are not taken as "<" and "==".
  std::unique_ptr<RE2> Comparison =
      compileFact(R"re(([A-Za-z_$][\w$.]*(?:\(\))?)\s*(<=|>=|===|!==|==|!=|<|>)\s*(-?\d+(?:\.\d+)?))re");
  // Tried in order on a candidate line: a C# property "Name { get", a val or var declaration, a
  // "name: Type" declaration, then a trailing "name;" or "name = ...;".
  std::array<std::unique_ptr<RE2>, 4> Fields = {
      compileFixed(R"re(\b(\w+)\s*\{\s*get\b)re"),
      compileFixed(R"re(\b(?:val|var)\s+(\w+))re"),
      compileFixed(R"re(\b(\w+)\s*[!?]?\s*:\s*[\w\[\]<>|.:? ]+[;,]?\s*$)re"),
      compileFixed(R"re(\b(\w+)\s*(?:=[^;]*)?;\s*$)re"),
  };
  // Removes @Annotation(...), [Attribute(...)] and #[...], so that the field name after them can
  // be matched.
  std::unique_ptr<RE2> AnnotationStrip = compileFixed(R"re(@\w+(\([^)]*\))?|\[\w+(\([^)\]]*\))?\]|#\[[^\]]*\])re");
  // Case-insensitive and without word bounds, so a listed word counts anywhere in a name; "eligib"
  // covers eligible and eligibility.
  std::unique_ptr<RE2> BusinessWords = compileFixed(
      R"re((?i)(price|amount|total|fee|rate|discount|limit|max|min|threshold|quantity|qty|age|score|tier|balance|credit|days|weight|count|level|premium|tax|eligib|status))re");
};

const FactExpressions& expressions() {
  static const FactExpressions compiled;
  return compiled;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The number a captured token writes in the language, or none (decimalLiteral).
std::optional<std::string> numberOf(const StringPiece& token, std::string_view language) {
  // A group that took no part in the match reads as no number.
  if (!isSet(token)) return std::nullopt;
  return decimalLiteral(view(token), language);
}

// Searches the text from start on for a match whose number group (groups[number]) the
// language reads as a number; a match whose number it does not read is passed over, so that
// "x > 0x10 && total > 500" gives the second comparison.
template <size_t N>
bool findReadable(const RE2& re, std::string_view text, std::array<StringPiece, N>& groups,
                  std::initializer_list<size_t> numbers, std::string_view language) {
  // start <= size allows one last attempt at the very end of the text, where only an empty match
  // can occur.
  for (size_t start = 0; start <= text.size();) {
    if (!re.Match(piece(text), start, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(N))) return false;
    // Only the first listed group that took part decides: a readable number ends the search, and
    // an unreadable one moves on to the next match.
    for (size_t number : numbers) {
      if (isSet(groups[number])) {
        if (numberOf(groups[number], language)) return true;
        break;
      }
    }
    const size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    // After an empty match, start advances by one, so the loop always makes progress.
    start = end > start ? end : start + 1;
  }
  return false;
}

// Stage 1: an annotation or attribute with a number among its arguments.
bool annotationFacts(std::string_view line, const std::vector<std::string_view>& lines, size_t index,
                     std::string_view language, Facts& out) {
  const FactExpressions& x = expressions();
  std::array<StringPiece, 7> g;
  if (!find(*x.AnnotationArgs, line, g)) return false;
  std::string kind;
  std::string_view args;
  // Kind and arguments come from whichever alternative matched. "@Size(min = 2, max = 50)" gives
  // the kind "size" and the args "min = 2, max = 50".
  for (size_t k = 1; k <= 5; k += 2) {
    if (isSet(g[k])) {
      kind = asciiLower(view(g[k]));
      args = view(g[k + 1]);
      break;
    }
  }
  std::array<StringPiece, 3> n;
  std::string op;
  std::optional<std::string> number;
  // Sets op only when the number reads, so a failed read lets the chain below move on to the next
  // alternative.
  auto take = [&](std::string_view withOp, const StringPiece& token) {
    number = numberOf(token, language);
    if (number) op = withOp;
    return number.has_value();
  };
  // Alternatives in priority order. An explicit max beats min, so the Size example yields "<="
  // with 50. [Range(1, 100)] has neither, reaches RangeArgs and yields "<=" with 100. @Max(100)
  // reaches SingleArg, where operatorOf("max") gives "<=". A kind with no operator, such as range
  // with one number, gives no fact.
  const bool found =
      (find(*x.MaxArg, args, n) && take("<=", n[1])) || (find(*x.MinArg, args, n) && take(">=", n[1])) ||
      ((kind == "range" || kind == "length" || kind == "size") && find(*x.RangeArgs, args, n) && take("<=", n[2])) ||
      (find(*x.SingleArg, args, n) && !operatorOf(kind).empty() && take(operatorOf(kind), n[1]));
  if (!found) return false;
  // The field name is sought after the annotation, on the rest of this line or on the lines below.
  // It may stay empty while the fact is still returned.
  size_t end = static_cast<size_t>(g[0].data() - line.data()) + g[0].size();
  out.Name = fieldAfter(line.substr(end), lines, index);
  out.Op = op;
  out.Value = std::move(*number);
  return true;
}

// Stage 2: the idioms of validation libraries.
bool idiomFacts(std::string_view line, std::string_view language, Facts& out) {
  // Worked case: "age: z.number().int().min(18)" matches the first pattern. The lazy repetition
  // passes over .int() and stops at .min(18), giving the name age, the operator ">=" from "min",
  // and 18.
  for (const auto& pattern : expressions().FactPatterns) {
    std::array<StringPiece, 4> g;
    // find looks only at a pattern's first match. If its word or number fails, the next pattern is
    // tried; a later match on the same line is not.
    if (!find(*pattern, line, g)) continue;
    std::string_view op = operatorOf(asciiLower(view(g[2])));
    if (op.empty()) continue;
    std::optional<std::string> number = numberOf(g[3], language);
    if (!number) continue;
    out = Facts{std::string(view(g[1])), std::string(op), std::move(*number)};
    return true;
  }
  return false;
}

// Stage 3: a named limit.
bool constantFacts(std::string_view line, std::string_view language, Facts& out) {
  std::array<StringPiece, 7> g;
  // Lists the number groups of all three alternatives, so findReadable checks whichever one took
  // part.
  if (!findReadable(*expressions().NamedConstant, line, g, {2, 4, 6}, language)) return false;
  for (size_t k = 1; k <= 5; k += 2) {
    if (!isSet(g[k])) continue;
    out.Name = std::string(view(g[k]));
    // findReadable has already confirmed that this group reads as a number.
    out.Value = *numberOf(g[k + 1], language);
    break;
  }
  // The operator comes from the name. "min" anywhere gives ">=" and is checked first; then "max"
  // or "limit" gives "<="; otherwise "=". MAX_ORDER_AMOUNT = 5000 gives "<=", and DISCOUNT_RATE =
  // 0.15 gives "=".
  std::string name = asciiLower(out.Name);
  if (name.find("min") != std::string::npos) {
    out.Op = ">=";
  } else if (name.find("max") != std::string::npos || name.find("limit") != std::string::npos) {
    out.Op = "<=";
  } else {
    out.Op = "=";
  }
  return true;
}

// Stage 4: an identifier compared with a number.
bool comparisonFacts(std::string_view line, std::string_view language, Facts& out) {
  std::array<StringPiece, 4> g;
  if (!findReadable(*expressions().Comparison, line, g, {3}, language)) return false;
  std::string_view name = view(g[1]);
  // "if (order.total() > 500)" gives the name order.total, the operator ">" and 500, with "()"
  // dropped from the name.
  if (endsWith(name, "()")) name.remove_suffix(2);
  out = Facts{std::string(name), std::string(view(g[2])), *numberOf(g[3], language)};
  return true;
}

// Uses ICU classification, so letters and digits of any script count as word characters.
bool isLetterOrDigit(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) || u_isdigit(static_cast<UChar32>(cp)); }
bool isUpper(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_UPPERCASE_LETTER; }
bool isLower(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_LOWERCASE_LETTER; }

// A finished word of a key: lower-cased, abbreviations spelt out, stop words dropped.
void finishWord(std::u32string& word, std::vector<std::string>& words) {
  if (word.empty()) return;
  std::string text;
  // Lower-cases code point by code point with ICU's simple case mapping.
  for (char32_t cp : word) utf8::append(text, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
  word.clear();
  // Abbreviations are expanded before the stop-word check.
  if (text == "qty") text = "quantity";
  if (text == "amt") text = "amount";
  if (text == "cnt") text = "count";
  static constexpr std::string_view kStopWords[] = {"max",     "min",   "maximum", "minimum", "limit",
                                                    "threshold", "allowed", "default", "value", "the",
                                                    "cap",     "k",     "get",     "is",      "has"};
  // A stop word is dropped entirely, so "maxQty" yields only "quantity".
  for (std::string_view stop : kStopWords) {
    if (text == stop) return;
  }
  words.push_back(std::move(text));
}

}  // namespace

// Matches lower-case words exactly, so callers lower-case first. An unknown word gives an empty
// view, which each caller treats as no fact. length, len, size, is and the equal forms map to "=".
std::string_view operatorOf(std::string_view word) {
  struct Entry {
    std::string_view Word, Op;
  };
  static constexpr Entry kWords[] = {
      {"max", "<="},          {"lte", "<="},          {"le", "<="},
      {"maxlength", "<="},    {"max_length", "<="},   {"decimalmax", "<="},
      {"stringlength", "<="}, {"maximum", "<="},      {"less_than_or_equal_to", "<="},
      {"lessthanorequalto", "<="}, {"maximumlength", "<="}, {"lt", "<"},
      {"less_than", "<"},     {"lessthan", "<"},      {"min", ">="},
      {"gte", ">="},          {"ge", ">="},           {"minlength", ">="},
      {"min_length", ">="},   {"decimalmin", ">="},   {"minimum", ">="},
      {"greater_than_or_equal_to", ">="}, {"greaterthanorequalto", ">="}, {"minimumlength", ">="},
      {"gt", ">"},            {"greater_than", ">"},  {"greaterthan", ">"},
      {"length", "="},        {"len", "="},           {"size", "="},
      {"is", "="},            {"equal_to", "="},      {"equal", "="},
  };
  for (const Entry& e : kWords) {
    if (e.Word == word) return e.Op;
  }
  return {};
}

bool Facts::literal() const {
  // An empty Value means no fact was read. A one-character name such as i or x is not taken as a
  // literal fact.
  if (Value.empty() || lastSegment(Name).size() < 2) return false;
  std::string_view v = Value;
  // Strips ".0" or ".00" before comparing, so "1.0", "1.00" and "-1.0" count as 1 and -1, while
  // "10.0" is kept as 10.
  if (endsWith(v, ".0")) v.remove_suffix(2);
  if (endsWith(v, ".00")) v.remove_suffix(3);
  return v != "0" && v != "1" && v != "-1";
}

Facts readFacts(const std::vector<std::string_view>& lines, size_t index, std::string_view language) {
  std::string buffer;
  // lines[index] must exist. buffer lives until the return, so line stays valid through every
  // stage.
  std::string_view line = matchable(lines[index], buffer);
  Facts facts;
  if (annotationFacts(line, lines, index, language, facts)) return facts;
  // Stages 2 to 4 start from an empty Facts, and the first stage that succeeds wins. So "@Max(100)
  // int count;" is read as an annotation and is not looked at as a comparison.
  facts = Facts{};
  if (idiomFacts(line, language, facts) || constantFacts(line, language, facts) ||
      comparisonFacts(line, language, facts)) {
    return facts;
  }
  // No stage matched: the result is an empty Facts, whose literal() is false.
  return Facts{};
}

std::string fieldAfter(std::string_view rest, const std::vector<std::string_view>& lines, size_t index) {
  const FactExpressions& x = expressions();
  // The rest of the annotation's own line is tried first.
  std::vector<std::string_view> candidates = {rest};
  // Looks at up to three following lines. A line holding only an annotation (starting with "@",
  // with no ";") is passed over, and the first other line, even a blank one, is added. So
  // "@Max(10)", "@NotNull", "private int qty;" gives qty.
  for (size_t i = index + 1; i <= index + 3 && i < lines.size(); ++i) {
    std::string_view trimmed = trimSpace(lines[i]);
    bool annotationOnly = !trimmed.empty() && trimmed[0] == '@' && trimmed.find(';') == std::string_view::npos;
    if (!annotationOnly) {
      candidates.push_back(lines[i]);
      break;
    }
  }
  for (std::string_view candidate : candidates) {
    std::string buffer;
    std::string text(matchable(candidate, buffer));
    // Annotations are stripped before the field patterns run, so "@Column(name = x) private int
    // qty;" leaves "private int qty;".
    RE2::GlobalReplace(&text, *x.AnnotationStrip, "");
    std::string_view stripped = trimSpace(text);
    // A candidate that is empty after stripping is passed over.
    if (stripped.empty()) continue;
    for (const auto& field : x.Fields) {
      std::array<StringPiece, 2> g;
      // A candidate on which no field pattern matches passes to the next candidate. No match at
      // all gives an empty name.
      if (find(*field, stripped, g)) return std::string(view(g[1]));
    }
  }
  return {};
}

std::string_view lastSegment(std::string_view name) {
  if (endsWith(name, "()")) name.remove_suffix(2);
  size_t cut = name.find_last_of(".$");
  // "order.total()" gives "total", and "Config$MAX" gives "MAX".
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string conceptKey(std::string_view name) {
  // Only the last segment is used, so "config.maxRetries" gives "retries". "MAX_ORDER_AMT" splits
  // at the underscores into max, order and amt; max is dropped and amt expands, giving
  // "order-amount".
  std::u32string cps = utf8::codePoints(lastSegment(name));
  std::vector<std::string> words;
  std::u32string word;
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    if (!isLetterOrDigit(cp)) {
      finishWord(word, words);
      continue;
    }
    // A new word starts at a capital after a lower-case letter ("orderTotal" gives order and
    // total), or at the last capital of a run when a lower-case letter follows ("HTTPServer" gives
    // http and server). A digit causes no split, so "item2Count" stays item2count.
    if (i > 0 && isUpper(cp)) {
      char32_t before = cps[i - 1];
      bool nextLower = i + 1 < cps.size() && isLower(cps[i + 1]);
      if (isLower(before) || (isUpper(before) && nextLower)) finishWord(word, words);
    }
    word.push_back(cp);
  }
  finishWord(word, words);
  std::string key;
  for (const std::string& w : words) {
    if (!key.empty()) key += '-';
    key += w;
  }
  // A name made only of stop words or punctuation gives "".
  return key;
}

bool hasBusinessWord(std::string_view name) {
  std::string buffer;
  // A name that is not valid UTF-8 is made matchable first. "userAge" and "TotalPrice" both match.
  return RE2::PartialMatch(piece(matchable(name, buffer)), *expressions().BusinessWords);
}

}  // namespace pelg::analyze
