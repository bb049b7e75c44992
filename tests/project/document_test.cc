/*
 * Tests the project's document reader. Portable YAML is read into a value plus ordered portability
 * problems, or into one error. The tests also cover the two scalar readings it compares, readCore
 * and readOld, and the float text it prints. Further tests cover the limits on alias expansion and
 * nesting, and the choice between JSON and YAML by file name in parseDocument and readDocument.
 * Most tests pass text through `yaml` or `outcome` and compare three strings: the error, the
 * compact JSON value and the list of problem messages. An alias expansion reports its target's
 * problems again, so the order of problems is part of what is checked.
 */
#include "project/document.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "values/json.h"
#include "values/yaml_scalars.h"
#include "temp_dir.h"

namespace pelg::project {
namespace {

// What a read gives, in comparable form: the value as compact JSON (number
// text as stored) or the error's text, and the problem messages in order.
struct ReadOutcome {
  // Compact JSON of the value on success; stays empty when the read fails.
  std::string Value;
  // Error text on failure; stays empty on success, so a row expecting success compares it with "".
  std::string Error;
  // Problem messages in the order the reader produced them.
  std::vector<std::string> Problems;
};

// Flattens a Result<Document> so table rows can compare with plain strings. A failure fills only
// Error, so Value and Problems stay empty as the failing rows expect. On success, every problem
// must carry the code YAML_NOT_PORTABLE and an empty rule. These are checked here once, which is
// why the tables list only messages.
ReadOutcome outcome(const Result<Document>& r) {
  ReadOutcome o;
  if (!r) {
    o.Error = r.error().message();
    return o;
  }
  o.Value = writeJSON(r->Value);
  for (const Problem& p : r->Problems) {
    EXPECT_EQ(p.Code, "YAML_NOT_PORTABLE");
    EXPECT_EQ(p.Rule, "");
    o.Problems.push_back(p.Message);
  }
  return o;
}

// Reads bytes as YAML, regardless of any file name.
ReadOutcome yaml(std::string_view bytes) { return outcome(parseYAML(bytes)); }

std::string disagree(int line, const std::string& text) {
  return "line " + std::to_string(line) + ": quote '" + text + "'; YAML parsers disagree about unquoted " + text;
}

const std::string kAnchor = ": anchors are not allowed in a ruleset";
const std::string kAlias = ": aliases are not allowed in a ruleset";
const std::string kTag = ": tags are not allowed in a ruleset";

struct Case {
  std::string Name;
  std::string YAML;
  std::string Value;  // compact JSON; empty when the read fails
  std::vector<std::string> Problems;
  std::string Error;
};

// One row per behaviour. A repeated key keeps its first position but takes the last value. Keys
// are compared by their read value, so plain 1 and '1', true and True, or 0x1F and 31 collide.
// Each alias expansion re-reports its target's problems. For example, "anchored mapping used
// twice" gives anchor(1), alias(2), anchor(1), alias(3), anchor(1). The one-document problem comes
// before the first document's own problems. Later documents are checked only for syntax up to the
// second one.
TEST(PortableYAML, Cases) {
  const std::vector<Case> cases = {
      {"empty file", "", "null", {}, ""},
      {"only comments", "# one\n\n# two\n", "null", {}, ""},
      {"only a byte order mark", "\xEF\xBB\xBF", "null", {"the file starts with a byte order mark"}, ""},
      {"byte order mark first", "\xEF\xBB\xBF" "a: yes\n", R"({"a":"yes"})",
       {"the file starts with a byte order mark", disagree(1, "yes")}, ""},
      {"repeated key keeps its first place and takes the last value", "a: 1\nb: 0\na: 2\n",
       R"({"a":2,"b":0})", {"line 3: the key \"a\" is repeated"}, ""},
      {"plain and quoted 1 are one name", "1: a\n'1': b\n", R"({"1":"b"})",
       {"line 2: the key \"1\" is repeated"}, ""},
      {"true and True are one name", "true: a\nTrue: b\n", R"({"true":"b"})",
       {"line 2: the key \"True\" is repeated"}, ""},
      {"repeated key text as written", "0x1F: a\n31: b\n", R"({"31":"b"})",
       {"line 2: the key \"31\" is repeated"}, ""},
      {"plain yes", "v: yes\n", R"({"v":"yes"})", {disagree(1, "yes")}, ""},
      {"quoted yes", "v: 'yes'\n", R"({"v":"yes"})", {}, ""},
      {"012 is twelve", "v: 012\n", R"({"v":12})", {disagree(1, "012")}, ""},
      {"0x1F is 31", "v: 0x1F\n", R"({"v":31})", {}, ""},
      {"0o17 is 15", "v: 0o17\n", R"({"v":15})", {disagree(1, "0o17")}, ""},
      {"twenty digits stay exact", "v: 12345678901234567890\n", R"({"v":12345678901234567890})", {}, ""},
      {"sign and zeros go", "[+5, -0, 00, -007]", "[5,0,0,-7]", {}, ""},
      {"plain infinity", "v: .inf\n", "", {}, "line 1: .inf: infinity and NaN are not JSON numbers"},
      {"plain NaN", "\n- .NaN\n", "", {}, "line 2: .NaN: infinity and NaN are not JSON numbers"},
      {"float overflow", "v: 1e400\n", "", {}, "line 1: the number 1e400 is out of range"},
      {"float underflow reads as zero", "v: 1.0e-400\n", R"({"v":0})", {}, ""},
      {"floats become shortest double text", "[1.5, 1.0e+5, .5, 1e3, -.5]", "[1.5,100000,0.5,1000,-0.5]",
       {disagree(1, "1e3"), disagree(1, "-.5")}, ""},
      {"tagged plain 12", "v: !!str 12\n", R"({"v":"12"})", {"line 1" + kTag}, ""},
      {"tagged plain yes: tag, then disagreement", "v: !!str yes\n", R"({"v":"yes"})",
       {"line 1" + kTag, disagree(1, "yes")}, ""},
      {"quoted 12 tagged as an integer", "v: !!int '12'\n", R"({"v":"12"})", {"line 1" + kTag}, ""},
      {"custom tag on a plain scalar", "v: !thing 12\n", R"({"v":12})", {"line 1" + kTag}, ""},
      {"the non-specific tag is no tag", "v: ! 12\n", R"({"v":12})", {}, ""},
      {"tag on a mapping", "v: !!map {a: 1}\n", R"({"v":{"a":1}})", {"line 1" + kTag}, ""},
      {"anchored mapping used twice",
       "base: &b {x: 1}\none: *b\ntwo: *b\n", R"({"base":{"x":1},"one":{"x":1},"two":{"x":1}})",
       {"line 1" + kAnchor, "line 2" + kAlias, "line 1" + kAnchor, "line 3" + kAlias, "line 1" + kAnchor},
       ""},
      {"problems inside the target are reported at every expansion",
       "a: &a {k: !!str 1, k: on}\nb: *a\n", R"({"a":{"k":"on"},"b":{"k":"on"}})",
       {"line 1" + kAnchor, "line 1" + kTag, "line 1: the key \"k\" is repeated", disagree(1, "on"),
        "line 2" + kAlias, "line 1" + kAnchor, "line 1" + kTag, "line 1: the key \"k\" is repeated",
        disagree(1, "on")},
       ""},
      {"merge key with an alias", "base: &b {x: 1}\n<<: *b\n", R"({"base":{"x":1},"<<":{"x":1}})",
       {"line 1" + kAnchor, disagree(2, "<<"), "line 2: merge keys (<<) are not allowed in a ruleset",
        "line 2" + kAlias, "line 1" + kAnchor},
       ""},
      {"a quoted << is an ordinary key", "'<<': 1\n", R"({"<<":1})", {}, ""},
      {"anchored key", "&k a: 1\n", R"({"a":1})", {"line 1" + kAnchor}, ""},
      {"redefined anchor: the alias takes the latest", "- &a 1\n- &a 2\n- *a\n", "[1,2,2]",
       {"line 1" + kAnchor, "line 2" + kAnchor, "line 3" + kAlias, "line 2" + kAnchor}, ""},
      {"key names of null, floats and exponents", "~: a\n1.0: b\n1e20: c\n0.0001: d\n1e-5: e\n100.: f\n",
       R"({"null":"a","1.0":"b","1e+20":"c","0.0001":"d","1e-05":"e","100.0":"f"})",
       {disagree(3, "1e20"), disagree(5, "1e-5")}, ""},
      {"empty plain key and value", "?\n: \n", R"({"null":null})", {}, ""},
      {"complex key", "? [a]\n: 1\n", "", {}, "line 1: a key must be a scalar"},
      {"mapping as a key", "x: 1\n? {a: 1}\n: 2\n", "", {}, "line 2: a key must be a scalar"},
      {"alias as a key", "a: &x k\n*x : 2\n", "", {}, "line 2: a key must be a scalar"},
      {"key that is not a JSON number", ".inf: 1\n", "", {}, "line 1: .inf: infinity and NaN are not JSON numbers"},
      {"second document", "a: 1\n---\nb: 2\n", R"({"a":1})", {"line 2: one document per file"}, ""},
      {"one-document problem comes before the document's own", "a: yes\n--- b\n", R"({"a":"yes"})",
       {"line 2: one document per file", disagree(1, "yes")}, ""},
      {"third document is never parsed", "a: 1\n---\nb: 2\n---\n[\n", R"({"a":1})",
       {"line 2: one document per file"}, ""},
      {"syntax error in the second document", "a: yes\n---\n[\n", "", {},
       "yaml: line 4: did not find expected node content"},
      {"syntax error in the first document", "a: b: c\n", "", {},
       "yaml: line 1: mapping values are not allowed in this context"},
      {"bad UTF-8", "a: 1\nb: \xff\n", "", {}, "yaml: line 2: invalid leading UTF-8 octet"},
      {"undefined alias", "a: *nowhere\n", "", {}, "yaml: line 1: found undefined alias"},
      {"NUL bytes are kept", "\"a\\0\": 1\n\"a\\0\": \"x\\0y\"\n", "{\"a\\u0000\":\"x\\u0000y\"}",
       {"line 2: the key \"a\\x00\" is repeated"}, ""},
      {"block styles are strings", "a: |\n  yes\nb: >\n  012\n", R"({"a":"yes\n","b":"012\n"})", {}, ""},
  };
  // Every row runs through this one loop, so SCOPED_TRACE names the row that fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ReadOutcome o = yaml(c.YAML);
    EXPECT_EQ(o.Error, c.Error);
    EXPECT_EQ(o.Value, c.Value);
    EXPECT_EQ(o.Problems, c.Problems);
  }
}

TEST(PortableYAML, ReadingsThatDisagree) {
  struct Plain {
    const char* Text;
    const char* Value;  // compact JSON
    // True when the two readings differ in kind or value, so the reader must report the text.
    bool Flagged;
  };
  const Plain plains[] = {
      {"yes", R"("yes")", true},        {"on", R"("on")", true},
      {"off", R"("off")", true},        {"no", R"("no")", true},
      {"012", "12", true},              {"0o17", "15", true},
      {"08", "8", true},                {"1_000", R"("1_000")", true},
      {"12:30", R"("12:30")", true},    {"1e3", "1000", true},
      {"1.0e5", "100000", true},        {"-.5", "-0.5", true},
      {"2026-10-03", R"("2026-10-03")", true},
      {"2026-1-3 10:00:00 +01:00", R"("2026-1-3 10:00:00 +01:00")", true},
      {"=", R"("=")", true},            {"0b101", R"("0b101")", true},
      {"1:2:3.5", R"("1:2:3.5")", true},
      {"True", "true", false},          {"0x1F", "31", false},
      {"1.5", "1.5", false},            {"1.0e+5", "100000", false},
      {".5", "0.5", false},             {"+5", "5", false},
      {"00", "0", false},               {"~", "null", false},
      {"Null", "null", false},          {"hello", R"("hello")", false},
      {"0x_", R"("0x_")", true},        {"-0", "0", false},
  };
  for (const Plain& p : plains) {
    SCOPED_TRACE(p.Text);
    ReadOutcome o = yaml(std::string("v: ") + p.Text + "\n");
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Value, std::string(R"({"v":)") + p.Value + "}");
    std::vector<std::string> expected;
    if (p.Flagged) expected.push_back(disagree(1, p.Text));
    EXPECT_EQ(o.Problems, expected);
  }
  // The empty plain scalar reads as null in both.
  ReadOutcome empty = yaml("v:\n");
  // The empty plain scalar produces no problem.
  EXPECT_EQ(empty.Value, R"({"v":null})");
  EXPECT_TRUE(empty.Problems.empty());
}

