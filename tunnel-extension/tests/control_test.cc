#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control_protocol.h"
#include "control_server.h"
#include "recording_log.h"
#include "support/json.h"

namespace vindle::tunnel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RecordingLog;
using namespace std::chrono_literals;

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ControlProtocolTest, RoundTripsEveryType) {
  for (auto type : {ControlMessageType::request, ControlMessageType::reply, ControlMessageType::event}) {
    ControlMessage message{type, 0xA1B2C3D4, "stats", "{\"x\":\"ü\"}"};
    auto record = encodeControlMessage(message);
    ASSERT_EQ(record.size(), kControlHeaderSize + 5 + message.body.size());
    EXPECT_EQ(record[4], 0xA1);  // big-endian id
    auto decoded = decodeControlMessage(asText(record));
    ASSERT_TRUE(decoded.message) << decoded.error;
    EXPECT_EQ(*decoded.message, message);
  }
}

TEST(ControlProtocolTest, RefusesMessagesItCannotEncode) {
  EXPECT_TRUE(encodeControlMessage({ControlMessageType::request, 1, "", ""}).empty());
  EXPECT_TRUE(encodeControlMessage({ControlMessageType::request, 1, std::string(33, 'a'), ""}).empty());
  EXPECT_TRUE(encodeControlMessage({ControlMessageType::request, 1, "stats", std::string(kControlMaxMessage, 'x')})
                  .empty());
}

struct MalformedCase {
  const char* name;
  std::string record;
  const char* error;
};

class ControlDecodeTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ControlDecodeTest, RefusesWithReason) {
  auto decoded = decodeControlMessage(GetParam().record);
  EXPECT_FALSE(decoded.message);
  EXPECT_EQ(decoded.error, GetParam().error);
}

