// compile, manifest, evaluate and engine through the command line: outputs,
// files written, messages and exit statuses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_support.h"
#include "values/json.h"
#include "platform/quote.h"
#include "project/load_file.h"
#include "scoped_env.h"

namespace pelg::commands {
namespace {

using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::run;
using cli::testing::slurp;

// Usage texts that every wrong-use case of compile, manifest and evaluate must print to standard
// error, byte for byte, together with status 2.
const char* const kCompileUsage = "usage: pelg compile <file> [-o out.bundle.json] | --all [-o dir]\n";
const char* const kManifestUsage =
    "usage: pelg manifest <ruleset-or-bundle> | --bundle <bundle.json> | --manifest <manifest.json> [--channel "
    "client|server] [-o out.manifest.json]\n";
const char* const kEvaluateUsage =
    "usage: pelg evaluate --bundle <bundle.json> | --manifest <manifest.json> [--channel server|client] "
    "[--conformance-operators] [request.json|-]\n";

// Parses a command's output as JSON. A parse failure records a test failure that shows the text,
// and then returns a default-constructed Value instead of dereferencing the failed result, so the
// test goes on to its later checks.
Value parsed(const std::string& text) {
  auto value = ParseJSON(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Value();
}

// Copies the shared fixture ruleset and swaps in the given id. The count 10 is the length of "id:
// acme.x", so only that text is replaced: withID("acme.a") turns "id: acme.x" into "id: acme.a".
// If the fixture lacked that text, find would return npos and replace would throw
// std::out_of_range.
std::string withID(const std::string& id) {
  std::string ruleset = cli::testing::kRuleset;
  ruleset.replace(ruleset.find("id: acme.x"), 10, "id: " + id);
  return ruleset;
}

// dir_ is the CommandTest temporary directory. Each test writes its rulesets, schemas and
// pelg.yaml into it.
class RulesetCommandsTest : public CommandTest {};

// Without options, version prints one line. With --json it prints an object whose member names are
// compared in order. Any further word is wrong use, which gives status 2 and the command's own
// usage line.
TEST_F(RulesetCommandsTest, VersionLineJSONAndWrongUse) {
  EXPECT_EQ(run({"version"}).Out, "pelg 1.0.0-alpha.11 (specification 1.1.0, bundle format 1.0.0)\n");
  Value json = parsed(run({"version", "--json"}).Out);
  EXPECT_EQ(json.asObject().names(), (std::vector<std::string>{"bundleFormat", "program", "specification", "version"}));
  Outcome extra = run({"version", "now"});
  EXPECT_EQ(extra.Status, 2);
  EXPECT_EQ(extra.Err, "usage: pelg version [--json]\n");
}

// Without -o, standard output holds only the bundle and standard error stays empty, so the output
// can be redirected straight to a file. The order of the bundle's keys is checked, and so is the
// order of its manifests (server before client). The text must end with a newline after the
// closing brace.
TEST_F(RulesetCommandsTest, CompileToStandardOutputPrintsOnlyTheBundle) {
  std::string file = cli::testing::writeRuleset(dir_);
  Outcome got = run({"compile", file});
  EXPECT_EQ(got.Status, 0) << got.Err;
  EXPECT_EQ(got.Err, "");
  Value bundle = parsed(got.Out);
  EXPECT_EQ(bundle.asObject().names(),
            (std::vector<std::string>{"pellagonBundle", "id", "version", "checksum", "manifests"}));
  EXPECT_EQ(bundle.asObject().str("pellagonBundle"), "1.0.0");
  EXPECT_EQ(bundle.asObject().obj("manifests")->names(), (std::vector<std::string>{"server", "client"}));
  EXPECT_TRUE(got.Out.ends_with("}\n"));
}

// -C sets the directory that both the ruleset path and -o are resolved against. The report line
// gives the absolute written path, id@version and the checksum read back from the file, separated
// by two spaces.
TEST_F(RulesetCommandsTest, CompileOutputIsRelativeToTheDirectoryOption) {
  cli::testing::writeRuleset(dir_);
  Outcome got = run({"-C", dir_.path(), "compile", "rules/x.ruleset.yaml", "-o", "b.json"});
  EXPECT_EQ(got.Status, 0) << got.Err;
  std::string written = slurp(dir_ / "b.json");
  Value bundle = parsed(written);
  std::string checksum = bundle.asObject().str("checksum");
  EXPECT_EQ(got.Out, "wrote " + (dir_ / "b.json") + "  acme.x@1.0.0  " + checksum + "\n");
  // The file written with -o must equal what compile prints to standard output for the same
  // ruleset, so both paths produce the same text.
  EXPECT_EQ(written, run({"compile", dir_ / "rules/x.ruleset.yaml"}).Out);
  // --output is the same option.
  EXPECT_EQ(run({"compile", dir_ / "rules/x.ruleset.yaml", "--output", dir_ / "c.json"}).Status, 0);
  EXPECT_EQ(slurp(dir_ / "c.json"), written);
}

// No file, two files, and --all together with a file are each wrong use. words.size() is streamed
// only to tell the three cases apart when one fails.
TEST_F(RulesetCommandsTest, CompileWrongUse) {
  std::string file = cli::testing::writeRuleset(dir_);
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"compile"}, {"compile", file, file}, {"compile", "--all", file}}) {
    Outcome got = run(words);
    EXPECT_EQ(got.Status, 2) << words.size();
    EXPECT_EQ(got.Err, kCompileUsage);
  }
  // A trailing -o with no value gets its own message instead of the usage text, still with status
  // 2.
  Outcome missing = run({"compile", file, "-o"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_EQ(missing.Err, "pelg compile: -o needs a value\n");
}

// A failure to read or write is status 1, with a "pelg: " prefix and the path that failed.
TEST_F(RulesetCommandsTest, CompileFailures) {
  std::string file = cli::testing::writeRuleset(dir_);
  Outcome noFile = run({"compile", dir_ / "none.ruleset.yaml"});
  EXPECT_EQ(noFile.Status, 1);
  EXPECT_EQ(noFile.Err, "pelg: " + (dir_ / "none.ruleset.yaml") + ": open " + (dir_ / "none.ruleset.yaml") +
                            ": no such file or directory\n");

  // Only the prefix is checked, because the rest of the message about reading a directory comes
  // from the system.
  Outcome directory = run({"compile", dir_ / "rules"});
  EXPECT_EQ(directory.Status, 1);
  EXPECT_TRUE(directory.Err.starts_with("pelg: " + (dir_ / "rules") + ": ")) << directory.Err;

  // Writing into a directory that does not exist fails, and the "wrote" line is not printed.
  Outcome noDir = run({"compile", file, "-o", dir_ / "missing/b.json"});
  EXPECT_EQ(noDir.Status, 1);
  EXPECT_EQ(noDir.Out, "");
  EXPECT_NE(noDir.Err.find("no such file or directory"), std::string::npos) << noDir.Err;

  // Not portable YAML is not compiled, and nothing is written.
  std::string loose = dir_.write("rules/loose.ruleset.yaml", withID("acme.loose") + "x-reviewed: yes\n");
  // The trailing x- key makes the YAML not portable. The check runs before anything is written, so
  // loose.json must not exist afterwards.
  Outcome notPortable = run({"compile", loose, "-o", dir_ / "loose.json"});
  EXPECT_EQ(notPortable.Status, 1);
  EXPECT_TRUE(notPortable.Err.starts_with("YAML_NOT_PORTABLE: line ")) << notPortable.Err;
  EXPECT_FALSE(files::stat(dir_ / "loose.json").ok());
}

// pelg.yaml asks for client manifests only, so each ruleset yields a bundle and a client manifest,
// and no server manifest. b is not portable. a and c are still compiled and get one line each, but
// b's failure makes the overall status 1.
TEST_F(RulesetCommandsTest, CompileAllWritesBundlesAndManifestsAndGoesOnAfterAFailure) {
  dir_.write("pelg.yaml", "pelg: 1\noutput:\n  manifests: [client]\n");
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  dir_.write("rules/a.ruleset.yaml", withID("acme.a"));
  dir_.write("rules/b.ruleset.yaml", withID("acme.b") + "x-reviewed: yes\n");
  dir_.write("rules/c.ruleset.yaml", withID("acme.c"));
  Outcome got = run({"-C", dir_.path(), "compile", "--all", "-o", "out"});
  EXPECT_EQ(got.Status, 1);
  std::vector<std::string> lines;
  std::istringstream stream(got.Out);
  // Splits standard output into lines; getline drops the newline characters.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << got.Out;
  EXPECT_TRUE(lines[0].starts_with("acme.a@1.0.0  sha256:"));
  EXPECT_TRUE(lines[0].ends_with("  -> acme.a.bundle.json, acme.a.client.manifest.json")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("  -> acme.c.bundle.json, acme.c.client.manifest.json")) << lines[1];
  // A failing ruleset's error is its path, a colon and a newline, followed by the error code.
  EXPECT_TRUE(got.Err.starts_with(dir_ / "rules/b.ruleset.yaml" + ":\nYAML_NOT_PORTABLE: ")) << got.Err;

  Value bundle = parsed(slurp(dir_ / "out/acme.a.bundle.json"));
  EXPECT_EQ(bundle.asObject().str("id"), "acme.a");
  Value client = parsed(slurp(dir_ / "out/acme.c.client.manifest.json"));
  EXPECT_EQ(client.asObject().str("channel"), "client");
  EXPECT_FALSE(files::stat(dir_ / "out/acme.b.bundle.json").ok());
  EXPECT_FALSE(files::stat(dir_ / "out/acme.a.server.manifest.json").ok());

  // Without -o the configured output directory is used; without failures the status is 0.
  ASSERT_TRUE(files::remove(dir_ / "rules/b.ruleset.yaml").ok());
  Outcome clean = run({"-C", dir_.path(), "compile", "--all"});
  EXPECT_EQ(clean.Status, 0) << clean.Err;
  EXPECT_TRUE(files::stat(dir_ / "build/rules/acme.c.bundle.json").ok());
}

// With no pelg.yaml the status is 3. With no rulesets under rules it is 1, and the message names
// that directory. An unknown key in pelg.yaml is again 3.
TEST_F(RulesetCommandsTest, CompileAllNeedsAConfigurationAndRulesets) {
  Outcome none = run({"-C", dir_.path(), "compile", "--all"});
  EXPECT_EQ(none.Status, 3);
  EXPECT_TRUE(none.Err.starts_with("pelg compile --all: no pelg.yaml")) << none.Err;

  dir_.write("pelg.yaml", "pelg: 1\n");
  Outcome empty = run({"-C", dir_.path(), "compile", "--all"});
  EXPECT_EQ(empty.Status, 1);
  EXPECT_EQ(empty.Err, "pelg compile --all: no *.ruleset.* files under " + (dir_ / "rules") + "\n");

  dir_.write("pelg.yaml", "pelg: 1\nunknown: 2\n");
  EXPECT_EQ(run({"-C", dir_.path(), "compile", "--all"}).Status, 3);
}

// A cloned project's pelg.yaml may not point compile --all outside it; the user's own -o and
// PELG_OUT_DIR may lead anywhere.
TEST_F(RulesetCommandsTest, CompileAllWritesWherePelgYamlSaysOnlyInsideTheProject) {
  // victim is a separate temporary directory holding a file that no run may overwrite.
  cli::testing::TempDir victim;
  const std::string kept = victim.write("acme.a.bundle.json", "another project's bundle\n");
  // sibling is the path beside dir_, named after it with "-victim". The relative refused cases
  // point at it, and it must never be created.
  const std::string sibling = files::dir(dir_.path()) + "/" + files::base(dir_.path()) + "-victim";
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  dir_.write("rules/a.ruleset.yaml", withID("acme.a"));
  // Each case is an output.dir value written into pelg.yaml, with whether compile --all must
  // refuse it. Refused: an absolute path elsewhere, a path that climbs to the parent, and one that
  // climbs out after entering build. Accepted: an absolute path inside the project, and
  // out/../bundles, which resolves to bundles inside it.
  struct Case {
    std::string OutputDir;
    bool Refused;
  } cases[] = {
      {victim.path(), true},
      {"../" + files::base(sibling), true},
      {"build/../../" + files::base(sibling), true},
      {dir_ / "dist/rules", false},  // absolute, and inside
      {"out/../bundles", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.OutputDir);
    dir_.write("pelg.yaml", "pelg: 1\noutput:\n  dir: " + c.OutputDir + "\n");
    Outcome got = run({"-C", dir_.path(), "compile", "--all"});
    if (c.Refused) {
      EXPECT_EQ(got.Status, 3);
      // The refusal names pelg.yaml, the value exactly as written and the project directory, and
      // points to -o or PELG_OUT_DIR.
      EXPECT_EQ(got.Err, "pelg compile --all: " + (dir_ / "pelg.yaml") + ": output.dir \"" + c.OutputDir +
                             "\" lies outside the project (" + dir_.path() +
                             "); pelg.yaml may name only an output directory inside it (-o or PELG_OUT_DIR may "
                             "name one outside)\n");
    } else {
      EXPECT_EQ(got.Status, 0) << got.Err;
    }
  }
  // After all cases the other directory's file is unchanged. lstat shows that nothing, not even a
  // link, was created at the sibling path.
  EXPECT_EQ(slurp(kept), "another project's bundle\n");
  EXPECT_FALSE(files::lstat(sibling).ok());
  // Both accepted cases really wrote their bundle at the resolved location.
  EXPECT_TRUE(files::stat(dir_ / "dist/rules/acme.a.bundle.json").ok());
  EXPECT_TRUE(files::stat(dir_ / "bundles/acme.a.bundle.json").ok());

  // What the user names is followed.
  dir_.write("pelg.yaml", "pelg: 1\noutput:\n  dir: " + victim.path() + "\n");
  Outcome named = run({"-C", dir_.path(), "compile", "--all", "-o", victim / "chosen"});
  EXPECT_EQ(named.Status, 0) << named.Err;
  EXPECT_TRUE(files::stat(victim / "chosen/acme.a.bundle.json").ok());
  {
    // ScopedEnv sets PELG_OUT_DIR only until the end of this block, so only this one run sees it.
    test_support::ScopedEnv out("PELG_OUT_DIR", victim / "set");
    Outcome set = run({"-C", dir_.path(), "compile", "--all"});
    EXPECT_EQ(set.Status, 0) << set.Err;
  }
  EXPECT_TRUE(files::stat(victim / "set/acme.a.bundle.json").ok());
}

// From a bundle, with no --channel, manifest gives the client manifest, which holds one rule here.
// The server manifest of the same ruleset holds two. The source may be a positional ruleset or
// bundle, --bundle or --manifest.
TEST_F(RulesetCommandsTest, ManifestPrefersTheClientAndTakesExactlyOneSource) {
  std::string b = bundle();
  Value fromBundle = parsed(run({"manifest", b}).Out);
  EXPECT_EQ(fromBundle.asObject().str("channel"), "client");
  EXPECT_EQ(fromBundle.asObject().list("rules")->size(), 1u);
  Value fromRuleset = parsed(run({"manifest", dir_ / "rules/x.ruleset.yaml", "--channel", "server"}).Out);
  EXPECT_EQ(fromRuleset.asObject().str("channel"), "server");
  EXPECT_EQ(fromRuleset.asObject().list("rules")->size(), 2u);

  Outcome written = run({"manifest", "--bundle", b, "--channel", "server", "-o", dir_ / "server.json"});
  EXPECT_EQ(written.Status, 0) << written.Err;
  // With -o the report gives the path, id@version and the channel of the manifest written.
  EXPECT_EQ(written.Out, "wrote " + (dir_ / "server.json") + "  acme.x@1.0.0  server manifest\n");
  // A server manifest alone has no client manifest: it is printed itself.
  Value alone = parsed(run({"manifest", "--manifest", dir_ / "server.json"}).Out);
  EXPECT_EQ(alone.asObject().str("channel"), "server");

  // Asking for the client channel from a file that holds only a server manifest fails with status
  // 1.
  Outcome noClient = run({"manifest", "--manifest", dir_ / "server.json", "--channel", "client"});
  EXPECT_EQ(noClient.Status, 1);
  EXPECT_EQ(noClient.Err, "pelg: pellagon: ruleset acme.x has no client manifest\n");

  // No source, a positional source plus --bundle, --bundle with --manifest, and two positionals:
  // each names other than exactly one source and is wrong use.
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"manifest"}, {"manifest", b, "--bundle", b}, {"manifest", "--bundle", b, "--manifest", b}, {"manifest", b, b}}) {
    Outcome got = run(words);
    EXPECT_EQ(got.Status, 2);
    EXPECT_EQ(got.Err, kManifestUsage);
  }
}

