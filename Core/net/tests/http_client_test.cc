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

// Responses as they arrive, whole or cut into single bytes: the same outcome
// (a response that is refused is refused both ways; which reason the parser
// names first may differ with the cut).
TEST(HttpResponseReader, OutcomesWholeAndByteByByte) {
  constexpr auto kAnyError = static_cast<HttpErrorCode>(-1);
  struct Case {
    const char* name;
    std::string bytes;
    bool head;
    std::optional<HttpErrorCode> error;
    int status;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, std::nullopt, 200, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", false,
       std::nullopt, 200, "abcde"},
      {"until_close", "HTTP/1.0 404 Not Found\r\n\r\ngone", false, std::nullopt, 404, "gone"},
      {"head_has_no_body", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, std::nullopt, 200, ""},
      {"cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", false, HttpErrorCode::connectionLost, 0, ""},
      {"nothing", "", false, HttpErrorCode::connectionLost, 0, ""},
      {"not_http", "SSH-2.0-OpenSSH_9.2\r\n", false, kAnyError, 0, ""},
      {"too_large", "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + std::string(100, 'x'), false,
       kAnyError, 0, ""},
      {"too_large_in_one_piece", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" + std::string(1048577, 'x'),
       false, HttpErrorCode::badResponse, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> whole{c.bytes};
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < c.bytes.size(); ++i) bytes.push_back(std::string_view(c.bytes).substr(i, 1));
    for (const auto* chunks : {&whole, &bytes}) {
      auto result = parseHttpResponse(*chunks, c.head);
      if (c.error) {
        ASSERT_TRUE(result.error) << c.name;
        if (*c.error != kAnyError) {
          EXPECT_EQ(result.error->code, *c.error) << c.name << ": " << result.error->message;
        }
      } else {
        ASSERT_TRUE(result.response) << c.name << ": " << result.error->message;
        EXPECT_EQ(result.response->status, c.status) << c.name;
        EXPECT_EQ(result.response->body, c.body) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace vindle::net
