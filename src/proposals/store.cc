#include "proposals/store.h"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/git_folder.h"
#include "platform/quote.h"
#include "platform/sha256.h"

namespace pelg::proposals {

namespace {

const RE2& proposablePattern() {
  static const RE2 pattern(R"((?i)\.(ruleset\.(ya?ml|json)|schema\.json)$)");
  return pattern;
}

// Whether target lies in or below base; false when no relative path can be formed.
bool inside(const std::string& base, const std::string& target) {
  auto r = files::rel(base, target);
  return r.ok() && !files::climbsOut(*r);
}

// Whether accepting may write the proposed path at target, below the project
// root: only a regular file or a missing one, and never through a symbolic link
// on the way from the root (the rules folder itself included), which could lead
// anywhere in the project (a workflow, a hook, git's own folder). Looked at for
// every file before the first is written; the write walks the same way again.
// A rules folder, or a folder above it, that is a link to a folder of the
// project (a shared one) is refused as well; the refusal then names that folder,
// which rules.dir may name, so that the proposals made after are accepted.
std::string linkedRulesAdvice(const std::string& root, const std::string& rules, const std::string& link) {
  if (!inside(link, rules)) return "";
  auto realRoot = files::realPath(root);
  auto leadsTo = files::realPath(link);
  if (!realRoot || !leadsTo) return "";
  auto relative = files::rel(*realRoot, *leadsTo);
  if (!relative || files::climbsOut(*relative) || *relative == "." || files::inGitFolder(*relative)) return "";
  std::string named = *relative;
  if (auto rest = files::rel(link, rules); rest && *rest != ".") named = files::join(named, *rest);
  return "; set rules.dir in pelg.yaml to the folder it leads to, " + quote(named) + ", and propose again";
}

Status acceptable(const std::string& root, const std::string& rules, const std::string& target,
                  const std::string& path) {
  auto below = files::rel(root, target);
  if (!below) return below.error();
  std::string at = root;
  for (size_t start = 0; start < below->size();) {
    size_t end = below->find('/', start);
    if (end == std::string::npos) end = below->size();
    at = files::join(at, below->substr(start, end - start));
    start = end + 1;
    auto entry = files::lstat(at);
    if (!entry) return Status();  // from here on nothing exists to lead elsewhere
    if (entry->Type == files::FileType::Symlink) {
      return Error(quote(path) + ": a proposal is never accepted through a symbolic link (" + quote(at) + ")" +
                   linkedRulesAdvice(root, rules, at));
    }
    if (start >= below->size() && entry->Type != files::FileType::Regular) {
      return Error(quote(path) + ": a proposal writes only regular files, and " + quote(at) + " is none");
    }
  }
  return Status();
}

// The refusal of a link in place of a file or folder of the store.
Error linkInStore(const std::string& path) {
  return Error(quote(path) + " is a symbolic link, not a file of the proposals store; pelg reads nothing through it");
}

// A file of the store itself: read only when it stands in its place (a link
// there could lead anywhere) and holds at most limit bytes, which what names;
// the project's read limit still applies.

Result<std::string> readStored(const std::string& path, int64_t limit, const std::string& what, int64_t readLimit) {
  auto entry = files::lstat(path);
  if (!entry) return entry.error();
  if (entry->Type == files::FileType::Symlink) return linkInStore(path);
  if (entry->Type == files::FileType::Regular && entry->Size > limit && limit <= readLimit) {
    return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes (" + what + ")");
  }
  return files::readFile(path, std::min(limit, readLimit));
}

constexpr std::string_view kRecordLimit = "the most a proposal's record may hold";

std::string storeLimit() { return "the limit set by " + std::string(kMaxBytesSetting); }

Status fileProposal(const Store& store, Proposal& p, const FileContents& files, bool replace) {
  if (!validID(p.ID)) {
    return Error("proposal id " + quote(p.ID) + ": use lower-case letters, digits, '.', '_' and '-' (at most 80)");
  }
  if (files.empty()) return Error("a proposal needs at least one file");
  if (Status writable = store.writable(); !writable) return writable;

  // Refiling must not cross a decision taken at the same moment.
  auto lock = store.lockDecision(p.ID);
  if (!lock) return lock.error();

  // Only a proposal that is not there at all leaves the id free: a record that
  // cannot be read may be a reviewed one, and removing it would lose it.
  if (auto existing = store.Get(p.ID)) {
    if (isFinal(existing->Status)) {
      return Error("proposal " + p.ID + " was already " + existing->Status + "; propose under a new id");
    }
    if (!replace) return Error("proposal " + p.ID + " exists; propose under a new id (a reviewed proposal is never replaced)");
  } else if (!isNotFound(existing.error())) {
    return existing.error();
  } else if (files::lstat(files::join(store.Dir, p.ID)).ok()) {
    // Something of the id's name without a record is not a proposal: whatever it
    // holds is someone's, and is neither removed nor filled.
    return Error(quote(files::join(store.Dir, p.ID)) +
                 " is not a proposal (it holds no proposal.json); move it away or propose under a new id");
  }

  for (const auto& [path, content] : files) {
    if (auto allowed = store.Allowed(path); !allowed) return allowed.error();
  }

  std::map<std::string, File> given;
  for (File& f : p.Files) given[f.Path] = std::move(f);
  p.Files.clear();

  // Everything is looked at before anything is written, so that a refusal stores nothing.
  const std::string proposalDir = files::join(store.Dir, p.ID);
  const std::string storedRoot = files::join(proposalDir, "files");
  std::vector<std::string> storedPaths;
  int64_t bytes = 0;
  bool problems = false;
  for (const auto& [path, content] : files) {  // a std::map: ascending by bytes
    auto project = within(store.Root, path);
    if (!project) return project.error();
    std::string before;
    if (auto current = files::readFile(*project, store.ReadLimit)) before = hash(*current);

    auto stored = within(storedRoot, path);
    if (!stored) return stored.error();
    storedPaths.push_back(std::move(*stored));
    bytes += static_cast<int64_t>(content.size());

    File record;
    record.Path = files::clean(path);
    record.Before = std::move(before);
    if (auto it = given.find(path); it != given.end()) {
      record.Problems = std::move(it->second.Problems);
      record.Notes = std::move(it->second.Notes);
    }
    problems = problems || !record.Problems.empty();
    p.Files.push_back(std::move(record));
  }

  p.Status = std::string(problems ? kInvalid : kPending);
  if (!p.Created) p.Created = store.now();
  const std::string record = recordText(p);
  const int64_t recordBytes = static_cast<int64_t>(record.size());
  if (recordBytes > kMaxRecordBytes) {
    return Error("proposal " + p.ID + ": its record would take " + std::to_string(recordBytes) +
                 " bytes, more than a proposal's record may hold (" + std::to_string(kMaxRecordBytes) + ")");
  }
  if (Status room = store.roomFor(p.ID, bytes + recordBytes); !room) return room;

  if (store.Tally) store.Tally->Bytes.erase(p.ID);
  if (Status s = files::removeTree(proposalDir); !s) return s;
  size_t i = 0;
  for (const auto& [path, content] : files) {
    const std::string& stored = storedPaths[i++];
    if (Status s = files::saveProjectFile(store.Root, stored, content, 0644, true); !s) return s;
  }
  if (Status s = store.saveText(p.ID, record); !s) return s;
  if (store.Tally) store.Tally->Bytes[p.ID] = bytes + recordBytes;
  return Status();
}

// The bytes a stored proposal takes: its record and its files.
int64_t storedBytes(const Store& store, const Proposal& p) {
  const std::string dir = files::join(store.Dir, p.ID);
  int64_t bytes = 0;
  if (auto record = files::lstat(files::join(dir, "proposal.json"))) bytes += record->Size;
  for (const File& f : p.Files) {
    // Only a size is looked at, so a path that stays in the proposal's folder lexically will do.
    const std::string path = files::clean(f.Path);
    if (path.empty() || files::isAbs(path) || files::climbsOut(path)) continue;
    auto info = files::lstat(files::join(files::join(dir, "files"), path));
    if (info && info->Type == files::FileType::Regular) bytes += info->Size;
  }
  return bytes;
}

}  // namespace

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(id[0])) return false;
  for (char c : id) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return id.find("..") == std::string_view::npos;
}

