// The proposals command and the way into the store: filing through proposeAs
// with its checks, listing, showing with diffs, accepting and rejecting, the
// line diff, and what reaches a reviewer's terminal.

#include "commands/proposals_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "command_support.h"
#include "commands/propose.h"
#include "platform/atomic_write.h"
#include "values/json.h"
#include "project/line_diff.h"
#include "project/terminal_text.h"
#include "scoped_env.h"

namespace pelg::commands {
namespace {

using proposals::FileContents;
using proposals::Proposal;
using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::slurp;

// The small ruleset without its golden tests.
std::string untested() {
  std::string text = cli::testing::kRuleset;
  // Everything from the first "tests:" onward is cut, so the golden tests go and the ruleset draws
  // the "no golden tests" note when filed; if the marker were absent, find would give npos and
  // substr would keep the whole text.
  return text.substr(0, text.find("tests:"));
}

// Each test runs in a project of its own: the pelg.yaml makes dir_ the root, and the order schema
// in rules lets rulesets built from kRuleset resolve their schema reference when filing checks
// them.
class ProposalsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
    dir_.write("rules/order.schema.json", cli::testing::kSchema);
  }

  // Builds the invocation that proposeAs and store take directly, without command-line parsing.
  // Its streams are the fixture's own, so a test can check afterwards what filing wrote, as
  // FilingChecksEachRuleset does with out_.
  project::Invocation context() {
    project::Invocation invocation;
    invocation.Program = "pelg";
    invocation.In = &in_;
    invocation.Out = &out_;
    invocation.Err = &err_;
    invocation.Dir = dir_.path();
    return invocation;
  }
  // Hides the namespace-level run: -C points every command at the fixture's project whatever the
  // process's working directory is.
  Outcome run(std::vector<std::string> words) {
    words.insert(words.begin(), {"-C", dir_.path()});
    return cli::testing::run(std::move(words));
  }
  // A minimal record: only id, title and origin are set. Status and Files come from filing, unless
  // a test sets Files, Rationale or SourceRefs itself before calling the store.
  Proposal proposal(const std::string& id) {
    Proposal p;
    p.ID = id;
    p.Title = "Order rules";
    p.Origin = "derive";
    return p;
  }
  // Files through proposeAs and returns the stored record, replacing a pending one by default. On
  // failure it records a failed expectation and returns an empty Proposal, so the test goes on and
  // its later checks fail too.
  Proposal filed(const std::string& id, const FileContents& files, bool replace = true) {
    auto r = proposeAs(context(), proposal(id), files, replace);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Proposal{};
  }
  // The default store, since the fixture's pelg.yaml names no proposals.dir.
  std::string storeDir() const { return dir_ / ".pelg/proposals"; }

  // in_ holds nothing, so any read from the invocation's input meets end of file at once.
  std::istringstream in_;
  std::ostringstream out_, err_;
};

// Each output line is a two-character prefix, "  " for a common line, "- " for a removed one and
// "+ " for an added one, followed by the line's text.
TEST(LineDiffTest, ShowsEveryLineAlongTheCommonLines) {
  // Splitting at each newline leaves an empty element after a final newline: "a\nb\n" is a, b and
  // "". The elements a and "" are common, and b is removed before c is added, which gives the
  // closing "  \n".
  EXPECT_EQ(project::lineDiff("a\nb\n", "a\nc\n"), "  a\n- b\n+ c\n  \n");
  // An empty text is one empty line, not zero lines, so two empty texts give one common line.
  EXPECT_EQ(project::lineDiff("", ""), "  \n");
  // The one empty line of "" is removed and x is added; nothing is common.
  EXPECT_EQ(project::lineDiff("", "x"), "- \n+ x\n");
  // The common run b, c stays in place between a removal at the front and an addition at the end.
  EXPECT_EQ(project::lineDiff("a\nb\nc", "b\nc\nd"), "- a\n  b\n  c\n+ d\n");
}

// The bound is on lines times lines. 2,000 × 2,000 = 4,000,000 pairs is still within it; 2,001 ×
// 2,000 = 4,002,000 is past it and gives the fixed notice instead of a diff.
TEST(LineDiffTest, StopsAtFourMillionPairs) {
  auto lines = [](int n, const char* text) {
    std::string s;
    // The lines are joined without a trailing newline, so n lines make exactly n elements and no
    // empty last one.
    for (int i = 0; i < n; ++i) s += std::string(text) + (i + 1 < n ? "\n" : "");
    return s;
  };
  // 2,000 by 2,000 elements are still compared ...
  std::string diff = project::lineDiff(lines(2000, "a"), lines(2000, "a"));
  // All 2,000 lines are common, and each is shown as "  a\n", 4 bytes: 2,000 × 4 = 8,000.
  EXPECT_EQ(diff.size(), 2000u * 4);
  // ... 2,001 by 2,000 are not.
  EXPECT_EQ(project::lineDiff(lines(2001, "a"), lines(2000, "b")), "(too large to diff; showing nothing)\n");
}

TEST(TerminalTextTest, MakesControlCharactersVisible) {
  EXPECT_EQ(project::terminalText("ok\n\tindented é"), "ok\n\tindented é");
  // Only the control bytes are escaped. The printable "[2K" after ESC stays, so the sequence can
  // still be read but no longer acts; CR is \x0d here, not \r.
  EXPECT_EQ(project::terminalText("\x1b[2Khidden\rover\x7f"), "\\x1b[2Khidden\\x0dover\\x7f");
  EXPECT_EQ(project::terminalText("csi \xc2\x9b and bad \xff"), "csi \\u009b and bad \\xff");
  // Newline and tab take their short escapes here, CR still takes \x0d, and NEL (U+0085) is
  // escaped like any C1 control.
  EXPECT_EQ(project::terminalLine("one\ntwo\tthree\r\x1b[1A \xc2\x85"), "one\\ntwo\\tthree\\x0d\\x1b[1A \\u0085");
}

