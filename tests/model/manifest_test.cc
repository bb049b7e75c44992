#include "model/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/json.h"
#include "values/value_ops.h"
#include "ruleset_documents.h"

namespace pelg {
namespace {

using testing::json;

// A resolved ruleset written out by hand, so that rules the schema would refuse
// (a client action) can be cut too.
const char* kResolved = R"({
  "pellagon": "1.1.0", "id": "shop", "version": "1.2.0", "scope": [{"level": "l0", "id": "s0"}],
  "conflictPolicy": "fail", "defaultLocale": "en",
  "entities": {"Bound": {"schema": {"$ref": "a#/A"}, "fieldTypes": {"/total": "Money"}},
               "Unbound": {"schema": {"$ref": "a#/B"}}, "Empty": {"schema": {"$ref": "a#/C"}, "fieldTypes": {}}},
  "types": {"Money": {}},
  "params": {"a": {"type": "number", "default": 1, "value": 2, "origin": "shop@1.2.0"},
             "b": {"type": "number", "default": 1, "value": 3, "origin": "shop@1.2.0"},
             "c": {"type": "number", "default": 1, "value": 4, "origin": "shop@1.2.0"},
             "d": {"type": "number", "default": 1, "origin": "shop@1.2.0"}},
  "functions": {"f": {"params": ["x"], "body": {"fn": "g", "args": [{"var": "arg.x"}]}, "description": "d", "origin": "shop@1.2.0", "x-e": 1},
                "g": {"params": ["y"], "body": {"op": "x-deep", "args": [{"var": "params.c"}]}, "origin": "shop@1.2.0"},
                "h": {"params": [], "body": {"var": "params.b"}, "origin": "shop@1.2.0"},
                "unused": {"params": [], "body": {"op": "x-unused", "args": []}, "origin": "shop@1.2.0"}},
  "operators": {"x-deep": {"description": "d"}, "x-both": {"description": "b"}, "x-server": {"description": "s"}, "x-unused": {"description": "u"}},
  "rules": [
    {"id": "r.client", "kind": "validation", "enforcement": "client", "assert": {"fn": "f", "args": [{"var": "params.a.max"}]},
     "finding": {"code": "R-CLIENT", "message": "k.client"}},
    {"id": "r.both", "kind": "validation", "assert": {"op": "x-both", "args": []}, "finding": {"code": "R-BOTH", "message": "k.both"}},
    {"id": "r.server", "kind": "validation", "enforcement": "server", "assert": {"op": "x-server", "args": [{"fn": "h", "args": []}]},
     "finding": {"code": "R-SERVER", "message": "k.server"}},
    {"id": "r.action", "kind": "action", "enforcement": "client", "commands": [{"payload": {"p": {"var": "params.d"}}, "idempotencyKey": []}]},
    {"id": "r.odd", "kind": "validation", "enforcement": "nowhere", "finding": {"message": "k.odd"}},
    {"id": "r.state", "kind": "state", "enforcement": "both", "when": {"var": "params.zz"}, "finding": 3}
  ],
  "messages": {"en": {"k.client": "C", "k.both": "B", "k.server": "S", "k.odd": "O"}, "de": {"k.server": "S"}},
  "checksum": "sha256:0000000000000000000000000000000000000000000000000000000000000000"
})";

TEST(Manifest, ServerHoldsEverythingAnEvaluatorReads) {
  Value r = json(kResolved);
  ObjectPtr m = manifest(r.asObject(), "server");
  EXPECT_EQ(m->Keys(), (std::vector<std::string>{"pellagon", "id", "version", "checksum", "channel", "conflictPolicy",
                                                 "defaultLocale", "params", "fieldTypes", "functions", "operators",
                                                 "rules", "messages"}));
  EXPECT_EQ(m->str("channel"), "server");
  EXPECT_EQ(writeJSON(m->valueOrNull("params")), R"({"a":2,"b":3,"c":4,"d":null})");
  EXPECT_EQ(writeJSON(m->valueOrNull("fieldTypes")), R"({"Bound":{"/total":"Money"}})");
  EXPECT_EQ(writeJSON(m->valueOrNull("functions")),
            R"({"f":{"params":["x"],"body":{"fn":"g","args":[{"var":"arg.x"}]}},)"
            R"("g":{"params":["y"],"body":{"op":"x-deep","args":[{"var":"params.c"}]}},)"
            R"("h":{"params":[],"body":{"var":"params.b"}},"unused":{"params":[],"body":{"op":"x-unused","args":[]}}})");
  // Used directly or through the called functions; x-unused sits only in an uncalled body.
  EXPECT_EQ(writeJSON(m->valueOrNull("operators")), R"(["x-both","x-deep","x-server"])");
  // Shared, not copied.
  const Object& R = r.asObject();
  EXPECT_EQ(m->list("rules"), R.list("rules"));
  EXPECT_EQ(m->obj("messages"), R.obj("messages"));
  EXPECT_EQ(m->obj("fieldTypes")->obj("Bound"), R.obj("entities")->obj("Bound")->obj("fieldTypes"));
  EXPECT_EQ(m->obj("functions")->obj("f")->list("params"), R.obj("functions")->obj("f")->list("params"));
  // Any other channel text gives the server form under that name.
  EXPECT_EQ(manifest(R, "other")->str("channel"), "other");
  EXPECT_EQ(manifest(R, "other")->list("rules")->size(), 6u);
}