std::string hash(std::string_view content) { return sha256Hex(content); }

std::string Conflict::error() const {
  std::string text = "changed since the proposal was made: ";
  for (size_t i = 0; i < Paths.size(); ++i) {
    if (i > 0) text += ", ";
    text += Paths[i];
  }
  return text + " (review them; --force overwrites)";
}

bool isNotFound(const pelg::Error& error) { return error.find<NotFound>() != nullptr; }

std::string Store::rulesDir() const { return RulesDir.empty() ? files::join(Root, "rules") : RulesDir; }

Status Store::writable() const {
  if (auto relative = files::rel(Root, Dir); relative && !files::climbsOut(*relative) && files::inGitFolder(*relative)) {
    return Error("the proposals directory " + quote(Dir) +
                 " lies in a .git folder, which is git's own; set proposals.dir to a folder of the project outside it");
  }
  if (Status linked = files::checkLinksWithin(Root, Dir); !linked) {
    return Error::wrap("the proposals directory " + quote(Dir) + ": ", linked.error());
  }
  return Status();
}

Result<files::ExclusiveLock> Store::lockDecision(const std::string& id) const {
  // A proposal that does not exist has nothing to lock: Get then says so.
  if (!validID(id)) return files::ExclusiveLock();
  std::string dir = files::join(Dir, id);
  auto info = files::stat(dir);
  if (!info || info->Type != files::FileType::Directory) return files::ExclusiveLock();
  return files::lockExclusive(dir);
}

