#pragma once

// Fakes of the controller's services: the helper connection, activation,
// web requests, rule lists, provider session and log.

#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/config_repository.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "storage/tests/storage_fixture.h"
#include "testing/fake_clock.h"
#include "testing/manual_executor.h"
#include "vpn/controller/vpn_controller.h"

namespace vindle::vpn::testing {

class FakeConnection final : public TunnelConnection {
 public:
  explicit FakeConnection(Executor& main) : main_(main) {}

  VPNStatus status() const override { return status_; }
  void startTunnel(const Json& options, StartCompletion completion) override {
    starts.push_back(options);
    if (startError) {
      main_.post([completion, e = *startError] { completion(e); });
      return;
    }
    setStatus(VPNStatus::connecting);
    main_.post([this, completion] {
      if (connectOnStart) setStatus(VPNStatus::connected);
      completion(std::nullopt);
    });
  }
  void stopTunnel() override {
    ++stops;
    if (status_ != VPNStatus::disconnected) setStatus(VPNStatus::disconnected);
  }
  void sendProviderMessage(std::string_view message, MessageCompletion completion) override {
    messages.emplace_back(message);
    if (!completion) return;
    auto it = replies.find(std::string(message));
    std::optional<std::string> reply = it == replies.end() ? std::nullopt : it->second;
    main_.post([completion, reply] { completion(std::nullopt, reply); });
  }
  void setStatusObserver(std::function<void()> observer) override { observer_ = std::move(observer); }
  // What a change pushed on the connection's thread calls: taken under the
  // connection's lock, called after it, when its owner may be gone.
  std::function<void()> observer() const { return observer_; }

  void setStatus(VPNStatus status) {
    status_ = status;
    if (observer_) observer_();
  }

  std::vector<Json> starts;
  int stops = 0;
  std::vector<std::string> messages;
  std::map<std::string, std::optional<std::string>> replies;
  std::optional<TunnelError> startError;
  bool connectOnStart = true;

 private:
  Executor& main_;
  VPNStatus status_ = VPNStatus::disconnected;
  std::function<void()> observer_;
};

class FakeActivation final : public ActivationBackend {
 public:
  bool locationAccepted() override { return accepted; }
  ActivationOutcome activate() override {
    ++activations;
    return outcome;
  }
  ActivationOutcome deactivate() override { return {}; }
  bool openSettings() override { return true; }

  bool accepted = true;
  ActivationOutcome outcome;
  int activations = 0;
};

// Answers by URL; a URL without an answer never completes (silence).
class FakeWeb final : public WebClient {
 public:
  void fetch(net::HttpRequest request, std::shared_ptr<std::atomic<bool>> cancel,
             std::function<void(net::HttpResult)> done) override {
    requests.push_back(request);
    cancels.push_back(std::move(cancel));
    auto it = answers.find(request.url);
    if (it == answers.end()) {
      silent.push_back(std::move(done));
      return;
    }
    done(it->second);
  }
  static net::HttpResult status(int code, std::string body = {}) {
    return {net::HttpResponse{code, {}, std::move(body)}, std::nullopt};
  }
  static net::HttpResult error(net::HttpErrorCode code, std::string message) {
    return {std::nullopt, net::HttpError{code, std::move(message)}};
  }

