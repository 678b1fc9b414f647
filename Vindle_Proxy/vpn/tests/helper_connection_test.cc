#include "vpn/helper/helper_connection.h"
#include "vpn/helper/helper_installation.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "control_server.h"
#include "support/json.h"

namespace vindle::vpn {
namespace {

using namespace std::chrono_literals;

// A helper that answers like vindleproxy-tunnel: "start" replies once the
// tunnel is up, "stop" replies first and then pushes "disconnected".
class FakeHelper final : public tunnel::ControlHandler {
 public:
  tunnel::ControlResult handle(const tunnel::ControlRequest& request) override {
    std::unique_lock lock(mutex);
    kinds.push_back(request.kind);
    requested.notify_all();
    if (request.kind == "start") {
      if (state == tunnel::TunnelState::connected) return tunnel::ControlResult::failure("the tunnel was already started");
      if (holdStart) released.wait(lock, [this] { return release; });  // a start that takes long
      startBody = request.body;
      state = tunnel::TunnelState::connected;
      return tunnel::ControlResult::success(tunnel::stateEventBody(state, std::nullopt));
    }
    if (request.kind == "stop") {
      state = tunnel::TunnelState::disconnected;
      return tunnel::ControlResult::success();
    }
    if (request.kind == "status") return tunnel::ControlResult::success(tunnel::stateEventBody(state, std::nullopt));
    if (request.kind == "stats") return tunnel::ControlResult::success(R"({"txBytes":1})");
    if (request.kind == "smartdns") return tunnel::ControlResult::success("ok");
    if (request.kind == "reload") {
      released.wait(lock, [this] { return release; });  // a stuck reload
      return tunnel::ControlResult::success("ok");
    }
    return tunnel::ControlResult::failure("no");
  }
  void unstick() {
    std::lock_guard lock(mutex);
    release = true;
    released.notify_all();
  }
  // Waits until a request of `kind` came in (the event follower's first
  // "status" says it listens for pushed states from then on).
  bool waitForRequest(const std::string& kind, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    return requested.wait_for(lock, limit, [&] { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); });
  }

