// The Markdown form of a report, for people.

#include <charconv>

#include "analyze/report.h"
#include "platform/utf8.h"

namespace pelg::analyze {

namespace {

bool isAlphanumeric(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

// Whether Markdown could read the code point at i as markup: images, links,
// emphasis, code, strike-through, HTML and entities. "_" between two letters
// or digits never is, so that snake_case names stay as they are.
bool isMarkup(std::u32string_view cps, size_t i) {
  static constexpr std::u32string_view kSpecial = U"\\`*[]<>!#~&()";
  char32_t cp = cps[i];
  if (cp == '_') return !(i > 0 && isAlphanumeric(cps[i - 1]) && i + 1 < cps.size() && isAlphanumeric(cps[i + 1]));
  return kSpecial.find(cp) != std::u32string_view::npos;
}

// A table cell: "|" would end the cell, control characters (line feeds above
// all) would end the row and bidirectional controls would reorder what follows,
// so names and snippets from scanned files cannot reshape the table. Bytes that
// are not UTF-8 become U+FFFD. With markup escaped, a name is text however it
// is spelled: no image, link or HTML.
std::string cell(std::string_view text, bool escapeMarkup = false) {
  std::string valid = validText(text);
  const std::u32string cps = escapeMarkup ? utf8::codePoints(valid) : std::u32string();
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0, n = 0; i < valid.size(); ++n) {
    utf8::Rune r = utf8::decode(valid, i);
    char32_t cp = r.Cp;
    if (cp == '|') {
      out += "\\|";
    } else if (cp == '\t') {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || utf8::isBidiControl(cp)) {
      utf8::append(out, utf8::kReplacement);
    } else {
      if (escapeMarkup && isMarkup(cps, n)) out += '\\';
      out.append(valid, i, r.Size);
    }
    i += r.Size;
  }
  return out;
}

// A name from a scanned file or a ruleset, as plain text in a cell.
std::string name(std::string_view text) { return cell(text, true); }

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

std::string Report::markdown() const {
  std::string md = "# Rule inventory\n\n" + cell(Note) + "\n\n";
  md += "Scanned " + std::to_string(FilesScanned) + " files";
  if (!(Paths.size() == 1 && Paths[0] == ".")) {
    md += " in ";
    for (size_t i = 0; i < Paths.size(); ++i) md += (i ? ", " : "") + code(Paths[i]);
  }
  md += ".";
  if (Truncated) md += " The scan stopped early (limit reached); narrow it with --include, --module or --feature.";
  if (Baselined > 0) md += " " + std::to_string(Baselined) + " hits are in the baseline and not shown.";
  if (BelowConfidence > 0) {
    md += " " + std::to_string(BelowConfidence) + " hits are below --min-confidence and not shown.";
  }

  md += "\n\n## API schemas (derive rules from these first)\n\n";
  if (Schemas.empty()) {
    md += "None found.\n";
  } else {
    md += "| File | Kind | Schemas |\n|---|---|---|\n";
    for (const Schema& s : Schemas) {
      std::string names;
      if (s.Names) {
        for (size_t i = 0; i < s.Names->size(); ++i) names += (i ? ", " : "") + name((*s.Names)[i]);
      }
      md += "| " + code(s.Path) + " | " + cell(s.Kind) + " | " + names + " |\n";
    }
  }

  if (!Modules.empty()) {
    md += "\n## Modules\n\n| Module | Build | Hits |\n|---|---|---|\n";
    for (const Module& m : Modules) {
      md += "| " + code(m.Path) + " | " + cell(m.Build) + " | " + std::to_string(m.Hits) + " |\n";
    }
  }

  if (!ByFeature.empty()) {
    md += "\n## Features\n\n| Feature | Hits |\n|---|---|\n";
    for (const auto& [feature, count] : ByFeature) md += "| " + name(feature) + " | " + std::to_string(count) + " |\n";
  }

  if (!Candidates.empty()) {
    md += "\n## Decided in more than one language\n\nThe same name compared with a number in several languages: "
          "often one rule written twice. Drift means the languages share no value; check which one is right.\n\n"
          "| Concept | Drift | Values | Where | Ruleset |\n|---|---|---|---|---|\n";
    for (const Candidate& c : Candidates) {
      std::string values, where;
      for (size_t i = 0; i < c.Values.size(); ++i) values += (i ? ", " : "") + cell(c.Values[i]);
      for (size_t i = 0; i < c.Sites.size(); ++i) {
        const Site& s = c.Sites[i];
        where += (i ? "<br>" : "") + code(place(s.File, s.Line)) + " " + cell(s.Op) + " " + cell(s.Value);
      }
      md += "| " + name(c.Key) + " | " + (c.Drift ? "**yes**" : "no") + " | " + values + " | " + where + " | " +
            name(c.CoveredBy) + " |\n";
    }
  }

  md += "\n## Decisions in code\n\n";
  if (Hits.empty()) {
    md += "None found.\n";
    return md;
  }
  md += "| Library | Hits |\n|---|---|\n";
  for (const auto& [library, count] : ByLibrary) md += "| " + cell(library) + " | " + std::to_string(count) + " |\n";
  md += "\n| Where | Library | Compares | Confidence | Ruleset | Code |\n|---|---|---|---|---|---|\n";
  for (const Hit& h : Hits) {
    std::string compares = h.Value.empty() ? "" : code(h.Name + " " + h.Op + " " + h.Value);
    md += "| " + code(place(h.File, h.Line)) + " | " + cell(h.Library) + " | " + compares + " | " +
          twoDecimals(h.Confidence) + " | " + name(h.CoveredBy) + " | " + code(h.Snippet) + " |\n";
  }
  return md;
}

}  // namespace pelg::analyze
