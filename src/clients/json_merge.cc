// The JSON side of configuration merging. The file is read into the value
// model to judge it and to compare the entry, but never written again as a
// whole: the new entry is spliced into the text as it stands, so every byte
// the merge does not replace stays as the user wrote it (number text beyond
// what a double holds, escapes the reader would decode, spacing, line ends).
// For the tools whose own reader takes comments (and trailing commas), the
// reader is given the text with those blanked out byte for byte, so every
// position found in it is one of the user's text.

#include <string>
#include <vector>

#include "clients/config_merge.h"
#include "values/json.h"
#include "platform/text.h"

namespace pelg::clients {

namespace {

constexpr const char* kByHand = "add the entry by hand (pelg mcp install --print)";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One member of an object in the text: where its name and its value lie.
struct MemberSpan {
  size_t Name = 0;        // the opening quote of the name
  size_t NameEnd = 0;     // just past the closing quote
  size_t Value = 0;       // the first byte of the value
  size_t ValueEnd = 0;    // just past its last byte
};

// An object in the text: its braces and its members in order.
struct ObjectSpan {
  size_t Open = 0;
  size_t Close = 0;  // the closing brace
  std::vector<MemberSpan> Members;
};

// Positions in a text that ParseJSON has accepted, so every step may rely on
// well-formed JSON; nesting is skipped by counting, never by recursion. The
// structure is read from the text with its comments blanked (trailing commas are
// skipped where they stand); the layout, indents and line starts, from the
// user's text itself.
class Spans {
 public:
  Spans(std::string_view structure, std::string_view text) : text_(structure), layout_(text) {}

  std::string_view structure() const { return text_; }
  std::string_view text() const { return layout_; }

  size_t skipSpace(size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) ++at;
    return at;
  }

  // At an opening quote; just past the closing one.
  size_t skipString(size_t at) const {
    for (++at; at < text_.size(); ++at) {
      if (text_[at] == '\\') {
        ++at;
      } else if (text_[at] == '"') {
        return at + 1;
      }
    }
    return at;
  }

