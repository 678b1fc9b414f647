// The servers on loopback, through real sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lan/share_server.h"
#include "testing/loopback.h"

namespace {

using vindle::lan::ShareKind;
using vindle::lan::ShareServer;

int connectTo(std::uint16_t port) { return vindle::testing::connectLoopback(port).release(); }

// Waits (up to a minute) for the peer to close; what came before.
std::string readToEnd(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string roundTrip(std::uint16_t port, const std::string& request) {
  int fd = connectTo(port);
  if (fd < 0) return "refused";
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply = readToEnd(fd);
  ::close(fd);
  return reply;
}

std::string statusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// A post whose request (head and body) is exactly `total` bytes.
std::string postOfSize(const std::string& code, std::size_t total) {
  const std::string head0 = "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: ";
  const std::string prefix = "--B\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + code +
                             "\r\n--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n[General]\n";
  const std::string suffix = "\r\n--B--\r\n";
  // The length's digits depend on the body's size: settle it in two steps.
  std::size_t body = total - head0.size() - 4 - 7;
  std::size_t digits = std::to_string(body).size();
  body = total - head0.size() - 4 - digits;
  std::string padding(body - prefix.size() - suffix.size(), '#');
  std::string request = head0 + std::to_string(body) + "\r\n\r\n" + prefix + padding + suffix;
  EXPECT_EQ(request.size(), total);
  return request;
}

struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  int changes = 0;
  std::vector<std::size_t> imports;

  void waitForChanges(int n) {
    std::unique_lock hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return changes >= n; }));
  }
};

vindle::lan::LanServerOptions loopback() {
  vindle::lan::LanServerOptions options;
  options.bindAddress = "127.0.0.1";
  return options;
}

std::unique_ptr<ShareServer> uploadServer(Recorder& recorder, vindle::lan::LanServerOptions options = loopback()) {
  vindle::lan::ShareSources sources;
  sources.import = [&recorder](std::string_view text) {
    std::lock_guard hold(recorder.lock);
    recorder.imports.push_back(text.size());
    return true;
  };
  auto server = std::make_unique<ShareServer>(ShareKind::wifiUpload, sources, [&recorder] {
    std::lock_guard hold(recorder.lock);
    ++recorder.changes;
    recorder.changed.notify_all();
  }, options);
  EXPECT_FALSE(server->start(0));
  return server;
}

TEST(LanServerTest, FourMebibytesAreProcessedOneByteMoreIsRefused) {
  Recorder recorder;
  auto server = uploadServer(recorder);
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server->url().substr(server->url().rfind(':') + 1)));
  EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(port));

  std::string code = server->code();
  EXPECT_EQ(statusOf(roundTrip(port, postOfSize(code, 4 * 1024 * 1024 + 1))), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(statusOf(roundTrip(port, postOfSize(code, 4 * 1024 * 1024))), "HTTP/1.1 200 OK");
  recorder.waitForChanges(1);  // the code was spent
  EXPECT_NE(server->code(), code);
  EXPECT_EQ(statusOf(roundTrip(port, postOfSize(code, 4096))), "HTTP/1.1 403 Forbidden");
  std::lock_guard hold(recorder.lock);
  ASSERT_EQ(recorder.imports.size(), 1u);
  EXPECT_GT(recorder.imports[0], 4u * 1024 * 1024 - 300) << "the file part, whole";
}

TEST(LanServerTest, AnIdleConnectionIsClosedWithoutAReply) {
  Recorder recorder;
  auto options = loopback();
  options.connectionIdle = std::chrono::milliseconds(200);
  auto server = uploadServer(recorder, options);
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server->url().substr(server->url().rfind(':') + 1)));
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "GET / HTT", 9, MSG_NOSIGNAL), 9);
  EXPECT_EQ(readToEnd(fd), "");
  ::close(fd);
}