// Checks readOld values where the kind agrees with the core reading, so only the value can differ.
// A leading 0 is octal, so 012 gives 10. Underscores are dropped and 0b or 0x are accepted, as in
// -0b1_01 = -5 and +0x_1f = 31. Colon groups are base 60: 1:2:3 = 1*3600 + 2*60 + 3 = 3723, and
// 1:30.5 = 1*60 + 30.5 = 90.5.
TEST(PortableYAML, OldReadingValues) {
  // Values matter where both readings have the same kind.
  EXPECT_EQ(readOld("012").Integer, 10);
  EXPECT_EQ(readOld("-0b1_01").Integer, -5);
  EXPECT_EQ(readOld("1:2:3").Integer, 3723);
  EXPECT_EQ(readOld("+0x_1f").Integer, 31);
  EXPECT_EQ(readOld("1:30.5").Number, 90.5);
  EXPECT_EQ(readOld("-1_0.5").Number, -10.5);
  EXPECT_EQ(readOld(".Inf").Number, std::numeric_limits<double>::infinity());
  // "<<" has its own reading kind, separate from text.
  EXPECT_EQ(readOld("<<").Kind, ReadingKind::Merge);
  // A prefix with no digits after its underscores is an error, not a number.
  EXPECT_EQ(readOld("0b_").Kind, ReadingKind::Error);
  EXPECT_EQ(readCore("0o17").Integer, 15);
  // readCore does not turn .inf into a number; it gives the kNotJSONNumber text.
  EXPECT_EQ(readCore(".inf").Text, kNotJSONNumber);
  // A long sexagesimal text is combined exactly.
  std::string text = "1";
  for (int i = 0; i < 1000; ++i) text += ":59";
  mpz_class expected = 1;
  for (int i = 0; i < 1000; ++i) expected = expected * 60 + 59;
  EXPECT_EQ(readOld(text).Integer, expected);
}