  // At the first byte of a value; just past its last.
  size_t skipValue(size_t at) const {
    if (at >= text_.size()) return at;
    if (text_[at] == '"') return skipString(at);
    if (text_[at] != '{' && text_[at] != '[') {
      while (at < text_.size() && !endsScalar(text_[at])) ++at;
      return at;
    }
    size_t depth = 0;
    while (at < text_.size()) {
      char c = text_[at];
      if (c == '"') {
        at = skipString(at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return at + 1;
      ++at;
    }
    return at;
  }

  // The object that opens at the brace.
  ObjectSpan object(size_t open) const {
    ObjectSpan span;
    span.Open = open;
    size_t at = skipSpace(open + 1);
    while (at < text_.size() && text_[at] == '"') {
      MemberSpan member;
      member.Name = at;
      member.NameEnd = skipString(at);
      member.Value = skipSpace(skipSpace(member.NameEnd) + 1);  // past the colon
      member.ValueEnd = skipValue(member.Value);
      span.Members.push_back(member);
      at = skipSpace(member.ValueEnd);
      if (at < text_.size() && text_[at] == ',') at = skipSpace(at + 1);
    }
    span.Close = at;
    return span;
  }

  // The last member of the name, as the reader keeps the last of doubled names.
  const MemberSpan* member(const ObjectSpan& span, std::string_view name) const {
    const MemberSpan* found = nullptr;
    for (const MemberSpan& m : span.Members) {
      std::string_view raw = text_.substr(m.Name, m.NameEnd - m.Name);
      bool same = raw.find('\\') == std::string_view::npos ? raw.substr(1, raw.size() - 2) == name : decodes(raw, name);
      if (same) found = &m;
    }
    return found;
  }

  // The blanks that begin the line holding the position.
  std::string_view lineIndent(size_t at) const {
    size_t start = 0;
    if (size_t feed = at == 0 ? std::string_view::npos : layout_.rfind('\n', at - 1); feed != std::string_view::npos) {
      start = feed + 1;
    }
    size_t end = start;
    while (end < layout_.size() && (layout_[end] == ' ' || layout_[end] == '\t')) ++end;
    return layout_.substr(start, end - start);
  }

  // Only blanks stand before the position on its line.
  bool beginsLine(size_t at) const {
    size_t start = at;
    while (start > 0 && (layout_[start - 1] == ' ' || layout_[start - 1] == '\t')) --start;
    return start == 0 || layout_[start - 1] == '\n';
  }

  // Whether the user's text holds a comment between the two positions.
  bool commented(size_t from, size_t to) const { return text_.substr(from, to - from) != layout_.substr(from, to - from); }

 private:
  static bool endsScalar(char c) {
    return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }

  static bool decodes(std::string_view raw, std::string_view name) {
    auto decoded = ParseJSON(raw);
    return decoded && decoded->isString() && decoded->asString() == name;
  }

  std::string_view text_;
  std::string_view layout_;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text with each comment ("//" to the end of its line, "/*" to "*/") blanked:
// every byte of it becomes a blank, the line ends inside a block comment and a lone
// carriage return inside a line comment too, so that what is left of a line end is
// one outside every comment. Texts in quotes are left alone. Error: a block comment
// that does not end.
Result<std::string> blankComments(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (c == '"') {
      for (++i; i < out.size() && out[i] != '"'; ++i) {
        if (out[i] == '\\') ++i;
      }
      continue;
    }
    if (c != '/' || i + 1 >= out.size() || (out[i + 1] != '/' && out[i + 1] != '*')) continue;
    const bool line = out[i + 1] == '/';
    size_t end = line ? out.find('\n', i) : out.find("*/", i + 2);
    if (end == std::string::npos) {
      if (!line) return Error("a comment that does not end");
      end = out.size();
    } else if (!line) {
      end += 2;
    }
    // A line comment leaves the carriage return of the line end that closes it.
    size_t blankEnd = line && end > i && end < out.size() && out[end - 1] == '\r' ? end - 1 : end;
    for (size_t j = i; j < blankEnd; ++j) out[j] = ' ';
    i = end - 1;
  }
  return out;
}

// The text (comments blanked) with each comma that follows a value and that only
// blanks part from a closing bracket or brace blanked too.
std::string blankTrailingCommas(std::string text) {
  char before = '\0';  // the last byte outside blanks and texts
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      before = '"';
      continue;
    }
    if (isBlank(text[i])) continue;
    const char c = text[i];
    if (c == ',' && before != '{' && before != '[' && before != ',' && before != '\0') {
      size_t next = i + 1;
      while (next < text.size() && isBlank(text[next])) ++next;
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) text[i] = ' ';
    }
    before = c;
  }
  return text;
}

// How new text is laid out: over lines at an indent, or on one line.
struct Layout {
  bool Lines = false;
  std::string Indent;  // of the line the new member begins
  std::string Unit;    // one more level
};

Result<std::string> render(const Value& value, const Layout& layout) {
  if (!layout.Lines) return Marshal(value);
  auto text = MarshalIndent(value, layout.Unit);
  if (!text) return text.error();
  std::string out;
  out.reserve(text->size());
  for (char c : *text) {
    out += c;
    if (c == '\n') out += layout.Indent;
  }
  return out;
}

Result<std::string> memberText(std::string_view name, const Value& value, const Layout& layout) {
  auto rendered = render(value, layout);
  if (!rendered) return rendered.error();
  std::string out;
  appendString(out, name);
  return out + ": " + *rendered;
}

// One change of the text: the bytes at a position replaced by new ones.
struct Edit {
  size_t At = 0;
  size_t Replaced = 0;
  std::string Text;
};

using Edits = std::vector<Edit>;