// A client that keeps its head trickling in is closed at the head deadline,
// long before its idle time out.
TEST(LanServerTest, AHeadThatDoesNotComeWholeInTimeIsClosed) {
  Recorder recorder;
  auto options = loopback();
  options.connectionIdle = std::chrono::minutes(5);
  options.headDeadline = std::chrono::milliseconds(300);
  auto server = uploadServer(recorder, options);
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server->url().substr(server->url().rfind(':') + 1)));
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "GET / HTT", 9, MSG_NOSIGNAL), 9);
  EXPECT_EQ(readToEnd(fd), "");
  ::close(fd);
}

// Connects to 127.0.0.1 from `source` (another loopback address).
int connectFrom(const char* source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to = vindle::testing::loopbackAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sixteen slow clients from one address hold only their address's share:
// others are still served, with the servers' real limits.
TEST(LanServerTest, SlowClientsFromOneAddressDoNotLockOthersOut) {
  Recorder recorder;
  auto server = uploadServer(recorder);
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server->url().substr(server->url().rfind(':') + 1)));
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) {
    int fd = connectFrom("127.0.0.9", port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "GET / HTT", 9, MSG_NOSIGNAL), 9);
    slow.push_back(fd);
  }
  // Four stay open; the rest are closed at once, without a reply.
  int closed = 0;
  for (std::size_t i = 4; i < slow.size(); ++i) {
    if (readToEnd(slow[i]).empty()) ++closed;
  }
  EXPECT_EQ(closed, 12);
  pollfd first{slow[0], POLLIN, 0};
  EXPECT_EQ(::poll(&first, 1, 0), 0) << "the first four are still waiting for their heads";
  int other = connectFrom("127.0.0.10", port);
  ASSERT_GE(other, 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(other, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  EXPECT_EQ(statusOf(readToEnd(other)), "HTTP/1.1 200 OK");
  ::close(other);
  for (int fd : slow) ::close(fd);
}

TEST(LanServerTest, StoppedServersRefuseAndStoreNothing) {
  Recorder recorder;
  auto server = uploadServer(recorder);
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server->url().substr(server->url().rfind(':') + 1)));
  std::string code = server->code();
  server->stop();
  EXPECT_FALSE(server->running());
  EXPECT_EQ(server->url(), "");
  EXPECT_EQ(server->code(), "");
  EXPECT_EQ(roundTrip(port, postOfSize(code, 4096)), "refused");
  std::lock_guard hold(recorder.lock);
  EXPECT_TRUE(recorder.imports.empty());
}

TEST(LanServerTest, AServerWithoutRequestsStopsItself) {
  Recorder recorder;
  auto options = loopback();
  options.serverIdle = std::chrono::milliseconds(300);
  auto server = uploadServer(recorder, options);
  recorder.waitForChanges(1);
  EXPECT_FALSE(server->running());
  EXPECT_EQ(server->code(), "");
  // It starts again, with a new code.
  EXPECT_FALSE(server->start(0));
  EXPECT_TRUE(server->running());
}

TEST(LanServerTest, ATakenPortIsReported) {
  Recorder recorder;
  auto first = uploadServer(recorder);
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(first->url().substr(first->url().rfind(':') + 1)));
  ShareServer second(ShareKind::certificate, {}, {}, loopback());
  EXPECT_EQ(second.start(port), std::errc::address_in_use);
  EXPECT_FALSE(second.running());
}

TEST(LanServerTest, CertificateServerAnswersFromTheFirstLine) {
  vindle::lan::ShareSources sources;
  sources.certificate.certificateDER = [] { return std::optional<std::string>("DER"); };
  sources.certificate.profile = [] { return std::optional<std::string>("PROFILE"); };
  ShareServer server(ShareKind::certificate, sources, {}, loopback());
  ASSERT_FALSE(server.start(0));
  std::string url = server.url();
  EXPECT_EQ(url.back(), '/');
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  std::string reply = roundTrip(port, "POST   /ca.cer HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(statusOf(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.substr(reply.size() - 3), "DER");
  EXPECT_EQ(statusOf(roundTrip(port, "GET /x HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
}

}  // namespace
