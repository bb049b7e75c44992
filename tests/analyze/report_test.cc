// The JSON record, Markdown and SARIF forms of a report.

#include <gtest/gtest.h>

#include <string>

#include "analyze/report.h"
#include "values/json.h"

namespace pelg::analyze {
namespace {

// Holds kReportNote as a std::string so the expected texts below can join it with "+".
const std::string kNote(kReportNote);

// Fills every field a Markdown, JSON or SARIF row shows except Name, Op, Value, Feature and
// CoveredBy, which each test sets when it needs them; Confidence 0.9 is written as "0.90" in
// Markdown and the fingerprint comes back in JSON and in SARIF partialFingerprints.
Hit hit(std::string file, int64_t line, std::string snippet) {
  Hit h;
  h.File = std::move(file);
  h.Line = line;
  h.Language = "ts";
  h.Library = "threshold";
  h.Kind = "check";
  h.Snippet = std::move(snippet);
  h.Confidence = 0.9;
  h.Module = ".";
  h.Fingerprint = "0123456789abcdef";
  return h;
}

// With Paths set to the single ".", the scan sentence names no paths ("Scanned 0 files."), unlike
// the "src", "lib" case below.
Report emptyReport() {
  Report r;
  r.Root = "/p";
  r.Paths = {"."};
  return r;
}

TEST(MarkdownTest, AnEmptyReport) {
  // Even with nothing found, the schema and decision sections are written with "None found."; the
  // module, feature and multi-language sections are left out.
  EXPECT_EQ(emptyReport().markdown(),
            "# Rule inventory\n\n" + kNote +
                "\n\nScanned 0 files.\n\n## API schemas (derive rules from these first)\n\nNone found.\n\n"
                "## Decisions in code\n\nNone found.\n");
}

TEST(MarkdownTest, ScanSentence) {
  // Each of Truncated, Baselined and BelowConfidence adds its own sentence after the file count
  // and path list, in that order.
  Report r = emptyReport();
  r.FilesScanned = 12;
  r.Paths = {"src", "lib"};
  r.Truncated = true;
  r.Baselined = 3;
  r.BelowConfidence = 2;
  std::string md = r.markdown();
  EXPECT_NE(md.find("\n\nScanned 12 files in `src`, `lib`. The scan stopped early (limit reached); narrow it with "
                    "--include, --module or --feature. 3 hits are in the baseline and not shown. 2 hits are below "
                    "--min-confidence and not shown.\n\n"),
            std::string::npos)
      << md;
}

// The whole document is compared, so this also fixes the order of the sections: schemas, modules,
// features, candidates found in more than one language, then decisions with their per-library
// counts and rows.
TEST(MarkdownTest, AllSections) {
  Report r = emptyReport();
  r.FilesScanned = 2;
  r.Schemas = {Schema{"api.yaml", "openapi", std::vector<std::string>{"Order", "Line"}}, Schema{"x.json", "json-schema", {}}};
  r.Modules = {Module{"web", "npm", 2}};
  r.ByFeature = {{"checkout", 2}};
  // The snippet holds "||" and backquotes; in the Code cell the pipes come out as "\|" and the
  // backquotes as single quotes, so the cell neither splits nor ends its code span early.
  Hit a = hit("web/a.ts", 3, "if (a || b > 10) { `x` }");
  a.Name = "b";
  a.Op = ">";
  a.Value = "10";
  a.CoveredBy = "orders.base";
  a.Feature = "checkout";
  // b has no Name, Op or Value, so its Compares cell is empty, and Confidence 1 is written as
  // "1.00".
  Hit b = hit("web/b.ts", 7, "case \"PENDING\":");
  b.Library = "branch";
  b.Confidence = 1;
  r.Hits = {a, b};
  r.ByLibrary = {{"branch", 1}, {"threshold", 1}};
  Candidate c;
  c.Key = "total";
  c.Languages = {"py", "ts"};
  c.Values = {"10", "5"};
  c.Drift = true;
  c.CoveredBy = "orders.base";
  // In the Where cell each site is written as its `file:line`, operator and value, with "<br>"
  // between sites; the drifting candidate's Drift cell reads "**yes**".
  c.Sites = {Site{"a.py", 1, "py", "total", ">", "5"}, Site{"web/a.ts", 3, "ts", "b", ">", "10"}};
  r.Candidates = {c};
  EXPECT_EQ(r.markdown(),
            "# Rule inventory\n\n" + kNote +
                "\n\nScanned 2 files.\n\n## API schemas (derive rules from these first)\n\n"
                "| File | Kind | Schemas |\n|---|---|---|\n"
                "| `api.yaml` | openapi | Order, Line |\n"
                "| `x.json` | json-schema |  |\n"
                "\n## Modules\n\n| Module | Build | Hits |\n|---|---|---|\n| `web` | npm | 2 |\n"
                "\n## Features\n\n| Feature | Hits |\n|---|---|\n| checkout | 2 |\n"
                "\n## Decided in more than one language\n\nThe same name compared with a number in several "
                "languages: often one rule written twice. Drift means the languages share no value; check which one "
                "is right.\n\n| Concept | Drift | Values | Where | Ruleset |\n|---|---|---|---|---|\n"
                "| total | **yes** | 10, 5 | `a.py:1` > 5<br>`web/a.ts:3` > 10 | orders.base |\n"
                "\n## Decisions in code\n\n| Library | Hits |\n|---|---|\n| branch | 1 |\n| threshold | 1 |\n"
                "\n| Where | Library | Compares | Confidence | Ruleset | Code |\n|---|---|---|---|---|---|\n"
                "| `web/a.ts:3` | threshold | `b > 10` | 0.90 | orders.base | `if (a \\|\\| b > 10) { 'x' }` |\n"
                "| `web/b.ts:7` | branch |  | 1.00 |  | `case \"PENDING\":` |\n");
}

TEST(MarkdownTest, CellsFromScannedFilesCannotBreakTheTable) {
  Report r = emptyReport();
  // The file name holds a pipe and a newline; the snippet holds a tab, an escape byte and a lone
  // 0xff byte, which is not valid UTF-8.
  Hit h = hit("a|b\nc.ts", 1, "x\ty\x1b[2J\xff");
  h.CoveredBy = "id|x";
  r.Hits = {h};
  r.ByFeature = {{"f|g", 1}};
  r.ByLibrary = {{"threshold", 1}};
  std::string md = r.markdown();
  // As expected here, the pipe becomes "\|", the tab a space, and the newline, the escape byte and
  // 0xff each become U+FFFD, while "[2J" stays as text.
  EXPECT_NE(md.find("| `a\\|b\uFFFDc.ts:1` | threshold |  | 0.90 | id\\|x | `x y\uFFFD[2J\uFFFD` |\n"), std::string::npos)
      << md;
  EXPECT_NE(md.find("| f\\|g | 1 |\n"), std::string::npos);
}

// A bidirectional control would reorder the rest of its row as it is shown.
TEST(MarkdownTest, BidirectionalControlsFromScannedFilesAreReplaced) {
  Report r = emptyReport();
  // U+202E (right-to-left override) in the file name, U+2066 (left-to-right isolate) in the code.
  Hit h = hit("a\u202Etxt.ts", 1, "if (x) {} \u2066// ok");
  // U+202A in the ruleset name is expected to be replaced in the same way.
  h.CoveredBy = "id\u202A";
  r.Hits = {h};
  r.ByLibrary = {{"threshold", 1}};
  std::string md = r.markdown();
  EXPECT_NE(md.find("| `a\uFFFDtxt.ts:1` | threshold |  | 0.90 | id\uFFFD | `if (x) {} \uFFFD// ok` |\n"),
            std::string::npos)
      << md;
}

// Names from scanned files are text, never markup: whatever Markdown would
// read as an image, a link, emphasis, code or HTML is escaped, and ordinary
// names are written as they are.
TEST(MarkdownTest, NamesFromScannedFilesAreNotMarkup) {
  struct Case {
    std::string Name;
    std::string Written;
  } cases[] = {
      {"Order", "Order"},
      {"order_item.v2-x", "order_item.v2-x"},
      {"![x](https://e.example/p.png)", "\\!\\[x\\]\\(https://e.example/p.png\\)"},
      {"[click](javascript:alert)", "\\[click\\]\\(javascript:alert\\)"},
      {"<img src=x onerror=alert>", "\\<img src=x onerror=alert\\>"},
      {"&lt;b&gt;", "\\&lt;b\\&gt;"},
      {"*bold* _em_ __x__ a_b", "\\*bold\\* \\_em\\_ \\_\\_x\\_\\_ a_b"},
      {"`code` ~~gone~~ #h", "\\`code\\` \\~\\~gone\\~\\~ \\#h"},
      {"a\\|b", "a\\\\\\|b"},
  };
  // The same name goes into every cell that takes one from scanned files: a schema name, a
  // feature, a candidate's key and ruleset, and a hit's ruleset, so the escaped form must appear
  // in all four rows.
  for (const Case& c : cases) {
    Report r = emptyReport();
    r.Schemas = {Schema{"api.yaml", "openapi", std::vector<std::string>{c.Name}}};
    r.ByFeature = {{c.Name, 1}};
    Candidate candidate;
    candidate.Key = c.Name;
    candidate.CoveredBy = c.Name;
    candidate.Values = {"5"};
    candidate.Sites = {Site{"a.py", 1, "py", "total", ">", "5"}};
    r.Candidates = {candidate};
    Hit h = hit("a.ts", 1, "x");
    h.CoveredBy = c.Name;
    r.Hits = {h};
    r.ByLibrary = {{"threshold", 1}};
    std::string md = r.markdown();
    EXPECT_NE(md.find("| `api.yaml` | openapi | " + c.Written + " |\n"), std::string::npos) << md;
    EXPECT_NE(md.find("| " + c.Written + " | 1 |\n"), std::string::npos) << md;
    // "| no |": this candidate's Drift is left false.
    EXPECT_NE(md.find("| " + c.Written + " | no | 5 | `a.py:1` > 5 | " + c.Written + " |\n"), std::string::npos) << md;
    EXPECT_NE(md.find("| 0.90 | " + c.Written + " | `x` |\n"), std::string::npos) << md;
  }
}

TEST(ReportJSONTest, MembersInOrderAndOptionalOnesLeftOut) {
  Report r = emptyReport();
  // Members come in a fixed order; byFeature, baselined, belowConfidence and truncated are left
  // out while empty, zero or false, and a hit leaves out name, op, value and coveredBy while they
  // are empty.
  EXPECT_EQ(writeJSON(toValue(r)),
            "{\"root\":\"/p\",\"paths\":[\".\"],\"filesScanned\":0,\"schemas\":[],\"hits\":[],\"byLibrary\":{},"
            "\"modules\":[],\"candidates\":[],\"note\":\"" + kNote + "\"}");
  Hit h = hit("a.ts", 2, "x");
  h.Confidence = 0.45;
  h.Feature = "f";
  r.Hits = {h};
  r.ByLibrary = {{"threshold", 1}};
  r.ByFeature = {{"f", 1}};
  r.Baselined = 1;
  r.BelowConfidence = 2;
  r.Truncated = true;
  // With the counters set they appear between "candidates" and "note", and "feature" sits between
  // "module" and "fingerprint" in the hit.
  EXPECT_EQ(writeJSON(toValue(r)),
            "{\"root\":\"/p\",\"paths\":[\".\"],\"filesScanned\":0,\"schemas\":[],\"hits\":[{\"file\":\"a.ts\","
            "\"line\":2,\"language\":\"ts\",\"library\":\"threshold\",\"kind\":\"check\",\"snippet\":\"x\","
            "\"confidence\":0.45,\"module\":\".\",\"feature\":\"f\",\"fingerprint\":\"0123456789abcdef\"}],"
            "\"byLibrary\":{\"threshold\":1},\"modules\":[],\"byFeature\":{\"f\":1},\"candidates\":[],"
            "\"baselined\":1,\"belowConfidence\":2,\"truncated\":true,\"note\":\"" + kNote + "\"}");
}

// Renders the report as SARIF with a fixed tool version and parses it back as JSON for tests that
// inspect the parsed document.
Value sarifOf(const Report& r) {
  auto text = r.sarif("1.0.0-alpha.11");
  EXPECT_TRUE(text.ok());
  auto doc = ParseJSON(*text);
  EXPECT_TRUE(doc.ok());
  return *doc;
}

TEST(SARIFTest, AnEmptyReportHasTheDriftRuleOnly) {
  // The text ends without a newline; the keys at each level are expected in alphabetical order,
  // and with no hits the only rule is the drift rule.
  auto text = emptyReport().sarif("1.0.0-alpha.11");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->back(), '\n');
  Value doc = *ParseJSON(*text);
  EXPECT_EQ(doc.asObject().Keys(), (std::vector<std::string>{"$schema", "runs", "version"}));
  EXPECT_EQ(doc.asObject().str("version"), "2.1.0");
  const Object& run = (*doc.asObject().Get("runs")->asList())[0].asObject();
  EXPECT_EQ(run.Keys(), (std::vector<std::string>{"results", "tool"}));
  EXPECT_TRUE(run.Get("results")->asList()->empty());
  const Object& driver = *run.obj("tool")->obj("driver");
  EXPECT_EQ(driver.Keys(), (std::vector<std::string>{"informationUri", "name", "rules", "version"}));
  EXPECT_EQ(driver.str("name"), "pelg analyze");
  EXPECT_EQ(driver.str("version"), "1.0.0-alpha.11");
  EXPECT_EQ(writeJSON(*driver.Get("rules")),
            "[{\"id\":\"pelg.analyze/drift\",\"name\":\"drift\",\"shortDescription\":{\"text\":\"The same concept is "
            "decided with different values in different languages.\"}}]");
}

TEST(SARIFTest, ResultsRulesAndEscaping) {
  Report r = emptyReport();
  // The path holds a space and "ü"; in the URI they come out percent-encoded, the ü as its two
  // UTF-8 bytes.
  Hit covered = hit("src/a b/ü.ts", 4, "if (total > 100)");
  covered.Name = "total";
  covered.Op = ">";
  covered.Value = "100";
  covered.CoveredBy = "orders.base";
  Hit other = hit("src/z.ts", 1, "@Max(5)");
  other.Library = "class-validator";
  other.Kind = "constraint";
  r.Hits = {covered, other};
  auto text = r.sarif("9");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("total \\u003e 100"), std::string::npos);
  EXPECT_EQ(text->find("total > 100"), std::string::npos);
  Value doc = *ParseJSON(*text);
  const Object& run = (*doc.asObject().Get("runs")->asList())[0].asObject();
  ConstListPtr ruleList = run.obj("tool")->obj("driver")->list("rules");
  const List& rules = *ruleList;
  // Three rules: drift first, then one for each library the hits use, in hit order; the
  // class-validator rule's description also names the kind.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[1].asObject().str("id"), "pelg.analyze/threshold");
  EXPECT_EQ(rules[2].asObject().obj("shortDescription")->str("text"),
            "Candidate business rule found by class-validator (constraint).");
  ConstListPtr resultList = run.list("results");
  const List& results = *resultList;
  ASSERT_EQ(results.size(), 2u);
  // A hit with a comparison adds ": name op value" to its message, and a covered one adds a
  // sentence naming the ruleset; each result keeps the hit's fingerprint.
  EXPECT_EQ(writeJSON(results[0]),
            "{\"ruleId\":\"pelg.analyze/threshold\",\"level\":\"note\",\"message\":{\"text\":\"Candidate business rule "
            "(threshold, check): total > 100. The ruleset orders.base names the same field or param.\"},"
            "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"src/a%20b/%C3%BC.ts\","
            "\"uriBaseId\":\"%SRCROOT%\"},\"region\":{\"startLine\":4}}}],"
            "\"partialFingerprints\":{\"pelgFingerprint/v1\":\"0123456789abcdef\"}}");
  // A hit with no Name, Op or Value ends right after the library and kind, with no colon and no
  // period.
  EXPECT_EQ(results[1].asObject().obj("message")->str("text"), "Candidate business rule (class-validator, constraint)");
}

