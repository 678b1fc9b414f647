#include "storage/http_log_policy.h"

#include <gtest/gtest.h>

#include "storage/sqlite_store.h"

namespace vindle::storage {
namespace {

TEST(HTTPLogPolicy, CredentialHeadersAreMaskedWhateverTheirName) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::string m5 = maskedValue(5);
  const Case cases[] = {
      {"X-Api-Key: abcde", "X-Api-Key: \u2022\u2022\u2022\u2022 (5 bytes)"},
      {"x-auth-token:abcde", "x-auth-token:\u2022\u2022\u2022\u2022 (5 bytes)"},
      {"Authorization: Basic", "Authorization: \u2022\u2022\u2022\u2022 (5 bytes)"},
      {"Proxy-Authorization: abcde", "Proxy-Authorization: \u2022\u2022\u2022\u2022 (5 bytes)"},
      {"Cookie: a=bc", "Cookie: \u2022\u2022\u2022\u2022 (4 bytes)"},
      {"Set-Cookie: a=bc", "Set-Cookie: \u2022\u2022\u2022\u2022 (4 bytes)"},
      {"X-Session-Id: abcde", "X-Session-Id: \u2022\u2022\u2022\u2022 (5 bytes)"},
      {"Client-SECRET: abcde", "Client-SECRET: \u2022\u2022\u2022\u2022 (5 bytes)"},
      {"X-Password: abcde", "X-Password: \u2022\u2022\u2022\u2022 (5 bytes)"},
      {"Accept: text/html", "Accept: text/html"},
      {"Content-Type: application/x-www-form-urlencoded", "Content-Type: application/x-www-form-urlencoded"},
      {"Authorization: \u2022\u2022\u2022\u2022 (9 bytes)", "Authorization: \u2022\u2022\u2022\u2022 (9 bytes)"},
      {"GET /login?user=me&token=abc&flag HTTP/1.1", "GET /login?user=\u2022\u2022\u2022\u2022&token=\u2022\u2022\u2022\u2022&flag HTTP/1.1"},
      {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
      {"POST /p HTTP/1.1\r\nX-Token: abcde\r\nHost: h\r\n\r\n",
       "POST /p HTTP/1.1\r\nX-Token: \u2022\u2022\u2022\u2022 (5 bytes)\r\nHost: h\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactedHeaderText(c.in), c.out) << c.in;
  EXPECT_EQ(m5, "\u2022\u2022\u2022\u2022 (5 bytes)");
}

TEST(HTTPLogPolicy, URLsKeepNoQueryValueUserinfoOrFragment) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"https://api.test/v1?key=s3cr3t&page=2", "https://api.test/v1?key=\u2022\u2022\u2022\u2022&page=\u2022\u2022\u2022\u2022"},
      {"https://user:pass@api.test/x", "https://api.test/x"},
      {"https://api.test/x#access_token=abc", "https://api.test/x"},
      {"https://api.test/x?a=&b", "https://api.test/x?a=&b"},
      {"https://api.test/plain", "https://api.test/plain"},
      {"http://h?q=1", "http://h?q=\u2022\u2022\u2022\u2022"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactedQueryURL(c.in), c.out) << c.in;
}

TEST(HTTPLogPolicy, BodiesOnlyWhenAskedAndCut) {
  HTTPRequestLog record{Uuid::random(), Date::now(), "https://h/login?pw=1", "POST", "X-Api-Key: k",
                        std::string("user=me&password=hunter2"), 200, "Set-Cookie: s=1", std::string(100, 'r')};
  HTTPLogPolicy policy;
  auto kept = applyPolicy(record, policy);
  EXPECT_FALSE(kept.requestBody);
  EXPECT_FALSE(kept.responseBody);
  EXPECT_EQ(kept.url, "https://h/login?pw=\u2022\u2022\u2022\u2022");
  EXPECT_EQ(kept.requestHeaders, "X-Api-Key: " + maskedValue(1));

  policy.keepBodies = true;
  policy.maxBodyBytes = 10;
  kept = applyPolicy(record, policy);
  EXPECT_EQ(kept.requestBody, "user=me&pa");
  EXPECT_EQ(kept.responseBody, std::string(10, 'r'));

  policy.revealCredentials = true;
  kept = applyPolicy(record, policy);
  EXPECT_EQ(kept.url, record.url);
  EXPECT_EQ(kept.requestHeaders, record.requestHeaders);
}

}  // namespace
}  // namespace vindle::storage
