#include "astrill/login_reply.h"

#include <cstdlib>

#include "support/text.h"
#include "support/url.h"

namespace vindle::astrill {

namespace {

using K = ProvisioningError::Kind;

std::string withoutLineBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view s) {
  // ASCII blanks and the no-break space (U+00A0 as C2 A0).
  while (true) {
    if (!s.empty() && isBlank(s.front())) {
      s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '\xC2' && s[1] == '\xA0') {
      s.remove_prefix(2);
    } else {
      break;
    }
  }
  while (true) {
    if (!s.empty() && isBlank(s.back())) {
      s.remove_suffix(1);
    } else if (s.size() >= 2 && s[s.size() - 2] == '\xC2' && s.back() == '\xA0') {
      s.remove_suffix(2);
    } else {
      break;
    }
  }
  return s;
}

}  // namespace

std::string composeMessage(std::string_view function, std::string_view username,
                           const std::optional<std::string>& password, const DeviceInfo& device,
                           const ExtraFields& extraFields) {
  std::string out = "mobileapi=2";
  auto line = [&](std::string_view key, std::string_view value) {
    out += '\n';
    out += key;
    out += '=';
    out += withoutLineBreaks(value);
  };
  line("appplatform", device.appPlatform);
  line("appbrand", device.appBrand);
  line("appver", device.appVersion);
  line("apiurl", device.apiURL);
  line("is_wifi", device.isWiFi ? "1" : "0");
  line("vpnconnected", device.vpnConnected ? "1" : "0");
  line("computername", device.computerName);
  line("devicemodel", device.deviceModel);
  line("osname", device.osName);
  line("osver", device.osVersion);
  line("locale", device.locale);
  line("function", function);
  line("username", username);
  if (password) line("password", *password);
  line("did", device.did);
  if (device.instanceID && !device.instanceID->empty()) line("instanceid", *device.instanceID);
  line("hid", device.hid);
  for (const auto& [key, value] : extraFields) line(key, value);
  return out;
}

std::string loginMessage(const DeviceInfo& device, const ProvisioningCredentials& credentials) {
  DeviceInfo d = device;
  if (credentials.deviceName && !credentials.deviceName->empty()) d.computerName = *credentials.deviceName;
  return composeMessage(kLoginFunction, credentials.username, credentials.password, d,
                        {{std::string(kNeedProfileKey), "1"}});
}

ReplyFields parseFields(std::string_view text) {
  ReplyFields fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii::toLower(trimBlanks(line.substr(0, eq)));
    if (key.empty()) continue;
    std::string value(line.substr(eq + 1));
    for (auto& c : value) {
      if (c == '+') c = ' ';
    }
    if (auto decoded = percentDecode(value)) value = std::move(*decoded);
    fields[std::move(key)] = std::move(value);
  }
  return fields;
}

std::optional<std::string> replyField(const ReplyFields& fields, std::string_view key) {
  auto it = fields.find(std::string(key));
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

void throwIfRefused(const ReplyFields& fields) {
  auto result = replyField(fields, "result");
  if (result && ascii::toUpper(*result) != "OK") {
    throw ProvisioningError::server(replyField(fields, "error"), replyField(fields, "errormsg"));
  }
}

std::uint64_t unmaskingKey(std::string_view sessionID, UnmaskingMasks masks) {
  if (sessionID.size() < 16) return 0;
  auto word = [&](size_t at) {
    std::uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w |= static_cast<std::uint32_t>(static_cast<unsigned char>(sessionID[at + k])) << (8 * k);
    return w;
  };
  std::uint32_t low = word(0) ^ word(12) ^ masks.low;
  std::uint32_t high = word(4) ^ word(8) ^ masks.high;
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::map<std::int64_t, std::string> parseRSAKeys(std::string_view text) {
  std::map<std::int64_t, std::string> keys;
  for (std::string_view item : ascii::splitOmittingEmpty(text, ',')) {
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    auto id = parseDecimal(item.substr(0, eq));
    std::string_view key = item.substr(eq + 1);
    if (!id || key.empty()) continue;
    keys[*id] = std::string(key);
  }
  return keys;
}

LoginReply LoginReply::fromFields(const ReplyFields& fields, UnmaskingMasks masks) {
  if (fields.empty()) throw ProvisioningError(K::invalidResponse);
  auto get = [&](std::string_view key) { return replyField(fields, key); };
  throwIfRefused(fields);
  auto sessionID = get("sessionid");
  if (!sessionID || sessionID->empty()) throw ProvisioningError(K::invalidResponse);
  auto serversText = get("servers");
  if (!serversText || serversText->empty()) throw ProvisioningError(K::invalidResponse);
  std::uint64_t key = unmaskingKey(*sessionID, masks);
  auto maps = parseServerList(*serversText);
  if (!maps) throw ProvisioningError(K::invalidResponse);

  LoginReply reply;
  reply.sessionID = *sessionID;
  for (const auto& map : *maps) {
    if (auto server = ProvisioningServer::decode(map, key)) reply.servers.push_back(std::move(*server));
  }
  reply.userID = get("userid");
  reply.instanceID = get("instanceid");
  reply.apiURL = get("apiurl");
  reply.accountType = get("accounttype");
  reply.message = get("message");
  if (auto expiry = get("expiry"); expiry && !expiry->empty() && !isBlank(expiry->front()) &&
                                   expiry->front() != '\n' && expiry->front() != '\r') {
    char* end = nullptr;
    double seconds = std::strtod(expiry->c_str(), &end);
    if (end == expiry->c_str() + expiry->size()) reply.expiry = seconds;
  }
  if (auto keepalive = get("wg_keepalive")) reply.wireGuardKeepalive = parseDecimal(*keepalive);
  if (auto keys = get("rsa_keys")) reply.rsaKeys = parseRSAKeys(*keys);
  reply.fields = fields;
  return reply;
}

LoginReply LoginReply::fromData(std::string_view bytes, UnmaskingMasks masks) {
  if (!isValidUTF8(bytes)) throw ProvisioningError(ProvisioningError::Kind::invalidResponse);
  return fromFields(parseFields(bytes), masks);
}

std::vector<ProvisioningServer> LoginReply::wireGuardServers() const {
  std::vector<ProvisioningServer> out;
  for (const auto& s : servers) {
    if (s.proto == ProvisioningServer::Proto::wireGuard) out.push_back(s);
  }
  return out;
}

std::vector<ProxyServer> LoginReply::wireGuardProxyServers(const ProxyServer& templateServer) const {
  if (templateServer.type != ProxyProtocol::wireguard) throw ProvisioningError(ProvisioningError::Kind::invalidResponse);
  std::vector<ProxyServer> out;
  for (const auto& s : wireGuardServers()) {
    if (!s.ip) continue;
    ProxyServer copy = templateServer;
    copy.id = Uuid::random();
    copy.host = *s.ip;
    for (auto port : s.ports) {
      if (port > 0) {
        copy.port = port;
        break;
      }
    }
    copy.name = s.name;
    copy.remark = s.name;
    if (!copy.wgKeepalive && wireGuardKeepalive && *wireGuardKeepalive > 0) copy.wgKeepalive = wireGuardKeepalive;
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace vindle::astrill
