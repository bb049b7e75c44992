/*
 * Tests the command-line helpers: joining paths to the `-C` directory, printing values as indented
 * JSON, writing diagnostics to standard error with an exit status, and turning text into slugs.
 * Each test builds an `Invocation` whose input, output and error point at in-memory string
 * streams. It then calls a helper and compares the returned status with the text captured on each
 * stream. A buffer that refuses every write exercises the failure path of the printers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "values/problem.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/slug.h"

namespace pelg::project {
namespace {

// `Invocation` holds pointers to this struct's own streams, so a copy of `Streams` would still
// write to the original's streams; each test therefore uses a fresh, uncopied instance.
struct Streams {
  std::istringstream In;
  std::ostringstream Out, Err;
  pelg::project::Invocation Invocation;
  Streams() {
    Invocation.Program = "pelg";
    Invocation.In = &In;
    Invocation.Out = &Out;
    Invocation.Err = &Err;
  }
};

// A writer whose every write fails, as a closed pipe or a full disk does.
struct RefusingBuffer : std::streambuf {
  // Returning eof from `overflow` and 0 from `xsputn` reports that no character was written, so
  // the `ostream` on top sets its error state on the first write.
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(PathTest, JoinsToTheDirectory) {
  Invocation invocation;
  struct Case {
    const char* Dir;
    const char* Text;
    const char* Path;
  } cases[] = {
      {"", "x", "x"},
      {"", "./a/../b", "./a/../b"},  // without -C the text is unchanged
      {"d", "x", "d/x"},
      {"d", "-", "-"},
      {"d", "", ""},
      {"d", "/abs/x", "/abs/x"},
      {"d/", "./x//y", "d/x/y"},
      {"d", "../x", "x"},
      {"d", "../../x", "../x"},
      {"/p/d", "../x", "/p/x"},
      {"d", ".", "d"},
  };
  // One `Invocation` is reused, with `Dir` reset per case, and `path` and `outPath` must agree on
  // every case. For example, `d` plus `../../x` gives `../x`: the first `..` cancels `d` and the
  // second stays.
  for (const Case& c : cases) {
    invocation.Dir = c.Dir;
    EXPECT_EQ(path(invocation, c.Text), c.Path) << c.Dir << " + " << c.Text;
    EXPECT_EQ(outPath(invocation, c.Text), c.Path) << c.Dir << " + " << c.Text;
  }
}

TEST(PrintTest, WritesIndentedJSONInMemberOrder) {
  Streams s;
  ObjectPtr object = Object::make();
  object->Set("z", Value::string("<a & b>"));
  object->Set("a", Value::list({Value::numberText("1.50"), Value::boolean(true), Value()}));
  object->Set("e", Value::object());
  // Members print in insertion order (`z`, `a`, `e`) rather than sorted, the number text `1.50`
  // prints as `1.5`, and `<a & b>` is left unescaped.
  EXPECT_EQ(print(s.Invocation, Value(object)), 0);
  EXPECT_EQ(s.Out.str(), "{\n  \"z\": \"<a & b>\",\n  \"a\": [\n    1.5,\n    true,\n    null\n  ],\n  \"e\": {}\n}\n");
  EXPECT_EQ(s.Err.str(), "");

  Streams t;
  EXPECT_EQ(printJSON(t.Invocation, Value(object)), 0);
  EXPECT_EQ(t.Out.str(), s.Out.str());
}

TEST(PrintTest, AFailedWriteIsAFailure) {
  // Both printers are run through the same function pointer type, and each must report the write
  // failure on standard error and return 1.
  for (auto* printer : {&print, &printJSON}) {
    Streams s;
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    s.Invocation.Out = &out;
    EXPECT_EQ(printer(s.Invocation, Value::string("x")), 1);
    EXPECT_EQ(s.Err.str(), "pelg: cannot write to standard output\n");
  }
}

TEST(FailTest, PlainError) {
  Streams s;
  EXPECT_EQ(fail(s.Invocation, Error("boom")), 1);
  EXPECT_EQ(s.Err.str(), "pelg: boom\n");
  EXPECT_EQ(s.Out.str(), "");
}

TEST(FailTest, LoadProblemsOneLineEach) {
  // `fail` ignores the joined message and prints each problem as `code: message` without the
  // program prefix, even after `Error::wrap` adds text. The third field, such as `rule.x`, does
  // not appear.
  Error load("A_B: one; C: two", std::make_shared<LoadError>(std::vector<Problem>{
                                        {"A_B", "one", "rule.x"}, {"C", "two", ""}}));
  for (const Error& error : {load, Error::wrap("the request: ", load)}) {
    Streams s;
    EXPECT_EQ(fail(s.Invocation, error), 1);
    EXPECT_EQ(s.Err.str(), "A_B: one\nC: two\n");
  }
}

// The forms of a diagnostic line: the program, the command when there is one,
// the message with its control characters made visible; a wrong use adds the
// command's usage line and ends in 2; a warning and any other line are made
// visible the same way.
TEST(DiagnosticTest, Forms) {
  // For `showUsage`, `warn` and `writeErrorLine`, the lambda discards the helper's result with the
  // comma operator and returns a fixed status, so only their text is checked.
  struct Case {
    const char* Name;
    int (*Write)(const Invocation&);
    int Status;
    std::string Err;
  } cases[] = {
      {"plain", [](const Invocation& invocation) { return complain(invocation, "", "boom", 3); }, 3, "pelg: boom\n"},
      {"command", [](const Invocation& invocation) { return complain(invocation, "compile --all", "boom", 1); }, 1,
       "pelg compile --all: boom\n"},
      {"escaped",
       [](const Invocation& invocation) { return complain(invocation, "derive", "a\x1b[2J\nb\tc\x7f\xc2\x9b\xff", 1); },
       1, "pelg derive: a\\x1b[2J\\nb\\tc\\x7f\\u009b\\xff\n"},
      {"fail", [](const Invocation& invocation) { return fail(invocation, Error("no\rfile")); }, 1,
       "pelg: no\\x0dfile\n"},
      {"misuse", [](const Invocation& invocation) { return misuse(invocation, "compile", "--x\x07"); }, 2,
       "pelg compile: --x\\x07\nusage: pelg compile <file> [-o out.bundle.json] | --all [-o dir]\n"},
      {"usage",
       [](const Invocation& invocation) { return showUsage(invocation, "mcp install", "<a|b>\n          [--c]"), 2; },
       2, "usage: pelg mcp install <a|b>\n          [--c]\n"},
      {"warning", [](const Invocation& invocation) { return warn(invocation, "a\x1b[2J\nb left out"), 0; }, 0,
       "warning: a\\x1b[2J\\nb left out\n"},
      {"line", [](const Invocation& invocation) { return writeErrorLine(invocation, "out\x1b.yaml is stale"), 1; }, 1,
       "out\\x1b.yaml is stale\n"},
  };
  for (const Case& c : cases) {
    Streams s;
    EXPECT_EQ(c.Write(s.Invocation), c.Status) << c.Name;
    EXPECT_EQ(s.Err.str(), c.Err) << c.Name;
    EXPECT_EQ(s.Out.str(), "") << c.Name;
  }
}

// Runs of separators collapse to one hyphen and are trimmed at the ends. A leading digit gets a
// `p-` prefix, and non-ASCII letters are dropped unless they lower-case to ASCII, as the Kelvin
// sign does. An empty result becomes `project`.
TEST(SlugTest, Table) {
  struct Case {
    const char* Text;
    const char* Slug;
  } cases[] = {
      {"Acme Payments!", "acme-payments"},
      {"--", "project"},
      {"", "project"},
      {"2024 plan", "p-2024-plan"},
      {"\xC3\x9C" "ber", "ber"},  // Über
      {"a__b--c", "a-b-c"},
      {"  Orders.v2  ", "orders-v2"},
      {"\xE2\x84\xAA" "ey", "key"},  // the Kelvin sign lower-cases to k
      {"\xFF" "x", "x"},
      {"ABC123", "abc123"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.Text), c.Slug) << c.Text;
}

}  // namespace
}  // namespace pelg::project
