#include "project/document.h"

#include "values/json.h"
#include "platform/files.h"
#include "platform/text.h"

namespace pelg::project {

namespace {

// The text from the last "." of the last path element ("/" and backslash end
// an element); empty when that element has no ".".
std::string_view extension(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  std::string_view element = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = element.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : element.substr(dot);
}

}  // namespace

Result<Document> readDocument(const std::string& path, int64_t readLimit) {
  auto bytes = files::readFile(path, readLimit);
  if (!bytes) return bytes.error();
  return parseDocument(path, *bytes);
}

bool readsAsYAML(std::string_view name) { return !asciiCaseEqual(extension(name), ".json"); }

Result<Document> parseDocument(std::string_view name, std::string_view bytes) {
  if (!readsAsYAML(name)) {
    auto value = ParseJSON(bytes);
    if (!value) return value.error();
    return Document{std::move(*value), {}};
  }
  return parseYAML(bytes);
}

}  // namespace pelg::project
