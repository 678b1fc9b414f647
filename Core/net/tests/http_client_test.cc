#include "net/http_client.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "testing/child_process.h"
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
    ASSERT_TRUE(result.response) << c.name << ": " << result.error->logLine();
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

// Gives `options` a cancel flag and raises it from a thread of its own after
// `delay`; the caller joins the thread.
std::thread cancelAfter(HttpClientOptions& options, std::chrono::milliseconds delay) {
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  return std::thread([flag = options.cancel, delay] {
    std::this_thread::sleep_for(delay);
    flag->store(true);
  });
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
  std::thread raise = cancelAfter(options, 100ms);
  result = httpFetch(request, options);
  raise.join();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, HttpErrorCode::cancelled);
}

// A name server that takes every query and never answers: the system
// resolver waits its timeout and retries (here 5 s, twice: at least 10 s)
// before giving up. A request must still end at its own deadline, or at once
// when cancelled, whatever the lookup does. Run in a child with private
// network and mount namespaces whose /etc/resolv.conf names 127.0.0.1, where
// a socket of the child's takes the queries.
TEST(HttpClientNameLookup, ASilentNameServerHoldsNeitherTheDeadlineNorACancel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (private namespaces)";
  if (::access("/etc/resolv.conf", F_OK) != 0) GTEST_SKIP() << "no /etc/resolv.conf to stand in for";
  auto child = vindle::testing::runInChild([](int report) {
    auto say = [&](const std::string& text, int code) {
      (void)!::write(report, text.data(), text.size());
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) say("unshare failed", 77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("cannot make / private", 77);
    char path[] = "/tmp/resolv-silent-XXXXXX";
    int fd = ::mkstemp(path);
    const std::string conf = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
    if (fd < 0 || ::write(fd, conf.data(), conf.size()) != static_cast<ssize_t>(conf.size())) say("temp file", 1);
    ::close(fd);
    // A symlinked resolv.conf is followed: the file it names is covered.
    const bool covered = ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);
    if (!covered) say("cannot cover /etc/resolv.conf", 77);
    int control = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (::ioctl(control, SIOCSIFFLAGS, &lo) != 0) say("cannot bring lo up", 1);
    int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) say("cannot take port 53", 1);

    using Clock = std::chrono::steady_clock;
    HttpRequest request;
    request.url = "http://unanswered.example./list";
    request.timeout = 1s;
    auto started = Clock::now();
    auto result = httpFetch(request);
    auto took = Clock::now() - started;
    if (!result.error || result.error->code != HttpErrorCode::timedOut)
      say("a 1 s request did not time out: " + (result.error ? result.error->logLine() : "answered"), 1);
    if (took > 4s) say("a 1 s request waited out the lookup", 1);

    request.timeout = 60s;
    HttpClientOptions options;
    std::thread raise = cancelAfter(options, 200ms);
    started = Clock::now();
    result = httpFetch(request, options);
    took = Clock::now() - started;
    raise.join();
    if (!result.error || result.error->code != HttpErrorCode::cancelled)
      say("a cancelled request did not end cancelled: " + (result.error ? result.error->logLine() : "answered"), 1);
    if (took > 4s) say("a cancelled request waited out the lookup", 1);
  });
  ASSERT_GE(child.exitCode, 0) << child.said;
  if (child.exitCode == 77) GTEST_SKIP() << child.said;
  EXPECT_EQ(child.exitCode, 0) << child.said;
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
    EXPECT_EQ(result.error->code, c.code) << c.url << ": " << result.error->logLine();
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
          EXPECT_EQ(result.error->code, *c.error) << c.name << ": " << result.error->logLine();
        }
      } else {
        ASSERT_TRUE(result.response) << c.name << ": " << result.error->logLine();
        EXPECT_EQ(result.response->status, c.status) << c.name;
        EXPECT_EQ(result.response->body, c.body) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace vindle::net