TEST(Manifest, ClientKeepsOnlyWhatItsRulesReach) {
  Value r = json(kResolved);
  const Object& R = r.asObject();
  ObjectPtr m = manifest(R, "client");
  EXPECT_EQ(m->str("channel"), "client");
  std::vector<std::string> ids;
  for (const Value& rule : *m->list("rules")) ids.push_back(rule.asObject().str("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"r.client", "r.both", "r.state"}));
  // The very rule objects of the resolved ruleset.
  EXPECT_EQ(m->list("rules")->at(0).asObjectPtr().get(), R.list("rules")->at(0).asObjectPtr());
  // f is called by a client rule and g only from f's body; h only by a server rule.
  EXPECT_EQ(m->obj("functions")->Keys(), (std::vector<std::string>{"f", "g"}));
  // a is read by a kept rule, c only inside a kept function; b and d are not read there;
  // params.zz is read but not declared.
  EXPECT_EQ(writeJSON(m->valueOrNull("params")), R"({"a":2,"c":4})");
  EXPECT_EQ(writeJSON(m->valueOrNull("operators")), R"(["x-both","x-deep"])");
  // The server-only key is gone from every locale; an emptied locale stays.
  EXPECT_EQ(writeJSON(m->valueOrNull("messages")), R"({"en":{"k.client":"C","k.both":"B"},"de":{}})");
  EXPECT_EQ(writeJSON(m->valueOrNull("fieldTypes")), R"({"Bound":{"/total":"Money"}})");
  for (const char* name : {"pellagon", "id", "version", "checksum", "conflictPolicy", "defaultLocale"}) {
    EXPECT_TRUE(equal(m->valueOrNull(name), R.valueOrNull(name))) << name;
  }
}

TEST(Manifest, NoBindingsGiveAnEmptyFieldTypes) {
  Value r = json(R"({"pellagon": "1.1.0", "id": "a", "version": "1.0.0", "checksum": "x", "conflictPolicy": "fail",
                     "defaultLocale": "en", "entities": {"E": {}}, "params": {}, "functions": {}, "rules": [], "messages": {}})");
  for (const char* channel : {"server", "client"}) {
    ObjectPtr m = manifest(r.asObject(), channel);
    EXPECT_EQ(writeJSON(Value(m)),
              std::string(R"({"pellagon":"1.1.0","id":"a","version":"1.0.0","checksum":"x","channel":")") + channel +
                  R"(","conflictPolicy":"fail","defaultLocale":"en","params":{},"fieldTypes":{},"functions":{},)"
                  R"("operators":[],"rules":[],"messages":{}})");
  }
}

// Both manifests made together are those made one channel at a time, whether
// the client keeps every rule (and shares what they reach with the server) or not.
TEST(Manifest, BothChannelsAtOnceAreEachChannelsOwn) {
  Value some = json(kResolved);
  Value every = json(kResolved);
  List kept;
  for (const Value& rule : *every.asObject().list("rules")) {
    const std::string& id = rule.asObject().str("id");
    if (id == "r.client" || id == "r.both") kept.push_back(rule);
  }
  every.asObjectPtr()->Set("rules", Value::list(std::move(kept)));
  Value none = json(R"({"pellagon": "1.1.0", "id": "a", "version": "1.0.0", "functions": 3, "rules": {}})");
  for (const Value& resolved : {some, every, none}) {
    auto [server, client] = serverAndClientManifests(resolved.asObject());
    EXPECT_EQ(writeJSON(Value(server)), writeJSON(Value(manifest(resolved.asObject(), "server"))));
    EXPECT_EQ(writeJSON(Value(client)), writeJSON(Value(manifest(resolved.asObject(), "client"))));
  }
}

TEST(Manifest, FilterKeys) {
  Value o = json(R"({"b": 1, "a": 2, "c": 3})");
  EXPECT_EQ(writeJSON(Value(filterKeys(o.asObjectPtr().get(), {"c", "b", "z"}))), R"({"b":1,"c":3})");
  EXPECT_EQ(filterKeys(nullptr, {"a"})->Len(), 0u);
}

}  // namespace
}  // namespace pelg
