// Receiver and sender services over loopback, found through the fake
// discovery; a raw client speaks the wire where a sender could not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "nearby/nearby_transfer_service.h"
#include "nearby/nearby_wire.h"
#include "nearby/pin_channel.h"
#include "testing/loopback.h"
#include "testing/fake_clock.h"
#include "testing/fake_nearby_discovery.h"
#include "testing/manual_executor.h"

namespace {

using namespace vindle::nearby;
using Kind = NearbyPhase::Kind;
using Failure = NearbyPhase::Failure;
using vindle::ProxyServer;

ProxyServer server(std::string name, std::string password) {
  ProxyServer s;
  s.id = vindle::Uuid::random();
  s.name = std::move(name);
  s.host = "198.51.100.7";
  s.port = 8388;
  s.password = std::move(password);
  s.method = "chacha20-ietf-poly1305";
  return s;
}

// Fixed PINs, one per startReceiving or renewal, then the last one again.
std::function<std::string()> pins(std::vector<std::string> list) {
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(list), 0);
  return [state] {
    auto& [all, next] = *state;
    return all[std::min(next++, all.size() - 1)];
  };
}

class NearbyTransfer : public ::testing::Test {
 protected:
  // Runs the main thread's tasks until `done` holds (a minute at most).
  bool pumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      main.runPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Runs `work` (blocking socket I/O) on a thread of its own while the main
  // thread's tasks keep running here.
  template <class F>
  auto whilePumping(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    pumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
  }

  // Delays after wrong PINs run on the fake clock unless `realClock`.
  std::unique_ptr<NearbyTransferService> makeService(std::vector<std::string> pinList = {}, bool realClock = false) {
    NearbyServiceOptions options;
    options.listenAddress = "127.0.0.1";
    if (!realClock) options.clock = &clock;
    if (!pinList.empty()) options.pinSource = pins(std::move(pinList));
    auto discovery = std::make_unique<vindle::testing::FakeNearbyDiscovery>(network);
    auto service = std::make_unique<NearbyTransferService>(main, *discovery, std::move(options));
    discoveries.push_back(std::move(discovery));
    return service;
  }

  // A receiver that keeps what it is handed, and a sender that has found it.
  void startPair(std::vector<std::string> pinList = {}) {
    receiver = makeService(std::move(pinList));
    receiver->setDeviceNameOverride("Study desk");
    receiver->setOnReceive([this](std::vector<ProxyServer> servers) { received.push_back(std::move(servers)); });
    receiver->startReceiving();
    ASSERT_EQ(receiver->phase(), NearbyPhase::of(Kind::advertising));
    sender = makeService();
    sender->startBrowsing();
    ASSERT_TRUE(pumpUntil([&] { return sender->peers().size() == 1; }));
    ASSERT_EQ(sender->peers()[0].name, "Study desk");
  }

  void sendAndWait(std::vector<ProxyServer> servers, const std::string& pin) {
    sender->send(std::move(servers), sender->peers()[0], pin);
    auto settled = [](const NearbyPhase& p) { return p.kind == Kind::done || p.kind == Kind::failed; };
    ASSERT_TRUE(pumpUntil([&] { return settled(sender->phase()) && settled(receiver->phase()); }));
  }

  vindle::testing::FakeClock clock;
  vindle::testing::ManualExecutor main{clock};
  vindle::testing::FakeNearbyNetwork network;
  std::vector<std::unique_ptr<vindle::testing::FakeNearbyDiscovery>> discoveries;
  std::unique_ptr<NearbyTransferService> receiver;
  std::unique_ptr<NearbyTransferService> sender;
  std::vector<std::vector<ProxyServer>> received;

  void TearDown() override {
    sender.reset();
    receiver.reset();
  }
};

TEST_F(NearbyTransfer, RightPinHandsOverTheServersAndBothSidesCountThem) {
  startPair();
  sendAndWait({server("Tokyo", "pw-one"), server("Oslo", "pw-two")}, receiver->pin());
  EXPECT_EQ(sender->phase(), NearbyPhase::done(2));
  EXPECT_EQ(receiver->phase(), NearbyPhase::done(2));
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].size(), 2u);
  EXPECT_EQ(received[0][0].name, "Tokyo");
  EXPECT_EQ(received[0][1].password, "pw-two");

  // stop keeps done; the receiver stays published with the same PIN.
  std::string pin = receiver->pin();
  sender->stop();
  EXPECT_EQ(sender->phase(), NearbyPhase::done(2));
  sender->startBrowsing();
  ASSERT_TRUE(pumpUntil([&] { return sender->peers().size() == 1; }));
  sendAndWait({}, pin);
  EXPECT_EQ(sender->phase(), NearbyPhase::done(0)) << "an empty list is accepted";
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(NearbyTransfer, WrongPinIsRefusedAndARetryOnANewConnectionWorks) {
  startPair({"000042"});
  EXPECT_EQ(receiver->pin(), "000042");
  sendAndWait({server("Tokyo", "pw")}, "42");
  EXPECT_EQ(sender->phase(), NearbyPhase::failed(Failure::rejected, "Incorrect PIN"));
  EXPECT_EQ(receiver->phase(), NearbyPhase::failed(Failure::pinMismatch));
  EXPECT_TRUE(received.empty());

  main.advance(std::chrono::seconds(1));  // the wait after one wrong PIN
  sendAndWait({server("Tokyo", "pw")}, "000042");
  EXPECT_EQ(sender->phase(), NearbyPhase::done(1));
  EXPECT_EQ(receiver->phase(), NearbyPhase::done(1));

  receiver->stop();
  EXPECT_EQ(receiver->phase(), NearbyPhase::done(1));
}

