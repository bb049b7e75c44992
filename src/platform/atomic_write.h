#pragma once
// Replacing a file so that readers see its old or its new bytes, never a mix,
// writing the file a command was told to write whatever kind it turns out to
// be, and removing a whole directory tree.

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/test_seam.h"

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
///   a file that does not exist (\"its text\")"), a block device or a socket
///   ("write x: not a regular file, a character device or a FIFO").
/// A failed write is an error ("write /dev/full: no space left on device").
Status saveFile(const std::string& path, std::string_view bytes, unsigned mode);

/// Writes the bytes as the file at path that a command writes for the project
/// at root (files::projectPart): the one way a project file is written.
/// - A file of the project is reached from root a directory at a time, never
///   through a symbolic link: a link as the last part or as any directory on
///   the way is refused (files::linkInProject) and nothing is written. Missing
///   directories are made (0755) when makeDirs, and each is opened, not
///   followed, once made; the temporary file is made in the directory so
///   opened and renamed there, so that a link put in place of a part meanwhile
///   leads the write nowhere. A regular file there keeps its permission bits;
///   anything else than a regular or a missing file is refused and left as it
///   is: a directory, and a device, FIFO or socket, which a project does not
///   hold as files ("write x: a FIFO, not a regular file; pelg writes only
///   regular files in the project").
/// - A file outside the project is written with saveFile, following its links;
///   with makeDirs its missing directories are made first.
Status saveProjectFile(const std::string& root, const std::string& path, std::string_view bytes, unsigned mode,
                       bool makeDirs);

/// Refuses, before anything is written, what saveProjectFile never writes over in
/// a project: an entry at path (a final link not followed) that is a device, a
/// FIFO or a socket, with the error saveProjectFile would give. Anything else
/// passes, a missing file included.
Status checkProjectFileKind(const std::string& path);

/// Makes the directory path of the project at root and its missing parents
/// (0755) as saveProjectFile does, refusing a symbolic link on the way; outside
/// the project, as mkdirAll does.
Status makeProjectDir(const std::string& root, const std::string& path);

// Once the handler of the ending signals is installed (signals::watch), an
// interrupt, terminate, hang-up or quit removes the temporary file that is being
// written at that moment: every write registers the TemporaryFile cleanup, and
// records the temporary name before the file is made, so that no moment leaves
// one behind. The cleanup unlinks a name kept ready in a fixed buffer and does
// nothing else a signal handler may not do. Of writes at the same time, one is
// covered.

/// For tests only: a function called at the steps of a project file's write
/// (nullptr for none), so that a test can change the file system between them
/// or send a signal. DirectoryOpened comes with each directory opened on the way
/// (relative to the root, "." for the root itself), TemporaryMade with the path
/// of the temporary file just made. Set for the guard's life, while nothing is
/// being written.
enum class WriteStep { DirectoryOpened, TemporaryMade };
using WriteHook = void (*)(WriteStep step, const std::string& path);
ScopedSeam<WriteHook> setWriteHookForTests(WriteHook hook);

/// The permission bits of the file at path (following links), or fallback when there is none.
unsigned modeOr(const std::string& path, unsigned fallback);

/// Removes path with everything below it; symbolic links are removed, never
/// followed. A path that does not exist is no error.
Status removeTree(const std::string& path);

}  // namespace pelg::files