TEST_F(RulesetCommandsTest, EvaluateReadsFilesAsJSONOrYAMLAndStandardInputAsJSON) {
  std::string b = bundle();
  // With quantity 0 this request is denied under the default channel. The quantity-50 pair below
  // shows that the default evaluation uses the server rules.
  const std::string request = R"({"entity": "Order", "operation": "create", "data": {"quantity": 0}})";
  // The second argument of run is passed as standard input.
  Outcome fromInput = run({"evaluate", "--bundle", b}, request);
  EXPECT_EQ(fromInput.Status, 0) << fromInput.Err;
  Value result = parsed(fromInput.Out);
  EXPECT_EQ(result.asObject().names(), (std::vector<std::string>{"ruleset", "version", "checksum", "decision",
                                                                 "findings", "effects", "commands"}));
  EXPECT_EQ(result.asObject().str("decision"), "deny");
  // A lone "-" names standard input, and the output is identical to the case with no request
  // argument.
  EXPECT_EQ(run({"evaluate", "--bundle", b, "-"}, request).Out, fromInput.Out);

  dir_.write("request.yaml", "entity: Order\noperation: create\ndata:\n  quantity: 3\n");
  // The relative bundle path is resolved against -C, so this relies on bundle() having written
  // x.bundle.json in dir_.
  Outcome fromYAML = run({"-C", dir_.path(), "evaluate", "--bundle", "x.bundle.json", "request.yaml"});
  EXPECT_EQ(fromYAML.Status, 0) << fromYAML.Err;
  EXPECT_EQ(parsed(fromYAML.Out).asObject().str("decision"), "allow");

  // Standard input is parsed only as JSON. The same YAML that a file may hold fails here with
  // status 1 and no output.
  Outcome yamlInput = run({"evaluate", "--bundle", b}, "entity: Order\noperation: create\n");
  EXPECT_EQ(yamlInput.Status, 1);
  EXPECT_TRUE(yamlInput.Err.starts_with("pelg: the request: ")) << yamlInput.Err;
  EXPECT_EQ(yamlInput.Out, "");

  Outcome missing = run({"evaluate", "--bundle", b, dir_ / "none.json"});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_TRUE(missing.Err.starts_with("pelg: the request: open ")) << missing.Err;

  // An array for data is rejected by the evaluator. Its message is passed through after "pelg:
  // pellagon: ".
  Outcome malformed = run({"evaluate", "--bundle", b}, R"({"entity": "Order", "operation": "create", "data": []})");
  EXPECT_EQ(malformed.Status, 1);
  EXPECT_EQ(malformed.Err, "pelg: pellagon: 'data' must be an object\n");

  // The client channel of the bundle holds only the client-safe rule.
  Outcome client = run({"evaluate", "--bundle", b, "--channel", "client"},
                       R"({"entity": "Order", "operation": "create", "data": {"quantity": 50}})");
  EXPECT_EQ(parsed(client.Out).asObject().str("decision"), "allow");
  Outcome server = run({"evaluate", "--bundle", b},
                       R"({"entity": "Order", "operation": "create", "data": {"quantity": 50}})");
  EXPECT_EQ(parsed(server.Out).asObject().str("decision"), "deny");
}

