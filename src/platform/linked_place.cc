/*
 * Resolves a project-relative path one part at a time, the way the system would, while holding
 * every symbolic link to the project root. followProjectLinks keeps a queue of parts still to
 * walk, the resolved folders so far, and a stack of the links being followed. Each link it meets
 * pushes its text's parts onto the front of the queue, followed by an end mark. When the end mark
 * is reached, the folder arrived at is checked as that link's destination. The helpers join parts,
 * read link texts and word the refusals.
 */
#include "platform/linked_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::files {

namespace {

// One part of the way still to walk. A link's parts are followed by the mark of its
// end: the folder reached there is where that link leads.
struct Step {
  std::string Name;
  bool Last = false;       // the last part of the path as the caller named it
  bool EndOfLink = false;  // no part: the innermost link being followed ends here
};

// A link being followed: its path below the root and its text.
struct Followed {
  std::string Link, Text;
};

std::string joinedParts(const std::vector<std::string>& parts) {
  std::string out;
  // Parts are joined with "/" and no leading slash, so an empty list gives "".
  for (const std::string& part : parts) out += out.empty() ? part : "/" + part;
  return out;
}

std::string below(const std::vector<std::string>& done, const std::string& name) {
  return done.empty() ? name : joinedParts(done) + "/" + name;
}

std::string textOf(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // A failed read, or one that returns nothing, gives "", which the caller refuses as unreadable.
  return n <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

Error refused(const std::string& link, const std::string& target, std::string_view why) {
  return Error(quote(link) + ": a symbolic link to " + quote(target) + std::string(why) +
               "; pelg writes nothing through it");
}

// Compared ignoring ASCII case, so ".GIT" counts too.
bool gitFolder(std::string_view name) { return asciiCaseEqual(name, ".git"); }

}  // namespace

Result<LinkedPlace> followProjectLinks(const std::string& root, const std::string& rel) {
  auto absRoot = abs(root);
  if (!absRoot) return absRoot.error();
  LinkedPlace place;
  std::deque<Step> pending;
  const std::vector<std::string> named = pathParts(clean(rel));
  // Only the caller's own last part is marked Last, so LinkItself is never set by a part that came
  // from a link's text.
  for (size_t i = 0; i < named.size(); ++i) pending.push_back({named[i], i + 1 == named.size(), false});

  std::vector<std::string> done;  // the way so far, resolved: folders that are no links
  std::vector<Followed> active;   // the links being followed, the innermost last
  // How often each link path was met; past the link limit, any count above one tells a loop from a
  // long chain.
  std::map<std::string, int> times;
  int links = 0;
  // Once a part is missing, every later part is recorded as named, without looking at the disk.
  bool missing = false;

  // Named where it ends up, unless a link outside leads that back in: then where it goes out.
  auto outside = [&](const Followed& link, const std::string& out) {
    auto resolved = realPath(join(*absRoot, link.Link));
    auto back = resolved ? projectPart(*absRoot, *resolved) : Result<std::optional<std::string>>(std::nullopt);
    // outThere holds only when the link's real path resolves and lies outside the root; otherwise
    // the cleaned text is named.
    const bool outThere = resolved && back && !*back;
    return refused(link.Link, outThere ? *resolved : clean(out), ", outside the project");
  };
  while (!pending.empty()) {
    Step step = std::move(pending.front());
    pending.pop_front();
    if (step.EndOfLink) {
      // The end mark is pushed right after its link goes onto active, so active is not empty here.
      const Followed link = active.back();
      active.pop_back();
      const std::string led = joinedParts(done);
      // A walk that ends back at the root leaves done empty: a link a/b whose text is ".." pops a
      // and leads to the root.
      if (led.empty()) return refused(link.Link, link.Text, ", the project folder itself");
      for (const std::string& name : done) {
        if (gitFolder(name)) return refused(link.Link, led, ", inside .git");
      }
      // End marks are reached innermost first, so Dangling keeps the innermost link that ended
      // after a missing part.
      if (missing && place.Dangling.empty()) {
        place.Dangling = link.Link;
        place.DanglingText = link.Text;
      }
      continue;
    }
    if (step.Name == "..") {
      if (missing) {
        // The system stops at the folder that is not there.
        if (active.empty()) return Error(quote(rel) + ": \"..\" after a folder that does not exist");
        return refused(active.back().Link, active.back().Text, ", which does not exist");
      }
      // done holds no links, so dropping its last part is what the system does for "..".
      if (!done.empty()) {
        done.pop_back();
        continue;
      }
      // With no link being followed, a ".." at the root means the caller's own path climbs out.
      if (active.empty()) return Error(quote(rel) + " leaves the project directory");
      // Above the project folder: the link leads inside only when the rest of its
      // text comes back into it.
      auto realRoot = realPath(*absRoot);
      // The way is rebuilt outside: for root /w/p and a link x with text ../p/y, it becomes
      // /w/p/y, which projectPart gives back as y.
      std::string way = dir(realRoot ? *realRoot : *absRoot);
      while (!pending.empty() && !pending.front().EndOfLink) {
        way += "/" + pending.front().Name;
        pending.pop_front();
      }
      auto inside = projectPart(*absRoot, way);
      if (!inside) return inside.error();
      if (!*inside) return outside(active.back(), way);
      const std::vector<std::string> parts = pathParts(**inside);
      // The parts are pushed in reverse onto the front, so they are walked in order and still
      // ahead of the end mark.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front({*it, false, false});
      continue;
    }
    if (missing) {
      done.push_back(step.Name);
      continue;
    }
    const std::string link = below(done, step.Name);
    const std::string at = join(*absRoot, link);
    struct ::stat st;
    // lstat, so a link at this part is seen rather than followed.
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return systemError("lstat", at, errno);
      missing = true;
      done.push_back(step.Name);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      bool more = false;
      // A folder is needed only while real parts remain; a last part, or one followed only by end
      // marks, may be a file.
      for (const Step& next : pending) more = more || !next.EndOfLink;
      if (more && !S_ISDIR(st.st_mode)) {
        return Error(quote(rel) + ": " + quote(link) + " on its way is " + kindOf(st.st_mode) + ", not a folder");
      }
      done.push_back(step.Name);
      continue;
    }

    const std::string text = textOf(at);
    const Followed followed{link, text};
    if (text.empty()) return refused(link, text, ", which cannot be read");
    // links counts every link followed on this path, repeats included.
    if (++links > kMostLinksFollowed) {
      bool again = false;
      for (const auto& [path, count] : times) again = again || count > 1;
      return refused(link, text,
                     again ? ", which leads round in a loop"
                           : ", which leads through more than " + std::to_string(kMostLinksFollowed) + " links");
    }
    ++times[link];
    // Link keeps the first link met, the outermost one.
    if (place.Link.empty()) place.Link = link;
    if (step.Last) place.LinkItself = true;
    active.push_back(followed);
    // The end mark goes to the front before the text's parts, so it is walked after them.
    pending.push_front({"", false, true});
    // An absolute text restarts from the root, so done is cleared. A relative text is walked from
    // the link's folder, which done already holds because the link's own name was never added.
    if (isAbs(text)) {
      auto inside = projectPart(*absRoot, text);
      if (!inside) return inside.error();
      if (!*inside) return outside(followed, text);
      done.clear();
      const std::vector<std::string> parts = pathParts(**inside);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front({*it, false, false});
    } else {
      const std::vector<std::string> parts = pathParts(text);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front({*it, false, false});
    }
  }

  place.Path = joinedParts(done);
  if (place.Path.empty()) return Error(quote(rel) + " is the project folder itself");
  for (const std::string& name : done) {
    // The final path is checked too, which catches ".git" reached without any link.
    if (gitFolder(name)) return Error(quote(rel) + " lies inside .git; pelg writes nothing there");
  }
  place.Missing = missing;
  if (!missing) {
    struct ::stat st;
    const std::string at = join(*absRoot, place.Path);
    // The resolved place is looked at once more for its type; ENOENT here marks it Missing instead
    // of failing.
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return systemError("lstat", at, errno);
      place.Missing = true;
    } else {
      place.Type = S_ISREG(st.st_mode)   ? FileType::Regular
                   : S_ISDIR(st.st_mode) ? FileType::Directory
                                         : FileType::Other;
      // Kind stays empty for a regular file.
      if (!S_ISREG(st.st_mode)) place.Kind = kindOf(st.st_mode);
    }
  }
  return place;
}

}  // namespace pelg::files
