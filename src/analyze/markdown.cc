// The Markdown form of a report, for people.

#include <charconv>

#include "analyze/report.h"
#include "platform/utf8.h"

namespace pelg::analyze {

namespace {

// A table cell: "|" would end the cell and control characters (line feeds
// above all) would end the row, so names and snippets from scanned files cannot
// reshape the table. Bytes that are not UTF-8 become U+FFFD.
std::string cell(std::string_view text) {
  std::string valid = validText(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    utf8::Rune r = utf8::decode(valid, i);
    char32_t cp = r.cp;
    if (cp == '|') {
      out += "\\|";
    } else if (cp == '\t') {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      utf8::append(out, utf8::kReplacement);
    } else {
      out.append(valid, i, r.size);
    }
    i += r.size;
  }
  return out;
}

// A code cell: between back-quotes, each back-quote made an apostrophe.
std::string code(std::string_view text) {
  std::string inner = cell(text);
  for (char& c : inner) {
    if (c == '`') c = '\'';
  }
  return "`" + inner + "`";
}

std::string twoDecimals(double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 2);
  (void)ec;
  return std::string(buf, end);
}

std::string place(const std::string& file, int64_t line) { return file + ":" + std::to_string(line); }

}  // namespace

std::string Report::Markdown() const {
  std::string md = "# Rule inventory\n\n" + cell(note) + "\n\n";
  md += "Scanned " + std::to_string(filesScanned) + " files";
  if (!(paths.size() == 1 && paths[0] == ".")) {
    md += " in ";
    for (size_t i = 0; i < paths.size(); ++i) md += (i ? ", " : "") + code(paths[i]);
  }
  md += ".";
  if (truncated) md += " The scan stopped early (limit reached); narrow it with --include, --module or --feature.";
  if (baselined > 0) md += " " + std::to_string(baselined) + " hits are in the baseline and not shown.";
  if (belowConfidence > 0) {
    md += " " + std::to_string(belowConfidence) + " hits are below --min-confidence and not shown.";
  }

  md += "\n\n## API schemas (derive rules from these first)\n\n";
  if (schemas.empty()) {
    md += "None found.\n";
  } else {
    md += "| File | Kind | Schemas |\n|---|---|---|\n";
    for (const Schema& s : schemas) {
      std::string names;
      if (s.names) {
        for (size_t i = 0; i < s.names->size(); ++i) names += (i ? ", " : "") + cell((*s.names)[i]);
      }
      md += "| " + code(s.path) + " | " + cell(s.kind) + " | " + names + " |\n";
    }
  }

  if (!modules.empty()) {
    md += "\n## Modules\n\n| Module | Build | Hits |\n|---|---|---|\n";
    for (const Module& m : modules) {
      md += "| " + code(m.path) + " | " + cell(m.build) + " | " + std::to_string(m.hits) + " |\n";
    }
  }

  if (!byFeature.empty()) {
    md += "\n## Features\n\n| Feature | Hits |\n|---|---|\n";
    for (const auto& [name, count] : byFeature) md += "| " + cell(name) + " | " + std::to_string(count) + " |\n";
  }

  if (!candidates.empty()) {
    md += "\n## Decided in more than one language\n\nThe same name compared with a number in several languages: "
          "often one rule written twice. Drift means the languages share no value; check which one is right.\n\n"
          "| Concept | Drift | Values | Where | Ruleset |\n|---|---|---|---|---|\n";
    for (const Candidate& c : candidates) {
      std::string values, where;
      for (size_t i = 0; i < c.values.size(); ++i) values += (i ? ", " : "") + cell(c.values[i]);
      for (size_t i = 0; i < c.sites.size(); ++i) {
        const Site& s = c.sites[i];
        where += (i ? "<br>" : "") + code(place(s.file, s.line)) + " " + cell(s.op) + " " + cell(s.value);
      }
      md += "| " + cell(c.key) + " | " + (c.drift ? "**yes**" : "no") + " | " + values + " | " + where + " | " +
            cell(c.coveredBy) + " |\n";
    }
  }

  md += "\n## Decisions in code\n\n";
  if (hits.empty()) {
    md += "None found.\n";
    return md;
  }
  md += "| Library | Hits |\n|---|---|\n";
  for (const auto& [library, count] : byLibrary) md += "| " + cell(library) + " | " + std::to_string(count) + " |\n";
  md += "\n| Where | Library | Compares | Confidence | Ruleset | Code |\n|---|---|---|---|---|---|\n";
  for (const Hit& h : hits) {
    std::string compares = h.value.empty() ? "" : code(h.name + " " + h.op + " " + h.value);
    md += "| " + code(place(h.file, h.line)) + " | " + cell(h.library) + " | " + compares + " | " +
          twoDecimals(h.confidence) + " | " + cell(h.coveredBy) + " | " + code(h.snippet) + " |\n";
  }
  return md;
}

}  // namespace pelg::analyze
