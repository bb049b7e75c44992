#pragma once
// The parts of a URL that the program looks at.

#include <optional>
#include <string>
#include <string_view>

namespace pelg {

/// The host of a URL "scheme://[userinfo@]host[:port][/?#...]", an IPv6 literal
/// without its brackets (the form address parsing and name resolution take):
/// "" for a URL with a scheme and no authority ("mailto:a@b"); nothing for a
/// text without a scheme ("null", "example.org/x") or with an unclosed bracket.
std::optional<std::string> urlHost(std::string_view url);

}  // namespace pelg