std::string header(std::uint8_t version, std::uint8_t type, std::uint8_t reserved, std::uint8_t kindLength) {
  return std::string{static_cast<char>(version), static_cast<char>(type), static_cast<char>(reserved), 0, 0, 0, 0, 7,
                     static_cast<char>(kindLength)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlDecodeTest,
    ::testing::Values(MalformedCase{"Empty", "", "too short"},
                      MalformedCase{"ShortHeader", std::string("\x01\x01\x00\x00", 4), "too short"},
                      MalformedCase{"Version2", header(2, 1, 0, 5) + "stats", "unsupported version"},
                      MalformedCase{"TypeZero", header(1, 0, 0, 5) + "stats", "unknown type"},
                      MalformedCase{"TypeFour", header(1, 4, 0, 5) + "stats", "unknown type"},
                      MalformedCase{"Reserved", header(1, 1, 1, 5) + "stats", "reserved bits set"},
                      MalformedCase{"ZeroKind", header(1, 1, 0, 0), "bad kind length"},
                      MalformedCase{"LongKind", header(1, 1, 0, 33) + std::string(33, 'a'), "bad kind length"},
                      MalformedCase{"TruncatedKind", header(1, 1, 0, 6) + "stats", "truncated kind"},
                      MalformedCase{"NulInKind", header(1, 1, 0, 5) + std::string("st\0ts", 5), "bad kind"},
                      MalformedCase{"HighByteKind", header(1, 1, 0, 5) + "st\xffts", "bad kind"},
                      MalformedCase{"BodyNotUTF8", header(1, 1, 0, 5) + "stats\xfe\xff", "body is not UTF-8"},
                      MalformedCase{"TooLarge", header(1, 1, 0, 5) + "stats" + std::string(kControlMaxMessage, 'x'),
                                    "too large"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ControlProtocolTest, NormalizesKinds) {
  EXPECT_EQ(normalizeControlKind(" STATS \n"), "stats");
  EXPECT_EQ(normalizeControlKind("Stats"), "stats");
  EXPECT_EQ(normalizeControlKind(" \r\n\t"), "");
  EXPECT_EQ(normalizeControlKind("\xff\xfe"), "");
}

TEST(ControlProtocolTest, StateEventBodies) {
  EXPECT_EQ(stateEventBody(TunnelState::connected, std::nullopt), "{\"state\":\"connected\"}");
  EXPECT_EQ(stateEventBody(TunnelState::disconnected, 3), "{\"state\":\"disconnected\",\"stopReason\":3}");
}

TEST(ControlProtocolTest, NotificationEventBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<NotificationEvent> read;
  };
  const std::string e(300, '\xc3');  // broken UTF-8 (each byte becomes U+FFFD)
  std::string accents = "x";  // then "é" from the second byte: byte 256 is inside one
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  const Case cases[] = {
      {"all four texts", R"({"script":"n.js","title":"T","subtitle":"S","body":"B"})",
       NotificationEvent{"n.js", "T", "S", "B"}},
      {"missing and mistyped fields are empty", R"({"title":"T","body":7})", NotificationEvent{"", "T", "", ""}},
      {"not an object", R"(["T"])", std::nullopt},
      {"not JSON", "T / S / B", std::nullopt},
      {"long texts are cut at a character",
       notificationEventBody({"n.js", accents, "", std::string(5000, 'b')}),
       NotificationEvent{"n.js", accents.substr(0, 255), "", std::string(1024, 'b')}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notificationFromEventBody(c.body), c.read) << c.name;
  }
  auto round = notificationFromEventBody(notificationEventBody({"n.js", "A\nB", "\"q\"", "<b>"}));
  EXPECT_EQ(round, (NotificationEvent{"n.js", "A\nB", "\"q\"", "<b>"}));
  std::vector<std::uint8_t> record = encodeControlMessage(
      {ControlMessageType::event, 0, "notification",
       notificationEventBody({std::string(500, 's'), e + e, e + e, std::string(20000, '\x01')})});
  EXPECT_FALSE(record.empty()) << "the longest texts still fit one record";
  EXPECT_LE(record.size(), kControlMaxMessage);
}

TEST(PeerCheckTest, RootOrGroupMember) {
  EXPECT_TRUE(isAuthorizedPeer({.uid = 0, .gid = 5}, std::nullopt));
  EXPECT_FALSE(isAuthorizedPeer({.uid = 1000, .gid = 1000}, std::nullopt));
  EXPECT_TRUE(isAuthorizedPeer({.uid = 1000, .gid = 990}, gid_t{990}));
  EXPECT_TRUE(isAuthorizedPeer({.uid = 1000, .gid = 1000, .groups = {27, 990}}, gid_t{990}));
  EXPECT_FALSE(isAuthorizedPeer({.uid = 1000, .gid = 1000, .groups = {27}}, gid_t{990}));
}

class FakeHandler final : public ControlHandler {
 public:
  ControlResult handle(const ControlRequest& request) override {
    std::lock_guard lock(mutex);
    kinds.push_back(request.kind);
    bodySizes.push_back(request.body.size());
    if (request.kind == "stats") {
      return ControlResult::success(
          "{\"txBytes\":0,\"rxBytes\":0,\"txSpeed\":0.0,\"rxSpeed\":0.0,\"activeConnections\":0}");
    }
    if (request.kind == "reload") return reloadWorks ? ControlResult::success() : ControlResult::failure("no config");
    return ControlResult::success();
  }
  std::mutex mutex;
  std::vector<std::string> kinds;
  std::vector<size_t> bodySizes;
  bool reloadWorks = true;
};

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vindle-control-XXXXXX";
    root_ = ::mkdtemp(pattern);
    options_.socketPath = root_ / "run" / "control.sock";
    options_.lookUpDefaultGroup = false;
    server_ = std::make_unique<ControlServer>(options_, handler_, log_);
    ASSERT_FALSE(server_->start());
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(root_);
  }
  ControlClient connect() {
    std::error_code error;
    auto client = ControlClient::connect(options_.socketPath, error);
    EXPECT_TRUE(client) << error.message();
    return std::move(*client);
  }

  std::filesystem::path root_;
  ControlServerOptions options_;
  FakeHandler handler_;
  RecordingLog log_;
  std::unique_ptr<ControlServer> server_;
};

