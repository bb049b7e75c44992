/*
 * Judges and performs the writes a command makes into a project. checkWrites cleans each path with
 * relativeInside, follows its links with files::followProjectLinks, judges what lies at the
 * resulting place and picks the one file that writes each place. writeFiles runs that check first,
 * so a refusal writes nothing, then compares each file with what exists and writes through
 * writeProjectFile. safeJoin is the single-path counterpart for a path the caller joins itself.
 * Contents are compared in the form contentOf gives, with CR LF made LF unless KeepEOL is set.
 */
#include "project/file_writing.h"

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/linked_place.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::project {

namespace {

const char* const kKept = "kept (exists and differs; --force replaces it)";

}  // namespace

Status writeProjectFile(const std::string& root, const std::string& path, std::string_view bytes, unsigned mode) {
  return files::saveProjectFile(root, path, bytes, mode, true);
}

namespace {

// The cleaned form of a path that a batch names, refused unless it is relative and stays in the project.
Result<std::string> relativeInside(const std::string& rel) {
  // Tested on the raw text before cleaning: an empty path, or one starting with either separator,
  // is refused outright.
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\') {
    return Error(quote(rel) + ": only a relative path is allowed");
  }
  std::string cleaned = files::clean(rel);
  // climbsOut judges the cleaned form, not the text the batch gave.
  if (files::climbsOut(cleaned)) return Error(quote(rel) + " leaves the project directory");
  return cleaned;
}

// Every comparison and write uses this form, so two contents that differ only in CR LF count as
// equal unless KeepEOL is set.
std::string contentOf(const FileWrite& file) { return file.KeepEOL ? file.Content : withLFLineEnds(file.Content); }

}  // namespace

Result<std::string> safeJoin(const std::string& root, const std::string& rel) {
  auto inside = relativeInside(rel);
  if (!inside) return inside.error();
  const std::string& cleaned = *inside;

  auto absRoot = files::abs(root);
  if (!absRoot) return absRoot.error();
  std::string joined = files::join(*absRoot, cleaned);

  // The checks above are lexical and cannot see symbolic links; linkOut judges the cleaned path
  // under the absolute root and tells whether a link takes it outside.
  auto out = files::linkOut(*absRoot, cleaned);
  if (!out) return out.error();
  if (*out) return Error(quote(rel) + " resolves outside the project directory");
  return joined;
}

std::string WriteOutcome::shown() const {
  return Through.empty() ? Path : Path + " (through the link to " + Through + ")";
}

Value toValue(const WriteOutcome& outcome) {
  Value v = Value::object();
  v.asObjectPtr()->Set("path", Value::string(outcome.Path));
  v.asObjectPtr()->Set("action", Value::string(outcome.Action));
  if (!outcome.Through.empty()) v.asObjectPtr()->Set("through", Value::string(outcome.Through));
  return v;
}

namespace {

// One file of a run with the place its links lead it to.
struct Judged {
  const FileWrite* File;
  std::string Cleaned;
  files::LinkedPlace Place;
};

// The file as a refusal names it: where a link leads it, and through which.
std::string placeName(const Judged& j) {
  // Two wordings: when the path's own last part is the link, the path is named as that link;
  // otherwise the link on its way and where it ends are named.
  if (j.Place.LinkItself && j.Place.Link == j.Cleaned) {
    return quote(j.Cleaned) + ": a symbolic link to " + quote(j.Place.Path);
  }
  return quote(j.Cleaned) + " leads through the link " + quote(j.Place.Link) + " to " + quote(j.Place.Path);
}

// What is at the file's place must be a regular file, or nothing yet.
Status judgeKind(const std::string& absRoot, const Judged& j) {
  const files::LinkedPlace& place = j.Place;
  // A place that does not exist yet passes, since the write will create it.
  if (place.Missing || place.Type == files::FileType::Regular) return {};
  const bool linked = !place.Link.empty();
  if (place.Type == files::FileType::Directory) {
    if (!linked) return Error(quote(j.Cleaned) + " is a folder, not a file; move it away, then run again");
    return Error(placeName(j) + ", a folder, not a file; pelg writes nothing through it");
  }
  // An unlinked entry that is neither a file nor a folder is left to files::checkProjectFileKind,
  // which words the refusal for its kind.
  if (!linked) return files::checkProjectFileKind(files::join(absRoot, place.Path));
  return Error(placeName(j) + ", " + place.Kind +
               ", not a regular file; pelg writes only regular files in the project");
}

}  // namespace

