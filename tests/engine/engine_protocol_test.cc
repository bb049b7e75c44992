/*
 * Tests the one-line JSON protocol of Engine. HandleLine turns one request line into one response
 * string, and Serve reads lines from an istream and writes each response followed by a line feed.
 * A parameterized table checks exact responses for every command on an engine that has loaded
 * kManifest. Other tests cover malformed, deep or huge input, replacement of bytes that are not
 * UTF-8, arena retention, compile-then-load round trips and replacement in the ruleset table.
 * Custom stream buffers check Serve under read failures, closed pipes, one write per response and
 * interactive hosts; a forked child with a limited address space checks out-of-memory answers.
 */
#include "engine/engine_protocol.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <thread>

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

#include "engine/conformance_operators.h"
#include "eval_support.h"
#include "forked.h"
#include "sanitized_build.h"
#include "scoped_env.h"
#include "model/pattern.h"
#include "platform/utf8.h"

namespace pelg {
namespace {

// An inline manifest: one compute rule, one failing validation, one action and
// the custom operator x-a listed as used.
const std::string kManifest =
    R"({"pellagon":"1.1.0","id":"t","version":"1.0.0","checksum":"sha256:c","channel":"server",)"
    R"("conflictPolicy":"fail","defaultLocale":"en","params":{},"fieldTypes":{},"functions":{},"operators":["x-a"],)"
    R"("rules":[{"id":"c","kind":"compute","operations":["create"],"assign":[{"field":"/total","value":2}]},)"
    R"({"id":"v","kind":"validation","operations":["create"],"severity":"error",)"
    R"("assert":{"op":"gt","args":[{"var":"data.qty"},0]},"finding":{"code":"QTY-POSITIVE","message":"qty"}}],)"
    R"("messages":{"en":{"qty":"Quantity must be positive."}}})";

// The 18 replaced bytes are exactly `"channel":"server"` (9 for the quoted name, 1 for the colon,
// 8 for the quoted value), so only the channel changes.
std::string clientManifest() {
  std::string m = kManifest;
  m.replace(m.find(R"("channel":"server")"), 18, R"("channel":"client")");
  return m;
}

// Both manifests share the bundle's id, version and checksum, so loading the bundle registers
// ruleset t with channels client and server.
std::string bundle() {
  return R"({"pellagonBundle":"1.0.0","id":"t","version":"1.0.0","checksum":"sha256:c","manifests":{"server":)" +
         kManifest + R"(,"client":)" + clientManifest() + "}}";
}

// The expected version result for an engine built with "9.9.9" and no operators, hence the empty
// operators list.
const std::string kVersion =
    R"({"engine":"pellagon-cpp","engineVersion":"9.9.9","pellagon":"1.1.0","bundle":"1.0.0",)"
    R"("levels":["evaluator","compiler"],"operators":[]})";

// For kRequest, qty 0 makes the gt assertion fail, so rule v yields a blocking error finding and
// the decision is deny. The finding's message is looked up through messages.en.qty, and compute
// rule c still contributes its /total effect of 2.
const std::string kEvaluated =
    R"({"ruleset":"t","version":"1.0.0","checksum":"sha256:c","decision":"deny","findings":[)"
    R"({"rule":"v","code":"QTY-POSITIVE","severity":"error","message":"Quantity must be positive.","fields":[],)"
    R"("blocking":true,"status":"open","resolution":"none","source":""}],)"
    R"("effects":[{"type":"value","field":"/total","value":2,"rule":"c"}],"commands":[]})";

// A member fragment, not an object: callers splice it after a comma inside a request.
const std::string kRequest = R"("request":{"entity":"E","operation":"create","data":{"qty":0}})";

// The message is inserted unescaped, so callers pass text already escaped for JSON, as the
// \"Version\" row does; the result carries no id member.
std::string bad(std::string_view message) {
  return R"({"ok":false,"error":{"code":"BAD_REQUEST","message":")" + std::string(message) + R"("}})";
}

// One table row: a request line without its line feed, and the exact response expected.
struct Exchange {
  std::string Line;
  std::string Response;
};

// Used by gtest to show the parameter; cut to 160 bytes because some lines embed whole manifests
// and bundles.
void PrintTo(const Exchange& e, std::ostream* out) { *out << e.Line.substr(0, 160); }

class Protocol : public ::testing::TestWithParam<Exchange> {};

// Each row runs on a fresh engine that has loaded the inline manifest as "t".
TEST_P(Protocol, ResponseByteForByte) {
  // The engine has no operators, so the load reports x-a as missing but still succeeds; only the
  // server channel exists for t.
  Engine engine("9.9.9", {});
  ASSERT_EQ(engine.HandleLine(R"({"command":"load","manifest":)" + kManifest + "}"),
            R"({"ok":true,"result":{"ruleset":"t","version":"1.0.0","checksum":"sha256:c","channels":["server"],)"
            R"("missingOperators":["x-a"]}})");
  // The appended line feed checks that HandleLine accepts a line that still ends with one.
  EXPECT_EQ(engine.HandleLine(GetParam().Line + "\n"), GetParam().Response);
}

// An id, even null, is echoed first and is absent when not sent. Members a command does not use,
// such as bundle on version, are ignored. With both bundle and manifest, load uses the bundle, yet
// a bundle that is present but null fails. Request checks run before the ruleset lookup (ruleset u
// with a bad request). div 1/3 prints 15 significant digits. env nested 64 arrays deep passes,
// while 65 fails, naming the path env.deep.
INSTANTIATE_TEST_SUITE_P(
    Table, Protocol,
    ::testing::Values(
        Exchange{R"({"id":7,"command":"version"})", R"({"id":7,"ok":true,"result":)" + kVersion + "}"},
        Exchange{R"({"command":"version"})", R"({"ok":true,"result":)" + kVersion + "}"},
        Exchange{R"({"id":null,"command":"version","bundle":5})", R"({"id":null,"ok":true,"result":)" + kVersion + "}"},
        Exchange{"[]", bad("a request is a JSON object")},
        Exchange{R"([{"id":1}])", bad("a request is a JSON object")},
        Exchange{R"({"id":"a"})", R"({"id":"a","ok":false,"error":{"code":"BAD_REQUEST","message":"unknown command null"}})"},
        Exchange{R"({"command":"Version"})", bad(R"(unknown command \"Version\")")},
        Exchange{R"({"command":["version"]})", bad(R"(unknown command [\"version\"])")},
        // load
        Exchange{R"({"command":"load","ruleset":"t"})", bad("'bundle' is missing or has the wrong type")},
        Exchange{R"({"command":"load","manifest":)" + kManifest + R"(,"bundle":null})",
                 bad("'bundle' is missing or has the wrong type")},
        Exchange{R"({"command":"load","manifest":[]})", bad("'manifest' is missing or has the wrong type")},
        Exchange{R"({"command":"load","bundle":{"pellagonBundle":"2.0.0"}})",
                 R"({"ok":false,"error":{"code":"LOAD_FAILED","message":"BUNDLE_UNSUPPORTED: not a Pellagon 1.x bundle",)"
                 R"("problems":[{"code":"BUNDLE_UNSUPPORTED","message":"not a Pellagon 1.x bundle"}]}})"},
        Exchange{R"({"command":"load","bundle":)" + bundle() + R"(,"manifest":5})",
                 R"({"ok":true,"result":{"ruleset":"t","version":"1.0.0","checksum":"sha256:c",)"
                 R"("channels":["client","server"],"missingOperators":["x-a"]}})"},
        // manifest
        Exchange{R"({"command":"manifest","ruleset":"t"})", R"({"ok":true,"result":)" + kManifest + "}"},
        Exchange{R"({"command":"manifest","ruleset":"t","channel":null})", R"({"ok":true,"result":)" + kManifest + "}"},
        Exchange{R"({"command":"manifest","ruleset":"u"})",
                 R"({"ok":false,"error":{"code":"UNKNOWN_RULESET","message":"ruleset u has not been loaded"}})"},
        Exchange{R"({"command":"manifest","ruleset":1})", bad("'ruleset' is missing or has the wrong type")},
        Exchange{R"({"command":"manifest","bundle":null,"ruleset":"t"})", bad("'bundle' is missing or has the wrong type")},
        Exchange{R"({"command":"manifest","ruleset":"t","channel":"client"})",
                 R"({"ok":false,"error":{"code":"CHANNEL_UNAVAILABLE","message":"ruleset t was loaded without a client manifest"}})"},
        Exchange{R"({"command":"manifest","ruleset":"t","channel":"both"})", bad("'channel' must be server or client")},
        Exchange{R"({"command":"manifest","ruleset":"t","channel":1})", bad("'channel' must be server or client")},
        Exchange{R"({"command":"manifest","bundle":)" + bundle() + R"(,"channel":"client"})",
                 R"({"ok":true,"result":)" + clientManifest() + "}"},
        Exchange{R"({"command":"manifest","manifest":{"id":"m"}})",
                 R"({"ok":false,"error":{"code":"LOAD_FAILED","message":"MANIFEST_INVALID: not a usable Pellagon manifest",)"
                 R"("problems":[{"code":"MANIFEST_INVALID","message":"not a usable Pellagon manifest"}]}})"},
        // evaluate
        Exchange{R"({"id":2,"command":"evaluate","ruleset":"t",)" + kRequest + "}",
                 R"({"id":2,"ok":true,"result":)" + kEvaluated + "}"},
        Exchange{R"({"command":"evaluate","manifest":)" + kManifest + "," + kRequest + "}",
                 R"({"ok":true,"result":)" + kEvaluated + "}"},
        Exchange{R"({"command":"evaluate","ruleset":"t"})", bad("'request': a request is an object")},
        Exchange{R"({"command":"evaluate","ruleset":"u","request":{"entity":"E"}})",
                 bad("'request': 'operation' must be a string")},
        Exchange{R"({"command":"evaluate","ruleset":"t","channel":"x","request":[]})",
                 bad("'channel' must be server or client")},
        Exchange{R"({"command":"evaluate","ruleset":"u",)" + kRequest + "}",
                 R"({"ok":false,"error":{"code":"UNKNOWN_RULESET","message":"ruleset u has not been loaded"}})"},
        Exchange{R"({"command":"evaluate","manifest":{"pellagon":"1.1.0","id":"n","version":"1","checksum":"c",)"
                 R"("channel":"server","rules":[],"conflictPolicy":1},)" + kRequest + "}",
                 R"({"ok":true,"result":{"ruleset":"n","version":"1","checksum":"c","decision":"allow","findings":[],)"
                 R"("effects":[],"commands":[]}})"},
        // expression
        Exchange{R"({"command":"expression","expr":null})", R"({"ok":true,"result":null})"},
        Exchange{R"({"command":"expression"})", bad("'expr' is missing")},
        Exchange{R"({"command":"expression","expr":{"op":"div","args":[1,3]}})", R"({"ok":true,"result":0.333333333333333})"},
        Exchange{R"({"command":"expression","expr":{"op":"div","args":[1,0]}})",
                 R"({"ok":false,"error":{"code":"EVALUATION_ERROR","message":"division by zero"}})"},
        Exchange{R"({"command":"expression","expr":{"var":"data.a"},"env":{"data":{"a":[1]}}})", R"({"ok":true,"result":[1]})"},
        Exchange{R"({"command":"expression","expr":1,"env":[]})", bad("'env' must be an object")},
        Exchange{R"({"command":"expression","expr":1,"env":null,"functions":"f"})", bad("'functions' must be an object")},
        Exchange{R"({"command":"expression","expr":{"fn":"twice","args":[4]},)"
                 R"("functions":{"twice":{"params":["n"],"body":{"op":"mul","args":[{"var":"arg.n"},2]}}}})",
                 R"({"ok":true,"result":8})"},
        Exchange{R"({"command":"expression","expr":1,"env":{"ok":)" + std::string(64, '[') + std::string(64, ']') + "}}",
                 R"({"ok":true,"result":1})"},
        Exchange{R"({"command":"expression","expr":1,"env":{"ok":1,"deep":)" + std::string(65, '[') +
                     std::string(65, ']') + "}}",
                 bad("'env.deep' is nested more than 64 deep")},
        // compile
        Exchange{R"({"command":"compile"})", bad("'document' is missing or has the wrong type")},
        Exchange{R"({"command":"compile","document":null})", bad("'document' is missing or has the wrong type")},
        Exchange{R"({"command":"compile","document":{},"registry":[]})", bad("'registry' must be an object")},
        Exchange{R"({"command":"compile","document":{},"schemaDocuments":1})", bad("'schemaDocuments' must be an object")}));

TEST(ProtocolLines, NotJSONAndDeepLinesGetAnError) {
  Engine engine("9.9.9", {});
  // rfind(prefix, 0) == 0 is a starts-with test, so the parser's own wording after "not JSON: " is
  // not pinned.
  EXPECT_EQ(engine.HandleLine("nope").rfind(R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not JSON: )", 0), 0u);
  // Nesting 5000 levels deep is rejected by the parser as not JSON, rather than reaching command
  // handling.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(engine.HandleLine(deep).rfind(R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not JSON: )", 0), 0u);
  std::string wide = R"({"command":"expression","expr":")" + std::string(1 << 22, 'x') + R"("})";
  // The 4 MiB string comes back as the result; the 23 extra bytes are the 21 of
  // `{"ok":true,"result":"` plus the closing `"}`.
  EXPECT_EQ(engine.HandleLine(wide).size(), (1u << 22) + 23);
  // HandleLine answers an empty line with an error; only Serve skips blank lines.
  EXPECT_EQ(engine.HandleLine(""), bad("not JSON: unexpected EOF"));
}

// Peers read each response as JSON: bytes that are not UTF-8, wherever a
// request or a ruleset carries them into a response, come out as \ufffd.
// An evaluation against a loaded ruleset reads its request into the engine's
// arena. With results that carry request values out (a long text, a long
// member name, number text kept as written), and loads and inline manifests
// in between (which read outside it), each line answers as before, and no
// part of a request is still held when its line is done.
TEST(ProtocolLines, RequestsReadIntoTheArenaAnswerAlikeAndLeaveNoPartHeld) {
  std::string manifest = kManifest;
  // The 9 bytes are `"value":2`; rule c now copies data.note into its effect, so request values
  // reach the response.
  manifest.replace(manifest.find(R"("value":2)"), 9, R"("value":{"var":"data.note"})");
  const std::string request =
      R"("request":{"entity":"E","operation":"create","data":{"qty":0,"note":)"
      R"(["a long text value, past sixteen bytes",{"a long member name, past sixteen":12345678901234567890123}]}})";
  // The long integer comes back rounded to 15 significant digits (12345678901234567890123 becomes
  // 12345678901234600000000), the same precision as the div row.
  const std::string note =
      R"(["a long text value, past sixteen bytes",{"a long member name, past sixteen":12345678901234600000000}])";
  const std::string load = R"({"command":"load","manifest":)" + manifest + "}";
  const std::string byId = R"({"id":"a long id text, past sixteen bytes","command":"evaluate","ruleset":"t",)" + request + "}";
  const std::string inlined = R"({"command":"evaluate","manifest":)" + manifest + "," + request + "}";
  std::string result = kEvaluated;
  result.replace(result.find(R"("value":2)"), 9, R"("value":)" + note);

  // A process-wide counter, read before the engine exists; equality after three rounds means those
  // rounds left it unchanged.
  size_t retired = ValueArena::retiredBytes();
  Engine engine("9.9.9", {});
  // Three rounds, each reloading t, so evaluations follow both a fresh load and an inline-manifest
  // evaluation.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(engine.HandleLine(load).rfind(R"({"ok":true)", 0), 0u);
    EXPECT_EQ(engine.HandleLine(byId), R"({"id":"a long id text, past sixteen bytes","ok":true,"result":)" + result + "}");
    EXPECT_EQ(engine.HandleLine(inlined), R"({"ok":true,"result":)" + result + "}");
    EXPECT_EQ(engine.HandleLine(byId), R"({"id":"a long id text, past sixteen bytes","ok":true,"result":)" + result + "}");
  }
  EXPECT_EQ(ValueArena::retiredBytes(), retired);
}

TEST(ProtocolLines, BytesThatAreNotUTF8AreReplaced) {
  Engine engine("9.9.9", {});
  std::string manifest = kManifest;
  // The 26 replaced bytes are "Quantity must be positive."; the ruleset message then ends in byte
  // 0xFF, which can never occur in UTF-8.
  manifest.replace(manifest.find("Quantity must be positive."), 26, "Quantity\xFF");
  // One case for each source of bytes: the request's id and command, an expression's string
  // result, and a message from an inline manifest. 0xC3 is a lead byte left without its
  // continuation byte.
  const struct {
    std::string Line;
    std::string Shown;
  } cases[] = {
      {"{\"id\":\"a\xFF\",\"command\":\"bogus\xFE\"}",
       R"({"id":"a\ufffd","ok":false,"error":{"code":"BAD_REQUEST","message":"unknown command \"bogus\ufffd\""}})"},
      {"{\"command\":\"expression\",\"expr\":\"x\xC3\"}", R"("result":"x\ufffd")"},
      {R"({"command":"evaluate","manifest":)" + manifest + "," + kRequest + "}", R"("message":"Quantity\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string response = engine.HandleLine(c.Line);
    // The whole response must be valid UTF-8, not only the part shown.
    EXPECT_TRUE(utf8::valid(response)) << response;
    EXPECT_NE(response.find(c.Shown), std::string::npos) << response;
  }
}

TEST(ProtocolLines, VersionListsOperatorsSorted) {
  // The operator names are listed in sorted order in the response, whatever order the engine
  // received them in.
  Engine engine = NewEngine("1.0.0-alpha.11", conformanceOperators());
  EXPECT_EQ(engine.HandleLine(R"({"command":"version"})"),
            R"({"ok":true,"result":{"engine":"pellagon-cpp","engineVersion":"1.0.0-alpha.11","pellagon":"1.1.0",)"
            R"("bundle":"1.0.0","levels":["evaluator","compiler"],"operators":["x-luhn","x-test-reverse","x-test-sum"]}})");
}

// A source RuleSet for compile. Its entity schema is a $ref into order.json, which schemaDocuments
// can supply, and its rule targets /qty.
const std::string kDocument =
    R"({"pellagon":"1.1.0","kind":"RuleSet","metadata":{"id":"shop.orders","version":"1.0.0","title":"Orders"},)"
    R"("scope":[{"level":"company","id":"shop"}],"entities":{"Order":{"schema":{"$ref":"order.json#/Order"}}},)"
    R"("rules":[{"id":"order.qty","kind":"validation","target":{"entity":"Order","field":"/qty"},)"
    R"("operations":["create"],"assert":{"op":"gt","args":[{"var":"data.qty"},0]},"severity":"error",)"
    R"("finding":{"code":"ORDER-QTY","message":"order.qty"}}],"messages":{"en":{"order.qty":"Quantity must be positive."}}})";

TEST(ProtocolCompile, CompilesWithoutStoringAndLoadsTheBundle) {
  Engine engine("9.9.9", {});
  // Compile returns the bundle as its result, and the id is echoed ahead of it.
  std::string compiled = engine.HandleLine(R"({"id":1,"command":"compile","document":)" + kDocument + "}");
  ASSERT_EQ(compiled.rfind(R"({"id":1,"ok":true,"result":{"pellagonBundle":"1.0.0","id":"shop.orders","version":"1.0.0",)", 0), 0u)
      << compiled;
  // Compiling registers nothing; only the later load does.
  EXPECT_TRUE(engine.rulesets().empty());
  // Stripping the response prefix and its final `}` leaves the bundle's JSON text, which is sent
  // back unchanged.
  std::string bundleText = compiled.substr(std::string(R"({"id":1,"ok":true,"result":)").size());
  bundleText.pop_back();
  std::string loaded = engine.HandleLine(R"({"command":"load","bundle":)" + bundleText + "}");
  // The compiled bundle carries both channels and uses no custom operators.
  EXPECT_NE(loaded.find(R"("channels":["client","server"],"missingOperators":[])"), std::string::npos) << loaded;
  EXPECT_EQ(engine.rulesets().count("shop.orders"), 1u);
  std::string evaluated = engine.HandleLine(
      R"({"command":"evaluate","ruleset":"shop.orders","channel":"client","request":{"entity":"Order","operation":"create","data":{"qty":0}}})");
  // The finding's fields come from the rule's target, and its message key resolves through
  // messages.en.
  EXPECT_NE(evaluated.find(R"("message":"Quantity must be positive.","fields":["/qty"])"), std::string::npos) << evaluated;
}

TEST(ProtocolCompile, LoadFailureListsEveryProblem) {
  std::string doc = kDocument;
  // The 24 bytes are `"message":"order.qty"}}]`; pointing the finding at the key no.such adds a
  // missing-message problem.
  doc.replace(doc.find(R"("message":"order.qty"}}])"), 24, R"("message":"no.such"}}])");
  const std::string operations = R"("operations":["create"])";
  // A second problem: the rule's when calls a function, nope, that the document does not define.
  doc.replace(doc.find(operations), operations.size(), operations + R"(,"when":{"fn":"nope","args":[]})");
  Engine engine("9.9.9", {});
  std::string response = engine.HandleLine(R"({"command":"compile","document":)" + doc + "}");
  EXPECT_EQ(response.rfind(R"({"ok":false,"error":{"code":"LOAD_FAILED","message":")", 0), 0u) << response;
  EXPECT_NE(response.find(R"("problems":[{"code":)"), std::string::npos) << response;
  // Problems name the rule they belong to.
  EXPECT_NE(response.find(R"("rule":"order.qty"})"), std::string::npos) << response;
}

TEST(ProtocolCompile, RegistryAndSchemaDocumentsAreUsed) {
  Engine engine("9.9.9", {});
  std::string doc = kDocument;
  // The supplied schema for Order has no qty property, so the rule's /qty target does not resolve
  // and compile fails.
  std::string withField = R"({"command":"compile","document":)" + doc +
                          R"(,"schemaDocuments":{"order.json":{"Order":{"type":"object","properties":{"other":{}}}}}})";
  std::string response = engine.HandleLine(withField);
  EXPECT_EQ(response.rfind(R"({"ok":false,"error":{"code":"LOAD_FAILED")", 0), 0u) << response;
  std::string known = R"({"command":"compile","document":)" + doc +
                      R"(,"schemaDocuments":{"order.json":{"Order":{"type":"object","properties":{"qty":{"type":"number"}}}}}})";
  // HandleLine is called a second time only to show the response on failure.
  EXPECT_EQ(engine.HandleLine(known).rfind(R"({"ok":true,)", 0), 0u) << engine.HandleLine(known);
  // With schemaDocuments present but empty, the $ref cannot resolve and the error names
  // order.json. When schemaDocuments is absent, as in the earlier test, compile succeeds.
  std::string missingSchema = R"({"command":"compile","document":)" + doc + R"(,"schemaDocuments":{}})";
  EXPECT_NE(engine.HandleLine(missingSchema).find("order.json"), std::string::npos);
}

// setting_ is declared before fresh_, so the variable is already set when fresh_ is constructed
// and still set when fresh_ is destroyed.
class PatternSetting : public ::testing::Test {
 protected:
  test_support::ScopedEnv setting_{"PELLAGON_PATTERN_CACHE_SIZE", "lots"};
  FreshPatternCacheForTests fresh_;
};

// The non-numeric cache size turns every command except version into LOAD_FAILED. Member checks
// still come first, as the missing expr shows, and the error comes before the ruleset lookup,
// since t was never loaded here.
TEST_F(PatternSetting, EveryCommandButVersionFailsAfterItsMemberChecks) {
  Engine engine("9.9.9", {});
  EXPECT_EQ(engine.HandleLine(R"({"command":"version"})").rfind(R"({"ok":true)", 0), 0u);
  EXPECT_EQ(engine.HandleLine(R"({"command":"expression"})"), bad("'expr' is missing"));
  for (std::string line : {R"({"command":"expression","expr":1})", R"({"command":"load","manifest":{}})",
                           R"({"command":"compile","document":{}})", R"({"command":"manifest","ruleset":"t"})",
                           R"({"command":"evaluate","ruleset":"t","request":{"entity":"E","operation":"o"}})"}) {
    std::string response = engine.HandleLine(line);
    EXPECT_EQ(response.rfind(R"({"ok":false,"error":{"code":"LOAD_FAILED","message":"PELLAGON_PATTERN_CACHE_SIZE)", 0), 0u)
        << line << " -> " << response;
    // The setting error lists no problems of its own.
    EXPECT_NE(response.find(R"(","problems":[]}})"), std::string::npos) << response;
  }
}

TEST(ProtocolTable, LaterLoadReplacesTheEarlierAndInlineSourcesAreNotStored) {
  Engine engine("9.9.9", {});
  std::string second = kManifest;
  // The second manifest differs only in the value rule c computes, so the effect shows which load
  // is in use.
  second.replace(second.find(R"("value":2)"), 9, R"("value":3)");
  ASSERT_EQ(engine.HandleLine(R"({"command":"load","manifest":)" + kManifest + "}").rfind(R"({"ok":true)", 0), 0u);
  // The rules the first evaluation prepared are not those of the ruleset loaded later.
  std::string first = engine.HandleLine(R"({"command":"evaluate","ruleset":"t",)" + kRequest + "}");
  EXPECT_NE(first.find(R"("field":"/total","value":2)"), std::string::npos) << first;
  ASSERT_EQ(engine.HandleLine(R"({"command":"load","manifest":)" + second + "}").rfind(R"({"ok":true)", 0), 0u);
  std::string r = engine.HandleLine(R"({"command":"evaluate","ruleset":"t",)" + kRequest + "}");
  EXPECT_NE(r.find(R"("field":"/total","value":3)"), std::string::npos) << r;
  std::string other = kManifest;
  // The 8 bytes are `"id":"t"`, the first occurrence, which is the manifest's own id rather than a
  // rule id.
  other.replace(other.find(R"("id":"t")"), 8, R"("id":"o")");
  engine.HandleLine(R"({"command":"evaluate","manifest":)" + other + "," + kRequest + "}");
  // Evaluating against an inline manifest does not add ruleset o to the table.
  EXPECT_EQ(engine.rulesets().size(), 1u);
  // A failed load leaves the table as it was.
  EXPECT_EQ(engine.HandleLine(R"({"command":"load","bundle":{}})").rfind(R"({"ok":false,"error":{"code":"LOAD_FAILED")", 0),
            0u);
  EXPECT_EQ(engine.rulesets().size(), 1u);
}

// Serves the whole input on a fresh engine, expects Serve to succeed, and returns everything
// written.
std::string served(std::string_view input) {
  Engine engine("9.9.9", {});
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  Status s = engine.Serve(in, out);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return out.str();
}

TEST(Serve, BlankLinesGetNoResponseAndTheLastLineNeedsNoLineFeed) {
  std::string v = R"({"ok":true,"result":)" + kVersion + "}\n";
  // Lines of only spaces, tabs, or a carriage return, and the line holding just bytes C2 A0, get
  // no response. The final request has no line feed yet is answered.
  EXPECT_EQ(served("\n   \t\r\n{\"command\":\"version\"}\n\xc2\xa0\n{\"command\":\"version\"}"), v + v);
  // The trailing empty line produces nothing.
  EXPECT_EQ(served("[]\n\n"), bad("a request is a JSON object") + "\n");
  EXPECT_EQ(served(""), "");
  // A 100000-byte line is answered in full and the following line is still served.
  std::string longLine = R"({"command":"expression","expr":")" + std::string(100000, 'y') + "\"}\n";
  EXPECT_EQ(served(longLine + "{\"command\":\"version\"}\n"),
            R"({"ok":true,"result":")" + std::string(100000, 'y') + "\"}\n" + v);
}