TEST_F(ControlServerTest, SocketAndDirectoryArePrivate) {
  struct stat info {};
  ASSERT_EQ(::stat(options_.socketPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat(options_.socketPath.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
}

TEST_F(ControlServerTest, AnswersRequestsByKind) {
  auto client = connect();
  std::error_code error;
  auto stats = client.request(" Stats\n", "", 5s, error);
  ASSERT_TRUE(stats) << error.message();
  EXPECT_EQ(stats->kind, "ok");
  EXPECT_EQ(stats->body, "{\"txBytes\":0,\"rxBytes\":0,\"txSpeed\":0.0,\"rxSpeed\":0.0,\"activeConnections\":0}");

  auto reload = client.request("reload", "", 5s, error);
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->kind, "ok");
  handler_.reloadWorks = false;
  reload = client.request("reload", "", 5s, error);
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->kind, "error");  // never "ok" for a reload that failed
  EXPECT_EQ(reload->body, "no config");

  auto smartdns = client.request("smartdns", "", 5s, error);
  ASSERT_TRUE(smartdns);
  EXPECT_EQ(smartdns->kind, "ok");
  EXPECT_THAT(handler_.kinds, ElementsAre("stats", "reload", "reload", "smartdns"));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(ControlServerTest, UnknownKindGetsDistinctReplyAndOneLogLine) {
  auto client = connect();
  std::error_code error;
  auto reply = client.request("stat", "", 5s, error);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, "unsupported");
  EXPECT_EQ(reply->body, "stat");
  EXPECT_THAT(log_.lines(), ElementsAre(std::pair{std::string("Unsupported app message: stat"), TunnelLogLevel::error}));
  EXPECT_THAT(handler_.kinds, IsEmpty());
}

TEST_F(ControlServerTest, MalformedAndOversizedRecordsAreRefusedWithOneLineEach) {
  auto client = connect();
  std::error_code error;
  ASSERT_FALSE(client.sendRaw(header(9, 1, 0, 5) + "stats"));
  auto reply = client.receive(5s, error);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, "malformed");
  EXPECT_EQ(reply->id, 7u);
  EXPECT_EQ(reply->body, "unsupported version");

  ASSERT_FALSE(client.sendRaw(header(1, 1, 0, 2) + "  "));
  reply = client.receive(5s, error);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, "malformed");
  EXPECT_EQ(reply->body, "empty kind");

  ASSERT_FALSE(client.sendRaw(header(1, 1, 0, 5) + "stats" + std::string(kControlMaxMessage, 'x')));
  reply = client.receive(5s, error);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "too large");

  // The connection still works afterwards.
  auto stats = client.request("stats", "", 5s, error);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->kind, "ok");
  // One line for each broken record; the empty kind is not one.
  ASSERT_EQ(log_.lines().size(), 2u);
  EXPECT_THAT(log_.lines()[0].first, HasSubstr("malformed message from pid="));
  EXPECT_THAT(log_.lines()[0].first, HasSubstr("unsupported version"));
  EXPECT_THAT(log_.lines()[1].first, HasSubstr("too large"));
  EXPECT_THAT(handler_.kinds, ElementsAre("stats"));
}

// A start request carries the server's secrets, a client certificate chain
// among them: a record as long as the limit must pass the socket whole.
TEST_F(ControlServerTest, ARequestAsLongAsTheLimitArrivesWhole) {
  auto client = connect();
  std::error_code error;
  const std::string body(kControlMaxMessage - kControlHeaderSize - 6, 'c');
  auto reply = client.request("reload", body, 5s, error);
  ASSERT_TRUE(reply) << error.message();
  EXPECT_EQ(reply->kind, "ok");
  EXPECT_THAT(handler_.bodySizes, ElementsAre(body.size()));
  EXPECT_GE(kControlMaxMessage, size_t{128} * 1024) << "room for a PKCS#12 chain beside the rest of a start";
}

