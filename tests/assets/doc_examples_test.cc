// Every complete ruleset example of the embedded documents must pass `pelg check`, run by the
// built program in a directory of its own. Blocks whose info string says file=NAME are support
// files (entity schemas, OpenAPI documents, parent rulesets): they are written beside every
// example of their document. An example whose first line is "# not valid: ..." shows what not
// to do and must be refused.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../service/served_process.h"
#include "assets/assets.h"
#include "platform/child_process.h"
#include "temp_dir.h"

namespace pelg::assets {
namespace {

namespace fs = std::filesystem;

struct Block {
  std::string Lang;
  std::string File;  // the file=NAME of the info string, or empty
  std::string Text;
  int Line = 0;      // of the opening fence, 1-based
};

std::vector<Block> fencedBlocks(std::string_view doc) {
  std::vector<Block> blocks;
  std::istringstream in{std::string(doc)};
  std::string line;
  int number = 0;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    bool fence = line.size() > 2 && line.compare(0, 3, "```") == 0;
    if (open != nullptr) {
      if (fence) {
        open = nullptr;
      } else {
        open->Text += line + "\n";
      }
      continue;
    }
    if (!fence) continue;
    Block block;
    block.Line = number;
    std::istringstream info(line.substr(3));
    info >> block.Lang;
    std::string word;
    while (info >> word) {
      if (word.rfind("file=", 0) == 0) block.File = word.substr(5);
    }
    blocks.push_back(block);
    open = &blocks.back();
  }
  return blocks;
}

bool isRulesetExample(const Block& block) {
  if (block.Lang != "yaml" && block.Lang != "yml") return false;
  if (block.Text.rfind("pellagon:", 0) == 0) return true;
  std::istringstream in(block.Text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "kind: RuleSet") return true;
  }
  return false;
}

bool markedNotValid(const Block& block) { return block.Text.rfind("# not valid", 0) == 0; }

struct CheckRun {
  int Status = -1;
  std::string Output;
};

