#pragma once

// AirVPN's web API: the public server status, the devices an API key opens,
// and WireGuard profiles from AirVPN's generator for one server, device and
// port. The key travels only in the "API-KEY" header to the configured base
// URL, is never put in a query, and is replaced by "[redacted]" in any reply
// text before it reaches an error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "providers/provider_support.h"

namespace vindle::providers {

inline constexpr std::size_t kAirVPNMaxProfileBytes = 65536;

struct AirVPNDevice {
  std::string id;
  std::string name;
  bool operator==(const AirVPNDevice&) const = default;
};

struct AirVPNServer {
  std::string publicName;
  std::string countryName;
  std::string countryCode;
  std::string location;
  std::string continent;
  std::int64_t bandwidth = 0;
  std::int64_t maxBandwidth = 0;
  std::int64_t users = 0;
  std::int64_t load = 0;
  std::string health;
  std::vector<std::string> ipv4Entries;

  bool isHealthy() const;
  std::string displayName() const;
  static std::optional<AirVPNServer> fromJSON(const Json& object);
  bool operator==(const AirVPNServer&) const = default;
};

struct AirVPNCountry {
  std::string name;
  std::string code;
  std::optional<std::string> bestServer;
  std::int64_t load = 0;
  static std::optional<AirVPNCountry> fromJSON(const Json& object);
  bool operator==(const AirVPNCountry&) const = default;
};

struct AirVPNStatus {
  std::vector<AirVPNServer> servers;
  std::vector<AirVPNCountry> countries;
  std::vector<AirVPNServer> healthyServers() const;
  std::optional<AirVPNServer> bestServer(const AirVPNCountry& country) const;
};

enum class AirVPNPort : std::int64_t { defaultPort = 1637, alternate = 47107, standard = 51820 };
std::optional<AirVPNPort> airVPNPort(std::int64_t number);

struct AirVPNError {
  enum class Code { api, http, invalidAPIKey, redirected, responseTooLarge, malformedResponse, noDevices, noServers,
                    invalidWireGuardProfile, notConfigured };
  Code code = Code::malformedResponse;
  std::string message;  // with api
  int status = 0;       // with http
  bool operator==(const AirVPNError&) const = default;
};

template <class T>
using AirVPNOutcome = Outcome<T, AirVPNError>;

// A JSON number as an integer (fraction dropped), or a string holding a whole
// decimal integer with an optional sign; 0 for anything else.
std::int64_t airVPNInteger(const Json* value);

class AirVPNClient {
 public:
  AirVPNClient(net::SubscriptionNetworking& network, std::optional<std::string> baseURL);

  AirVPNOutcome<AirVPNStatus> status() const;
  AirVPNOutcome<std::vector<AirVPNDevice>> devices(std::string_view apiKey) const;
  AirVPNOutcome<std::string> wireGuardProfile(std::string_view apiKey, const AirVPNServer& server,
                                              const std::string& deviceName, AirVPNPort port) const;

  static AirVPNOutcome<AirVPNStatus> parseStatus(std::string_view body);
  // The error text check of the keyed calls; nullopt when the reply passes.
  static std::optional<AirVPNError> checkReply(std::string_view body, std::string_view apiKey);
  static std::vector<AirVPNDevice> parseDevices(std::string_view body);

 private:
  AirVPNOutcome<std::string> request(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query,
                                     const std::string* apiKey, std::optional<std::size_t> maxBytes) const;

  net::SubscriptionNetworking& network_;
  std::optional<std::string> baseURL_;
};

}  // namespace vindle::providers
