#pragma once
// Replacing a file so that readers see its old or its new bytes, never a mix,
// writing the file a command was told to write whatever kind it turns out to
// be, and removing a whole directory tree.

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

/// Writes the bytes as the file at path, the one way a command writes a file it
/// was given or keeps in a project:
/// - a regular file, named directly or through symbolic links, is replaced with
///   replaceFile in its own directory and keeps its permission bits; the links
///   stay links, so writing through a link changes the file it leads to;
/// - a missing file is made the same way with mode; its directory must exist;
/// - a character device or a FIFO (named directly or through links) is written
///   in place, never replaced: a FIFO that no process reads is refused at once
///   ("write x: no process reads this FIFO") rather than waited for;
/// - anything else is refused and left as it is: a directory ("write x: is a
///   directory"), a link whose target is missing ("write x: a symbolic link to
///   a file that does not exist"), a block device or a socket ("write x: not a
///   regular file, a character device or a FIFO").
/// A failed write is an error ("write /dev/full: no space left on device").
Status saveFile(const std::string& path, std::string_view bytes, unsigned mode);

/// From now on an interrupt or terminate signal (SIGINT, SIGTERM) removes the
/// temporary file that replaceFile is writing at that moment, then ends the
/// process as the signal would have. For a process that such a signal simply
/// ends, as the one-shot commands; a signal that is ignored stays ignored. The
/// handler unlinks a path kept ready in a fixed buffer and does nothing else a
/// signal handler may not do. Of writes at the same time, one is covered.
void removeTemporaryFileOnSignals();

/// The permission bits of the file at path (following links), or fallback when there is none.
unsigned modeOr(const std::string& path, unsigned fallback);

/// Removes path with everything below it; symbolic links are removed, never
/// followed. A path that does not exist is no error.
Status removeTree(const std::string& path);

}  // namespace pelg::files
