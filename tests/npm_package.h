#pragma once
// The npm packages the tests read or run, each pinned to a version and installed
// once into a folder that every build and every clone of the user shares, kept
// apart from the builds so that cleaning one does not fetch them all again:
// $PELG_NPM_DIR, or else $XDG_CACHE_HOME/pelg-tests/npm, or else
// ~/.cache/pelg-tests/npm (scripts/npm-package finds it alike). The package
// "name@version" lives in that folder's name@version/node_modules/name.
//
// Many test processes may want one package at once (a parallel ctest, the
// release and sanitizer builds side by side): a lock file beside the folder lets
// one of them install while the others wait for it, and the install is made in
// a folder of its own and renamed into place when complete, so that no process
// ever sees half of one. A folder that is there is therefore whole; what an
// install that was killed left is removed by the next one.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/atomic_write.h"
#include "platform/child_process.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/result.h"

namespace pelg::test_support {

/// The folder of the installed packages, or "" when the environment names none.
inline std::string npmFolderFromEnvironment() {
  auto absolute = [](const char* name) {
    std::string value = envText(name);
    return files::isAbs(value) ? value : "";
  };
  if (std::string named = absolute("PELG_NPM_DIR"); !named.empty()) return named;
  if (std::string cache = absolute("XDG_CACHE_HOME"); !cache.empty()) return files::join(cache, "pelg-tests/npm");
  if (std::string home = absolute("HOME"); !home.empty()) return files::join(home, ".cache/pelg-tests/npm");
  return "";
}

/// Read as the program starts, before a test points HOME at a folder of its own.
inline const std::string kNpmFolder = npmFolderFromEnvironment();

struct NpmInstall {
  /// Installed without running the package's own scripts (what those would do,
  /// Finish does).
  bool IgnoreScripts = false;
  /// For npm to fetch and install; others waiting for the lock wait as long.
  std::chrono::seconds Timeout{600};
  /// Run on the new folder before it is put in place; "" or what went wrong.
  std::function<std::string(const std::string& folder)> Finish;
  /// The oldest major version of Node.js that the package runs on (0: any):
  /// with an older node the package is not installed.
  int NodeMajor = 0;
};

/// "" when node is of the major version at least, else why not.
inline std::string nodeTooOld(const std::string& spec, int major) {
  auto node = process::findProgram("node");
  if (!node) return "Node.js is not installed, so " + spec + " cannot run";
  auto ran = process::run(*node, {"--version"});
  std::string version = ran && ran->ok() ? ran->Out.substr(0, ran->Out.find_first_of("\r\n")) : "";
  int found = 0;
  if (version.starts_with("v")) std::from_chars(version.data() + 1, version.data() + version.size(), found);
  if (found >= major) return "";
  return spec + " needs Node.js " + std::to_string(major) + " or later; node is " +
         (version.empty() ? "of no version it tells" : version);
}

/// The name of a package "name@version" ("@scope/name@version" included).
inline std::string npmPackageName(const std::string& spec) {
  size_t at = spec.rfind('@');
  return at == 0 || at == std::string::npos ? spec : spec.substr(0, at);
}

/// The folder whose node_modules holds the package "name@version", installed
/// with npm on first use; the error says why it cannot be had (npm missing, the
/// registry unreachable, node too old), for the test to skip with.
inline Result<std::string> npmPackage(const std::string& spec, const NpmInstall& how = {}) {
  if (how.NodeMajor > 0) {
    if (std::string old = nodeTooOld(spec, how.NodeMajor); !old.empty()) return Error(old);
  }
  if (kNpmFolder.empty()) return Error("no folder for npm packages: set PELG_NPM_DIR (or HOME) to an absolute path");
  const std::string folder = files::join(kNpmFolder, spec);
  if (files::isDir(folder)) return folder;
  auto npm = process::findProgram("npm");
  if (!npm) return Error("npm is not installed, so " + spec + " cannot be installed");
  if (auto made = files::mkdirAll(files::dir(folder)); !made) return made.error();

  const std::string lockPath = folder + ".lock";
  if (!files::stat(lockPath)) (void)files::writeFile(lockPath, "", 0644);
  auto lock = files::lockExclusive(lockPath);
  if (!lock) return lock.error();
  if (files::isDir(folder)) return folder;  // installed while this process waited

  // Whatever a killed install left beside the folder goes first.
  const std::string stagingPrefix = files::base(folder) + ".installing-";
  if (auto names = files::readDir(files::dir(folder))) {
    for (const std::string& name : *names) {
      if (name.starts_with(stagingPrefix)) (void)files::removeTree(files::join(files::dir(folder), name));
    }
  }
  const std::string staging = folder + ".installing-" + std::to_string(::getpid());
  if (auto made = files::mkdirAll(staging); !made) return made.error();
  std::vector<std::string> words = {"install", "--no-save", "--no-audit", "--no-fund", "--loglevel=error",
                                    "--prefix", staging};
  if (how.IgnoreScripts) words.push_back("--ignore-scripts");
  words.push_back(spec);
  process::RunOptions options;
  options.Timeout = how.Timeout;
  options.ErrorsInOutput = true;
  auto finished = process::run(*npm, words, options);
  std::string failure;
  if (!finished) {
    failure = finished.error().message();
  } else if (!finished->ok()) {
    failure = finished->outcome().error().message() + ": " + finished->Out.substr(0, 600);
  } else if (!files::stat(files::join(staging, "node_modules/" + npmPackageName(spec) + "/package.json"))) {
    failure = "npm installed no " + npmPackageName(spec);
  } else if (how.Finish) {
    failure = how.Finish(staging);
  }
  if (failure.empty()) {
    if (auto renamed = files::rename(staging, folder); !renamed) failure = renamed.error().message();
  }
  if (!failure.empty()) {
    (void)files::removeTree(staging);
    return Error("npm could not install " + spec + " (the registry may be unreachable): " + failure);
  }
  return folder;
}

/// The folder of each package, in order; the first error when one cannot be had.
inline Result<std::vector<std::string>> npmPackages(const std::vector<std::string>& specs,
                                                    const NpmInstall& how = {}) {
  std::vector<std::string> folders;
  for (const std::string& spec : specs) {
    auto folder = npmPackage(spec, how);
    if (!folder) return folder.error();
    folders.push_back(*folder);
  }
  return folders;
}

/// Links dir/node_modules to the package folder's, so that a script written in
/// dir imports the package (and the package its own dependencies) by name.
inline Status linkNodeModules(const std::string& dir, const std::string& packageFolder) {
  const std::string link = files::join(dir, "node_modules");
  const std::string target = files::join(packageFolder, "node_modules");
  if (::symlink(target.c_str(), link.c_str()) != 0) return files::systemError("symlink", link, errno);
  return {};
}

}  // namespace pelg::test_support
