#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control_client.h"
#include "control_protocol.h"
#include "support/stoppable_wait.h"
#include "support/unique_fd.h"
#include "tunnel_log.h"

namespace vindle::tunnel {

inline constexpr std::string_view kControlSocketPath = "/run/vindleproxy/control.sock";

struct ControlRequest {
  std::string kind;  // normalised
  std::string body;
  PeerCredentials peer;
};

struct ControlResult {
  bool ok = false;
  std::string body;  // the result when ok, the reason otherwise

  static ControlResult success(std::string body = {}) { return {true, std::move(body)}; }
  static ControlResult failure(std::string reason) { return {false, std::move(reason)}; }
};

// What the helper does for each request. The result decides the reply: "ok"
// only when the work succeeded.
class ControlHandler {
 public:
  virtual ~ControlHandler() = default;
  virtual ControlResult handle(const ControlRequest& request) = 0;
};

struct ControlServerOptions {
  std::filesystem::path socketPath = std::string(kControlSocketPath);
  // The group allowed besides root; by default "vindleproxy" when it exists.
  std::optional<gid_t> group;
  bool lookUpDefaultGroup = true;
  size_t maxClients = 16;
  // A client that sends nothing for this long is disconnected (the
  // application's event follower asks for the status well within it). When
  // every place is taken, the client idle the longest makes room for a new one,
  // so a few silent connections can never lock everyone out.
  std::chrono::milliseconds idleTimeout{60000};
};

// The helper's control socket. One thread accepts, checks and serves clients;
// requests run one at a time on it, so a "reload" finishes before its reply.
class ControlServer {
 public:
  ControlServer(ControlServerOptions options, ControlHandler& handler, TunnelLog& log);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  std::error_code start();
  void stop();
  // Pushes a "state" event to every connected client.
  void publishState(TunnelState state, std::optional<int> stopReason = std::nullopt);
  // Pushes a "notification" event to every connected client.
  void publishNotification(const NotificationEvent& notification);

  static bool isKnownKind(std::string_view kind);

 private:
  void run();
  void serve(int fd, const PeerCredentials& peer);
  bool sendTo(int fd, const ControlMessage& message);
  void dropClient(int fd);
  void publish(const ControlMessage& event);

  ControlServerOptions options_;
  ControlHandler& handler_;
  TunnelLog& log_;
  UniqueFd listener_;
  // The socket file this server made: a later helper may have replaced it,
  // and stop() must not remove that one.
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  StoppableThread worker_;
  std::mutex clientsMutex_;
  struct Client {
    UniqueFd fd;
    PeerCredentials peer;
    std::chrono::steady_clock::time_point lastActive;
  };
  // clientsMutex_ held. Drops clients idle past the time-out; the time until
  // the next one would be, or -1 (no client).
  int dropIdleClientsLocked(std::chrono::steady_clock::time_point now);
  std::vector<Client> clients_;
};

}  // namespace vindle::tunnel
