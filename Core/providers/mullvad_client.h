#pragma once

// The Mullvad account service's JSON-over-HTTPS interface: a bearer token for
// an account number, the account, its devices (list, add, re-key, remove) and
// the public WireGuard relay list. Stateless; the token is passed in on every
// call. Requests carrying the account number or the token never follow a
// redirect.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "providers/provider_support.h"
#include "support/date.h"

namespace vindle::providers {

struct MullvadToken {
  std::string accessToken;
  std::optional<Date> expiry;
  // Absent expiry, or one more than `marginSeconds` after `now`.
  bool isValid(Date now, double marginSeconds) const;
};

struct MullvadAccount {
  std::string id;
  std::optional<Date> expiry;
  std::int64_t maxDevices = 5;
  bool canAddDevices = true;
  bool isExpired(Date now) const { return expiry && *expiry <= now; }
  bool operator==(const MullvadAccount&) const = default;
};

struct MullvadDevice {
  std::string id;
  std::string name;
  std::string pubkey;
  std::string ipv4Address;
  std::string ipv6Address;
  bool hijackDNS = false;
  std::string addresses() const;  // IPv4 and IPv6, empty ones dropped, joined with ","
  static std::optional<MullvadDevice> fromJSON(const Json& object);
  bool operator==(const MullvadDevice&) const = default;
};

struct MullvadRelay {
  std::string hostname;
  std::string location;
  bool active = true;
  std::string publicKey;
  std::string ipv4AddrIn;
  std::optional<std::string> ipv6AddrIn;
  bool daita = false;
  std::int64_t weight = 100;
  static std::optional<MullvadRelay> fromJSON(const Json& object);
  bool operator==(const MullvadRelay&) const = default;
};

struct MullvadLocation {
  std::string code;
  std::string country;
  std::string city;
  bool operator==(const MullvadLocation&) const = default;
};

struct MullvadRelayList {
  std::vector<MullvadRelay> relays;
  std::map<std::string, MullvadLocation> locations;
  std::string ipv4Gateway = "10.64.0.1";
  std::string ipv6Gateway = "fc00:bbbb:bbbb:bb01::1";

  std::vector<MullvadRelay> activeRelays() const;
  const MullvadLocation* location(const MullvadRelay& relay) const;
  std::string displayName(const MullvadRelay& relay) const;
  static std::optional<MullvadRelayList> fromJSON(const Json& reply);
};

struct MullvadError {
  enum class Code { http, invalidAccount, deviceLimitReached, unauthorized, deviceNotFound, malformedResponse,
                    notConfigured, invalidDeviceID };
  Code code = Code::malformedResponse;
  int status = 0;                   // with http
  std::optional<std::string> apiCode;  // with http
  bool operator==(const MullvadError&) const = default;
};

template <class T>
using MullvadOutcome = Outcome<T, MullvadError>;

// The digits of an account number as sent to the service: every Unicode
// decimal digit (general category Nd) becomes its ASCII digit; spaces, dashes
// and every other character, other numerics ("½", "①") included, are dropped.
std::string normalizedMullvadAccountNumber(std::string_view text);
// For display: all but the last four digits hidden ("•••• 3456").
std::string maskedMullvadAccountNumber(std::string_view normalized);

// Parses "expiry": ISO 8601 date-time with or without fractional seconds.
std::optional<Date> parseMullvadDate(const Json& object, std::string_view key);

class MullvadClient {
 public:
  // `baseURL` unset or not https: every call fails with notConfigured and
  // sends nothing.
  MullvadClient(net::SubscriptionNetworking& network, std::optional<std::string> baseURL);

  MullvadOutcome<MullvadToken> authenticate(std::string_view accountNumber) const;
  MullvadOutcome<MullvadAccount> account(const MullvadToken& token) const;
  MullvadOutcome<std::vector<MullvadDevice>> devices(const MullvadToken& token) const;
  MullvadOutcome<MullvadDevice> addDevice(const std::string& publicKey, const MullvadToken& token) const;
  MullvadOutcome<MullvadDevice> replaceDeviceKey(const std::string& deviceID, const std::string& publicKey,
                                                 const MullvadToken& token) const;
  MullvadOutcome<Done> removeDevice(const std::string& deviceID, const MullvadToken& token) const;
  MullvadOutcome<MullvadRelayList> relayList() const;

  // The error an unsuccessful answer maps to.
  static MullvadError apiError(int status, std::string_view body);
  // Readers of successful answers (also the fuzzer's way in).
  static MullvadOutcome<MullvadToken> readToken(const Json& reply);
  static MullvadOutcome<MullvadAccount> readAccount(const Json& reply);
  static MullvadOutcome<std::vector<MullvadDevice>> readDevices(const Json& reply);

 private:
  MullvadOutcome<Json> request(const std::string& method, const std::string& path, std::optional<Json> body,
                               const MullvadToken* token) const;

  net::SubscriptionNetworking& network_;
  std::optional<std::string> baseURL_;
};

}  // namespace vindle::providers