TEST_F(ControlServerTest, StateEventsReachEveryClientBesideReplies) {
  auto first = connect();
  auto second = connect();
  std::error_code error;
  ASSERT_TRUE(first.request("status", "", 5s, error));  // both are registered once this is answered
  ASSERT_TRUE(second.request("status", "", 5s, error));
  server_->publishState(TunnelState::connected);
  server_->publishState(TunnelState::disconnected, 1);
  auto reply = first.request("stats", "", 5s, error);  // events ahead of the reply are kept
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, "ok");
  for (auto* client : {&first, &second}) {
    auto event = client->nextEvent(5s, error);
    ASSERT_TRUE(event) << error.message();
    EXPECT_EQ(event->kind, "state");
    EXPECT_EQ(event->body, "{\"state\":\"connected\"}");
    event = client->nextEvent(5s, error);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->body, "{\"state\":\"disconnected\",\"stopReason\":1}");
  }
}

// Silent connections can neither hold the socket forever nor lock out a
// newcomer when every place is taken.
// A helper starting while the previous one is still leaving takes the
// socket over; the leaving one's stop must not remove its successor's.
TEST_F(ControlServerTest, StopLeavesASuccessorsSocketInPlace) {
  FakeHandler handler;
  RecordingLog log;
  ControlServer successor(options_, handler, log);
  ASSERT_FALSE(successor.start());
  server_->stop();
  std::error_code error;
  auto client = ControlClient::connect(options_.socketPath, error);
  ASSERT_TRUE(client) << error.message();
  auto status = client->request("status", "", 5s, error);
  ASSERT_TRUE(status) << error.message();
  EXPECT_EQ(status->kind, "ok");
  successor.stop();
  EXPECT_FALSE(std::filesystem::exists(options_.socketPath));  // its own it removes
}

TEST(ControlServerLimits, IdleClientsAreDroppedAndTheIdlestMakesRoom) {
  char pattern[] = "/tmp/vindle-control-XXXXXX";
  std::filesystem::path root = ::mkdtemp(pattern);
  ControlServerOptions options;
  options.socketPath = root / "run" / "control.sock";
  options.lookUpDefaultGroup = false;
  options.maxClients = 2;
  options.idleTimeout = 1500ms;
  FakeHandler handler;
  RecordingLog log;
  ControlServer server(options, handler, log);
  ASSERT_FALSE(server.start());
  std::error_code error;
  auto first = ControlClient::connect(options.socketPath, error);
  auto second = ControlClient::connect(options.socketPath, error);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(second->request("status", "", 5s, error)) << error.message();  // `first` is the idlest now
  // Both places taken: a newcomer is still served, in place of `first`.
  auto third = ControlClient::connect(options.socketPath, error);
  ASSERT_TRUE(third);
  auto answered = third->request("stats", "", 5s, error);
  ASSERT_TRUE(answered) << error.message();
  EXPECT_EQ(answered->kind, "ok");
  EXPECT_FALSE(first->request("stats", "", 2s, error));
  // Past the time-out the silent ones are gone too (each on its own clock:
  // a request now could still reach `third` before its time is up).
  for (auto* silent : {&second, &third}) {
    EXPECT_FALSE((*silent)->nextEvent(5s, error));
    EXPECT_NE(error, std::errc::timed_out);
  }
  EXPECT_FALSE(log.matching("Control: idle client").empty());
  server.stop();
  std::filesystem::remove_all(root);
}

TEST_F(ControlServerTest, PeerOutsideGroupIsRefusedEvenWhenSocketIsReachable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Open the path up as a misconfigured system might, so only the sender check stands.
  ::chmod(root_.c_str(), 0755);
  ::chmod(options_.socketPath.parent_path().c_str(), 0755);
  ::chmod(options_.socketPath.c_str(), 0666);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    std::error_code error;
    auto client = ControlClient::connect(options_.socketPath, error);
    if (!client) ::_exit(11);
    auto reply = client->request("stats", "", 5s, error);
    ::_exit(reply ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(log_.matching("Control: refused peer uid=65534"), ::testing::SizeIs(1));
  EXPECT_THAT(handler_.kinds, IsEmpty());
}

}  // namespace
}  // namespace vindle::tunnel
