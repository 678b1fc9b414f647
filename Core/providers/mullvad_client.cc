#include "providers/mullvad_client.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/url.h"

namespace vindle::providers {

bool MullvadToken::isValid(Date now, double marginSeconds) const {
  return !expiry || expiry->secondsSince(now) > marginSeconds;
}

std::string MullvadDevice::addresses() const {
  std::string out = ipv4Address;
  if (!ipv6Address.empty()) {
    if (!out.empty()) out += ',';
    out += ipv6Address;
  }
  return out;
}

std::optional<MullvadDevice> MullvadDevice::fromJSON(const Json& object) {
  auto id = stringMember(object, "id");
  auto pubkey = stringMember(object, "pubkey");
  if (!id || !pubkey) return std::nullopt;
  MullvadDevice d;
  d.id = std::move(*id);
  d.pubkey = std::move(*pubkey);
  d.name = stringMember(object, "name").value_or("");
  d.ipv4Address = stringMember(object, "ipv4_address").value_or("");
  d.ipv6Address = stringMember(object, "ipv6_address").value_or("");
  d.hijackDNS = boolMember(object, "hijack_dns").value_or(false);
  return d;
}

std::optional<MullvadRelay> MullvadRelay::fromJSON(const Json& object) {
  auto hostname = stringMember(object, "hostname");
  auto publicKey = stringMember(object, "public_key");
  auto ipv4 = stringMember(object, "ipv4_addr_in");
  if (!hostname || !publicKey || !ipv4) return std::nullopt;
  MullvadRelay r;
  r.hostname = std::move(*hostname);
  r.publicKey = std::move(*publicKey);
  r.ipv4AddrIn = std::move(*ipv4);
  r.location = stringMember(object, "location").value_or("");
  r.active = boolMember(object, "active").value_or(true);
  r.ipv6AddrIn = stringMember(object, "ipv6_addr_in");
  r.daita = boolMember(object, "daita").value_or(false);
  r.weight = integerMember(object, "weight").value_or(100);
  return r;
}

std::vector<MullvadRelay> MullvadRelayList::activeRelays() const {
  std::vector<MullvadRelay> out;
  for (const auto& r : relays) {
    if (r.active) out.push_back(r);
  }
  return out;
}

const MullvadLocation* MullvadRelayList::location(const MullvadRelay& relay) const {
  auto it = locations.find(relay.location);
  return it == locations.end() ? nullptr : &it->second;
}

std::string MullvadRelayList::displayName(const MullvadRelay& relay) const {
  const MullvadLocation* loc = location(relay);
  if (loc && !loc->city.empty()) return loc->city + ", " + loc->country + " (" + relay.hostname + ")";
  return relay.hostname;
}

std::optional<MullvadRelayList> MullvadRelayList::fromJSON(const Json& reply) {
  const Json* wireguard = objectMember(reply, "wireguard");
  const Json* relays = wireguard ? arrayMember(*wireguard, "relays") : nullptr;
  if (!relays) return std::nullopt;
  for (const Json& r : *relays) {
    if (!r.is_object()) return std::nullopt;
  }
  MullvadRelayList list;
  for (const Json& r : *relays) {
    if (auto relay = MullvadRelay::fromJSON(r)) list.relays.push_back(std::move(*relay));
  }
  if (const Json* locations = objectMember(reply, "locations")) {
    bool allObjects = true;
    for (const auto& [code, value] : locations->items()) allObjects = allObjects && value.is_object();
    if (allObjects) {
      for (const auto& [code, value] : locations->items()) {
        list.locations[code] = MullvadLocation{code, stringMember(value, "country").value_or(""),
                                               stringMember(value, "city").value_or("")};
      }
    }
  }
  if (auto v4 = stringMember(*wireguard, "ipv4_gateway")) list.ipv4Gateway = *v4;
  if (auto v6 = stringMember(*wireguard, "ipv6_gateway")) list.ipv6Gateway = *v6;
  return list;
}

std::string normalizedMullvadAccountNumber(std::string_view text) {
  std::string out;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
      int value = u_charDigitValue(c);
      if (value >= 0 && value <= 9) out += static_cast<char>('0' + value);
    }
  }
  return out;
}

std::string maskedMullvadAccountNumber(std::string_view normalized) {
  if (normalized.size() <= 4) return std::string(normalized.size(), '*');
  return std::string(normalized.size() - 4, '*') + std::string(normalized.substr(normalized.size() - 4));
}

std::optional<Date> parseMullvadDate(const Json& object, std::string_view key) {
  auto text = stringMember(object, key);
  if (!text) return std::nullopt;
  if (auto d = parseISO8601(*text, /*allowFraction=*/true)) return d;
  return parseISO8601(*text);
}

MullvadClient::MullvadClient(net::SubscriptionNetworking& network, std::optional<std::string> baseURL)
    : network_(network) {
  if (baseURL) baseURL_ = httpsBaseURL(*baseURL);
}

MullvadError MullvadClient::apiError(int status, std::string_view body) {
  std::optional<std::string> code;
  if (auto json = parseReply(body)) code = stringMember(*json, "code");
  if (code == "INVALID_ACCOUNT") return {MullvadError::Code::invalidAccount};
  if (code == "MAX_DEVICES_REACHED") return {MullvadError::Code::deviceLimitReached};
  if (code == "DEVICE_NOT_FOUND") return {MullvadError::Code::deviceNotFound};
  if (status == 404) return {MullvadError::Code::deviceNotFound};
  if (status == 401) return {MullvadError::Code::unauthorized};
  return {MullvadError::Code::http, status, code};
}