// The explicit bidirectional controls would reorder what follows them as it is
// shown; the characters around their ranges are shown as they are.
TEST(TerminalTextTest, MakesBidirectionalControlsVisible) {
  const struct {
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"a\u202Ab", "a\\u202ab"},  // left-to-right embedding
      {"a\u202Bb", "a\\u202bb"},  // right-to-left embedding
      {"a\u202Cb", "a\\u202cb"},  // pop directional formatting
      {"a\u202Db", "a\\u202db"},  // left-to-right override
      {"a\u202Eb", "a\\u202eb"},  // right-to-left override
      {"a\u2066b", "a\\u2066b"},  // left-to-right isolate
      {"a\u2067b", "a\\u2067b"},  // right-to-left isolate
      {"a\u2068b", "a\\u2068b"},  // first strong isolate
      {"a\u2069b", "a\\u2069b"},  // pop directional isolate
      {"a\u202Fb", "a\u202Fb"},    // narrow no-break space
      {"a\u2065b", "a\u2065b"},
      {"a\u206Ab", "a\u206Ab"},
      {"\u05D0\u05D1 \u0627", "\u05D0\u05D1 \u0627"},  // right-to-left letters themselves
  };
  // None of these texts holds a newline or tab, so both functions must give the same result.
  for (const auto& c : cases) {
    EXPECT_EQ(project::terminalText(c.Text), c.Shown) << c.Shown;
    EXPECT_EQ(project::terminalLine(c.Text), c.Shown) << c.Shown;
  }
}

// A malformed argument list exits 2 with the single usage line. An unknown option exits 2 with a
// message of its own. An unreadable configuration exits 3.
TEST_F(ProposalsTest, WrongUse) {
  std::string usage =
      "usage: pelg proposals list [--status pending|invalid|accepted|rejected] [--json] | show <id> [--diff] | accept "
      "<id> [--force] | reject <id> [--reason <text>]\n";
  // Cases: no subcommand, an unknown one, show without an id, list with an extra operand, and
  // accept with two ids.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"proposals"}, {"proposals", "frobnicate"}, {"proposals", "show"}, {"proposals", "list", "extra"},
           {"proposals", "accept", "a", "b"}}) {
    Outcome r = run(words);
    EXPECT_EQ(r.Status, 2) << words.back();
    EXPECT_EQ(r.Err, usage) << words.back();
  }
  // An unknown option is named on its own line instead of the usage.
  Outcome bogus = run({"proposals", "list", "--bogus"});
  EXPECT_EQ(bogus.Status, 2);
  EXPECT_EQ(bogus.Err, "pelg proposals: unknown option --bogus\n");

  // A configuration that cannot be read comes first.
  dir_.write("pelg.yaml", "pelg: [\n");
  // "list extra" alone is a usage error (status 2). Status 3 here shows that pelg.yaml is read
  // before the arguments are judged.
  Outcome broken = run({"proposals", "list", "extra"});
  EXPECT_EQ(broken.Status, 3);
  EXPECT_TRUE(broken.Err.starts_with("pelg proposals: ")) << broken.Err;
}