// A new member at the end of the object: after the last member, on a line of its
// own at that member's indent when that member has one, else on its line; an empty
// object is written anew, over lines when emptyOnLines. A comment that ends the last
// member's line stays on that line, and a trailing comma stays the last; an empty
// object that holds comments keeps them, the member going after them.
Result<Edits> addMember(const Spans& spans, const ObjectSpan& span, std::string_view name, const Value& value,
                        bool emptyOnLines, const std::string& unit) {
  const std::string_view structure = spans.structure();
  Layout layout;
  layout.Unit = unit;
  if (!span.Members.empty()) {
    const MemberSpan& last = span.Members.back();
    layout.Lines = spans.beginsLine(last.Name);
    layout.Indent = layout.Lines ? std::string(spans.lineIndent(last.Name)) : "";
    auto text = memberText(name, value, layout);
    if (!text) return text.error();
    if (layout.Lines) {
      size_t end = last.ValueEnd;
      while (end < structure.size() && (structure[end] == ' ' || structure[end] == '\t')) ++end;
      const bool comma = end < structure.size() && structure[end] == ',';
      if (comma) {
        ++end;
        while (end < structure.size() && (structure[end] == ' ' || structure[end] == '\t')) ++end;
      }
      // A line ends at a line feed (with the carriage return before it); a lone carriage
      // return may stand inside a comment.
      const bool lineEnds = end >= structure.size() || structure[end] == '\n' ||
                            (structure[end] == '\r' && end + 1 < structure.size() && structure[end + 1] == '\n');
      if (lineEnds && spans.commented(last.ValueEnd, end)) {
        const std::string member = "\n" + layout.Indent + *text;
        if (comma) return Edits{{end, 0, member + ","}};
        return Edits{{last.ValueEnd, 0, ","}, {end, 0, member}};
      }
    }
    return Edits{{last.ValueEnd, 0, (layout.Lines ? ",\n" + layout.Indent : std::string(", ")) + *text}};
  }
  layout.Lines = emptyOnLines;
  const std::string outer(spans.lineIndent(span.Open));
  if (layout.Lines) layout.Indent = outer + unit;
  auto text = memberText(name, value, layout);
  if (!text) return text.error();
  if (spans.commented(span.Open + 1, span.Close)) {
    // Over lines the member follows the comments, on a line of its own (which ends a line
    // comment before it); on one line it goes first, where no comment can hold it.
    if (!layout.Lines) return Edits{{span.Open + 1, 0, *text + (isBlank(spans.text()[span.Open + 1]) ? "" : " ")}};
    size_t after = span.Close;
    while (after > span.Open + 1 && isBlank(spans.text()[after - 1])) --after;
    return Edits{{after, 0, "\n" + layout.Indent + *text}};
  }
  if (!layout.Lines) return Edits{{span.Open, span.Close + 1 - span.Open, "{" + *text + "}"}};
  return Edits{{span.Open, span.Close + 1 - span.Open, "{\n" + layout.Indent + *text + "\n" + outer + "}"}};
}

// The file's own indent step, from its first top-level member when that begins
// a line deeper than the opening brace; two spaces otherwise.
std::string indentUnit(const Spans& spans, const ObjectSpan& top) {
  if (top.Members.empty() || !spans.beginsLine(top.Members.front().Name)) return "  ";
  std::string_view outer = spans.lineIndent(top.Open);
  std::string_view inner = spans.lineIndent(top.Members.front().Name);
  if (inner.size() <= outer.size() || !inner.starts_with(outer)) return "  ";
  return std::string(inner.substr(outer.size()));
}

// A file's text as the tool's own reader reads it: past a byte-order mark where it reads one, and for a tool that
// takes comments (and trailing commas) past those too, blanked so that every offset stays the
// text's own. Error: a comment that does not end.
struct ReaderText {
  std::string_view Mark;  // the byte-order mark the file begins with, or ""
  std::string_view Text;  // the file past it
  std::string Structure;  // Text with the comments the reader skips blanked
  std::string Plain;      // Structure with the trailing commas it skips blanked too: what it parses
};

