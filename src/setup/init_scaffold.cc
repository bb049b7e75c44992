/*
 * Renders the text of every file a new project starts with and helps write it safely.
 * scaffoldFiles puts together the configuration, example ruleset, entity schema, loading guide and
 * work-directory ignore file, each built by the functions here from the project's name, id prefix
 * and languages. ciWorkflow fills in the workflow template, pinning the program's version, and for
 * a project below the repository top it rewrites three template lines by exact match. ensureLine
 * appends one entry to a text file unless it is already there, and writes through
 * writeProjectFile.
 */
#include "setup/init_scaffold.h"

#include "values/yaml_string.h"
#include "platform/files.h"
#include "platform/text.h"
#include "project/config_languages.h"
#include "project/program_version.h"
#include "project/slug.h"

namespace pelg::setup {

namespace {

// The {{authoring}}, {{id}}, {{org}} and {{name}} placeholders are filled by exampleRuleset. The
// golden tests depend on the default maxQuantity of 10: 11 items are denied with "at most 10
// items", and 6 items (at least 5, no note) get only the warning. Changing the default or the
// threshold of 5 means changing these expectations too.
constexpr std::string_view kExampleRuleset =
    R"(# A first ruleset. Edit it, then run 'pelg check': it lints the file and runs the tests at the end.
# How to write rules: {{authoring}}
pellagon: 1.0.0
kind: RuleSet

metadata:
  id: {{id}}
  version: 0.1.0
  title: Example rules
  owner: "{{name}}"
  status: active

scope:
  - {level: organization, id: "{{org}}"}

entities:
  Order:
    schema: {$ref: "./order.schema.json#/$defs/Order"}

params:
  maxQuantity:
    type: integer
    default: 10
    overridePolicy: tighten-only
    tightenDirection: lower

rules:
  - id: order.quantity.max
    kind: validation
    title: An order has at most maxQuantity items
    target: {entity: Order, field: /quantity}
    operations: [create, update]
    triggers: [change, submit]
    when: {op: exists, args: [{var: data.quantity}]}
    assert: {op: lte, args: [{var: data.quantity}, {var: params.maxQuantity}]}
    severity: error
    finding:
      code: EXAMPLE-ORD-001
      message: order.quantityTooHigh
      args: {max: {var: params.maxQuantity}}

  - id: order.note.recommended
    kind: validation
    title: Large orders should carry a note
    target: {entity: Order, field: /note}
    operations: [create]
    triggers: [submit]
    when: {op: gte, args: [{var: data.quantity}, 5]}
    assert: {op: exists, args: [{var: data.note}]}
    severity: warning
    finding:
      code: EXAMPLE-ORD-002
      message: order.noteRecommended

messages:
  en:
    order.quantityTooHigh: "You can order at most {max} items."
    order.noteRecommended: "Add a note to an order of five items or more."

tests:
  - name: three items are allowed
    entity: Order
    operation: create
    given:
      data: {quantity: 3}
    expect: {decision: allow, findings: []}

  - name: eleven items are denied
    entity: Order
    operation: create
    given:
      data: {quantity: 11, note: rush}
    expect:
      decision: deny
      findings:
        - {rule: order.quantity.max, fields: [/quantity], message: You can order at most 10 items.}

  - name: six items without a note are allowed with a warning
    entity: Order
    operation: create
    given:
      data: {quantity: 6}
    expect:
      decision: allow
      findings:
        - {rule: order.note.recommended}
)";

// The ruleset refers to this schema as ./order.schema.json#/$defs/Order, and scaffoldFiles writes
// it beside the ruleset in rules/. Renaming or moving either file breaks that reference.
constexpr std::string_view kOrderSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$defs": {
    "Order": {
      "type": "object",
      "properties": {
        "id": { "type": "string" },
        "quantity": { "type": "integer", "minimum": 1 },
        "note": { "type": "string", "maxLength": 500 }
      },
      "required": ["quantity"]
    }
  }
}
)";

// ciWorkflow replaces the single-brace {version}. replaceLine finds the "name: rules", "runs-on"
// and "path: build/rules/" lines by their exact text and indentation, so editing them here
// silently stops the per-folder rewrite.
constexpr std::string_view kWorkflow =
    R"(# Written by 'pelg init'. Lints every ruleset, runs its golden tests and compiles the bundles.
name: rules
on:
  pull_request:
  push:
    branches: [main]
permissions:
  contents: read
jobs:
  rules:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v5
      - uses: actions/setup-node@v5
        with:
          node-version: 22
      - name: Check the rulesets and run their golden tests
        run: npx -y @pellagon/cli@{version} check
      - name: Compile the bundles
        run: npx -y @pellagon/cli@{version} compile --all
      - uses: actions/upload-artifact@v4
        with:
          name: rule-bundles
          path: build/rules/
)";

