#pragma once

// The IVPN account service of this system: signs in with an account ID (a
// fresh WireGuard key pair per attempt, captcha and second-factor answers
// driven by the caller), keeps the session in the credential item
// "ivpn-credentials", and turns IVPN hosts into saved WireGuard servers.

#include <optional>
#include <string>
#include <variant>

#include "model/proxy_server.h"
#include "providers/ivpn_client.h"
#include "providers/provider_support.h"

namespace vindle::providers {

struct IVPNCredentials {
  std::string accountID;
  std::string sessionToken;
  std::string privateKey;
  std::string publicKey;
  std::string interfaceAddress;
  Json toJSON() const;
  static std::optional<IVPNCredentials> fromJSON(const Json& object);
  bool operator==(const IVPNCredentials&) const = default;
};

struct IVPNSignedIn {
  IVPNCredentials credentials;
};
struct IVPNCaptcha {
  std::string captchaID;
  std::string captchaImage;
};
struct IVPNTwoFactor {};
using IVPNSignInResult = std::variant<IVPNSignedIn, IVPNCaptcha, IVPNTwoFactor>;

struct IVPNSignInRequest {
  std::string accountID;
  std::optional<std::string> captchaID;
  std::optional<std::string> captcha;
  std::optional<std::string> confirmation;
};

class IVPNSession {
 public:
  static constexpr std::string_view kCredentialItem = "ivpn-credentials";

  IVPNSession(IVPNClient client, storage::MullvadCredentialStoring& keychain, ServerSink servers)
      : client_(std::move(client)), item_(keychain, std::string(kCredentialItem)), servers_(std::move(servers)) {}

  // Trimmed, inner spaces removed, lower-cased.
  static std::string normalizeAccountID(std::string_view text);

  std::optional<IVPNCredentials> storedCredentials() const;
  bool isSignedIn() const { return storedCredentials().has_value(); }
  IVPNOutcome<IVPNSignInResult> signIn(const IVPNSignInRequest& request);
  void signOut();
  IVPNOutcome<bool> status();
  IVPNOutcome<IVPNServerList> serverList() const { return client_.serverList(); }
  IVPNOutcome<IVPNCredentials> rotateKey();
  IVPNOutcome<ProxyServer> makeServer(const IVPNHost& host, const IVPNGateway& gateway, const IVPNServerList& list,
                                      std::optional<std::int64_t> port, const std::optional<std::string>& resolver);

 private:
  IVPNClient client_;
  CredentialItem item_;
  ServerSink servers_;
};

}  // namespace vindle::providers