// A stream buffer that delivers its text one byte at a time and then fails.
class FailingInput : public std::streambuf {
 public:
  explicit FailingInput(std::string text) : text_(std::move(text)) {}

 protected:
  // Each call exposes a single byte, so the stream never holds bytes ahead of what Serve asked
  // for. Throwing rather than returning eof stands for a device error, which Serve must report as
  // a failed Status.
  int_type underflow() override {
    if (pos_ < text_.size()) {
      c_ = text_[pos_];
      setg(&c_, &c_, &c_ + 1);
      ++pos_;
      return traits_type::to_int_type(c_);
    }
    throw std::ios_base::failure("disk on fire");
  }

 private:
  std::string text_;
  // Index of the next byte to hand out.
  size_t pos_ = 0;
  // The get area points at this member, so the byte stays valid after underflow returns.
  char c_ = 0;
};

TEST(Serve, ReadErrorEndsServeAfterTheBytesBeforeIt) {
  Engine engine("9.9.9", {});
  // The second line is cut short before the failure, so its bytes are pending when the read fails.
  FailingInput buffer("{\"command\":\"version\"}\n{\"comm");
  std::istream in(&buffer);
  std::ostringstream out;
  Status s = engine.Serve(in, out);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("reading a request"), std::string::npos) << s.error().message();
  // The bytes read before the error are a line of their own and get their answer.
  std::string text = out.str();
  std::string first = R"({"ok":true,"result":)" + kVersion + "}\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // The partial bytes are answered as a line that is not JSON, after the complete first line's
  // answer.
  EXPECT_EQ(text.substr(first.size()).rfind(R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not JSON: )", 0), 0u)
      << text;
}