  std::map<std::string, net::HttpResult> answers;
  std::vector<net::HttpRequest> requests;
  std::vector<std::function<void(net::HttpResult)>> silent;
  std::vector<std::shared_ptr<std::atomic<bool>>> cancels;  // what each fetch was given
};

class FakeRuleSets final : public RuleSetResolver {
 public:
  void refreshRegionalRules(std::function<void(std::optional<std::string>)> done) override {
    ++regional;
    done(std::string("offline"));
  }
  void refreshRuleSets(std::vector<std::string> urls, std::function<void()> done) override {
    ruleSets.push_back(std::move(urls));
    if (holdRuleSets) {
      held.push_back(std::move(done));
      return;
    }
    done();
  }
  void refreshDomainSets(std::vector<std::string> urls, std::function<void()> done) override {
    domainSets.push_back(std::move(urls));
    done();
  }
  int regional = 0;
  std::vector<std::vector<std::string>> ruleSets, domainSets;
  bool holdRuleSets = false;  // a slow download: the completions wait in `held`
  std::vector<std::function<void()>> held;
};

class FakeProviderSession final : public ProviderSession {
 public:
  void reauthenticate(const ProxyServer& server, bool force, Date, std::function<void(Result)> done) override {
    calls.push_back(force);
    if (failWith) {
      done(*failWith);
    } else {
      done(server);
    }
  }
  std::optional<std::string> failWith;
  std::vector<bool> calls;
};

class FakeNotifications final : public NotificationAuthorization {
 public:
  Status status() override { return current; }
  void request(std::function<void(bool)> done) override {
    ++requests;
    done(true);
  }
  Status current = Status::notDetermined;
  int requests = 0;
};

class RecordingVPNLog final : public VPNLog {
 public:
  void log(Level level, std::string_view category, std::string_view message) override {
    lines.push_back({level, std::string(category), std::string(message)});
  }
  struct Line {
    Level level;
    std::string category;
    std::string message;
  };
  size_t count(std::string_view message) const {
    size_t n = 0;
    for (const auto& line : lines) n += line.message == message;
    return n;
  }
  bool contains(std::string_view part) const {
    for (const auto& line : lines) {
      if (line.message.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<Line> lines;
};

// The controller over fakes, a temporary store and a manual main loop.
class ControllerTest : public storage::testing::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = std::make_unique<storage::AppGroupStore>("group.test", std::nullopt, suiteFile());
    servers = std::make_unique<storage::ServerRepository>(*store, keychain, &main, clock);
    configs = std::make_unique<storage::ConfigRepository>(*store, clock);
    preferences = std::make_unique<StoredTunnelPreferences>(*store);
  }
  void TearDown() override {
    controller.reset();
    extension.reset();
    configs.reset();
    servers.reset();
    store.reset();
    StorageTest::TearDown();
  }

  VPNController& make(VPNControllerOptions options = {}) {
    make_without_pump(std::move(options));
    pump();
    return *controller;
  }
  // The controller with its start-up work still queued.
  VPNController& make_without_pump(VPNControllerOptions options = {}) {
    extension = std::make_unique<SystemExtensionManager>(main, worker, activation);
    controller = std::make_unique<VPNController>(
        VPNControllerServices{main, clock, *store, *servers, *configs, *preferences, connection, *extension, ruleSets,
                              web, provider, notifications, defaults, log},
        std::move(options));
    return *controller;
  }

  // Runs the main loop and the activation worker until both are idle.
  void pump() {
    while (worker.runPending() + main.runPending() > 0) {
    }
  }
  // The tunnel goes through `statuses` in turn, the loops run after each.
  void passThrough(std::initializer_list<VPNStatus> statuses) {
    for (VPNStatus status : statuses) {
      connection.setStatus(status);
      pump();
    }
  }
  // Moves the fake clock, running what falls due on both executors.
  void advance(std::chrono::milliseconds d) {
    pump();
    main.advance(d);
    pump();
  }

  ProxyServer addDefaultServer(std::string name = "Tokyo", std::optional<std::string> providerRef = std::nullopt) {
    ProxyServer server;
    server.id = Uuid::random();
    server.type = ProxyProtocol::shadowsocks;
    server.name = std::move(name);
    server.host = "203.0.113.9";
    server.port = 8388;
    server.password = "pw";
    server.providerRef = std::move(providerRef);
    servers->addServer(server);
    servers->setDefaultServerID(server.id);
    return server;
  }

  vindle::testing::FakeClock clock;
  vindle::testing::ManualExecutor main{clock};
  vindle::testing::ManualExecutor worker{clock};
  storage::KeychainStore keychain{"com.tassowe.vindleproxy", std::nullopt};
  std::unique_ptr<storage::AppGroupStore> store;
  std::unique_ptr<storage::ServerRepository> servers;
  std::unique_ptr<storage::ConfigRepository> configs;
  std::unique_ptr<StoredTunnelPreferences> preferences;
  FakeConnection connection{main};
  FakeActivation activation;
  std::unique_ptr<SystemExtensionManager> extension;
  FakeRuleSets ruleSets;
  FakeWeb web;
  FakeProviderSession provider;
  FakeNotifications notifications;
  MemoryInterfaceDefaults defaults;
  RecordingVPNLog log;
  std::unique_ptr<VPNController> controller;
};

}  // namespace vindle::vpn::testing
