/*
 * Builds, once, the table of 40 detector rows and, for every language code, a group of the rows
 * that apply to it. Each group has an RE2::Set that tests a line against all of its rows in one
 * pass. Each row also keeps its own compiled expression, which DetectorGroup::match falls back on
 * when a set's automaton runs out of memory on a line. detectors() builds the table at its first
 * call. The free helpers map paths to extensions and languages, choose directories to skip, spot
 * comment and loop lines, and prepare text for RE2.
 */
#include "analyze/detectors.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "platform/fault.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::analyze {

namespace {

// The sixteen general-purpose languages; the generic rows apply to them.
const std::vector<std::string>& codeLanguages() {
  static const std::vector<std::string> codes = {"ts", "js",  "py",   "java",  "kt",   "go",     "cs",    "rb",
                                                 "php", "rs", "swift", "dart", "cpp", "vue", "svelte", "razor"};
  return codes;
}

// Every language code that gets a detector group: the sixteen code languages plus drl, dmn and
// html. A language outside this list has no group, so DetectorTable::group returns nullptr for it.
constexpr std::array<std::string_view, 19> kLanguages = {"ts",  "js",  "py",   "java", "kt",  "go",     "cs",
                                                         "rb",  "php", "rs",   "swift", "dart", "drl", "dmn",
                                                         "cpp", "vue", "svelte", "html", "razor"};

// Markup languages are left out of rows whose Languages list is empty (see applies). So the
// generic rule-engine and hand-written rows never join the html or dmn groups.
bool isMarkup(std::string_view language) { return language == "html" || language == "dmn"; }

// The source form of a Detector, in plain C strings and lists; the DetectorTable constructor
// compiles it into a Detector.
struct Row {
  const char* Library;
  const char* Kind;
  std::vector<std::string> Languages;
  std::vector<std::string> Extensions;
  double Confidence;
  const char* Expression;
  // Only the threshold row sets this.
  bool NeedsLiteral;
};

// The position of a row in this list becomes its table index, which groups and
// DetectorGroup::match report. Inserting a row therefore shifts every later index. The generic
// rows take a copy of codeLanguages(), which leaves out drl, dmn and html.
std::vector<Row> tableRows() {
  const std::vector<std::string> tsjs = {"ts", "js"};
  // An empty list. As Extensions it lets a row apply to any extension; written {} as Languages, it
  // means every non-markup language.
  const std::vector<std::string> any;
  return {
      {"zod", "schema", tsjs, any, 0.9,
       R"re(\bz\.(object|string|number|bigint|boolean|date|enum|nativeEnum|array|union|literal|tuple|record|discriminatedUnion)\()re",
       false},
      {"joi", "schema", tsjs, any, 0.9, R"re(\bJoi\.(object|string|number|array|date|boolean|alternatives)\()re", false},
      {"yup", "schema", tsjs, any, 0.9, R"re(\byup\.(object|string|number|array|date|mixed)\()re", false},
      {"class-validator", "constraint", {"ts"}, any, 0.9,
       R"re(@(IsNotEmpty|IsEmail|IsOptional|Length|MinLength|MaxLength|Min|Max|Matches|IsIn|IsEnum|IsInt|IsPositive|ValidateIf|IsDateString)\()re",
       false},
      {"ajv", "schema", tsjs, any, 0.9, R"re(\bnew Ajv\(|ajv\.compile\()re", false},
      {"react-hook-form", "constraint", tsjs, any, 0.85,
       R"re(\bregister\(\s*["'][\w.\[\]]+["']\s*,\s*\{|\brules=\{\{)re", false},
      {"react", "check", tsjs, {".tsx", ".jsx"}, 0.5,
       R"re(\{[^{}]*(&&|\?)\s*\(?\s*<[A-Za-z]|\b(disabled|hidden|readOnly|required)=\{[^}]*([<>]=?|===|!==|&&|\|\||!)[^}]*\})re",
       false},
      {"angular-forms", "constraint", {"ts"}, any, 0.85,
       R"re(\bValidators\.(required|requiredTrue|min|max|minLength|maxLength|pattern|email)\b)re", false},
      {"angular", "check", {"html", "ts"}, any, 0.5, R"re(\*ngIf="|@if\s*\(|\[(disabled|hidden|required|readonly)\]=")re",
       false},
      {"vue", "check", {"vue"}, any, 0.5,
       R"re(\bv-(if|else-if|show)="|:(disabled|readonly|required)="[^"]*([<>]=?|===|!==|&&|\|\||!))re", false},
      {"svelte", "check", {"svelte"}, any, 0.5,
       R"re(\{[#:](if|else if)\s|\b(disabled|readonly|required)=\{[^}]*([<>]=?|===|!==|&&|\|\||!))re", false},
      {"blazor", "check", {"razor"}, any, 0.5, R"re(@if\s*\(|\b(disabled|readonly)="@\(?)re", false},
      {"flutter", "constraint", {"dart"}, any, 0.6,
       R"re(\bvalidator:\s*\(|\bFormBuilderValidators\.|\benabled:\s*[^,)]*([<>]=?|==|!=|&&|\|\|))re", false},
      {"swiftui", "check", {"swift"}, any, 0.5, R"re(\.disabled\([^)]*([<>]=?|==|!=|&&|\|\||!))re", false},
      {"compose", "check", {"kt"}, any, 0.5, R"re(\benabled\s*=\s*[^,)]*([<>]=?|==|!=|&&|\|\|))re", false},
      {"pydantic", "constraint", {"py"}, any, 0.9,
       R"re(\(BaseModel\)|\bField\(|@(field_validator|validator|model_validator|root_validator)\b|\b(constr|conint|confloat|condecimal)\()re",
       false},
      {"marshmallow", "constraint", {"py"}, any, 0.9,
       R"re(\bfields\.(Str|String|Int|Integer|Decimal|Email|Date|DateTime|List|Nested)\(.*validate=|@validates(_schema)?\b)re",
       false},
      {"django", "constraint", {"py"}, any, 0.9,
       R"re(\b(MinValueValidator|MaxValueValidator|RegexValidator|EmailValidator)\(|def clean(_[a-z_]+)?\(self)re", false},
      {"bean-validation", "constraint", {"java", "kt"}, any, 0.9,
       R"re(@(NotNull|NotBlank|NotEmpty|Size|Pattern|Min|Max|DecimalMin|DecimalMax|Email|Positive|PositiveOrZero|Past|Future|AssertTrue|Valid)\b)re",
       false},
      {"spring", "check", {"java", "kt"}, any, 0.85,
       R"re(implements\s+Validator\b|\bErrors\.rejectValue\(|errors\.rejectValue\()re", false},
      {"spring-security", "check", {"java", "kt"}, any, 0.8, R"re(@(PreAuthorize|PostAuthorize|Secured|RolesAllowed)\b)re",
       false},
      {"nestjs-roles", "check", {"ts"}, any, 0.7, R"re(@(Roles|Permissions|RequirePermissions)\()re", false},
      {"django-permission", "check", {"py"}, any, 0.8,
       R"re(@(permission_required|user_passes_test)\b|\bpermission_classes\s*=|\bhas_perm\()re", false},
      {"aspnet-authorize", "check", {"cs", "razor"}, any, 0.8,
       R"re(\[Authorize\(\s*(Roles|Policy)\s*=|\bAuthorizeAsync\(|<AuthorizeView\s+(Roles|Policy)=)re", false},
      {"laravel-gate", "check", {"php"}, any, 0.8, R"re(\bGate::(allows|denies|authorize|define)\(|->can\(|@can\()re", false},
      {"rails-authorization", "check", {"rb"}, any, 0.7, R"re(\bauthorize!?\s+[@:]?\w|\bcan\?\s*\(?:|^\s*can\s+:\w+)re",
       false},
      {"go-validator", "constraint", {"go"}, any, 0.9, R"re(`[^`]*validate:"[^"]+"[^`]*`)re", false},
      {"ozzo-validation", "constraint", {"go"}, any, 0.9,
       R"re(\bvalidation\.(ValidateStruct|Field|Required|Length|Min|Max|Match|In)\b)re", false},
      {"fluentvalidation", "constraint", {"cs"}, any, 0.9, R"re(\bRuleFor\(|AbstractValidator<)re", false},
      {"data-annotations", "constraint", {"cs"}, any, 0.9,
       R"re(\[(Required|StringLength|Range|RegularExpression|MaxLength|MinLength|EmailAddress)\b)re", false},
      {"rails", "constraint", {"rb"}, any, 0.9, R"re(^\s*validates?(_[a-z_]+)?\s+:|^\s*validate\s+:|\berrors\.add\(:)re",
       false},
      {"laravel", "constraint", {"php"}, any, 0.9,
       R"re('(required|nullable|max|min|email|in|regex|numeric|integer|date)(:[^']*)?(\|[^']*)?'\s*[,\]]|Validator::make\()re",
       false},
      {"validator-rs", "constraint", {"rs"}, any, 0.9, R"re(#\[validate\()re", false},
      {"rule-engine", "rule-definition", {}, any, 0.9,
       R"re(\b(json-logic|jsonLogic|json_logic|json-rules-engine|Drools|KieSession|DecisionTable|\.dmn\b|GoRules|zen-engine|easy-rules|RuleBook|NRules|RulesEngine|durable_rules|business_rules|Grule)\b)re",
       false},
      {"drools", "rule-definition", {"drl"}, any, 0.95, R"re(^\s*rule\s+["'])re", false},
      {"dmn", "rule-definition", {"dmn"}, any, 0.95, R"re(<(\w+:)?(decision|decisionTable)\b)re", false},
      {"hand-written", "check", {}, any, 0.75,
       R"re((?i)\b(throw\s+(new\s+)?\w*(Validation|Business|Domain|Invalid|Argument|IllegalArgument|IllegalState|Rule)\w*(Exception|Error)\b|throw\s+std::(invalid_argument|domain_error|out_of_range)\b|raise\s+(ValidationError|ValueError|PermissionDenied|ArgumentError|\w*(Validation|Business|Rule|Domain|Invalid)\w*(Error|Exception))\b|\bErr\(\s*\w*(Validation|Invalid|Business|Rule|Domain)\w*|\bbail!\("[^"]*(must|cannot|not allowed|exceeds|invalid|required)|\brequire\([^)]*([<>]=?|==|!=)[^)]*\)|ModelState\.AddModelError\(|errors\.New\("[^"]*(must|cannot|can't|not allowed|exceeds|invalid|required)[^"]*"\)|fmt\.Errorf\("[^"]*(must|cannot|not allowed|exceeds|required)[^"]*"|return\s+(BadRequest|UnprocessableEntity|ValidationProblem|Forbid)\w*\())re",
       false},
      {"named-limit", "parameter", codeLanguages(), any, 0.6,
       R"re(\b[A-Z0-9_]*(MAX|MIN|LIMIT|THRESHOLD|RATE|FEE|DISCOUNT|AGE|DAYS|AMOUNT|QUANTITY|QTY)[A-Z0-9_]*\s*(:\s*[\w<>.]+\s*)?=\s*-?\d|#define\s+[A-Z0-9_]*(MAX|MIN|LIMIT|THRESHOLD)[A-Z0-9_]*\s+-?\d|\b(const|constexpr|static|final|let|val|readonly)\s+([\w<>?:]+\s+)*k?(Max|Min|max|min)[A-Z]\w*\s*(:\s*[\w<>.?]+\s*)?=\s*-?\d|\b(const|constexpr|static|final|let|val|readonly)\s+([\w<>?:]+\s+)*\w+(Limit|Threshold)\s*(:\s*[\w<>.?]+\s*)?=\s*-?\d)re",
       false},
      {"threshold", "check", codeLanguages(), any, 0.45,
       R"re([A-Za-z_$][\w$.]*(\(\))?\s*(<=|>=|===|!==|==|!=|<|>)\s*-?\d)re", true},
      {"branch", "branch", codeLanguages(), any, 0.4,
       R"re(\bcase\s+("[^"]+"|'[^']+'|[A-Z][A-Za-z0-9_.]{2,}|\.[a-z]\w{2,})\s*(:|->|=>)|^\s*when\s+("[^"]+"|'[^']+'|:\w{3,}|[A-Z][\w:]{2,})|^\s*("[A-Z][A-Z0-9_]+"|[A-Z][\w]*(::|\.)[A-Z]\w*)\s*(\|\s*("[A-Z][A-Z0-9_]+"|[A-Z][\w]*(::|\.)[A-Z]\w*)\s*)*(=>|->))re",
       false},
  };
}

// Joins the parts into one message. For example, a set that fails gives "the detector set of ts
// does not compile: out of memory".
[[noreturn]] void stop(std::string_view what, std::string_view expression, const std::string& error) {
  programFault(std::string(what) + " " + std::string(expression) + " does not compile: " + error);
}

// The options shared by every fixed expression and every detector set; each RE2 or set gets its
// own 64 MiB budget.
RE2::Options fixedOptions() {
  RE2::Options options;
  // RE2 writes nothing to the log; instead the callers read re->error() or the Add error text and
  // pass it to stop.
  options.set_log_errors(false);
  // The sets of the common languages hold thirty expressions; their DFA gets room to match long lines.
  options.set_max_mem(int64_t{64} << 20);
  return options;
}

// Exact, case-sensitive comparison.
bool has(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Space plus the byte range from tab to carriage return: tab, line feed, vertical tab, form feed
// and carriage return.
bool isASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Used for the table rows and for the other fixed expressions (the loop header and the fact
// expressions). The whole expression text goes into the error message.
std::unique_ptr<RE2> compileFixed(std::string_view expression) {
  auto re = std::make_unique<RE2>(re2::StringPiece(expression.data(), expression.size()), fixedOptions());
  if (!re->ok()) stop("the expression", expression, re->error());
  return re;
}

// rows is an output parameter that is cleared first, so a caller can reuse one vector for every
// line of a file.
void DetectorGroup::match(std::string_view line, std::vector<int>& rows) const {
  rows.clear();
  // A group with no applicable rows returns at once, without running its set.
  if (rows_.empty()) return;
  re2::StringPiece text(line.data(), line.size());
  RE2::Set::ErrorInfo info{};
  // Most lines match no row: asking only whether any matches stops at the first
  // match and needs no list of matches.
  bool any = set_->Match(text, nullptr, &info);
  // Only on a hit is the set run again to collect which patterns matched. The set's indexes are
  // positions in rows_, because patterns were added in the same order that rows_ was filled.
  if (any) {
    std::vector<int> found;
    // The second run can itself report an error. Then rows stays empty and control falls through
    // to the error check below.
    any = set_->Match(text, &found, &info);
    if (any) {
      for (int i : found) rows.push_back(rows_[static_cast<size_t>(i)]);
      // The set returns its matches in no promised order; sorting restores ascending table order.
      std::sort(rows.begin(), rows.end());
      return;
    }
  }
  if (info.kind == RE2::Set::kNoError) return;  // nothing matched
  // The set's automaton ran out of memory on this line: try the rows one by one.
  const auto& table = detectors().rows();
  // The slow path tries each row's own expression, which has its own memory budget. Walking rows_
  // in order keeps the result ascending without a sort.
  for (int row : rows_) {
    if (RE2::PartialMatch(text, *table[static_cast<size_t>(row)].Expression)) rows.push_back(row);
  }
}

// First compiles every row on its own, then builds the groups. Each group's set receives a copy of
// each pattern text and compiles it again inside the set.
DetectorTable::DetectorTable() {
  // tableRows returns a temporary that the range-for keeps alive for the whole loop, so its lists
  // can be moved out.
  for (Row& row : tableRows()) {
    rows_.push_back(Detector{row.Library, row.Kind, std::move(row.Languages), std::move(row.Extensions),
                             row.Confidence, compileFixed(row.Expression), row.NeedsLiteral});
  }
  // Only one row names extensions (.tsx, .jsx); ts and js files get a second group with it.
  for (std::string_view language : kLanguages) {
    // Each language gets a plain group, and ts and js also get an extended one, so plain_ ends
    // with 19 entries and extended_ with 2.
    for (bool extended : {false, true}) {
      // Worked case: for ts the extended pass uses ".tsx", and applies admits the react row, whose
      // Extensions are .tsx and .jsx. The plain pass uses "", which no non-empty Extensions list
      // contains, so the react row is left out there.
      std::string_view extension = extended ? (language == "ts" ? ".tsx" : ".jsx") : "";
      if (extended && language != "ts" && language != "js") continue;
      DetectorGroup group;
      RE2::Options options = fixedOptions();
      group.set_ = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
      for (size_t i = 0; i < rows_.size(); ++i) {
        if (!applies(rows_[i], language, extension)) continue;
        // pattern() returns the expression text as it was given, so the set matches the same
        // expressions as the rows.
        const std::string& pattern = rows_[i].Expression->pattern();
        std::string error;
        // Add returns a negative index when a pattern does not parse; the error text then names
        // that pattern.
        if (group.set_->Add(pattern, &error) < 0) stop("the expression", pattern, error);
        // Records the table index in the order of Add, so the set's i-th pattern is the group's
        // rows_[i].
        group.rows_.push_back(static_cast<int>(i));
      }
      // A set that fails to compile stops the program, so every group stored here has a compiled
      // set.
      if (!group.set_->Compile()) stop("the detector set of", language, "out of memory");
      (extended ? extended_ : plain_).emplace_back(std::string(language), std::move(group));
    }
  }
}

// A linear search over at most 19 pairs.
const DetectorGroup* DetectorTable::group(std::string_view language, std::string_view extension) const {
  // Only ts or js files with a .tsx or .jsx extension use the extended groups. A .ts file gets the
  // plain ts group, and a vue file named .jsx still gets the plain vue group.
  bool extended = (language == "ts" || language == "js") && (extension == ".tsx" || extension == ".jsx");
  for (const auto& [code, group] : extended ? extended_ : plain_) {
    if (code == language) return &group;
  }
  return nullptr;
}

// A function-local static: it is built on the first call, C++ guarantees a single initialisation
// even when threads race to it, and it lives until the program exits.
const DetectorTable& detectors() {
  static const DetectorTable table;
  return table;
}

bool applies(const Detector& row, std::string_view language, std::string_view extension) {
  // Worked cases: hand-written, with empty Languages, applies to go and drl but not to html.
  // Angular, which lists html, applies to html. A row that lists only ts does not apply to js.
  bool languageFits = row.Languages.empty() ? !isMarkup(language) : has(row.Languages, language);
  return languageFits && (row.Extensions.empty() || has(row.Extensions, extension));
}

std::string_view languageOf(std::string_view extension) {
  struct Entry {
    std::string_view Extension, Language;
  };
  // Matching is exact and case-sensitive, so callers pass the lower-cased form from extensionOf.
  // Several extensions share a language: .scala reads as java, .c and .h as cpp, and .cshtml as
  // razor.
  static constexpr Entry kTable[] = {
      {".ts", "ts"},     {".tsx", "ts"},     {".mts", "ts"},       {".cts", "ts"},   {".js", "js"},
      {".jsx", "js"},    {".mjs", "js"},     {".cjs", "js"},       {".py", "py"},    {".java", "java"},
      {".scala", "java"}, {".kt", "kt"},     {".kts", "kt"},       {".go", "go"},    {".cs", "cs"},
      {".rb", "rb"},     {".php", "php"},    {".rs", "rs"},        {".swift", "swift"}, {".dart", "dart"},
      {".drl", "drl"},   {".dmn", "dmn"},    {".c", "cpp"},        {".cc", "cpp"},   {".cpp", "cpp"},
      {".cxx", "cpp"},   {".h", "cpp"},      {".hpp", "cpp"},      {".hh", "cpp"},   {".vue", "vue"},
      {".svelte", "svelte"}, {".html", "html"}, {".razor", "razor"}, {".cshtml", "razor"},
  };
  for (const Entry& e : kTable) {
    if (e.Extension == extension) return e.Language;
  }
  // An empty view for an unknown extension, including "".
  return {};
}

std::string extensionOf(std::string_view path) {
  // Only the last "/"-separated element is searched for a dot, so "src.d/Makefile" gives "" and
  // not ".d/Makefile".
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  // The last dot wins, so "a/b.TAR.GZ" gives ".gz". A name that starts with its only dot, such as
  // ".env", yields the whole name.
  return asciiLower(last.substr(dot));
}

bool skipDir(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {
      ".git", ".hg",  ".svn",   "node_modules", "vendor",      "dist", ".idea", "build", "target", "out", ".next",
      ".venv", "venv", "__pycache__", ".pelg", ".gradle", "bin", "obj", ".terraform", "coverage", ".cache"};
  for (std::string_view s : kSkipped) {
    if (s == name) return true;
  }
  // Beyond the list, any other name starting with "." is skipped, except ".github". An empty name
  // is not skipped.
  return !name.empty() && name[0] == '.' && name != ".github";
}

bool isCommentLine(std::string_view trimmed, std::string_view language) {
  // An empty line counts as a comment, and so does any line starting with "*", which covers the
  // inner lines of block comments.
  if (trimmed.empty() || trimmed.substr(0, 2) == "//" || trimmed[0] == '*') return true;
  if (trimmed[0] != '#') return false;
  // "#" opens a comment only in these languages. In cpp, a "#define MAX_ITEMS 10" line stays
  // examined, where the named-limit row's #define alternative can see it.
  return language == "py" || language == "rb" || language == "php" || language == "drl";
}

bool isLoopHeader(std::string_view trimmed) {
  // Compiled on the first call and then kept. \b needs a non-word character after the keyword, so
  // "for (" and "foreach" match, but "format(" and "forEach(" do not.
  static const std::unique_ptr<RE2> loop = compileFixed(R"re(^(for|foreach)\b)re");
  return RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), *loop);
}

// Trims each end separately. ASCII bytes are tested directly; other characters are decoded and
// tested with ICU's u_isUWhiteSpace, so a leading U+00A0 or a trailing U+3000 is removed.
std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    auto c = static_cast<unsigned char>(text[begin]);
    if (c < 0x80) {
      if (!isASCIISpace(c)) break;
      ++begin;
      continue;
    }
    utf8::Rune r = utf8::decode(text, begin);
    // A one-byte replacement result marks bytes that do not decode. The front trim stops there and
    // keeps such bytes in the result.
    if (r.Size == 1 && r.Cp == utf8::kReplacement) break;
    if (!u_isUWhiteSpace(static_cast<UChar32>(r.Cp))) break;
    begin += r.Size;
  }
  while (end > begin) {
    auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!isASCIISpace(c)) break;
      --end;
      continue;
    }
    // Find where the last character starts: at most three continuation bytes back.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // Worked case: a trailing U+3000 is E3 80 80. The loop above steps back over the two 0x80
    // bytes to E3, and decoding gives three bytes that end exactly at end, so all three are
    // trimmed.
    utf8::Rune r = utf8::decode(text, start);
    // If the decoded sequence does not end exactly at end, the tail is not one whole character and
    // trimming stops. The start > begin bound keeps the backward scan out of bytes the front loop
    // already dropped.
    if (start + r.Size != end || (r.Size == 1 && r.Cp == utf8::kReplacement)) break;
    if (!u_isUWhiteSpace(static_cast<UChar32>(r.Cp))) break;
    end = start;
  }
  // A text made only of white space gives an empty view. The result always points into the input.
  return text.substr(begin, end - begin);
}

// The result may point into buffer, so buffer must outlive every use of the result and must not be
// reused while the view is held.
std::string_view matchable(std::string_view text, std::string& buffer) {
  bool ascii = true;
  // Pure ASCII is already valid UTF-8, so this cheap scan skips the full validation for the common
  // case.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii || utf8::valid(text)) return text;
  buffer.clear();
  // buffer is cleared first, so one buffer can serve many calls.
  utf8::appendValid(buffer, text);
  return buffer;
}

}  // namespace pelg::analyze