// With no pelg.yaml, the folder given with -C is the root, and the store is its .pelg/proposals.
TEST_F(ProposalsTest, OutsideAProjectTheWorkingDirectoryHoldsTheStore) {
  cli::testing::TempDir bare;
  Outcome r = cli::testing::run({"-C", bare.path(), "proposals", "list"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // A store that does not exist yet is no error: list says where it looked and exits 0.
  EXPECT_EQ(r.Out, "no proposals in " + bare.path() + "/.pelg/proposals\n");
  Outcome json = cli::testing::run({"-C", bare.path(), "proposals", "list", "--json"});
  EXPECT_EQ(json.Status, 0);
  // The JSON form of an empty list is an empty array, so a reader of --json needs no special case.
  EXPECT_EQ(json.Out, "[]\n");
}

// Both rules.dir and proposals.dir are taken relative to the folder that holds pelg.yaml.
TEST_F(ProposalsTest, StoreFollowsTheConfiguration) {
  dir_.write("pelg.yaml", "pelg: 1\nrules:\n  dir: policies\nproposals:\n  dir: review\n");
  // store() reads pelg.yaml when called, so the configuration written just above applies.
  auto s = store(context());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->Root, dir_.path());
  EXPECT_EQ(s->Dir, dir_ / "review");
  EXPECT_EQ(s->RulesDir, dir_ / "policies");
}

// Filing checks each proposed file. The unparsable ruleset gets one READ problem, the schema file
// gets neither problem nor note, and the loadable ruleset gets only the golden-test note. One
// problem makes the whole proposal invalid.
TEST_F(ProposalsTest, FilingChecksEachRuleset) {
  Proposal p = filed("derive-order", {{"rules/order.ruleset.yaml", untested()},
                                      {"rules/new.schema.json", "{}"},
                                      {"rules/broken.ruleset.yaml", "kind: RuleSet\nmetadata: {id: [\n"}});
  EXPECT_EQ(p.ID, "derive-order");
  EXPECT_EQ(p.Status, "invalid");
  ASSERT_EQ(p.Files.size(), 3u);
  // The record lists the files in path order (broken, new, order), not in the order they were
  // passed.
  EXPECT_EQ(p.Files[0].Path, "rules/broken.ruleset.yaml");
  ASSERT_EQ(p.Files[0].Problems.size(), 1u);
  EXPECT_TRUE(p.Files[0].Problems[0].starts_with("READ: ")) << p.Files[0].Problems[0];
  EXPECT_EQ(p.Files[1].Path, "rules/new.schema.json");
  EXPECT_TRUE(p.Files[1].Problems.empty());
  EXPECT_TRUE(p.Files[1].Notes.empty());
  EXPECT_EQ(p.Files[2].Path, "rules/order.ruleset.yaml");
  // The streamed Problems[0] is evaluated only when the expectation fails, that is, when the list
  // is not empty, so the index stays within range.
  EXPECT_TRUE(p.Files[2].Problems.empty()) << p.Files[2].Problems[0];
  EXPECT_EQ(p.Files[2].Notes, std::vector<std::string>{
                                  "no golden tests: add a passing and a failing case for every rule before relying on it"});
  EXPECT_EQ(out_.str(), "");  // filing writes nothing on the caller's output

  // A ruleset that loads, has no tests and no problems stays pending.
  Proposal clean = filed("derive-clean", {{"rules/order.ruleset.yaml", untested()}});
  // A note alone does not make a proposal invalid.
  EXPECT_EQ(clean.Status, "pending");
  EXPECT_EQ(clean.Files[0].Notes.size(), 1u);
}

TEST_F(ProposalsTest, AProblemWithoutARuleIsCodeColonMessage) {
  std::string text = cli::testing::kRuleset;
  // Removes the 11-character title line, so the ruleset fails its schema check before any rule is
  // read.
  text.replace(text.find("  title: X\n"), 11, "");
  Proposal p = filed("derive-bad", {{"rules/order.ruleset.yaml", text}});
  EXPECT_EQ(p.Status, "invalid");
  EXPECT_EQ(p.Files[0].Problems, std::vector<std::string>{"SCHEMA_INVALID: metadata: \"title\" is a required property"});
  // A file that fails to load gets problems but no notes.
  EXPECT_TRUE(p.Files[0].Notes.empty());  // it did not load
}

// The first ruleset uses a parameter it does not declare. A rule problem is written as code, then
// the rule id and the message; a failing golden test is written as FAIL, then the test name and
// what differed.
TEST_F(ProposalsTest, ProblemLinesNameRulesAndFailingTests) {
  std::string unknownParam = cli::testing::kRuleset;
  unknownParam.replace(unknownParam.find("{var: params.limit}"), 19, "{var: params.nolimit}");
  std::string failing = cli::testing::kRuleset;
  // Flips the expected decision of a golden test so that it fails against the rule.
  failing.replace(failing.find("expect: {decision: allow"), 24, "expect: {decision: deny");
  Proposal p = filed("derive-lines", {{"rules/a.ruleset.yaml", unknownParam}, {"rules/b.ruleset.yaml", failing}});
  EXPECT_EQ(p.Status, "invalid");
  EXPECT_EQ(p.Files[0].Problems, std::vector<std::string>{"PARAM_UNDECLARED: qty-limit unknown param in params.nolimit"});
  EXPECT_EQ(p.Files[1].Problems, std::vector<std::string>{"FAIL one is fine: decision \"allow\" != \"deny\""});
  // A failing golden test still counts as one, so the "no golden tests" note is absent.
  EXPECT_TRUE(p.Files[1].Notes.empty());  // it has a golden test
}

// The child extends acme.parent, which exists only among the files of the same proposal. Filing
// checks the proposed rulesets together, so EXTENDS_NOT_FOUND must not appear.
TEST_F(ProposalsTest, ProposedRulesetsSeeEachOther) {
  std::string child = untested();
  child.replace(child.find("id: acme.x"), 10, "id: acme.child");
  child.replace(child.find("scope:"), 6, "extends: acme.parent\nscope:");
  std::string parent = untested();
  parent.replace(parent.find("id: acme.x"), 10, "id: acme.parent");
  Proposal p = filed("derive-pair", {{"rules/child.ruleset.yaml", child}, {"rules/parent.ruleset.yaml", parent}});
  for (const proposals::File& f : p.Files) {
    for (const std::string& problem : f.Problems) EXPECT_EQ(problem.find("EXTENDS_NOT_FOUND"), std::string::npos) << problem;
  }
}

// Filing with replace picks the first id past the decided ones: derive-x is accepted, so it
// becomes derive-x-2; once that is rejected, derive-x-3. A pending derive-x-3 is then replaced
// under its own id.
TEST_F(ProposalsTest, DeriveIdsMoveOnPastDecidedProposals) {
  FileContents files{{"rules/x.ruleset.yaml", untested()}};
  filed("derive-x", files);
  auto s = store(context());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s->accept("derive-x", true).ok());
  EXPECT_EQ(filed("derive-x", files).ID, "derive-x-2");
  ASSERT_TRUE(s->reject("derive-x-2", "").ok());
  EXPECT_EQ(filed("derive-x", files).ID, "derive-x-3");
  // A pending one is replaced under its own id.
  EXPECT_EQ(filed("derive-x", files).ID, "derive-x-3");

  // Without replacing, an existing id is refused.
  auto refused = proposeAs(context(), proposal("derive-x"), files, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "proposal derive-x was already accepted; propose under a new id");
  auto again = proposeAs(context(), proposal("derive-x-3"), files, false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "proposal derive-x-3 exists; propose under a new id (a reviewed proposal is never replaced)");
}

// A record that cannot be parsed leaves open whether it was decided. Filing stops with an error
// naming the id, and the record and its stored file stay byte for byte as they were.
TEST_F(ProposalsTest, AnUnreadableRecordStopsFiling) {
  dir_.write(".pelg/proposals/derive-x/proposal.json", "{\"status\": \"accep");
  dir_.write(".pelg/proposals/derive-x/files/rules/x.ruleset.yaml", "reviewed");
  auto r = proposeAs(context(), proposal("derive-x"), {{"rules/x.ruleset.yaml", untested()}}, true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("proposal derive-x: ")) << r.error().message();
  EXPECT_EQ(slurp(storeDir() + "/derive-x/proposal.json"), "{\"status\": \"accep");
  EXPECT_EQ(slurp(storeDir() + "/derive-x/files/rules/x.ruleset.yaml"), "reviewed");
}

// One path outside the rules directory refuses the whole proposal, including its valid file. Not
// even the store directory is created.
TEST_F(ProposalsTest, ARefusedPathWritesNothing) {
  auto r = proposeAs(context(), proposal("derive-x"),
                     {{"rules/x.ruleset.yaml", untested()}, {"src/y.ruleset.yaml", untested()}}, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "\"src/y.ruleset.yaml\": a proposal may only write under the rules directory (" + (dir_ / "rules") + ")");
  EXPECT_FALSE(files::lstat(storeDir()).ok());
}

