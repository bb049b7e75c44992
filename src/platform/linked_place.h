#pragma once
// Where a file that a command writes into a project lands once the symbolic links
// the user keeps in it are followed (CLAUDE.md -> AGENTS.md, AGENTS.md -> docs/AGENTS.md,
// .claude/skills -> ../.agents/skills): each link is resolved as the system resolves
// it, but held to the project, so that one that leaves it, enters .git, loops or
// chains on is refused before anything is written.

#include <string>

#include "platform/files.h"
#include "platform/result.h"

namespace pelg::files {

/// The most symbolic links one path of the project may lead through.
inline constexpr int kMostLinksFollowed = 8;

/// Where a path of the project leads.
struct LinkedPlace {
  std::string Path;          // "/"-separated below the root, cleaned; no link on its way or at it
  std::string Link;          // the first symbolic link met on the way, relative to the root; empty when none
  bool LinkItself = false;   // the path's own last part is a link
  std::string Dangling;      // a link followed that leads where nothing is yet, relative to the root
  std::string DanglingText;  // that link's text
  bool Missing = false;      // nothing is at Path yet
  FileType Type = FileType::Other;  // what is at Path, a final link not followed (when not Missing)
  std::string Kind;          // what that is in words when it is no regular file: "a folder", "a FIFO", ...
};

/// Follows the symbolic links on the way from root to the cleaned relative path rel
/// (which must not climb out) and at its place, each link's text read from the
/// link's own folder, the folders before it already resolved. A part that does
/// not exist is taken as it reads, and so is everything after it. Refused, naming
/// the link at fault and where it leads, with "; pelg writes nothing through it":
/// a link that leads out of the project (", outside the project", named where it
/// goes out when a link out there leads it back in), into .git in any case
/// (", inside .git"), to the project folder itself, round in a loop, or through
/// more than kMostLinksFollowed links; and a path whose way runs through a file or
/// climbs back out of a folder that does not exist. A link to nothing is no refusal
/// here: Dangling names it, for the caller to judge.
Result<LinkedPlace> followProjectLinks(const std::string& root, const std::string& rel);

}  // namespace pelg::files
