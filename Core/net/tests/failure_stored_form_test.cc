// A failed request or download kept as text reads back as the same kind with
// the same data; anything else (an older build's sentence, a damaged or newer
// form) is not taken for one.

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/subscription_networking.h"
#include "testing/transport_failure_cases.h"

namespace vindle::net {
namespace {

TEST(FailureStoredForm, EveryKindReadsBack) {
  const auto cases = ::vindle::testing::transportFailureCases();
  EXPECT_EQ(::vindle::testing::transportFailuresWithoutRow(cases), std::vector<std::string>{});
  for (const auto& c : cases) {
    const std::string stored = c.error.stored();
    EXPECT_EQ(FetchError::fromStored(stored), c.error) << c.name << ": " << stored;
    if (c.error.http) EXPECT_EQ(HttpError::fromStored(stored), *c.error.http) << c.name;
    // Kept after an address in a line ("<address>: <failure>"), it is found.
    const std::string line = "https://lists.example/a.js: " + stored;
    EXPECT_EQ(storedFailureIn(line), line.size() - stored.size()) << c.name;
  }
}

TEST(FailureStoredForm, OtherTextIsNoKind) {
  for (const char* text : {
           "The request timed out.",
           "Connection refused",
           "error-kind:http:",
           "error-kind:http:{}",
           "error-kind:http:[\"timedOut\"]",
           "error-kind:http:{\"code\":\"slow\"}",
           "error-kind:http:{\"code\":\"timedOut\",\"cause\":\"later\"}",
           "error-kind:http:{\"code\":\"timedOut\"",
           "error-kind:fetch:{\"code\":\"transport\"}",
           "error-kind:fetch:{\"code\":\"tooLarge\",\"cause\":\"later\"}",
           "error-kind:noServersFound",
       }) {
    EXPECT_EQ(FetchError::fromStored(text), std::nullopt) << text;
    EXPECT_EQ(storedFailureIn(text), std::string_view::npos) << text;
  }
  EXPECT_EQ(HttpError::fromStored("error-kind:fetch:{\"code\":\"tooLarge\"}"), std::nullopt);
}

// The client's own failures carry their kind and data, never words.
TEST(FailureStoredForm, TheClientReportsKinds) {
  struct Case {
    const char* name;
    std::vector<std::string_view> chunks;
    std::size_t cap;
    HttpError error;
  };
  for (const auto& c : std::vector<Case>{
           {"a body over the cap", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 4,
            HttpError{HttpErrorCode::badResponse, {}, HttpErrorCause::tooLarge}},
           {"a body cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"}, 1 << 20,
            HttpError{HttpErrorCode::connectionLost, "partial message"}},
       }) {
    auto result = parseHttpResponse(c.chunks, false, c.cap);
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->code, c.error.code) << c.name;
    EXPECT_EQ(result.error->cause, c.error.cause) << c.name;
    if (c.error.cause == HttpErrorCause::none) EXPECT_FALSE(result.error->systemText.empty()) << c.name;
  }
  HttpRequest patch;
  patch.method = "PATCH";
  patch.url = "http://127.0.0.1:9/";
  EXPECT_EQ(httpFetch(patch).error,
            (HttpError{HttpErrorCode::invalidURL, {}, HttpErrorCause::unsupportedMethod, {}, "PATCH"}));
  HttpRequest bodyOnGet;
  bodyOnGet.url = "http://127.0.0.1:9/";
  bodyOnGet.body = "x";
  EXPECT_EQ(httpFetch(bodyOnGet).error,
            (HttpError{HttpErrorCode::invalidURL, {}, HttpErrorCause::bodyNotCarried, {}, "GET"}));
  HttpRequest notHttp;
  notHttp.url = "ftp://files.example/";
  EXPECT_EQ(httpFetch(notHttp).error, (HttpError{HttpErrorCode::invalidURL, {}, HttpErrorCause::notHttpURL}));
}

}  // namespace
}  // namespace vindle::net