TEST_F(NearbyTransfer, FiveWrongPinsDrawANewPin) {
  startPair({"111111", "222222"});
  for (int attempt = 1; attempt <= 5; ++attempt) {
    main.advance(std::chrono::minutes(1));  // past the wait after wrong PINs
    sendAndWait({}, "999999");
    EXPECT_EQ(sender->phase(), NearbyPhase::failed(Failure::rejected, "Incorrect PIN"));
    EXPECT_EQ(receiver->pin(), attempt < 5 ? "111111" : "222222") << attempt;
  }
  main.advance(std::chrono::minutes(1));
  sendAndWait({}, "111111");
  EXPECT_EQ(sender->phase(), NearbyPhase::failed(Failure::rejected, "Incorrect PIN")) << "the old PIN is gone";
  main.advance(std::chrono::minutes(1));
  sendAndWait({}, "222222");
  EXPECT_EQ(sender->phase(), NearbyPhase::done(0));
}

TEST_F(NearbyTransfer, UnansweredSendFailsWithTheSystemsError) {
  sender = makeService();
  sender->send({}, NearbyPeer{"x", "Gone", {"127.0.0.1", vindle::testing::unusedLoopbackPort()}}, "123456");
  ASSERT_TRUE(pumpUntil([&] { return sender->phase().kind == Kind::failed; }));
  EXPECT_EQ(sender->phase().failure, Failure::network);
  EXPECT_FALSE(sender->phase().detail.empty());
  sender->stop();
  EXPECT_EQ(sender->phase(), NearbyPhase::of(Kind::idle));
}