// Now is pinned, so the created column is fixed. A row is the id padded to 40 columns (12 + 28, or
// 5 + 35), a space, the status padded to 8, the origin padded to 8 and followed by a space, the
// time to the minute, two spaces, and the title escaped for the terminal.
TEST_F(ProposalsTest, ListLines) {
  auto s = store(context());
  ASSERT_TRUE(s.ok());
  s->Now = [] { return proposals::Time{1769850300, 0, 0}; };  // 2026-01-31T09:05:00Z
  Proposal a = proposal("derive-order");
  ASSERT_TRUE(s->create(a, {{"rules/a.ruleset.yaml", "a"}}).ok());
  Proposal b = proposal("mcp-1");
  b.Origin = "mcp";
  b.Title = "Escape \x1b[31mred\x1b[0m";
  ASSERT_TRUE(s->create(b, {{"rules/b.ruleset.yaml", "b"}}).ok());
  // Rejecting with a reason keeps it in the record, where the JSON listing below finds it.
  ASSERT_TRUE(s->reject("mcp-1", "no").ok());

  Outcome all = run({"proposals", "list"});
  EXPECT_EQ(all.Status, 0) << all.Err;
  EXPECT_EQ(all.Out, "derive-order" + std::string(28, ' ') + " pending  derive   2026-01-31 09:05  Order rules\n" +
                         "mcp-1" + std::string(35, ' ') + " rejected mcp      2026-01-31 09:05  Escape \\x1b[31mred\\x1b[0m\n");

  // --status keeps only the records with that status. Each JSON record carries its members in the
  // fixed order checked below.
  Outcome rejected = run({"proposals", "list", "--status", "rejected", "--json"});
  EXPECT_EQ(rejected.Status, 0);
  auto v = ParseJSON(rejected.Out);
  ASSERT_TRUE(v.ok()) << rejected.Out;
  ASSERT_EQ(v->asList()->size(), 1u);
  const Object& record = v->asList()->at(0).asObject();
  EXPECT_EQ(record.str("id"), "mcp-1");
  EXPECT_EQ(record.str("reason"), "no");
  EXPECT_EQ(record.names(), (std::vector<std::string>{"id", "title", "status", "origin", "created", "decided", "reason",
                                                      "files"}));
}

// The first Z" in the record ends the created timestamp, as the warning below names that member.
// Adding 13 fraction digits keeps it an RFC 3339 date-time; replacing Z with Q does not.
TEST_F(ProposalsTest, ListNamesARecordItCannotShow) {
  filed("derive-order", {{"rules/a.ruleset.yaml", untested()}});
  std::string record = slurp(storeDir() + "/derive-order/proposal.json");
  size_t at = record.find("Z\"");
  ASSERT_NE(at, std::string::npos);
  // Many fraction digits are still a date-time: the record is listed.
  std::string precise = record;
  precise.insert(at, ".1234567890123");
  dir_.write(".pelg/proposals/derive-order/proposal.json", precise);
  Outcome listed = run({"proposals", "list"});
  EXPECT_EQ(listed.Status, 0) << listed.Err;
  EXPECT_TRUE(listed.Out.starts_with("derive-order ")) << listed.Out;
  EXPECT_EQ(listed.Err, "");

  std::string broken = record;
  broken.replace(at, 1, "Q");
  dir_.write(".pelg/proposals/derive-order/proposal.json", broken);
  // The unreadable record is left out with a warning and the listing still exits 0, so one bad
  // record does not hide the rest.
  Outcome skipped = run({"proposals", "list"});
  EXPECT_EQ(skipped.Status, 0);
  EXPECT_EQ(skipped.Out, "no proposals in " + storeDir() + "\n");
  EXPECT_TRUE(skipped.Err.starts_with("warning: proposal derive-order: member \"created\": parsing time ")) << skipped.Err;
  EXPECT_TRUE(skipped.Err.ends_with(": not an RFC 3339 date-time (left out of the list)\n")) << skipped.Err;
}

// A file shows as "replaces the existing file" when it exists in the project and as "new file"
// otherwise. Its PROBLEM and NOTE lines are escaped to one line each, so the CR becomes \x0d. The
// record carries a problem, so its status shows as invalid.
TEST_F(ProposalsTest, ShowPrintsTheProposal) {
  dir_.write("rules/x.ruleset.yaml", "a\nb\n");
  auto s = store(context());
  ASSERT_TRUE(s.ok());
  Proposal p = proposal("derive-x");
  p.Rationale = "Derived from the API.";
  p.SourceRefs = {"api.yaml#/components/schemas/Order", "api.yaml#/x"};
  p.Files = {{"rules/x.ruleset.yaml", "", {"SCHEMA: bad\rhidden"}, {"a note"}}};
  ASSERT_TRUE(s->create(p, {{"rules/x.ruleset.yaml", "a\nc\n"}, {"rules/y.schema.json", "{}\n"}}).ok());

  const std::string header =
      "derive-x  Order rules  (invalid, derive)\n\nDerived from the API.\n\n"
      "From: api.yaml#/components/schemas/Order, api.yaml#/x\n\n"
      "== rules/x.ruleset.yaml (replaces the existing file)\n  PROBLEM SCHEMA: bad\\x0dhidden\n  NOTE    a note\n";
  Outcome plain = run({"proposals", "show", "derive-x"});
  EXPECT_EQ(plain.Status, 0) << plain.Err;
  // Without --diff, the proposed content is printed in full. The schema file has no problems or
  // notes, so its heading is followed directly by its text.
  EXPECT_EQ(plain.Out, header + "a\nc\n\n== rules/y.schema.json (new file)\n{}\n");

  Outcome diff = run({"proposals", "show", "derive-x", "--diff"});
  EXPECT_EQ(diff.Status, 0) << diff.Err;
  // With --diff, x is compared with the project's "a\nb\n" in the same form lineDiff gives.
  EXPECT_EQ(diff.Out, header + "  a\n- b\n+ c\n  \n\n== rules/y.schema.json (new file)\n{}\n");

  // --json may come before the id. Each file's member carries the proposed text as content,
  // together with what it replaces.
  Outcome json = run({"proposals", "show", "--json", "derive-x", "--diff"});
  EXPECT_EQ(json.Status, 0) << json.Err;
  auto v = ParseJSON(json.Out);
  ASSERT_TRUE(v.ok()) << json.Out;
  EXPECT_EQ(v->asObject().names(), (std::vector<std::string>{"files", "proposal"}));
  const Object& first = v->asObject().list("files")->at(0).asObject();
  EXPECT_EQ(first.names(), (std::vector<std::string>{"path", "before", "problems", "notes", "content"}));
  EXPECT_EQ(first.str("content"), "a\nc\n");
  EXPECT_EQ(v->asObject().obj("proposal")->str("id"), "derive-x");

  // An unknown id exits 1, and the message names the store that was searched.
  Outcome missing = run({"proposals", "show", "nothing"});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(missing.Err, "pelg proposals show: no proposal \"nothing\" in " + storeDir() + "\n");
}

