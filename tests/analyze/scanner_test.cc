// The scanner over small trees: selection, limits, confidence, schemas,
// modules, features, fingerprints and hostile content.

#include "analyze/scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/json.h"
#include "scan_support.h"

namespace pelg::analyze {
namespace {

using testing::Tree;

class ScannerTest : public ::testing::Test {
 protected:
  ScanOptions options() const {
    ScanOptions o;
    o.root = tree.root();
    return o;
  }
  Report scan() const { return Scan(options()); }

  // "file:line library" of every hit, in report order.
  static std::vector<std::string> places(const Report& r) {
    std::vector<std::string> out;
    for (const Hit& h : r.hits) out.push_back(h.file + ":" + std::to_string(h.line) + " " + h.library);
    return out;
  }

  Tree tree;
};

TEST_F(ScannerTest, HitsCarryFactsModuleAndSortOrder) {
  tree.write("b.ts", "if (order.total > 100) {\n  throw new ValidationError('too much');\n}\n");
  tree.write("a.py", "# if total > 5\nif total > 5:\n    pass\n");
  Report r = scan();
  EXPECT_EQ(r.paths, std::vector<std::string>{"."});
  EXPECT_EQ(r.filesScanned, 2);
  EXPECT_EQ(places(r), (std::vector<std::string>{"a.py:2 threshold", "b.ts:1 threshold", "b.ts:2 hand-written"}));
  const Hit& h = r.hits[1];
  EXPECT_EQ(h.language, "ts");
  EXPECT_EQ(h.kind, "check");
  EXPECT_EQ(h.snippet, "if (order.total > 100) {");
  EXPECT_EQ(h.name, "order.total");
  EXPECT_EQ(h.op, ">");
  EXPECT_EQ(h.value, "100");
  EXPECT_DOUBLE_EQ(h.confidence, 0.6);  // 0.45 and a business word
  EXPECT_EQ(h.module, ".");
  EXPECT_EQ(h.fingerprint.size(), 16u);
  EXPECT_EQ((std::map<std::string, int64_t>{{"hand-written", 1}, {"threshold", 2}}), r.byLibrary);
  EXPECT_TRUE(r.modules.empty());
}

TEST_F(ScannerTest, ConfidenceBonusCapAndFloor) {
  tree.write("a.ts", "if (total > 100) {}\nprice: z.number().max(500),\nif (size > 7) {}\n");
  Report r = scan();
  ASSERT_EQ(places(r), (std::vector<std::string>{"a.ts:1 threshold", "a.ts:2 zod", "a.ts:3 threshold"}));
  EXPECT_DOUBLE_EQ(r.hits[0].confidence, 0.6);
  EXPECT_DOUBLE_EQ(r.hits[1].confidence, 1.0);
  EXPECT_DOUBLE_EQ(r.hits[2].confidence, 0.45);

  ScanOptions o = options();
  o.minConfidence = 0.6;  // a confidence equal to the floor is kept
  Report floored = Scan(o);
  EXPECT_EQ(places(floored), (std::vector<std::string>{"a.ts:1 threshold", "a.ts:2 zod"}));
  EXPECT_EQ(floored.belowConfidence, 1);
}

TEST_F(ScannerTest, LoopHeadersAndUnitsYieldNoThreshold) {
  tree.write("a.java",
             "for (int limit = 0; limit < 10; limit++) {\n"
             "if (count >= 1.0) {\n"
             "if (i > 5) {\n");
  EXPECT_TRUE(scan().hits.empty());
}

TEST_F(ScannerTest, FileLimitTruncates) {
  tree.write("a.ts", "");
  tree.write("b.ts", "");
  tree.write("c.ts", "");
  ScanOptions o = options();
  o.maxFiles = 1;
  Report r = Scan(o);
  EXPECT_EQ(r.filesScanned, 1);
  EXPECT_TRUE(r.truncated);
  // Exactly as many files as the limit: nothing was left out.
  o.maxFiles = 3;
  EXPECT_FALSE(Scan(o).truncated);
}

TEST_F(ScannerTest, AFullHitListTruncatesEvenForHitsThatWouldNotCount) {
  tree.write("a.ts", "if (total > 100) {}\nif (size > 7) {}\n");
  ScanOptions o = options();
  o.maxHits = 1;
  o.minConfidence = 0.5;  // the second hit (0.45) would only be counted below the floor
  Report r = Scan(o);
  EXPECT_EQ(r.hits.size(), 1u);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.belowConfidence, 0);

