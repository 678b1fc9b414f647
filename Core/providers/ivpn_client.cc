#include "providers/ivpn_client.h"

#include <algorithm>

#include "support/text.h"

namespace vindle::providers {

std::string ivpnInterfaceAddress(const std::string& ip) {
  return ip.find('/') == std::string::npos ? ip + "/32" : ip;
}

std::string IVPNSessionInfo::interfaceAddress() const { return ivpnInterfaceAddress(wireguardIP); }

std::string IVPNHost::localDNS() const {
  std::size_t start = 0;
  while (start < localIP.size()) {
    std::size_t slash = localIP.find('/', start);
    std::string part = localIP.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) return part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return localIP;
}

std::string IVPNGateway::hostLabel(const IVPNHost& host) const {
  if (city.empty()) return host.hostname;
  return city + ", " + country + " (" + host.hostname + ")";
}

std::int64_t IVPNServerList::preferredPort() const {
  if (std::find(wireguardPorts.begin(), wireguardPorts.end(), 2049) != wireguardPorts.end()) return 2049;
  return wireguardPorts.empty() ? 2049 : wireguardPorts.front();
}

namespace {

std::optional<IVPNHost> parseHost(const Json& object) {
  auto hostname = stringMember(object, "hostname");
  auto host = stringMember(object, "host");
  auto key = stringMember(object, "public_key");
  if (!hostname || !host || !key) return std::nullopt;
  return IVPNHost{*hostname, *host, *key, stringMember(object, "local_ip").value_or(""),
                  numberMember(object, "load").value_or(0), integerMember(object, "multihop_port")};
}

std::optional<IVPNGateway> parseGateway(const Json& object) {
  auto gateway = stringMember(object, "gateway");
  if (!gateway) return std::nullopt;
  IVPNGateway g;
  g.gateway = *gateway;
  g.countryCode = stringMember(object, "country_code").value_or("");
  g.country = stringMember(object, "country").value_or("");
  g.city = stringMember(object, "city").value_or("");
  if (const Json* hosts = arrayMember(object, "hosts")) {
    bool allObjects = std::all_of(hosts->begin(), hosts->end(), [](const Json& h) { return h.is_object(); });
    if (allObjects) {
      for (const Json& h : *hosts) {
        if (auto host = parseHost(h)) g.hosts.push_back(std::move(*host));
      }
    }
  }
  if (g.hosts.empty()) return std::nullopt;
  return g;
}

std::vector<std::int64_t> parsePorts(const Json& reply) {
  const Json* config = objectMember(reply, "config");
  const Json* ports = config ? objectMember(*config, "ports") : nullptr;
  const Json* wireguard = ports ? arrayMember(*ports, "wireguard") : nullptr;
  if (!wireguard || !std::all_of(wireguard->begin(), wireguard->end(), [](const Json& e) { return e.is_object(); })) {
    return {2049};
  }
  std::vector<std::int64_t> out;
  for (const Json& entry : *wireguard) {
    if (auto type = stringMember(entry, "type")) {
      std::string upper = ascii::toUpper(*type);
      if (upper == "TCP") continue;
    }
    if (auto port = integerMember(entry, "port")) out.push_back(*port);
  }
  if (out.empty()) return {2049};
  return out;
}

std::map<std::string, std::string> parseAntiTracker(const Json& reply) {
  std::map<std::string, std::string> out;
  const Json* config = objectMember(reply, "config");
  const Json* anti = config ? objectMember(*config, "antitracker") : nullptr;
  if (!anti) return out;
  for (const auto& [name, value] : anti->items()) {
    if (auto ip = stringMember(value, "ip")) out[name] = *ip;
  }
  return out;
}

}  // namespace

std::optional<IVPNServerList> IVPNServerList::fromJSON(const Json& reply) {
  const Json* wireguard = arrayMember(reply, "wireguard");
  if (!wireguard || !std::all_of(wireguard->begin(), wireguard->end(), [](const Json& e) { return e.is_object(); })) {
    return std::nullopt;
  }
  IVPNServerList list;
  for (const Json& g : *wireguard) {
    if (auto gateway = parseGateway(g)) list.gateways.push_back(std::move(*gateway));
  }
  list.wireguardPorts = parsePorts(reply);
  list.antiTrackerDNS = parseAntiTracker(reply);
  return list;
}

IVPNClient::IVPNClient(net::SubscriptionNetworking& network, std::optional<std::string> baseURL) : network_(network) {
  if (baseURL) baseURL_ = httpsBaseURL(*baseURL);
}

IVPNError IVPNClient::apiError(std::int64_t status, const Json& reply) {
  using C = IVPNError::Code;
  switch (status) {
    case 401: return {C::invalidAccount};
    case 422: return {C::invalidPublicKey};
    case 602: return {C::deviceLimitReached};
    case 702: return {C::accountExpired};
    case 70001: {
      IVPNError e{C::captchaRequired};
      e.captchaID = stringMember(reply, "captcha_id").value_or("");
      e.captchaImage = stringMember(reply, "captcha_image").value_or("");
      return e;
    }
    case 70011:
    case 70012: return {C::twoFactorRequired};
    default: {
      IVPNError e{C::http};
      e.status = status;
      e.message = stringMember(reply, "message");
      return e;
    }
  }
}

IVPNOutcome<Json> IVPNClient::readPostReply(int httpStatus, std::string_view body) {
  auto reply = parseReply(body);
  if (reply && !reply->is_object()) reply.reset();
  if (reply) {
    if (auto status = integerMember(*reply, "status"); status && *status != 200) return apiError(*status, *reply);
  }
  if (httpStatus < 200 || httpStatus > 299) {
    IVPNError e{IVPNError::Code::http};
    e.status = httpStatus;
    if (reply) e.message = stringMember(*reply, "message");
    return e;
  }
  if (!reply) return IVPNError{IVPNError::Code::malformedResponse};
  return std::move(*reply);
}

IVPNOutcome<Json> IVPNClient::post(const std::string& path, const Json& body) const {
  if (!baseURL_) return IVPNError{IVPNError::Code::notConfigured};
  auto request = vendorRequest("POST", joinPath(*baseURL_, path), true);
  setJSONBody(request, writeJSON(body));
  auto result = network_.data(request);
  if (!result.response) return *result.error;
  return readPostReply(result.response->status, result.response->body);
}

IVPNOutcome<IVPNSessionInfo> IVPNClient::readSession(const Json& reply) {
  auto token = stringMember(reply, "token");
  const Json* wireguard = objectMember(reply, "wireguard");
  auto ip = wireguard ? stringMember(*wireguard, "ip_address") : std::nullopt;
  if (!token || token->empty() || !ip || ip->empty()) return IVPNError{IVPNError::Code::malformedResponse};
  return IVPNSessionInfo{*token, stringMember(reply, "vpn_username"), stringMember(reply, "vpn_password"), *ip,
                         stringMember(reply, "device_name")};
}

IVPNOutcome<IVPNSessionInfo> IVPNClient::newSession(std::string_view username, const std::string& publicKey,
                                                    const std::optional<std::string>& captchaID,
                                                    const std::optional<std::string>& captcha,
                                                    const std::optional<std::string>& confirmation) const {
  std::string user = trimmed(username);
  if (user.empty()) return IVPNError{IVPNError::Code::invalidAccount};
  Json body{{"username", user}, {"wg_public_key", publicKey}};
  if (captchaID && captcha) {
    body["captcha_id"] = *captchaID;
    body["captcha"] = *captcha;
  }
  if (confirmation) body["confirmation"] = *confirmation;
  auto reply = post("/v4/session/new", body);
  if (!reply) return reply.failure<IVPNSessionInfo>();
  return readSession(reply.value());
}

IVPNOutcome<std::string> IVPNClient::setPublicKey(const std::string& sessionToken, const std::string& publicKey) const {
  auto reply = post("/v4/session/wg/set", Json{{"session_token", sessionToken}, {"public_key", publicKey}});
  if (!reply) return reply.failure<std::string>();
  auto ip = stringMember(reply.value(), "ip_address");
  if (!ip || ip->empty()) return IVPNError{IVPNError::Code::malformedResponse};
  return *ip;
}

IVPNOutcome<bool> IVPNClient::sessionStatus(const std::string& sessionToken) const {
  auto reply = post("/v4/session/status", Json{{"session_token", sessionToken}});
  if (!reply) return reply.failure<bool>();
  const Json* service = objectMember(reply.value(), "service_status");
  return service ? boolMember(*service, "is_active").value_or(true) : true;
}

IVPNOutcome<Done> IVPNClient::deleteSession(const std::string& sessionToken) const {
  auto reply = post("/v4/session/delete", Json{{"session_token", sessionToken}});
  if (!reply) return reply.failure<Done>();
  return Done{};
}

IVPNOutcome<IVPNServerList> IVPNClient::serverList() const {
  if (!baseURL_) return IVPNError{IVPNError::Code::notConfigured};
  auto result = network_.data(vendorRequest("GET", joinPath(*baseURL_, "/v5/servers.json"), false));
  if (!result.response) return *result.error;
  if (result.response->status < 200 || result.response->status > 299) {
    IVPNError e{IVPNError::Code::http};
    e.status = result.response->status;
    return e;
  }
  auto json = parseReply(result.response->body);
  auto list = json ? IVPNServerList::fromJSON(*json) : std::nullopt;
  if (!list) return IVPNError{IVPNError::Code::malformedResponse};
  return std::move(*list);
}

}  // namespace vindle::providers
