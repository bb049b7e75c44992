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

}  // namespace
}  // namespace pelg