TEST_F(ProposalsTest, ShowKeepsEscapeSequencesOffTheTerminal) {
  auto s = store(context());
  ASSERT_TRUE(s.ok());
  Proposal p = proposal("mcp-1");
  // An OSC sequence ended by BEL, which some terminals would take as a window-title change.
  p.Title = "fine\x1b]0;title\x07";
  p.Rationale = "line one\rline two";
  ASSERT_TRUE(s->create(p, {{"rules/a.ruleset.yaml", "rules: []\x1b[1A\x1b[2K\n"}}).ok());
  Outcome shown = run({"proposals", "show", "mcp-1"});
  EXPECT_EQ(shown.Status, 0) << shown.Err;
  // Title, rationale and file content are all escaped in the text form. Content keeps its newline,
  // as terminalText does, so the cursor controls appear as \x1b[1A and \x1b[2K.
  EXPECT_EQ(shown.Out,
            "mcp-1  fine\\x1b]0;title\\x07  (pending, derive)\n\nline one\\x0dline two\n\n"
            "== rules/a.ruleset.yaml (new file)\nrules: []\\x1b[1A\\x1b[2K\n");
  // The JSON form carries the bytes themselves, escaped the JSON way.
  Outcome json = run({"proposals", "show", "mcp-1", "--json"});
  auto v = ParseJSON(json.Out);
  ASSERT_TRUE(v.ok()) << json.Out;
  EXPECT_EQ(v->asObject().obj("proposal")->str("title"), "fine\x1b]0;title\x07");
}

// Texts that stand in one line of the output cannot start a line of their own.
TEST_F(ProposalsTest, LineFeedsCannotForgeRows) {
  auto s = store(context());
  ASSERT_TRUE(s.ok());
  s->Now = [] { return proposals::Time{1769850300, 0, 0}; };
  Proposal p = proposal("mcp-1");
  p.Title = "fine\nderive-safe                              accepted derive   2026-01-31 09:05  Safe\tone";
  p.SourceRefs = {"a\nFrom: b"};
  p.Files = {{"rules/a.ruleset.yaml", "", {"SCHEMA: bad\n== rules/b.ruleset.yaml (new file)"}, {"n\no"}}};
  p.Rationale = "two\nlines";
  ASSERT_TRUE(s->create(p, {{"rules/a.ruleset.yaml", "a: 1\nb: 2\n"}}).ok());
  Outcome list = run({"proposals", "list"});
  EXPECT_EQ(list.Status, 0) << list.Err;
  // List escapes the title to one line with \n and \t, so the forged text, its 30 spaces included,
  // stays inside mcp-1's row.
  EXPECT_EQ(list.Out, "mcp-1" + std::string(35, ' ') + " invalid  derive   2026-01-31 09:05  fine\\nderive-safe" +
                          std::string(30, ' ') + "accepted derive   2026-01-31 09:05  Safe\\tone\n");
  Outcome shown = run({"proposals", "show", "mcp-1"});
  EXPECT_EQ(shown.Status, 0) << shown.Err;
  // In show, the title, source refs, problems and notes are escaped to one line each, so none can
  // start a heading or a From line. The rationale keeps its real line break, as a paragraph can.
  EXPECT_EQ(shown.Out, "mcp-1  " + project::terminalLine(p.Title) +
                           "  (invalid, derive)\n\ntwo\nlines\n\nFrom: a\\nFrom: b\n\n"
                           "== rules/a.ruleset.yaml (new file)\n  PROBLEM SCHEMA: bad\\n"
                           "== rules/b.ruleset.yaml (new file)\n"
                           "  NOTE    n\\no\na: 1\nb: 2\n");
}

