#pragma once
// The evaluation of one request against one channel manifest: a pure function
// of the manifest, the request and the host's custom operators. It runs the
// compute, state, validation, decision and action phases and never changes the
// manifest or the plan; it writes only into the request's `data`.

#include <string_view>

#include "engine/result.h"
#include "model/host_operators.h"
#include "model/plan.h"
#include "model/ruleset.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// Evaluates a host request on the ruleset's manifest for the channel ("" lets
/// Manifest choose) with its cached plan. The request is normalized into a new
/// value first, so the host's value is never changed. Errors: the Manifest or
/// normalize error unchanged, a RequestError, or the manifest-channel error.
Result<EvaluationResult> Evaluate(const RuleSet& ruleset, const Value& request, std::string_view channel,
                                  const Operators* operators);

/// Evaluates a request in the value model on a manifest. The plan is used when
/// it is current for the manifest, else one is made for this call; it may be null.
/// Compute rules write into the request's own `data` object. Errors: a
/// RequestError, or "pellagon: the manifest does not state its channel".
Result<EvaluationResult> evaluateWith(const ObjectPtr& manifest, const Plan* plan, const Value& request,
                                      const Operators* operators);

/// Writes the value at a slash pointer inside the object, creating objects for
/// absent, null and scalar members on the way; a digit segment steps into a list
/// element inside its bounds. Raises EvalError "cannot write <pointer>: ..." for
/// any other segment met at a list.
void setPointer(Object& object, std::string_view pointer, Value value);

/// "data" followed by the pointer with every "/" replaced by "." (/a/b gives data.a.b).
std::string pointerPath(std::string_view pointer);

}  // namespace pelg
