#pragma once
// Managed blocks: the part of a user's file (AGENTS.md and its kind) that the program
// owns, between a begin and an end marker, replaced on every install while the text
// around it stays as the user wrote it.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg::setup {

/// The begin and end markers of a managed block.
inline constexpr std::string_view blockBegin =
    "<!-- pelg:begin (written by 'pelg agent install'; edit outside this block) -->";
inline constexpr std::string_view blockEnd = "<!-- pelg:end -->";
/// Why a managed block cannot be placed.
inline constexpr std::string_view markerProblem =
    "the pelg:begin / pelg:end markers are unbalanced; fix them by hand, then run again";

/// The existing text with the managed block (body between the markers) put in place of
/// the old block, or appended after an empty line, or headed "# <title>" when the text is
/// blank. CR LF line ends of the existing text are kept. Fails with markerProblem when the
/// markers are not exactly one begin before one end.
Result<std::string> upsertBlock(std::string_view existing, std::string_view title, std::string_view body);

}  // namespace pelg::setup