TEST_F(RulesetCommandsTest, EvaluateSourcesAndWrongUse) {
  std::string b = bundle();
  // No source, both sources at once, and two request files are each wrong use.
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"evaluate"}, {"evaluate", "--bundle", b, "--manifest", b}, {"evaluate", "--bundle", b, "a.json", "b.json"}}) {
    Outcome got = run(words);
    EXPECT_EQ(got.Status, 2);
    EXPECT_EQ(got.Err, kEvaluateUsage);
  }
  // A bundle that declares format major 2 is refused with a coded message, not a "pelg: " one.
  dir_.write("other.bundle.json", R"({"pellagonBundle": "2.0.0", "manifests": {}})");
  Outcome other = run({"evaluate", "--bundle", dir_ / "other.bundle.json"}, "{}");
  EXPECT_EQ(other.Status, 1);
  EXPECT_EQ(other.Err, "BUNDLE_UNSUPPORTED: not a Pellagon 1.x bundle\n");

  Outcome noBundle = run({"evaluate", "--bundle", dir_ / "none.json"}, "{}");
  EXPECT_EQ(noBundle.Status, 1);
  EXPECT_EQ(noBundle.Err, "pelg: " + (dir_ / "none.json") + ": open " + (dir_ / "none.json") +
                              ": no such file or directory\n");

  // Writes the server manifest to a file, then evaluates straight from it.
  ASSERT_EQ(run({"manifest", b, "--channel", "server", "-o", dir_ / "server.json"}).Status, 0);
  Outcome fromManifest = run({"evaluate", "--manifest", dir_ / "server.json"},
                             R"({"entity": "Order", "operation": "create", "data": {"quantity": 1}})");
  EXPECT_EQ(fromManifest.Status, 0) << fromManifest.Err;
  EXPECT_EQ(parsed(fromManifest.Out).asObject().str("decision"), "allow");
}

