// The derive command: standard output, -o, --check, --propose and wrong use,
// and the helpers it shares with analysis and the MCP server.

#include "commands/derive_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_support.h"
#include "commands/propose.h"
#include "derive/derivation.h"
#include "model/checks.h"
#include "platform/files.h"

namespace pelg::commands {
namespace {

using cli::testing::CommandTest;
using cli::testing::kOrderAPIWithUniqueTags;
using cli::testing::Outcome;
using cli::testing::slurp;

// The usage text that each wrong-use case expects after its error line; output is compared byte
// for byte, so any change to the options of derive must be matched here.
const char* kDeriveUsage =
    "usage: pelg derive <openapi.yaml|schema.json> --id <ruleset.id> [--schema <Name> | --pointer </$defs/X>] "
    "[--entity <Name>]\n          [--scope level:id]... [--version <v>] [--title <t>] [--tests <file>] "
    "[--codes-from <file>] [-o <file>] [--check] [--propose]\n";

// The one skip line that the shared Order fixture gives: the uniqueItems of its tags list is not
// derived. It goes to standard error while the run still ends with status 0.
const char* kSkipLine =
    "not derived: skipped /components/schemas/Order/properties/tags/uniqueItems: Pellagon has no operator that "
    "compares the entries of a list with each other\n";

// Each test runs in a fresh project directory whose pelg.yaml names the project shop, with the
// Order description at api/openapi.yaml.
class DeriveTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
    dir_.write("api/openapi.yaml", kOrderAPIWithUniqueTags);
  }
  // Prepends "-C <dir> derive" so relative paths in the words resolve against the project
  // directory, e.g. {"x.yaml"} runs as {"-C", dir, "derive", "x.yaml"}.
  Outcome run(std::vector<std::string> words) {
    words.insert(words.begin(), {"-C", dir_.path(), "derive"});
    return cli::testing::run(std::move(words));
  }
};

// Wrong use ends with status 2 and nothing on standard output. An empty "--id=" counts as no id.
// Two documents or none print the usage alone. --check without -o prints its own line and no
// usage.
TEST_F(DeriveTest, WrongUse) {
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  } cases[] = {
      {{"api/openapi.yaml", "--schema", "Order"}, std::string("pelg derive: --id is required\n") + kDeriveUsage},
      {{"api/openapi.yaml", "--schema", "Order", "--id="}, std::string("pelg derive: --id is required\n") + kDeriveUsage},
      {{"a.yaml", "b.yaml", "--id", "acme.x"}, kDeriveUsage},
      {{"--id", "acme.x"}, kDeriveUsage},
      {{"api/openapi.yaml", "--id", "acme.x", "--frobnicate"}, std::string("pelg derive: unknown option --frobnicate\n") + kDeriveUsage},
      {{"api/openapi.yaml", "--id", "acme.x", "--schema"}, std::string("pelg derive: --schema needs a value\n") + kDeriveUsage},
      {{"api/openapi.yaml", "--id", "acme.x", "--schema", "Order", "--check"},
       "pelg derive: --check needs -o, the file to compare with\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.Words);
    // The first word is streamed so a failing case can be told apart from the others.
    EXPECT_EQ(o.Status, 2) << c.Words[0];
    EXPECT_EQ(o.Err, c.Err);
    EXPECT_EQ(o.Out, "");
  }
}

// Without -o the ruleset goes to standard output and the skip line to standard error.
TEST_F(DeriveTest, StandardOutputAndSkippedLines) {
  Outcome o = run({"api/openapi.yaml", "--schema", "Order", "--id", "acme.generated.order"});
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Err, kSkipLine);
  // Without -o the reference is relative to the working directory of the process.
  EXPECT_EQ(o.Out.rfind("# Baseline rules derived by `pelg derive` from\n# ", 0), 0u) << o.Out;
  // Only the tail of the reference is checked, since its leading part depends on the working
  // directory of the test process.
  EXPECT_NE(o.Out.find("/api/openapi.yaml#/components/schemas/Order\n"), std::string::npos) << o.Out;
  // The same run gives the same bytes.
  EXPECT_EQ(run({"api/openapi.yaml", "--schema", "Order", "--id", "acme.generated.order"}).Out, o.Out);
}

