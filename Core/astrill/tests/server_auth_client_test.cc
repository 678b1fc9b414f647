// The UDP authentication against a scripted mock server on loopback.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "astrill/provisioning_error.h"
#include "astrill/server_auth_client.h"
#include "mock_service_crypto.h"
#include "support/unique_fd.h"
#include "testing/loopback.h"

namespace vindle::astrill {
namespace {

UniqueFd boundUDP() {
  UniqueFd fd = vindle::testing::bindLoopback(SOCK_DGRAM);
  EXPECT_TRUE(fd);
  return fd;
}

std::string goodPayload(char keyByte = '\x22') {
  std::string p(161, '\0');
  p.replace(32, 32, std::string(32, keyByte));
  p[80] = 4;
  p.replace(81, 4, std::string("\x7f\x00\x00\x01", 4));
  p.replace(99, 4, std::string("\x0a\x07\x00\x05", 4));
  p[107] = 32;
  return p;
}

// Answers each request it receives with the next action of its script.
class MockAuthServer {
 public:
  enum class Action { good, corrupt, silent, zeroKey, otherPortThenGood, delayedUntilSignalled };

  explicit MockAuthServer(std::vector<Action> script) : script_(std::move(script)) {
    port_ = vindle::testing::boundPort(socket_.get());
    thread_ = std::thread([this] { run(); });
  }
  ~MockAuthServer() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::atomic<bool> signalled{false};