// Rewrites the fixture so that its assert compares x-test-reverse of "abc" with "cba", and
// declares that operator before rules. The replace lambda first asserts that the text exists. On
// failure, ASSERT returns from the lambda, so replace never runs with npos.
TEST_F(RulesetCommandsTest, ConformanceOperatorsOnlyWithTheFlag) {
  std::string ruleset = cli::testing::kRuleset;
  auto replace = [&](const std::string& from, const std::string& to) {
    ASSERT_NE(ruleset.find(from), std::string::npos) << from;
    ruleset.replace(ruleset.find(from), from.size(), to);
  };
  replace("assert: {op: gt, args: [{var: data.quantity}, 0]}",
          "assert: {op: eq, args: [{op: x-test-reverse, args: [abc]}, cba]}");
  replace("rules:\n", "operators:\n  x-test-reverse: {description: reverses a text}\nrules:\n");
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  std::string file = dir_.write("rules/x.ruleset.yaml", ruleset);
  ASSERT_EQ(run({"compile", file, "-o", dir_ / "b.json"}).Status, 0);
  const std::string request = R"({"entity": "Order", "operation": "create", "data": {"quantity": 1}})";
  // Without the flag the declared operator cannot be evaluated. The rule's failure shows up as a
  // RULE-EVALUATION-ERROR finding, and the decision falls to deny.
  Value without = parsed(run({"evaluate", "--bundle", dir_ / "b.json"}, request).Out);
  EXPECT_EQ(without.asObject().str("decision"), "deny");
  EXPECT_EQ(without.asObject().list("findings")->at(0).asObject().str("code"), "RULE-EVALUATION-ERROR");
  // With --conformance-operators the reversed text equals "cba", the assert holds, and the request
  // is allowed.
  Value with = parsed(run({"evaluate", "--conformance-operators", "--bundle", dir_ / "b.json"}, request).Out);
  EXPECT_EQ(with.asObject().str("decision"), "allow");
}