// The "*" entry makes git ignore everything in the work directory, including this ignore file
// itself.
constexpr std::string_view kWorkIgnore =
    "# Proposals and caches of pelg: reviewed with 'pelg proposals', never committed.\n"
    "*\n";

}  // namespace

// The names a user gives stay plain when they are simple words; anything else is
// double-quoted, with line breaks, control characters and bytes that are not
// UTF-8 written as escapes.
std::string yamlScalar(std::string_view text) { return yamlText(text, {YAMLPlain::SimpleWords, YAMLEscapes::Controls}); }

// The slug is split at "-" and empty pieces are skipped, so doubled or edge hyphens leave no empty
// segment. For a slug "acme--9x", the pieces are acme and 9x, giving "acme.p9x". The "p" keeps
// each segment starting with a letter, as validIDPrefix requires.
std::string idPrefixFor(std::string_view name) {
  const std::string base = project::slug(name);
  std::vector<std::string> pieces;
  for (std::string_view piece : splitAt(base, '-')) {
    if (!piece.empty()) pieces.push_back(isASCIIDigit(piece[0]) ? "p" + std::string(piece) : std::string(piece));
  }
  return joined(pieces, ".");
}

bool validIDPrefix(std::string_view prefix) {
  // ^[a-z][a-z0-9-]*(\.[a-z][a-z0-9-]*)*$
  bool segmentStart = true;
  // segmentStart is true at the start and after each ".", and then the next character must be a-z.
  // "acme.payments" passes. An empty prefix, "acme." and "a..b" all fail, the first two through
  // the final check at the end.
  for (char ch : prefix) {
    if (segmentStart) {
      if (ch < 'a' || ch > 'z') return false;
      segmentStart = false;
    } else if (ch == '.') {
      segmentStart = true;
    } else if (!((ch >= 'a' && ch <= 'z') || isASCIIDigit(ch) || ch == '-')) {
      return false;
    }
  }
  return !segmentStart;
}

// The languages are joined unquoted into a flow sequence, so they need to be names from the
// language table, which initCommand checks before calling. The id prefix is also pasted raw into a
// comment line.
std::string configTemplate(std::string_view name, std::string_view idPrefix, const std::vector<std::string>& languages) {
  std::string text;
  text += "# pelg project configuration: " + std::string(kConfigurationPage) + "\n";
  text += "pelg: 1\n";
  text += "project:\n";
  text += "  name: " + yamlScalar(name) + "\n";
  text += "  idPrefix: " + yamlScalar(idPrefix) + "          # ruleset ids start with this\n";
  text += "rules:\n";
  text += "  dir: rules            # where the *.ruleset.yaml files are\n";
  text += "output:\n";
  text += "  dir: build/rules      # 'pelg compile --all' writes <id>.bundle.json here\n";
  text += "  manifests: [client]   # and <id>.client.manifest.json, for browsers and mobile apps\n";
  text += "languages: [" + joined(languages, ", ") + "]\n";
  text += "channels: [client, server]\n";
  text += "sources:\n";
  text += "  openapi: []           # - { path: api/openapi.yaml, schemas: [Order], idPrefix: " + std::string(idPrefix) +
          ".generated }\n";
  text += "  jsonSchema: []        # - { path: schemas/order.schema.json, entity: Order }\n";
  text += "analyze:\n";
  text += "  exclude: [\"**/test/**\", \"**/tests/**\", \"**/*.test.*\", \"**/*_test.go\"]\n";
  text += "  features: {}          # checkout: [\"web/src/features/checkout/**\"], for 'pelg analyze --feature "
          "checkout'\n";
  text += "  baseline: .pelg/analyze-baseline.json   # written by 'pelg analyze --write-baseline'\n";
  text += "proposals:\n";
  text += "  dir: .pelg/proposals\n";
  return text;
}

// The template puts organisation and owner inside double quotes, and nothing here escapes them.
// The values are substituted in this order, and owner comes last.
std::string exampleRuleset(std::string_view id, std::string_view organisation, std::string_view owner) {
  std::string text = replacedAll(kExampleRuleset, "{{authoring}}", kAuthoringPage);
  text = replacedAll(text, "{{id}}", id);
  text = replacedAll(text, "{{org}}", organisation);
  return replacedAll(text, "{{name}}", owner);
}

std::string_view orderSchema() { return kOrderSchema; }

