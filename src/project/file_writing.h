#pragma once
// Writing into a project: atomic replacement of one file, project-relative
// paths that must stay inside the project, and batches of files with one
// outcome per file.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"
#include "platform/result.h"

namespace pelg::project {

/// Writes a file a command writes into the project at root. A path inside root
/// is written only when neither its last part nor a directory on its way below
/// root is a symbolic link, checked as it is written so that nothing can come
/// between (files::saveProjectFile); a link is refused and nothing is made. A
/// path outside root (one the user named) is written through a symbolic link, to
/// its target. Either way the file is replaced so that readers see the old or the
/// new bytes, never a mix; an existing file keeps its permission bits, a new one
/// gets mode; missing directories are created with 0755; a device or FIFO is
/// written in place and anything else refused (files::saveFile). Every project
/// file a command writes goes through here.
Status writeProjectFile(const std::string& root, const std::string& path, std::string_view bytes, unsigned mode);

/// root joined with a "/"-separated relative path, refused when the path is
/// not relative, climbs out of the project or resolves outside it through links.
Result<std::string> safeJoin(const std::string& root, const std::string& rel);

/// One file of a batch.
struct FileWrite {
  std::string Path;     // "/"-separated, relative to the project root
  std::string Content;  // the bytes
  unsigned Mode = 0;    // permission bits of a new file; 0 means 0644
  bool KeepEOL = false; // false: every CR LF becomes LF first
};

/// What happened to one file: Action is "created", "unchanged", "overwritten",
/// "kept (exists and differs; --force replaces it)", or in a dry run
/// "would be created" / "would be overwritten"; for a symbolic link to another
/// file of the same batch, "shared (a link to <that file's path>)".
struct WriteOutcome {
  std::string Path;
  std::string Action;
};

/// The outcome as a JSON object with the members "path" and "action".
Value toValue(const WriteOutcome& outcome);

/// The outcomes of a batch, and the error that stopped it (ok when none did).
struct WriteReport {
  std::vector<WriteOutcome> Outcomes;
  pelg::Status Status;
};

/// The files of one run that are symbolic links to another file of the run: each
/// link's path (as the run names it) with the path of the file it shares.
using SharedFiles = std::map<std::string, std::string>;

/// Judges every file of one run under root before any is written, so that a refusal
/// comes before the first write: each path must be relative and stay in the project
/// (safeJoin), no directory on its way may be a symbolic link, and what is at its
/// place must be missing, a regular file or a directory (files::checkProjectFileKind).
/// A symbolic link at its place is taken only when it leads in one step to another
/// file of the run, one with the same content (CR LF made LF unless KeepEOL), which
/// is then written once for both (files::linkWithin); every other link is refused
/// (files::linkInProject), and so is a link to a file of the run with other content.
/// Gives the links taken.
Result<SharedFiles> checkWrites(const std::string& root, const std::vector<FileWrite>& files);

/// Writes the files in order under root, each as writeProjectFile writes it
/// (never through a symbolic link in the project), once checkWrites took them all:
/// its refusal writes nothing and gives no outcome. A link it took is not written
/// and its outcome says which file it shares. A differing file is replaced only
/// with force; a dry run writes nothing. A write that fails stops the batch; the
/// files written before it stay written and their outcomes are returned. An existing
/// file is compared within readLimit bytes; one beyond it counts as differing.
WriteReport writeFiles(const std::string& root, const std::vector<FileWrite>& files, bool force, bool dryRun,
                       int64_t readLimit);

}  // namespace pelg::project
