#pragma once

// The AirVPN account service of this system: an API key proven by listing the
// account's devices, kept with the last device and port in the credential
// item "airvpn-credentials", and AirVPN servers turned into saved WireGuard
// servers from the profiles AirVPN's generator writes.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/proxy_server.h"
#include "providers/airvpn_client.h"
#include "providers/provider_support.h"

namespace vindle::providers {

struct AirVPNCredentials {
  std::string apiKey;
  std::optional<std::string> deviceName;
  std::optional<std::int64_t> port;
  Json toJSON() const;
  static std::optional<AirVPNCredentials> fromJSON(const Json& object);
  bool operator==(const AirVPNCredentials&) const = default;
};

class AirVPNSession {
 public:
  static constexpr std::string_view kCredentialItem = "airvpn-credentials";

  AirVPNSession(AirVPNClient client, storage::MullvadCredentialStoring& keychain, ServerSink servers)
      : client_(std::move(client)), item_(keychain, std::string(kCredentialItem)), servers_(std::move(servers)) {}

  std::optional<AirVPNCredentials> storedCredentials() const;
  bool isSignedIn() const { return storedCredentials().has_value(); }
  AirVPNOutcome<std::vector<AirVPNDevice>> signIn(std::string_view apiKey);
  void signOut();
  AirVPNOutcome<AirVPNStatus> status() const { return client_.status(); }
  AirVPNOutcome<std::vector<AirVPNDevice>> devices() const;
  // Stores the device and port it used only when the same key is still
  // signed in (a sign-out while the profile was on its way stays signed out).
  AirVPNOutcome<ProxyServer> addServer(const AirVPNServer& server, const std::string& deviceName, AirVPNPort port);

  static AirVPNOutcome<ProxyServer> makeServer(const std::string& profile, const AirVPNServer& server);

  // Called once the profile has arrived, before anything is stored (tests).
  void setProfileArrivedHook(std::function<void()> hook) { profileArrived_ = std::move(hook); }

 private:
  AirVPNClient client_;
  CredentialItem item_;
  ServerSink servers_;
  std::mutex lock_;  // around each read-modify-write of the credential item
  std::function<void()> profileArrived_;
};

}  // namespace vindle::providers
