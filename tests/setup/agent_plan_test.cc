/*
 * Checks the helpers that build the agent setup plan, then the portable plan itself. The helpers
 * covered are placing a marked block into a text file, splitting front matter, quoting for YAML
 * and TOML, choosing skills per stack, splitting tool lists, reading command and role templates,
 * and expanding placeholders. The PortablePlan fixture calls agentFiles on the temporary folder
 * from CommandTest. It then inspects the returned AgentPlan: its Files in order, the Always set,
 * Problems and Legacy. Tests write files into dir_ before planning, since what agentFiles reads
 * from that folder decides which files the plan holds and what they contain.
 */
#include "setup/agent_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/assets.h"
#include "command_support.h"
#include "project/split_list.h"

namespace pelg::setup {
namespace {

using cli::testing::CommandTest;
using cli::testing::slurp;

// Copies of the marker constants as std::string, so the cases below can join them with other text
// using +.
const std::string kBegin(blockBegin);
const std::string kEnd(blockEnd);

// The shape upsertBlock is expected to write: the begin marker, the body and the end marker, each
// on its own LF-ended line. For example, block("B") is kBegin, then a line break, then B, then a
// line break, then kEnd and a final line break.
std::string block(const std::string& body) { return kBegin + "\n" + body + "\n" + kEnd + "\n"; }

// The start of text, as long as want.
std::string head(const std::string& text, const std::string& want) { return text.substr(0, want.size()); }

// Each case runs upsertBlock twice. The first result must equal Want, and feeding that result back
// must return it unchanged. The body is passed as "B" with two trailing line breaks yet lands as a
// single line "B", so trailing line breaks of the body are trimmed before placing.
TEST(UpsertBlock, PlacesTheBlockAndKeepsTheRest) {
  struct Case {
    const char* Name;
    std::string Existing;
    std::string Want;
  };
  // Empty or white-space-only text becomes a heading made from the file name plus the block. Other
  // text is kept and the block follows one blank line, whether or not the text already ends in a
  // line break. An existing block is replaced in place. A missing line break after the end marker,
  // or text glued to it, still yields a block that ends in a line break before the rest. When the
  // input uses CR LF, the new block and its separators use CR LF too.
  const Case cases[] = {
      {"empty", "", "# AGENTS.md\n\n" + block("B")},
      {"only white space", " \n\t\n", "# AGENTS.md\n\n" + block("B")},
      {"text without markers", "mine", "mine\n\n" + block("B")},
      {"text ending in a line break", "mine\n", "mine\n\n" + block("B")},
      {"one block in the middle", "top\n" + block("old") + "bottom\n", "top\n" + block("B") + "bottom\n"},
      {"block at the end without a line break", "top\n" + kBegin + "\nold\n" + kEnd, "top\n" + block("B")},
      {"text glued after the end marker", kBegin + "\nold\n" + kEnd + "tail", block("B") + "tail"},
      {"CR LF throughout", "top\r\n" + kBegin + "\r\nold\r\n" + kEnd + "\r\nbottom\r\n",
       "top\r\n" + kBegin + "\r\nB\r\n" + kEnd + "\r\nbottom\r\n"},
      {"CR LF without markers", "mine\r\n", "mine\r\n\r\n" + kBegin + "\r\nB\r\n" + kEnd + "\r\n"},
  };
  for (const Case& c : cases) {
    auto got = upsertBlock(c.Existing, "AGENTS.md", "B\n\n");
    ASSERT_TRUE(got.ok()) << c.Name;
    EXPECT_EQ(*got, c.Want) << c.Name;
    // The second run catches drift such as an extra blank line or a second block being added on
    // every run.
    auto again = upsertBlock(*got, "AGENTS.md", "B\n\n");
    ASSERT_TRUE(again.ok()) << c.Name;
    EXPECT_EQ(*again, *got) << c.Name << ": a second run changes the file";
  }
}

// Marker layouts other than one begin followed later by one end are refused with markerProblem.
// The cases are a doubled begin, an end before the begin, a begin with no end, an end alone, and
// two complete blocks.
TEST(UpsertBlock, RefusesUnbalancedMarkers) {
  const std::string cases[] = {
      kBegin + "\n" + kBegin + "\nx\n" + kEnd + "\n",
      kEnd + "\nx\n" + kBegin + "\n",
      "text\n" + kBegin + "\nx\n",
      "text\n" + kEnd + "\n",
      block("a") + block("b"),
  };
  for (const std::string& existing : cases) {
    // The body here has no trailing line break, so refusal does not depend on the body's form.
    auto got = upsertBlock(existing, "AGENTS.md", "B");
    ASSERT_FALSE(got.ok()) << existing;
    EXPECT_EQ(got.error().message(), markerProblem);
  }
}

// frontmatter needs an opening --- line and a closing --- line; it turns the lines between them
// into Keys and keeps the rest as Body. Keys and values are trimmed, a value keeps its quotes, and
// lines without a colon are skipped. A later repeat of a key overwrites the earlier one, and one
// blank line after the closing marker is dropped. With no opening marker, no closing one, or
// nothing between them, Keys stays empty and Body is the whole text.
TEST(Frontmatter, SplitsKeysAndBody) {
  struct Case {
    const char* Text;
    std::map<std::string, std::string> Keys;
    const char* Body;
  };
  const Case cases[] = {
      {"---\nname: x\ndescription: \"a: b\"\n---\n\nbody\n", {{"name", "x"}, {"description", "\"a: b\""}}, "body\n"},
      {"---\n  key :  v  \nno colon here\nkey: later\n---\nbody", {{"key", "later"}}, "body"},
      {"no front matter\n", {}, "no front matter\n"},
      {"---\nunclosed: yes\n", {}, "---\nunclosed: yes\n"},
      {"---", {}, "---"},
      {"---\n---\nbody", {}, "---\n---\nbody"},
  };
  for (const Case& c : cases) {
    FrontMatter got = frontmatter(c.Text);
    EXPECT_EQ(got.Keys, c.Keys) << c.Text;
    EXPECT_EQ(got.Body, c.Body) << c.Text;
  }
}

// yamlString wraps text in double quotes and escapes only double quotes and backslashes; a raw
// line break stays as it is. quotedList quotes each entry the same way, joins the entries with a
// comma and a space, and returns an empty string for no entries. unquote reverses the escaping and
// returns a lone quote or unquoted text unchanged.
TEST(Quoting, EscapesOnlyQuotesAndBackslashes) {
  EXPECT_EQ(yamlString(R"(a "b" \c)"), R"("a \"b\" \\c")");
  EXPECT_EQ(yamlString("line\nbreak"), "\"line\nbreak\"");
  EXPECT_EQ(tomlQuote("x\\"), R"("x\\")");
  EXPECT_EQ(quotedList({}), "");
  EXPECT_EQ(quotedList({"**/*.go", "a\"b"}), R"("**/*.go", "a\"b")");
  EXPECT_EQ(unquote(R"("a \"b\" \\c")"), R"(a "b" \c)");
  EXPECT_EQ(unquote("\""), "\"");
  EXPECT_EQ(unquote("plain"), "plain");
  // The four inner characters, three backslashes and a quote, must decode to one backslash and one
  // quote. Decoding escapes once, left to right, gives that result. Replacing every escaped
  // backslash first would leave only a quote.
  EXPECT_EQ(unquote(R"("\\\"")"), R"(\")");
}

// skillsFor always starts with the same four base skills. An empty stack list adds every stack
// skill in a fixed order. A given list adds one skill per known stack in the order first named:
// the repeated "ts" counts once, "ts" maps to pellagon-typescript, and "rust" adds nothing.
TEST(SkillsFor, BaseSkillsThenOnePerStack) {
  EXPECT_EQ(skillsFor({}), (std::vector<std::string>{"pellagon", "pellagon-review", "pellagon-migrate",
                                                      "pellagon-architecture", "pellagon-go", "pellagon-java",
                                                      "pellagon-engine", "pellagon-python", "pellagon-typescript"}));
  EXPECT_EQ(skillsFor({"ts", "go", "ts", "rust"}),
            (std::vector<std::string>{"pellagon", "pellagon-review", "pellagon-migrate", "pellagon-architecture",
                                      "pellagon-typescript", "pellagon-go"}));
}

// Each comma-separated entry is trimmed and lower-cased, and empty entries and repeats are
// dropped. Names outside the known list, like "foo", are kept. An "all" entry in any letter case
// returns the whole known list even after another entry. Empty input gives an empty list, not the
// known one.
TEST(SplitList, LowerCasesTrimsAndDropsRepeats) {
  const std::vector<std::string> names = {"claude", "codex", "cursor"};
  EXPECT_EQ(project::splitList(" Claude, ,codex,claude,,foo ", names),
            (std::vector<std::string>{"claude", "codex", "foo"}));
  EXPECT_EQ(project::splitList("foo, ALL", names), names);
  EXPECT_EQ(project::splitList("", names), std::vector<std::string>{});
}

// agentCommands returns the command templates in a fixed order, with their front matter read into
// fields. The first Placeholders field sets the rules folder (my/rules) and the second sets the
// output folder (out). body takes the tool's argument syntax and places it before the default
// note. plain words the argument for tools that take none. skillName gives the name of the skill
// made from the command.
TEST(CommandTemplates, ReadTheirFrontMatter) {
  Placeholders p{"my/rules", "out"};
  std::vector<AgentCommandTemplate> commands = agentCommands(p);
  ASSERT_EQ(commands.size(), 2u);
  const AgentCommandTemplate& capture = commands[0];
  EXPECT_EQ(capture.Name, "pelg-capture");
  EXPECT_EQ(capture.Description, "Find the business rules in a folder, module or feature and propose rulesets for them");
  EXPECT_EQ(capture.Hint, "a path, a module or a feature name (default: the whole project)");
  EXPECT_EQ(capture.Arg, "scope");
  EXPECT_EQ(capture.ArgHelp, "a path, a module or a feature");
  EXPECT_EQ(capture.ArgDefault, "the whole project");
  EXPECT_EQ(capture.skillName(), "pellagon-capture");
  const std::string argued = "Capture the business rules in $ARGUMENTS (when nothing is given: the whole project).";
  EXPECT_EQ(head(capture.body("$ARGUMENTS"), argued), argued);
  EXPECT_NE(capture.Body.find("under `my/rules/`"), std::string::npos) << "placeholders are expanded";
  const std::string plain =
      "Capture the business rules in what the user named with the request (a path, a module or a feature; "
      "when nothing is given: the whole project).";
  EXPECT_EQ(head(capture.plain(), plain), plain);
  EXPECT_EQ(commands[1].Name, "pelg-review");
  EXPECT_EQ(commands[1].Arg, "target");

  // roles returns four roles in a fixed order. Only the second one, the author, is not read-only,
  // and its tool list for ClaudeTools still holds only read and search tools plus the
  // mcp__pellagon__ wildcard.
  std::vector<AgentRole> list = roles(p);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Name, "pelg-analyst");
  EXPECT_TRUE(list[0].ReadOnly);
  EXPECT_FALSE(list[1].ReadOnly);  // author
  EXPECT_TRUE(list[2].ReadOnly);   // reviewer
  EXPECT_EQ(list[1].ClaudeTools, "Read, Glob, Grep, mcp__pellagon__*");
}

// Expansion is one pass: the {{out}} produced by {{rules}} is not expanded again, and the unknown
// {{rule}} stays as written.
TEST(Placeholders, ExpandInOnePass) {
  Placeholders p{"{{out}}", "o"};
  EXPECT_EQ(p.expand("{{rules}}/a {{out}} {{rule}}"), "{{out}}/a o {{rule}}");
}

// normalizeLegacy turns CR LF into LF and rewrites the documentation host, so both differences are
// removed before any comparison.
TEST(Legacy, NormalizesLineEndsAndTheDocumentationHost) {
  EXPECT_EQ(normalizeLegacy("a\r\nsee https://docs.pellagon.dev/x\r\n"), "a\nsee https://docs.pellagon.io/x\n");
}

// ---- The portable plan ----

class PortablePlan : public CommandTest {
 protected:
  // The working folder is the fixture's temporary folder, so agentFiles reads pelg.yaml and
  // existing files from there.
  project::Invocation invocation() const {
    project::Invocation c;
    c.Program = "pelg";
    c.Dir = dir_.path();
    return c;
  }
  // With the default empty lists, no tools and no stacks are given, which yields only the portable
  // files.
  AgentPlan plan(const std::vector<std::string>& tools = {}, const std::vector<std::string>& langs = {}) const {
    return agentFiles(invocation(), dir_.path(), tools, langs);
  }
  static std::vector<std::string> paths(const AgentPlan& p) {
    std::vector<std::string> out;
    for (const project::FileWrite& f : p.Files) out.push_back(f.Path);
    return out;
  }
  // The returned pointer points into p.Files and is valid only while p lives unchanged.
  static const project::FileWrite* find(const AgentPlan& p, const std::string& path) {
    for (const project::FileWrite& f : p.Files) {
      if (f.Path == path) return &f;
    }
    return nullptr;
  }
};

// With no tools, the plan is AGENTS.md followed by one SKILL.md per skill under .agents/skills in
// skillsFor order, with the skill made from pelg-capture last. Only AGENTS.md is in Always, and
// only it has KeepEOL set.
TEST_F(PortablePlan, AgentsMdAndTheSkills) {
  AgentPlan p = plan();
  std::vector<std::string> want = {"AGENTS.md"};
  for (const std::string& skill : skillsFor({})) want.push_back(".agents/skills/" + skill + "/SKILL.md");
  want.push_back(".agents/skills/pellagon-capture/SKILL.md");
  EXPECT_EQ(paths(p), want);
  EXPECT_EQ(p.Always, std::set<std::string>{"AGENTS.md"});
  EXPECT_TRUE(p.Problems.empty());
  EXPECT_TRUE(p.Files[0].KeepEOL);
  EXPECT_FALSE(p.Files[1].KeepEOL);

  // A new AGENTS.md starts with the file-name heading, then the begin marker and a level-two
  // section. With no pelg.yaml, the default folders render as rules/ and build/rules/, and no {{
  // is left behind.
  const std::string& agents = p.Files[0].Content;
  EXPECT_EQ(head(agents, "# AGENTS.md\n\n" + kBegin + "\n## "), "# AGENTS.md\n\n" + kBegin + "\n## ");
  EXPECT_NE(agents.find("## Business rules: Pellagon (`pelg`)"), std::string::npos);
  EXPECT_NE(agents.find("YAML rulesets under `rules/`"), std::string::npos);
  EXPECT_NE(agents.find("into `build/rules/`"), std::string::npos);
  EXPECT_EQ(agents.find("{{"), std::string::npos);
  // The skills list: first sentences, the skill made from a command, and no blank line before the text after it.
  EXPECT_NE(agents.find("- `pellagon`: Find business rules in code and turn them into checked Pellagon rulesets with "
                        "golden tests, proposed for review.\n- `pellagon-review`: "),
            std::string::npos);
  EXPECT_NE(agents.find("- `pellagon-capture`: Find the business rules in a folder, module or feature and propose "
                        "rulesets for them.\n\nSkills whose file"),
            std::string::npos);
  // The file ends with the end marker and exactly one line break.
  EXPECT_EQ(agents.substr(agents.size() - kEnd.size() - 1), kEnd + "\n");
}

// A stack skill file is rebuilt from its template: the name, the template's description value as
// written, then the managed line between blank lines, then the template body. The skill made from
// pelg-capture gets a quoted description that joins the command description with a usage sentence,
// and its body starts with the plain wording.
TEST_F(PortablePlan, SkillFilesCarryTheManagedLine) {
  AgentPlan p = plan({}, {"go"});
  const project::FileWrite* skill = find(p, ".agents/skills/pellagon-go/SKILL.md");
  ASSERT_NE(skill, nullptr);
  FrontMatter tmpl = frontmatter(Placeholders{}.expand(assets::skill("pellagon-go")));
  EXPECT_EQ(skill->Content, "---\nname: pellagon-go\ndescription: " + tmpl.Keys["description"] + "\n---\n\n" +
                                std::string(managedLine) + "\n\n" + tmpl.Body);

  const project::FileWrite* capture = find(p, ".agents/skills/pellagon-capture/SKILL.md");
  ASSERT_NE(capture, nullptr);
  const std::string front =
      "---\nname: pellagon-capture\ndescription: \"Find the business rules in a folder, module or feature and "
      "propose rulesets for them. Use when the user asks to find, extract or capture the business rules of a "
      "folder, a module, a feature or the whole project.\"\n---\n\n" + std::string(managedLine) +
      "\n\nCapture the business rules in what the user named with the request";
  EXPECT_EQ(head(capture->Content, front), front);
  EXPECT_EQ(find(p, ".agents/skills/pellagon-review/SKILL.md")->Content.find("Review {{args}}"), std::string::npos)
      << "pelg-review has a skill template of its own";
}

// Folders come from pelg.yaml when it is accepted. A rules dir of "." renders as ./ and an output
// dir of dist/bundles renders as dist/bundles/, so a trailing slash is added.
TEST_F(PortablePlan, PlaceholdersFollowTheConfiguration) {
  dir_.write("pelg.yaml", "pelg: 1\nrules:\n  dir: .\noutput:\n  dir: dist/bundles\n");
  AgentPlan p = plan();
  EXPECT_NE(p.Files[0].Content.find("YAML rulesets under `./`"), std::string::npos);
  EXPECT_NE(p.Files[0].Content.find("into `dist/bundles/`"), std::string::npos);

  dir_.write("pelg.yaml", "pelg: 7\n");  // unreadable: the defaults stand in
  EXPECT_NE(plan().Files[0].Content.find("YAML rulesets under `rules/`"), std::string::npos);
}

// An existing CR LF AGENTS.md keeps its text, gets one CR LF blank line, then gets the block in CR
// LF. Finding no two bare LF line breaks in a row shows that the block's blank lines use CR LF as
// well.
TEST_F(PortablePlan, ExistingAgentsMd) {
  dir_.write("AGENTS.md", "# Team\r\n\r\nOur notes.\r\n");
  AgentPlan p = plan();
  ASSERT_EQ(p.Files[0].Path, "AGENTS.md");
  const std::string kept = "# Team\r\n\r\nOur notes.\r\n\r\n" + kBegin + "\r\n## Business";
  EXPECT_EQ(head(p.Files[0].Content, kept), kept);
  EXPECT_EQ(p.Files[0].Content.find("\n\n"), std::string::npos) << "every line break is CR LF";

  // Two begin markers make the block impossible to place. AGENTS.md leaves both Files and Always,
  // and its problem is reported with the file name in front. The other files, here CLAUDE.md, are
  // still planned.
  dir_.write("AGENTS.md", "x\n" + kBegin + "\n" + kBegin + "\n" + kEnd + "\n");
  p = plan({"claude"});
  EXPECT_EQ(p.Problems, std::vector<std::string>{"AGENTS.md: " + std::string(markerProblem)});
  EXPECT_EQ(find(p, "AGENTS.md"), nullptr);
  EXPECT_NE(find(p, "CLAUDE.md"), nullptr) << "the plan is still completed";
  EXPECT_EQ(p.Always, std::set<std::string>{"CLAUDE.md"});
}

// A folder at a block file's path gets its own message, and only that file is left out of the
// plan.
TEST_F(PortablePlan, AnUnreadableBlockFileIsAProblemNotAnEmptyFile) {
  dir_.write("CLAUDE.md/inside", "");  // a folder where the block file should be
  AgentPlan p = plan({"claude"});
  ASSERT_EQ(p.Problems.size(), 1u);
  EXPECT_EQ(p.Problems[0], "\"CLAUDE.md\" is a folder, not a file; move it away, then run again");
  EXPECT_EQ(find(p, "CLAUDE.md"), nullptr);
  EXPECT_NE(find(p, "AGENTS.md"), nullptr);

  // A block file that cannot be read must also become a problem and stay out of Files, rather than
  // being treated as empty and overwritten. When the test runs with rights to read any file, chmod
  // 0 does not stop reading, so the test is skipped.
  std::string path = dir_.write("AGENTS.md", "# Team notes that must survive\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  if (::access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "running with permission to read every file";
  p = plan();
  ASSERT_EQ(p.Problems.size(), 1u);
  EXPECT_EQ(head(p.Problems[0], "AGENTS.md: "), "AGENTS.md: ");
  EXPECT_EQ(find(p, "AGENTS.md"), nullptr);
}

// Writes four files: three made from the legacy skill, the current author role template and the
// legacy playbook, plus one hand-written tester file. Legacy must list exactly the three
// template-made paths and leave the hand-written file out.
TEST_F(PortablePlan, RecognisesAnEarlierVersionsOutput) {
  std::string skill = std::string(assets::templateText("legacy/skill.md"));
  Placeholders defaults;
  std::string old = defaults.expand(skill);
  std::string crlf;
  // Every LF becomes CR LF, so recognising the skill file must not depend on line ends.
  for (char c : old) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  dir_.write(".agents/skills/pellagon/SKILL.md", crlf);
  dir_.write(".claude/agents/pelg-author.md", defaults.expand(assets::templateText("roles/pelg-author.md")));
  dir_.write(".claude/agents/pelg-tester.md", "my own tester\n");
  dir_.write(".cursor/rules/pellagon.mdc",
            "---\ndescription: Business rules are Pellagon rulesets; how to find, write, test and propose them with "
            "pelg\nglobs: [\"**/*.ruleset.yaml\", \"**/*.ruleset.json\", \"pelg.yaml\"]\nalwaysApply: false\n---\n\n" +
                defaults.expand(assets::templateText("legacy/playbook.md")) + "\n");
  AgentPlan p = plan({"claude", "cursor"});
  EXPECT_EQ(p.Legacy, (std::set<std::string>{".agents/skills/pellagon/SKILL.md", ".claude/agents/pelg-author.md",
                                             ".cursor/rules/pellagon.mdc"}));
}

}  // namespace
}  // namespace pelg::setup
