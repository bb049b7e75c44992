#include "platform/account_home.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace pelg {

namespace {

std::atomic<AccountHomeLookup>& lookupForTests() {
  static std::atomic<AccountHomeLookup> lookup{nullptr};
  return lookup;
}

// No entry of the password database needs more room than this.
constexpr size_t kMostEntryBytes = 1 << 20;

// The entry's home, asked of the password database (files, or a directory
// service a round trip away).
std::optional<std::string> lookedUp() {
  struct passwd entry;
  struct passwd* found = nullptr;
  for (std::vector<char> buffer(16 << 10); buffer.size() <= kMostEntryBytes; buffer.resize(buffer.size() * 2)) {
    const int failed = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (failed == ERANGE) continue;
    if (failed != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

ScopedSeam<AccountHomeLookup> setAccountHomeLookupForTests(AccountHomeLookup lookup) {
  return {[](AccountHomeLookup next) { return lookupForTests().exchange(next); }, lookup};
}

std::optional<std::string> accountHome() {
  if (AccountHomeLookup lookup = lookupForTests().load()) return lookup();
  // The entry does not change while pelg runs: asked once.
  static const std::optional<std::string> home = lookedUp();
  return home;
}

}  // namespace pelg