// Failures of the derivation itself end with status 1, unlike the status 2 of wrong use.
TEST_F(DeriveTest, FailuresOfTheDerivation) {
  dir_.write("order.schema.json", R"({"$defs": {"Order": {"type": "object", "properties": {}}}})");
  dir_.write("one-line.json", R"({"openapi": "3.1.0", "components": {"schemas": {}}})");
  dir_.write("swagger.json", R"({"swagger": "2.0", "definitions": {"a/b": {}, "Pod": {"type": "object", "properties": {}}}})");
  dir_.write("titled.json", R"({"title": "Order", "type": "object", "properties": {"a": {}}})");
  // The tail of this message varies by case. It suggests a pointer in the document's own container
  // with the name escaped as a JSON Pointer ("a/b" becomes "a~1b"), or a generic example when no
  // container holds the name, as in titled.json.
  const std::string named =
      "pelg derive: --schema names a component schema of an OpenAPI description, and this document has no openapi "
      "member: name the entity schema with --pointer";
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  } cases[] = {
      {{"order.schema.json", "--id", "acme.x"},
       "pelg derive: " + dir_ / "order.schema.json" + " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order\n"},
      {{"one-line.json", "--id", "acme.x"},
       "pelg derive: " + dir_ / "one-line.json" + " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order\n"},
      {{"missing.yaml", "--id", "acme.x"},
       "pelg derive: " + dir_ / "missing.yaml" + " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order\n"},
      // A schema name in a JSON Schema document is refused, not ignored.
      {{"swagger.json", "--schema", "Pod", "--id", "acme.x"}, named + ", e.g. /definitions/Pod\n"},
      {{"swagger.json", "--schema", "a/b", "--id", "acme.x"}, named + ", e.g. /definitions/a~1b\n"},
      {{"order.schema.json", "--schema", "Order", "--id", "acme.x"}, named + ", e.g. /$defs/Order\n"},
      {{"titled.json", "--schema", "Order", "--id", "acme.x"}, named + ", a JSON Pointer such as /$defs/Order\n"},
      {{"titled.json", "--schema", "Order", "--pointer", "", "--id", "acme.x"},
       named + ", a JSON Pointer such as /$defs/Order\n"},
      {{"api/openapi.yaml", "--schema", "Nope", "--id", "acme.x"},
       "pelg derive: #/components/schemas/Nope is not in the OpenAPI document\n"},
      {{"api/openapi.yaml", "--schema", "Order", "--id", "Acme.orders"},
       "pelg derive: 'Acme.orders' is not a ruleset id (lower-case, dot-separated: acme.generated.customer)\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.Words);
    // Each case must fail with status 1 and exactly the expected message; standard output is not
    // checked here.
    EXPECT_EQ(o.Status, 1) << c.Words[0];
    EXPECT_EQ(o.Err, c.Err);
  }
  // With --schema the file is opened and the open error is shown. Without it, the same missing
  // file gets the JSON Schema message above, since an unreadable head reads as empty (see readHead
  // below).
  Outcome unreadable = run({"missing.yaml", "--schema", "Order", "--id", "acme.x"});
  EXPECT_EQ(unreadable.Status, 1);
  EXPECT_EQ(unreadable.Err.rfind("pelg derive: open ", 0), 0u) << unreadable.Err;
}