// Writes to a file descriptor with one write call per flush.
class FdOutput : public std::streambuf {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}

 protected:
  // Every byte is accepted and held until sync, so a response is not split across writes.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    return n;
  }
  // eof means a flush request with no character; not_eof reports success.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  // A short or failed write returns -1, which marks the stream bad. pending_ is cleared either
  // way, and Writes counts each sync, even one that writes zero bytes.
  int sync() override {
    ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    bool ok = n == static_cast<ssize_t>(pending_.size());
    pending_.clear();
    ++Writes;
    return ok ? 0 : -1;
  }

 public:
  int Writes = 0;

 private:
  int fd_;
  std::string pending_;
};

// Closing the read end first makes the first write fail with EPIPE; the expected message carries
// the system text for that error.
TEST(Serve, ClosedOutputPipeIsAWriteErrorNotTheEndOfTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdOutput buffer(fds[1]);
  std::ostream out(&buffer);
  std::istringstream in("{\"command\":\"version\"}\n{\"command\":\"version\"}\n");
  Engine engine("9.9.9", {});
  Status s = engine.Serve(in, out);
  close(fds[1]);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "pellagon: writing a response: Broken pipe");
  // One write shows Serve stops at the first failed response instead of also answering the second
  // line.
  EXPECT_EQ(buffer.Writes, 1);
}

