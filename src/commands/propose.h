#pragma once
// The way into the proposals store for every filer (derive --propose, analyze
// --derive, the MCP tool propose_ruleset), and the project's store itself.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/ruleset.h"
#include "values/value.h"
#include "platform/result.h"
#include "project/context.h"
#include "proposals/store.h"

namespace pelg::commands {

/// The store of the current project: the configuration's proposals, root and
/// rules directories; without a configuration file, .pelg/proposals and rules
/// under the absolute -C (or working) directory; its bounds from PELG_PROPOSALS_MAX_PENDING and
/// PELG_PROPOSALS_MAX_BYTES (envInt). Other configuration errors, and a malformed setting, are returned.
Result<proposals::Store> store(const project::Invocation& invocation);

/// Whether the store's directory lies inside its project, lexically and through
/// every symbolic link on its way (a committed ".pelg" link included).
bool storeInsideProject(const proposals::Store& store);

/// The store of the command line: store, refused when its directory lies outside
/// the project (an absolute or "../" proposals.dir, or a link on the way): "the
/// proposals directory %q is outside the project; pelg keeps proposals inside it
/// (set proposals.dir to a directory of the project)". A cloned project cannot
/// make pelg file, decide or remove proposals anywhere else.
Result<proposals::Store> confinedStore(const project::Invocation& invocation);

/// What checking proposed ruleset files found, by proposed path.
struct Validation {
  std::map<std::string, std::vector<std::string>> Problems;
  std::map<std::string, std::vector<std::string>> Notes;
};

/// A proposed ruleset file whose reading is known without reading its text:
/// the document the strict reader gives for it, without problems, and that
/// document as a load check passed it (a derivation knows both of its file),
/// with what tells whether the check's schema documents answer as the
/// project's do (a derivation's SchemaAnswersAlike; may be empty).
struct KnownReading {
  Value Document;
  CheckedRuleset Checked;
  SameAnswers SchemaAnswersAlike;
};

/// Known readings by proposed path.
using KnownReadings = std::map<std::string, KnownReading>;

/// Checks each proposed ruleset file (other files get no entries) as check
/// does, against the rulesets of its project directory overlaid with the
/// proposed ones of that directory. A file with a known reading that check
/// would read as YAML is taken as read and as checked so far. A path that
/// proposals::within refuses is the error.
Result<Validation> validate(const project::Invocation& invocation, const std::string& root,
                            const proposals::FileContents& files, const KnownReadings& known = {});

/// What proposeAs checks of the files before it writes anything: every path Allowed by the
/// store, then validate against the store's root. It only reads (and runs the golden tests),
/// so a filer may do it apart from the writing and hand the result to proposeAs.
Result<Validation> checkProposed(const project::Invocation& invocation, const proposals::FileContents& files);

/// Files a proposal: the caller sets ID, Title, Origin, Rationale and SourceRefs;
/// files maps "/"-separated project paths to content. Every path must be
/// Allowed before anything is written; each ruleset is checked and its problems
/// and notes recorded. With replace a pending or invalid proposal of the id is
/// replaced, and a "derive-" id held by a decided proposal moves on to -2, -3, ...
/// Gives the proposal as stored. Writes nothing to the context's streams but
/// warnings on standard error; errors are returned unchanged. Given checked (checkProposed
/// of the same files), the rulesets are not checked again. The store's bounds are measured
/// once per filing, or once for all the filings that share tally (Store::Tally).
Result<proposals::Proposal> proposeAs(const project::Invocation& invocation, proposals::Proposal proposal,
                                      const proposals::FileContents& files, bool replace,
                                      const Validation* checked = nullptr, const KnownReadings& known = {},
                                      const std::shared_ptr<proposals::PendingTally>& tally = nullptr);
/// proposeAs with replace; the files with known readings are checked without
/// being read (validate).
Result<proposals::Proposal> propose(const project::Invocation& invocation, proposals::Proposal proposal,
                                    const proposals::FileContents& files, const KnownReadings& known = {},
                                    const std::shared_ptr<proposals::PendingTally>& tally = nullptr);

}  // namespace pelg::commands
