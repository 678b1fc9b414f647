#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/local_nginx.h"

namespace vindle::net {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
    std::string why;
    ASSERT_TRUE(nginx_.start(&why)) << why;
  }
  HttpClientOptions trusting() const {
    HttpClientOptions options;
    options.caFile = nginx_.caFile();
    return options;
  }
  testing::LocalNginx nginx_;
};

TEST_F(HttpClientTest, AnswersOverPlainAndTLS) {
  struct Case {
    const char* name;
    std::string url;
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{"plain body", nginx_.http("/ip"), 200, "198.51.100.7\n"},
                                         {"tls body", nginx_.https("/ip"), 200, "198.51.100.7\n"},
                                         {"no content", nginx_.https("/generate_204"), 204, ""},
                                         {"unavailable", nginx_.http("/busy"), 503, ""},
                                         {"redirect not followed", nginx_.http("/moved"), 302, ""}}) {
    HttpRequest request;
    request.url = c.url;
    request.headers = {{"User-Agent", "curl/8.0"}};
    auto result = httpFetch(request, trusting());
    ASSERT_TRUE(result.response) << c.name << ": " << result.error->message;
    EXPECT_EQ(result.response->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(result.response->body, c.body) << c.name;
    }
  }
}

TEST_F(HttpClientTest, RefusesAnUntrustedCertificate) {
  HttpRequest request;
  request.url = nginx_.https("/ip");
  auto result = httpFetch(request);  // the system store does not know the test CA
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, HttpErrorCode::tlsFailed);
}

TEST_F(HttpClientTest, SilenceTimesOutAndCancelEndsEarly) {
  HttpRequest request;
  request.url = nginx_.silent("/ip");
  request.timeout = 300ms;
  auto result = httpFetch(request);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, HttpErrorCode::timedOut);

  request.timeout = 60s;
  HttpClientOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread raise([flag = options.cancel] {
    std::this_thread::sleep_for(100ms);
    flag->store(true);
  });
  result = httpFetch(request, options);
  raise.join();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, HttpErrorCode::cancelled);
}

TEST(HttpClientErrors, BadURLsAndRefusedConnections) {
  struct Case {
    const char* url;
    HttpErrorCode code;
  };
  for (const auto& c : std::vector<Case>{{"ftp://example.com/", HttpErrorCode::invalidURL},
                                         {"no scheme", HttpErrorCode::invalidURL},
                                         {"http:///path", HttpErrorCode::invalidURL},
                                         {"http://127.0.0.1:1/", HttpErrorCode::cannotConnect}}) {
    HttpRequest request;
    request.url = c.url;
    auto result = httpFetch(request);
    ASSERT_TRUE(result.error) << c.url;
    EXPECT_EQ(result.error->code, c.code) << c.url << ": " << result.error->message;
  }
}

}  // namespace
}  // namespace vindle::net