  std::mutex mutex;
  std::condition_variable requested;
  std::condition_variable released;
  bool release = false;
  bool holdStart = false;
  std::vector<std::string> kinds;
  std::string startBody;
  tunnel::TunnelState state = tunnel::TunnelState::disconnected;
};

class HelperConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vindle-helper-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tunnel::ControlServerOptions options;
    options.socketPath = dir_ / "run" / "control.sock";
    options.lookUpDefaultGroup = false;
    server_ = std::make_unique<tunnel::ControlServer>(options, helper_, log_);
    ASSERT_FALSE(server_->start());
  }
  void TearDown() override {
    helper_.unstick();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  HelperConnectionOptions connectionOptions() const {
    HelperConnectionOptions options;
    options.socketPath = dir_ / "run" / "control.sock";
    options.messageTimeout = 300ms;
    options.reloadTimeout = 300ms;
    options.stopTimeout = 1s;  // the fake helper stays after a stop
    options.maxPendingMessages = 2;
    return options;
  }
  // Waits on the test thread for a completion posted to `main`.
  template <class T>
  static T await(std::future<T> future) {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  std::filesystem::path dir_;
  FakeHelper helper_;
  tunnel::NullTunnelLog log_;
  std::unique_ptr<tunnel::ControlServer> server_;
  SerialQueue main_{"test.main"};
};

// On quitting, a helper the program started is asked to end only while it
// carries no tunnel.
TEST_F(HelperConnectionTest, OnlyAnIdleHelperIsAskedToEnd) {
  const auto socket = dir_ / "run" / "control.sock";
  {
    std::lock_guard lock(helper_.mutex);
    helper_.state = tunnel::TunnelState::connected;
  }
  EXPECT_FALSE(stopIdleHelper(socket));
  {
    std::lock_guard lock(helper_.mutex);
    EXPECT_EQ(std::count(helper_.kinds.begin(), helper_.kinds.end(), "stop"), 0);
    helper_.state = tunnel::TunnelState::disconnected;
  }
  EXPECT_TRUE(stopIdleHelper(socket));
  {
    std::lock_guard lock(helper_.mutex);
    EXPECT_EQ(std::count(helper_.kinds.begin(), helper_.kinds.end(), "stop"), 1);
  }
  EXPECT_FALSE(stopIdleHelper(dir_ / "run" / "nobody.sock"));
}

TEST_F(HelperConnectionTest, StartStopAndPushedStates) {
  HelperTunnelConnection connection(main_, connectionOptions());
  std::atomic<int> changes{0};
  std::mutex changed;
  std::condition_variable statusChanged;
  connection.setStatusObserver([&] {
    std::lock_guard lock(changed);
    ++changes;
    statusChanged.notify_all();
  });
  std::promise<std::optional<TunnelError>> started;
  connection.startTunnel(Json{{"routingMode", "Config"}, {"appGroup", "group.com.tassowe.vindleproxy"}},
                         [&](std::optional<TunnelError> error) { started.set_value(error); });
  EXPECT_FALSE(await(started.get_future()));
  EXPECT_EQ(connection.status(), VPNStatus::connected);
  EXPECT_EQ(parseJSON(helper_.startBody)->at("routingMode"), "Config");

  // Pushed once the follower listens (a state pushed before that is what
  // its first "status" reads), and the helper's own state says the same, as
  // the real helper's does; waited for as an event, however loaded the
  // machine is.
  ASSERT_TRUE(helper_.waitForRequest("status"));
  {
    std::lock_guard lock(helper_.mutex);
    helper_.state = tunnel::TunnelState::reasserting;
  }
  server_->publishState(tunnel::TunnelState::reasserting);
  {
    // Woken by each change; the status is read again on every wake.
    std::unique_lock lock(changed);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (connection.status() != VPNStatus::reasserting && std::chrono::steady_clock::now() < deadline)
      statusChanged.wait_for(lock, 100ms);
  }
  EXPECT_EQ(connection.status(), VPNStatus::reasserting);

  connection.stopTunnel();
  connection.drain();
  EXPECT_EQ(connection.status(), VPNStatus::disconnected);
  EXPECT_GE(changes.load(), 3);
}

// The helper's service user cannot read the owner's credential file: the
// start carries the named server's secrets (its group members' and relay
// hops' too), and only those, with the local proxy's LAN password.
TEST_F(HelperConnectionTest, StartCarriesTheNamedServersSecret) {
  auto options = connectionOptions();
  const storage::CredentialItems stored = {
      {"proxy-server-password-0b5e9c1e-7d2a-4f4b-9a57-1c2d3e4f5a6b", "lab-secret"},
      {"proxy-server-secret-0b5e9c1e-7d2a-4f4b-9a57-1c2d3e4f5a6b-uuid", "lab-private-key"},
      {"proxy-server-secret-0b5e9c1e-7d2a-4f4b-9a57-1c2d3e4f5a6b-clientCertificate",
       "-----BEGIN PRIVATE KEY-----\nlab-client-key\n-----END PRIVATE KEY-----"},
      {"proxy-server-secret-0b5e9c1e-7d2a-4f4b-9a57-1c2d3e4f5a6b-members.1.password", "member-secret"},
      {"proxy-server-secret-0b5e9c1e-7d2a-4f4b-9a57-1c2d3e4f5a6b-members.0.option:token", "member-token"},
      {"proxy-server-password-11111111-2222-4333-8444-555555555555", "other-secret"},
      {"proxy-server-secret-11111111-2222-4333-8444-555555555555-members.0.password", "other-member-secret"},
      {"local-proxy-password", "lan-secret"},
  };
  std::vector<std::string> asked;
  options.readCredentials = [&](const std::string& prefix) {
    asked.push_back(prefix);
    storage::CredentialItems found;
    for (const auto& [item, value] : stored)
      if (item.starts_with(prefix)) found.emplace(item, value);
    return found;
  };
  HelperTunnelConnection connection(main_, options);
  std::promise<std::optional<TunnelError>> started;
  connection.startTunnel(Json{{"routingMode", "Config"}, {"serverId", "0B5E9C1E-7D2A-4F4B-9A57-1C2D3E4F5A6B"}},
                         [&](std::optional<TunnelError> error) { started.set_value(error); });
  EXPECT_FALSE(await(started.get_future()));
  auto body = parseJSON(helper_.startBody);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["credentials"], (Json{{"0B5E9C1E-7D2A-4F4B-9A57-1C2D3E4F5A6B", "lab-secret"},
                                           {"0B5E9C1E-7D2A-4F4B-9A57-1C2D3E4F5A6B:clientCertificate",
                                            "-----BEGIN PRIVATE KEY-----\nlab-client-key\n-----END PRIVATE KEY-----"},
                                           {"0B5E9C1E-7D2A-4F4B-9A57-1C2D3E4F5A6B:members.0.option:token",
                                            "member-token"},
                                           {"0B5E9C1E-7D2A-4F4B-9A57-1C2D3E4F5A6B:members.1.password",
                                            "member-secret"},
                                           {"0B5E9C1E-7D2A-4F4B-9A57-1C2D3E4F5A6B:uuid", "lab-private-key"},
                                           {"local-proxy-password", "lan-secret"}}));
  // Only the named server's items are read, and the local proxy's password.
  for (const auto& item : asked) {
    if (item == "local-proxy-password") continue;
    EXPECT_NE(item.find("0b5e9c1e-7d2a-4f4b-9a57-1c2d3e4f5a6b"), std::string::npos) << item;
  }
  EXPECT_EQ(asked.front(), "proxy-server-password-0b5e9c1e-7d2a-4f4b-9a57-1c2d3e4f5a6b");
  EXPECT_EQ(asked.back(), "local-proxy-password");
  // Local mode names no server and carries no secret.
  EXPECT_FALSE(parseJSON(startRequestBody(Json{{"routingMode", "Config"}}, options.readCredentials))
                   ->contains("credentials"));

  // A second start while the tunnel runs is "already connected", not a failure.
  std::promise<std::optional<TunnelError>> again;
  connection.startTunnel(Json::object(), [&](std::optional<TunnelError> error) { again.set_value(error); });
  EXPECT_FALSE(await(again.get_future()));
}