Result<ReaderText> readerText(std::string_view file, const Client& client) {
  ReaderText read;
  if (file.starts_with(kByteOrderMark) && readsByteOrderMark(client)) read.Mark = file.substr(0, kByteOrderMark.size());
  read.Text = file.substr(read.Mark.size());
  if (!readsComments(client)) {
    read.Structure = read.Plain = std::string(read.Text);
    return read;
  }
  auto blanked = blankComments(read.Text);
  if (!blanked) return blanked.error();
  read.Structure = std::move(*blanked);
  read.Plain = readsTrailingCommas(client) ? blankTrailingCommas(read.Structure) : read.Structure;
  return read;
}

// mergeJSON of the text past the file's byte-order mark, as the tool's reader reads it.
Result<Merged> mergeText(const ReaderText& read, bool force, const Client& client, const Server& server) {
  const std::string_view before = read.Text;
  Value wanted = entry(server, client);
  Merged merged;
  if (allBlank(before, " \t\r\n")) {
    Value document = newFile(client);
    ObjectPtr servers = Object::make();
    servers->Set(server.Name, wanted);
    document.asObjectPtr()->Set(client.Key, Value(servers));
    auto text = MarshalIndent(document, "  ");
    if (!text) return text.error();
    merged.After = *text + "\n";
    return merged;
  }

  const bool comments = readsComments(client);
  auto parsed = ParseJSON(read.Plain);
  if (!parsed && comments) return Error("not JSON (" + parsed.error().message() + "): " + kByHand);
  if (!parsed) {
    return Error("not plain JSON (" + parsed.error().message() + "); comments are not supported: " + kByHand);
  }
  if (!parsed->isObject()) return Error("the file is not a JSON object");
  ObjectPtr file = orEmpty(parsed->asObjectPtr());
  const Value* present = file->Get(client.Key);
  if (present != nullptr && !present->isObject()) return Error(client.Key + " is not an object");
  if (present != nullptr) {
    if (const Value* current = present->asObject().Get(server.Name)) {
      merged.Exists = true;
      merged.Same = sameEntry(*current, wanted, client);
      if (merged.Same || !force) {
        merged.After = std::string(before);
        return merged;
      }
    }
  }

  const Spans spans(read.Structure, before);
  const ObjectSpan top = spans.object(spans.skipSpace(0));
  const std::string unit = indentUnit(spans, top);
  auto edits = [&]() -> Result<Edits> {
    if (present == nullptr) {
      ObjectPtr servers = Object::make();
      servers->Set(server.Name, wanted);
      // An empty file object is laid over lines unless the whole file is one line.
      return addMember(spans, top, client.Key, Value(servers), before.find('\n') != std::string_view::npos, unit);
    }
    const MemberSpan* key = spans.member(top, client.Key);
    if (key == nullptr) return Error(client.Key + " is not found where the reader found it");
    const ObjectSpan servers = spans.object(key->Value);
    const MemberSpan* old = merged.Exists ? spans.member(servers, server.Name) : nullptr;
    if (old == nullptr) return addMember(spans, servers, server.Name, wanted, spans.beginsLine(key->Name), unit);
    Layout layout;
    layout.Lines = spans.beginsLine(old->Name);
    layout.Indent = layout.Lines ? std::string(spans.lineIndent(old->Name)) : "";
    layout.Unit = unit;
    auto text = render(wanted, layout);
    if (!text) return text.error();
    return Edits{{old->Value, old->ValueEnd - old->Value, std::move(*text)}};
  }();
  if (!edits) return edits.error();
  // The edits stand in the order of the text and never overlap.
  size_t at = 0;
  for (const Edit& edit : *edits) {
    merged.After.append(before.substr(at, edit.At - at));
    merged.After.append(edit.Text);
    at = edit.At + edit.Replaced;
  }
  merged.After.append(before.substr(at));
  return merged;
}

