#pragma once

// The tunnel preferences and the connection to the tunnel helper: what the
// controller starts, stops, asks and watches. The helper implementation talks
// to vindleproxy-tunnel over its control socket; tests use fakes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "vpn/controller/vpn_types.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::vpn {

// Why the helper refused or could not be reached. The controller decides what
// the user reads from the code, never from the message text.
enum class TunnelErrorCode {
  permissionDenied,       // the helper (or its socket) refused this user
  configurationReadWrite, // the stored tunnel preferences could not be read or written
  helperUnavailable,      // no helper answers on the control socket
  timedOut,               // the helper did not answer in time
  refused,                // the helper answered with an error
};

struct TunnelError {
  TunnelErrorCode code;
  std::string message;  // the description shown after "Couldn’t start the VPN: "
};

// True for the errors the user can only fix by allowing the VPN.
bool isBlockedError(const TunnelError& error);

struct OnDemandRule {
  enum class Action { connect, disconnect };
  enum class Interface { any, wifi, cellular };
  Action action = Action::connect;
  Interface interface = Interface::any;
  std::vector<std::string> dnsSearchDomains;
  bool operator==(const OnDemandRule&) const = default;
};

// The stored VPN configuration of the product.
struct TunnelPreferences {
  std::string localizedDescription = "Vindle Proxy";
  bool isEnabled = true;
  std::string providerBundleIdentifier;
  std::string serverAddress = "VindleProxy";
  Json providerConfiguration = Json::object();
  bool includeAllNetworks = false;
  bool excludeLocalNetworks = true;
  bool enforceRoutes = false;
  bool excludeAPNs = true;
  bool excludeCellularServices = true;
  bool onDemandEnabled = false;
  std::vector<OnDemandRule> onDemandRules;

  Json toJSON() const;
  static std::optional<TunnelPreferences> fromJSON(const Json& json);
};

// Where the tunnel preferences are kept (the system's VPN preferences on
// other platforms; a JSON value of the shared store here).
class TunnelPreferencesStore {
 public:
  virtual ~TunnelPreferencesStore() = default;
  // Every stored configuration; nullopt with `error` filled when they cannot be read.
  virtual std::optional<std::vector<TunnelPreferences>> loadAll(std::string& error) = 0;
  virtual std::optional<TunnelError> save(const TunnelPreferences& preferences) = 0;
};

class StoredTunnelPreferences final : public TunnelPreferencesStore {
 public:
  static constexpr std::string_view kKey = "tunnel-preferences";
  explicit StoredTunnelPreferences(storage::AppGroupStore& store) : store_(store) {}
  std::optional<std::vector<TunnelPreferences>> loadAll(std::string& error) override;
  std::optional<TunnelError> save(const TunnelPreferences& preferences) override;

 private:
  storage::AppGroupStore& store_;
};

// The running tunnel as seen from the controller. Completions and the status
// observer run on the controller's executor.
// A script's notification for the person: the script's name and the texts
// it gave.
struct ScriptNotice {
  std::string script;
  std::string title;
  std::string subtitle;
  std::string body;
  bool operator==(const ScriptNotice&) const = default;
};

class TunnelConnection {
 public:
  using StartCompletion = std::function<void(std::optional<TunnelError>)>;
  // `reply` is the reply's text, or nullopt when the helper sent none.
  using MessageCompletion = std::function<void(std::optional<TunnelError> sendError, std::optional<std::string> reply)>;

  virtual ~TunnelConnection() = default;
  virtual VPNStatus status() const = 0;
  // Sends the start options; completes when the helper has accepted or refused them.
  virtual void startTunnel(const Json& options, StartCompletion completion) = 0;
  virtual void stopTunnel() = 0;
  // Without a completion nothing is waited for.
  virtual void sendProviderMessage(std::string_view message, MessageCompletion completion) = 0;
  // Called after each change of status().
  virtual void setStatusObserver(std::function<void()> observer) = 0;
  // Called on the main executor with each script notification the helper
  // pushes; a connection without pushed events never calls it.
  virtual void setNotificationObserver(std::function<void(const ScriptNotice&)> observer) { (void)observer; }
};

}  // namespace vindle::vpn
