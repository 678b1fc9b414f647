#include "providers/airvpn_session.h"

#include "links/uri_parser.h"

namespace vindle::providers {

Json AirVPNCredentials::toJSON() const {
  Json j{{"apiKey", apiKey}};
  if (deviceName) j["deviceName"] = *deviceName;
  if (port) j["port"] = *port;
  return j;
}

std::optional<AirVPNCredentials> AirVPNCredentials::fromJSON(const Json& object) {
  auto key = stringMember(object, "apiKey");
  if (!key) return std::nullopt;
  // Present members of another type make the record unreadable, as a strict
  // decoder would have it.
  const Json* device = member(object, "deviceName");
  const Json* port = member(object, "port");
  if ((device && !device->is_null() && !device->is_string()) || (port && !port->is_null() && !port->is_number_integer())) {
    return std::nullopt;
  }
  return AirVPNCredentials{*key, stringMember(object, "deviceName"), integerMember(object, "port")};
}

std::optional<AirVPNCredentials> AirVPNSession::storedCredentials() const {
  return item_.loadRecord<AirVPNCredentials>();
}

AirVPNOutcome<std::vector<AirVPNDevice>> AirVPNSession::signIn(std::string_view apiKey) {
  std::string key = trimmed(apiKey);
  if (key.empty()) return AirVPNError{AirVPNError::Code::invalidAPIKey};
  auto devices = client_.devices(key);
  if (!devices) return devices;
  std::lock_guard lock(lock_);
  item_.save(AirVPNCredentials{key, devices->front().name, static_cast<std::int64_t>(AirVPNPort::defaultPort)}.toJSON());
  return devices;
}

void AirVPNSession::signOut() {
  std::lock_guard lock(lock_);
  item_.remove();
}

AirVPNOutcome<std::vector<AirVPNDevice>> AirVPNSession::devices() const {
  auto credentials = storedCredentials();
  if (!credentials) return AirVPNError{AirVPNError::Code::invalidAPIKey};
  return client_.devices(credentials->apiKey);
}

AirVPNOutcome<ProxyServer> AirVPNSession::makeServer(const std::string& profile, const AirVPNServer& server) {
  ProxyServer parsed;
  try {
    parsed = URIParser::parse(profile);
  } catch (const std::exception&) {
    return AirVPNError{AirVPNError::Code::invalidWireGuardProfile};
  }
  if (parsed.type != ProxyProtocol::wireguard) return AirVPNError{AirVPNError::Code::invalidWireGuardProfile};
  parsed.name = "AirVPN \u00b7 " + server.publicName + " (" + server.countryName + ")";
  parsed.remark = parsed.name;
  return parsed;
}

AirVPNOutcome<ProxyServer> AirVPNSession::addServer(const AirVPNServer& server, const std::string& deviceName,
                                                    AirVPNPort port) {
  auto credentials = storedCredentials();
  if (!credentials) return AirVPNError{AirVPNError::Code::invalidAPIKey};
  auto profile = client_.wireGuardProfile(credentials->apiKey, server, deviceName, port);
  if (!profile) return profile.failure<ProxyServer>();
  if (profileArrived_) profileArrived_();
  auto made = makeServer(profile.value(), server);
  if (!made) return made;
  servers_(made.value());
  std::lock_guard lock(lock_);
  auto now = storedCredentials();
  if (now && now->apiKey == credentials->apiKey) {
    item_.save(AirVPNCredentials{credentials->apiKey, deviceName, static_cast<std::int64_t>(port)}.toJSON());
  }
  return made;
}

}  // namespace vindle::providers
