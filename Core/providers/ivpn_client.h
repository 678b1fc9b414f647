#pragma once

// IVPN's account API: open a session for an account ID and this device's
// WireGuard public key (answering a captcha or a second-factor code when IVPN
// asks), replace the key, ask whether the service is active, close the
// session, and read the public WireGuard server list. Stateless. Session
// requests carry the account ID or the session token and never follow a
// redirect.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "providers/provider_support.h"

namespace vindle::providers {

struct IVPNSessionInfo {
  std::string token;
  std::optional<std::string> vpnUsername;
  std::optional<std::string> vpnPassword;
  std::string wireguardIP;
  std::optional<std::string> deviceName;
  std::string interfaceAddress() const;
};

// An address as stored: with "/32" added when it has no prefix length.
std::string ivpnInterfaceAddress(const std::string& ip);

struct IVPNHost {
  std::string hostname;
  std::string host;
  std::string publicKey;
  std::string localIP;
  double load = 0;
  std::optional<std::int64_t> multihopPort;
  std::string localDNS() const;
  bool operator==(const IVPNHost&) const = default;
};

struct IVPNGateway {
  std::string gateway;
  std::string countryCode;
  std::string country;
  std::string city;
  std::vector<IVPNHost> hosts;
  std::string hostLabel(const IVPNHost& host) const;
  bool operator==(const IVPNGateway&) const = default;
};

struct IVPNServerList {
  std::vector<IVPNGateway> gateways;
  std::vector<std::int64_t> wireguardPorts{2049};
  std::map<std::string, std::string> antiTrackerDNS;
  std::int64_t preferredPort() const;
  static std::optional<IVPNServerList> fromJSON(const Json& reply);
};

struct IVPNError {
  enum class Code { captchaRequired, http, invalidAccount, invalidPublicKey, accountExpired, deviceLimitReached,
                    twoFactorRequired, malformedResponse, notConfigured };
  Code code = Code::malformedResponse;
  std::string captchaID;     // with captchaRequired
  std::string captchaImage;  // with captchaRequired (base64 of an image file)
  std::int64_t status = 0;   // with http
  std::optional<std::string> message;  // with http
  bool operator==(const IVPNError&) const = default;
};

template <class T>
using IVPNOutcome = Outcome<T, IVPNError>;

class IVPNClient {
 public:
  IVPNClient(net::SubscriptionNetworking& network, std::optional<std::string> baseURL);

  IVPNOutcome<IVPNSessionInfo> newSession(std::string_view username, const std::string& publicKey,
                                          const std::optional<std::string>& captchaID = std::nullopt,
                                          const std::optional<std::string>& captcha = std::nullopt,
                                          const std::optional<std::string>& confirmation = std::nullopt) const;
  IVPNOutcome<std::string> setPublicKey(const std::string& sessionToken, const std::string& publicKey) const;
  IVPNOutcome<bool> sessionStatus(const std::string& sessionToken) const;
  IVPNOutcome<Done> deleteSession(const std::string& sessionToken) const;
  IVPNOutcome<IVPNServerList> serverList() const;

  // IVPN's status values in a reply object.
  static IVPNError apiError(std::int64_t status, const Json& reply);
  // The checks of a POST answer: the reply object or the error (fuzzing too).
  static IVPNOutcome<Json> readPostReply(int httpStatus, std::string_view body);
  static IVPNOutcome<IVPNSessionInfo> readSession(const Json& reply);

 private:
  IVPNOutcome<Json> post(const std::string& path, const Json& body) const;

  net::SubscriptionNetworking& network_;
  std::optional<std::string> baseURL_;
};

}  // namespace vindle::providers
