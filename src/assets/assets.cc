/*
 * Serves the documents and agent templates embedded in the program. doc maps a short topic name
 * through a fixed table to a file under docs/. section and headings walk a document line by line
 * and skip code fences, and list derives folder listings from the flat list of embedded paths by
 * matching a prefix. An unknown topic gives nothing, while a missing template or load sample goes
 * through requiredFile and is reported as a program fault.
 */
#include "assets/assets.h"

#include <algorithm>
#include <map>
#include <set>

#include "assets/embedded_files.h"
#include "platform/fault.h"
#include "platform/text.h"

namespace pelg::assets {

namespace {

// Built once, on first use. std::less<> lets find take a string_view without building a string,
// and the sorted keys give topics its order.
const std::map<std::string, std::string, std::less<>>& docNames() {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"specification", "SPECIFICATION.md"}, {"authoring", "authoring-guidelines.md"},
      {"naming", "naming-conventions.md"},   {"enforcement", "enforcement-guide.md"},
      {"openapi", "openapi.md"},             {"cookbook", "cookbook.md"},
  };
  return names;
}

// The document split at line feeds, as views into it.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    // Text that ends in a line feed yields a final empty view, and empty text yields one empty
    // view, so the result is never empty.
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Only a fence at column zero counts; the size check makes the three-character substr exact.
bool isFence(std::string_view line) { return line.size() > 2 && line.substr(0, 3) == "```"; }

// all_of is true for an empty title, so matches rejects an empty title before it gets here.
bool isNumberTitle(std::string_view title) {
  return std::all_of(title.begin(), title.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Whether a heading's text (trimmed, lower case) is the one the wanted title asks for.
bool matches(std::string_view heading, std::string_view wanted) {
  if (wanted.empty()) return false;
  // A number matches only at the start of the heading, followed by a blank or by a dot and a
  // blank: "4.4" matches "4.4 rules" and "4.4. rules", and "5." becomes "5", which matches "5.
  // scope" but not "50 limits". Words match anywhere in the heading.
  if (isNumberTitle(wanted)) {
    std::string number(wanted);
    if (!number.empty() && number.back() == '.') number.pop_back();
    return startsWith(heading, number + " ") || startsWith(heading, number + ". ");
  }
  return heading.find(wanted) != std::string_view::npos;
}

// The tree is fixed at build time: a file the code names but the build lacks is a fault of
// the program, not of the user's input.
std::string_view requiredFile(const std::string& path, std::string_view what, std::string_view name) {
  const files::EmbeddedFile* file = files::findEmbedded(path);
  if (file == nullptr) programFault("assets: no " + std::string(what) + " " + std::string(name));
  return file->bytes;
}

}  // namespace

// Both an unknown name and a missing embedded file give nothing here, unlike templateText.
std::optional<std::string_view> doc(std::string_view name) {
  auto it = docNames().find(name);
  if (it == docNames().end()) return std::nullopt;
  const files::EmbeddedFile* file = files::findEmbedded("docs/" + it->second);
  if (file == nullptr) return std::nullopt;
  return file->bytes;
}

std::vector<std::string> topics() {
  std::vector<std::string> names;
  for (const auto& [name, file] : docNames()) names.push_back(name);
  return names;  // std::map keeps its keys sorted
}

std::optional<std::string> section(std::string_view document, std::string_view title) {
  std::string wanted = asciiLower(trimBlanks(title));
  std::vector<std::string_view> all = lines(document);
  bool inFence = false;
  std::size_t first = 0, level = 0;
  bool started = false;
  std::size_t end = all.size();
  // Any line outside a fence that begins with '#' is a heading, and its level is its count of
  // leading hashes. With "## 4 Rules" matched at level 2, "### 4.1" stays inside and the next "##
  // 5" or "# A" ends the section.
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string_view line = all[i];
    if (isFence(line)) {
      inFence = !inFence;
      continue;
    }
    if (inFence || line.empty() || line[0] != '#') continue;
    std::size_t hashes = line.find_first_not_of('#');
    if (hashes == std::string_view::npos) hashes = line.size();
    if (!started) {
      if (matches(asciiLower(trimBlanks(line.substr(hashes))), wanted)) {
        started = true;
        first = i;
        level = hashes;
      }
    } else if (hashes <= level) {
      end = i;
      break;
    }
  }
  // A blank title lower-cases to an empty wanted text, which matches nothing, so it also ends
  // here.
  if (!started) return std::nullopt;
  std::string out;
  // The lines are joined with line feeds and no trailing one. The matched heading is included and
  // the ending heading is not.
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) out += '\n';
    out += all[i];
  }
  return out;
}

std::vector<std::string> headings(std::string_view document) {
  std::vector<std::string> out;
  bool inFence = false;
  for (std::string_view line : lines(document)) {
    if (isFence(line)) {
      inFence = !inFence;
      continue;
    }
    // "#### x" does not begin with "### ", so deeper and level-one headings are left out.
    if (!inFence && (startsWith(line, "## ") || startsWith(line, "### "))) out.emplace_back(line);
  }
  return out;
}

std::string_view templateText(std::string_view path) {
  return requiredFile("templates/agents/" + std::string(path), "template", path);
}

std::vector<std::string> list(std::string_view folder, bool folders) {
  std::string prefix(folder);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) prefix += '/';
  std::set<std::string> names;  // ordered by bytes
  for (const files::EmbeddedFile& file : files::embeddedFiles()) {
    if (!startsWith(file.path, prefix)) continue;
    std::string_view rest = file.path.substr(prefix.size());
    std::size_t slash = rest.find('/');
    bool isFolder = slash != std::string_view::npos;
    if (isFolder != folders) continue;
    // For "templates/agents/skills" and "templates/agents/skills/review/SKILL.md", the rest is
    // "review/SKILL.md", which gives the folder "review". The set keeps a folder once, however
    // many files lie under it.
    names.emplace(isFolder ? rest.substr(0, slash) : rest);
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> commands() { return list("templates/agents/commands", false); }

std::vector<std::string> roles() { return list("templates/agents/roles", false); }

std::vector<std::string> skills() { return list("templates/agents/skills", true); }

std::string_view skill(std::string_view name) {
  return templateText("skills/" + std::string(name) + "/SKILL.md");
}

std::string_view loadSample(std::string_view language) {
  return requiredFile("samples/load/" + std::string(language) + ".md", "load sample", language);
}

}  // namespace pelg::assets