// The kinds of both readings of texts that begin with a letter or a sign of no
// number: only the null and boolean words read as other than text.
TEST(PortableYAML, ReadingsOfWordsAndMarks) {
  using K = ReadingKind;
  // Core and Old are the kinds the two readings must give for Text.
  struct Case {
    const char* Text;
    K Core;
    K Old;
  } cases[] = {
      {"yes", K::Str, K::Bool},   {"Yes", K::Str, K::Bool},    {"yEs", K::Str, K::Str},   {"y", K::Str, K::Str},
      {"On", K::Str, K::Bool},    {"OFF", K::Str, K::Bool},    {"oN", K::Str, K::Str},    {"no", K::Str, K::Bool},
      {"NULL", K::Null, K::Null}, {"Null", K::Null, K::Null},  {"nULL", K::Str, K::Str},  {"nullish", K::Str, K::Str},
      {"TRUE", K::Bool, K::Bool}, {"False", K::Bool, K::Bool}, {"falsey", K::Str, K::Str}, {"x1e3", K::Str, K::Str},
      {"_1", K::Str, K::Str},     {"$ref", K::Str, K::Str},    {"\xC3\xA9", K::Str, K::Str}, {"/5", K::Str, K::Str},
      {"~", K::Null, K::Null},    {"", K::Null, K::Null},      {"<<", K::Str, K::Merge},  {"=", K::Str, K::Value},
      {".5", K::Float, K::Float}, {"-x", K::Str, K::Str},      {"+1", K::Int, K::Int},    {"2026-10-03", K::Str, K::Timestamp},
  };
  // Both readings are checked for each text, so a row pins down whether they agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(readCore(c.Text).Kind, c.Core);
    EXPECT_EQ(readOld(c.Text).Kind, c.Old);
  }
  // The boolean words also carry their value: ON is true and No is false under the old reading.
  EXPECT_TRUE(readOld("ON").Boolean);
  EXPECT_FALSE(readOld("No").Boolean);
  EXPECT_FALSE(readCore("FALSE").Boolean);
}

