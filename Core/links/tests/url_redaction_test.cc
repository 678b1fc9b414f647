#include "links/url_redaction.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

TEST(RedactedForLog, Examples) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://user:secret@example.com:8443/a/b?x=1&y=2#top", "https://<redacted>@example.com:8443/<redacted>?x&y=<redacted>#<redacted>"},
      {"HTTPS://example.com/", "https://example.com"},
      {"https://example.com?token=abc123", "https://example.com?token=<redacted>"},
      {"vindleproxy://import?url=https%3A%2F%2Fsub.example%2Fs%3Ftoken%3Dx&name=Home",
       "vindleproxy://import?url&name=<redacted>"},
      {"ss://YWVzLTEyOC1nY206cHc@example.com:8388#Home", "ss://<redacted>"},
      {"vmess://eyJhZGQiOiJleGFtcGxlLmNvbSJ9", "vmess://<redacted>"},
      {"file:///Users/someone/Downloads/profile.yaml", "file://<redacted>.yaml"},
      {"file:///home/someone/wg0", "file://<redacted>"},
      {"file:///home/u/profile.%0A%1B[31m", "file://<redacted>.%0A%1B%5B31m"},
      {"file:///home/u/profile.\x1F", "file://<redacted>"},
      {"no scheme at all", "<malformed-url>"},
      {"", "<malformed-url>"},
      {":nothing", "<malformed-url>"},
      // The quirks of the rules.
      {"https://@example.com", "https://<redacted>@example.com"},
      {"https://example.com#", "https://example.com#<redacted>"},
      {"https://example.com?", "https://example.com"},
      {"http://[2001:db8::1]:8080/p", "http://[2001:db8::1]:8080/<redacted>"},
      {"clash://install-config?url=x", "clash://install-config?url=<redacted>"},
      {"mailto:someone@example.com", "mailto://<redacted>"},
      {"https://exa mple.com/", "https://<redacted>"},
      {"https://example.com?a%0Ab=1", "https://example.com?a%0Ab=<redacted>"},
      {"https://example.com:99999999999999999999/", "https://<redacted>"},
  };
  for (auto [url, expected] : rows) EXPECT_EQ(redactedForLog(url), expected) << url;
}

}  // namespace
}  // namespace vindle
