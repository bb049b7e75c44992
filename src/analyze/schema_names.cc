#include "analyze/schema_names.h"

#include <memory>

#include "analyze/detectors.h"

namespace pelg::analyze {

namespace {

using re2::StringPiece;

struct Probes {
  std::unique_ptr<RE2> Openapi = compileFixed(R"re((?m)^\s*"?openapi"?\s*:\s*"?3\.)re");
  std::unique_ptr<RE2> Swagger = compileFixed(R"re((?m)^\s*"?swagger"?\s*:\s*"?2\.)re");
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

bool isOpenAPI(std::string_view content) {
  std::string buffer;
  StringPiece text = piece(matchable(content, buffer));
  return RE2::PartialMatch(text, *probes().Openapi) || RE2::PartialMatch(text, *probes().Swagger);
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
