/*
 * Tests the embedded documents and agent templates through the assets API. Documents are looked up
 * by exact topic name, and headings and section pull Markdown headings and sections out of them,
 * by number or by words in the title, ignoring lines inside code fences. Template tests check the
 * sorted listings of commands, roles and skills, folder listing, the front matter keys that the
 * agent file writer reads, and the placeholders it fills. A missing template ends the program with
 * a message naming the path.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/embedded_files.h"

namespace pelg::assets {
namespace {

using Names = std::vector<std::string>;

// Copies the specification document; NamesAreExact checks that each topic, this one included, is
// present.
std::string language() { return std::string(*doc("specification")); }

// Lookup is exact: another letter case, a ".md" suffix or an empty name finds nothing.
TEST(DocTest, NamesAreExact) {
  for (const std::string& name : topics()) {
    auto text = doc(name);
    ASSERT_TRUE(text.has_value()) << name;
    EXPECT_FALSE(text->empty()) << name;
  }
  EXPECT_FALSE(doc("Specification").has_value());
  EXPECT_FALSE(doc("SPECIFICATION.md").has_value());
  EXPECT_FALSE(doc("").has_value());
}

TEST(DocTest, TopicsAreSorted) {
  EXPECT_EQ(topics(),
            (Names{"authoring", "cookbook", "enforcement", "naming", "openapi", "specification"}));
}

// Every embedded file must have no carriage return and must end in a line feed; an empty file
// fails the second check.
TEST(DocTest, EveryEmbeddedFileHasLineFeedEnds) {
  ASSERT_FALSE(files::embeddedFiles().empty());
  for (const files::EmbeddedFile& file : files::embeddedFiles()) {
    EXPECT_EQ(file.bytes.find('\r'), std::string_view::npos) << file.path;
    EXPECT_TRUE(!file.bytes.empty() && file.bytes.back() == '\n') << file.path;
  }
}

TEST(DocTest, LanguageDocumentHasItsNumberedSections) {
  Names level2, level3;
  // headings yields only levels two and three, so a "### " prefix alone sorts them into the two
  // lists.
  for (const std::string& h : headings(language())) {
    (h.rfind("### ", 0) == 0 ? level3 : level2).push_back(h);
  }
  EXPECT_EQ(level2, (Names{"## 1. Model", "## 2. Layers and hierarchy", "## 3. Rules",
                           "## 4. Expressions (core profile 1.1)", "## 5. Loading",
                           "## 6. Checksum", "## 7. Manifests and bundles", "## 8. Evaluation",
                           "## 9. Channels and trust", "## 10. Versioning", "## 11. Conformance",
                           "## 12. Authoring in YAML", "## 13. Engine protocol"}));
  EXPECT_EQ(level3, (Names{"### 2.1 Vocabulary", "### 4.1 Values", "### 4.2 Numbers",
                           "### 4.3 Operators", "### 4.4 Portable patterns", "### 4.5 Functions",
                           "### 4.6 Custom operators", "### 4.7 Limits", "### 8.1 Findings",
                           "### 8.2 Commands"}));
  // The level-1 title is not among headings, so it is checked here at the very start of the text.
  EXPECT_EQ(language().rfind("# ", 0), 0u) << "the language document starts with its level-1 title";
}

TEST(SectionTest, NumbersFindSectionsAndSubsections) {
  // A subsection runs from its heading up to the next heading, here "### 4.5".
  auto sub = section(language(), "4.4");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->rfind("### 4.4 Portable patterns\n", 0), 0u);
  EXPECT_EQ(sub->find("### 4.5"), std::string::npos);
  EXPECT_EQ(section(language(), "4.4."), sub) << "one trailing dot is dropped";
  // Blanks around the number are trimmed before it is matched.
  EXPECT_EQ(section(language(), "  4.4 "), sub);

  // "4." and "4" both give the whole level-2 section, with all its subsections, ending before "##
  // 5.".
  auto whole = section(language(), "4.");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->rfind("## 4. Expressions (core profile 1.1)\n", 0), 0u);
  EXPECT_NE(whole->find("### 4.4 Portable patterns"), std::string::npos);
  EXPECT_NE(whole->find("### 4.7 Limits"), std::string::npos);
  EXPECT_EQ(whole->find("## 5. Loading"), std::string::npos);
  EXPECT_EQ(section(language(), "4"), whole);

  auto five = section(language(), "5");
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->rfind("## 5. Loading\n", 0), 0u);
  EXPECT_EQ(five->find("## 6. Checksum"), std::string::npos);

  // A number with no heading gives no value rather than an empty text.
  EXPECT_FALSE(section(language(), "4.9").has_value());
  EXPECT_FALSE(section(language(), "99").has_value());
}

// "1" does not match "## 12.", and "2" does not match "12"; a section ending before another
// heading loses its final newline, while one that ends the document keeps it.
TEST(SectionTest, NumbersNeverMatchALongerNumber) {
  std::string doc = "# T\n## 1. One\none\n## 12. Twelve\ntwelve\n### 12.1 Sub\nsub\n";
  EXPECT_EQ(section(doc, "1"), "## 1. One\none");
  EXPECT_EQ(section(doc, "12"), "## 12. Twelve\ntwelve\n### 12.1 Sub\nsub\n");
  EXPECT_EQ(section(doc, "12.1"), "### 12.1 Sub\nsub\n");
  EXPECT_FALSE(section(doc, "2").has_value());
}

// The first heading in document order that contains the words wins, at any level from 1 to 4,
// ignoring case and outer blanks.
TEST(SectionTest, WordsMatchCaseInsensitivelyAtAnyLevel) {
  std::string doc =
      "# Guide to Rules\nintro\n## 1. Names\nnames\n#### Deep portable detail\ndeep\n"
      "## 2. Portable patterns\npatterns\n";
  EXPECT_EQ(section(doc, "PORTABLE"), "#### Deep portable detail\ndeep");
  EXPECT_EQ(section(doc, "guide"), doc) << "the level-1 title holds the whole document";
  EXPECT_EQ(section(doc, " Portable Patterns "), "## 2. Portable patterns\npatterns\n");
  EXPECT_FALSE(section(doc, "absent words").has_value());
}

TEST(SectionTest, BlankTitlesFindNothing) {
  EXPECT_FALSE(section(language(), "").has_value());
  EXPECT_FALSE(section(language(), "  \t").has_value());
  EXPECT_FALSE(section("# Title\n", "").has_value());
}

// Inside a ``` fence, lines starting with # are text, so section 1 runs through the fence, and
// neither the number 9 nor the word bad finds a heading.
TEST(SectionTest, HashLinesInsideFencesAreNoHeadings) {
  std::string doc =
      "## 1. First\ntext\n```yaml\n# bad: a comment that looks like a heading\n## 9. Not a heading\n"
      "```\nmore\n## 2. Second\nend\n";
  EXPECT_EQ(section(doc, "1"),
            "## 1. First\ntext\n```yaml\n# bad: a comment that looks like a heading\n"
            "## 9. Not a heading\n```\nmore");
  EXPECT_FALSE(section(doc, "9").has_value());
  EXPECT_FALSE(section(doc, "bad").has_value());
  EXPECT_EQ(headings(doc), (Names{"## 1. First", "## 2. Second"}));
}

// A section with no heading after it runs to the end of the document, even without a final
// newline.
TEST(SectionTest, TheLastSectionRunsToTheEnd) {
  std::string doc = "## 1. A\na\n## 2. B\nb\nlast line";
  EXPECT_EQ(section(doc, "2"), "## 2. B\nb\nlast line");
  auto last = section(language(), "13");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, language().substr(language().find("## 13. Engine protocol")));
}

TEST(SectionTest, AFenceMarkerNeedsThreeBackquotes) {
  // "``" is too short to open a fence, so the "#" line after it is a heading.
  std::string doc = "## 1. A\n``\n## 2. B\nb\n";
  EXPECT_EQ(section(doc, "1"), "## 1. A\n``");
}

// Only "## " or "### " at the start of a line counts: "##D" has no space, " ## E" is indented, and
// levels 1 and 4 are left out.
TEST(HeadingsTest, ListsOnlyLevelsTwoAndThreeUnchanged) {
  std::string doc = "# Title\n## 1. A\n### 1.1 B\n#### C\n##D\n ## E\n## F\n";
  EXPECT_EQ(headings(doc), (Names{"## 1. A", "### 1.1 B", "## F"}));
  EXPECT_TRUE(headings("").empty());
}

TEST(HeadingsTest, EveryDocumentHasNumberedSections) {
  // The guides number most of their level-2 sections from 1; the naming conventions do not.
  for (const char* name : {"authoring", "enforcement", "openapi", "cookbook"}) {
    EXPECT_TRUE(section(*doc(name), "1").has_value()) << name;
    EXPECT_TRUE(section(*doc(name), "2").has_value()) << name;
  }
  auto authoring = headings(*doc("authoring"));
  int numbered = 0;
  for (const std::string& h : authoring) {
    // Counts level-2 headings whose text starts with a digit from 1 to 9, as in "## 1. ...".
    if (h.rfind("## ", 0) == 0 && h.size() > 3 && h[3] >= '1' && h[3] <= '9') ++numbered;
  }
  EXPECT_EQ(numbered, 12);
}

// Listings are sorted by bytes, so "pellagon" comes before "pellagon-architecture".
TEST(TemplateTest, ListingsAreSortedByBytes) {
  EXPECT_EQ(commands(), (Names{"pelg-capture.md", "pelg-review.md"}));
  EXPECT_EQ(roles(),
            (Names{"pelg-analyst.md", "pelg-author.md", "pelg-reviewer.md", "pelg-tester.md"}));
  EXPECT_EQ(skills(), (Names{"pellagon", "pellagon-architecture", "pellagon-engine", "pellagon-go",
                             "pellagon-java", "pellagon-migrate", "pellagon-python",
                             "pellagon-review", "pellagon-typescript"}));
}

// The second argument chooses folders (true) or files (false); a folder that does not exist, or a
// path to a file, gives an empty list.
TEST(TemplateTest, ListTellsFoldersFromFiles) {
  EXPECT_EQ(list("templates/agents", false), (Names{"code.md", "playbook.md", "scoped.md"}));
  EXPECT_EQ(list("templates/agents", true), (Names{"commands", "legacy", "roles", "skills"}));
  EXPECT_EQ(list("templates/agents/legacy", false),
            (Names{"cursor.mdc", "playbook.md", "skill.md"}));
  EXPECT_EQ(list("templates/agents/skills", false), Names{});
  EXPECT_EQ(list("docs", true), Names{});
  EXPECT_EQ(list("templates", true), Names{"agents"});
  EXPECT_EQ(list("no/such/folder", false), Names{});
  EXPECT_EQ(list("templates/agents/commands/pelg-capture.md", false), Names{})
      << "a file is not a folder";
}

// skill(name) is the text of skills/<name>/SKILL.md, which opens with front matter giving that
// name and then a description.
TEST(TemplateTest, SkillReadsTheSkillFile) {
  for (const std::string& name : skills()) {
    std::string_view text = skill(name);
    EXPECT_EQ(text, templateText("skills/" + name + "/SKILL.md"));
    EXPECT_EQ(text.rfind("---\nname: " + name + "\ndescription: ", 0), 0u) << name;
  }
}

// The keys of a template's front matter, in order: the lines between a first "---" line and the
// next one.
std::vector<std::string> frontMatterKeys(std::string_view text) {
  std::vector<std::string> keys;
  // Without "---\n" at the very start there is no front matter.
  if (text.rfind("---\n", 0) != 0) return keys;
  // The search starts at 3 so that the opening marker is never taken as the closing one; end
  // points at the newline before the closing "---".
  std::size_t end = text.find("\n---\n", 3);
  if (end == std::string_view::npos) return keys;
  // The header runs from after the opening "---\n" up to and including the newline at end; for
  // "---\nname: x\n---\n", end is 11 and the header is "name: x\n".
  std::string_view header = text.substr(4, end - 3);
  std::size_t start = 0;
  while (start < header.size()) {
    // The header always ends in a newline, so every line, the last one included, finds one.
    std::size_t nl = header.find('\n', start);
    std::string_view line = header.substr(start, nl - start);
    std::size_t colon = line.find(':');
    // The key is the text before the first colon; a line with no colon adds nothing.
    if (colon != std::string_view::npos) keys.emplace_back(line.substr(0, colon));
    start = nl + 1;
  }
  return keys;
}

TEST(TemplateTest, FrontMatterHoldsWhatTheAgentFileWriterReads) {
  EXPECT_EQ(frontMatterKeys(templateText("commands/pelg-capture.md")),
            (Names{"name", "description", "argument-hint", "argument", "skill-when",
                   "argument-default"}));
  EXPECT_EQ(frontMatterKeys(templateText("commands/pelg-review.md")),
            (Names{"name", "description", "argument-hint", "argument", "argument-default",
                   "skill-when"}));
  for (const std::string& role : roles()) {
    std::string_view text = templateText("roles/" + role);
    EXPECT_EQ(frontMatterKeys(text), (Names{"name", "description", "tools"})) << role;
    // Drops the ".md" suffix, so "pelg-author.md" must begin with "name: pelg-author".
    std::string name = role.substr(0, role.size() - 3);
    EXPECT_EQ(text.rfind("---\nname: " + name + "\n", 0), 0u) << role;
  }
  for (const std::string& skill : skills()) {
    EXPECT_EQ(frontMatterKeys(assets::skill(skill)), (Names{"name", "description"})) << skill;
  }
  EXPECT_EQ(frontMatterKeys(templateText("legacy/skill.md")), (Names{"name", "description"}));
  EXPECT_EQ(frontMatterKeys(templateText("legacy/cursor.mdc")),
            (Names{"description", "globs", "alwaysApply"}));
  // These templates start without "---", so they have no front matter.
  for (const char* bare : {"playbook.md", "scoped.md", "code.md", "legacy/playbook.md"}) {
    EXPECT_TRUE(frontMatterKeys(templateText(bare)).empty()) << bare;
  }
}

TEST(TemplateTest, PlaceholdersAreWhereTheWriterFillsThem) {
  std::string_view playbook = templateText("playbook.md");
  EXPECT_EQ(playbook.rfind("## Business rules: Pellagon (`pelg`)\n", 0), 0u);
  EXPECT_NE(playbook.find("{{skills}}"), std::string_view::npos);
  for (const char* path : {"playbook.md", "scoped.md", "code.md"}) {
    EXPECT_NE(templateText(path).find("{{rules}}"), std::string_view::npos) << path;
    EXPECT_NE(templateText(path).find("{{out}}"), std::string_view::npos) << path;
  }
  EXPECT_NE(templateText("commands/pelg-capture.md").find("Capture the business rules in {{args}}."),
            std::string_view::npos);
  EXPECT_NE(templateText("commands/pelg-review.md").find("Review {{args}}."), std::string_view::npos);
  EXPECT_NE(templateText("legacy/cursor.mdc").find("{{playbook}}"), std::string_view::npos);
  // Some tools get command and role bodies inside TOML ''' strings.
  for (const std::string& name : commands()) {
    // A ''' inside a body would end such a TOML string early, so no command or role body may
    // contain one.
    EXPECT_EQ(templateText("commands/" + name).find("'''"), std::string_view::npos) << name;
  }
  for (const std::string& name : roles()) {
    EXPECT_EQ(templateText("roles/" + name).find("'''"), std::string_view::npos) << name;
  }
}

// The death message names the missing template path, for skills with its skills/…/SKILL.md form.
TEST(TemplateDeathTest, AMissingTemplateStopsTheProgram) {
  EXPECT_DEATH(templateText("no-such.md"), "assets: no template no-such.md");
  EXPECT_DEATH(skill("pellagon-cobol"), "assets: no template skills/pellagon-cobol/SKILL.md");
}

}  // namespace
}  // namespace pelg::assets