TEST_F(RulesetCommandsTest, EngineServesTheProtocol) {
  // With empty input the engine answers nothing and exits 0. An extra word is wrong use with its
  // own usage line.
  Outcome empty = run({"engine"});
  EXPECT_EQ(empty.Status, 0);
  EXPECT_EQ(empty.Out, "");
  Outcome extra = run({"engine", "now"});
  EXPECT_EQ(extra.Status, 2);
  EXPECT_EQ(extra.Err, "usage: pelg engine [--conformance-operators]\n");

  std::string b = slurp(bundle());
  // The bundle is compacted onto one line because the engine reads one JSON request per input
  // line.
  std::string compact = *Marshal(parsed(b));
  // Input: a version request, a blank line, a load request, and a line that is not JSON. Three
  // answers are expected: the blank line gets none, and the bad line gets an answer whose ok is
  // false.
  Outcome got = run({"engine", "--conformance-operators"},
                    "{\"command\":\"version\",\"id\":1}\n\n{\"command\":\"load\",\"id\":2,\"bundle\":" + compact +
                        "}\nnot json\n");
  EXPECT_EQ(got.Status, 0) << got.Err;
  std::vector<std::string> lines;
  std::istringstream stream(got.Out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << got.Out;
  Value version = parsed(lines[0]);
  // With the flag, version lists three operators. The plain run below lists none.
  EXPECT_EQ(*Marshal(version.asObject().obj("result")->valueOrNull("operators")),
            R"(["x-luhn","x-test-reverse","x-test-sum"])");
  EXPECT_EQ(version.asObject().obj("result")->str("engineVersion"), "1.0.0-alpha.11");
  Value loaded = parsed(lines[1]);
  EXPECT_TRUE(loaded.asObject().valueOrNull("ok").asBool());
  EXPECT_EQ(loaded.asObject().obj("result")->str("ruleset"), "acme.x");
  EXPECT_FALSE(parsed(lines[2]).asObject().valueOrNull("ok").asBool());

  // A request with no id is still answered with one line.
  Value plain = parsed(run({"engine"}, "{\"command\":\"version\"}\n").Out);
  EXPECT_EQ(*Marshal(plain.asObject().obj("result")->valueOrNull("operators")), "[]");
}

// A sibling ruleset that fails to parse only produces a warning. The named ruleset still compiles
// with status 0, and the warning goes to standard error.
TEST_F(RulesetCommandsTest, AnUnreadableSiblingIsLeftOutOfTheRegistry) {
  std::string file = cli::testing::writeRuleset(dir_);
  dir_.write("rules/broken.ruleset.yaml", "kind: [\n");
  Outcome got = run({"compile", file});
  EXPECT_EQ(got.Status, 0) << got.Err;
  EXPECT_TRUE(got.Err.starts_with("warning: " + (dir_ / "rules/broken.ruleset.yaml") +
                                  " is not readable and is left out of the registry: "))
      << got.Err;
}

// One run reads each folder's rulesets once, however many of them it loads: the
// warning of an unreadable sibling comes once.
TEST_F(RulesetCommandsTest, EachFolderIsReadOncePerRun) {
  dir_.write("pelg.yaml", "pelg: 1\n");
  dir_.write("rules/order.schema.json", cli::testing::kSchema);
  std::vector<std::string> files;
  for (const char* id : {"acme.a", "acme.b", "acme.c"}) {
    files.push_back(dir_.write(std::string("rules/") + id + ".ruleset.yaml", withID(id)));
  }
  dir_.write("rules/broken.ruleset.json", "{");
  // Counts occurrences of the warning text. Searching again from at + 1 counts each match once and
  // always ends at npos.
  auto warnings = [](const std::string& err) {
    size_t count = 0;
    for (size_t at = err.find("is not readable and is left out"); at != std::string::npos;
         at = err.find("is not readable and is left out", at + 1)) {
      ++count;
    }
    return count;
  };
  // compile --all loads three rulesets from the folder, and check loads three files from it. Each
  // run must warn about broken.ruleset.json exactly once.
  Outcome compiled = run({"-C", dir_.path(), "compile", "--all"});
  EXPECT_EQ(warnings(compiled.Err), 1u) << compiled.Err;
  Outcome checked = run({"check", files[0], files[1], files[2]});
  EXPECT_EQ(checked.Status, 0) << checked.Out;
  EXPECT_EQ(warnings(checked.Err), 1u) << checked.Err;
}

TEST_F(RulesetCommandsTest, AParentIsFoundAmongTheSiblings) {
  cli::testing::writeRuleset(dir_);
  // The child extends acme.x within ^1.0.0, has no rules of its own and overrides limit to 5.
  std::string child = R"(pellagon: 1.1.0
kind: RuleSet
metadata: {id: acme.child, version: 1.0.0, title: Child}
scope:
  - {level: enterprise, id: acme}
  - {level: team, id: sales}
extends:
  - {ruleset: acme.x, version: ^1.0.0}
overrides:
  params: {limit: 5}
rules: []
)";
  std::string file = dir_.write("rules/child.ruleset.yaml", child);
  Value bundle = parsed(run({"compile", file}).Out);
  const Object& server = *bundle.asObject().obj("manifests")->obj("server");
  // The server manifest holds the parent's two rules, and the params carry the child's limit, 5.
  EXPECT_EQ(server.list("rules")->size(), 2u);
  EXPECT_EQ(server.obj("params")->valueOrNull("limit").asNumberText(), "5");

  // Elsewhere the parent is not a sibling.
  std::string alone = dir_.write("other/child.ruleset.yaml", child);
  Outcome notFound = run({"compile", alone});
  EXPECT_EQ(notFound.Status, 1);
  EXPECT_EQ(notFound.Err, "EXTENDS_NOT_FOUND: acme.child: parent acme.x not found\n");
}

