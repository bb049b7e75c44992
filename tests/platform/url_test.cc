#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelg {
namespace {

TEST(URLHost, TakesTheHostBetweenUserInformationAndPort) {
  const struct {
    std::string URL;
    std::optional<std::string> Host;
  } cases[] = {
      {"https://pellagon.dev/latest-version.txt", "pellagon.dev"},
      {"http://localhost:5173", "localhost"},
      {"https://127.0.0.1:8443/latest", "127.0.0.1"},
      {"https://user:pass@example.org?x", "example.org"},
      {"https://a@b@example.org:1/@c", "example.org"},
      {"https://example.org#frag", "example.org"},
      {"https://[::1]:8443/x", "::1"},
      {"http://[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
      {"HTTP+x.1-y://Host", "Host"},
      {"https://", ""},
      {"mailto:a@example.org", ""},
      {"https://[::1/x", std::nullopt},
      {"example.org/x", std::nullopt},
      {"null", std::nullopt},
      {"://example.org", std::nullopt},
      {"1http://example.org", std::nullopt},
      {"ht tp://example.org", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(urlHost(c.URL), c.Host) << c.URL;
}

// The port is the text after the host's ":", kept as written: the host ends at the
// first ":" outside brackets, and what follows a bracket without a ":" is no port.
TEST(URLParts, SplitsSchemeHostAndPort) {
  const struct {
    std::string URL;
    std::string Scheme, Host;
    std::optional<std::string> Port;
  } cases[] = {
      {"http://localhost:5173/mcp", "http", "localhost", "5173"},
      {"HTTPS://example.org/a:b", "HTTPS", "example.org", std::nullopt},
      {"https://user:pass@example.org:8443?x", "https", "example.org", "8443"},
      {"https://u@:80", "https", "", "80"},
      {"https://example.org:", "https", "example.org", ""},
      {"https://example.org:http#x", "https", "example.org", "http"},
      {"https://a:b:80/", "https", "a", "b:80"},
      {"http://::1/mcp", "http", "", ":1"},
      {"https://[::1]:8443/x", "https", "::1", "8443"},
      {"https://[::1]/x", "https", "::1", std::nullopt},
      {"https://[::1]8443", "https", "::1", std::nullopt},
      {"https://[]:1", "https", "", "1"},
      {"mailto:a@example.org:25", "mailto", "", std::nullopt},
      {"example.org:80", "example.org", "", std::nullopt},  // no "//": all before the ":" is the scheme
  };
  for (const auto& c : cases) {
    std::optional<URLParts> parts = urlParts(c.URL);
    ASSERT_TRUE(parts.has_value()) << c.URL;
    EXPECT_EQ(parts->Scheme, c.Scheme) << c.URL;
    EXPECT_EQ(parts->Host, c.Host) << c.URL;
    EXPECT_EQ(parts->Port, c.Port) << c.URL;
  }
  EXPECT_FALSE(urlParts("https://[::1:80").has_value());
}

}  // namespace
}  // namespace pelg
