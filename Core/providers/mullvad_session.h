#pragma once

// The Mullvad account service of this system: signs in with an account
// number (a fresh WireGuard key pair registered as a new device of the
// account), keeps the result in the credential item "mullvad-credentials",
// keeps bearer tokens in memory only (per account number), and turns relays
// into saved WireGuard servers.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/proxy_server.h"
#include "providers/mullvad_client.h"
#include "storage/server_repository.h"
#include "support/clock.h"

namespace vindle::providers {

struct MullvadCredentials {
  std::string accountNumber;
  std::string deviceID;
  std::string privateKey;
  std::string publicKey;
  std::string interfaceAddress;
  Json toJSON() const;
  static std::optional<MullvadCredentials> fromJSON(const Json& object);
  bool operator==(const MullvadCredentials&) const = default;
};

struct MullvadSignedIn {
  MullvadAccount account;
};
struct MullvadDeviceLimit {
  MullvadAccount account;
  std::vector<MullvadDevice> devices;
};
using MullvadSignInResult = std::variant<MullvadSignedIn, MullvadDeviceLimit>;

class MullvadSession {
 public:
  static constexpr std::string_view kCredentialItem = "mullvad-credentials";
  static constexpr double kTokenMarginSeconds = 300;

  MullvadSession(MullvadClient client, storage::MullvadCredentialStoring& keychain, ServerSink servers,
                 const Clock& clock = systemClock());

  std::optional<MullvadCredentials> storedCredentials() const;
  bool isSignedIn() const { return storedCredentials().has_value(); }

  // The cached token of this account number while it is more than 300 s from
  // its expiry (or has none), else a new one.
  MullvadOutcome<MullvadToken> accessToken(const std::string& accountNumber);
  MullvadOutcome<MullvadSignInResult> signIn(std::string_view accountNumber);
  void signOut();
  MullvadOutcome<MullvadAccount> account();
  MullvadOutcome<std::vector<MullvadDevice>> devices();
  // With stored credentials, the token of their account; after a device-limit
  // answer to a first sign-in, the token of that attempt.
  MullvadOutcome<Done> removeDevice(const std::string& deviceID);
  MullvadOutcome<MullvadRelayList> relayList() const { return client_.relayList(); }
  MullvadOutcome<ProxyServer> makeServer(const MullvadRelay& relay, const MullvadRelayList& list);

  static ProxyServer buildServer(const MullvadRelay& relay, const MullvadRelayList& list, const MullvadDevice& device,
                                 const std::string& privateKey, std::int64_t port, std::optional<std::int64_t> mtu);

  // Tests: what the cache holds for an account number.
  std::optional<MullvadToken> cachedToken(const std::string& accountNumber) const;
  void setCachedToken(const std::string& accountNumber, MullvadToken token);

 private:
  MullvadClient client_;
  CredentialItem item_;
  ServerSink servers_;
  const Clock& clock_;
  mutable std::mutex lock_;
  std::map<std::string, MullvadToken> tokens_;  // by normalised account number
  std::optional<std::string> pendingAccount_;   // of the last sign-in that hit the device limit
};

}  // namespace vindle::providers
