#pragma once
// The strict decoder of the configuration record: every member names a field,
// in exact spelling or differing only in ASCII letter case.

#include "values/value.h"
#include "platform/result.h"
#include "project/config.h"

namespace pelg::project {

/// Fills the configuration's fields from the record (null: nothing to fill).
/// Fails on a member that names no field or a value of the wrong kind; the
/// error names the member's path ("analyze.maxFiles").
Status decodeConfig(const Value& record, Config& config);

}  // namespace pelg::project
