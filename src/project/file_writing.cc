#include "project/file_writing.h"

#include "platform/atomic_write.h"
#include "platform/files.h"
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
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\') {
    return Error(quote(rel) + ": only a relative path is allowed");
  }
  std::string cleaned = files::clean(rel);
  if (files::climbsOut(cleaned)) return Error(quote(rel) + " leaves the project directory");
  return cleaned;
}

std::string contentOf(const FileWrite& file) { return file.KeepEOL ? file.Content : withLFLineEnds(file.Content); }

}  // namespace

Result<std::string> safeJoin(const std::string& root, const std::string& rel) {
  auto inside = relativeInside(rel);
  if (!inside) return inside.error();
  const std::string& cleaned = *inside;

  auto absRoot = files::abs(root);
  if (!absRoot) return absRoot.error();
  std::string joined = files::join(*absRoot, cleaned);

  auto out = files::linkOut(*absRoot, cleaned);
  if (!out) return out.error();
  if (*out) return Error(quote(rel) + " resolves outside the project directory");
  return joined;
}

Value toValue(const WriteOutcome& outcome) {
  Value v = Value::object();
  v.asObjectPtr()->Set("path", Value::string(outcome.Path));
  v.asObjectPtr()->Set("action", Value::string(outcome.Action));
  return v;
}

Result<SharedFiles> checkWrites(const std::string& root, const std::vector<FileWrite>& files) {
  std::map<std::string, const FileWrite*> byPath;
  for (const FileWrite& file : files) {
    auto cleaned = relativeInside(file.Path);
    if (!cleaned) return cleaned.error();
    byPath.emplace(*cleaned, &file);
  }
  SharedFiles shared;
  for (const FileWrite& file : files) {
    const std::string cleaned = files::clean(file.Path);
    auto led = files::linkWithin(root, cleaned);
    if (!led) return led.error();
    if (*led) {
      auto other = byPath.find(**led);
      if (other == byPath.end()) return files::linkInProject(root, cleaned);
      if (contentOf(*other->second) != contentOf(file)) {
        return Error(quote(cleaned) + ": a symbolic link to " + quote(**led) +
                     ", which this run writes with other content; pelg writes nothing through it");
      }
      shared.emplace(file.Path, other->second->Path);
      continue;
    }
    auto target = safeJoin(root, file.Path);
    if (!target) return target.error();
    if (Status kind = files::checkProjectFileKind(*target); !kind) return kind.error();
  }
  return shared;
}

WriteReport writeFiles(const std::string& root, const std::vector<FileWrite>& files, bool force, bool dryRun,
                       int64_t readLimit) {
  WriteReport report;
  auto shared = checkWrites(root, files);
  if (!shared) {
    report.Status = shared.error();
    return report;
  }
  for (const FileWrite& file : files) {
    if (auto link = shared->find(file.Path); link != shared->end()) {
      // Its file is the other one's, written (or kept) once under that name.
      report.Outcomes.push_back({file.Path, "shared (a link to " + link->second + ")"});
      continue;
    }
    auto target = safeJoin(root, file.Path);
    if (!target) {
      report.Status = target.error();
      return report;
    }
    std::string content = file.KeepEOL ? file.Content : withLFLineEnds(file.Content);
    unsigned mode = file.Mode == 0 ? 0644 : file.Mode;

    std::string action;
    if (auto existing = files::readFile(*target, readLimit)) {
      if (*existing == content) action = "unchanged";
      else action = force ? "overwritten" : kKept;
    } else if (files::lstat(*target).ok()) {
      // Something is there that cannot be read (no permission, a directory):
      // it is never replaced without force.
      action = force ? "overwritten" : kKept;
    } else {
      action = "created";
    }

    if (action == "overwritten" || action == "created") {
      if (dryRun) {
        action = "would be " + action;
      } else if (Status s = writeProjectFile(root, *target, content, mode); !s) {
        report.Status = s;
        return report;
      }
    }
    report.Outcomes.push_back({file.Path, action});
  }
  return report;
}

}  // namespace pelg::project