// Names from the document and the file's own name reach the terminal with
// their control characters made visible: a line feed in a schema's name cannot
// start a forged line, nor an escape sequence rewrite what is shown.
TEST_F(DeriveTest, ControlCharactersInNamesAreShownEscaped) {
  // The schema's name holds a line feed followed by text shaped like a skip line, and a property
  // name holds an escape sequence that clears the screen.
  dir_.write("api/forged.json", R"({"openapi": "3.1.0", "components": {"schemas": {"Order\nnot derived: x": {)"
                                R"("type": "object", "properties": {"a\u001b[2Jb": {"type": "string"}}}}}})");
  Outcome forged = run({"api/forged.json", "--schema", "Order\nnot derived: x", "--entity", "Order", "--id", "acme.x"});
  EXPECT_EQ(forged.Status, 0) << forged.Err;
  // The line feed appears as backslash-n and ESC as \x1b. The status stays 0 because the bad
  // property is skipped, not fatal.
  EXPECT_EQ(forged.Err,
            "not derived: skipped /components/schemas/Order\\nnot derived: x/properties/a\\x1b[2Jb: the property name "
            "'a\\x1b[2Jb' cannot be written in a ruleset path (letters, digits, _ and - only)\n");

  // The file's own name carries an escape sequence and a line feed; the path in the error is
  // escaped the same way.
  const std::string file = "schema\x1b[2J\n.json";
  dir_.write(file, R"({"$defs": {"Order": {"type": "object", "properties": {}}}})");
  Outcome named = run({file, "--id", "acme.x"});
  EXPECT_EQ(named.Status, 1);
  EXPECT_EQ(named.Err, "pelg derive: " + dir_ / "schema\\x1b[2J\\n.json" +
                           " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order\n");
}

// A FIFO that no one writes to, or a directory, is refused without waiting,
// whether the head is looked at or not; the MCP derive tool shares runDerive.
TEST_F(DeriveTest, OnlyRegularFilesAreRead) {
  // A FIFO with no writer: a plain blocking open for reading would wait forever, so this test
  // would hang if the refusal came after the open.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  dir_.write("dir/x", "");
  // Every FIFO case, whether it is the document, --tests or --codes-from, must give this one
  // message.
  const std::string fifo = "pelg derive: read " + dir_ / "fifo" + ": not a regular file\n";
  struct Case {
    std::vector<std::string> Words;
    std::string Err;
  } cases[] = {
      {{"fifo", "--id", "a.b"}, fifo},
      {{"fifo", "--schema", "Order", "--id", "a.b"}, fifo},
      {{"fifo", "--pointer", "/$defs/Order", "--id", "a.b"}, fifo},
      {{"dir", "--id", "a.b"}, "pelg derive: read " + dir_ / "dir" + ": is a directory\n"},
      {{"api/openapi.yaml", "--schema", "Order", "--id", "a.b", "--tests", "fifo"}, fifo},
      {{"api/openapi.yaml", "--schema", "Order", "--id", "a.b", "--codes-from", "fifo"}, fifo},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.Words);
    EXPECT_EQ(o.Status, 1) << c.Words[0];
    EXPECT_EQ(o.Err, c.Err);
  }
  // readHead on the FIFO returns empty rather than blocking.
  EXPECT_EQ(readHead(dir_ / "fifo"), "");
  DeriveOptions options;
  options.ID = "a.b";
  // runDerive's error carries neither the "pelg derive: " prefix nor a trailing newline; the
  // command adds those.
  Result<derive::DerivationResult> derived = runDerive(dir_ / "fifo", options);
  ASSERT_FALSE(derived.ok());
  EXPECT_EQ(derived.error().message(), "read " + dir_ / "fifo" + ": not a regular file");
}

// A file of the kernel is refused before its head is read, named or linked:
// some of them (/proc/kmsg) would hold the read until the kernel says more.
TEST_F(DeriveTest, KernelFilesAreNotRead) {
  // Skipped where /proc is not a kernel file system.
  if (!files::onKernelFileSystem("/proc/self/status")) GTEST_SKIP() << "no proc file system here";
  // The link checks that the target is looked through before any read is made.
  ASSERT_EQ(::symlink("/proc/self/status", (dir_ / "status.json").c_str()), 0);
  EXPECT_EQ(readHead("/proc/self/status"), "");
  for (const std::string& source : {std::string("/proc/self/status"), dir_ / "status.json"}) {
    Outcome o = run({source, "--id", "a.b"});
    EXPECT_EQ(o.Status, 1) << source;
    // The message names the source as given, the link's own path included, not its target.
    EXPECT_EQ(o.Err, "pelg derive: read " + source + ": " + std::string(files::kKernelFile) + "; not read\n");
  }
}