  tree.write("b.ts", "if (total > 100) {}\n");
  o = options();
  o.maxHits = 1;
  o.baseline = {Scan(options()).hits[0].fingerprint};  // a.ts:1 is in the baseline
  r = Scan(o);
  EXPECT_EQ(places(r), std::vector<std::string>{"a.ts:2 threshold"});
  EXPECT_EQ(r.baselined, 1);
  EXPECT_TRUE(r.truncated);  // b.ts:1 found the list full
}

TEST_F(ScannerTest, OnlyTheLinesBeforeAnOverlongLineAreExamined) {
  std::string content = "if (total > 100) {}\r\nif (price > 5) {}\r\n";
  content += std::string(kMaxLineBytes + 1, 'x') + "\nif (amount > 9) {}\n";
  tree.write("a.js", content);
  Report r = scan();
  EXPECT_EQ(places(r), (std::vector<std::string>{"a.js:1 threshold", "a.js:2 threshold"}));
  EXPECT_EQ(r.hits[1].snippet, "if (price > 5) {}");  // the carriage return is gone
}

TEST_F(ScannerTest, PassesOverWhatItCannotRead) {
  tree.write("bin.ts", std::string("if (total > 100) {}\n\0\n", 23));
  tree.write("big.ts", "if (total > 100) {}\n" + std::string(100, ' '));
  tree.write("notes.txt", "if (total > 100) {}\n");
  ASSERT_EQ(::symlink((tree / "big.ts").c_str(), (tree / "link.ts").c_str()), 0);
  ScanOptions o = options();
  o.maxBytes = 64;
  Report r = Scan(o);
  EXPECT_TRUE(r.hits.empty());
  EXPECT_EQ(r.filesScanned, 3);  // the link is no regular file; the others count though unread
  o.maxBytes = 120;              // exactly the size of big.ts
  EXPECT_EQ(places(Scan(o)), std::vector<std::string>{"big.ts:1 threshold"});
}

TEST_F(ScannerTest, WalkSkipsToolDirectoriesButNotTheWalkedPath) {
  for (const char* dir : {"build", ".vscode", "node_modules", "src/dist", ".github"}) {
    tree.write(std::string(dir) + "/a.ts", "if (total > 100) {}\n");
  }
  Report r = scan();
  EXPECT_EQ(places(r), std::vector<std::string>{".github/a.ts:1 threshold"});

  ScanOptions o = options();
  o.paths = {tree / "node_modules"};
  r = Scan(o);
  EXPECT_EQ(r.paths, std::vector<std::string>{"node_modules"});
  EXPECT_EQ(places(r), std::vector<std::string>{"node_modules/a.ts:1 threshold"});
}

TEST_F(ScannerTest, SelectionByGlobsOnlySetAndOverlappingPaths) {
  tree.write("src/a.py", "if total > 100:\n");
  tree.write("src/b.ts", "if (total > 100) {}\n");
  tree.write("lib/c.py", "if total > 100:\n");
  ScanOptions o = options();
  // A file path: its directory is the base, so "*.py" matches it by its bare name.
  o.paths = {tree / "src/a.py"};
  o.include = {"*.py"};
  Report r = Scan(o);
  EXPECT_EQ(r.paths, std::vector<std::string>{"src/a.py"});
  EXPECT_EQ(places(r), std::vector<std::string>{"src/a.py:1 threshold"});

  o = options();
  o.include = {"**/*.py"};
  o.exclude = {"lib/**"};
  EXPECT_EQ(places(Scan(o)), std::vector<std::string>{"src/a.py:1 threshold"});

  o = options();
  o.only = std::unordered_set<std::string>{"src/b.ts"};
  EXPECT_EQ(places(Scan(o)), std::vector<std::string>{"src/b.ts:1 threshold"});
  o.only = std::unordered_set<std::string>{};  // present but empty: nothing
  EXPECT_EQ(Scan(o).filesScanned, 0);

  o = options();
  o.paths = {tree / "src", tree.root(), tree / "src/a.py"};
  r = Scan(o);
  EXPECT_EQ(r.paths, (std::vector<std::string>{"src", ".", "src/a.py"}));
  EXPECT_EQ(r.filesScanned, 3);
  EXPECT_EQ(r.hits.size(), 3u);
}

TEST_F(ScannerTest, SchemaFiles) {
  tree.write("package.json", "{\"openapi\": \"3.0.0\"}");
  tree.write("tsconfig.json", "{\"$schema\": \"https://json-schema.org/draft/2020-12/schema\"}");
  tree.write("rules/orders.ruleset.yaml", "openapi: 3.0.3\n");
  tree.write("api/openapi.yaml",
             "openapi: 3.0.3\ncomponents:\n  schemas:\n    Order:\n      type: object\n      properties:\n"
             "        Nested:\n          type: string\n    \"Quoted\":\n      type: object\n    Customer:\n"
             "      type: object\n  responses:\n    Bad:\n      description: x\n");
  tree.write("api/swagger.yml", "swagger: \"2.0\"\ninfo:\n  title: x\n");
  tree.write("api/openapi.json", "{\n  \"openapi\": \"3.1.0\", \"components\": {\"schemas\": {\"A\": {\"x\": {\"y\": 1}}, \"B\": {}}}}");
  tree.write("order.schema.json",
             "{\"$defs\": {\"Order\": {\"type\": \"object\", \"properties\": {\"Line\": {}}}, \"Line\": {\"a\": [\"{\"]}}}");
  tree.write("empty.schema.json", "{\"type\": \"object\"}");
  tree.write("draft.json", "{\"$schema\": \"http://json-schema.org/draft-07/schema#\", \"definitions\": {}}");
  tree.write("config.yaml", "name: x\n");
  // An OpenAPI document on one line is not recognised: no line begins with the key.
  tree.write("api/one-line.json", "{\"openapi\": \"3.1.0\"}");
  Report r = scan();
  struct Want {
    const char* path;
    const char* kind;
    const char* names;  // the names as JSON
  } want[] = {
      {"api/openapi.json", "openapi", "[\"A\",\"B\"]"},
      {"api/openapi.yaml", "openapi", "[\"Order\",\"Customer\"]"},
      {"api/swagger.yml", "openapi", "null"},
      {"draft.json", "json-schema", "null"},
      {"empty.schema.json", "json-schema", "[]"},
      {"order.schema.json", "json-schema", "[\"Order\",\"Line\"]"},
  };
  ASSERT_EQ(r.schemas.size(), std::size(want));
  Value json = toValue(r);
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(r.schemas[i].path, want[i].path);
    EXPECT_EQ(r.schemas[i].kind, want[i].kind) << want[i].path;
    const Value& schema = (*json.asObject().Get("schemas")->asList())[i];
    EXPECT_EQ(writeJSON(*schema.asObject().Get("names")), want[i].names) << want[i].path;
  }
  EXPECT_TRUE(r.hits.empty());
}

