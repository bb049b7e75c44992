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
/// "would be created" / "would be overwritten"; for a file that another file of
/// the same batch writes, "shared (a link to <the file written>)" when the path
/// itself is the link, "shared (through the link to <the file written>)" when a
/// linked folder on its way is.
struct WriteOutcome {
  std::string Path;
  std::string Action;
  std::string Through;  // the file written in its place, through a link; empty when it is the path itself

  /// The path as an outcome line shows it: with " (through the link to <Through>)" when a link led the write.
  std::string shown() const;
};

/// The outcome as a JSON object with the members "path" and "action", and "through" when a link led the write.
Value toValue(const WriteOutcome& outcome);

/// The outcomes of a batch, and the error that stopped it (ok when none did).
struct WriteReport {
  std::vector<WriteOutcome> Outcomes;
  pelg::Status Status;
};

/// Where one file of a run is written.
struct WritePlace {
  std::string Target;      // below root, "/"-separated: the path itself unless links lead elsewhere
  std::string SharedWith;  // the path of the file of the run that writes Target for this one too; empty when none
  bool Linked = false;     // a symbolic link on the way or at the path leads to Target
  bool LinkItself = false;  // the path's own last part is such a link
};
/// The places of a run's files, by each file's path as the run names it.
using WritePlaces = std::map<std::string, WritePlace>;

/// Judges every file of one run under root before any is written, so that a refusal
/// comes before the first write. Each path must be relative and stay in the project;
/// the symbolic links on its way and at its place are followed while they stay in the
/// project, outside .git (files::followProjectLinks): a user's own layout
/// (AGENTS.md -> docs/AGENTS.md, .claude/skills -> ../.agents/skills) is written
/// where it leads, and the links stay links. What is at the place must be missing or
/// a regular file: a folder is refused ("%q is a folder, not a file; ..."), and so is
/// a device, FIFO or socket. A link to nothing yet is taken only when it leads to a
/// file the run writes under its own name (CLAUDE.md -> AGENTS.md in a new project).
/// Files of the run that lead to one place must have the same content (CR LF made LF
/// unless KeepEOL): it is written once, under the name of the file that lies there
/// when the run has it, else the first; the others share it.
Result<WritePlaces> checkWrites(const std::string& root, const std::vector<FileWrite>& files);

/// Writes the files in order under root, once checkWrites took them all (its refusal
/// writes nothing and gives no outcome), each at its place as writeProjectFile writes
/// it: reached from root a folder at a time, never through a link that the check did
/// not see. A file another one shares is not written and its outcome says which it
/// shares. A differing file is replaced only with force; a dry run writes nothing. A
/// write that fails stops the batch; the files written before it stay written and
/// their outcomes are returned. An existing file is compared within readLimit bytes;
/// one beyond it counts as differing.
WriteReport writeFiles(const std::string& root, const std::vector<FileWrite>& files, bool force, bool dryRun,
                       int64_t readLimit);

}  // namespace pelg::project
