// The scanner over small trees: selection, limits, confidence, schemas,
// modules, features, fingerprints and hostile content.

#include "analyze/scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "values/json.h"
#include "scan_support.h"

namespace pelg::analyze {
namespace {

using testing::Tree;

// Each test gets its own fixture and so its own fresh Tree; files written in one test are never
// seen by another.
class ScannerTest : public ::testing::Test {
 protected:
  // Only Root is set; tests take this copy and change limits, paths, globs, baseline or features
  // on it before calling analyze::scan themselves.
  ScanOptions options() const {
    ScanOptions o;
    o.Root = tree_.root();
    return o;
  }
  // Scans the whole tree with default limits, confidence floor and selection.
  Report scan() const { return analyze::scan(options()); }

  // "file:line library" of every hit, in report order.
  static std::vector<std::string> places(const Report& r) {
    std::vector<std::string> out;
    for (const Hit& h : r.Hits) out.push_back(h.File + ":" + std::to_string(h.Line) + " " + h.Library);
    return out;
  }

  Tree tree_;
};

TEST_F(ScannerTest, HitsCarryFactsModuleAndSortOrder) {
  tree_.write("b.ts", "if (order.total > 100) {\n  throw new ValidationError('too much');\n}\n");
  tree_.write("a.py", "# if total > 5\nif total > 5:\n    pass\n");
  Report r = scan();
  // With no Paths given, the root itself is reported as ".".
  EXPECT_EQ(r.Paths, std::vector<std::string>{"."});
  EXPECT_EQ(r.FilesScanned, 2);
  EXPECT_EQ(places(r), (std::vector<std::string>{"a.py:2 threshold", "b.ts:1 threshold", "b.ts:2 hand-written"}));
  // After sorting, index 1 is b.ts:1, the comparison; b.ts:2 is the throw, reported under
  // "hand-written".
  const Hit& h = r.Hits[1];
  EXPECT_EQ(h.Language, "ts");
  EXPECT_EQ(h.Kind, "check");
  EXPECT_EQ(h.Snippet, "if (order.total > 100) {");
  EXPECT_EQ(h.Name, "order.total");
  EXPECT_EQ(h.Op, ">");
  EXPECT_EQ(h.Value, "100");
  EXPECT_DOUBLE_EQ(h.Confidence, 0.6);  // 0.45 and a business word
  EXPECT_EQ(h.Module, ".");
  EXPECT_EQ(h.Fingerprint.size(), 16u);
  // ByLibrary counts hits per library name over the kept hits: two thresholds and one
  // hand-written.
  EXPECT_EQ((std::map<std::string, int64_t>{{"hand-written", 1}, {"threshold", 2}}), r.ByLibrary);
  // No build file is in the tree, so no module is listed and each hit's Module is the root ".".
  EXPECT_TRUE(r.Modules.empty());
}

TEST_F(ScannerTest, ConfidenceBonusCapAndFloor) {
  tree_.write("a.ts", "if (total > 100) {}\nprice: z.number().max(500),\nif (size > 7) {}\n");
  Report r = scan();
  ASSERT_EQ(places(r), (std::vector<std::string>{"a.ts:1 threshold", "a.ts:2 zod", "a.ts:3 threshold"}));
  EXPECT_DOUBLE_EQ(r.Hits[0].Confidence, 0.6);
  EXPECT_DOUBLE_EQ(r.Hits[1].Confidence, 1.0);
  EXPECT_DOUBLE_EQ(r.Hits[2].Confidence, 0.45);

  ScanOptions o = options();
  o.MinConfidence = 0.6;  // a confidence equal to the floor is kept
  Report floored = analyze::scan(o);
  EXPECT_EQ(places(floored), (std::vector<std::string>{"a.ts:1 threshold", "a.ts:2 zod"}));
  EXPECT_EQ(floored.BelowConfidence, 1);
}

// None of the three lines yields a hit: a for-loop header whose variable is named limit, a
// comparison against 1.0, and a comparison on a one-letter name.
TEST_F(ScannerTest, LoopHeadersAndUnitsYieldNoThreshold) {
  tree_.write("a.java",
             "for (int limit = 0; limit < 10; limit++) {\n"
             "if (count >= 1.0) {\n"
             "if (i > 5) {\n");
  EXPECT_TRUE(scan().Hits.empty());
}

// A number with digit separators is the same number as without: its comparison is a hit with
// the number's value, the snippet keeps the source's text, and one decision written both ways in
// two languages holds one value, no drift.
TEST_F(ScannerTest, NumbersWithDigitSeparatorsAreTheirNumbers) {
  tree_.write("rules.py",
              "COLLATERAL_THRESHOLD = 250_000\n"
              "MAX_ORDER_AMOUNT = 2_000_000\n"
              "if a.amount > 2_000_000:\n"
              "    pass\n");
  tree_.write("web/limits.ts", "const MAX_ORDER_AMOUNT = 2000000;\n");
  tree_.write("core/limits.cc", "constexpr long kMaxOrderAmount = 2'000'000;\n");
  Report r = scan();
  std::vector<std::string> found;
  for (const Hit& h : r.Hits) found.push_back(h.File + ":" + std::to_string(h.Line) + " " + h.Library + " " + h.Value);
  // The values are written without separators (250_000 becomes 250000, 2'000'000 becomes 2000000),
  // so the Python, TypeScript and C++ constants compare equal; the order follows the file paths.
  EXPECT_EQ(found, (std::vector<std::string>{"core/limits.cc:1 named-limit 2000000", "rules.py:1 named-limit 250000",
                                             "rules.py:2 named-limit 2000000", "rules.py:3 threshold 2000000",
                                             "web/limits.ts:1 named-limit 2000000"}));
  ASSERT_EQ(r.Hits.size(), 5u);
  // Index 3 is rules.py:3; only Value is normalised, the snippet keeps the underscores.
  EXPECT_EQ(r.Hits[3].Snippet, "if a.amount > 2_000_000:");
  // The three 2000000 limits across cpp, py and ts form the single candidate; Values holds one
  // value, so Drift stays false.
  ASSERT_EQ(r.Candidates.size(), 1u);
  EXPECT_EQ(r.Candidates[0].Languages, (std::vector<std::string>{"cpp", "py", "ts"}));
  EXPECT_EQ(r.Candidates[0].Values, std::vector<std::string>{"2000000"});
  EXPECT_FALSE(r.Candidates[0].Drift);
}

// The three files are empty yet each would count as scanned; with a limit of 1, one is read and
// the report says files were left out.
TEST_F(ScannerTest, FileLimitTruncates) {
  tree_.write("a.ts", "");
  tree_.write("b.ts", "");
  tree_.write("c.ts", "");
  ScanOptions o = options();
  o.MaxFiles = 1;
  Report r = analyze::scan(o);
  EXPECT_EQ(r.FilesScanned, 1);
  EXPECT_TRUE(r.Truncated);
  // Exactly as many files as the limit: nothing was left out.
  o.MaxFiles = 3;
  EXPECT_FALSE(analyze::scan(o).Truncated);
}

// Truncation is decided when a hit finds the list full, before the confidence floor is applied.
TEST_F(ScannerTest, AFullHitListTruncatesEvenForHitsThatWouldNotCount) {
  tree_.write("a.ts", "if (total > 100) {}\nif (size > 7) {}\n");
  ScanOptions o = options();
  o.MaxHits = 1;
  o.MinConfidence = 0.5;  // the second hit (0.45) would only be counted below the floor
  Report r = analyze::scan(o);
  EXPECT_EQ(r.Hits.size(), 1u);
  EXPECT_TRUE(r.Truncated);
  // The 0.45 hit never reached the floor check, because the list was already full, so nothing is
  // counted below confidence.
  EXPECT_EQ(r.BelowConfidence, 0);

  tree_.write("b.ts", "if (total > 100) {}\n");
  o = options();
  o.MaxHits = 1;
  // A default scan of a.ts puts a.ts:1 first, and its fingerprint becomes the baseline.
  o.Baseline = {analyze::scan(options()).Hits[0].Fingerprint};  // a.ts:1 is in the baseline
  r = analyze::scan(o);
  // a.ts:1 is skipped as baselined, a.ts:2 takes the one slot, and b.ts:1 then finds the list
  // full.
  EXPECT_EQ(places(r), std::vector<std::string>{"a.ts:2 threshold"});
  EXPECT_EQ(r.Baselined, 1);
  EXPECT_TRUE(r.Truncated);  // b.ts:1 found the list full
}

TEST_F(ScannerTest, OnlyTheLinesBeforeAnOverlongLineAreExamined) {
  std::string content = "if (total > 100) {}\r\nif (price > 5) {}\r\n";
  content += std::string(kMaxLineBytes + 1, 'x') + "\nif (amount > 9) {}\n";
  tree_.write("a.js", content);
  Report r = scan();
  EXPECT_EQ(places(r), (std::vector<std::string>{"a.js:1 threshold", "a.js:2 threshold"}));
  EXPECT_EQ(r.Hits[1].Snippet, "if (price > 5) {}");  // the carriage return is gone
}

TEST_F(ScannerTest, PassesOverWhatItCannotRead) {
  // The NUL byte marks the file as unreadable, so its first line, which would otherwise hit, gives
  // nothing.
  tree_.write("bin.ts", std::string("if (total > 100) {}\n\0\n", 23));
  // 20 bytes of code and 100 blanks make 120 bytes, over the 64-byte limit set below.
  tree_.write("big.ts", "if (total > 100) {}\n" + std::string(100, ' '));
  tree_.write("notes.txt", "if (total > 100) {}\n");
  // link.ts points at big.ts; even when big.ts fits, only big.ts is reported, never the link.
  ASSERT_EQ(::symlink((tree_ / "big.ts").c_str(), (tree_ / "link.ts").c_str()), 0);
  ScanOptions o = options();
  o.MaxBytes = 64;
  Report r = analyze::scan(o);
  EXPECT_TRUE(r.Hits.empty());
  EXPECT_EQ(r.FilesScanned, 3);  // the link is no regular file; the others count though unread
  o.MaxBytes = 120;              // exactly the size of big.ts
  EXPECT_EQ(places(analyze::scan(o)), std::vector<std::string>{"big.ts:1 threshold"});
}

// Of the files passed over, those too large are named with their size, so that
// a schema or code file over the limit is not mistaken for one that holds nothing.
TEST_F(ScannerTest, FilesPassedOverForTheirSizeAreNamed) {
  tree_.write("api/big.json", "{\n\"openapi\": \"3.1.0\", \"components\": {\"schemas\": {\"Order\": {}}}}" +
                                  std::string(100, ' '));
  tree_.write("big.ts", "if (total > 100) {}\n" + std::string(100, ' '));
  tree_.write("big.txt", std::string(500, 'x'));  // not a file the scan reads
  tree_.write("small.ts", "if (total > 100) {}\n");
  ScanOptions o = options();
  o.MaxBytes = 64;
  Report r = analyze::scan(o);
  EXPECT_EQ(r.MaxBytes, 64);
  // big.txt is 500 bytes but is not a kind of file the scan reads, so only the JSON and TypeScript
  // files are listed, in path order.
  ASSERT_EQ(r.TooLarge.size(), 2u);
  EXPECT_EQ(r.TooLarge[0].File, "api/big.json");
  EXPECT_EQ(r.TooLarge[0].Bytes, 163);
  EXPECT_EQ(r.TooLarge[1].File, "big.ts");
  EXPECT_EQ(r.TooLarge[1].Bytes, 120);
  // The OpenAPI file was passed over for its size, so no schema is found.
  EXPECT_TRUE(r.Schemas.empty());
  EXPECT_EQ(places(r), std::vector<std::string>{"small.ts:1 threshold"});
  // The record stays as it was.
  EXPECT_EQ(writeJSON(toValue(r)).find("big"), std::string::npos);

  // The default limit is reported as MaxBytes, and with it the 163-byte JSON file is read and
  // found as a schema.
  Report fits = scan();
  EXPECT_EQ(fits.MaxBytes, files::kDefaultScanLimit);
  EXPECT_TRUE(fits.TooLarge.empty());
  EXPECT_EQ(fits.Schemas.size(), 1u);
}

// Under the root, build, .vscode, node_modules and src/dist are skipped, while .github is walked.
TEST_F(ScannerTest, WalkSkipsToolDirectoriesButNotTheWalkedPath) {
  for (const char* dir : {"build", ".vscode", "node_modules", "src/dist", ".github"}) {
    tree_.write(std::string(dir) + "/a.ts", "if (total > 100) {}\n");
  }
  Report r = scan();
  EXPECT_EQ(places(r), std::vector<std::string>{".github/a.ts:1 threshold"});

  ScanOptions o = options();
  // Naming a skipped directory as a path scans it anyway, and it is reported relative to the root.
  o.Paths = {tree_ / "node_modules"};
  r = analyze::scan(o);
  EXPECT_EQ(r.Paths, std::vector<std::string>{"node_modules"});
  EXPECT_EQ(places(r), std::vector<std::string>{"node_modules/a.ts:1 threshold"});
}

TEST_F(ScannerTest, SelectionByGlobsOnlySetAndOverlappingPaths) {
  tree_.write("src/a.py", "if total > 100:\n");
  tree_.write("src/b.ts", "if (total > 100) {}\n");
  tree_.write("lib/c.py", "if total > 100:\n");
  ScanOptions o = options();
  // A file path: its directory is the base, so "*.py" matches it by its bare name.
  o.Paths = {tree_ / "src/a.py"};
  o.Include = {"*.py"};
  Report r = analyze::scan(o);
  EXPECT_EQ(r.Paths, std::vector<std::string>{"src/a.py"});
  EXPECT_EQ(places(r), std::vector<std::string>{"src/a.py:1 threshold"});

  o = options();
  o.Include = {"**/*.py"};
  o.Exclude = {"lib/**"};
  EXPECT_EQ(places(analyze::scan(o)), std::vector<std::string>{"src/a.py:1 threshold"});

  o = options();
  // Only holds root-relative paths; a set Only keeps just the files listed in it.
  o.Only = std::unordered_set<std::string>{"src/b.ts"};
  EXPECT_EQ(places(analyze::scan(o)), std::vector<std::string>{"src/b.ts:1 threshold"});
  o.Only = std::unordered_set<std::string>{};  // present but empty: nothing
  EXPECT_EQ(analyze::scan(o).FilesScanned, 0);

  o = options();
  // The three paths overlap, yet three files give three hits, so each file is scanned once; Paths
  // keeps the order and form in which they were given.
  o.Paths = {tree_ / "src", tree_.root(), tree_ / "src/a.py"};
  r = analyze::scan(o);
  EXPECT_EQ(r.Paths, (std::vector<std::string>{"src", ".", "src/a.py"}));
  EXPECT_EQ(r.FilesScanned, 3);
  EXPECT_EQ(r.Hits.size(), 3u);
}

// package.json, tsconfig.json, the ruleset YAML, config.yaml and api/nested.json are not schema
// files, though some of them mention openapi or $schema.
TEST_F(ScannerTest, SchemaFiles) {
  tree_.write("package.json", "{\"openapi\": \"3.0.0\"}");
  tree_.write("tsconfig.json", "{\"$schema\": \"https://json-schema.org/draft/2020-12/schema\"}");
  tree_.write("rules/orders.ruleset.yaml", "openapi: 3.0.3\n");
  tree_.write("api/openapi.yaml",
             "openapi: 3.0.3\ncomponents:\n  schemas:\n    Order:\n      type: object\n      properties:\n"
             "        Nested:\n          type: string\n    \"Quoted\":\n      type: object\n    Customer:\n"
             "      type: object\n  responses:\n    Bad:\n      description: x\n");
  tree_.write("api/swagger.yml", "swagger: \"2.0\"\ninfo:\n  title: x\n");
  tree_.write("api/openapi.json", "{\n  \"openapi\": \"3.1.0\", \"components\": {\"schemas\": {\"A\": {\"x\": {\"y\": 1}}, \"B\": {}}}}");
  tree_.write("order.schema.json",
             "{\"$defs\": {\"Order\": {\"type\": \"object\", \"properties\": {\"Line\": {}}}, \"Line\": {\"a\": [\"{\"]}}}");
  tree_.write("empty.schema.json", "{\"type\": \"object\"}");
  tree_.write("draft.json", "{\"$schema\": \"http://json-schema.org/draft-07/schema#\", \"definitions\": {}}");
  tree_.write("config.yaml", "name: x\n");
  // An OpenAPI document on one line is recognised as well; a nested key is no document's.
  tree_.write("api/one-line.json", "{\"openapi\":\"3.1.0\",\"components\":{\"schemas\":{\"Line\":{}}}}");
  tree_.write("api/nested.json", "{\n  \"x-copy\": {\n    \"openapi\": \"3.1.0\"\n  }\n}\n");
  Report r = scan();
  struct Want {
    const char* Path;
    const char* Kind;
    const char* Names;  // the names as JSON
  } want[] = {
      {"api/one-line.json", "openapi", "[\"Line\"]"},
      {"api/openapi.json", "openapi", "[\"A\",\"B\"]"},
      {"api/openapi.yaml", "openapi", "[\"Order\",\"Customer\"]"},
      {"api/swagger.yml", "openapi", "null"},
      {"draft.json", "json-schema", "null"},
      {"empty.schema.json", "json-schema", "[]"},
      {"order.schema.json", "json-schema", "[\"Order\",\"Line\"]"},
  };
  // want is in path order; names are compared as written JSON so that null and [] are told apart.
  ASSERT_EQ(r.Schemas.size(), std::size(want));
  // The JSON list "schemas" is read by the same index as r.Schemas, so both have the same order.
  Value json = toValue(r);
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(r.Schemas[i].Path, want[i].Path);
    EXPECT_EQ(r.Schemas[i].Kind, want[i].Kind) << want[i].Path;
    const Value& schema = (*json.asObject().Get("schemas")->asList())[i];
    EXPECT_EQ(writeJSON(*schema.asObject().Get("names")), want[i].Names) << want[i].Path;
  }
  // Schema files hold no comparisons that the scan reports.
  EXPECT_TRUE(r.Hits.empty());
}

// pom.xml marks a maven module and a .csproj marks a dotnet module; web has both pom.xml and
// package.json.
TEST_F(ScannerTest, ModulesAndFeatures) {
  tree_.write("services/billing/pom.xml", "<project/>");
  tree_.write("services/billing/src/main/Invoice.java", "if (amount > 100) {}\n");
  tree_.write("web/package.json", "{}");
  tree_.write("web/pom.xml", "<project/>");
  tree_.write("web/app.ts", "if (total > 100) {}\n");
  tree_.write("tools/app.csproj", "<Project/>");
  tree_.write("tools/Tool.cs", "var x = 1;\n");
  tree_.write("main.go", "if total > 100 {\n");
  ScanOptions o = options();
  o.Features = {{"checkout", {"web/**"}}, {"billing", {"services/billing/**", "web/**"}}};
  Report r = analyze::scan(o);
  // Modules are listed in path order, including tools, whose only file has no hit.
  ASSERT_EQ(r.Modules.size(), 3u);
  EXPECT_EQ(r.Modules[0].Path, "services/billing");
  EXPECT_EQ(r.Modules[0].Build, "maven");
  EXPECT_EQ(r.Modules[0].Hits, 1);
  EXPECT_EQ(r.Modules[1].Path, "tools");  // read, without hits
  EXPECT_EQ(r.Modules[1].Build, "dotnet");
  EXPECT_EQ(r.Modules[2].Path, "web");
  EXPECT_EQ(r.Modules[2].Build, "maven");  // pom.xml comes before package.json
  std::map<std::string, std::string> moduleOf, featureOf;
  for (const Hit& h : r.Hits) {
    moduleOf[h.File] = h.Module;
    featureOf[h.File] = h.Feature;
  }
  // main.go lies under no build file, so its module is the root ".".
  EXPECT_EQ(moduleOf["main.go"], ".");
  EXPECT_EQ(moduleOf["services/billing/src/main/Invoice.java"], "services/billing");
  // Feature names are tried in ascending order: billing before checkout.
  EXPECT_EQ(featureOf["web/app.ts"], "billing");
  EXPECT_EQ(featureOf["main.go"], "");
  // Invoice.java and web/app.ts both fall under billing's globs; main.go matches no feature and
  // adds nothing.
  EXPECT_EQ((std::map<std::string, int64_t>{{"billing", 2}}), r.ByFeature);

  // findModules on its own yields the same modules and build kinds as the scan.
  std::vector<Module> found = findModules(tree_.root());
  std::vector<std::string> paths;
  for (const Module& m : found) paths.push_back(m.Path + " " + m.Build);
  EXPECT_EQ(paths, (std::vector<std::string>{"services/billing maven", "tools dotnet", "web maven"}));
}

TEST_F(ScannerTest, FingerprintsIgnoreLineNumbersAndSpacing) {
  tree_.write("a.ts", "if (total > 100) {}\n\n\nif   (total >\t100) {}\n");
  Report r = scan();
  ASSERT_EQ(r.Hits.size(), 2u);
  EXPECT_EQ(r.Hits[0].Fingerprint, r.Hits[1].Fingerprint);
  // The fingerprint is built from the file, the library and the snippet with normalised spacing;
  // the same snippet in another file gives another fingerprint.
  EXPECT_EQ(r.Hits[0].Fingerprint, fingerprint("a.ts", "threshold", "if (total > 100) {}"));
  EXPECT_NE(r.Hits[0].Fingerprint, fingerprint("b.ts", "threshold", "if (total > 100) {}"));
}

TEST_F(ScannerTest, HostileBytesKeepTheirSnippetAndWriteValidJSON) {
  // The line holds the bytes 0xff and 0xc3, which are not valid UTF-8, and runs past 200 bytes.
  std::string line = "if (total > 100) { x = \"\xff\xc3\"; } // " + std::string(300, 'y');
  tree_.write("a.ts", line + "\n");
  Report r = scan();
  ASSERT_EQ(r.Hits.size(), 1u);
  EXPECT_EQ(r.Hits[0].Snippet, line.substr(0, 200) + "...");  // the original bytes
  std::string json = writeJSON(toValue(r));
  // No raw 0xff byte reaches the JSON text; each invalid byte is written as U+FFFD.
  EXPECT_EQ(json.find('\xff'), std::string::npos);
  EXPECT_NE(json.find("x = \\\"\uFFFD\uFFFD\\\""), std::string::npos);
  // The written JSON parses back.
  EXPECT_TRUE(ParseJSON(json).ok());
}

}  // namespace
}  // namespace pelg::analyze
