#include "astrill/provisioned_profile.h"

#include <vector>

#include "astrill/login_reply.h"
#include "astrill/provisioning_error.h"
#include "links/uri_parser.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::astrill {

namespace {

using K = ProvisioningError::Kind;

std::optional<std::string> jsonText(const Json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  if (!object[key].is_string()) throw ProvisioningError(K::invalidResponse);
  return object[key].get<std::string>();
}

std::optional<std::int64_t> jsonInteger(const Json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  const Json& v = object[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  throw ProvisioningError(K::invalidResponse);
}

std::string lowerNoSpaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') continue;
    out.push_back(ascii::toLower(c));
  }
  return out;
}

}  // namespace

ProvisionedWireGuard ProvisionedWireGuard::fromReply(std::string_view bytes) {
  if (!isValidUTF8(bytes)) throw ProvisioningError(K::invalidResponse);
  size_t first = bytes.find_first_not_of(" \t\r\n");
  ProvisionedWireGuard p;
  if (first != std::string_view::npos && bytes[first] == '{') {
    Json json = Json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw ProvisioningError(K::invalidResponse);
    p.name = jsonText(json, "name");
    p.config = jsonText(json, "config");
    p.privateKey = jsonText(json, "privateKey");
    p.endpoint = jsonText(json, "endpoint");
    p.peerPublicKey = jsonText(json, "peerPublicKey");
    p.address = jsonText(json, "address");
    p.dns = jsonText(json, "dns");
    p.presharedKey = jsonText(json, "presharedKey");
    p.mtu = jsonInteger(json, "mtu");
    p.persistentKeepalive = jsonInteger(json, "persistentKeepalive");
    p.headerObfuscation = jsonText(json, "headerObfuscation");
    return p;
  }
  auto fields = parseFields(bytes);
  auto get = [&](std::string_view key) { return replyField(fields, key); };
  throwIfRefused(fields);
  p.name = get("name");
  p.config = get("config");
  p.privateKey = get("privatekey");
  p.endpoint = get("endpoint");
  p.peerPublicKey = get("peerpublickey");
  p.address = get("address");
  p.dns = get("dns");
  p.presharedKey = get("presharedkey");
  p.headerObfuscation = get("headerobfuscation");
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    auto value = get(key);
    if (!value || value->empty()) return std::nullopt;
    auto n = parseDecimal(*value);
    if (!n) throw ProvisioningError(K::invalidResponse);
    return n;
  };
  p.mtu = integer("mtu");
  p.persistentKeepalive = integer("persistentkeepalive");
  return p;
}

std::string ProvisionedWireGuard::injectPrivateKey(std::string_view key, std::string_view config) {
  std::vector<std::string_view> lines = ascii::splitAtAny(config, "\r\n");
  std::vector<std::string> out;
  bool inInterface = false;
  bool written = false;
  for (auto line : lines) {
    std::string_view t = ascii::trim(line, ascii::kBlanks);
    if (t.starts_with('[')) {
      out.emplace_back(line);
      if (lowerNoSpaces(t) == "[interface]" && t.size() == 11) {
        if (!written) {
          out.push_back("PrivateKey = " + std::string(key));
          written = true;
        }
        inInterface = true;
      } else {
        inInterface = false;
      }
      continue;
    }
    if (inInterface && lowerNoSpaces(line).starts_with("privatekey=")) continue;
    out.emplace_back(line);
  }
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
  return text;
}

ProxyServer ProvisionedWireGuard::makeServer(const std::optional<std::string>& privateKeyOverride) const {
  std::optional<std::string> key;
  if (privateKeyOverride && !privateKeyOverride->empty()) {
    key = privateKeyOverride;
  } else if (privateKey && !privateKey->empty()) {
    key = privateKey;
  }
  std::string text;
  if (config && !config->empty()) {
    text = key ? injectPrivateKey(*key, *config) : *config;
  } else {
    auto filled = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    if (!key || !filled(endpoint) || !filled(peerPublicKey) || !filled(address)) {
      throw ProvisioningError(K::invalidResponse);
    }
    std::vector<std::string> lines = {"[Interface]", "PrivateKey = " + *key, "Address = " + *address};
    if (filled(dns)) lines.push_back("DNS = " + *dns);
    if (mtu) lines.push_back("MTU = " + std::to_string(*mtu));
    if (filled(headerObfuscation)) lines.push_back("HeaderObfuscation = " + *headerObfuscation);
    lines.emplace_back();
    lines.push_back("[Peer]");
    lines.push_back("PublicKey = " + *peerPublicKey);
    lines.push_back("AllowedIPs = 0.0.0.0/0, ::/0");
    lines.push_back("Endpoint = " + *endpoint);
    if (filled(presharedKey)) lines.push_back("PresharedKey = " + *presharedKey);
    if (persistentKeepalive) lines.push_back("PersistentKeepalive = " + std::to_string(*persistentKeepalive));
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  }
  ProxyServer server;
  try {
    server = URIParser::parse(text);
  } catch (const std::exception&) {
    throw ProvisioningError(K::invalidResponse);
  }
  if (server.type != ProxyProtocol::wireguard) throw ProvisioningError(K::invalidResponse);
  if (name && !name->empty()) {
    server.name = *name;
    server.remark = *name;
  }
  return server;
}

}  // namespace vindle::astrill