// A source reads its document once for all the schemas derived from it (the
// run of analyze --derive): the file may go after the first derivation, and
// each derivation gives the bytes that runDerive on the path gives. A document
// that cannot be read gives the same error to every derivation.
TEST_F(DeriveTest, ASourceReadsItsDocumentOnce) {
  // The appended lines sit under the schemas mapping only because the shared fixture ends inside
  // that mapping at four-space indentation.
  dir_.write("api/two.yaml", kOrderAPIWithUniqueTags + "    Customer:\n      type: object\n      properties:\n"
                                                       "        name: {type: string, minLength: 1}\n");
  DeriveOptions order;
  order.ID = "a.order";
  order.Schema = "Order";
  order.Output = dir_ / "rules/order.ruleset.yaml";
  // The copy keeps Output, so the two derivations differ only in ID and Schema.
  DeriveOptions customer = order;
  customer.ID = "a.customer";
  customer.Schema = "Customer";
  // Reference results, each read from the path afresh, to compare the source's derivations
  // against.
  Result<derive::DerivationResult> orderByPath = runDerive(dir_ / "api/two.yaml", order);
  Result<derive::DerivationResult> customerByPath = runDerive(dir_ / "api/two.yaml", customer);
  ASSERT_TRUE(orderByPath.ok() && customerByPath.ok());

  DerivationSource source(dir_ / "api/two.yaml", files::kDefaultReadLimit);
  Result<derive::DerivationResult> first = runDerive(source, order);
  // Deleting the file after the first derivation shows that the later ones use the document the
  // source already holds.
  ASSERT_EQ(::unlink((dir_ / "api/two.yaml").c_str()), 0);
  Result<derive::DerivationResult> second = runDerive(source, customer);
  Result<derive::DerivationResult> again = runDerive(source, order);
  ASSERT_TRUE(first.ok() && second.ok() && again.ok());
  EXPECT_EQ(first->Ruleset, orderByPath->Ruleset);
  EXPECT_EQ(second->Ruleset, customerByPath->Ruleset);
  EXPECT_EQ(second->Skipped, customerByPath->Skipped);
  EXPECT_EQ(again->Ruleset, orderByPath->Ruleset);
  // By path, the same derivation now fails because the file is gone.
  EXPECT_FALSE(runDerive(dir_ / "api/two.yaml", order).ok());

  // A source made while the file is missing keeps that failure: writing the file back does not
  // change its answer, and the message stays the same.
  DerivationSource missing(dir_ / "api/two.yaml", files::kDefaultReadLimit);
  Result<derive::DerivationResult> refused = runDerive(missing, order);
  ASSERT_FALSE(refused.ok());
  dir_.write("api/two.yaml", kOrderAPIWithUniqueTags);
  Result<derive::DerivationResult> stillRefused = runDerive(missing, order);
  ASSERT_FALSE(stillRefused.ok());
  EXPECT_EQ(stillRefused.error().message(), refused.error().message());
}

TEST_F(DeriveTest, WritesChecksAndTheWrittenFileChecks) {
  std::vector<std::string> derive = {"api/openapi.yaml", "--schema", "Order", "--id", "acme.generated.order",
                                     "--scope", "organization:acme", "--scope=project:shop", "-o", "rules/order.ruleset.yaml"};
  Outcome wrote = run(derive);
  EXPECT_EQ(wrote.Status, 0) << wrote.Err;
  // The output path is echoed as it was given, relative.
  EXPECT_EQ(wrote.Out, "wrote rules/order.ruleset.yaml\n");
  EXPECT_EQ(wrote.Err, kSkipLine);
  std::string text = slurp(dir_ / "rules/order.ruleset.yaml");
  // With -o the reference is relative to the output file's directory, so rules/ leads back through
  // ../ to api/.
  EXPECT_NE(text.find("# ../api/openapi.yaml#/components/schemas/Order\n"), std::string::npos) << text;
  EXPECT_NE(text.find("scope:\n  - { level: organization, id: acme }\n  - { level: project, id: shop }\n"), std::string::npos);

  // The written file must pass pelg check on its own.
  Outcome checked = cli::testing::run({"-C", dir_.path(), "check", "rules/order.ruleset.yaml"});
  EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;

  // The same words plus --check compare the derivation with the file instead of writing it.
  derive.push_back("--check");
  Outcome upToDate = run(derive);
  EXPECT_EQ(upToDate.Status, 0) << upToDate.Err;
  EXPECT_EQ(upToDate.Out, "rules/order.ruleset.yaml is up to date\n");

  // CR LF line ends on disk are the same file.
  std::string crlf;
  // Turns each LF into CR LF, e.g. "a\nb\n" becomes "a\r\nb\r\n".
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  dir_.write("rules/order.ruleset.yaml", crlf);
  EXPECT_EQ(run(derive).Status, 0);

  // An added comment line makes the file stale: apart from line ends, every byte counts, comments
  // included.
  dir_.write("rules/order.ruleset.yaml", text + "# edited\n");
  Outcome stale = run(derive);
  EXPECT_EQ(stale.Status, 1);
  EXPECT_EQ(stale.Out, "");
  // The skip line is still printed, ahead of the stale message.
  EXPECT_EQ(stale.Err, std::string(kSkipLine) +
                           "rules/order.ruleset.yaml is stale: run 'pelg derive' without --check to regenerate it\n");
  EXPECT_EQ(slurp(dir_ / "rules/order.ruleset.yaml"), text + "# edited\n");  // --check writes nothing

  // With --check last, size()-2 is the -o value. A missing file to compare with fails with status
  // 1.
  derive[derive.size() - 2] = "rules/missing.ruleset.yaml";
  EXPECT_EQ(run(derive).Status, 1);
}

