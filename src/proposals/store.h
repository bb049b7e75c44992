#pragma once
// The proposals store of one project: proposed rulesets and schemas kept for
// review under <Dir>/<id>/ (proposal.json and files/<path>), and the rules on
// where proposed files may go. Only accept writes into the project.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/result.h"
#include "proposals/proposal.h"
#include "proposals/record_time.h"
#include "proposals/within.h"

namespace pelg::proposals {

/// Whether the id is 1 to 80 of a-z, 0-9, ".", "_" and "-", begins with a letter
/// or digit and holds no "..".
bool validID(std::string_view id);
/// The SHA-256 of the content as 64 lower-case hexadecimal digits.
std::string hash(std::string_view content);

/// The detail of accept's error when project files changed since filing.
class Conflict : public ErrorDetail {
 public:
  explicit Conflict(std::vector<std::string> paths) : Paths(std::move(paths)) {}
  /// "changed since the proposal was made: a, b (review them; --force overwrites)".
  std::string error() const;
  std::vector<std::string> Paths;
};

/// The detail of Get's error when the proposal does not exist.
class NotFound : public ErrorDetail {};
/// Whether the error (also wrapped) says that a proposal does not exist.
bool isNotFound(const pelg::Error& error);

/// The most pending (or invalid) proposals one store holds when nothing else was chosen, and
/// the setting that chooses: far more than people review, so only a flood of filings meets it.
inline constexpr int64_t kDefaultMaxPending = 1000;
inline constexpr std::string_view kMaxPendingSetting = "PELG_PROPOSALS_MAX_PENDING";
/// The most bytes the records and files of a store's pending proposals take together, and its setting.
inline constexpr int64_t kDefaultMaxBytes = int64_t{256} << 20;
inline constexpr std::string_view kMaxBytesSetting = "PELG_PROPOSALS_MAX_BYTES";
/// The most bytes of one proposal.json: many times what the problems and notes of a large
/// proposal take, far below what makes reading the store slow.
inline constexpr int64_t kMaxRecordBytes = int64_t{16} << 20;

/// The bytes (records and files) of a store's pending and invalid proposals, by id: measured
/// by the first filing through a store that shares it and kept by those filings, so that a run
/// that files many (analyze --derive) reads the store's records once, not once per filing.
struct PendingTally {
  bool Measured = false;
  std::map<std::string, int64_t> Bytes;
};

/// One project's store.
struct Store {
  std::string Dir;       // the proposals directory
  std::string Root;      // the project root
  std::string RulesDir;  // empty: Root joined with "rules"
  Clock Now;             // empty: the system clock
  int64_t ReadLimit = files::kDefaultReadLimit;  // the most bytes a project file read may hold
  /// The bounds of the pending and invalid proposals together (their records and files): a filing
  /// past either is refused before anything is written. A stored file is read within MaxBytes too.
  int64_t MaxPending = kDefaultMaxPending;
  int64_t MaxBytes = kDefaultMaxBytes;
  /// Shared by the stores of one run that files many proposals and decides none; none: every
  /// filing measures the store.
  std::shared_ptr<PendingTally> Tally;

  /// Where a proposal may write this project path (the joined absolute target),
  /// refused when it is not confined to the project, names a hidden segment, is
  /// not a ruleset or schema file, lies outside the rules directory or inside
  /// the proposals directory; the first failing check gives the message.
  Result<std::string> Allowed(const std::string& path) const;
  /// Files the proposal, replacing a pending or invalid one of the same id. The
  /// proposal is completed in place: status, created time and files.
  Status create(Proposal& proposal, const FileContents& files) const;
  /// Files the proposal; an existing one of the same id is never replaced.
  Status createNew(Proposal& proposal, const FileContents& files) const;
  /// Writes <Dir>/<id>/proposal.json, replacing any earlier one atomically.
  Status save(const Proposal& proposal) const;
  /// Writes text (recordText of the proposal of the id) as save does, for a
  /// caller that made the text already.
  Status saveText(const std::string& id, const std::string& text) const;
  /// The proposal of the id; its directory's name is its id. A record that is a
  /// symbolic link, or larger than kMaxRecordBytes, is refused unread.
  Result<Proposal> Get(const std::string& id) const;
  /// The stored proposed content of one file of the proposal.
  Result<std::string> content(const std::string& id, const std::string& path) const;
  /// All readable proposals, or those of one status; the latest filed first,
  /// equal times by id. A directory holding a record that cannot be read is
  /// left out and told to skipped, when given, with Get's error; one without a
  /// record is left out silently.
  Result<std::vector<Proposal>> list(
      const std::string& status,
      const std::function<void(const std::string& name, const pelg::Error& error)>& skipped = nullptr) const;
  /// Copies the proposal's files into the project and marks it accepted.
  /// Refused for an invalid proposal without force, a decided one, and
  /// (without force) when project files changed since filing (a Conflict). A
  /// project file that already holds its proposed content is no conflict and is
  /// left as it is, so that an accept cut short is finished by the next one.
  Result<Proposal> accept(const std::string& id, bool force) const;
  /// Marks the proposal rejected with the reason; its files stay in the store.
  Result<Proposal> reject(const std::string& id, const std::string& reason) const;

  /// The rules directory: RulesDir, or Root joined with "rules".
  std::string rulesDir() const;
  /// Whether proposals may be written in Dir, as every filing and decision asks
  /// first: refused when a folder of Dir below Root is named ".git" ("the proposals
  /// directory %q lies in a .git folder, which is git's own; ...") or a symbolic
  /// link is on its way from Root ("the proposals directory %q: " and
  /// files::checkLinksWithin's refusal). The writes themselves walk from Root
  /// (files::saveProjectFile), never through a link.
  Status writable() const;
  /// The exclusive lock of the proposal's directory, held while its status
  /// changes, so that of two decisions at once the second sees the first's;
  /// an empty lock when there is no such directory.
  Result<files::ExclusiveLock> lockDecision(const std::string& id) const;
  /// Refused when filing a proposal of the id whose record and files take bytes
  /// would bring the pending proposals past MaxPending or MaxBytes (a pending
  /// proposal of the same id, which the filing replaces, not counted).
  Status roomFor(const std::string& id, int64_t bytes) const;
  /// The clock's time in UTC, whole seconds.
  Time now() const;
};

}  // namespace pelg::proposals
