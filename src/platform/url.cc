/*
 * Splits a URL into scheme, host and port without decoding anything. The scheme is checked
 * character by character, and an authority is read only when "//" follows the colon; it is cut at
 * the first "/", "?" or "#". urlHost reuses urlParts and keeps only the host.
 */
#include "platform/url.h"

#include <utility>

namespace pelg {

std::optional<URLParts> urlParts(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // The first character must be a letter, and later ones may also be digits, "+", "-" or ".", so
    // "1http:x" gives nothing.
    if (!letter && (i == 0 || !other)) return std::nullopt;
  }
  URLParts parts;
  parts.Scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return parts;
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // rfind so that an "@" inside userinfo, as in "a@b@host", is dropped with it.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  size_t portColon = std::string_view::npos;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.Host = std::string(rest.substr(1, close - 1));
    // After "]" a port is taken only when ":" follows at once; "[::1]x" gives host "::1" and no
    // port.
    if (close + 1 < rest.size() && rest[close + 1] == ':') portColon = close + 1;
  } else {
    portColon = rest.find(':');
    parts.Host = std::string(rest.substr(0, portColon));
  }
  if (portColon != std::string_view::npos) parts.Port = std::string(rest.substr(portColon + 1));
  return parts;
}

std::optional<std::string> urlHost(std::string_view url) {
  std::optional<URLParts> parts = urlParts(url);
  if (!parts) return std::nullopt;
  return std::move(parts->Host);
}

}  // namespace pelg
