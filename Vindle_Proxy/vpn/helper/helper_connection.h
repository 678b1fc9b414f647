#pragma once

// The tunnel connection over vindleproxy-tunnel's control socket: requests go
// out one after another on a worker queue, pushed state events are read on
// a thread of their own, and every completion comes back on the main executor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "control_client.h"
#include "storage/credential_store.h"
#include "support/serial_queue.h"
#include "vpn/helper/tunnel_manager.h"

namespace vindle::vpn {

struct HelperConnectionOptions {
  std::filesystem::path socketPath = "/run/vindleproxy/control.sock";
  // The helper answers a start within its own bound (a large profile takes
  // tens of seconds to read): waited for that long and a margin more.
  std::chrono::milliseconds startTimeout{tunnel::kControlStartBound + tunnel::kControlReplyMargin};
  std::chrono::milliseconds stopTimeout{15000};
  // Provider messages: the dashboard asks every second, so a stuck helper
  // must answer or fail quickly.
  std::chrono::milliseconds messageTimeout{3000};
  // A reload (and a Smart DNS change) rebuilds the engine's configuration
  // before it answers.
  std::chrono::milliseconds reloadTimeout{30000};
  // Messages waiting beyond this many fail at once instead of piling up.
  size_t maxPendingMessages = 4;
  // Whether to follow pushed events on a thread (off in one-shot commands
  // that only ask once).
  bool followEvents = true;
  // Reads the credential items whose names start with a prefix
  // ("proxy-server-password-<id>", "proxy-server-secret-<id>-") of this
  // user's store; by default the shared credential store. The start hands
  // the chosen server's secrets to the helper, whose service user cannot read
  // the owner's credential file.
  std::function<storage::CredentialItems(const std::string& prefix)> readCredentials;
};

// The helper's reply to a start while its tunnel runs.
inline constexpr std::string_view kAlreadyStartedReply = "the tunnel was already started";

// The start request's body: the options, plus the secrets of the server they
// name under "credentials" ({"<server id>": "<password>",
// "<server id>:<field>": "<secret>"} for every other secret item of the
// server, its members' included, see ProxyServer::takeSecrets; empty when
// the server has none) and the local proxy's LAN password when one is stored
// ("local-proxy-password").
std::string startRequestBody(const Json& options,
                             const std::function<storage::CredentialItems(const std::string&)>& readCredentials);

// The socket path of the command line and the helper it starts:
// VINDLE_PROXY_CONTROL_SOCKET when set, else the default.
std::filesystem::path controlSocketPath();

class HelperTunnelConnection final : public TunnelConnection {
 public:
  HelperTunnelConnection(Executor& main, HelperConnectionOptions options = {});
  ~HelperTunnelConnection() override;

  VPNStatus status() const override;
  void startTunnel(const Json& options, StartCompletion completion) override;
  void stopTunnel() override;
  void sendProviderMessage(std::string_view message, MessageCompletion completion) override;
  void setStatusObserver(std::function<void()> observer) override;
  void setNotificationObserver(std::function<void(const ScriptNotice&)> observer) override;

  // Asks the helper for its state now (blocking; runs on the worker).
  void refreshNow();
  // Waits until every request sent so far was answered or gave up.
  void drain() { worker_.drain(); }

  // Maps a failed exchange to the error the controller reports.
  static TunnelError errorFor(std::error_code error, std::string_view during);

 private:
  std::optional<tunnel::ControlMessage> exchange(std::string_view kind, std::string_view body,
                                                 std::chrono::milliseconds timeout, std::error_code& error);
  // A state read by the event follower's own request passes the change count
  // from when the request left: it is not set if the status moved since (the
  // answer may then be older than it).
  void setStatus(VPNStatus status, std::optional<std::uint64_t> unlessChangedSince = std::nullopt);
  std::uint64_t statusChanges() const;
  void followEvents();
  // The follower waits a second between tries to reach an absent helper;
  // a start ends that wait at once (the helper was just started for it).
  void wakeFollower();
  void deliver(ScriptNotice notice);

  Executor& main_;
  HelperConnectionOptions options_;
  std::optional<tunnel::ControlClient> client_;  // worker only
  mutable std::mutex mutex_;
  VPNStatus status_ = VPNStatus::disconnected;
  std::uint64_t statusChanges_ = 0;  // mutex_
  std::function<void()> observer_;
  std::function<void(const ScriptNotice&)> notificationObserver_;  // mutex_
  std::atomic<size_t> pendingMessages_{0};
  std::atomic<bool> stopping_{false};
  std::condition_variable followerWoken_;
  bool followerWake_ = false;  // mutex_
  int followerSocket_ = -1;     // mutex_: the follower's connection, shut down to end its wait
  std::thread events_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  SerialQueue worker_;  // last: its tasks use the members above
};

}  // namespace vindle::vpn