Result<WritePlaces> checkWrites(const std::string& root, const std::vector<FileWrite>& files) {
  auto absRoot = files::abs(root);
  if (!absRoot) return absRoot.error();
  std::vector<Judged> judged;
  judged.reserve(files.size());
  for (const FileWrite& file : files) {
    auto cleaned = relativeInside(file.Path);
    if (!cleaned) return cleaned.error();
    auto place = files::followProjectLinks(*absRoot, *cleaned);
    if (!place) return place.error();
    judged.push_back({&file, *cleaned, std::move(*place)});
  }
  // Each place is written by the file of the run that lies there under its own name,
  // else by the first that leads there.
  std::map<std::string, const Judged*> writer;
  // Only files reached under their own name are registered in this pass, so such a file owns its
  // place even when a linked file listed earlier leads there (CLAUDE.md -> AGENTS.md before
  // AGENTS.md still makes AGENTS.md the writer).
  for (const Judged& j : judged) {
    if (j.Place.Link.empty()) writer.emplace(j.Place.Path, &j);
  }
  for (const Judged& j : judged) {
    if (Status kind = judgeKind(*absRoot, j); !kind) return kind.error();
    // The map holds only unlinked writers here, so a dangling link passes only when the run writes
    // its target under the target's own name.
    if (!j.Place.Dangling.empty() && writer.count(j.Place.Path) == 0) {
      return Error(quote(j.Place.Dangling) + ": a symbolic link to " + quote(j.Place.DanglingText) +
                   ", which does not exist; pelg writes nothing through it");
    }
  }
  WritePlaces places;
  for (const Judged& j : judged) {
    WritePlace place{j.Place.Path, "", !j.Place.Link.empty(), j.Place.LinkItself};
    // emplace leaves an existing entry alone, so this yields the registered writer, or makes this
    // file the writer of a place no file owned yet, which makes the first linked file to reach it
    // the writer.
    const Judged* by = writer.emplace(j.Place.Path, &j).first->second;
    if (by != &j) {
      // The place is written once, so files that share it must agree on content in the normalized
      // form.
      if (contentOf(*by->File) != contentOf(*j.File)) {
        if (j.Place.Link.empty()) return Error(quote(j.Cleaned) + " is planned twice, with other content");
        return Error(placeName(j) + ", which this run writes with other content; pelg writes nothing through it");
      }
      place.SharedWith = by->File->Path;
    }
    // Keyed by the path as the batch names it, which writeFiles looks up with at().
    places.emplace(j.File->Path, std::move(place));
  }
  return places;
}

WriteReport writeFiles(const std::string& root, const std::vector<FileWrite>& files, bool force, bool dryRun,
                       int64_t readLimit) {
  WriteReport report;
  auto places = checkWrites(root, files);
  if (!places) {
    report.Status = places.error();
    return report;
  }
  auto absRoot = files::abs(root);
  if (!absRoot) {
    report.Status = absRoot.error();
    return report;
  }
  for (const FileWrite& file : files) {
    // checkWrites made an entry for every path of the batch, so at() finds one.
    const WritePlace& place = places->at(file.Path);
    if (!place.SharedWith.empty()) {
      // Its file is the other one's, written (or kept) once under that name.
      const std::string how = place.LinkItself ? "a link to " : "through the link to ";
      report.Outcomes.push_back({file.Path, "shared (" + how + place.Target + ")", ""});
      continue;
    }
    const std::string target = files::join(*absRoot, place.Target);
    std::string content = contentOf(file);
    // The mode reaches writeProjectFile, which gives it only to a file it creates.
    unsigned mode = file.Mode == 0 ? 0644 : file.Mode;

    std::string action;
    // A file beyond readLimit fails to read, and lstat then finds it, so it counts as differing:
    // kept without force, overwritten with it.
    if (auto existing = files::readFile(target, readLimit)) {
      if (*existing == content) action = "unchanged";
      else action = force ? "overwritten" : kKept;
    } else if (files::lstat(target).ok()) {
      // Something is there that cannot be read (no permission): it is never replaced without force.
      action = force ? "overwritten" : kKept;
    } else {
      action = "created";
    }

    // Only these two actions write; a dry run just prefixes "would be ", leaving the file system
    // untouched.
    if (action == "overwritten" || action == "created") {
      if (dryRun) {
        action = "would be " + action;
      } else if (Status s = writeProjectFile(root, target, content, mode); !s) {
        report.Status = s;
        return report;
      }
    }
    // Through is the target only when a link led there; empty otherwise, so shown() prints the
    // bare path.
    report.Outcomes.push_back({file.Path, action, place.Linked ? place.Target : ""});
  }
  return report;
}

}  // namespace pelg::project
