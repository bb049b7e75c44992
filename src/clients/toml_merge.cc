// The TOML side of configuration merging. The file is never parsed as a whole
// nor written again: it is read line by line, with just enough of TOML's
// lexical rules (quoted keys, multi-line strings, values that span lines) to
// tell a table header from text that merely looks like one. The entry's table
// is then appended, left alone or replaced in place, and every other line of
// the user's file is kept byte for byte.

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "clients/config_merge.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::clients {

namespace {

constexpr const char* kEditByHand = "; edit it by hand (pelg mcp install --print shows the entry)";

// A dotted key split into its parts, quotes removed and escapes resolved.
using KeyPath = std::vector<std::string>;

bool bareKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool blankChar(char c) { return c == ' ' || c == '\t'; }

// Whether three of the quote character start at s[i].
bool tripleAt(std::string_view s, size_t i, char quote) {
  return i + 2 < s.size() && s[i] == quote && s[i + 1] == quote && s[i + 2] == quote;
}

void skipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && blankChar(s[i])) ++i;
}

std::optional<char32_t> hexValue(std::string_view digits) {
  char32_t v = 0;
  for (char c : digits) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<char32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// A basic string's body from s[i] (after the opening quote) to its closing
// quote, escapes resolved; i ends after the closing quote. False when the line
// ends first or an escape is unknown.
bool readBasic(std::string_view s, size_t& i, std::string& out) {
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= s.size()) return false;
    char e = s[i++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
      case 'U': {
        size_t n = e == 'u' ? 4 : 8;
        if (i + n > s.size()) return false;
        auto cp = hexValue(s.substr(i, n));
        if (!cp) return false;
        utf8::append(out, *cp);
        i += n;
        break;
      }
      default: return false;
    }
  }
  return false;
}

// One key part: bare, "basic" or 'literal'.
bool readKeyPart(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size()) return false;
  if (s[i] == '"') {
    ++i;
    return readBasic(s, i, out);
  }
  if (s[i] == '\'') {
    size_t close = s.find('\'', i + 1);
    if (close == std::string_view::npos) return false;
    out.assign(s.substr(i + 1, close - i - 1));
    i = close + 1;
    return true;
  }
  size_t start = i;
  while (i < s.size() && bareKeyChar(s[i])) ++i;
  if (i == start) return false;
  out.assign(s.substr(start, i - start));
  return true;
}

// A dotted key from s[i]; blanks around the dots are allowed.
bool readKey(std::string_view s, size_t& i, KeyPath& key) {
  for (;;) {
    std::string part;
    if (!readKeyPart(s, i, part)) return false;
    key.push_back(std::move(part));
    size_t after = i;
    skipBlanks(s, after);
    if (after >= s.size() || s[after] != '.') return true;
    i = after + 1;
    skipBlanks(s, i);
  }
}

// Where the lexer stands at the end of a line.
struct LexState {
  enum class String { None, Basic, Literal } Open = String::None;  // inside a multi-line string
  int Depth = 0;                                                   // arrays and inline tables still open

  bool inValue() const { return Open != String::None || Depth > 0; }
};

// Walks a value's text from s[i] to the end of the line (or a comment),
// tracking multi-line strings and brackets across lines.
void scanValue(std::string_view s, size_t i, LexState& state) {
  while (i < s.size()) {
    if (state.Open != LexState::String::None) {
      const char quote = state.Open == LexState::String::Basic ? '"' : '\'';
      char c = s[i];
      if (c == '\\' && quote == '"') {
        i += 2;
        continue;
      }
      if (tripleAt(s, i, quote)) {
        // Up to two more quotes belong to the string's text.
        size_t run = 3;
        while (run < 5 && i + run < s.size() && s[i + run] == quote) ++run;
        i += run;
        state.Open = LexState::String::None;
        continue;
      }
      ++i;
      continue;
    }
    char c = s[i];
    if (c == '#') return;
    if (c == '"' || c == '\'') {
      if (tripleAt(s, i, c)) {
        state.Open = c == '"' ? LexState::String::Basic : LexState::String::Literal;
        i += 3;
        continue;
      }
      ++i;
      if (c == '"') {
        std::string ignored;
        if (!readBasic(s, i, ignored)) return;
      } else {
        size_t close = s.find('\'', i);
        if (close == std::string_view::npos) return;
        i = close + 1;
      }
      continue;
    }
    if (c == '[' || c == '{') ++state.Depth;
    if ((c == ']' || c == '}') && state.Depth > 0) --state.Depth;
    ++i;
  }
}

