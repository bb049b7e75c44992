#pragma once
// The OpenAPI bindings of a ruleset against the documents they name: the
// document must name the ruleset, every bound operation must exist and say
// which entity operation it is, and every operation the rules name on the
// bound entity must be bound. The documents come from the caller's reader, as
// the load's entity schemas come from its schema loader.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "values/problem.h"
#include "values/value.h"

namespace pelg {

/// The OpenAPI document a binding names (its "document" member as written), or
/// nothing when it cannot be read.
using BindingDocumentReader = std::function<std::optional<Value>(const std::string& document)>;

/// BINDING_MISMATCH for every disagreement between bindings.openapi of the raw
/// ruleset document and the documents they name, in binding order; a document
/// that cannot be read gives "<document> not found" alone.
std::vector<Problem> bindingProblems(const Value& document, const BindingDocumentReader& read);

}  // namespace pelg
