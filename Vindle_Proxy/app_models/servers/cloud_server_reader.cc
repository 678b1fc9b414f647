#include "app_models/servers/cloud_server_reader.h"

#include <charconv>

#include "model/text.h"

namespace vindle::app {

namespace {

constexpr const char* kUnsupported = "Unsupported JSON format.";

std::optional<Json> parse(std::string_view body, std::string* error) {
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    if (error) *error = std::string("The data couldn't be read because it isn't in the correct format. (") + e.what() + ")";
    return std::nullopt;
  }
}

std::optional<std::vector<ProxyServer>> recordList(const Json& document) {
  if (!document.is_array() || document.empty()) return std::nullopt;
  std::vector<ProxyServer> out;
  try {
    for (const auto& element : document) out.push_back(ProxyServer::fromJSON(element));
  } catch (const std::exception&) {
    return std::nullopt;  // every element must decode
  }
  return out;
}

std::optional<ProxyServer> record(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  try {
    return ProxyServer::fromJSON(document);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The first of `keys` that holds a string.
std::optional<std::string> string(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<bool> boolean(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) return it->get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> integral(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double value = it->get<double>();
    if (value == static_cast<double>(static_cast<std::int64_t>(value))) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// A whole decimal text with an optional sign; anything else is 0.
std::int64_t decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  if (text.front() == '-' && text.size() == 1) return 0;
  return value;
}

template <typename Enum, size_t N>
std::optional<Enum> byName(const std::array<Enum, N>& all, std::string_view name) {
  std::string wanted = unicodeLowercased(name);
  for (Enum candidate : all) {
    if (unicodeLowercased(rawValue(candidate)) == wanted) return candidate;
  }
  return std::nullopt;
}

}  // namespace

CloudReadResult serverFromCloudJSON(const Json& o, const Uuid& id) {
  ProxyServer s;
  s.id = id;
  s.type = byName(allProxyProtocols(), string(o, {"type"}).value_or("Shadowsocks")).value_or(ProxyProtocol::shadowsocks);
  s.host = string(o, {"host", "add"}).value_or("");
  std::int64_t port = 0;
  if (auto it = o.find("port"); it != o.end()) {
    if (auto number = integral(o, "port")) port = *number;
    else if (it->is_string()) port = decimal(it->get_ref<const std::string&>());
  }
  if (s.host.empty() || port <= 0) return {std::nullopt, "JSON must include host and port."};
  s.port = port;
  s.remark = string(o, {"remark", "name", "ps"});
  s.name = s.remark ? *s.remark : s.host;
  s.method = string(o, {"method"});
  s.uuid = string(o, {"uuid", "id"});
  s.password = string(o, {"password"});
  if (auto plugin = string(o, {"plugin"})) s.plugin = byName(allPlugins(), *plugin).value_or(Plugin::none);
  s.transport = string(o, {"transport", "net"});
  if (auto it = o.find("tls"); it != o.end()) {
    if (it->is_string() && !it->get_ref<const std::string&>().empty() && *it != "none") s.tls = it->get<std::string>();
    else if (it->is_boolean() && it->get<bool>()) s.tls = "tls";
  }
  s.oneTimeAuth = boolean(o, "oneTimeAuth").value_or(false);
  s.obfuscation = string(o, {"obfuscation"});
  s.obfuscationParam = string(o, {"obfuscationParam"});
  s.ssrProtocol = string(o, {"protocol"});
  s.protocolParam = string(o, {"protocolParam"});
  if (auto it = o.find("pluginOptions"); it != o.end() && it->is_object()) {
    std::map<std::string, std::string> options;
    bool allStrings = true;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      if (!entry->is_string()) allStrings = false;
      else options[entry.key()] = entry->get<std::string>();
    }
    if (allStrings) s.pluginOptions = std::move(options);
  }
  s.sni = string(o, {"sni", "peer", "server_name", "serverName"});
  s.wsPath = string(o, {"wsPath", "path"});
  s.wsHost = string(o, {"wsHost"});
  s.grpcServiceName = string(o, {"grpcServiceName"});
  s.httpVersion = string(o, {"httpVersion", "http_version"});
  s.mux = string(o, {"mux"});
  s.mkcpSeed = string(o, {"mkcpSeed"});
  s.alterId = integral(o, "alterId");
  s.flow = string(o, {"flow"});
  s.allowInsecure = boolean(o, "allowInsecure").value_or(false);
  s.peerName = string(o, {"peerName", "peer_name"});
  s.certSHA256 = string(o, {"certSHA256", "cert_sha256"});
  s.fingerprint = string(o, {"fingerprint"});
  if (auto it = o.find("alpn"); it != o.end() && it->is_array()) {
    std::vector<std::string> list;
    bool allStrings = true;
    for (const auto& entry : *it) {
      if (!entry.is_string()) allStrings = false;
      else list.push_back(entry.get<std::string>());
    }
    if (allStrings) s.alpn = std::move(list);
  }
  s.publicKey = string(o, {"publicKey"});
  s.shortId = string(o, {"shortId"});
  s.congestionControl = string(o, {"congestionControl"});
  s.udpRelayMode = string(o, {"udpRelayMode"});
  s.wgClientIP = string(o, {"wgClientIP"});
  s.wgDNS = string(o, {"wgDNS"});
  s.wgPresharedKey = string(o, {"wgPresharedKey"});
  s.wgHeaderObfuscation = string(o, {"wgHeaderObfuscation"});
  s.wgCipher = string(o, {"wgCipher"});
  s.wgKeepalive = integral(o, "wgKeepalive");
  s.amneziawgSettings = string(o, {"amneziawgSettings"});
  return {std::move(s), {}};
}

CloudReadResult readCloudServer(std::string_view body, const Uuid& id) {
  std::string error;
  auto document = parse(body, &error);
  if (!document) return {std::nullopt, error};
  if (auto list = recordList(*document)) return {list->front(), {}};
  if (auto one = record(*document)) return {std::move(one), {}};
  if (document->is_object()) return serverFromCloudJSON(*document, id);
  if (document->is_array()) return {std::nullopt, kUnsupported};
  return {std::nullopt, "The data couldn't be read because it isn't in the correct format."};
}

std::optional<std::vector<ProxyServer>> readCloudRecords(std::string_view body) {
  auto document = parse(body, nullptr);
  if (!document) return std::nullopt;
  if (auto list = recordList(*document)) return list;
  if (auto one = record(*document)) return std::vector<ProxyServer>{std::move(*one)};
  return std::nullopt;
}

}  // namespace vindle::app
