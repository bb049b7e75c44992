#include "project/program_version.h"

#include <utility>

namespace pelg::project {

namespace {
// Written once by the entry before any command runs, read-only afterwards.
std::string& recordedVersion() {
  static std::string version;
  return version;
}
}  // namespace

void setProgramVersion(std::string version) { recordedVersion() = std::move(version); }

const std::string& programVersion() { return recordedVersion(); }

std::string engineVersion() {
  const std::string& version = recordedVersion();
  return version.empty() ? std::string(kReleaseVersion) : version;
}

}  // namespace pelg::project
