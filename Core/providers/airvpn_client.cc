#include "providers/airvpn_client.h"

#include <charconv>
#include <cmath>
#include <set>

#include <unicode/unistr.h>

#include "links/uri_parser.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::providers {

namespace {

std::string lowerText(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string stringOr(const Json& object, std::string_view key) { return stringMember(object, key).value_or(""); }

}  // namespace

std::int64_t airVPNInteger(const Json* value) {
  if (!value) return 0;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    double d = value->get<double>();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    std::string text = value->get<std::string>();
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return 0;
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return out;
  }
  return 0;  // booleans, null and containers
}

bool AirVPNServer::isHealthy() const { return lowerText(health) == "ok"; }

std::string AirVPNServer::displayName() const {
  std::string out = publicName;
  if (!location.empty()) out += " \u00b7 " + location;
  return out + " (" + countryName + ")";
}

std::optional<AirVPNServer> AirVPNServer::fromJSON(const Json& object) {
  auto name = stringMember(object, "public_name");
  if (!name || name->empty()) return std::nullopt;
  AirVPNServer s;
  s.publicName = *name;
  s.countryName = stringOr(object, "country_name");
  s.countryCode = stringOr(object, "country_code");
  s.location = stringOr(object, "location");
  s.continent = stringOr(object, "continent");
  s.bandwidth = airVPNInteger(member(object, "bw"));
  s.maxBandwidth = airVPNInteger(member(object, "bw_max"));
  s.users = airVPNInteger(member(object, "users"));
  s.load = airVPNInteger(member(object, "currentload"));
  s.health = stringOr(object, "health");
  for (int i = 1; i <= 4; ++i) {
    auto entry = stringMember(object, "ip_v4_in" + std::to_string(i));
    if (entry && !entry->empty()) s.ipv4Entries.push_back(*entry);
  }
  return s;
}

std::optional<AirVPNCountry> AirVPNCountry::fromJSON(const Json& object) {
  auto name = stringMember(object, "country_name");
  auto code = stringMember(object, "country_code");
  if (!name || !code) return std::nullopt;
  return AirVPNCountry{*name, *code, stringMember(object, "server_best"), airVPNInteger(member(object, "currentload"))};
}

std::vector<AirVPNServer> AirVPNStatus::healthyServers() const {
  std::vector<AirVPNServer> out;
  for (const auto& s : servers) {
    if (s.isHealthy()) out.push_back(s);
  }
  return out;
}

std::optional<AirVPNServer> AirVPNStatus::bestServer(const AirVPNCountry& country) const {
  if (!country.bestServer) return std::nullopt;
  std::string wanted = lowerText(*country.bestServer);
  for (const auto& s : servers) {
    if (s.isHealthy() && lowerText(s.publicName) == wanted) return s;
  }
  return std::nullopt;
}

std::optional<AirVPNPort> airVPNPort(std::int64_t number) {
  switch (number) {
    case 1637: return AirVPNPort::defaultPort;
    case 47107: return AirVPNPort::alternate;
    case 51820: return AirVPNPort::standard;
    default: return std::nullopt;
  }
}

AirVPNClient::AirVPNClient(net::SubscriptionNetworking& network, std::optional<std::string> baseURL)
    : network_(network) {
  if (baseURL) baseURL_ = httpsBaseURL(*baseURL);
}

AirVPNOutcome<std::string> AirVPNClient::request(const std::string& path,
                                                 const std::vector<std::pair<std::string, std::string>>& query,
                                                 const std::string* apiKey, std::optional<std::size_t> maxBytes) const {
  if (!baseURL_) return AirVPNError{AirVPNError::Code::notConfigured};
  std::string url = joinPath(*baseURL_, path);
  if (!query.empty()) {
    std::string q;
    for (const auto& [name, value] : query) {
      if (!q.empty()) q += '&';
      q += percentEncode(name) + "=" + percentEncode(value);
    }
    url += "?" + q;
  }
  auto request = vendorRequest("GET", url, apiKey != nullptr);
  if (apiKey) request.headers.emplace_back("API-KEY", *apiKey);
  if (maxBytes) request.maxBodyBytes = *maxBytes;
  auto result = network_.data(request);
  if (!result.response) {
    if (result.error->code == net::FetchErrorCode::redirectRefused) return AirVPNError{AirVPNError::Code::redirected};
    if (result.error->code == net::FetchErrorCode::tooLarge && maxBytes) {
      return AirVPNError{AirVPNError::Code::responseTooLarge};
    }
    return *result.error;
  }
  const auto& response = *result.response;
  auto requested = parseURL(url);
  auto final = parseURL(response.finalURL.empty() ? url : response.finalURL);
  if (!requested || !final || requested->percentEncodedHost != final->percentEncodedHost ||
      (response.status >= 300 && response.status <= 399)) {
    return AirVPNError{AirVPNError::Code::redirected};
  }
  if (maxBytes && response.body.size() > *maxBytes) return AirVPNError{AirVPNError::Code::responseTooLarge};
  if (response.status < 200 || response.status > 299) {
    AirVPNError e{AirVPNError::Code::http};
    e.status = response.status;
    return e;
  }
  return response.body;
}

