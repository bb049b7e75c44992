#pragma once
// The compiled ruleset: made from a ruleset document (Load), a bundle
// (FromBundle) or one manifest (FromManifest); read-only once made except for
// its two plan slots, which are read and replaced atomically without a lock.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/host_operators.h"
#include "values/json.h"
#include "model/loading.h"
#include "model/pattern.h"
#include "model/plan.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg {

class RuleSet {
 public:
  /// The ruleset with its manifests (channel name to manifest, at least one); the
  /// id, version and checksum come from the first manifest, and every manifest's
  /// plan is built before it is handed out. patterns (may be null) are those
  /// its load checks compiled, handed to its plans.
  RuleSet(ObjectPtr resolved, ObjectPtr manifests, std::shared_ptr<const PatternSet> patterns = nullptr);
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  const std::string& ID() const { return id_; }
  const std::string& Version() const { return version_; }
  const std::string& Checksum() const { return checksum_; }
  /// The resolved ruleset when made by Load; null otherwise.
  const ObjectPtr& Resolved() const { return resolved_; }
  /// Channel name to manifest, in the order made ("server" then "client" for Load and FromBundle).
  const ObjectPtr& manifests() const { return manifests_; }
  /// The names of the manifests, sorted by bytes.
  std::vector<std::string> Channels() const;

  /// The manifest of a channel, the ruleset's own object. "" means "server" when
  /// there is one, else the first channel. Errors: "pellagon: ruleset <id> has no
  /// <channel> manifest", "pellagon: %q is not a channel; a channel is server or client".
  Result<ObjectPtr> Manifest(std::string_view channel) const;
  /// The bundle: pellagonBundle "1.0.0", id, version, checksum and the manifests Object itself.
  ObjectPtr Bundle() const;
  /// The custom operators that the manifests use and the host does not supply, sorted, each once.
  std::vector<std::string> MissingOperators(const Operators& operators) const;

  /// The cached plan of the manifest's channel ("client", else the server slot),
  /// rebuilt and stored when it no longer fits that manifest.
  std::shared_ptr<const Plan> plan(const ObjectPtr& manifest) const;
  /// The plan in the manifest's slot when it was built for this very manifest
  /// object, without comparing it with the manifest's rules again (for callers
  /// that never change a manifest); else null.
  std::shared_ptr<const Plan> builtPlan(const ObjectPtr& manifest) const;

 private:
  std::string id_;
  std::string version_;
  std::string checksum_;
  ObjectPtr resolved_;
  ObjectPtr manifests_;
  std::shared_ptr<const PatternSet> patterns_;
  mutable std::atomic<std::shared_ptr<const Plan>> serverPlan_;
  mutable std::atomic<std::shared_ptr<const Plan>> clientPlan_;
};

using RuleSetPtr = std::shared_ptr<const RuleSet>;

/// The deepest nesting a bundle may have so that every reader takes it back: the
/// JSON reader accepts kMaxJSONDepth levels, and the engine protocol carries a
/// bundle one level down, in its request line.
inline constexpr int kMaxBundleDepth = kMaxJSONDepth - 1;

/// Compiles a ruleset document (a host value): the pattern-cache setting, then
/// normalize, resolution with its checksum, the static checks (all their problems
/// in one LoadError) and the server and client manifests. A document whose bundle
/// would nest deeper than kMaxBundleDepth is refused (BUNDLE_TOO_DEEP). The schema
/// loader may be empty; known tells which of its documents need not be checked
/// for being in the value model.
Result<RuleSetPtr> Load(const Value& document, Registry registry, SchemaLoader schemaLoader,
                        KnownNormalized known = {});
/// Whether a schema document that a load's schema loader gives (loaded) answers
/// every look-up of the load's checks as the one a CheckRuleset was given for the
/// same file (checked) did. It may answer false for any pair.
using SameAnswers = std::function<bool(const Value& checked, const Value& loaded)>;

class CheckedRuleset;
/// Load of a document that CheckRuleset passed: the same checks in the same
/// order, without normalizing it and without its ruleset schema check, which
/// gave their answers already; the registry and loader are this load's own.
/// Without withChecksum the ruleset and its manifests have no checksum (for
/// callers that read neither). Given same, a load without checksum of a document
/// that extends no parent, whose loader gives for every file of its entities a
/// document known to be in the value model that answers as the check's did,
/// takes the resolved ruleset and the manifests of the check: nothing it would
/// compute could come out otherwise. Else the loader is asked no more often than
/// by a load without same.
Result<RuleSetPtr> Load(const CheckedRuleset& checked, Registry registry, SchemaLoader schemaLoader,
                        KnownNormalized known = {}, bool withChecksum = true, const SameAnswers& same = {});

/// A ruleset document that CheckRuleset found to load, brought into the value
/// model: what it holds has passed the ruleset schema check. Only CheckRuleset
/// makes one, so a Load of it need not normalize it or check its schema again,
/// whatever registry and schema loader that load is given. The tree is shared
/// and must not be changed.
class CheckedRuleset {
 public:
  /// The document in the value model, as it was checked.
  const Value& document() const { return document_; }

  /// What the check made and was given: the resolved ruleset without checksum,
  /// its manifests, whether resolution asked the registry, and the schema
  /// loader's answers in the order asked. Shared, never changed.
  struct Outcome;

 private:
  friend Result<CheckedRuleset> CheckRuleset(const Value& document, Registry registry, SchemaLoader schemaLoader);
  friend Result<RuleSetPtr> Load(const CheckedRuleset& checked, Registry registry, SchemaLoader schemaLoader,
                                 KnownNormalized known, bool withChecksum, const SameAnswers& same);
  CheckedRuleset(Value document, std::shared_ptr<const Outcome> outcome)
      : document_(std::move(document)), outcome_(std::move(outcome)) {}
  Value document_;
  std::shared_ptr<const Outcome> outcome_;
};

/// Whether the document loads: the checks of Load, in its order and with its
/// errors, without what only the loaded ruleset needs (the checksum, the
/// plans). A document in the value model already (isNormalized) is read where
/// it lies instead of being copied; it is never changed. Gives the document
/// in the value model that passed.
Result<CheckedRuleset> CheckRuleset(const Value& document, Registry registry, SchemaLoader schemaLoader);
/// CheckRuleset, the checked document dropped.
Status CheckLoad(const Value& document, Registry registry, SchemaLoader schemaLoader);
/// Reads a bundle: a Pellagon 1.x envelope with a usable server and client manifest.
Result<RuleSetPtr> FromBundle(const Value& bundle);
/// Reads one manifest alone: a ruleset with that single channel.
Result<RuleSetPtr> FromManifest(const Value& manifest);

/// An Object whose `rules` is a list, whose `id`, `version` and `checksum` are
/// strings and whose `channel` is "server" or "client".
bool usableManifest(const Value& value);

}  // namespace pelg