/// The built program run with the words in the directory, its standard error in its output.
CheckRun runPelg(const std::vector<std::string>& words, const fs::path& dir) {
  process::RunOptions options;
  options.Dir = dir.string();
  options.ErrorsInOutput = true;
  auto finished = process::run(PELG_BINARY, words, options);
  if (!finished) return {-1, finished.error().message()};
  return {finished->TimedOut ? -1 : finished->Status, finished->Out};
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class DocExamplesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DocExamplesTest, CompleteRulesetsPassCheck) {
  const std::string name = GetParam();
  auto doc = assets::doc(name);
  ASSERT_TRUE(doc.has_value());
  std::vector<Block> blocks = fencedBlocks(*doc);

  std::vector<const Block*> support;
  for (const Block& block : blocks) {
    if (!block.File.empty()) support.push_back(&block);
  }

  test_support::TempDir tmp("pelg-doc-examples");
  fs::path root(tmp.path());

  int checked = 0;
  for (const Block& block : blocks) {
    if (!isRulesetExample(block)) continue;
    fs::path dir = root / ("line-" + std::to_string(block.Line));
    for (const Block* file : support) writeFile(dir / file->File, file->Text);
    std::string target = block.File.empty() ? "example.ruleset.yaml" : block.File;
    writeFile(dir / target, block.Text);

    CheckRun run = runPelg({"check", target}, dir);
    ++checked;
    if (markedNotValid(block)) {
      EXPECT_EQ(run.Status, 1) << name << " line " << block.Line
                               << ": an example marked not valid passes check\n"
                               << run.Output;
    } else {
      EXPECT_EQ(run.Status, 0) << name << " line " << block.Line << ":\n" << run.Output;
    }
  }
  if (name != "naming") {
    EXPECT_GT(checked, 0) << name << " has no complete example";
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocExamplesTest,
                         ::testing::Values("specification", "authoring", "naming", "enforcement",
                                           "openapi", "cookbook"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// The README of the source tree and the example project beside it, found by their text.
const fs::path kRoot = fs::path(PELG_FIXTURES).parent_path().parent_path().parent_path();

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The engine's answers to the request lines, one line each.
std::vector<std::string> engineAnswers(const std::string& requests) {
  service::testing::ServedProcess engine({"engine"}, {}, {.Input = true, .Output = true});
  engine.input(requests);
  engine.endInput();
  engine.wait(std::chrono::seconds(60));
  std::vector<std::string> answers;
  std::istringstream lines(engine.out());
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  return answers;
}

// The README's request and answer are what the engine answers once the bundle of the example
// project is loaded, as the README says a host does.
TEST(ReadmeTest, TheEngineRequestAndItsAnswerAreTheEngines) {
  const std::string readme = slurp(kRoot / "README.md");
  auto section = assets::section(readme, "Host programs");
  ASSERT_TRUE(section) << "README.md has no section on host programs";
  std::vector<Block> blocks = fencedBlocks(*section);
  ASSERT_EQ(blocks.size(), 1u);
  std::istringstream lines(blocks[0].Text);
  std::string request, answer;
  std::getline(lines, request);
  std::getline(lines, answer);
  ASSERT_NE(request.find("\"command\":\"evaluate\""), std::string::npos) << request;

  test_support::TempDir tmp("pelg-readme-engine");
  fs::path out(tmp.path());
  CheckRun compiled = runPelg({"-C", (kRoot / "examples/orders").string(), "compile", "--all", "-o", out.string()}, out);
  ASSERT_EQ(compiled.Status, 0) << compiled.Output;
  // A JSON text holds no raw line feed inside its strings, so dropping them keeps it whole.
  std::string bundle = slurp(out / "acme.orders.eu.bundle.json");
  std::erase(bundle, '\n');
  std::vector<std::string> answers =
      engineAnswers("{\"id\":1,\"command\":\"load\",\"bundle\":" + bundle + "}\n" + request + "\n");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].rfind("{\"id\":1,\"ok\":true,\"result\":{\"ruleset\":\"acme.orders.eu\"", 0), 0u) << answers[0];
  EXPECT_EQ(answers[1], answer);
}

// Texts that send the reader to the README name a section of it that holds what they promise.
TEST(ReadmeTest, PointersToItLeadToWhatTheyPromise) {
  const std::string readme = slurp(kRoot / "README.md");
  // The loading guide of init, for languages without a library of their own.
  const std::string_view other = loadSample("other");
  EXPECT_NE(other.find("\"Host programs\" in the README of pelg"), std::string_view::npos) << other;
  EXPECT_NE(other.find("pelg help engine"), std::string_view::npos) << other;
  EXPECT_TRUE(section(readme, "Host programs"));

  // The agents' playbook sends them to the README for the specification and the guides.
  EXPECT_NE(templateText("playbook.md").find("and the README of pelg |"), std::string_view::npos);
  auto documentation = section(readme, "Documentation");
  ASSERT_TRUE(documentation);
  for (const std::string& file : list("docs", false)) {
    EXPECT_NE(documentation->find("`" + file + "`"), std::string::npos) << file;
  }
  EXPECT_NE(documentation->find("get_spec_section"), std::string::npos);
}

// What the README says the program does not do holds: a new user who meets, in the documents
// the program ships, a library or build that this project does not publish learns so there,
// and what to use instead; and what it says of the HTTP transport's Host header is what it does.
TEST(ReadmeTest, SaysWhatTheShippedDocumentsNameAndThisProjectDoesNotPublish) {
  const std::string readme = slurp(kRoot / "README.md");
  auto notDone = section(readme, "What it does not do");
  ASSERT_TRUE(notDone) << "README.md has no section on what it does not do";
  const std::string text = *notDone;
  struct Named {
    std::string_view Shipped;  // the shipped text that names it
    std::string Name;
  } named[] = {
      {loadSample("ts"), "@pellagon/core"},
      {skill("pellagon-python"), "`pellagon` from PyPI"},
      {skill("pellagon-java"), "io.pellagon:pellagon-core"},
      {loadSample("go"), "pellagon.io/pellagon-go"},
      {skill("pellagon-engine"), "WebAssembly"},
  };
  for (const Named& n : named) {
    std::string bare = n.Name.starts_with("`") ? n.Name.substr(1, n.Name.find('`', 1) - 1) : n.Name;
    EXPECT_NE(n.Shipped.find(bare), std::string_view::npos) << bare << " is no longer named where it was";
    EXPECT_NE(text.find(n.Name), std::string::npos) << n.Name;
  }
  EXPECT_NE(text.find("engine protocol"), std::string::npos) << text;
  EXPECT_NE(text.find("the binary you built"), std::string::npos) << text;
  // The transport refuses an HTTP/1.1 request without a Host header (tests/mcp/http_test.cc).
  EXPECT_EQ(text.find("without a `Host` header is served"), std::string::npos) << text;
  EXPECT_NE(text.find("An HTTP/1.1 request without a `Host` header, or any request with two, gets\n  400"),
            std::string::npos)
      << text;
}

// init writes its CI workflow only inside a git repository unless --ci github asks for it.
TEST(ReadmeTest, SaysWhenInitWritesTheWorkflow) {
  const std::string readme = slurp(kRoot / "README.md");
  size_t row = readme.find("| `pelg init [dir]` |");
  ASSERT_NE(row, std::string::npos);
  const std::string line = readme.substr(row, readme.find('\n', row) - row);
  size_t workflow = line.find("a CI workflow");
  ASSERT_NE(workflow, std::string::npos) << line;
  const std::string before = line.substr(0, workflow);
  EXPECT_NE(before.find("inside a git repository"), std::string::npos) << line;
  EXPECT_NE(before.find("--ci github"), std::string::npos) << line;
}

// A section that a guide sends the reader to, by its number, holds what the sentence promises.
TEST(SectionReferencesTest, LeadToSectionsThatHoldWhatTheyPromise) {
  struct Case {
    std::string Doc;      // the document that holds the reference
    std::string Phrase;   // the text just before the section number
    std::string Target;   // the document the number is of
    std::string Subject;  // what that section must speak of
  };
  const std::vector<Case> cases = {
      {"openapi", "the transport does that (", "openapi", "the validator of the transport"},
      {"openapi", "those of the specification (", "specification", "request"},
      {"cookbook", "printed at the end of this cookbook (", "cookbook", "`shop.schema.json`"},
      {"cookbook", "`extends` its parent (", "cookbook", "extends:"},
      {"cookbook", "`forEach` (", "cookbook", "forEach"},
      {"cookbook", "use a custom operator (", "cookbook", "x-"},
      {"cookbook", "differently conflict; see ", "cookbook", "conflict"},
      {"cookbook", "The specification (", "specification", "Operators"},
      {"cookbook", "(specification, ", "specification", "portable"},
      {"authoring", "the portable subset of the specification (", "specification", "portable"},
      {"enforcement", "The tests of ", "enforcement", "channel: client"},
  };
  for (const Case& c : cases) {
    auto doc = assets::doc(c.Doc);
    ASSERT_TRUE(doc);
    size_t at = doc->find(c.Phrase);
    ASSERT_NE(at, std::string_view::npos) << c.Doc << ": " << c.Phrase;
    std::string_view rest = doc->substr(at + c.Phrase.size());
    ASSERT_EQ(rest.rfind("section ", 0), 0u) << c.Doc << ": " << c.Phrase;
    rest.remove_prefix(8);
    const std::string number(rest.substr(0, rest.find_first_not_of("0123456789.")));
    auto target = section(*assets::doc(c.Target), number);
    ASSERT_TRUE(target) << c.Doc << ": " << c.Phrase << number;
    EXPECT_NE(target->find(c.Subject), std::string::npos)
        << c.Doc << ": \"" << c.Phrase << "section " << number << "\" leads to\n"
        << target->substr(0, target->find('\n'));
  }
}

TEST(FencedBlocksTest, ReadsLanguageFileAndText) {
  auto blocks = fencedBlocks(
      "text\n```yaml file=orders.ruleset.yaml\npellagon: 1.1.0\n```\n\n```json\n{}\n```\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Lang, "yaml");
  EXPECT_EQ(blocks[0].File, "orders.ruleset.yaml");
  EXPECT_EQ(blocks[0].Text, "pellagon: 1.1.0\n");
  EXPECT_EQ(blocks[0].Line, 2);
  EXPECT_TRUE(isRulesetExample(blocks[0]));
  EXPECT_EQ(blocks[1].Lang, "json");
  EXPECT_TRUE(blocks[1].File.empty());
  EXPECT_FALSE(isRulesetExample(blocks[1]));
}

}  // namespace
}  // namespace pelg::assets