TEST(Serve, EachResponseIsOneWriteWithItsLineFeed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdOutput buffer(fds[1]);
  std::ostream out(&buffer);
  std::istringstream in("{\"command\":\"version\"}\n[]\n");
  Engine engine("9.9.9", {});
  // The two short responses fit in the pipe's buffer, so Serve returns before anything is read.
  ASSERT_TRUE(engine.Serve(in, out).ok());
  close(fds[1]);
  std::string got;
  char chunk[4096];
  // The write end was closed, so read returns 0 at the end and the loop stops.
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  // Two requests, two syncs: each response and its line feed leave in a single write.
  EXPECT_EQ(buffer.Writes, 2);
  EXPECT_EQ(got, R"({"ok":true,"result":)" + kVersion + "}\n" + bad("a request is a JSON object") + "\n");
}

// A host that writes one line and waits for its answer before the next: the
// read loop must answer each line without waiting for more input.
template <class Input>
void conversation(Input makeInput) {
  int requests[2];
  int responses[2];
  ASSERT_EQ(pipe(requests), 0);
  ASSERT_EQ(pipe(responses), 0);
  // The server reads the request pipe through whatever stream makeInput builds; the result must
  // expose a Stream member.
  std::thread server([&] {
    auto input = makeInput(requests[0]);
    FdOutput buffer(responses[1]);
    std::ostream out(&buffer);
    Engine engine("9.9.9", {});
    Status s = engine.Serve(input->Stream, out);
    EXPECT_TRUE(s.ok());
    // Closing the response pipe lets a pending read in ask return instead of blocking.
    close(responses[1]);
  });
  // Writes one line and reads byte by byte up to the line feed; if Serve waited for more input
  // before answering, this read would block and the test would hang.
  auto ask = [&](std::string_view line) {
    EXPECT_EQ(write(requests[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string got;
    char c = 0;
    while (read(responses[0], &c, 1) == 1 && c != '\n') got += c;
    return got;
  };
  EXPECT_EQ(ask("{\"id\":1,\"command\":\"version\"}\n"), R"({"id":1,"ok":true,"result":)" + kVersion + "}");
  // The leading blank line gets no response, so the next line read is the answer to [].
  EXPECT_EQ(ask("\n[]\n"), bad("a request is a JSON object"));
  // Closing the write end gives Serve end of input, so it returns and the thread can be joined.
  close(requests[1]);
  server.join();
  close(requests[0]);
  close(responses[0]);
}

// Reads a file descriptor through a stream buffer with its own buffer.
class FdInput : public std::streambuf {
 public:
  explicit FdInput(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    // read returns whatever has arrived, up to 8192 bytes, so one short line is delivered without
    // waiting to fill the buffer; 0 or -1 ends the stream.
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }
  // Reports nothing known to be ready beyond the get area, so a reader cannot learn from in_avail
  // that more bytes are waiting.
  std::streamsize showmanyc() override { return 0; }

 private:
  int fd_;
  char buffer_[8192];
};

struct FdStream {
  // Buffer is declared before Stream, so it is constructed before the stream that uses it and
  // destroyed after it.
  explicit FdStream(int fd) : Buffer(fd), Stream(&Buffer) {}
  FdInput Buffer;
  std::istream Stream;
};

TEST(Serve, AnswersEachLineWithoutWaitingForTheNext) {
  conversation([](int fd) { return std::make_unique<FdStream>(fd); });
}

#if defined(__GLIBCXX__)
struct StdioStream {
  // stdio_sync_filebuf reads through the FILE's own functions instead of keeping a separate
  // buffer, the arrangement the standard streams use while kept in step with stdio.
  explicit StdioStream(int fd) : File(fdopen(fd, "r")), Buffer(File), Stream(&Buffer) {}
  ~StdioStream() { std::fclose(File); }
  std::FILE* File;
  __gnu_cxx::stdio_sync_filebuf<char> Buffer;
  std::istream Stream;
};

TEST(Serve, StandardInputKeptInStepWithStdioIsReadThroughItsFile) {
  conversation([](int fd) {
    // fclose closes the descriptor; the test closes its copy.
    return std::make_unique<StdioStream>(dup(fd));
  });
}
#endif

// An endless line of one byte, then "\n" and a version request.
class HugeLine : public std::streambuf {
 public:
  // Bytes of 'a' to produce before the tail.
  explicit HugeLine(size_t size) : left_(size) {}

 protected:
  // Serves 'a' in blocks of up to 64 KiB until left_ reaches 0. For 512 MiB that is 8192 blocks,
  // then the tail once, then eof. Setting tail_ to the tail's size marks it as delivered.
  int_type underflow() override {
    if (left_ > 0) {
      size_t n = std::min(left_, sizeof block_);
      std::fill(block_, block_ + n, 'a');
      left_ -= n;
      setg(block_, block_, block_ + n);
      return 'a';
    }
    if (tail_ < kTail.size()) {
      std::copy(kTail.begin(), kTail.end(), block_);
      setg(block_, block_, block_ + kTail.size());
      tail_ = kTail.size();
      return traits_type::to_int_type(block_[0]);
    }
    return traits_type::eof();
  }

 private:
  // The line feed ends the huge line, and the version request on the next line shows serving goes
  // on.
  static constexpr std::string_view kTail = "\n{\"command\":\"version\"}\n";
  size_t left_;
  size_t tail_ = 0;
  // Reused for every block, so the huge line never exists in this buffer, only in whatever Serve
  // builds from it.
  char block_[1 << 16];
};

// Runs fn in a child process whose address space is limited, and gives its
// standard output.
template <class Fn>
std::string limitedChild(Fn fn) {
  test_support::Forked child([&] {
    // The address space the process has now (threads of earlier tests leave
    // theirs reserved), and 256 MiB more.
    std::ifstream statm("/proc/self/statm");
    // Stays 0 if /proc/self/statm cannot be read, which the check below turns into exit code 99.
    rlim_t pages = 0;
    statm >> pages;
    // The first statm field is the total size in pages. For example, 10000 pages of 4096 bytes is
    // about 39 MiB, and the limit becomes about 295 MiB.
    rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    rlimit limit{room, room};
    // Soft and hard limits are both set to room, so the child cannot raise its own limit.
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(99);
    std::string out;
    try {
      out = fn();
    } catch (...) {
      _exit(98);  // nothing may escape into the test program's own run
    }
    // The child's result goes to descriptor 3, and the exit code is 0 only if every byte was
    // written. _exit skips atexit handlers and static destructors in the forked copy.
    ssize_t written = write(3, out.data(), out.size());
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  });
  // Marks a child whose output pipe never ended, so the comparison fails visibly instead of the
  // caller waiting.
  std::string got = child.pipeEnded() ? child.said() : child.said() + "[still running]";
  int status = child.status();
  // A signal or any non-zero exit (98, 99, 1) also shows up as a mismatch in the caller's
  // comparison.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += "[child failed]";
  return got;
}

TEST(Serve, LineLargerThanMemoryIsAnsweredAndTheNextLineServed) {
#ifdef PELG_SANITIZED
  GTEST_SKIP() << "an address-space limit does not work with the address sanitizer";
#endif
  std::string got = limitedChild([] {
    // 512 MiB of line is well beyond the 256 MiB of headroom, so reading the line itself must run
    // out of memory.
    HugeLine buffer(size_t{512} << 20);
    std::istream in(&buffer);
    std::ostringstream out;
    Engine engine("9.9.9", {});
    Status s = engine.Serve(in, out);
    // Serve must still succeed; a failed Status would append a marker and break the comparison.
    return out.str() + (s.ok() ? "" : "[serve failed]");
  });
  EXPECT_EQ(got, std::string(outOfMemoryResponse()) + "\n" + R"({"ok":true,"result":)" + kVersion + "}\n");
}

TEST(ProtocolLines, MemoryExhaustionInsideARequestIsAnErrorResponse) {
#ifdef PELG_SANITIZED
  GTEST_SKIP() << "an address-space limit does not work with the address sanitizer";
#endif
  // 32 MiB of text that parses into some 16 million values: far more than the limit.
  std::string got = limitedChild([] {
    Engine engine("9.9.9", {});
    std::string first;
    {
      // The braces free this 32 MiB line before the next request, which then has room to run.
      std::string line = R"({"command":"expression","expr":[)";
      // 16Mi copies of "1," give 32 MiB of text and some 16 million array elements.
      for (size_t i = 0; i < (size_t{16} << 20); ++i) line += "1,";
      line += "1]}";
      first = engine.HandleLine(line);
    }
    // A version answer after the failure shows the engine is still usable.
    return first + "\n" + engine.HandleLine(R"({"command":"version"})");
  });
  EXPECT_EQ(got, std::string(outOfMemoryResponse()) + "\n" + R"({"ok":true,"result":)" + kVersion + "}");
}

}  // namespace
}  // namespace pelg
