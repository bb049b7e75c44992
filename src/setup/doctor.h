#pragma once
// The doctor command: one list of checks over the installation, the project and the AI tool
// set-up, each with a status and, where something is to be done, what fixes it. Its version
// check makes the program's only network request.

#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"
#include "platform/result.h"
#include "project/context.h"

namespace pelg::setup {

/// The file that names the latest release, and the page on installing another one.
inline constexpr std::string_view kLatestVersionURL = "https://pellagon.dev/latest-version.txt";
inline constexpr std::string_view kInstallPage = "https://docs.pellagon.io/install";

/// Where the latest version is asked for.
struct VersionSource {
  std::string URL = std::string(kLatestVersionURL);
  std::string CAFile;  // the certificates to trust; empty: the system's
};

/// One check's finding.
struct Diagnosis {
  std::string Check;   // the check's name
  std::string Status;  // "ok", "warn" or "fail"
  std::string Detail;  // what was found
  std::string Fix;     // what to run or do; empty when nothing is to be done
};

/// The JSON form: check, status, detail and, when not empty, fix.
Value toValue(const Diagnosis& diagnosis);

/// The text of the latest release: an HTTPS GET of the source's address, done within 3
/// seconds, certificates checked, at most the first 100 bytes of the body read and trimmed of
/// blanks and line ends. Errors: the transport's own text, or "HTTP <code>" for a status
/// other than 200.
Result<std::string> latestVersion(const VersionSource& source);

/// The host part of an address, as the address writes it ("pellagon.dev" of
/// "https://pellagon.dev/x", "[::1]" of "https://[::1]:8443/"); the address
/// itself when it names no host.
std::string hostOf(std::string_view url);

/// "<operating system>/<architecture>" of the build, in the vocabulary of "linux/amd64",
/// "linux/arm64", "darwin/arm64" and "windows/386".
std::string_view buildPlatform();

/// Every check in order; the version check is left out when PELG_NO_NETWORK is not empty.
std::vector<Diagnosis> diagnose(const project::Invocation& invocation, const VersionSource& source);

/// doctor [--json] with the version asked of source; gives the exit status (1 when a check
/// failed, 2 for wrong use, else 0).
int doctor(const project::Invocation& invocation, const project::Words& words, const VersionSource& source);

}  // namespace pelg::setup