AirVPNOutcome<AirVPNStatus> AirVPNClient::parseStatus(std::string_view body) {
  auto json = parseReply(body);
  if (!json || !json->is_object()) return AirVPNError{AirVPNError::Code::malformedResponse};
  if (auto result = stringMember(*json, "result"); result && lowerText(*result) != "ok") {
    return AirVPNError{AirVPNError::Code::api, *result};
  }
  if (auto error = stringMember(*json, "error"); error && !error->empty()) {
    return AirVPNError{AirVPNError::Code::api, *error};
  }
  AirVPNStatus status;
  if (const Json* servers = arrayMember(*json, "servers")) {
    for (const Json& s : *servers) {
      if (auto server = AirVPNServer::fromJSON(s)) status.servers.push_back(std::move(*server));
    }
  }
  if (const Json* countries = arrayMember(*json, "countries")) {
    for (const Json& c : *countries) {
      if (auto country = AirVPNCountry::fromJSON(c)) status.countries.push_back(std::move(*country));
    }
  }
  if (status.healthyServers().empty()) return AirVPNError{AirVPNError::Code::noServers};
  return status;
}

std::optional<AirVPNError> AirVPNClient::checkReply(std::string_view body, std::string_view apiKey) {
  auto json = parseReply(body);
  if (!json || !json->is_object()) return std::nullopt;
  const Json* result = member(*json, "result");
  if (result && result->is_string() && lowerText(result->get<std::string>()) == "ok") return std::nullopt;
  std::optional<std::string> message;
  if (auto error = stringMember(*json, "error")) {
    message = *error;
  } else if (result) {
    if (!result->is_string()) return std::nullopt;
    message = result->get<std::string>();
  }
  if (!message || message->empty()) return std::nullopt;
  std::string redacted = redact(*message, apiKey);
  std::string lowered = lowerText(redacted);
  if (lowered.find("key") != std::string::npos || lowered.find("auth") != std::string::npos) {
    return AirVPNError{AirVPNError::Code::invalidAPIKey};
  }
  return AirVPNError{AirVPNError::Code::api, redacted};
}

namespace {

std::optional<std::string> nameLike(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return writeJSON(value);
  return std::nullopt;
}

void walkDevices(const Json& node, std::vector<AirVPNDevice>& out, std::size_t depth) {
  if (depth > kMaxReplyDepth) return;
  if (node.is_array()) {
    for (const Json& item : node) walkDevices(item, out, depth + 1);
    return;
  }
  if (!node.is_object()) return;
  std::map<std::string, const Json*> lowered;
  for (auto it = node.begin(); it != node.end(); ++it) lowered[ascii::toLower(it.key())] = &it.value();
  auto first = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
    for (const char* key : keys) {
      auto it = lowered.find(key);
      if (it == lowered.end()) continue;
      if (auto text = nameLike(*it->second)) return text;
    }
    return std::nullopt;
  };
  if (auto name = first({"name", "device_name", "devicename", "description", "label"}); name && !name->empty()) {
    auto id = first({"id", "device_id", "deviceid", "key"});
    out.push_back(AirVPNDevice{id.value_or(*name), *name});
  }
  for (const auto& [key, value] : lowered) {
    if (value->is_array() || value->is_object()) walkDevices(*value, out, depth + 1);
  }
}

}  // namespace

std::vector<AirVPNDevice> AirVPNClient::parseDevices(std::string_view body) {
  std::vector<AirVPNDevice> found;
  if (auto json = parseReply(body)) walkDevices(*json, found, 0);
  std::vector<AirVPNDevice> unique;
  std::set<std::pair<std::string, std::string>> seen;
  for (auto& d : found) {
    if (seen.emplace(d.id, d.name).second) unique.push_back(std::move(d));
  }
  if (unique.empty()) unique.push_back(AirVPNDevice{"Default", "Default"});
  return unique;
}

AirVPNOutcome<AirVPNStatus> AirVPNClient::status() const {
  auto body = request("/api/status/", {}, nullptr, std::nullopt);
  if (!body) return body.failure<AirVPNStatus>();
  return parseStatus(body.value());
}

AirVPNOutcome<std::vector<AirVPNDevice>> AirVPNClient::devices(std::string_view apiKey) const {
  std::string key = trimmed(apiKey);
  if (key.empty()) return AirVPNError{AirVPNError::Code::invalidAPIKey};
  auto body = request("/api/devices/", {{"action", "list"}}, &key, std::nullopt);
  if (!body) return body.failure<std::vector<AirVPNDevice>>();
  if (auto error = checkReply(body.value(), key)) return *error;
  return parseDevices(body.value());
}

AirVPNOutcome<std::string> AirVPNClient::wireGuardProfile(std::string_view apiKey, const AirVPNServer& server,
                                                          const std::string& deviceName, AirVPNPort port) const {
  std::string key = trimmed(apiKey);
  if (key.empty()) return AirVPNError{AirVPNError::Code::invalidAPIKey};
  auto body = request("/api/generator/",
                      {{"system", "other"},
                       {"protocols", "wireguard_1_udp_" + std::to_string(static_cast<std::int64_t>(port))},
                       {"servers", server.publicName},
                       {"device", deviceName},
                       {"resolve", "on"},
                       {"iplayer_entry", "ipv4"},
                       {"iplayer_exit", "ipv4"},
                       {"wireguard_persistent_keepalive", "15"}},
                      &key, kAirVPNMaxProfileBytes);
  if (!body) return body;
  if (auto error = checkReply(body.value(), key)) return *error;
  const std::string& text = body.value();
  if (text.empty() || !isValidUTF8(text)) return AirVPNError{AirVPNError::Code::invalidWireGuardProfile};
  try {
    if (URIParser::parse(text).type != ProxyProtocol::wireguard) {
      return AirVPNError{AirVPNError::Code::invalidWireGuardProfile};
    }
  } catch (const std::exception&) {
    return AirVPNError{AirVPNError::Code::invalidWireGuardProfile};
  }
  return body;
}

}  // namespace vindle::providers