// A start is answered once the tunnel is up, which a large profile makes
// take tens of seconds: the connection waits for it beyond the bound the
// helper keeps for a start, and a start still running is neither reported
// as failed nor sent again meanwhile.
TEST_F(HelperConnectionTest, ASlowStartIsAwaitedBeyondTheHelpersOwnBound) {
  EXPECT_GT(HelperConnectionOptions{}.startTimeout, std::chrono::milliseconds(tunnel::kControlStartBound));
  {
    std::lock_guard lock(helper_.mutex);
    helper_.holdStart = true;
  }
  auto options = connectionOptions();
  ASSERT_EQ(options.startTimeout, HelperConnectionOptions{}.startTimeout);
  HelperTunnelConnection connection(main_, options);
  std::promise<std::optional<TunnelError>> started;
  connection.startTunnel(Json{{"routingMode", "Config"}}, [&](std::optional<TunnelError> error) { started.set_value(error); });
  ASSERT_TRUE(helper_.waitForRequest("start"));
  auto outcome = started.get_future();
  // Well past every other wait of the connection: still waiting.
  EXPECT_EQ(outcome.wait_for(10 * options.messageTimeout), std::future_status::timeout);
  helper_.unstick();
  EXPECT_FALSE(await(std::move(outcome)));
  EXPECT_EQ(connection.status(), VPNStatus::connected);
  std::lock_guard lock(helper_.mutex);
  EXPECT_EQ(std::count(helper_.kinds.begin(), helper_.kinds.end(), "start"), 1);
}

TEST_F(HelperConnectionTest, MessagesTimeOutAndDoNotPileUp) {
  HelperTunnelConnection connection(main_, connectionOptions());
  connection.drain();
  std::promise<std::optional<std::string>> stats;
  connection.sendProviderMessage("stats", [&](auto, auto reply) { stats.set_value(reply); });
  EXPECT_EQ(await(stats.get_future()), R"({"txBytes":1})");

  std::promise<std::optional<TunnelError>> first, second, third;
  connection.sendProviderMessage("reload", [&](auto error, auto) { first.set_value(error); });
  connection.sendProviderMessage("smartdns", [&](auto error, auto) { second.set_value(error); });
  // Two are waiting: the third fails at once instead of queueing.
  connection.sendProviderMessage("smartdns", [&](auto error, auto) { third.set_value(error); });
  auto busy = await(third.get_future());
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->code, TunnelErrorCode::timedOut);
  auto stuck = await(first.get_future());
  ASSERT_TRUE(stuck);
  EXPECT_EQ(stuck->code, TunnelErrorCode::timedOut);
  helper_.unstick();
  await(second.get_future());
}

TEST_F(HelperConnectionTest, NoHelperAndRefusedSender) {
  {
    auto options = connectionOptions();
    options.socketPath = dir_ / "absent.sock";
    HelperTunnelConnection connection(main_, options);
    std::promise<std::optional<TunnelError>> started;
    connection.startTunnel(Json::object(), [&](auto error) { started.set_value(error); });
    auto error = await(started.get_future());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, TunnelErrorCode::helperUnavailable);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "refusing another user needs root";
  // A process outside the helper's group: its start is refused as a block.
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms(0755));
  std::filesystem::permissions(dir_ / "run" / "control.sock", std::filesystem::perms(0666));
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::error_code error;
    auto client = tunnel::ControlClient::connect(dir_ / "run" / "control.sock", error);
    if (!client) ::_exit(4);
    auto reply = client->request("start", "{}", 2s, error);
    if (reply) ::_exit(5);
    ::_exit(HelperTunnelConnection::errorFor(error, "start").code == TunnelErrorCode::permissionDenied ? 0 : 6);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  std::lock_guard lock(helper_.mutex);
  EXPECT_EQ(std::count(helper_.kinds.begin(), helper_.kinds.end(), "start"), 0);
}

}  // namespace
}  // namespace vindle::vpn