// floatText always keeps a fractional digit ("100.0", "0.0") and the sign of -0.0. It switches to
// exponent form below 1e-4 and from 1e16 up, using a signed exponent of at least two digits. For
// example, 1e15 prints in full, while 1e16 gives "1e+16" and 0.00001 gives "1e-05".
TEST(PortableYAML, FloatText) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},      {100, "100.0"},        {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {1e16, "1e+16"},   {1e15, "1000000000000000.0"}, {1e20, "1e+20"}, {1.5e-7, "1.5e-07"},
      {-2.25, "-2.25"},  {0, "0.0"},            {-0.0, "-0.0"},     {123.456, "123.456"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(floatText(x), text) << text;
}

TEST(PortableYAML, AliasExpansionIsBounded) {
  // Ten levels, each listing the previous one ten times: 10^10 nodes if expanded.
  std::string doc = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level i lists ten aliases of level i-1, multiplying the count by ten per level.
  for (int i = 1; i <= 10; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    doc += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) doc += (j ? ", " : "") + prev;
    doc += "]\n";
  }
  ReadOutcome o = yaml(doc);
  // No value is returned once expansion stops.
  EXPECT_EQ(o.Value, "");
  // The exact line depends on where the limit is reached, so only the prefix and the message are
  // checked.
  EXPECT_EQ(o.Error.substr(0, 5), "line ");
  EXPECT_NE(o.Error.find(": the aliases of the document expand too much"), std::string::npos) << o.Error;

  // A cycle ends the same way instead of looping.
  EXPECT_EQ(yaml("&a [*a]").Error.find("line 1: "), 0u);

  // Aliases of a long scalar would multiply its problem text; that is bounded by the input size.
  std::string big = "a: &a 0" + std::string(100000, '7') + "\nb: [";
  for (int i = 0; i < 2000; ++i) big += (i ? ", " : "") + std::string("*a");
  big += "]\n";
  // It runs out while the target (line 1) is reported once more.
  ReadOutcome text = yaml(big);
  // The limit counts the problem text as well as the nodes, so this fails even though it has only
  // 2001 scalars.
  EXPECT_EQ(text.Error, "line 1: the aliases of the document expand too much");
}

