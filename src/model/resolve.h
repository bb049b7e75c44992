#pragma once
// Inheritance resolution: one ruleset document, with its `extends` chain
// followed through the registry, becomes the resolved ruleset, independent of
// any parent, with its checksum.

#include <string>
#include <vector>

#include "model/loading.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// The resolved ruleset of a document already in the value model: pellagon, id,
/// version, scope, conflictPolicy, defaultLocale, entities, types, params,
/// functions, operators, rules, messages and the checksum of those 13, with
/// `origin` on every param, function and rule. chain holds the ids of the
/// descendants whose resolution led here (empty for the ruleset being loaded).
/// Stops at the first problem: a LoadError with that one problem, or with every
/// schema violation of the document that failed; or the error of `normalize` when
/// a parent from the registry cannot be brought into the value model. Without
/// withChecksum the resolved ruleset has no checksum (a parent's is still
/// computed when the pin of its child needs it). With schemaChecked the document
/// is one that passed the ruleset schema check already, and is not checked again.
/// The document is only read.
Result<ObjectPtr> resolve(const Loading& loading, const Value& document,
                          const std::vector<std::string>& chain = {}, bool withChecksum = true,
                          bool schemaChecked = false);

/// "sha256:" and the lower-case hex SHA-256 of the canonical JSON of the value.
std::string checksumOf(const Value& value);

}  // namespace pelg
