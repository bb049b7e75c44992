#pragma once
// The proposal record and its proposal.json form.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"
#include "platform/result.h"
#include "proposals/record_time.h"

namespace pelg::proposals {

inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRejected = "rejected";

/// One proposed file.
struct File {
  std::string Path;                   // project-relative, cleaned, "/"-separated
  std::string Before;                 // Hash of the project file at filing time; "" when it had none
  std::vector<std::string> Problems;  // what checking the file found
  std::vector<std::string> Notes;     // advice that is no problem
};

/// One proposal.
struct Proposal {
  std::string ID;
  std::string Title;
  std::string Status;  // pending, invalid, accepted or rejected
  std::string Origin;  // who filed it: derive, analyze, mcp
  std::string Rationale;
  std::vector<std::string> SourceRefs;
  std::optional<Time> Created;  // set by the store when filed
  std::optional<Time> Decided;  // set when accepted or rejected
  std::string Reason;           // given on rejection
  std::vector<File> Files;      // sorted by path
};

/// The proposed files of a filing: project-relative path to content.
using FileContents = std::map<std::string, std::string>;

/// Whether the status is accepted or rejected, after which nothing changes.
bool isFinal(std::string_view status);

/// The record's members in order: path, before, problems and notes (empty lists left out).
Value toValue(const File& file);
/// id, title, status, origin, rationale, sourceRefs, created, decided, reason,
/// files; empty rationale, sourceRefs and reason and an unset decided left out.
Value toValue(const Proposal& proposal);
/// The content of proposal.json: toValue indented by two blanks with the
/// standard escaping, and a line feed.
std::string recordText(const Proposal& proposal);
/// Reads the JSON text of a record: unknown members ignored, missing or null
/// ones left empty; a member of the wrong type is an error.
Result<Proposal> parseRecord(std::string_view text);

}  // namespace pelg::proposals
