/*
 * Checks an HTTP request's parts without a connection. It takes the host out of a Host value,
 * tells loopback names and addresses, matches browser origins, and decodes base64 or plain
 * Mcp-Name values. It also judges Transfer-Encoding lists and compares bearer tokens by SHA-256
 * digest. originAllowed relies on hostOnly and isLoopback, and decodeHeaderValue relies on
 * decodeBase64.
 */
#include "mcp/http_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/url.h"

namespace pelg::mcp {

namespace {

std::string_view trimTrailingSlashes(std::string_view text) { return trimTrailing(text, "/"); }

}  // namespace

// Examples: "example.com:8080" gives "example.com" and "[::1]:80" gives "::1". A bare "::1" has
// two colons, so it falls through to the trim, unchanged.
std::string hostOnly(std::string_view value) {
  // "host:port" with exactly one colon, or "[host]:port".
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close != std::string_view::npos && close + 1 < value.size() && value[close + 1] == ':' &&
        value.find_first_of("[]", close + 1) == std::string_view::npos) {
      return std::string(value.substr(1, close - 1));
    }
  } else if (size_t colon = value.find(':');
             colon != std::string_view::npos && value.find(':', colon + 1) == std::string_view::npos &&
             value.find_first_of("[]") == std::string_view::npos) {
    return std::string(value.substr(0, colon));
  }
  return std::string(trimBlanks(value, "[]"));
}

bool isLoopback(std::string_view host) {
  if (asciiCaseEqual(host, "localhost")) return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // In an IPv4-mapped address the last four bytes are the IPv4 address, so byte 12 is its first
  // octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool originAllowed(std::string_view origin, const std::vector<std::string>& allowed,
                   std::string_view host) {
  for (const std::string& entry : allowed) {
    // Only the entry loses trailing slashes; an origin sent with one must match an entry that has
    // it too.
    if (entry == "*" || asciiCaseEqual(trimTrailingSlashes(entry), origin)) return true;
  }
  std::optional<std::string> originHost = urlHost(origin);
  if (!originHost) return false;
  return isLoopback(*originHost) && isLoopback(hostOnly(host));
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  // Each group of four characters gives 24 bits, three bytes. A last group ending "==" gives one
  // byte and "=" gives two. An "=" anywhere else fails as a character.
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned group = 0;
    for (int j = 0; j < 4; ++j) {
      int value = j >= 4 - padding ? 0 : sextet(text[i + j]);
      if (value < 0) return std::nullopt;
      group = group << 6 | unsigned(value);
    }
    // Bits below the last full byte must be zero, as the strict decoders have it.
    if ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF))) return std::nullopt;
    bytes.push_back(char(group >> 16));
    if (padding < 2) bytes.push_back(char(group >> 8 & 0xFF));
    if (padding < 1) bytes.push_back(char(group & 0xFF));
  }
  return bytes;
}

std::optional<std::string> decodeHeaderValue(std::string_view value) {
  constexpr std::string_view open = "=?base64?", close = "?=";
  if (value.size() > 10 && value.substr(0, open.size()) == open &&
      value.substr(value.size() - close.size()) == close) {
    // The length test only makes sure the two markers do not overlap; an 11-character value has an
    // empty payload, which decodes to an empty string.
    return decodeBase64(value.substr(open.size(), value.size() - open.size() - close.size()));
  }
  for (char c : value) {
    // Control characters other than tab, DEL and every byte above 0x7E refuse the value.
    if (c != '\t' && (c < ' ' || c > '~')) return std::nullopt;
  }
  return std::string(value);
}

// Examples: "chunked" gives 0, "gzip, chunked" gives 501, and "chunked, gzip", "chunked;x=1" or
// "chunked, chunked" give 400.
int transferCodingStatus(std::string_view codings) {
  auto isToken = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
  };
  std::vector<std::string> names;
  for (std::string_view element : splitAt(codings, ',')) {
    element = trimBlanks(element, " \t");
    if (element.empty()) continue;  // a list may hold empty elements
    std::string_view name = trimBlanks(element.substr(0, element.find(';')), " \t");
    if (!isToken(name)) return 400;
    names.push_back(asciiLower(name));
    // chunked takes no parameters.
    if (names.back() == "chunked" && element.find(';') != std::string_view::npos) return 400;
  }
  // An empty list, or one of blank elements only, also gives 400.
  if (names.empty() || names.back() != "chunked") return 400;
  if (std::count(names.begin(), names.end(), "chunked") > 1) return 400;
  return names.size() == 1 ? 0 : 501;
}

TokenCheck::TokenCheck(std::string_view token) {
  token = trimBlanks(token);
  if (token.empty()) return;
  enabled_ = true;
  // Only the digest is kept; the token text is not stored.
  digest_ = sha256Hex(token);
}

bool TokenCheck::accepts(std::string_view authorization) const {
  constexpr std::string_view bearer = "Bearer ";
  // The prefix is matched case-sensitively with a single space; without it, the whole value is
  // hashed as the token.
  if (authorization.substr(0, bearer.size()) == bearer) authorization.remove_prefix(bearer.size());
  std::string presented = sha256Hex(trimBlanks(authorization));
  // Both digests have 64 digits; every one is compared, so the time taken says
  // nothing about where they first differ.
  unsigned char difference = 0;
  for (size_t i = 0; i < digest_.size(); ++i) difference |= static_cast<unsigned char>(digest_[i] ^ presented[i]);
  // A disabled check has an empty digest, so the loop compares nothing and enabled_ alone makes
  // the answer false.
  return enabled_ && difference == 0;
}

}  // namespace pelg::mcp
