// The detection table: languages, applicability, comment lines, skipped
// directories, and one line that each detector finds.

#include "analyze/detectors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pelg::analyze {
namespace {

// The libraries whose rows match the line in a file with the given extension.
std::set<std::string> librariesOn(std::string_view line, std::string_view extension) {
  // An extension with no group yields an empty set. match fills the table indices of the matching
  // rows, and the set merges duplicate names.
  const DetectorGroup* group = detectors().group(languageOf(extension), extension);
  if (group == nullptr) return {};
  std::vector<int> rows;
  group->match(line, rows);
  std::set<std::string> found;
  for (int row : rows) found.insert(detectors().rows()[static_cast<size_t>(row)].Library);
  return found;
}

// Forty rows with forty distinct names mean a Library name identifies exactly one row. This lets
// the tests below check rows by name.
TEST(DetectorsTest, TheTableHasFortyUniqueRows) {
  const auto& rows = detectors().rows();
  ASSERT_EQ(rows.size(), 40u);
  std::set<std::string> libraries;
  for (const Detector& d : rows) libraries.insert(d.Library);
  EXPECT_EQ(libraries.size(), 40u);
  EXPECT_EQ(rows.front().Library, "zod");
  EXPECT_EQ(rows.back().Library, "branch");
  EXPECT_TRUE(rows[38].NeedsLiteral);  // threshold
}

// Each case only asks that the named library is among the matches. A line may also match other
// rows, such as the threshold row.
TEST(DetectorsTest, EachDetectorFindsItsIdiom) {
  struct Case {
    const char* Library;
    const char* Extension;
    const char* Line;
  } cases[] = {
      {"zod", ".ts", "const Order = z.object({"},
      {"joi", ".js", "const schema = Joi.object({"},
      {"yup", ".ts", "name: yup.string().required(),"},
      {"class-validator", ".ts", "@IsPositive()"},
      {"ajv", ".js", "const ajv = new Ajv({ allErrors: true });"},
      {"react-hook-form", ".tsx", "<input {...register('email', { required: true })} />"},
      {"react", ".tsx", "{user.age >= 18 && <Adult/>}"},
      {"angular-forms", ".ts", "email: ['', Validators.email],"},
      {"angular", ".html", "<div *ngIf=\"items.length > 0\">"},
      {"vue", ".vue", "<p v-if=\"total > 100\">"},
      {"svelte", ".svelte", "{#if total > 100}"},
      {"blazor", ".razor", "@if (Model.Total > 100)"},
      {"flutter", ".dart", "validator: (value) {"},
      {"swiftui", ".swift", ".disabled(total > 100)"},
      {"compose", ".kt", "enabled = total > 100,"},
      {"pydantic", ".py", "class Order(BaseModel):"},
      {"marshmallow", ".py", "    @validates(\"quantity\")"},
      {"django", ".py", "    def clean_quantity(self):"},
      {"bean-validation", ".java", "@NotNull"},
      {"spring", ".java", "errors.rejectValue(\"quantity\", \"too.many\");"},
      {"spring-security", ".java", "@PreAuthorize(\"hasRole('ADMIN')\")"},
      {"nestjs-roles", ".ts", "@Roles('admin')"},
      {"django-permission", ".py", "    permission_classes = [IsAdminUser]"},
      {"aspnet-authorize", ".cs", "[Authorize(Roles = \"Admin\")]"},
      {"laravel-gate", ".php", "if (Gate::allows('update-post', $post)) {"},
      {"rails-authorization", ".rb", "    authorize @post"},
      {"go-validator", ".go", "\tName string `validate:\"required\"`"},
      {"ozzo-validation", ".go", "return validation.ValidateStruct(&o,"},
      {"fluentvalidation", ".cs", "public class OrderValidator : AbstractValidator<Order>"},
      {"data-annotations", ".cs", "[Required]"},
      {"rails", ".rb", "  validates :name, presence: true"},
      {"laravel", ".php", "'email' => 'required|email',"},
      {"validator-rs", ".rs", "#[validate(length(min = 1))]"},
      {"rule-engine", ".java", "KieSession session = container.newKieSession();"},
      {"drools", ".drl", "rule \"Adult\""},
      {"dmn", ".dmn", "<decision id=\"eligibility\" name=\"Eligibility\">"},
      {"hand-written", ".java", "throw new ValidationException(\"too many\");"},
      {"named-limit", ".c", "#define MAX_ITEMS 50"},
      {"threshold", ".py", "if total > 100:"},
      {"branch", ".ts", "case \"PENDING\":"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    EXPECT_EQ(librariesOn(c.Line, c.Extension).count(c.Library), 1u) << c.Library << ": " << c.Line;
    covered.insert(c.Library);
  }
  // Forty distinct names covered, out of the forty rows checked above, means every row has a case.
  EXPECT_EQ(covered.size(), 40u);
}

TEST(DetectorsTest, RowsApplyByLanguageAndExtension) {
  // The react row names .tsx and .jsx: a .ts file is never tried with it.
  EXPECT_EQ(librariesOn("{user.age >= 18 && <Adult/>}", ".tsx").count("react"), 1u);
  EXPECT_EQ(librariesOn("{user.age >= 18 && <Adult/>}", ".ts").count("react"), 0u);
  // The hand-written row ignores case; zod does not.
  EXPECT_EQ(librariesOn("THROW NEW VALIDATIONEXCEPTION(", ".java").count("hand-written"), 1u);
  // Upper-case "Z" is not matched, so the zod row is case-sensitive.
  EXPECT_EQ(librariesOn("Z.object(", ".ts").count("zod"), 0u);

  struct Case {
    const char* Extension;
    std::set<std::string> Libraries;  // every row tried on a file of the extension
  } cases[] = {
      {".html", {"angular"}},
      {".dmn", {"dmn"}},
      {".drl", {"rule-engine", "drools", "hand-written"}},
      {".cshtml",
       {"blazor", "aspnet-authorize", "rule-engine", "hand-written", "named-limit", "threshold", "branch"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> tried;
    // group is dereferenced directly, so each listed extension must have a group. rows() lists
    // every row tried on that extension, whether or not it matches.
    for (int row : detectors().group(languageOf(c.Extension), c.Extension)->rows()) {
      tried.insert(detectors().rows()[static_cast<size_t>(row)].Library);
    }
    EXPECT_EQ(tried, c.Libraries) << c.Extension;
  }
}

// The extension is matched without regard to case ("a/b.TSX" gives ts), and only the last
// extension counts ("build.gradle.kts" gives kt). A dot in a directory name is not an extension
// ("dir.d/file" gives ""), and unknown extensions such as .htm map to "".
TEST(DetectorsTest, LanguagesByExtension) {
  struct Case {
    const char* Path;
    const char* Language;
  } cases[] = {
      {"a/b.TSX", "ts"},     {"x.mjs", "js"},        {"Main.scala", "java"}, {"v.cshtml", "razor"},
      {"m.hh", "cpp"},       {"page.htm", ""},       {"c.jsonc", ""},        {"Makefile", ""},
      {"dir.d/file", ""},    {"build.gradle.kts", "kt"}, {".hidden.py", "py"},
  };
  for (const Case& c : cases) EXPECT_EQ(languageOf(extensionOf(c.Path)), c.Language) << c.Path;
}

// An empty trimmed line counts as a comment. "#" starts a comment only in the languages that use
// it, so "#define" in cpp and "#[" in rs are code. A block comment or a trailing "# max" does not
// make a comment line.
TEST(DetectorsTest, CommentLinesPerLanguage) {
  struct Case {
    const char* Trimmed;
    const char* Language;
    bool Comment;
  } cases[] = {
      {"", "ts", true},          {"// max = 5", "go", true},         {"* @Max(5)", "java", true},
      {"*/", "cs", true},        {"# max = 5", "py", true},          {"# limit", "rb", true},
      {"# x", "php", true},      {"# x", "drl", true},               {"#define MAX_ITEMS 50", "cpp", false},
      {"#[validate(", "rs", false}, {"/* max */", "ts", false},    {"x = 1 # max", "py", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isCommentLine(c.Trimmed, c.Language), c.Comment) << c.Trimmed;
}

// Names are compared exactly: "Build" and "builds" are kept. ".github" is kept even though ".git"
// and ".vscode" are skipped.
TEST(DetectorsTest, SkippedDirectories) {
  for (const char* name : {"build", ".vscode", "node_modules", ".git", "__pycache__", ".tox", "obj", "coverage"}) {
    EXPECT_TRUE(skipDir(name)) << name;
  }
  for (const char* name : {".github", "src", "Build", "builds", "lib"}) EXPECT_FALSE(skipDir(name)) << name;
}

TEST(DetectorsTest, LoopHeadersAndTrimming) {
  EXPECT_TRUE(isLoopHeader("for (int limit = 0; limit < 10; limit++)"));
  EXPECT_TRUE(isLoopHeader("foreach ($items as $i)"));
  // "format(" begins with "for" but is not a loop header.
  EXPECT_FALSE(isLoopHeader("format(x) > 5"));
  // Trimming removes Unicode spaces such as U+00A0 and U+3000 as well as ASCII blanks and "\r".
  EXPECT_EQ(trimSpace("\u00a0\t x = 1 \u3000\r"), "x = 1");
  EXPECT_EQ(trimSpace("   "), "");
  // A byte that is not UTF-8 at an end is not white space.
  EXPECT_EQ(trimSpace(" \xc2"), "\xc2");
}

TEST(DetectorsTest, InvalidBytesAreMatchedAsReplacementCharacters) {
  std::string buffer;
  // Valid text comes back unchanged; buffer is the storage for a rewritten line.
  EXPECT_EQ(matchable("plain", buffer), "plain");
  // The literal is split so "b" is not read as part of the hex escape "\xffb". The single invalid
  // byte becomes one U+FFFD.
  EXPECT_EQ(matchable("a\xff" "b", buffer), "a\uFFFD" "b");
  // A line with broken bytes still matches on its valid part.
  EXPECT_EQ(librariesOn("\xfe\xff if (total > 100) {", ".js").count("threshold"), 1u);
}

}  // namespace
}  // namespace pelg::analyze