Time Store::now() const { return wholeSecondsUTC(Now ? Now() : systemNow()); }

Result<std::string> Store::Allowed(const std::string& path) const {
  auto target = within(Root, path);
  if (!target) return target.error();

  std::string cleaned = files::clean(path);
  for (size_t start = 0; start <= cleaned.size();) {
    size_t end = cleaned.find('/', start);
    if (end == std::string::npos) end = cleaned.size();
    if (end > start && cleaned[start] == '.') {
      return Error(quote(path) + ": a proposal may not write hidden files or directories");
    }
    start = end + 1;
  }

  if (!RE2::PartialMatch(*target, proposablePattern())) {
    return Error(quote(path) +
                 ": a proposal may contain only *.ruleset.yaml, *.ruleset.yml, *.ruleset.json and *.schema.json files");
  }
  std::string rules = rulesDir();
  if (!inside(rules, *target)) {
    return Error(quote(path) + ": a proposal may only write under the rules directory (" + rules + ")");
  }
  if (inside(Dir, *target)) return Error(quote(path) + " is inside the proposals directory");
  return target;
}

Status Store::create(Proposal& proposal, const FileContents& files) const {
  return fileProposal(*this, proposal, files, true);
}

Status Store::createNew(Proposal& proposal, const FileContents& files) const {
  return fileProposal(*this, proposal, files, false);
}

Status Store::save(const Proposal& proposal) const { return saveText(proposal.ID, recordText(proposal)); }

Status Store::saveText(const std::string& id, const std::string& text) const {
  // The id names a directory under Dir: anything else could write elsewhere.
  if (!validID(id)) {
    return Error("proposal id " + quote(id) + ": use lower-case letters, digits, '.', '_' and '-' (at most 80)");
  }
  // Through a temporary file and a rename, so that a crash never leaves a damaged record;
  // from the project root down, so that no link on the way leads the record elsewhere.
  return files::saveProjectFile(Root, files::join(files::join(Dir, id), "proposal.json"), text, 0644, true);
}

Result<Proposal> Store::Get(const std::string& id) const {
  if (!validID(id)) return Error("no proposal " + quote(id));
  // A proposal is a directory of the store itself: a link in its place (into
  // another project's store, say) is none, so nothing is decided or written there.
  // A record is read the same way: in its place, and within the size of a record.
  auto entry = files::lstat(files::join(Dir, id));
  auto text = entry && entry->Type == files::FileType::Symlink
                  ? Result<std::string>(files::systemError("open", files::join(Dir, id), ENOENT))
                  : readStored(files::join(files::join(Dir, id), "proposal.json"), kMaxRecordBytes,
                               std::string(kRecordLimit), ReadLimit);
  if (!text) {
    if (files::isNotExist(text.error())) {
      return Error("no proposal " + quote(id) + " in " + Dir, std::make_shared<const NotFound>());
    }
    return text.error();
  }
  auto record = parseRecord(*text);
  if (!record) return Error::wrap("proposal " + id + ": ", record.error());
  // The directory is the proposal: a record that names another id (edited by
  // hand) must not make later writes land in another proposal's directory.
  record->ID = id;
  return record;
}

Result<std::string> Store::content(const std::string& id, const std::string& path) const {
  // within takes its root as it resolves: the proposal's folders are the store's own only in their place.
  for (const std::string& folder : {files::join(Dir, id), files::join(files::join(Dir, id), "files")}) {
    if (auto entry = files::lstat(folder); entry && entry->Type == files::FileType::Symlink) return linkInStore(folder);
  }
  auto stored = within(files::join(files::join(Dir, id), "files"), path);
  if (!stored) return stored.error();
  // No file the store took in is larger than the store's own bound.
  return readStored(*stored, MaxBytes, storeLimit(), ReadLimit);
}