TEST_F(ScannerTest, ModulesAndFeatures) {
  tree.write("services/billing/pom.xml", "<project/>");
  tree.write("services/billing/src/main/Invoice.java", "if (amount > 100) {}\n");
  tree.write("web/package.json", "{}");
  tree.write("web/pom.xml", "<project/>");
  tree.write("web/app.ts", "if (total > 100) {}\n");
  tree.write("tools/app.csproj", "<Project/>");
  tree.write("tools/Tool.cs", "var x = 1;\n");
  tree.write("main.go", "if total > 100 {\n");
  ScanOptions o = options();
  o.features = {{"checkout", {"web/**"}}, {"billing", {"services/billing/**", "web/**"}}};
  Report r = Scan(o);
  ASSERT_EQ(r.modules.size(), 3u);
  EXPECT_EQ(r.modules[0].path, "services/billing");
  EXPECT_EQ(r.modules[0].build, "maven");
  EXPECT_EQ(r.modules[0].hits, 1);
  EXPECT_EQ(r.modules[1].path, "tools");  // read, without hits
  EXPECT_EQ(r.modules[1].build, "dotnet");
  EXPECT_EQ(r.modules[2].path, "web");
  EXPECT_EQ(r.modules[2].build, "maven");  // pom.xml comes before package.json
  std::map<std::string, std::string> moduleOf, featureOf;
  for (const Hit& h : r.hits) {
    moduleOf[h.file] = h.module;
    featureOf[h.file] = h.feature;
  }
  EXPECT_EQ(moduleOf["main.go"], ".");
  EXPECT_EQ(moduleOf["services/billing/src/main/Invoice.java"], "services/billing");
  // Feature names are tried in ascending order: billing before checkout.
  EXPECT_EQ(featureOf["web/app.ts"], "billing");
  EXPECT_EQ(featureOf["main.go"], "");
  EXPECT_EQ((std::map<std::string, int64_t>{{"billing", 2}}), r.byFeature);

  std::vector<Module> found = FindModules(tree.root());
  std::vector<std::string> paths;
  for (const Module& m : found) paths.push_back(m.path + " " + m.build);
  EXPECT_EQ(paths, (std::vector<std::string>{"services/billing maven", "tools dotnet", "web maven"}));
}

TEST_F(ScannerTest, FingerprintsIgnoreLineNumbersAndSpacing) {
  tree.write("a.ts", "if (total > 100) {}\n\n\nif   (total >\t100) {}\n");
  Report r = scan();
  ASSERT_EQ(r.hits.size(), 2u);
  EXPECT_EQ(r.hits[0].fingerprint, r.hits[1].fingerprint);
  EXPECT_EQ(r.hits[0].fingerprint, fingerprint("a.ts", "threshold", "if (total > 100) {}"));
  EXPECT_NE(r.hits[0].fingerprint, fingerprint("b.ts", "threshold", "if (total > 100) {}"));
}

TEST_F(ScannerTest, HostileBytesKeepTheirSnippetAndWriteValidJSON) {
  std::string line = "if (total > 100) { x = \"\xff\xc3\"; } // " + std::string(300, 'y');
  tree.write("a.ts", line + "\n");
  Report r = scan();
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].snippet, line.substr(0, 200) + "...");  // the original bytes
  std::string json = writeJSON(toValue(r));
  EXPECT_EQ(json.find('\xff'), std::string::npos);
  EXPECT_NE(json.find("x = \\\"\uFFFD\uFFFD\\\""), std::string::npos);
  EXPECT_TRUE(ParseJSON(json).ok());
}

}  // namespace
}  // namespace pelg::analyze