TEST_F(DeriveTest, ARulesetWhoseSchemaACheckWouldNotReadIsNotWritten) {
  cli::testing::TempDir elsewhere;
  std::string outside = elsewhere.write("openapi.yaml", kOrderAPIWithUniqueTags);
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ / "api/linked.yaml").c_str()), 0);
  // The reference is written to where the document lies, through a link too.
  const std::string reference = "../../" + files::base(elsewhere.path()) + "/openapi.yaml";
  // The outside path given directly and the link inside the project must both be refused, with the
  // same message.
  for (const std::string& document : {outside, std::string("api/linked.yaml")}) {
    SCOPED_TRACE(document);
    Outcome o = run({document, "--schema", "Order", "--id", "acme.order", "-o", "rules/order.ruleset.yaml"});
    EXPECT_EQ(o.Status, 1) << o.Out;
    EXPECT_EQ(o.Out, "");
    // Status 1, with the ordinary skip line first and then the refusal naming the reference and
    // where it leads.
    EXPECT_EQ(o.Err, std::string(kSkipLine) + "pelg derive: rules/order.ruleset.yaml would not load: its schema "
                                              "reference \"" + reference + "\" leads to \"" + outside +
                         "\", outside the project; not written (put the document inside the project and derive "
                         "from it there)\n");
    // Nothing is written when the refusal applies.
    EXPECT_FALSE(files::stat(dir_ / "rules/order.ruleset.yaml"));
  }
  // The document inside the project, the same ruleset is written and checks.
  dir_.write("api/copy.yaml", kOrderAPIWithUniqueTags);
  Outcome inside = run({"api/copy.yaml", "--schema", "Order", "--id", "acme.order", "-o", "rules/order.ruleset.yaml"});
  EXPECT_EQ(inside.Status, 0) << inside.Err;
  // Without a file argument, check runs over the whole project and must pass with the copy inside
  // it.
  Outcome checked = cli::testing::run({"-C", dir_.path(), "check"});
  EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;
}

// fromFile is called directly on a JSON Schema whose root is the entity. Neither Schema nor
// Pointer is set, and the reference ends in "#" for the whole document.
TEST_F(DeriveTest, AJSONSchemaRootDerivesAFileThatChecksAgain) {
  std::string schema = dir_.write("rules/customer.schema.json",
                                 R"({"title": "Customer", "type": "object", "required": ["name"],
                                     "properties": {"name": {"type": "string", "minLength": 1}}})");
  derive::Options options;
  options.ID = "acme.customer";
  options.Output = dir_ / "rules/customer.ruleset.yaml";
  Result<derive::DerivationResult> result = derive::fromFile(schema, options);
  ASSERT_TRUE(result.ok()) << result.error().message();
  // Schema and ruleset share rules/, so the reference is "./customer.schema.json#".
  EXPECT_NE(result->Ruleset.find("$ref: \"./customer.schema.json#\""), std::string::npos);
  dir_.write("rules/customer.ruleset.yaml", result->Ruleset);
  Outcome checked = cli::testing::run({"-C", dir_.path(), "check", "rules/customer.ruleset.yaml"});
  EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;
}