Status Store::roomFor(const std::string& id, int64_t bytes) const {
  PendingTally measured;
  PendingTally& tally = Tally ? *Tally : measured;
  if (!tally.Measured) {
    auto found = list("");
    if (!found) return found.error();
    for (const Proposal& p : *found) {
      if (!isFinal(p.Status)) tally.Bytes[p.ID] = storedBytes(*this, p);
    }
    tally.Measured = true;
  }
  int64_t pending = 1;
  for (const auto& [held, size] : tally.Bytes) {
    if (held == id) continue;
    ++pending;
    bytes += size;
  }
  const std::string advice = "; accept or reject pending proposals ('pelg proposals list') before proposing more";
  if (pending > MaxPending) {
    return Error("the proposals store holds " + std::to_string(pending - 1) + " pending proposals, its bound (" +
                 std::string(kMaxPendingSetting) + ", " + std::to_string(MaxPending) + ")" + advice);
  }
  if (bytes > MaxBytes) {
    return Error("proposal " + id + " would bring the pending proposals to " + std::to_string(bytes) +
                 " bytes, past the store's bound (" + std::string(kMaxBytesSetting) + ", " +
                 std::to_string(MaxBytes) + " bytes)" + advice);
  }
  return Status();
}

Result<std::vector<Proposal>> Store::list(
    const std::string& status,
    const std::function<void(const std::string& name, const pelg::Error& error)>& skipped) const {
  std::vector<Proposal> found;
  auto names = files::readDir(Dir);
  if (!names) {
    if (files::isNotExist(names.error())) return found;
    return names.error();
  }
  for (const std::string& name : *names) {
    auto info = files::lstat(files::join(Dir, name));
    if (!info || info->Type != files::FileType::Directory) continue;
    auto p = Get(name);
    if (!p) {
      // A stray directory holds no record; a broken record is told of.
      if (skipped && !isNotFound(p.error())) skipped(name, p.error());
      continue;
    }
    if (status.empty() || p->Status == status) found.push_back(std::move(*p));
  }
  std::sort(found.begin(), found.end(), [](const Proposal& a, const Proposal& b) {
    Time ta = a.Created ? *a.Created : unsetTime();
    Time tb = b.Created ? *b.Created : unsetTime();
    if (!sameInstant(ta, tb)) return earlier(tb, ta);
    return a.ID < b.ID;
  });
  return found;
}

Result<Proposal> Store::accept(const std::string& id, bool force) const {
  if (Status place = writable(); !place) return place.error();
  auto lock = lockDecision(id);
  if (!lock) return lock.error();
  auto got = Get(id);
  if (!got) return got.error();
  Proposal p = std::move(*got);
  if (p.Status == kInvalid && !force) {
    return Error("proposal " + id + " does not pass check (see 'pelg proposals show " + id +
                 "'); --force accepts it anyway");
  }
  if (isFinal(p.Status)) return Error("proposal " + id + " was already " + p.Status);

  std::vector<std::string> targets;
  std::vector<std::string> texts;
  std::vector<bool> done;  // the project file already holds the proposed content
  std::vector<std::string> changed;
  for (const File& f : p.Files) {
    // The rules may have moved since the proposal was filed.
    auto target = Allowed(f.Path);
    if (!target) return target.error();
    if (Status plain = acceptable(Root, rulesDir(), *target, f.Path); !plain) return plain.error();
    auto text = content(id, f.Path);
    if (!text) return text.error();
    std::string current;
    if (auto held = files::readFile(*target, ReadLimit)) current = hash(*held);
    // A file that holds what the proposal would write loses nothing: an accept
    // that was cut short wrote it, or someone did the same by hand.
    bool holds = !current.empty() && current == hash(*text);
    if (current != f.Before && !holds) changed.push_back(f.Path);
    targets.push_back(std::move(*target));
    texts.push_back(std::move(*text));
    done.push_back(holds);
  }
  if (!changed.empty() && !force) {
    auto conflict = std::make_shared<const Conflict>(changed);
    return pelg::Error(conflict->error(), conflict);
  }

  for (size_t i = 0; i < p.Files.size(); ++i) {
    if (done[i]) continue;
    // A replaced file keeps its permissions; a new one gets the usual 0644. Never through a link.
    if (Status s = files::saveProjectFile(Root, targets[i], texts[i], 0644, true); !s) return s.error();
  }

  p.Decided = now();
  p.Status = std::string(kAccepted);
  if (Status s = save(p); !s) return s.error();
  return p;
}

Result<Proposal> Store::reject(const std::string& id, const std::string& reason) const {
  if (Status place = writable(); !place) return place.error();
  auto lock = lockDecision(id);
  if (!lock) return lock.error();
  auto got = Get(id);
  if (!got) return got.error();
  Proposal p = std::move(*got);
  if (isFinal(p.Status)) return Error("proposal " + id + " was already " + p.Status);
  p.Decided = now();
  p.Status = std::string(kRejected);
  p.Reason = reason;
  if (Status s = save(p); !s) return s.error();
  return p;
}

}  // namespace pelg::proposals
