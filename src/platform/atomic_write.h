#pragma once
// Replacing a file so that readers see its old or its new bytes, never a mix,
// and removing a whole directory tree.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg::files {

/// Writes the bytes to a new temporary file in the directory of path (named
/// tempPrefix + a random number + tempSuffix), flushes it to disk, gives it
/// exactly mode and renames it over path. The directory must exist; path itself
/// is replaced (a symbolic link there is replaced, not followed). On failure the
/// temporary file is removed and path is left as it was.
Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode, std::string_view tempPrefix,
                   std::string_view tempSuffix);

/// The permission bits of the file at path (following links), or fallback when there is none.
unsigned modeOr(const std::string& path, unsigned fallback);

/// Removes path with everything below it; symbolic links are removed, never
/// followed. A path that does not exist is no error.
Status removeTree(const std::string& path);

}  // namespace pelg::files