// Builds a project::Invocation directly so that the loader and registry functions are tested
// without the command line. Err points at the caller's stream, which must outlive the invocation.
class ConfinementTest : public CommandTest {
 protected:
  project::Invocation confined(std::ostream& err) {
    project::Invocation invocation;
    invocation.Program = "pelg";
    invocation.Err = &err;
    // Confine limits reads to dir_/in.
    invocation.Confine = dir_ / "in";
    return invocation;
  }
};

TEST_F(ConfinementTest, SchemaFilesOutsideTheConfinementAreNotRead) {
  dir_.write("outside.schema.json", cli::testing::kSchema);
  dir_.write("in/inside.schema.json", cli::testing::kSchema);
  ASSERT_EQ(::symlink((dir_ / "outside.schema.json").c_str(), (dir_ / "in/link.schema.json").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "in/nothing").c_str(), (dir_ / "in/dangling.schema.json").c_str()), 0);
  std::ostringstream err;
  project::Invocation invocation = confined(err);
  // The loader resolves schema names against dir_/in. Under confinement, a parent escape, a link
  // to outside, a dangling link and a missing file all yield no value, and none of them writes a
  // warning.
  SchemaLoader loader = project::fileLoader(invocation, dir_ / "in");
  EXPECT_TRUE(loader("inside.schema.json").has_value());
  EXPECT_TRUE(loader("/inside.schema.json").has_value()) << "a leading slash stays relative to the ruleset";
  EXPECT_FALSE(loader("../outside.schema.json").has_value());
  EXPECT_FALSE(loader("link.schema.json").has_value());
  EXPECT_FALSE(loader("dangling.schema.json").has_value());
  EXPECT_FALSE(loader("missing.schema.json").has_value());
  EXPECT_EQ(err.str(), "");
  // readable follows the same limit: the confined directory is readable, and a file above it is
  // not.
  EXPECT_FALSE(project::readable(invocation, dir_ / "outside.schema.json"));
  EXPECT_TRUE(project::readable(invocation, dir_ / "in"));

  // Without a confinement what lies in the ruleset's project may be read, and
  // what lies outside it is refused with a warning: a folder in no project,
  // checked from the user's home, is its own.
  invocation.Confine.clear();
  invocation.Dir = dir_.path();
  // HOME is dir_, and no pelg.yaml exists yet, so dir_/in counts as its own project. Both the ../
  // path and the link therefore lead outside it and are refused with a warning.
  test_support::ScopedEnv home("HOME", dir_.path());
  EXPECT_FALSE(project::fileLoader(invocation, dir_ / "in")("../outside.schema.json").has_value());
  EXPECT_FALSE(project::fileLoader(invocation, dir_ / "in")("link.schema.json").has_value());
  // With pelg.yaml in dir_, dir_ is the project, so the outside file is inside it and both reads
  // succeed.
  dir_.write("pelg.yaml", "pelg: 1\n");
  EXPECT_TRUE(project::fileLoader(invocation, dir_ / "in")("../outside.schema.json").has_value());
  EXPECT_TRUE(project::fileLoader(invocation, dir_ / "in")("link.schema.json").has_value());
  const std::string hint =
      " (no pelg.yaml marks a project that holds both: run pelg from a folder that holds both, not the home, or run "
      "'pelg init' there)";
  // Exactly two warnings are expected, from the two refused reads. The successful reads after
  // pelg.yaml write nothing.
  EXPECT_EQ(err.str(), "warning: \"../outside.schema.json\" (named by a ruleset in " + (dir_ / "in") + ") leads to " +
                           quote(dir_ / "outside.schema.json") + ", outside the project; not read" + hint + "\n" +
                           "warning: \"link.schema.json\" (named by a ruleset in " + (dir_ / "in") + ") leads to " +
                           quote(dir_ / "outside.schema.json") + ", outside the project; not read" + hint + "\n");
}

