#include "analyze/schema_names.h"

#include <memory>
#include <optional>

#include "analyze/detectors.h"

namespace pelg::analyze {

namespace {

using re2::StringPiece;

struct Probes {
  std::unique_ptr<RE2> JSONSchema = compileFixed(R"re("\$schema"\s*:\s*"https?://json-schema\.org/)re");
  std::unique_ptr<RE2> YAMLSchemaName = compileFixed(R"re((?m)^ {4}([A-Za-z_][A-Za-z0-9_.-]*):\s*$)re");
  std::unique_ptr<RE2> BlockEnd = compileFixed(R"re(\n {0,2}[A-Za-z])re");
  std::unique_ptr<RE2> DefsObject = compileFixed(R"re("(?:\$defs|definitions)"\s*:\s*\{)re");
};

const Probes& probes() {
  static const Probes compiled;
  return compiled;
}

}  // namespace

namespace {

bool spaceOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a member named key with the value that follows at text[at] (after its
// colon) makes the document an API document: openapi 3.x or swagger 2.x, the
// version a number or quoted.
bool apiMember(std::string_view key, std::string_view text, size_t at) {
  const char* version = key == "openapi" ? "3." : key == "swagger" ? "2." : nullptr;
  if (version == nullptr) return false;
  while (at < text.size() && spaceOrBreak(text[at])) ++at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
  return text.substr(at).starts_with(version);
}

// The end of the quoted text that begins at text[at] (the index past its closing
// quote, or the text's size): double quotes take backslash escapes, single
// quotes a doubled quote.
size_t pastQuoted(std::string_view text, size_t at) {
  const char quote = text[at];
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return text.size();
}

// A document that begins with "{" (JSON, or a YAML flow mapping): the members of
// that mapping alone, however the text is broken into lines, are looked at; the
// mappings and lists inside it, and every quoted text, are passed over.
bool flowAPIDocument(std::string_view text, size_t open) {
  int depth = 0;
  bool keyNext = false;  // at the top mapping, where a member's key may begin
  bool tokenNext = true;  // where a quoted text may begin (a quote inside a plain word is none)
  for (size_t i = open; i < text.size();) {
    const char c = text[i];
    if (spaceOrBreak(c)) {
      ++i;
      continue;
    }
    const bool token = tokenNext;
    tokenNext = c == '{' || c == '[' || c == ',' || c == ':';
    if (c == '{' || c == '[') {
      ++depth;
      keyNext = depth == 1;
      ++i;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return false;
      keyNext = false;
      ++i;
    } else if (c == ',') {
      keyNext = depth == 1;
      ++i;
    } else if ((c == '"' || c == '\'') && token) {
      const size_t end = pastQuoted(text, i);
      std::string_view key = text.substr(i + 1, end > i + 1 ? end - i - 2 : 0);
      i = end;
      if (!keyNext) continue;
      keyNext = false;
      while (i < text.size() && spaceOrBreak(text[i])) ++i;
      if (i < text.size() && text[i] == ':' && apiMember(key, text, i + 1)) return true;
    } else if (keyNext) {
      // A plain key of a YAML flow mapping, up to its colon.
      size_t end = i;
      while (end < text.size() && !spaceOrBreak(text[end]) && text[end] != ':' && text[end] != ',' && text[end] != '}') ++end;
      std::string_view key = text.substr(i, end - i);
      keyNext = false;
      i = end;
      while (i < text.size() && spaceOrBreak(text[i])) ++i;
      if (i < text.size() && text[i] == ':' && apiMember(key, text, i + 1)) return true;
    } else {
      ++i;
    }
  }
  return false;
}

// A block YAML document: the lines at the indentation of its first line of
// content (so neither a nested key nor a line of a block scalar) that begin
// with the key, plain or quoted, and its colon.
bool blockAPIDocument(std::string_view text) {
  std::optional<size_t> top;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) continue;
    std::string_view rest = line.substr(indent);
    if (rest[0] == '\r' || rest[0] == '#' || rest[0] == '%' || rest.starts_with("---") || rest.starts_with("...")) {
      continue;
    }
    if (!top) top = indent;
    if (indent != *top) continue;
    size_t keyEnd = 0;
    std::string_view key;
    if (rest[0] == '"' || rest[0] == '\'') {
      keyEnd = pastQuoted(rest, 0);
      key = rest.substr(1, keyEnd > 1 ? keyEnd - 2 : 0);
    } else {
      keyEnd = rest.find_first_of(": \t");
      if (keyEnd == std::string_view::npos) continue;
      key = rest.substr(0, keyEnd);
    }
    size_t colon = keyEnd;
    while (colon < rest.size() && (rest[colon] == ' ' || rest[colon] == '\t')) ++colon;
    if (colon < rest.size() && rest[colon] == ':' && apiMember(key, rest, colon + 1)) return true;
  }
  return false;
}

}  // namespace

bool isOpenAPI(std::string_view content) {
  // A byte order mark, blanks and comment lines may come before the document's first character.
  std::string_view text = content.starts_with("\xEF\xBB\xBF") ? content.substr(3) : content;
  for (size_t at = 0; at < text.size();) {
    if (spaceOrBreak(text[at])) {
      ++at;
    } else if (text[at] == '#' || text.substr(at).starts_with("//")) {
      at = text.find('\n', at);
    } else if (text[at] == '{') {
      return flowAPIDocument(text, at);
    } else {
      return blockAPIDocument(text);
    }
  }
  return false;
}

bool isJSONSchema(std::string_view content) {
  std::string buffer;
  return RE2::PartialMatch(piece(matchable(content, buffer)), *probes().JSONSchema);
}

std::optional<std::vector<std::string>> openapiSchemas(std::string_view content) {
  std::string buffer;
  std::string_view text = matchable(content, buffer);
  constexpr std::string_view kYAML = "\n  schemas:";
  if (size_t at = text.find(kYAML); at != std::string_view::npos) {
    std::string_view block = text.substr(at + kYAML.size());
    StringPiece end;
    if (probes().BlockEnd->Match(piece(block), 0, block.size(), RE2::UNANCHORED, &end, 1)) {
      block = block.substr(0, static_cast<size_t>(end.data() - block.data()));
    }
    std::vector<std::string> names;
    StringPiece rest = piece(block);
    StringPiece name;
    while (RE2::FindAndConsume(&rest, *probes().YAMLSchemaName, &name)) names.emplace_back(name.data(), name.size());
    if (names.empty()) return std::nullopt;
    return names;
  }
  if (size_t at = text.find("\"schemas\""); at != std::string_view::npos) return topKeys(text.substr(at));
  return std::nullopt;
}

std::optional<std::vector<std::string>> jsonSchemaDefs(std::string_view content) {
  std::string buffer;
  std::string_view text = matchable(content, buffer);
  StringPiece found;
  if (!probes().DefsObject->Match(piece(text), 0, text.size(), RE2::UNANCHORED, &found, 1)) {
    return std::vector<std::string>{};
  }
  return topKeys(text.substr(static_cast<size_t>(found.data() - text.data())));
}

std::optional<std::vector<std::string>> topKeys(std::string_view text) {
  size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::vector<std::string> keys;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) break;
    } else if (c == '"') {
      size_t start = i + 1;
      size_t j = start;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) break;  // the text ends inside the string
      i = j;
      if (depth != 1) continue;
      size_t k = j + 1;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) ++k;
      if (k < text.size() && text[k] == ':') keys.emplace_back(text.substr(start, j - start));
    }
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

}  // namespace pelg::analyze