// Each site of a drifting candidate gives one warning result with no fingerprint, and its message
// lists every other site, in site order, with its operator and value.
TEST(SARIFTest, EachDriftingSiteNamesTheOthers) {
  Report r = emptyReport();
  Candidate c;
  c.Key = "total";
  c.Drift = true;
  c.Sites = {Site{"a.py", 1, "py", "total", ">", "5"}, Site{"b.go", 2, "go", "total", ">=", "10"},
             Site{"c.rb", 3, "rb", "total", ">", "5"}};
  // calm is the same candidate without Drift, so it adds no result and all three results come from
  // c.
  Candidate calm = c;
  calm.Key = "quiet";
  calm.Drift = false;
  r.Candidates = {c, calm};
  Value doc = sarifOf(r);
  ConstListPtr resultList = (*doc.asObject().Get("runs")->asList())[0].asObject().list("results");
  const List& results = *resultList;
  ASSERT_EQ(results.size(), 3u);
  std::vector<std::string> messages;
  for (const Value& v : results) {
    EXPECT_EQ(v.asObject().str("level"), "warning");
    EXPECT_EQ(v.asObject().str("ruleId"), "pelg.analyze/drift");
    EXPECT_FALSE(v.asObject().has("partialFingerprints"));
    messages.push_back(v.asObject().obj("message")->str("text"));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Possible drift: total > 5 here, but b.go:2 (>= 10), c.rb:3 (> 5)",
                          "Possible drift: total >= 10 here, but a.py:1 (> 5), c.rb:3 (> 5)",
                          "Possible drift: total > 5 here, but a.py:1 (> 5), b.go:2 (>= 10)",
                      }));
}

}  // namespace
}  // namespace pelg::analyze