MullvadOutcome<Json> MullvadClient::request(const std::string& method, const std::string& path,
                                            std::optional<Json> body, const MullvadToken* token) const {
  if (!baseURL_) return MullvadError{MullvadError::Code::notConfigured};
  bool credentials = token != nullptr || path == "/auth/v1/token";
  auto request = vendorRequest(method, joinPath(*baseURL_, path), credentials);
  if (body) setJSONBody(request, writeJSON(*body));
  if (token) request.headers.emplace_back("Authorization", "Bearer " + token->accessToken);
  auto result = network_.data(request);
  if (!result.response) return *result.error;
  const auto& response = *result.response;
  if (response.status < 200 || response.status > 299) return apiError(response.status, response.body);
  if (response.body.empty()) return Json::object();
  auto json = parseReply(response.body);
  if (!json || !(json->is_object() || json->is_array())) return MullvadError{MullvadError::Code::malformedResponse};
  return std::move(*json);
}

MullvadOutcome<MullvadToken> MullvadClient::readToken(const Json& reply) {
  auto token = stringMember(reply, "access_token");
  if (!token || token->empty()) return MullvadError{MullvadError::Code::malformedResponse};
  return MullvadToken{std::move(*token), parseMullvadDate(reply, "expiry")};
}

MullvadOutcome<MullvadAccount> MullvadClient::readAccount(const Json& reply) {
  auto id = stringMember(reply, "id");
  if (!id) return MullvadError{MullvadError::Code::malformedResponse};
  MullvadAccount account;
  account.id = std::move(*id);
  account.expiry = parseMullvadDate(reply, "expiry");
  account.maxDevices = integerMember(reply, "max_devices").value_or(5);
  account.canAddDevices = boolMember(reply, "can_add_devices").value_or(true);
  return account;
}

MullvadOutcome<std::vector<MullvadDevice>> MullvadClient::readDevices(const Json& reply) {
  if (!reply.is_array()) return MullvadError{MullvadError::Code::malformedResponse};
  std::vector<MullvadDevice> devices;
  for (const Json& entry : reply) {
    auto device = entry.is_object() ? MullvadDevice::fromJSON(entry) : std::nullopt;
    if (!device) return MullvadError{MullvadError::Code::malformedResponse};
    devices.push_back(std::move(*device));
  }
  return devices;
}

MullvadOutcome<MullvadToken> MullvadClient::authenticate(std::string_view accountNumber) const {
  std::string number = normalizedMullvadAccountNumber(accountNumber);
  if (number.empty()) return MullvadError{MullvadError::Code::invalidAccount};
  auto reply = request("POST", "/auth/v1/token", Json{{"account_number", number}}, nullptr);
  if (!reply) return reply.failure<MullvadToken>();
  return readToken(reply.value());
}

MullvadOutcome<MullvadAccount> MullvadClient::account(const MullvadToken& token) const {
  auto reply = request("GET", "/accounts/v1/accounts/me", std::nullopt, &token);
  if (!reply) return reply.failure<MullvadAccount>();
  return readAccount(reply.value());
}

MullvadOutcome<std::vector<MullvadDevice>> MullvadClient::devices(const MullvadToken& token) const {
  auto reply = request("GET", "/accounts/v1/devices", std::nullopt, &token);
  if (!reply) return reply.failure<std::vector<MullvadDevice>>();
  return readDevices(reply.value());
}

namespace {
MullvadOutcome<MullvadDevice> readOneDevice(const Json& reply) {
  auto device = reply.is_object() ? MullvadDevice::fromJSON(reply) : std::nullopt;
  if (!device) return MullvadError{MullvadError::Code::malformedResponse};
  return std::move(*device);
}

// The device id as one path segment; "", "." and ".." are refused.
std::optional<std::string> deviceSegment(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  return percentEncode(id);
}
}  // namespace

MullvadOutcome<MullvadDevice> MullvadClient::addDevice(const std::string& publicKey, const MullvadToken& token) const {
  auto reply = request("POST", "/accounts/v1/devices", Json{{"pubkey", publicKey}}, &token);
  if (!reply) return reply.failure<MullvadDevice>();
  return readOneDevice(reply.value());
}

MullvadOutcome<MullvadDevice> MullvadClient::replaceDeviceKey(const std::string& deviceID, const std::string& publicKey,
                                                              const MullvadToken& token) const {
  auto segment = deviceSegment(deviceID);
  if (!segment) return MullvadError{MullvadError::Code::invalidDeviceID};
  auto reply = request("PUT", "/accounts/v1/devices/" + *segment + "/pubkey", Json{{"pubkey", publicKey}}, &token);
  if (!reply) return reply.failure<MullvadDevice>();
  return readOneDevice(reply.value());
}

MullvadOutcome<Done> MullvadClient::removeDevice(const std::string& deviceID, const MullvadToken& token) const {
  auto segment = deviceSegment(deviceID);
  if (!segment) return MullvadError{MullvadError::Code::invalidDeviceID};
  auto reply = request("DELETE", "/accounts/v1/devices/" + *segment, std::nullopt, &token);
  if (!reply) return reply.failure<Done>();
  return Done{};
}

MullvadOutcome<MullvadRelayList> MullvadClient::relayList() const {
  auto reply = request("GET", "/app/v1/relays", std::nullopt, nullptr);
  if (!reply) return reply.failure<MullvadRelayList>();
  auto list = MullvadRelayList::fromJSON(reply.value());
  if (!list) return MullvadError{MullvadError::Code::malformedResponse};
  return std::move(*list);
}

}  // namespace vindle::providers