// A client that speaks the wire by hand on a blocking socket.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(vindle::testing::connectLoopback(port).release()) {
    connected_ = fd_ >= 0;
    limitReads();
  }
  // Connects to 127.0.0.1 from another loopback address.
  RawClient(std::uint16_t port, const char* source) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to = vindle::testing::loopbackAddress(port);
    connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    limitReads();
  }
  void limitReads() {
    timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Writes in pieces so the reader sees the body arrive in many reads.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), 7000), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::optional<std::string> readFrame() {
    FrameReader reader;
    char buffer[4096];
    while (reader.state() == FrameReader::State::header || reader.state() == FrameReader::State::body) {
      auto n = ::recv(fd_, buffer, std::min(sizeof buffer, reader.wanted()), 0);
      if (n <= 0) return std::nullopt;
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (reader.state() != FrameReader::State::done) return std::nullopt;
    return reader.takeBody();
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::optional<NearbyAck> openedAck(const PinChannel& channel, const std::string& body) {
  auto plain = channel.open(body);
  return plain ? decodeAck(*plain) : std::nullopt;
}

TEST_F(NearbyTransfer, BadLengthsAreMalformedAndTheLargestIsReadWhole) {
  receiver = makeService({"123456"});
  receiver->setOnReceive([this](std::vector<ProxyServer> servers) { received.push_back(std::move(servers)); });
  receiver->startReceiving();
  const auto malformed = NearbyAck::refused(kMalformedPayloadMessage);

  struct Case {
    const char* name;
    bool afterKeyExchange;
    std::uint32_t length;
  } cases[] = {
      {"empty first frame", false, 0},
      {"first frame over the cap", false, kMaxBodyLength + 1},
      {"empty payload frame", true, 0},
      {"payload frame over the cap", true, kMaxBodyLength + 1},
  };
  for (const auto& c : cases) {
    auto ack = whilePumping([&, port = receiver->listeningPort()]() -> std::optional<std::string> {
      RawClient client(port);
      if (!client.connected()) return std::nullopt;
      if (c.afterKeyExchange) {
        PinChannel channel(PinChannel::Role::sender, "123456");
        client.write(encodeFrame(channel.ownMessage()));
        auto reply = client.readFrame();
        if (!reply || !channel.accept(*reply)) return std::nullopt;
      }
      client.write(header(c.length));
      return client.readFrame();
    });
    ASSERT_TRUE(ack) << c.name;
    EXPECT_EQ(decodeAck(*ack), malformed) << c.name << ": refusals of unread frames come in the clear";
    ASSERT_TRUE(pumpUntil([&] { return receiver->phase().kind == Kind::failed; })) << c.name;
    EXPECT_EQ(receiver->phase(), NearbyPhase::failed(Failure::malformedData)) << c.name;
    receiver->startReceiving();  // back to advertising for the next row
  }

  // A payload whose sealed frame is exactly the largest body allowed.
  NearbyPayload payload{"123456", "raw", {server("", "pw")}};
  const std::size_t overhead = 16;  // the seal's tag
  std::size_t plainLength = encodePayload(payload).size();
  payload.servers[0].name.assign(kMaxBodyLength - overhead - plainLength, 'n');
  auto ack = whilePumping([&, port = receiver->listeningPort()]() -> std::optional<NearbyAck> {
    PinChannel channel(PinChannel::Role::sender, "123456");
    RawClient client(port);
    client.write(encodeFrame(channel.ownMessage()));
    auto reply = client.readFrame();
    if (!reply || !channel.accept(*reply)) return std::nullopt;
    auto sealed = channel.seal(encodePayload(payload));
    if (!sealed || sealed->size() != kMaxBodyLength) return std::nullopt;
    client.write(encodeFrame(*sealed));
    auto answer = client.readFrame();
    return answer ? openedAck(channel, *answer) : std::nullopt;
  });
  EXPECT_EQ(ack, NearbyAck::accepted(1));
  ASSERT_TRUE(pumpUntil([&] { return receiver->phase().kind == Kind::done; }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0][0].name.size(), payload.servers[0].name.size());
}

// One PIN guess as a sender makes it: the receiver's answer, opened or in
// the clear; nullopt when nothing answered (no listener, a dropped line).
std::optional<NearbyAck> guessPin(std::uint16_t port, const char* source, const std::string& pin) {
  RawClient client(port, source);
  if (!client.connected()) return std::nullopt;
  PinChannel channel(PinChannel::Role::sender, pin);
  client.write(encodeFrame(channel.ownMessage()));
  auto reply = client.readFrame();
  if (!reply) return std::nullopt;
  if (!channel.accept(*reply)) return decodeAck(*reply);
  client.write(encodeFrame(*channel.seal(encodePayload({pin, "guesser", {server("Planted", "pw")}}))));
  auto answer = client.readFrame();
  if (!answer) return std::nullopt;
  if (auto opened = openedAck(channel, *answer)) return opened;
  return decodeAck(*answer);
}

TEST_F(NearbyTransfer, GuessingWaitsPerAddressAndTheSessionStopsAfterTenWrongPins) {
  receiver = makeService({"000042"});
  receiver->setOnReceive([this](std::vector<ProxyServer> servers) { received.push_back(std::move(servers)); });
  receiver->startReceiving();
  const std::uint16_t port = receiver->listeningPort();
  const auto wrong = NearbyAck::refused(kIncorrectPinMessage);
  const auto held = NearbyAck::refused(kTooManyAttemptsMessage);

  struct Row {
    const char* name;
    std::chrono::milliseconds advance;
    const char* source;
    NearbyAck answer;
  } rows[] = {
      {"first guess is heard", std::chrono::milliseconds(0), "127.0.0.1", wrong},
      {"the same address at once waits", std::chrono::milliseconds(0), "127.0.0.1", held},
      {"still inside its second", std::chrono::milliseconds(999), "127.0.0.1", held},
      {"heard again after a second", std::chrono::milliseconds(1), "127.0.0.1", wrong},
      {"another address is heard", std::chrono::milliseconds(0), "127.0.0.2", wrong},
      {"the wait doubled to two seconds", std::chrono::milliseconds(1999), "127.0.0.1", held},
      {"heard after two seconds", std::chrono::milliseconds(1), "127.0.0.1", wrong},
  };
  for (const auto& row : rows) {
    main.advance(row.advance);
    auto answer = whilePumping([&] { return guessPin(port, row.source, "123456"); });
    EXPECT_EQ(answer, row.answer) << row.name;
  }
  EXPECT_EQ(receiver->phase(), NearbyPhase::failed(Failure::pinMismatch));

  // Four wrong PINs so far; six more from fresh addresses end the session.
  for (int n = 5; n <= 10; ++n) {
    std::string source = "127.0.1." + std::to_string(n);
    auto answer = whilePumping([&] { return guessPin(port, source.c_str(), "654321"); });
    EXPECT_EQ(answer, wrong) << "guess " << n;
  }
  ASSERT_TRUE(pumpUntil([&] { return receiver->phase().failure == Failure::tooManyAttempts; }));
  EXPECT_EQ(receiver->phase(), NearbyPhase::failed(Failure::tooManyAttempts));
  EXPECT_EQ(receiver->listeningPort(), 0);

  main.advance(std::chrono::hours(1));
  auto late = whilePumping([&] { return guessPin(port, "127.0.2.1", "000042"); });
  EXPECT_EQ(late, std::nullopt) << "even the right PIN finds no listener";
  EXPECT_TRUE(received.empty()) << "no guess stored a server";

  // Receiving again is a new session with a fresh count.
  receiver->startReceiving();
  auto fresh = whilePumping([&, p = receiver->listeningPort()] { return guessPin(p, "127.0.0.1", "000042"); });
  EXPECT_EQ(fresh, NearbyAck::accepted(1));
}

// A client guessing as fast as it can against the real delays and limit:
// first from one address, then from a new address for every guess.
TEST_F(NearbyTransfer, GuessingAtFullSpeedWithTheRealDefaults) {
  receiver = makeService({}, true);
  receiver->setOnReceive([this](std::vector<ProxyServer> servers) { received.push_back(std::move(servers)); });
  receiver->startReceiving();
  const std::uint16_t port = receiver->listeningPort();
  ASSERT_NE(receiver->pin(), "000000");

  struct Tally {
    int attempts = 0;
    int heard = 0;
    double seconds = 0;
  };
  auto hammer = [&](std::chrono::milliseconds span, bool newAddressEachTime) {
    return whilePumping([&, span, newAddressEachTime] {
      Tally t;
      auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < span) {
        std::string source = newAddressEachTime ? "127.0.3." + std::to_string(1 + t.attempts % 250) : "127.0.0.1";
        auto answer = guessPin(port, source.c_str(), "000000");
        ++t.attempts;
        if (answer == NearbyAck::refused(kIncorrectPinMessage)) ++t.heard;
        if (!answer && newAddressEachTime) break;  // the receiver stopped
      }
      t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return t;
    });
  };

  // Waits of 1 s and 2 s: within 2.5 s one address is heard twice at most.
  Tally one = hammer(std::chrono::milliseconds(2500), false);
  EXPECT_GE(one.heard, 1);
  EXPECT_LE(one.heard, 2);
  Tally many = hammer(std::chrono::seconds(30), true);
  EXPECT_EQ(one.heard + many.heard, 10) << "the session's limit, however many addresses";
  ASSERT_TRUE(pumpUntil([&] { return receiver->phase().failure == Failure::tooManyAttempts; }));
  EXPECT_TRUE(received.empty());
  std::printf("one address: %d attempts in %.2f s (%.0f/s), %d guesses heard\n", one.attempts, one.seconds,
              one.attempts / one.seconds, one.heard);
  std::printf("new address each time: %d attempts in %.2f s, %d guesses heard, then the receiver stopped\n",
              many.attempts, many.seconds, many.heard);
}

TEST_F(NearbyTransfer, SealedJunkThatOpensIsMalformedAndSealedRefusal) {
  receiver = makeService({"123456"});
  receiver->startReceiving();
  auto ack = whilePumping([port = receiver->listeningPort()]() -> std::optional<NearbyAck> {
    PinChannel channel(PinChannel::Role::sender, "123456");
    RawClient client(port);
    client.write(encodeFrame(channel.ownMessage()));
    auto reply = client.readFrame();
    if (!reply || !channel.accept(*reply)) return std::nullopt;
    client.write(encodeFrame(*channel.seal("{\"pin\":\"123456\"}")));
    auto answer = client.readFrame();
    return answer ? openedAck(channel, *answer) : std::nullopt;
  });
  EXPECT_EQ(ack, NearbyAck::refused(kMalformedPayloadMessage)) << "sealed: the payload opened";
  ASSERT_TRUE(pumpUntil([&] { return receiver->phase().kind == Kind::failed; }));
  EXPECT_EQ(receiver->phase(), NearbyPhase::failed(Failure::malformedData));
}

// Run by nearby_capture.sh inside a network namespace of its own while
// tcpdump records loopback; elsewhere it is skipped.
TEST_F(NearbyTransfer, CapturedExchange) {
  if (!std::getenv("VINDLE_NEARBY_CAPTURE")) GTEST_SKIP() << "run by nearby_capture.sh";
  startPair({"271828"});
  sendAndWait({server("Capture", "hunter2-secret-password")}, "271828");
  EXPECT_EQ(sender->phase(), NearbyPhase::done(1));
}

}  // namespace
