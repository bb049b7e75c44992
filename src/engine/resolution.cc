// The resolution, status and blocking of a finding, from the rule's severity,
// acknowledgement and acceptance and the resolutions the user has given.

#include "engine/pipeline.h"
#include "values/value_ops.h"

namespace pelg::pipeline {

namespace {

// Resolutions is keyed by {rule id, resolution type}, so a type the user gave for another rule
// never matches this one.
const Object* resolutionOf(const Evaluation& e, const std::string& rule, std::string_view type) {
  auto found = e.Resolutions.find({rule, type});
  return found == e.Resolutions.end() ? nullptr : found->second;
}

// An empty list lets any actor accept; otherwise the actor needs at least one of the listed roles.
bool mayAccept(const Evaluation& e, const std::vector<std::string>& acceptableRoles) {
  if (acceptableRoles.empty()) return true;
  for (const std::string& role : acceptableRoles) {
    if (e.Roles.count(role) > 0) return true;
  }
  return false;
}

}  // namespace

// Starts as open with no resolution; only the error and warning levels change this, so info and
// any other severity text stay open and non-blocking.
Standing standing(const Evaluation& e, const Rule& rule, const FindingSeverity& severity,
                  const std::vector<std::string>& acceptableRoles) {
  const std::string& id = Rule::text(rule.ID);
  Standing s;
  s.Status = FindingStatus::Open;
  s.Resolution = FindingResolution::None;
  // accept-risk is offered only when acceptance.allowed is truthy. The finding is accepted only
  // when three things hold together: the user gave an accept-risk resolution, an acceptable role
  // holds, and either the justification policy is "none" or the given justification is truthy.
  if (severity.level() == FindingSeverity::Error) {
    const Value* acceptance = rule.Acceptance;
    const Object* a = acceptance != nullptr && acceptance->isObject() ? &acceptance->asObject() : nullptr;
    if (a != nullptr && truthyAsDecimal(a->valueOrNull("allowed"))) {
      s.Resolution = FindingResolution::AcceptRisk;
      const Object* given = resolutionOf(e, id, "accept-risk");
      const Value* policy = a->Get("justification");
      bool noJustification = policy != nullptr && policy->isString() && policy->asString() == "none";
      bool justified = noJustification || (given != nullptr && truthyAsDecimal(given->valueOrNull("justification")));
      if (given != nullptr && mayAccept(e, acceptableRoles) && justified) s.Status = FindingStatus::Accepted;
    }
  } else if (severity.level() == FindingSeverity::Warning) {
    // A warning offers acknowledge only when acknowledgement is exactly "required"; any given
    // acknowledge resolution for the rule then settles it.
    const Value* acknowledgement = rule.Acknowledgement;
    if (acknowledgement != nullptr && acknowledgement->isString() && acknowledgement->asString() == "required") {
      s.Resolution = FindingResolution::Acknowledge;
      if (resolutionOf(e, id, "acknowledge") != nullptr) s.Status = FindingStatus::Acknowledged;
    }
  }
  // An open error always blocks, even when acceptance is not allowed. An open warning blocks only
  // when acknowledgement is required. So a warning without that gets resolution none and does not
  // block.
  s.Blocking = s.Status == FindingStatus::Open &&
               (severity.level() == FindingSeverity::Error || s.Resolution == FindingResolution::Acknowledge);
  return s;
}

}  // namespace pelg::pipeline