// The line and column (from 1, in bytes) of the offset in the text.
std::string lineAndColumn(std::string_view text, size_t at) {
  size_t line = 1;
  size_t start = 0;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - start + 1);
}

// The first offset at which the two texts of one length differ, or npos.
size_t firstDifference(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return i;
  }
  return std::string_view::npos;
}

// The refusal of a merge into a file that the client's reader does not read, for the reason
// unreadJSON gave.
Error refusal(const std::string& why, const Client& client) {
  if (why.starts_with("not JSON (")) {
    return Error((readsComments(client) ? why : "not plain JSON" + why.substr(8)) + ": " + kByHand);
  }
  return Error(why + ", which " + client.Title + " does not read: remove it, or " + kByHand);
}

}  // namespace

std::optional<std::string> unreadJSON(std::string_view text, const Client& client) {
  auto read = readerText(text, client);
  std::string error;
  if (!read) {
    error = read.error().message();
  } else if (allBlank(read->Text, " \t\r\n")) {
    return std::nullopt;
  } else if (auto parsed = ParseJSON(read->Plain); parsed) {
    return std::nullopt;
  } else {
    error = parsed.error().message();
  }
  // What a reader that takes all three would read, and where the client's own reader stops.
  const bool marked = text.starts_with(kByteOrderMark);
  const std::string_view rest = marked ? text.substr(kByteOrderMark.size()) : text;
  auto uncommented = blankComments(rest);
  if (!uncommented) return "not JSON (" + error + ")";
  const std::string plain = blankTrailingCommas(*uncommented);
  if (!ParseJSON(plain)) return "not JSON (" + error + ")";
  if (marked && !readsByteOrderMark(client)) return std::string("a byte-order mark at its start");
  const size_t comment = readsComments(client) ? std::string_view::npos : firstDifference(rest, *uncommented);
  const size_t comma = readsTrailingCommas(client) ? std::string_view::npos : firstDifference(*uncommented, plain);
  if (comment == std::string_view::npos && comma == std::string_view::npos) return "not JSON (" + error + ")";
  if (comment < comma) return "a comment at " + lineAndColumn(rest, comment);
  return "a trailing comma at " + lineAndColumn(rest, comma);
}

Result<Merged> mergeJSON(std::string_view before, bool force, const Client& client, const Server& server) {
  if (auto why = unreadJSON(before, client)) return refusal(*why, client);
  // A file that begins with a byte-order mark is read past it, as the tools that read one
  // read it, and keeps it: the merge works on the rest (where a second mark is no JSON), the
  // mark goes before what it gives.
  auto read = readerText(before, client);
  if (!read) return Error("not JSON (" + read.error().message() + "): " + kByHand);
  auto merged = mergeText(*read, force, client, server);
  if (merged) merged->After.insert(0, read->Mark);
  return merged;
}

std::optional<Value> jsonDocument(std::string_view text, const Client& client) {
  auto read = readerText(text, client);
  if (!read) return std::nullopt;
  auto parsed = ParseJSON(read->Plain);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<std::string> jsonServerNames(std::string_view text, const Client& client) {
  auto document = jsonDocument(text, client);
  if (!document || !document->isObject()) return {};
  const Value* servers = document->asObject().Get(client.Key);
  if (servers == nullptr || !servers->isObject()) return {};
  return servers->asObject().Keys();
}

std::optional<Value> jsonEntry(std::string_view text, const Client& client, std::string_view name) {
  auto parsed = jsonDocument(text, client);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const Value* servers = parsed->asObject().Get(client.Key);
  if (servers == nullptr || !servers->isObject()) return std::nullopt;
  const Value* found = servers->asObject().Get(name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace pelg::clients