TEST_F(ConfinementTest, AnUnreadableSchemaFileIsAWarning) {
  // An unparsable schema inside the confinement yields no value, plus a warning naming the file.
  dir_.write("in/bad.schema.json", "{");
  std::ostringstream err;
  project::Invocation invocation = confined(err);
  EXPECT_FALSE(project::fileLoader(invocation, dir_ / "in")("bad.schema.json").has_value());
  // Only the prefix is checked, because the rest of the warning is the parser's message.
  EXPECT_TRUE(err.str().starts_with("warning: " + (dir_ / "in/bad.schema.json") + " is not readable: ")) << err.str();
}

TEST_F(ConfinementTest, TheRegistryHoldsTheRulesetsOfOneDirectoryByID) {
  cli::testing::writeRuleset(dir_, "in");
  // other.ruleset.json is a JSON ruleset with an id. notes.ruleset.md, the file in sub and the
  // link to outside must all be left out.
  dir_.write("in/other.ruleset.json", R"({"kind": "RuleSet", "metadata": {"id": "acme.y"}})");
  dir_.write("in/notes.ruleset.md", "just: text\n");
  dir_.write("in/sub/deep.ruleset.yaml", withID("acme.deep"));
  dir_.write("outside.ruleset.yaml", withID("acme.outside"));
  ASSERT_EQ(::symlink((dir_ / "outside.ruleset.yaml").c_str(), (dir_ / "in/link.ruleset.yaml").c_str()), 0);
  std::ostringstream err;
  // Collects the registry's ids in iteration order.
  auto ids = [](const project::RulesetRegistry& registry) {
    std::vector<std::string> list;
    for (const auto& [id, document] : registry) list.push_back(id);
    return list;
  };
  // Confined, only the two ids of files directly in dir_/in are found, and leaving out the link
  // writes no warning.
  EXPECT_EQ(ids(project::directoryRegistry(confined(err), dir_ / "in")),
            (std::vector<std::string>{"acme.x", "acme.y"}));
  EXPECT_EQ(err.str(), "");
  // Without a confinement a sibling linked from within the folder's project is
  // one of the folder's, and one linked from outside it is not (run from the
  // home, a folder in no project is its own).
  project::Invocation unconfined = confined(err);
  // The same invocation with no confinement, with Dir and HOME both set to dir_.
  unconfined.Confine.clear();
  unconfined.Dir = dir_.path();
  test_support::ScopedEnv home("HOME", dir_.path());
  // With no pelg.yaml, dir_/in is its own project. The link leads outside it, so it is left out,
  // and this call writes the one warning checked below.
  EXPECT_EQ(ids(project::directoryRegistry(unconfined, dir_ / "in")), (std::vector<std::string>{"acme.x", "acme.y"}));
  dir_.write("pelg.yaml", "pelg: 1\n");
  // With pelg.yaml in dir_, the link target is inside the project, so acme.outside joins the
  // registry without a warning.
  EXPECT_EQ(ids(project::directoryRegistry(unconfined, dir_ / "in")),
            (std::vector<std::string>{"acme.outside", "acme.x", "acme.y"}));
  EXPECT_EQ(err.str(), "warning: " + quote(dir_ / "in/link.ruleset.yaml") + " leads to " +
                           quote(dir_ / "outside.ruleset.yaml") + ", outside the project; left out of the registry\n");
  // A directory that does not exist gives an empty registry.
  EXPECT_TRUE(project::directoryRegistry(confined(err), dir_ / "none").empty());
}

}  // namespace
}  // namespace pelg::commands
