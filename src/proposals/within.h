#pragma once
// The confinement of proposed paths: a project-relative path joined to a root
// that it may not leave, neither lexically nor through symbolic links.

#include <string>

#include "platform/result.h"

namespace pelg::proposals {

/// root joined with the cleaned path. Refused: an empty or absolute path or one
/// beginning with "/" or "\" ("%q: a proposed path must be relative to the
/// project"), one holding a NUL or another control character (files::checkOutsidePath:
/// "%q: a path may not hold control characters"), one that climbs out lexically ("%q leaves the project"), and one
/// whose deepest existing part resolves through links outside the resolved root
/// ("%q resolves outside the project"). A failure to resolve links is returned as it is.
Result<std::string> within(const std::string& root, const std::string& path);

}  // namespace pelg::proposals
