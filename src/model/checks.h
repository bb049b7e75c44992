#pragma once
// The load-time static checks of a resolved ruleset: what the schema cannot
// see (undeclared names, field pointers and data paths unknown to the entity
// schemas, variables out of scope, recursion, operators newer than the
// language version, non-portable patterns, repeated finding codes, missing
// messages). They never stop early: every problem is collected in order.

#include <vector>

#include "model/loading.h"
#include "model/pattern.h"
#include "values/problem.h"
#include "values/value.h"
#include "platform/result.h"
#include "platform/test_seam.h"

namespace pelg {

/// Every problem of the resolved ruleset, in the order found (empty when clean).
/// The schema loader, when there is one, is called once per entity. The error is
/// that of `normalize` for a loader document outside the value model. The
/// literal patterns compiled on the way are kept in patterns (when not null).
Result<std::vector<Problem>> staticProblems(const Loading& loading, const Object& resolved,
                                            PatternSet* patterns = nullptr);
/// For tests only: a function called at the start of every staticProblems (nullptr
/// for none), so that a test can count the static checks a run makes; set for
/// the guard's life, while nothing is being checked.
using StaticCheckHook = void (*)();
ScopedSeam<StaticCheckHook> setStaticCheckHookForTests(StaticCheckHook hook);

}  // namespace pelg
