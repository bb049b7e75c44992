#pragma once
// The checks of the HTTP transports that need no connection: browser origins,
// loopback hosts, the bearer token and the encoded Mcp-Name header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelg::mcp {

/// The host part of "host:port" or "[v6]:port"; else the value with "[" and "]"
/// trimmed from both ends.
std::string hostOnly(std::string_view value);

/// "localhost" in any letter case, or an IP literal in 127.0.0.0/8 (also IPv4-mapped)
/// or ::1. Host names are never resolved.
bool isLoopback(std::string_view host);

/// Whether a browser origin may call: an entry of allowed ("*", or the origin
/// itself in any case, trailing "/" ignored), or a loopback origin sent to a
/// loopback Host.
bool originAllowed(std::string_view origin, const std::vector<std::string>& allowed,
                   std::string_view host);

/// The Mcp-Name header's text: "=?base64?...?=" decoded, or a value of tabs and
/// printable ASCII as it is; nothing when the value is refused.
std::optional<std::string> decodeHeaderValue(std::string_view value);

/// Standard base64 ("+", "/", "=" padding); nothing when the text is not that.
std::optional<std::string> decodeBase64(std::string_view text);


/// What a request's Transfer-Encoding values (every field's, joined by ",")
/// leave of its framing: 0 when the body is chunked alone and can be read; 400
/// when its length cannot be told (no final "chunked", "chunked" twice, a value
/// that is no list of codings); 501 when "chunked" comes last after codings this
/// server does not decode.
int transferCodingStatus(std::string_view codings);

/// The configured bearer token, kept only as its SHA-256 digest.
class TokenCheck {
 public:
  /// An empty token (after trimming) checks nothing.
  explicit TokenCheck(std::string_view token);
  bool enabled() const { return enabled_; }
  /// Whether an Authorization header value carries the token: an optional
  /// leading "Bearer ", white space trimmed, digests compared in constant time.
  bool accepts(std::string_view authorization) const;

 private:
  bool enabled_ = false;
  std::string digest_;  // lower-case hexadecimal SHA-256 of the trimmed token
};

}  // namespace pelg::mcp