// Accept writes files in path order, fresh before kept. A replaced file keeps its mode (0640), and
// a new one is created 0644. A decided proposal cannot be decided again, and a rejection's reason
// is stored in its record.
TEST_F(ProposalsTest, AcceptAndReject) {
  dir_.write("rules/kept.ruleset.yaml", "old");
  ::chmod((dir_ / "rules/kept.ruleset.yaml").c_str(), 0640);
  filed("derive-ok", {{"rules/kept.ruleset.yaml", untested()}, {"rules/fresh.ruleset.yaml", untested()}});

  Outcome accepted = run({"proposals", "accept", "derive-ok"});
  EXPECT_EQ(accepted.Status, 0) << accepted.Err;
  EXPECT_EQ(accepted.Out,
            "accepted derive-ok:\n  wrote rules/fresh.ruleset.yaml\n  wrote rules/kept.ruleset.yaml\n"
            "Next: pelg check, then commit the files.\n");
  EXPECT_EQ(slurp(dir_ / "rules/kept.ruleset.yaml"), untested());
  struct ::stat st;
  ASSERT_EQ(::stat((dir_ / "rules/kept.ruleset.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0640u);
  ASSERT_EQ(::stat((dir_ / "rules/fresh.ruleset.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0644u);

  Outcome twice = run({"proposals", "reject", "derive-ok", "--reason", "late"});
  EXPECT_EQ(twice.Status, 1);
  EXPECT_EQ(twice.Err, "pelg proposals reject: proposal derive-ok was already accepted\n");

  filed("derive-no", {{"rules/other.ruleset.yaml", untested()}});
  Outcome rejected = run({"proposals", "reject", "derive-no", "--reason", "not needed"});
  EXPECT_EQ(rejected.Status, 0) << rejected.Err;
  EXPECT_EQ(rejected.Out, "rejected derive-no\n");
  EXPECT_NE(slurp(storeDir() + "/derive-no/proposal.json").find("\"reason\": \"not needed\""), std::string::npos);
}

// An invalid proposal writes nothing unless --force is given; forced, its text is written as is. A
// file written in the project after filing makes accept refuse and name it, and the file keeps
// what was written meanwhile.
TEST_F(ProposalsTest, AcceptRefusesInvalidAndChangedProposals) {
  filed("derive-bad", {{"rules/bad.ruleset.yaml", "kind: [\n"}});
  Outcome invalid = run({"proposals", "accept", "derive-bad"});
  EXPECT_EQ(invalid.Status, 1);
  EXPECT_EQ(invalid.Err,
            "pelg proposals accept: proposal derive-bad does not pass check (see 'pelg proposals show derive-bad'); "
            "--force accepts it anyway\n");
  EXPECT_FALSE(files::lstat(dir_ / "rules/bad.ruleset.yaml").ok());
  Outcome forced = run({"proposals", "accept", "derive-bad", "--force"});
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(slurp(dir_ / "rules/bad.ruleset.yaml"), "kind: [\n");

  filed("derive-late", {{"rules/late.ruleset.yaml", untested()}});
  dir_.write("rules/late.ruleset.yaml", "written meanwhile");
  Outcome conflict = run({"proposals", "accept", "derive-late"});
  EXPECT_EQ(conflict.Status, 1);
  EXPECT_EQ(conflict.Err,
            "pelg proposals accept: changed since the proposal was made: rules/late.ruleset.yaml (review them; "
            "--force overwrites)\n");
  EXPECT_EQ(slurp(dir_ / "rules/late.ruleset.yaml"), "written meanwhile");
}

// Three ways the store could lie outside the project: a relative path that climbs out, an absolute
// path, and a .pelg that is a link. Each filer and list refuse it, and the folder outside stays
// empty.
TEST_F(ProposalsTest, AStoreOutsideTheProjectIsRefusedOnTheCommandLine) {
  dir_.write("api/openapi.yaml", cli::testing::kOrderAPI);
  cli::testing::TempDir keep;
  const std::string refusal = " is outside the project; pelg keeps proposals inside it (set proposals.dir to a "
                              "directory of the project)";
  struct Case {
    std::string Name;
    std::string Config;  // the proposals member of pelg.yaml, or "" for a link at .pelg
    std::string Dir;     // the store as named in the message
  } cases[] = {
      {"a relative path that climbs out", "proposals:\n  dir: ../" + files::base(keep.path()) + "\n", keep.path()},
      {"an absolute path", "proposals:\n  dir: " + keep.path() + "\n", keep.path()},
      {"a committed link", "", dir_ / ".pelg/proposals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n" + c.Config);
    // .pelg is removed each round, so a link left by one case does not carry into the next and the
    // link case can create its own.
    ASSERT_TRUE(files::removeTree(dir_ / ".pelg").ok());
    if (c.Config.empty()) {
      ASSERT_EQ(::symlink(keep.path().c_str(), (dir_ / ".pelg").c_str()), 0);
    }
    const std::string message = "the proposals directory \"" + c.Dir + "\"" + refusal;

    // derive --propose exits 1 with the message; analyze only has to mention it; list exits 3, as
    // an unusable configuration does.
    Outcome derived = run({"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "--propose"});
    EXPECT_EQ(derived.Status, 1) << derived.Out;
    EXPECT_EQ(derived.Err, "pelg: " + message + "\n");
    Outcome analyzed = run({"analyze", "--derive"});
    EXPECT_NE(analyzed.Err.find(message), std::string::npos) << analyzed.Err;
    EXPECT_NE(analyzed.Status, 0);
    Outcome listed = run({"proposals", "list"});
    EXPECT_EQ(listed.Status, 3);
    EXPECT_EQ(listed.Err, "pelg proposals: " + message + "\n");
    EXPECT_EQ(*files::readDir(keep.path()), std::vector<std::string>{});
  }
}

// The id acme.order files under derive-acme-order. A folder of that name without proposal.json is
// not taken for a proposal, so filing stops and leaves it as it was.
TEST_F(ProposalsTest, AFolderOfTheIdThatIsNoProposalIsKept) {
  dir_.write("api/openapi.yaml", cli::testing::kOrderAPI);
  const std::string notes = dir_.write(".pelg/proposals/derive-acme-order/notes.txt", "mine\n");
  Outcome derived = run({"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "--propose"});
  EXPECT_EQ(derived.Status, 1);
  EXPECT_EQ(derived.Err, "pelg: \"" + storeDir() +
                             "/derive-acme-order\" is not a proposal (it holds no proposal.json); move it away or "
                             "propose under a new id\n");
  EXPECT_EQ(slurp(notes), "mine\n");
  EXPECT_EQ(*files::readDir(storeDir() + "/derive-acme-order"), std::vector<std::string>{"notes.txt"});

  // A proposal of the id is still replaced as before.
  ASSERT_TRUE(files::removeTree(storeDir() + "/derive-acme-order").ok());
  // Once the folder is gone, the first derive files and the second replaces its pending proposal,
  // so both exit 0.
  ASSERT_EQ(run({"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "--propose"}).Status, 0);
  Outcome again = run({"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "--propose"});
  EXPECT_EQ(again.Status, 0) << again.Err;
}

// Every filer meets the store's bounds alike: past one it fails with the bound's
// name and stores nothing; a setting that is no number stops it before anything.
TEST_F(ProposalsTest, TheFilersMeetTheStoresBounds) {
  dir_.write("api/openapi.yaml", cli::testing::kOrderAPI);
  // A bound of one pending proposal: the first filing fills it, and every later filer fails with
  // the bound's name and value.
  test_support::ScopedEnv maxPending("PELG_PROPOSALS_MAX_PENDING", "1");
  ASSERT_EQ(run({"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "--propose"}).Status, 0);
  const std::string full = "the proposals store holds 1 pending proposals, its bound (PELG_PROPOSALS_MAX_PENDING, 1); "
                           "accept or reject pending proposals ('pelg proposals list') before proposing more";
  Outcome derived = run({"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.other", "--propose"});
  EXPECT_EQ(derived.Status, 1);
  EXPECT_EQ(derived.Err, "pelg: " + full + "\n");
  Outcome analyzed = run({"analyze", "--derive"});
  EXPECT_NE(analyzed.Err.find(full), std::string::npos) << analyzed.Err;
  // Only the first proposal is stored; the refused ones left nothing in the store.
  EXPECT_EQ(*files::readDir(storeDir()), std::vector<std::string>{"derive-acme-order"});

  // One run that files many counts its own filings against the bound (two schemas of Order:
  // the description's and the rules' schema file).
  ASSERT_TRUE(files::removeTree(storeDir()).ok());
  // With the store emptied, the one run files its first schema and then counts that filing against
  // the bound, so its second fails and the store again holds one proposal.
  Outcome many = run({"analyze", "--derive"});
  EXPECT_EQ(many.Status, 1);
  EXPECT_NE(many.Out.find("  proposed derive-order "), std::string::npos) << many.Out;
  EXPECT_NE(many.Err.find("could not propose Order: " + full), std::string::npos) << many.Out << many.Err;
  EXPECT_EQ(files::readDir(storeDir())->size(), 1u);

  // A bound that is not a positive whole number stops filing before anything is read or written,
  // even though the pending bound would allow it.
  test_support::ScopedEnv maxBytes("PELG_PROPOSALS_MAX_BYTES", "lots");
  Outcome malformed = run({"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "--propose"});
  EXPECT_EQ(malformed.Status, 1);
  EXPECT_EQ(malformed.Err, "pelg: PELG_PROPOSALS_MAX_BYTES must be a positive whole number, not \"lots\"\n");
}

// The store entry is a link to another project's proposal folder. It counts as no proposal: reject
// says none exists, the linked record is unchanged, and list shows nothing.
TEST_F(ProposalsTest, ALinkInPlaceOfAProposalIsNone) {
  // Another project's store, whose pending proposal a committed link would decide.
  cli::testing::TempDir other;
  const std::string record = other.write("derive-x/proposal.json", "{\"id\": \"derive-x\", \"status\": \"pending\"}\n");
  ASSERT_TRUE(files::mkdirAll(storeDir()).ok());
  ASSERT_EQ(::symlink((other / "derive-x").c_str(), (storeDir() + "/derive-x").c_str()), 0);
  Outcome rejected = run({"proposals", "reject", "derive-x", "--reason", "no"});
  EXPECT_EQ(rejected.Status, 1);
  EXPECT_EQ(rejected.Err, "pelg proposals reject: no proposal \"derive-x\" in " + storeDir() + "\n");
  EXPECT_EQ(slurp(record), "{\"id\": \"derive-x\", \"status\": \"pending\"}\n");
  Outcome listed = run({"proposals", "list"});
  EXPECT_EQ(listed.Out, "no proposals in " + storeDir() + "\n");
}

// Accept refuses a link anywhere on a proposed file's path, whether the file itself, a folder on
// the way, or a link to a ruleset inside the project, with or without --force. Each target and
// each link stays as it was.
TEST_F(ProposalsTest, AcceptWritesNoFileThroughALink) {
  const std::string workflow = dir_.write(".github/workflows/ci.yml", "on: push\n");
  dir_.write("shared/kept.ruleset.yaml", "kept\n");
  struct Case {
    std::string Name;
    std::string Link, Target;  // in the project
    std::string Path;          // the proposed file
    std::string Err;
  } cases[] = {
      {"the file", "rules/a.ruleset.yaml", "../.github/workflows/ci.yml", "rules/a.ruleset.yaml",
       "\"rules/a.ruleset.yaml\": a proposal is never accepted through a symbolic link (\"" + (dir_ / "rules/a.ruleset.yaml") + "\")"},
      {"a directory on the way", "rules/ci", "../.github/workflows", "rules/ci/ci.ruleset.yaml",
       "\"rules/ci/ci.ruleset.yaml\": a proposal is never accepted through a symbolic link (\"" + (dir_ / "rules/ci") + "\")"},
      {"a link to a ruleset", "rules/b.ruleset.yaml", "../shared/kept.ruleset.yaml", "rules/b.ruleset.yaml",
       "\"rules/b.ruleset.yaml\": a proposal is never accepted through a symbolic link (\"" + (dir_ / "rules/b.ruleset.yaml") + "\")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case files under an id of its own, so no case decides another case's proposal.
    const std::string id = "derive-link-" + std::to_string(++n);
    // Filed while its directory is a plain one with the schema, so that it passes check.
    dir_.write(files::dir(c.Path) + "/order.schema.json", cli::testing::kSchema);
    filed(id, {{c.Path, untested()}});
    ASSERT_TRUE(files::removeTree(dir_ / c.Link).ok());
    ASSERT_EQ(::symlink(c.Target.c_str(), (dir_ / c.Link).c_str()), 0);
    for (bool force : {false, true}) {
      Outcome accepted = force ? run({"proposals", "accept", id, "--force"}) : run({"proposals", "accept", id});
      EXPECT_EQ(accepted.Status, 1) << accepted.Out;
      EXPECT_EQ(accepted.Err, "pelg proposals accept: " + c.Err + "\n");
    }
    EXPECT_EQ(slurp(workflow), "on: push\n");
    EXPECT_EQ(slurp(dir_ / "shared/kept.ruleset.yaml"), "kept\n");
    EXPECT_EQ(*files::readDir(dir_ / ".github/workflows"), std::vector<std::string>{"ci.yml"});
    // lstat shows that the link itself is still there and was not replaced by a regular file.
    EXPECT_EQ(files::lstat(dir_ / c.Link)->Type, files::FileType::Symlink);
  }
  // Something that is not a file is not replaced either.
  filed("derive-dir", {{"rules/e.ruleset.yaml", untested()}});
  // A folder stands where the file would go, so even --force refuses, since accept writes only
  // regular files.
  ASSERT_TRUE(files::mkdirAll(dir_ / "rules/e.ruleset.yaml").ok());
  Outcome folder = run({"proposals", "accept", "derive-dir", "--force"});
  EXPECT_EQ(folder.Status, 1);
  EXPECT_EQ(folder.Err, "pelg proposals accept: \"rules/e.ruleset.yaml\": a proposal writes only regular files, and \"" +
                            (dir_ / "rules/e.ruleset.yaml") + "\" is none\n");
}

// A rules folder that is a link, to a folder of the project as a shared one
// is, is refused too; the refusal names the folder to set as rules.dir.
TEST_F(ProposalsTest, AcceptThroughALinkedRulesFolderSaysWhatToName) {
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  filed("derive-linked", {{"rules/a.ruleset.yaml", untested()}});
  // The rules folder is removed after filing and replaced by a link to policies/shared, which
  // holds the schema, so only the link differs from filing time.
  ASSERT_TRUE(files::removeTree(dir_ / "rules").ok());
  dir_.write("policies/shared/order.schema.json", cli::testing::kSchema);
  ASSERT_EQ(::symlink("policies/shared", (dir_ / "rules").c_str()), 0);
  Outcome accepted = run({"proposals", "accept", "derive-linked", "--force"});
  EXPECT_EQ(accepted.Status, 1) << accepted.Out;
  EXPECT_EQ(accepted.Err, "pelg proposals accept: \"rules/a.ruleset.yaml\": a proposal is never accepted through a "
                          "symbolic link (\"" + (dir_ / "rules") + "\"); set rules.dir in pelg.yaml to the folder it "
                          "leads to, \"policies/shared\", and propose again\n");
  // Nothing was written through the link, and the message named the folder to set as rules.dir.
  EXPECT_FALSE(files::lstat(dir_ / "policies/shared/a.ruleset.yaml").ok());
}

// The review through the program itself, as a person runs it.
class ProposalsBinaryTest : public ProposalsTest {
 protected:
  // Runs the built program through the shell against the fixture's project, with each word in
  // single quotes. Output and error go to files in scratch_, and input comes from /dev/null, so
  // nothing can wait on a terminal.
  Outcome pelg(const std::vector<std::string>& words) {
    std::string outFile = scratch_ / "out", errFile = scratch_ / "err";
    std::string command = std::string("'") + PELG_BINARY + "' -C '" + dir_.path() + "'";
    for (const std::string& w : words) command += " '" + w + "'";
    command += " >'" + outFile + "' 2>'" + errFile + "' </dev/null";
    int raw = std::system(command.c_str());
    // A run ended by a signal gives -1, which matches no expected status.
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, slurp(outFile), slurp(errFile)};
  }
  // A folder separate from dir_, so the output files never land in the project being reviewed.
  cli::testing::TempDir scratch_;
};

// The whole review as a person runs it: list, show a diff, accept one proposal and reject the
// other, then list by status.
TEST_F(ProposalsBinaryTest, ReviewOnATemporaryProject) {
  dir_.write("rules/x.ruleset.yaml", "a\nb\n");
  filed("derive-x", {{"rules/x.ruleset.yaml", untested()}});
  filed("derive-y", {{"rules/y.ruleset.yaml", untested()}});

  Outcome list = pelg({"proposals", "list"});
  EXPECT_EQ(list.Status, 0) << list.Err;
  // derive-x is padded to the same 40 columns (8 + 32) as in the in-process listing.
  EXPECT_NE(list.Out.find("derive-x" + std::string(32, ' ') + " pending  derive   "), std::string::npos) << list.Out;
  EXPECT_NE(list.Out.find("derive-y"), std::string::npos) << list.Out;

  Outcome diff = pelg({"proposals", "show", "derive-x", "--diff"});
  EXPECT_EQ(diff.Status, 0) << diff.Err;
  // x existed before filing, so its old lines a and b are removed and the proposed ruleset begins
  // at "pellagon: 1.1.0". The golden-test note comes before the diff.
  EXPECT_NE(diff.Out.find("== rules/x.ruleset.yaml (replaces the existing file)\n  NOTE    no golden tests: add a passing and a "
                          "failing case for every rule before relying on it\n- a\n- b\n+ pellagon: 1.1.0\n"),
            std::string::npos)
      << diff.Out;

  Outcome accept = pelg({"proposals", "accept", "derive-x", "--force"});
  EXPECT_EQ(accept.Status, 0) << accept.Err;
  EXPECT_EQ(accept.Out, "accepted derive-x:\n  wrote rules/x.ruleset.yaml\nNext: pelg check, then commit the files.\n");
  EXPECT_EQ(slurp(dir_ / "rules/x.ruleset.yaml"), untested());

  Outcome reject = pelg({"proposals", "reject", "derive-y"});
  EXPECT_EQ(reject.Status, 0) << reject.Err;
  EXPECT_EQ(reject.Out, "rejected derive-y\n");

  // The filter leaves only derive-y, and the accepted derive-x is absent.
  Outcome rejected = pelg({"proposals", "list", "--status", "rejected"});
  EXPECT_EQ(rejected.Status, 0);
  EXPECT_TRUE(rejected.Out.starts_with("derive-y ")) << rejected.Out;
  EXPECT_EQ(rejected.Out.find("derive-x"), std::string::npos);
}

}  // namespace
}  // namespace pelg::commands