TEST(PortableYAML, Nesting) {
  auto nested = [](int levels) {
    return std::string(static_cast<size_t>(levels - 1), '[') + "1" + std::string(static_cast<size_t>(levels - 1), ']');
  };
  // The content is level 1: 1000 levels read, 1001 do not.
  ReadOutcome ok = yaml(nested(1000));
  EXPECT_EQ(ok.Error, "");
  EXPECT_EQ(ok.Value.size(), 999u * 2 + 1);
  EXPECT_EQ(yaml(nested(1001)).Error, "line 1: the document is nested too deeply");
  // Far deeper input fails with the same message, rather than exhausting the stack.
  EXPECT_EQ(yaml(nested(100000)).Error, "line 1: the document is nested too deeply");
  // Aliases nest what they expand one level further down.
  std::string chain = "a: &a " + nested(600) + "\nb: &b [" + std::string(400, '[') + "*a" +
                      std::string(400, ']') + "]\n";
  // The node too deep is one of the target's, on its own line.
  EXPECT_EQ(yaml(chain).Error, "line 1: the document is nested too deeply");
}

// The reader is JSON only when the last path component ends in ".json", in any letter case; every
// other name is read as YAML. "dir.json/x" and "dir.json\\x" are YAML, so both slash and backslash
// end a folder name. "x.jsonl" and "x.json.yaml" are also YAML.
TEST(DocumentReader, ExtensionChoosesTheReader) {
  // Unquoted yes is not valid JSON, so the two readers give visibly different results.
  const std::string json = R"({"a": yes})";  // not JSON, but YAML
  struct Name {
    const char* Name;
    bool AsJSON;
  };
  const Name names[] = {
      {"x.json", true},        {"x.JSON", true},          {"dir/x.Json", true},
      {".json", true},         {"x.json.yaml", false},    {"x", false},
      {"dir.json/x", false},   {"dir.json\\x", false},    {"x.yaml", false},
      {"x.jsonl", false},
  };
  // The error ParseJSON gives for this text is the one expected whenever the name selects JSON.
  auto jsonError = ParseJSON(json);
  ASSERT_FALSE(jsonError.ok());
  for (const Name& n : names) {
    SCOPED_TRACE(n.Name);
    ReadOutcome o = outcome(parseDocument(n.Name, json));
    if (n.AsJSON) {
      EXPECT_EQ(o.Error, jsonError.error().message());
    } else {
      // Read as YAML, the same text succeeds and flags the unquoted yes.
      EXPECT_EQ(o.Error, "");
      EXPECT_EQ(o.Value, R"({"a":"yes"})");
      EXPECT_EQ(o.Problems, std::vector<std::string>{disagree(1, "yes")});
    }
  }
  // JSON never has problems, whatever YAML would say of it.
  ReadOutcome o = outcome(parseDocument("x.json", "\xEF\xBB\xBF{\"a\": 1, \"a\": 2}"));
  // A byte order mark and a repeated key would both be YAML problems, but neither is reported for
  // JSON.
  EXPECT_TRUE(o.Problems.empty());
}

// readDocument reads the file up to the given limit and then reads it as YAML because of its
// extension.
TEST(DocumentReader, ReadsFiles) {
  test_support::TempDir tmp;
  const std::string& dir = tmp.path();
  std::string path = tmp.write("document_reader_test.yaml", "a: on\n");
  ReadOutcome o = outcome(readDocument(path, files::kDefaultReadLimit));
  EXPECT_EQ(o.Value, R"({"a":"on"})");
  EXPECT_EQ(o.Problems, std::vector<std::string>{disagree(1, "on")});

  ReadOutcome missing = outcome(readDocument(dir + "/no-such-file.yaml", files::kDefaultReadLimit));
  // A missing file is an error of the form "open <path>: no such file or directory", with no
  // problems.
  EXPECT_EQ(missing.Error, "open " + dir + "/no-such-file.yaml: no such file or directory");
  EXPECT_TRUE(missing.Problems.empty());
}

}  // namespace
}  // namespace pelg::project