std::string loadingGuide(std::string_view exampleID, const std::vector<std::string>& languages) {
  std::string text = "# Loading the rules\n\n`pelg compile --all` writes `build/rules/" + std::string(exampleID) +
                     ".bundle.json` (and the client manifest).\n";
  text += "Every runtime loads the same bundle and gives the same answer. Load it once at start-up; evaluate per "
          "request.\n";
  // With no language chosen, the guide covers every language in the table. A chosen key that is
  // missing from the table is skipped, not reported.
  const std::vector<std::string>& shown = languages.empty() ? project::languageNames() : languages;
  for (const std::string& key : shown) {
    auto row = project::languageTable().find(key);
    if (row == project::languageTable().end()) continue;
    std::string load = replacedAll(replacedAll(row->second.Load, "{{out}}", "build/rules"), "{{id}}", exampleID);
    text += "\n## " + row->second.Title + "\n\nInstall: `" + row->second.Install + "`\n\n" + load + "\n";
  }
  text += "\nMore: " + std::string(kRuntimesPage) + "\n";
  return text;
}

namespace {

// The text with the line that starts with from replaced by to (which ends in its own line feed).
void replaceLine(std::string& text, std::string_view from, std::string_view to) {
  // Only the first match is replaced, and a missing match leaves the text unchanged. When the
  // match has no line feed after it, everything to the end of the text is replaced.
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  size_t end = text.find('\n', at);
  text.replace(at, end == std::string::npos ? text.size() - at : end + 1 - at, to);
}

}  // namespace

std::string ciWorkflow(std::string_view folder) {
  // The package is pinned to this program's own version: a CI run must not start whatever
  // version the registry serves that day.
  std::string text(kWorkflow);
  // Each search resumes after the inserted version, so the scan never re-reads text it just
  // inserted. The 9 is the length of "{version}".
  const std::string version = project::engineVersion();
  for (size_t at = text.find("{version}"); at != std::string::npos; at = text.find("{version}", at + version.size()))
    text.replace(at, 9, version);
  // An empty folder gives the workflow for a project that sits at the repository top itself.
  if (folder.empty()) return text;
  // A working directory holds for the run steps only; the artifact's path is the checkout's.
  const std::string project(folder);
  // For the folder services/loans, the workflow's name becomes yamlScalar of "rules
  // (services/loans)".
  replaceLine(text, "name: rules\n", "name: " + yamlScalar("rules (" + project + ")") + "\n");
  replaceLine(text, "    runs-on: ubuntu-latest\n",
              "    runs-on: ubuntu-latest\n    defaults:\n      run:\n        working-directory: " + yamlScalar(project) +
                  "\n");
  // upload-artifact takes no working-directory default, so its path needs the folder prefixed to
  // it.
  replaceLine(text, "          path: build/rules/\n", "          path: " + yamlScalar(project + "/build/rules/") + "\n");
  return text;
}

std::vector<project::FileWrite> scaffoldFiles(std::string_view name, std::string_view idPrefix,
                                              const std::vector<std::string>& languages) {
  // For the prefix "acme.payments", the example id is "acme.payments.example" and the organisation
  // is "acme". A prefix with no dot uses the whole prefix as the organisation, because find
  // returns npos.
  const std::string exampleID = std::string(idPrefix) + ".example";
  const std::string organisation(idPrefix.substr(0, idPrefix.find('.')));
  return {
      {"pelg.yaml", configTemplate(name, idPrefix, languages)},
      {"rules/example.ruleset.yaml", exampleRuleset(exampleID, organisation, project::slug(name))},
      {"rules/order.schema.json", std::string(orderSchema())},
      {"rules/LOADING.md", loadingGuide(exampleID, languages)},
      {".pelg/.gitignore", std::string(kWorkIgnore)},
  };
}

Result<bool> ensureLine(const std::string& root, const std::string& file, std::string_view line, int64_t readLimit) {
  std::string text;
  // A file that does not exist counts as empty and will be created. Any other read error is
  // returned, including a file beyond readLimit.
  if (auto bytes = files::readFile(file, readLimit)) {
    text = std::move(*bytes);
  } else if (!files::isNotExist(bytes.error())) {
    return bytes.error();
  }

  std::string_view bare = line;
  // The entry ".pelg/" also matches an existing ".pelg" line, so init does not add a second entry
  // git already treats as covering the directory.
  if (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  // The normalised copy is used only for comparing. The original text, with its own line ends, is
  // what gets written back.
  const std::string normalised = withLFLineEnds(text);
  for (size_t start = 0; start < normalised.size();) {
    size_t end = normalised.find('\n', start);
    if (end == std::string::npos) end = normalised.size();
    std::string_view entry = std::string_view(normalised).substr(start, end - start);
    // Only spaces and tabs around an entry are set aside.
    entry = trimBlanks(entry, " \t");
    if (entry == line || entry == bare) return false;
    start = end + 1;
  }

  // One CR LF anywhere in the file makes the appended line use CR LF. An empty or LF-only file
  // gets "\n".
  const std::string_view eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // A last line with no line end is finished first, so the new entry does not join onto it.
  if (!text.empty() && text.back() != '\n') text += eol;
  text += line;
  text += eol;
  if (Status written = project::writeProjectFile(root, file, text, 0644); !written) return written.error();
  return true;
}

}  // namespace pelg::setup