// One line of the file as the merge sees it.
struct Line {
  std::string_view Text;
  bool InValue = false;      // begins inside a multi-line string or a value spanning lines
  bool Header = false;       // a table header: [name] or [[name]]
  bool ArrayHeader = false;  // [[name]]
  bool KeyValue = false;     // key = value
  KeyPath Key;               // the header's table name, or the line's key
  bool BlankOrComment = false;
};

// The header on a line, when the whole line is one (a comment may follow).
bool readHeader(std::string_view s, Line& line) {
  size_t i = 0;
  skipBlanks(s, i);
  if (i >= s.size() || s[i] != '[') return false;
  ++i;
  bool array = i < s.size() && s[i] == '[';
  if (array) ++i;
  skipBlanks(s, i);
  KeyPath name;
  if (!readKey(s, i, name)) return false;
  skipBlanks(s, i);
  if (i >= s.size() || s[i] != ']') return false;
  ++i;
  if (array) {
    if (i >= s.size() || s[i] != ']') return false;
    ++i;
  }
  skipBlanks(s, i);
  if (i < s.size() && s[i] != '#') return false;
  line.Header = true;
  line.ArrayHeader = array;
  line.Key = std::move(name);
  return true;
}

std::vector<Line> readLines(std::string_view text) {
  std::vector<Line> lines;
  LexState state;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    Line line;
    line.Text = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view s = line.Text;
    if (state.inValue()) {
      line.InValue = true;
      scanValue(s, 0, state);
    } else if (!readHeader(s, line)) {
      size_t i = 0;
      skipBlanks(s, i);
      if (i >= s.size() || s[i] == '#') {
        line.BlankOrComment = true;
      } else if (KeyPath key; readKey(s, i, key)) {
        skipBlanks(s, i);
        if (i < s.size() && s[i] == '=') {
          line.KeyValue = true;
          line.Key = std::move(key);
          scanValue(s, i + 1, state);
        }
      }
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool startsWith(const KeyPath& path, const KeyPath& prefix) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

std::string dotted(const KeyPath& path) {
  std::string out;
  for (const std::string& part : path) {
    if (!out.empty()) out += '.';
    out += tomlKey(part);
  }
  return out;
}

KeyPath splitKey(std::string_view key) {
  KeyPath parts;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A header line's table and the lines that belong to it: up to the next header
// that is not one of its sub-tables, without the blank and comment lines at its end.
struct Range {
  size_t Begin;
  size_t End;
};

Range tableAt(const std::vector<Line>& lines, size_t begin, const KeyPath& table) {
  size_t end = begin + 1;
  while (end < lines.size() && !(lines[end].Header && !startsWith(lines[end].Key, table))) ++end;
  while (end > begin + 1 && lines[end - 1].BlankOrComment) --end;
  return {begin, end};
}

std::string joinLines(const std::vector<Line>& lines, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += '\n';
    out.append(lines[i].Text);
  }
  return out;
}

// One value of a table as the comparison sees it: a text, or a list of texts.
struct TextValue {
  bool List = false;
  std::vector<std::string> Items;
  bool operator==(const TextValue&) const = default;
};
using TableMeaning = std::map<std::string, TextValue>;

// Reads a table's body (the lines after its header) for what it means, so that two
// spellings of one entry compare equal: quotes of either kind, escapes, spacing, comments,
// lists over several lines and the order of the keys do not matter. Nothing when the body
// holds more than single keys set to texts or lists of texts (another kind of value, a
// dotted key, a sub-table, a key set twice, a multi-line string): no table the merge writes
// means that.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : s_(body) {}

  std::optional<TableMeaning> read() {
    TableMeaning meaning;
    for (;;) {
      skipGaps();
      if (i_ >= s_.size()) return meaning;
      KeyPath key;
      std::string_view line = lineAt();
      if (!readKey(line, i_, key) || key.size() != 1) return std::nullopt;
      skipBlanks(s_, i_);
      if (i_ >= s_.size() || s_[i_] != '=') return std::nullopt;
      ++i_;
      skipBlanks(s_, i_);
      TextValue value;
      if (i_ < s_.size() && s_[i_] == '[') {
        ++i_;
        value.List = true;
        if (!readList(value.Items)) return std::nullopt;
      } else {
        auto text = readText();
        if (!text) return std::nullopt;
        value.Items.push_back(std::move(*text));
      }
      if (!atLineEnd()) return std::nullopt;
      if (!meaning.emplace(key[0], std::move(value)).second) return std::nullopt;
    }
  }

 private:
  // The text up to the end of the line the reader is on, so that nothing single-line runs past it.
  std::string_view lineAt() const { return s_.substr(0, std::min(s_.size(), s_.find('\n', i_))); }

  void skipComment() {
    if (i_ < s_.size() && s_[i_] == '#') i_ = std::min(s_.size(), s_.find('\n', i_));
  }

  // Blanks, comments and line ends.
  void skipGaps() {
    for (;;) {
      skipBlanks(s_, i_);
      skipComment();
      if (i_ < s_.size() && s_[i_] == '\n') {
        ++i_;
        continue;
      }
      return;
    }
  }

  bool atLineEnd() {
    skipBlanks(s_, i_);
    skipComment();
    return i_ >= s_.size() || s_[i_] == '\n';
  }

  std::optional<std::string> readText() {
    if (i_ >= s_.size() || tripleAt(s_, i_, '"') || tripleAt(s_, i_, '\'')) return std::nullopt;
    std::string_view line = lineAt();
    std::string out;
    if (s_[i_] == '"') {
      ++i_;
      if (!readBasic(line, i_, out)) return std::nullopt;
      return out;
    }
    if (s_[i_] == '\'') {
      size_t close = line.find('\'', i_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.assign(line.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return out;
    }
    return std::nullopt;
  }

  // After the opening bracket: texts separated by commas, a comma allowed before the closing one.
  bool readList(std::vector<std::string>& items) {
    for (;;) {
      skipGaps();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return true;
      }
      auto text = readText();
      if (!text) return false;
      items.push_back(std::move(*text));
      skipGaps();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return true;
      }
      return false;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Whether the table (its lines from the header on) means what the block means.
bool sameMeaning(const std::vector<Line>& lines, const Range& table, std::string_view block) {
  for (size_t i = table.Begin + 1; i < table.End; ++i) {
    if (lines[i].Header && !lines[i].InValue) return false;  // a sub-table the block does not have
  }
  auto existing = BodyReader(joinLines(lines, table.Begin + 1, table.End)).read();
  auto wanted = BodyReader(block.substr(block.find('\n') + 1)).read();
  return existing && wanted && *existing == *wanted;
}

// Refuses the files in which the entry is defined other than by its own table
// header: inline, with dotted keys from an enclosing table, or inside an array
// of tables. Appending a table there would define it twice.
Status refuseOtherDefinitions(const std::vector<Line>& lines, const KeyPath& entryPath, const Server& server) {
  KeyPath current;
  for (const Line& line : lines) {
    if (line.InValue) continue;
    if (line.Header) {
      if (line.ArrayHeader && startsWith(entryPath, line.Key)) {
        return Error(quote(dotted(line.Key)) + " is an array of tables" + kEditByHand);
      }
      current = line.Key;
      continue;
    }
    if (!line.KeyValue || current.size() >= entryPath.size() || !startsWith(entryPath, current)) continue;
    KeyPath full = current;
    full.insert(full.end(), line.Key.begin(), line.Key.end());
    if (startsWith(full, entryPath)) {
      return Error(quote(server.Name) + " is defined inline or with dotted keys" + kEditByHand);
    }
    if (startsWith(entryPath, full)) {
      return Error(quote(dotted(full)) + " is defined inline or with dotted keys" + kEditByHand);
    }
  }
  return Status();
}

}  // namespace

std::string tomlString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> tomlText(std::string_view text, const std::vector<std::string>& table, std::string_view key) {
  const std::string plain = withLFLineEnds(text);
  const std::vector<Line> lines = readLines(plain);
  const KeyPath path(table.begin(), table.end());
  const KeyPath wanted{std::string(key)};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].InValue || !lines[i].Header || lines[i].ArrayHeader || lines[i].Key != path) continue;
    for (size_t j = i + 1; j < lines.size() && !(lines[j].Header && !lines[j].InValue); ++j) {
      if (lines[j].InValue || !lines[j].KeyValue || lines[j].Key != wanted) continue;
      auto meaning = BodyReader(lines[j].Text).read();
      if (!meaning) return std::nullopt;
      auto value = meaning->find(wanted.front());
      if (value == meaning->end() || value->second.List || value->second.Items.size() != 1) return std::nullopt;
      return value->second.Items.front();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> tomlTables(std::string_view text, std::string_view key) {
  const std::string plain = withLFLineEnds(text);
  const KeyPath prefix = splitKey(key);
  std::vector<std::string> names;
  KeyPath table;  // of the header the lines stand under
  auto take = [&](const KeyPath& path) {
    if (path.size() <= prefix.size() || !startsWith(path, prefix)) return;
    const std::string& name = path[prefix.size()];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const Line& line : readLines(plain)) {
    if (line.InValue) continue;
    if (line.Header) {
      table = line.Key;
      take(table);
    } else if (line.KeyValue) {
      KeyPath full = table;
      full.insert(full.end(), line.Key.begin(), line.Key.end());
      take(full);
    }
  }
  return names;
}

std::string tomlKey(std::string_view text) { return validServerName(text) ? std::string(text) : tomlString(text); }

std::string tomlBlock(std::string_view key, const Server& server) {
  std::string block = "[" + std::string(key) + "." + tomlKey(server.Name) + "]\n";
  if (server.remote()) {
    block += "url = " + tomlString(server.URL) + "\n";
    // Codex sends "Authorization: Bearer" and the variable's token.
    if (!server.TokenEnv.empty()) block += "bearer_token_env_var = " + tomlString(server.TokenEnv) + "\n";
    return block;
  }
  block += "command = " + tomlString(server.Command) + "\nargs = [";
  for (size_t i = 0; i < server.Args.size(); ++i) {
    if (i > 0) block += ", ";
    block += tomlString(server.Args[i]);
  }
  return block + "]\n";
}

Result<Merged> mergeTOML(std::string_view before, std::string_view key, bool force, const Server& server) {
  if (!validServerName(server.Name)) {
    return Error("server name " + quote(server.Name) + ": use letters, digits, '_' and '-'");
  }
  bool utf8Texts = utf8::valid(server.Command) && utf8::valid(server.URL);
  for (const std::string& arg : server.Args) utf8Texts = utf8Texts && utf8::valid(arg);
  if (!utf8Texts) return Error("the server's command, arguments and URL must be UTF-8 in a TOML file");

  const std::string block = tomlBlock(key, server);
  const std::string text = withLFLineEnds(before);
  const std::vector<Line> lines = readLines(text);
  KeyPath entryPath = splitKey(key);
  entryPath.push_back(server.Name);
  if (Status refused = refuseOtherDefinitions(lines, entryPath, server); !refused) return refused.error();

  // The entry's own table, and its sub-tables wherever else they stand.
  std::optional<Range> table;
  std::vector<Range> elsewhere;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].InValue || !lines[i].Header || !startsWith(lines[i].Key, entryPath)) continue;
    // A stray sub-table reaches over its own sub-tables only, never over the entry's header.
    bool own = !table && lines[i].Key == entryPath;
    Range range = tableAt(lines, i, own ? entryPath : lines[i].Key);
    if (own) {
      table = range;
    } else {
      elsewhere.push_back(range);
    }
    // Lines inside the range are skipped; the blank and comment lines after it are not headers.
    i = range.End - 1;
  }

  Merged merged;
  if (!table) {
    // A sub-table of the entry named like one of the entry's values would define it twice.
    for (const Range& range : elsewhere) {
      const KeyPath& sub = lines[range.Begin].Key;
      const std::string& child = sub[entryPath.size()];
      if (child == "command" || child == "args" || child == "url") {
        return Error(quote(server.Name) + " has a sub-table " + quote(dotted(sub)) + " where the entry has a value" +
                     kEditByHand);
      }
    }
    merged.After = allBlank(text, " \t\r\n") ? block : text + (text.ends_with('\n') ? "\n" : "\n\n") + block;
    return merged;
  }

  merged.Exists = true;
  merged.Same = sameMeaning(lines, *table, block);
  if (merged.Same || !force) {
    merged.After = std::string(before);
    return merged;
  }

  // Replaced together: the table, its sub-tables after it and those elsewhere.
  std::vector<bool> removed(lines.size(), false);
  for (size_t i = table->Begin; i < table->End; ++i) removed[i] = true;
  for (const Range& range : elsewhere) {
    // With the blank lines that set it apart, so that no gap is left where it stood.
    size_t end = range.End;
    while (end + 1 < lines.size() && lines[end].BlankOrComment && allBlank(lines[end].Text, " \t\r\n")) ++end;
    for (size_t i = range.Begin; i < end; ++i) removed[i] = true;
  }
  std::string out;
  for (size_t i = 0; i < table->Begin; ++i) {
    if (removed[i]) continue;
    out.append(lines[i].Text);
    out += '\n';
  }
  out += block;
  bool first = true;
  for (size_t i = table->End; i < lines.size(); ++i) {
    if (removed[i]) continue;
    if (first) {
      if (!lines[i].Text.empty()) out += '\n';
      first = false;
    } else {
      out += '\n';
    }
    out.append(lines[i].Text);
  }
  merged.After = std::move(out);
  return merged;
}

}  // namespace pelg::clients
