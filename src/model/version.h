#pragma once
// Language versions, version requirements and param types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"
#include "platform/error.h"

namespace pelg {

struct VersionParts {
  int64_t Major = 0;
  int64_t Minor = 0;
  bool Ok = false;
};

VersionParts versionParts(const Value& value);
/// The minor number of a language version text; 0 when it is not a version.
int64_t minorOf(std::string_view text);
/// Fails with a LoadError of one VERSION_UNSUPPORTED problem unless the version is implemented.
Status checkVersion(const Value& version, std::string_view what);
std::vector<std::string> versionNumbers(std::string_view version);
int compareNumbers(std::string_view a, std::string_view b);
bool VersionSatisfies(std::string_view version, std::string_view requirement);
/// Whether a value fits a param type.
bool typeOK(std::string_view type, const Value& value);

}  // namespace pelg
