// The one network request of the program: the text file that names the latest release,
// fetched with libcurl over HTTPS only, certificates checked, within a fixed deadline and
// reading no more than a version needs.

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/text.h"
#include "platform/url.h"
#include "project/program_version.h"
#include "setup/doctor.h"

namespace pelg::setup {

namespace {

constexpr long kDeadlineMilliseconds = 3000;
constexpr size_t kMostBytes = 100;

// The first bytes of the body; full once the rest is no longer wanted.
struct Body {
  std::string Text;
  bool Full = false;
};

size_t takeBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t given = size * count;
  const size_t room = kMostBytes - body->Text.size();
  body->Text.append(data, std::min(given, room));
  if (given > room) {
    // Taking less than was given makes the transfer stop here.
    body->Full = true;
    return 0;
  }
  return given;
}

// What is taken off either end of the body: blanks and line ends, but not a form
// feed or vertical tab, which stay part of the answer.
constexpr std::string_view kBodyBlanks = " \t\r\n";

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

Result<std::string> latestVersion(const VersionSource& source) {
  static std::once_flag initialised;
  static CURLcode initCode = CURLE_OK;
  std::call_once(initialised, [] { initCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initCode != CURLE_OK) return Error(curl_easy_strerror(initCode));

  std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
  if (!handle) return Error("cannot start an HTTPS request");
  CURL* curl = handle.get();
  char detail[CURL_ERROR_SIZE] = {0};
  Body body;
  const std::string agent = "pelg/" + project::engineVersion();

  curl_easy_setopt(curl, CURLOPT_URL, source.URL.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kDeadlineMilliseconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!source.CAFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, source.CAFile.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

  const CURLcode code = curl_easy_perform(curl);
  const bool stoppedByUs = code == CURLE_WRITE_ERROR && body.Full;
  if (code != CURLE_OK && !stoppedByUs) {
    return Error(detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Error("HTTP " + std::to_string(status));
  return std::string(trimBlanks(body.Text, kBodyBlanks));
}

std::string hostOf(std::string_view url) {
  std::optional<std::string> host = urlHost(url);
  if (!host || host->empty()) return std::string(url);
  // An IPv6 literal is named as the address writes it.
  return host->find(':') == std::string::npos ? *host : "[" + *host + "]";
}

}  // namespace pelg::setup
