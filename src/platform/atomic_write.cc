#include "platform/atomic_write.h"

#include <utility>
#include <vector>

#include "platform/files.h"

namespace pelg::files {

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode, std::string_view tempPrefix,
                   std::string_view tempSuffix) {
  auto temp = createTemp(dir(path), tempPrefix, tempSuffix);
  if (!temp) return temp.error();
  const std::string tempPath = temp->Path;

  Status status = writeAll(temp->Fd, bytes, tempPath);
  // The data must be on disk before the rename makes it the file's content.
  if (status) status = sync(temp->Fd, tempPath);
  Status closed = close(temp->Fd, tempPath);
  if (status) status = closed;
  if (status) status = chmod(tempPath, mode);
  if (status) status = rename(tempPath, path);
  if (!status) (void)remove(tempPath);
  return status;
}

unsigned modeOr(const std::string& path, unsigned fallback) {
  auto info = stat(path);
  return info ? info->Perm : fallback;
}

Status removeTree(const std::string& path) {
  auto top = lstat(path);
  if (!top) return isNotExist(top.error()) ? Status() : Status(top.error());
  if (top->Type != FileType::Directory) return remove(path);

  // Depth first without recursion: a directory is removed once its entries are.
  struct Pending {
    std::string Path;
    bool Emptied;
  };
  std::vector<Pending> stack{{path, false}};
  while (!stack.empty()) {
    if (stack.back().Emptied) {
      if (Status s = remove(stack.back().Path); !s) return s;
      stack.pop_back();
      continue;
    }
    stack.back().Emptied = true;
    std::string current = stack.back().Path;
    auto names = readDir(current);
    if (!names) return names.error();
    for (const std::string& name : *names) {
      std::string child = join(current, name);
      auto info = lstat(child);
      if (!info) {
        if (isNotExist(info.error())) continue;
        return info.error();
      }
      if (info->Type == FileType::Directory) {
        stack.push_back({std::move(child), false});
      } else if (Status s = remove(child); !s) {
        return s;
      }
    }
  }
  return Status();
}

}  // namespace pelg::files
