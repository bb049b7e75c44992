// Scanned file contents are outside input: any bytes (long lines, invalid
// UTF-8, NUL bytes) go through the detectors, the facts, the schema-name search
// and the three report writers. Nothing may crash or hang; the detector set of
// a language must agree with trying its rows one by one; a line over the limit
// is told; the JSON and SARIF reports must be JSON and the Markdown table rows
// must stay rows.

#include <re2/re2.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "analyze/detectors.h"
#include "analyze/facts.h"
#include "analyze/glob.h"
#include "analyze/report.h"
#include "analyze/scanner.h"
#include "analyze/schema_names.h"
#include "values/json.h"
#include "platform/utf8.h"
#include "support.h"

using namespace pelg;
using namespace pelg::analyze;

namespace {

constexpr const char* kExtensions[] = {".ts",  ".tsx", ".js",  ".jsx", ".py",    ".java", ".kt",   ".go",
                                       ".cs",  ".rb",  ".php", ".rs",  ".swift", ".dart", ".drl",  ".dmn",
                                       ".cpp", ".vue", ".svelte", ".html", ".razor", ".cshtml", ".scala", ".h"};

// The set of a group finds exactly the rows that match one by one.
void checkSetAgrees(std::string_view content, std::string_view extension) {
  const DetectorGroup* group = detectors().group(languageOf(extension), extension);
  std::vector<int> rows;
  std::string buffer;
  size_t start = 0;
  for (int lines = 0; start < content.size() && lines < 64; ++lines) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = matchable(content.substr(start, std::min<size_t>(end - start, 4096)), buffer);
    group->match(line, rows);
    std::vector<int> want;
    for (int row : group->rows()) {
      if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *detectors().rows()[row].Expression)) {
        want.push_back(row);
      }
    }
    if (rows != want) fuzz::fatal("the detector set disagrees with its rows");
    start = end + 1;
  }
}

void checkJSON(const std::string& text, const char* what) {
  if (!ParseJSON(text).ok()) fuzz::fatal(std::string(what) + " is not JSON");
  if (!utf8::valid(text)) fuzz::fatal(std::string(what) + " is not UTF-8");
}

// Every line of a table holds the same number of unescaped cell separators as its header.
void checkMarkdown(const std::string& md) {
  if (!utf8::valid(md)) fuzz::fatal("the Markdown report is not UTF-8");
  size_t start = 0;
  int columns = -1;
  while (start < md.size()) {
    size_t end = md.find('\n', start);
    std::string_view line(md.data() + start, end - start);
    start = end + 1;
    if (line.empty() || line[0] != '|') {
      columns = -1;
      continue;
    }
    int bars = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '|' && (i == 0 || line[i - 1] != '\\')) ++bars;
    }
    if (columns < 0) columns = bars;
    if (bars != columns) fuzz::fatal("a Markdown row has another number of cells than its header");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::MemoryBound bound(size);
  uint8_t mode = data[0];
  const std::string_view original = fuzz::text(data + 1, size - 1);
  std::string content(original);
  std::string_view extension = kExtensions[mode % std::size(kExtensions)];
  if (mode >= 0xF8) {
    // A line beyond the limit ends the file's examination: put one in the middle.
    size_t half = content.size() / 2;
    content = content.substr(0, half) + "\n" + std::string(kMaxLineBytes + 1, 'x') + "\n" + content.substr(half);
  }

  checkSetAgrees(content, extension);

  ScanOptions options;
  options.MaxHits = 200;
  options.Baseline = {"0000000000000000"};
  Report report;
  report.Root = "/fuzz";
  report.Paths = {"."};
  report.FilesScanned = 2;
  std::string file = "src/f" + std::string(extension);
  scanContent(content, file, languageOf(extension), extension, ".", "", options, report);
  // The same content as a file of another family, so that candidates and drift appear.
  std::string_view other = kExtensions[(mode + 7) % std::size(kExtensions)];
  scanContent(content, "lib/g\x7f|`x" + std::string(other), languageOf(other), other, "lib", "feat|ure", options, report);
  if (mode >= 0xF8 && detectors().group(languageOf(extension), extension) != nullptr) {
    // The line beyond the limit is told, with its number.
    bool told = std::any_of(report.Skipped.begin(), report.Skipped.end(), [&](const SkippedFile& s) {
      return s.File == file && s.Why == SkippedFile::Reason::LongLine && s.Line >= 1;
    });
    if (!told) fuzz::fatal("a line over the limit ended the file's examination without a word");
  }
  for (const Hit& h : report.Hits) {
    if (h.Fingerprint.size() != 16) fuzz::fatal("a fingerprint of another length");
    if (h.Snippet.size() > 203) fuzz::fatal("a snippet longer than its limit");
    (void)conceptKey(h.Name);
    // A value is the number a literal writes, in plain decimal digits whatever the language's form.
    static const RE2 plainDecimal(R"re(-?\d+(\.\d+)?)re");
    if (!h.Value.empty() && !RE2::FullMatch(h.Value, plainDecimal)) fuzz::fatal("a value that is no plain decimal");
  }

  if (isOpenAPI(original)) {
    report.Schemas.push_back(Schema{"api.yaml", "openapi", openapiSchemas(original)});
  }
  report.Schemas.push_back(Schema{"x.schema.json", "json-schema", jsonSchemaDefs(original)});
  if (auto keys = topKeys(original)) {
    for (const std::string& k : *keys) {
      if (k.size() > original.size()) fuzz::fatal("a key longer than the text");
    }
  }

  report.link({{"total", "orders.base"}});
  checkJSON(writeJSON(toValue(report), "  "), "the JSON report");
  auto sarif = report.sarif("1.0.0");
  if (!sarif.ok()) fuzz::fatal("the SARIF report failed");
  checkJSON(*sarif, "the SARIF report");
  checkMarkdown(report.markdown());

  // The first line as a glob, the second as a path.
  size_t nl = original.find('\n');
  if (nl != std::string_view::npos && nl < 256) {
    std::string_view rest = original.substr(nl + 1, 256);
    (void)glob(original.substr(0, nl), rest.substr(0, rest.find('\n')));
  }
  return 0;
}