TEST_F(DeriveTest, ProposeFilesTheRulesetAndWritesNothing) {
  Outcome o = run({"api/openapi.yaml", "--schema", "Order", "--id", "acme.generated.order", "--propose"});
  EXPECT_EQ(o.Status, 0) << o.Err;
  // The proposal id is "derive-" plus the ruleset id with its dots turned to dashes:
  // acme.generated.order becomes derive-acme-generated-order.
  EXPECT_EQ(o.Out, "proposed derive-acme-generated-order (pending): pelg proposals show derive-acme-generated-order\n");
  std::string record = slurp(dir_ / ".pelg/proposals/derive-acme-generated-order/proposal.json");
  // Without -o the proposed path is the rules directory plus the dashed id plus ".ruleset.yaml".
  EXPECT_NE(record.find("\"path\": \"rules/acme-generated-order.ruleset.yaml\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"origin\": \"derive\""), std::string::npos);
  // Each source reference has the form "document path#schema name".
  EXPECT_NE(record.find("\"sourceRefs\": [\n    \"api/openapi.yaml#Order\"\n  ]"), std::string::npos) << record;
  // The rationale, skip lines included, is stored as a JSON string, so its newlines appear as \n.
  EXPECT_NE(record.find("Not derived (write these by hand if they matter):\\n  skipped /components/schemas/Order/"
                        "properties/tags/uniqueItems"),
            std::string::npos)
      << record;

  // With --check and -o, the -o path names the proposed file; nothing is compared or written.
  Outcome named = run({"api/openapi.yaml", "--schema", "Order", "--id", "acme.generated.order", "--propose", "--check",
                       "-o", "rules/sub/order.ruleset.yaml"});
  EXPECT_EQ(named.Status, 0) << named.Err;
  record = slurp(dir_ / ".pelg/proposals/derive-acme-generated-order/proposal.json");
  EXPECT_NE(record.find("\"path\": \"rules/sub/order.ruleset.yaml\""), std::string::npos) << record;
  // Neither the named path nor the default path may have content after a proposal.
  EXPECT_EQ(slurp(dir_ / "rules/sub/order.ruleset.yaml"), "");
  EXPECT_EQ(slurp(dir_ / "rules/acme-generated-order.ruleset.yaml"), "");
}

// The static checks of one test, counted.
struct StaticChecks {
  // Count is static so the lambda, which captures nothing, can reach it. Each construction resets
  // it, so a StaticChecks made just before a call counts only that call's checks.
  static inline int Count = 0;
  StaticChecks() { Count = 0; }
  ScopedSeam<StaticCheckHook> Hook = setStaticCheckHookForTests([] { ++Count; });
};

