#include "model/ruleset.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/checks.h"
#include "model/language_version.h"
#include "model/manifest.h"
#include "values/normalize.h"
#include "model/pattern.h"
#include "values/problem.h"
#include "model/resolve.h"
#include "model/version.h"
#include "platform/quote.h"

namespace pelg {

namespace {

Status checkCacheSetting() {
  Status status = patternCacheProblem();
  if (status) return status;
  return Error::wrap("pellagon: ", status.error());
}

// The language version of a manifest: its `pellagon` as it is, or 1.0.0 when absent.
Status checkManifestVersion(const Object& manifest, std::string_view label) {
  if (const Value* version = manifest.Get("pellagon")) return checkVersion(*version, label);
  return {};
}

}  // namespace

bool usableManifest(const Value& value) {
  if (!value.isObject()) return false;
  const Object& m = value.asObject();
  auto isString = [&m](std::string_view name) {
    const Value* v = m.Get(name);
    return v != nullptr && v->isString();
  };
  const Value* rules = m.Get("rules");
  const std::string& channel = m.str("channel");
  return rules != nullptr && rules->isList() && isString("id") && isString("version") && isString("checksum") &&
         (channel == "server" || channel == "client");
}

RuleSet::RuleSet(ObjectPtr resolved, ObjectPtr manifests, std::shared_ptr<const PatternSet> patterns)
    : resolved_(std::move(resolved)), manifests_(std::move(manifests)), patterns_(std::move(patterns)) {
  if (manifests_->Len() > 0) {
    const Value& first = *manifests_->Get(manifests_->names().front());
    const Object& m = first.isObject() ? first.asObject() : Object::empty();
    id_ = m.str("id");
    version_ = m.str("version");
    checksum_ = m.str("checksum");
  }
  // Every channel's plan is ready before the first evaluation.
  for (const std::string& name : manifests_->names()) {
    Value& m = *manifests_->Get(name);
    if (m.isObject()) (void)plan(m.asObjectPtr());
  }
}

std::vector<std::string> RuleSet::Channels() const {
  std::vector<std::string> names = manifests_->Keys();
  std::sort(names.begin(), names.end());
  return names;
}

Result<ObjectPtr> RuleSet::Manifest(std::string_view channel) const {
  std::string name(channel);
  if (name.empty()) name = manifests_->has("server") || manifests_->Len() == 0 ? "server" : manifests_->names().front();
  if (name != "server" && name != "client") {
    return Error("pellagon: " + quote(channel) + " is not a channel; a channel is server or client");
  }
  Value* m = manifests_->Get(name);
  if (m == nullptr || !m->isObject()) return Error("pellagon: ruleset " + id_ + " has no " + name + " manifest");
  return m->asObjectPtr();
}

ObjectPtr RuleSet::Bundle() const {
  ObjectPtr bundle = Object::make();
  bundle->Set("pellagonBundle", Value::string(std::string(kBundleFormatVersion)));
  bundle->Set("id", Value::string(id_));
  bundle->Set("version", Value::string(version_));
  bundle->Set("checksum", Value::string(checksum_));
  bundle->Set("manifests", Value(manifests_));
  return bundle;
}

std::vector<std::string> RuleSet::MissingOperators(const Operators& operators) const {
  std::vector<std::string> missing;
  for (const std::string& channel : manifests_->names()) {
    const Value& m = *manifests_->Get(channel);
    if (!m.isObject()) continue;
    for (ConstListPtr items = m.asObject().list("operators"); const Value& name : *items) {
      if (!name.isString()) continue;
      auto found = operators.find(name.asString());
      if (found != operators.end() && found->second) continue;
      if (std::find(missing.begin(), missing.end(), name.asString()) == missing.end()) missing.push_back(name.asString());
    }
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

std::shared_ptr<const Plan> RuleSet::plan(const ObjectPtr& manifest) const {
  static const Object none;
  const Object& m = manifest ? *manifest : none;
  std::atomic<std::shared_ptr<const Plan>>& slot = m.str("channel") == "client" ? clientPlan_ : serverPlan_;
  std::shared_ptr<const Plan> cached = slot.load(std::memory_order_acquire);
  if (cached && current(cached.get(), m)) return cached;
  // Two callers that find the slot stale at once each build and store their own
  // plan; plans of one manifest are equivalent, so the later store may win.
  std::shared_ptr<const Plan> fresh = newPlan(manifest, patterns_);
  slot.store(fresh, std::memory_order_release);
  return fresh;
}

std::shared_ptr<const Plan> RuleSet::builtPlan(const ObjectPtr& manifest) const {
  if (!manifest) return nullptr;
  const std::atomic<std::shared_ptr<const Plan>>& slot = manifest->str("channel") == "client" ? clientPlan_ : serverPlan_;
  std::shared_ptr<const Plan> cached = slot.load(std::memory_order_acquire);
  return cached && cached->Manifest == manifest ? cached : nullptr;
}

namespace {

// Whether the value nests more than limit levels of lists and Objects (a scalar
// nests 0, [] 1, [[]] 2); the walk stops at the first level beyond the limit.
// It recurses no deeper than the limit, which is small.
bool nestsDeeperThan(const Value& value, int limit) {
  if (!value.isList() && !value.isObject()) return false;
  if (limit <= 0) return true;
  // Scalars are passed over here, without a call of their own: most values are scalars.
  auto deeper = [limit](const Value& inner) {
    return (inner.isList() || inner.isObject()) && nestsDeeperThan(inner, limit - 1);
  };
  if (value.isList()) return std::any_of(value.asList()->begin(), value.asList()->end(), deeper);
  bool found = false;
  value.asObject().each([&](const std::string&, const Value& member) { found = found || deeper(member); });
  return found;
}

// A bundle that its readers would refuse must not be written: the manifests
// lie two levels down in it (the bundle, its manifests member).
Status checkBundleDepth(const Object& manifests) {
  constexpr int kManifestLevels = kMaxBundleDepth - 2;
  // The channels share parts (every rule the client keeps is the server's): an
  // element of a list member found no deeper than the limit is not walked again.
  std::unordered_set<const void*> shallow;
  auto deeper = [&shallow](const Value& member, int limit) {
    if (!member.isList()) return nestsDeeperThan(member, limit);
    if (limit <= 0) return true;
    for (const Value& element : *member.asList()) {
      const void* part = element.isList()     ? static_cast<const void*>(element.asList())
                         : element.isObject() ? static_cast<const void*>(&element.asObject())
                                              : nullptr;
      if (part == nullptr || shallow.count(part) > 0) continue;
      if (nestsDeeperThan(element, limit - 1)) return true;
      shallow.insert(part);
    }
    return false;
  };
  for (size_t c = 0; c < manifests.Len(); ++c) {
    const Value& manifest = manifests.valueAt(c);
    if (!manifest.isObject()) continue;
    const Object& m = manifest.asObject();
    for (size_t i = 0; i < m.Len(); ++i) {
      // The manifest is one level; its members start below it.
      if (deeper(m.valueAt(i), kManifestLevels - 1)) {
        return loadError("BUNDLE_TOO_DEEP", "the compiled bundle would nest more than " +
                                                std::to_string(kMaxBundleDepth) + " levels deep (in its " +
                                                quote(m.names()[i]) + " member), deeper than bundles can be read");
      }
    }
  }
  return {};
}

}  // namespace

namespace {

// What Load makes of a document in the value model: the resolved ruleset and
// its server and client manifests, after every check.
struct Compiled {
  ObjectPtr Resolved;
  ObjectPtr Manifests;
  std::shared_ptr<const PatternSet> Patterns;  // those the checks compiled
};

Result<Compiled> compile(const Value& normalized, Registry registry, SchemaLoader schemaLoader, bool withChecksum,
                         KnownNormalized known = {}, bool schemaChecked = false) {
  Loading loading{std::move(registry), std::move(schemaLoader), std::move(known)};
  Result<ObjectPtr> resolved = resolve(loading, normalized, {}, withChecksum, schemaChecked);
  if (!resolved) return resolved.error();
  auto patterns = std::make_shared<PatternSet>();
  Result<std::vector<Problem>> problems = staticProblems(loading, **resolved, patterns.get());
  if (!problems) return problems.error();
  if (!problems->empty()) return loadErrorOf(std::move(*problems));
  ObjectPtr manifests = Object::make();
  auto [server, client] = serverAndClientManifests(**resolved);
  manifests->Set("server", Value(std::move(server)));
  manifests->Set("client", Value(std::move(client)));
  if (Status s = checkBundleDepth(*manifests); !s) return s.error();
  return Compiled{std::move(*resolved), std::move(manifests), std::move(patterns)};
}

}  // namespace

Result<RuleSetPtr> Load(const Value& document, Registry registry, SchemaLoader schemaLoader, KnownNormalized known) {
  if (Status s = checkCacheSetting(); !s) return s.error();
  Result<Value> normalized = normalize(document);
  if (!normalized) return normalized.error();
  Result<Compiled> compiled = compile(*normalized, std::move(registry), std::move(schemaLoader), true, std::move(known));
  if (!compiled) return compiled.error();
  return RuleSetPtr(std::make_shared<const RuleSet>(std::move(compiled->Resolved), std::move(compiled->Manifests),
                                                    std::move(compiled->Patterns)));
}

struct CheckedRuleset::Outcome {
  ObjectPtr Resolved;
  ObjectPtr Manifests;
  std::shared_ptr<const PatternSet> Patterns;
  bool Inherits = false;
  bool HadLoader = false;  // without one the checks read no entity schema at all
  std::vector<std::pair<std::string, std::optional<Value>>> Answers;
};

Result<CheckedRuleset> CheckRuleset(const Value& document, Registry registry, SchemaLoader schemaLoader) {
  if (Status s = checkCacheSetting(); !s) return s.error();
  // The checks only read the document, so one in the value model already is
  // read where it lies; normalize would give a copy equal to it.
  Value normalized = document;
  if (!isNormalized(document)) {
    Result<Value> copy = normalize(document);
    if (!copy) return copy.error();
    normalized = std::move(*copy);
  }
  auto outcome = std::make_shared<CheckedRuleset::Outcome>();
  SchemaLoader recording;
  outcome->HadLoader = static_cast<bool>(schemaLoader);
  if (schemaLoader) {
    // The answers are kept so that a later load can tell whether its own
    // loader gives the checks the same documents to read.
    recording = [outcome, schemaLoader = std::move(schemaLoader)](const std::string& file) {
      std::optional<Value> answer = schemaLoader(file);
      outcome->Answers.emplace_back(file, answer);
      return answer;
    };
  }
  Result<Compiled> compiled = compile(normalized, std::move(registry), std::move(recording), false);
  if (!compiled) return compiled.error();
  outcome->Resolved = std::move(compiled->Resolved);
  outcome->Manifests = std::move(compiled->Manifests);
  outcome->Patterns = std::move(compiled->Patterns);
  outcome->Inherits = !objectOrEmpty(normalized).list("extends")->empty();
  return CheckedRuleset(std::move(normalized), std::move(outcome));
}

Status CheckLoad(const Value& document, Registry registry, SchemaLoader schemaLoader) {
  Result<CheckedRuleset> checked = CheckRuleset(document, std::move(registry), std::move(schemaLoader));
  if (!checked) return checked.error();
  return {};
}

namespace {

// The answers a load's loader gave before its checks ran, handed to the checks
// in the order asked, so that the loader is asked once for each look-up however
// the load goes on (a loader may warn of a file it cannot read).
struct AskedAnswers {
  std::vector<std::pair<std::string, std::optional<Value>>> Answers;
  size_t Next = 0;
};

SchemaLoader replaying(SchemaLoader loader, std::shared_ptr<AskedAnswers> asked) {
  if (asked->Answers.empty()) return loader;
  return [loader = std::move(loader), asked](const std::string& file) -> std::optional<Value> {
    if (asked->Next < asked->Answers.size() && asked->Answers[asked->Next].first == file) {
      return asked->Answers[asked->Next++].second;
    }
    asked->Next = asked->Answers.size();
    return loader(file);
  };
}

// Whether the load would compute what the check computed: no parent to look up,
// no checksum, and every document the checks read answering as the check's did.
// The loader's answers are kept in asked.
bool answersAsChecked(const CheckedRuleset::Outcome& outcome, const SchemaLoader& loader, const KnownNormalized& known,
                      const SameAnswers& same, AskedAnswers& asked) {
  if (outcome.Inherits || !outcome.HadLoader || !loader) return false;
  for (const auto& [file, answer] : outcome.Answers) {
    std::optional<Value> mine = loader(file);
    asked.Answers.emplace_back(file, mine);
    // A document the checks would normalize first is left to them: its
    // normalizing may fail.
    if (!answer || !mine || !((known && known(*mine)) || isNormalized(*mine)) || !same(*answer, *mine)) return false;
  }
  return true;
}

}  // namespace

Result<RuleSetPtr> Load(const CheckedRuleset& checked, Registry registry, SchemaLoader schemaLoader,
                        KnownNormalized known, bool withChecksum, const SameAnswers& same) {
  if (Status s = checkCacheSetting(); !s) return s.error();
  auto asked = std::make_shared<AskedAnswers>();
  if (!withChecksum && same && checked.outcome_ && answersAsChecked(*checked.outcome_, schemaLoader, known, same, *asked)) {
    return RuleSetPtr(std::make_shared<const RuleSet>(checked.outcome_->Resolved, checked.outcome_->Manifests,
                                                      checked.outcome_->Patterns));
  }
  Result<Compiled> compiled = compile(checked.document(), std::move(registry), replaying(std::move(schemaLoader), asked),
                                      withChecksum, std::move(known), true);
  if (!compiled) return compiled.error();
  return RuleSetPtr(std::make_shared<const RuleSet>(std::move(compiled->Resolved), std::move(compiled->Manifests),
                                                    std::move(compiled->Patterns)));
}

Result<RuleSetPtr> FromBundle(const Value& value) {
  if (Status s = checkCacheSetting(); !s) return s.error();
  Result<Value> normalized = normalize(value);
  if (!normalized) return normalized.error();
  const Value& bundle = *normalized;
  const Value* format = bundle.isObject() ? bundle.asObject().Get("pellagonBundle") : nullptr;
  if (format == nullptr || !format->isString() || !format->asString().starts_with("1.")) {
    return loadError("BUNDLE_UNSUPPORTED", "not a Pellagon 1.x bundle");
  }
  Value listed = bundle.asObject().valueOrNull("manifests");
  const Object& given = listed.isObject() ? listed.asObject() : Object::empty();
  static const char* const channels[] = {"server", "client"};
  for (const char* channel : channels) {
    Value m = given.valueOrNull(channel);
    if (!usableManifest(m) || m.asObject().str("channel") != channel) {
      return loadError("BUNDLE_INVALID", std::string("the bundle has no usable ") + channel + " manifest");
    }
  }
  for (const char* channel : channels) {
    std::string label = std::string("the ") + channel + " manifest";
    if (Status s = checkManifestVersion(given.valueOrNull(channel).asObject(), label); !s) return s.error();
  }
  ObjectPtr manifests = Object::make();
  for (const char* channel : channels) manifests->Set(channel, given.valueOrNull(channel));
  return RuleSetPtr(std::make_shared<const RuleSet>(nullptr, std::move(manifests)));
}

Result<RuleSetPtr> FromManifest(const Value& value) {
  if (Status s = checkCacheSetting(); !s) return s.error();
  Result<Value> normalized = normalize(value);
  if (!normalized) return normalized.error();
  if (!usableManifest(*normalized)) return loadError("MANIFEST_INVALID", "not a usable Pellagon manifest");
  const Object& m = normalized->asObject();
  if (Status s = checkManifestVersion(m, "the manifest"); !s) return s.error();
  ObjectPtr manifests = Object::make();
  manifests->Set(m.str("channel"), *normalized);
  return RuleSetPtr(std::make_shared<const RuleSet>(nullptr, std::move(manifests)));
}

}  // namespace pelg