 private:
  void run() {
    size_t next = 0;
    char buffer[2048];
    while (!stop_) {
      pollfd p{socket_.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got <= 0) continue;
      auto request = testing::openAuthRequest(std::string_view(buffer, static_cast<size_t>(got)), testing::serviceKey());
      if (!request) continue;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      Action action = next < script_.size() ? script_[next++] : Action::silent;
      auto send = [&](int fd, const std::string& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
      };
      switch (action) {
        case Action::good:
          send(socket_.get(), testing::makeAuthReply(*request, goodPayload(), 0));
          break;
        case Action::corrupt:
          send(socket_.get(), testing::makeAuthReply(*request, goodPayload(), 0, true));
          break;
        case Action::silent:
          break;
        case Action::zeroKey:
          send(socket_.get(), testing::makeAuthReply(*request, goodPayload('\0'), 9));
          break;
        case Action::otherPortThenGood: {
          UniqueFd other = boundUDP();
          send(other.get(), testing::makeAuthReply(*request, goodPayload('\0'), 3));
          send(socket_.get(), testing::makeAuthReply(*request, goodPayload(), 0));
          break;
        }
        case Action::delayedUntilSignalled:
          while (!signalled && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          send(socket_.get(), testing::makeAuthReply(*request, goodPayload(), 0));
          break;
      }
    }
  }

  UniqueFd socket_ = boundUDP();
  std::uint16_t port_ = 0;
  std::vector<Action> script_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

using A = MockAuthServer::Action;

LoginReply replyFor(std::uint16_t port, ProvisioningServer& entry) {
  LoginReply reply;
  reply.sessionID = "00112233445566778899aabbccddeeff";
  reply.userID = "user-7";
  reply.rsaKeys = {{1, testing::serviceKey().spkiBase64}};
  entry.sid = 42;
  entry.name = "Loopback";
  entry.proto = ProvisioningServer::Proto::wireGuard;
  entry.ip = "127.0.0.1";
  entry.psk = "a1a2a3a4a5a6a7a8";
  entry.rsaKeyID = 1;
  entry.cipher = 1;
  entry.ports = {port};
  return reply;
}

ServerAuthError authError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ServerAuthError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return ServerAuthError::invalidParameters("none");
}

std::set<std::string> nonces(const std::vector<std::string>& requests) {
  std::set<std::string> out;
  for (const auto& r : requests) out.insert(r.substr(24, 8));
  return out;
}

TEST(ServerAuthClient, FourCorruptRepliesThenAGoodOne) {
  MockAuthServer mock({A::corrupt, A::corrupt, A::corrupt, A::corrupt, A::good});
  ProvisioningServer entry;
  auto reply = replyFor(mock.port(), entry);
  auto outcome = ServerAuthClient().authenticate(entry, reply, std::nullopt, std::nullopt, false);
  EXPECT_EQ(outcome.socket, -1);
  EXPECT_EQ(outcome.port, mock.port());
  EXPECT_EQ(outcome.host, "127.0.0.1");
  EXPECT_NE(outcome.config.find("Endpoint = 127.0.0.1:" + std::to_string(mock.port())), std::string::npos);
  EXPECT_NE(outcome.config.find("Cipher = aes128-gcm"), std::string::npos);
  auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(nonces(requests).size(), 5u);
  // What the server reads: sid, user and the psk's first six bytes.
  EXPECT_EQ(requests[0].substr(65, 4), std::string("\x00\x00\x00\x2a", 4));
  EXPECT_EQ(requests[0].substr(155, 6), std::string("\xa1\xa2\xa3\xa4\xa5\xa6"));
  EXPECT_EQ(requests[0].substr(167, 6), "user-7");
}

TEST(ServerAuthClient, FiveCorruptReplies) {
  MockAuthServer mock({A::corrupt, A::corrupt, A::corrupt, A::corrupt, A::corrupt});
  ProvisioningServer entry;
  auto reply = replyFor(mock.port(), entry);
  auto e = authError([&] { ServerAuthClient().authenticate(entry, reply, std::nullopt, std::nullopt, false); });
  EXPECT_EQ(e, ServerAuthError(ServerAuthError::Kind::corruptedReply));
  EXPECT_STREQ(e.what(), "Auth reply is corrupted");
}

TEST(ServerAuthClient, SilenceTimesOutAfterFiveAttempts) {
  MockAuthServer mock({});
  ProvisioningServer entry;
  auto reply = replyFor(mock.port(), entry);
  auto e = authError([&] { ServerAuthClient().authenticate(entry, reply, std::nullopt, std::nullopt, false); });
  EXPECT_EQ(e, ServerAuthError(ServerAuthError::Kind::timedOut));
  EXPECT_STREQ(e.what(), "Timed out waiting for auth reply");
  auto requests = mock.requests();
  EXPECT_EQ(requests.size(), 5u);
  EXPECT_EQ(nonces(requests).size(), 5u);
}

TEST(ServerAuthClient, AnswerFromAnotherPortIsIgnored) {
  MockAuthServer mock({A::otherPortThenGood});
  ProvisioningServer entry;
  auto reply = replyFor(mock.port(), entry);
  auto outcome = ServerAuthClient().authenticate(entry, reply, std::nullopt, std::nullopt, false);
  EXPECT_EQ(outcome.result.status, 0);
  EXPECT_EQ(mock.requests().size(), 1u);
}

TEST(ServerAuthClient, ZeroServerKeyIsARefusalAfterOneDatagram) {
  MockAuthServer mock({A::zeroKey});
  ProvisioningServer entry;
  auto reply = replyFor(mock.port(), entry);
  auto e = authError([&] { ServerAuthClient().authenticate(entry, reply, std::nullopt, std::nullopt, false); });
  EXPECT_EQ(e, ServerAuthError::rejected(9));
  EXPECT_EQ(mock.requests().size(), 1u);
}

TEST(ServerAuthClient, KeptSocketCarriesTheMark) {
  MockAuthServer mock({A::good});
  ProvisioningServer entry;
  auto reply = replyFor(mock.port(), entry);
  ServerAuthClient client;
  client.setSocketMark(0x5a17);
  ServerAuthOutcome outcome;
  try {
    outcome = client.authenticate(entry, reply, std::nullopt, std::string(32, '\x07'), true);
  } catch (const ServerAuthError& e) {
    if (e.kind() == ServerAuthError::Kind::socket && e.value() == EPERM) GTEST_SKIP() << "no CAP_NET_ADMIN";
    throw;
  }
  UniqueFd kept(outcome.socket);
  ASSERT_TRUE(kept);
  std::uint32_t mark = 0;
  socklen_t n = sizeof mark;
  ASSERT_EQ(::getsockopt(kept.get(), SOL_SOCKET, SO_MARK, &mark, &n), 0);
  EXPECT_EQ(mark, 0x5a17u);
  EXPECT_EQ(outcome.privateKey, std::string(32, '\x07'));
}

void onSignal(int) {}

TEST(ServerAuthClient, InterruptedWaitKeepsWaiting) {
  struct sigaction action {};
  action.sa_handler = onSignal;  // no SA_RESTART: poll returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  MockAuthServer mock({A::delayedUntilSignalled});
  ProvisioningServer entry;
  auto reply = replyFor(mock.port(), entry);
  pthread_t self = pthread_self();
  std::thread interrupter([&] {
    while (mock.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pthread_kill(self, SIGUSR2);
    mock.signalled = true;
  });
  auto outcome = ServerAuthClient().authenticate(entry, reply, std::nullopt, std::nullopt, false);
  interrupter.join();
  sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(outcome.result.status, 0);
  EXPECT_EQ(mock.requests().size(), 1u);
}

TEST(ServerAuthClient, RequestChecks) {
  ProvisioningServer entry;
  auto reply = replyFor(9, entry);
  struct Case {
    const char* message;
    std::function<void(ProvisioningServer&, LoginReply&)> change;
  };
  const Case cases[] = {
      {"not a decodable wg server", [](auto& s, auto&) { s.proto = ProvisioningServer::Proto::openWeb; }},
      {"not a decodable wg server", [](auto& s, auto&) { s.ip.reset(); }},
      {"reply lacks psk/sessionid/userid", [](auto& s, auto&) { s.psk.reset(); }},
      {"reply lacks psk/sessionid/userid", [](auto&, auto& r) { r.sessionID = "00112233445566778899aabbccddee"; }},
      {"reply lacks psk/sessionid/userid", [](auto&, auto& r) { r.userID.reset(); }},
      {"no rsa key for server", [](auto& s, auto&) { s.rsaKeyID = 2; }},
      {"bad host 10.0.0", [](auto& s, auto&) { s.ip = "10.0.0"; }},
  };
  for (const auto& c : cases) {
    auto s = entry;
    auto r = reply;
    c.change(s, r);
    EXPECT_EQ(authError([&] { ServerAuthClient().authenticate(s, r, 1, std::nullopt, false); }),
              ServerAuthError::invalidParameters(c.message));
  }
}

TEST(ServerAuthClient, PortsAndAuthData) {
  EXPECT_EQ(ServerAuthClient::pickPort({443, 80}), 443);
  for (const auto& ports : {std::vector<std::int64_t>{}, {0}, {70000}}) EXPECT_GE(ServerAuthClient::pickPort(ports), 1);
  EXPECT_EQ(ServerAuthClient::authDataBytes("#" + std::string(64, 'f')), std::string(32, '\xff'));
  EXPECT_EQ(ServerAuthClient::authDataBytes("QUJD"), "ABC");
  EXPECT_EQ(ServerAuthClient::authDataBytes("not either!"), "");
  EXPECT_EQ(ServerAuthClient::authDataBytes(std::nullopt), "");
}

}  // namespace
}  // namespace vindle::astrill