// A proposal's check takes the derivation's load check for its own only where
// the description on disk holds what that check looked up: whatever else the
// file holds then, the check finds what a check of the file in full finds.
TEST_F(DeriveTest, AProposalsCheckTakesTheDerivationsOnlyForTheSameDescription) {
  DeriveOptions options;
  options.ID = "acme.order";
  options.Schema = "Order";
  options.Output = dir_ / "rules/order.ruleset.yaml";
  DerivationSource source(dir_ / "api/openapi.yaml", files::kDefaultReadLimit);
  Result<derive::DerivationResult> derived = runDerive(source, options);
  ASSERT_TRUE(derived.ok()) << derived.error().message();
  const std::string path = "rules/order.ruleset.yaml";
  proposals::FileContents files = {{path, derived->Ruleset}};
  // The derivation's load check, keyed by the ruleset path; exactly one entry is expected for one
  // ruleset.
  KnownReadings known = knownReadings(path, *derived);
  ASSERT_EQ(known.size(), 1u);

  std::string shop = kOrderAPIWithUniqueTags;
  std::string renamed = shop;
  // The 15 characters are eight spaces plus "status:". Renaming the property leaves the ruleset's
  // field absent from the description.
  renamed.replace(renamed.find("        status:"), 15, "        state:");
  struct Case {
    const char* Name;
    std::string Description;  // "" for none
    int Checks;               // the static checks of the proposal's check
    bool Clean;               // the check finds no problem
  };
  // Reuse applies only when the description still holds what the load check looked up, giving 0
  // static checks. A renamed property, a changed constraint or a missing file forces one full
  // check.
  const Case cases[] = {
      {"the description derived from", shop, 0, true},
      {"another schema beside it", shop + "    Other: {type: object}\n", 0, true},
      {"a property renamed", renamed, 1, false},
      {"another constraint", std::string(shop).replace(shop.find("enum: [open, paid]"), 18, "minLength: 1"), 1, true},
      {"no description", "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // An empty description stands for deleting the file. It comes last because no later case
    // writes the file back.
    if (c.Description.empty()) {
      ASSERT_EQ(::unlink((dir_ / "api/openapi.yaml").c_str()), 0);
    } else {
      dir_.write("api/openapi.yaml", c.Description);
    }
    std::ostringstream fullErr;
    std::ostringstream takenErr;
    project::Invocation invocation;
    invocation.Program = "pelg";
    invocation.Dir = dir_.path();
    invocation.Err = &fullErr;
    // The full validation runs without known readings. The second run must match it in problems,
    // notes and standard error.
    Result<Validation> full = validate(invocation, dir_.path(), files);
    invocation.Err = &takenErr;
    // Made after the full validation, so only the checks of the run with known readings are
    // counted.
    StaticChecks count;
    Result<Validation> taken = validate(invocation, dir_.path(), files, known);
    ASSERT_TRUE(full.ok() && taken.ok());
    EXPECT_EQ(StaticChecks::Count, c.Checks);
    EXPECT_EQ(taken->Problems, full->Problems);
    EXPECT_EQ(taken->Notes, full->Notes);
    EXPECT_EQ(takenErr.str(), fullErr.str());
    // at() requires that the ruleset path has an entry in Problems at all.
    EXPECT_EQ(full->Problems.at(path).empty(), c.Clean);
  }
}

TEST(DeriveHelpers, Rationale) {
  // With no skip lines only the first paragraph appears. Otherwise a heading follows and each line
  // is indented by two spaces, joined by newlines.
  EXPECT_EQ(deriveRationale({}),
            "Derived from the schema constraints; regenerate it when the schema changes. Hand-written rules belong "
            "in a ruleset that extends it.");
  EXPECT_EQ(deriveRationale({"skipped /a: x", "skipped /b: y"}),
            "Derived from the schema constraints; regenerate it when the schema changes. Hand-written rules belong "
            "in a ruleset that extends it.\nNot derived (write these by hand if they matter):\n  skipped /a: x\n  "
            "skipped /b: y");
}

TEST_F(DeriveTest, HeadAndRulesDirectory) {
  // 70000 '#' characters push the openapi line past the 65536-byte head, so the document is judged
  // a JSON Schema.
  std::string head = dir_.write("big.yaml", std::string(70000, '#') + "\nopenapi: 3.1.0\n");
  EXPECT_EQ(readHead(head).size(), 65536u);
  // A missing file gives an empty head, not an error.
  EXPECT_EQ(readHead(dir_ / "missing.yaml"), "");
  Outcome beyond = run({"big.yaml", "--id", "acme.x"});
  EXPECT_EQ(beyond.Err, "pelg derive: " + head + " is a JSON Schema: name the entity schema with --pointer, e.g. /$defs/Order\n");

  project::Invocation invocation;
  invocation.Program = "pelg";
  invocation.Dir = dir_.path();
  // With no rules.dir in pelg.yaml, the rules directory is "rules".
  EXPECT_EQ(rulesDirRel(invocation), "rules");
  dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\nrules:\n  dir: policy/rules\n");
  // The same invocation picks up the rewritten pelg.yaml, so the directory is looked up on each
  // call.
  EXPECT_EQ(rulesDirRel(invocation), "policy/rules");
  cli::testing::TempDir bare;
  invocation.Dir = bare.path();
  // A directory without pelg.yaml falls back to "rules".
  EXPECT_EQ(rulesDirRel(invocation), "rules");
}

}  // namespace
}  // namespace pelg::commands
