#pragma once
// The parts of a URL that the program looks at.

#include <optional>
#include <string>
#include <string_view>

namespace pelg {

/// The scheme, host and port of a URL "scheme://[userinfo@]host[:port][/?#...]".
struct URLParts {
  std::string Scheme;               // as written
  std::string Host;                 // an IPv6 literal without its brackets; "" without an authority
  std::optional<std::string> Port;  // the text after the host's ":" as written, digits or not; none without a ":"
};

/// The URL's parts: a host "" and no port for a URL with a scheme and no authority
/// ("mailto:a@b"); nothing for a text without a scheme ("null", "example.org/x") or
/// with an unclosed bracket. A host ends at its first ":", an IPv6 literal at its "]".
std::optional<URLParts> urlParts(std::string_view url);

/// The host of urlParts, the form address parsing and name resolution take.
std::optional<std::string> urlHost(std::string_view url);

}  // namespace pelg
