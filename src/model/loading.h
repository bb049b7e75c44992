#pragma once
// The context of one load: where parents and entity schemas come from. Both
// are supplied by the caller (the command line reads files, the engine
// protocol takes them from its request).

#include <functional>
#include <optional>
#include <string>

#include "values/value.h"

namespace pelg {

/// Ruleset id to its raw document (a host value, normalized when read); nothing
/// when the registry has no such ruleset. An empty function holds no ruleset.
using Registry = std::function<std::optional<Value>(const std::string& id)>;

/// Entity schema file name (the part of a `$ref` before "#") to that file's
/// document, or nothing when it cannot be supplied; it never fails. An empty
/// function means there is no schema loader at all.
using SchemaLoader = std::function<std::optional<Value>(const std::string& file)>;

/// Whether a document the schema loader gave is known to be in the value model
/// already (whoever keeps it normalized it once), so that a load need not walk
/// it to tell. It may answer false for any document; an empty function knows
/// of none.
using KnownNormalized = std::function<bool(const Value& document)>;

/// The context of one load, shared by resolution and the load-time checks.
struct Loading {
  pelg::Registry Registry;
  pelg::SchemaLoader SchemaLoader;
  pelg::KnownNormalized KnownNormalized = {};
};

}  // namespace pelg
