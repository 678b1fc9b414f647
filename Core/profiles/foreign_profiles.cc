#include "profiles/foreign_profiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "support/json.h"
#include "support/text.h"

namespace vindle::profiles {

namespace {

using yaml::Node;
using yaml::NodePtr;

// Fields in the order they are written; later writes replace in place.
class FieldWriter {
 public:
  void put(const std::string& key, NodePtr value) { dict_.set(key, std::move(value)); }
  void putText(const std::string& key, const std::string& text) { put(key, Node::scalar(text)); }
  ClashProxy finish(std::string name, std::string type, std::string server, std::int64_t port) {
    ClashProxy proxy;
    proxy.name = std::move(name);
    proxy.type = std::move(type);
    proxy.server = std::move(server);
    proxy.port = port;
    std::vector<yaml::Pair> pairs;
    for (const auto& e : dict_.entries()) pairs.emplace_back(Node::scalar(e.key), e.value);
    proxy.raw = Node::mapping(std::move(pairs));
    proxy.isSupported = ClashProxyType::proxyProtocol(proxy.type, dict_).has_value();
    proxy.fields = std::move(dict_);
    return proxy;
  }
  const ClashDict& dict() const { return dict_; }

 private:
  ClashDict dict_;
};

NodePtr orderedMapping(const std::vector<std::pair<std::string, NodePtr>>& entries) {
  std::vector<yaml::Pair> pairs;
  for (const auto& [k, v] : entries) pairs.emplace_back(Node::scalar(k), v);
  return Node::mapping(std::move(pairs));
}

// -- sing-box values ----------------------------------------------------------

std::string shortestDouble(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::optional<std::string> jsonText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "1" : "0");
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<std::int64_t>(d));
    return shortestDouble(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> jsonInteger(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return ClashCompat::decimalInteger(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<bool> jsonFlag(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    double d = v.get<double>();
    if (d == 1) return true;
    if (d == 0) return false;
  }
  return std::nullopt;
}

std::optional<std::string> memberText(const Json& object, const char* name) {
  const Json* m = member(object, name);
  return m ? jsonText(*m) : std::nullopt;
}

bool enabled(const Json* object) {
  if (!object || !object->is_object()) return false;
  const Json* e = member(*object, "enabled");
  return e && jsonFlag(*e) == std::optional<bool>(true);
}

// -- Surge values -------------------------------------------------------------

std::string_view trimSpace(std::string_view text) { return ClashCompat::trim(text); }

}  // namespace

std::string uniqueName(const std::string& base, std::set<std::string>& names) {
  std::string name = base;
  for (int n = 2; names.count(name); ++n) name = base + " (" + std::to_string(n) + ")";
  names.insert(name);
  return name;
}

std::optional<ClashProxy> SingBoxConfigParser::proxy(const Json& o, std::size_t index, std::set<std::string>& names,
                                                     const Json* shadowTLS) {
  const Json* typeMember = member(o, "type");
  if (!typeMember || !typeMember->is_string()) return std::nullopt;
  std::string type = ascii::toLower(typeMember->get<std::string>());
  for (auto skip : {"direct", "block", "dns", "selector", "urltest", "tor", "hysteria-tun", "shadowtls"})
    if (type == skip) return std::nullopt;
  if (type != "shadowsocks") shadowTLS = nullptr;
  // Over ShadowTLS the server is the ShadowTLS outbound's.
  const Json& at = shadowTLS ? *shadowTLS : o;
  auto server = memberText(at, "server");
  if (!server || server->empty()) return std::nullopt;
  const Json* portMember = member(at, "server_port");
  std::int64_t port = portMember ? jsonInteger(*portMember).value_or(0) : 0;

  FieldWriter w;
  auto set = [&](const std::string& key, const Json& object, const char* name) {
    if (auto text = memberText(object, name)) w.putText(key, *text);
  };
  w.putText("server", *server);
  w.putText("port", std::to_string(port));
  set("password", o, "password");
  set("uuid", o, "uuid");
  set("alterId", o, "alter_id");
  set("flow", o, "flow");
  set("username", o, member(o, "username") ? "username" : "user");
  w.putText("udp", "true");

  if (type == "shadowsocks") {
    set("cipher", o, "method");
    set("plugin", o, "plugin");
    if (auto opts = memberText(o, "plugin_opts"); opts && !opts->empty()) {
      std::vector<std::pair<std::string, NodePtr>> entries;
      for (std::string_view piece : ascii::split(*opts, ';')) {
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        std::string key(ClashCompat::trim(piece.substr(0, eq)));
        if (!key.empty())
          entries.emplace_back(key, Node::scalar(eq == std::string_view::npos ? "true" : std::string(piece.substr(eq + 1))));
      }
      w.put("plugin-opts", orderedMapping(entries));
    }
    if (shadowTLS) {
      w.putText("plugin", "shadow-tls");
      std::vector<std::pair<std::string, NodePtr>> entries;
      if (const Json* tls = member(*shadowTLS, "tls"); tls && tls->is_object())
        if (auto sni = memberText(*tls, "server_name")) entries.emplace_back("host", Node::scalar(*sni));
      if (auto password = memberText(*shadowTLS, "password")) entries.emplace_back("password", Node::scalar(*password));
      if (auto version = memberText(*shadowTLS, "version")) entries.emplace_back("version", Node::scalar(*version));
      w.put("plugin-opts", orderedMapping(entries));
    }
  } else if (type == "vmess") {
    set("cipher", o, "security");
  } else if (type == "hysteria" || type == "hysteria2") {
    set("up", o, member(o, "up_mbps") ? "up_mbps" : "up");
    set("down", o, member(o, "down_mbps") ? "down_mbps" : "down");
    if (const Json* obfs = member(o, "obfs")) {
      if (obfs->is_object()) {
        set("obfs", *obfs, "type");
        set("obfs-password", *obfs, "password");
      } else if (obfs->is_string()) {
        // The first generation writes its obfuscation password as a string.
        w.putText("obfs", obfs->get<std::string>());
      }
    }
    set("auth", o, member(o, "auth_str") ? "auth_str" : "auth");
    // Port hopping: ["5000:6000", "7000"] is the list "5000-6000,7000".
    if (const Json* ports = member(o, "server_ports"); ports && ports->is_array()) {
      std::string list;
      for (const auto& item : *ports)
        if (auto text = jsonText(item)) {
          std::replace(text->begin(), text->end(), ':', '-');
          list += (list.empty() ? "" : ",") + *text;
        }
      if (!list.empty()) w.putText("ports", list);
    }
    set("hop-interval", o, "hop_interval");
  } else if (type == "tuic") {
    set("congestion-controller", o, "congestion_control");
    set("udp-relay-mode", o, "udp_relay_mode");
  } else if (type == "socks") {
    set("version", o, "version");
  } else if (type == "wireguard") {
    set("private-key", o, "private_key");
    set("public-key", o, "peer_public_key");
    set("preshared-key", o, "pre_shared_key");
    set("mtu", o, "mtu");
    if (const Json* local = member(o, "local_address"); local && local->is_array()) {
      std::optional<std::string> v4, v6;
      for (const auto& item : *local)
        if (auto text = jsonText(item)) {
          if (text->find(':') == std::string::npos) {
            if (!v4) v4 = *text;
          } else if (!v6) {
            v6 = *text;
          }
        }
      if (v4) w.putText("ip", *v4);
      if (v6) w.putText("ipv6", *v6);
    }
  } else if (type == "ssh") {
    set("private-key", o, "private_key");
    // The server's host keys (a text or a list of texts), comma-separated.
    if (const Json* keys = member(o, "host_key")) {
      std::string joined;
      if (keys->is_string()) joined = keys->get<std::string>();
      if (keys->is_array())
        for (const Json& key : *keys)
          if (key.is_string()) joined += (joined.empty() ? "" : ",") + key.get<std::string>();
      if (!joined.empty()) w.putText("host-key", joined);
    }
    set("private-key-passphrase", o, "private_key_passphrase");
  }

  if (const Json* tls = member(o, "tls"); enabled(tls)) {
    w.putText("tls", "true");
    if (auto sni = memberText(*tls, "server_name")) {
      w.putText("servername", *sni);
      w.putText("sni", *sni);
    }
    if (const Json* insecure = member(*tls, "insecure"))
      if (auto f = jsonFlag(*insecure)) w.putText("skip-cert-verify", *f ? "true" : "false");
    if (const Json* utls = member(*tls, "utls"); utls && utls->is_object()) set("client-fingerprint", *utls, "fingerprint");
    if (const Json* alpn = member(*tls, "alpn"); alpn && alpn->is_array()) {
      std::vector<std::string> items;
      for (const auto& item : *alpn)
        if (auto text = jsonText(item)) items.push_back(*text);
      w.put("alpn", Node::textSequence(items));
    }
    if (const Json* ech = member(*tls, "ech"); enabled(ech)) {
      std::string config;
      if (const Json* lines = member(*ech, "config"); lines && lines->is_array()) {
        for (const auto& line : *lines)
          if (auto text = jsonText(line); text && !text->starts_with("-----")) config += *text;
      }
      std::vector<std::pair<std::string, NodePtr>> entries{{"enable", Node::scalar("true")}};
      if (!config.empty()) entries.emplace_back("config", Node::scalar(config));
      w.put("ech-opts", orderedMapping(entries));
    }
    if (const Json* reality = member(*tls, "reality"); enabled(reality)) {
      std::vector<std::pair<std::string, NodePtr>> entries;
      if (auto key = memberText(*reality, "public_key")) entries.emplace_back("public-key", Node::scalar(*key));
      if (auto id = memberText(*reality, "short_id")) entries.emplace_back("short-id", Node::scalar(*id));
      w.put("reality-opts", orderedMapping(entries));
    }
  }

  if (const Json* transport = member(o, "transport"); transport && transport->is_object()) {
    const Json* ttype = member(*transport, "type");
    std::string t = ttype && ttype->is_string() ? ascii::toLower(ttype->get<std::string>()) : "";
    const Json& tr = *transport;
    if (t == "ws") {
      w.putText("network", "ws");
      std::vector<std::pair<std::string, NodePtr>> opts;
      if (auto path = memberText(tr, "path")) opts.emplace_back("path", Node::scalar(*path));
      if (const Json* headers = member(tr, "headers"); headers && headers->is_object()) {
        std::vector<std::pair<std::string, NodePtr>> h;
        for (const auto& [k, v] : headers->items())
          if (auto text = jsonText(v)) h.emplace_back(k, Node::scalar(*text));
        if (!h.empty()) opts.emplace_back("headers", orderedMapping(h));
      }
      if (const Json* early = member(tr, "max_early_data"))
        if (auto n = jsonInteger(*early)) opts.emplace_back("max-early-data", Node::scalar(std::to_string(*n)));
      if (auto header = memberText(tr, "early_data_header_name"))
        opts.emplace_back("early-data-header-name", Node::scalar(*header));
      if (!opts.empty()) w.put("ws-opts", orderedMapping(opts));
    } else if (t == "grpc") {
      w.putText("network", "grpc");
      if (auto name = memberText(tr, "service_name"))
        w.put("grpc-opts", orderedMapping({{"grpc-service-name", Node::scalar(*name)}}));
    } else if (t == "http") {
      w.putText("network", "http");
      std::vector<std::pair<std::string, NodePtr>> opts;
      if (auto path = memberText(tr, "path")) opts.emplace_back("path", Node::textSequence({*path}));
      if (const Json* host = member(tr, "host"); host && host->is_array()) {
        std::vector<std::string> hosts;
        for (const auto& item : *host)
          if (auto text = jsonText(item)) hosts.push_back(*text);
        opts.emplace_back("headers", orderedMapping({{"Host", Node::textSequence(hosts)}}));
      }
      if (!opts.empty()) w.put("http-opts", orderedMapping(opts));
    } else if (t == "httpupgrade") {
      w.putText("network", "httpupgrade");
      std::vector<std::pair<std::string, NodePtr>> opts;
      if (auto path = memberText(tr, "path")) opts.emplace_back("path", Node::scalar(*path));
      if (auto host = memberText(tr, "host"))
        opts.emplace_back("headers", orderedMapping({{"Host", Node::scalar(*host)}}));
      if (!opts.empty()) w.put("http-upgrade-opts", orderedMapping(opts));
    } else if (t == "quic") {
      w.putText("network", "quic");
    }
  }

  if (const Json* mux = member(o, "multiplex"); enabled(mux)) {
    std::vector<std::pair<std::string, NodePtr>> opts{{"enabled", Node::scalar("true")}};
    if (auto protocol = memberText(*mux, "protocol")) opts.emplace_back("protocol", Node::scalar(*protocol));
    if (const Json* streams = member(*mux, "max_streams"))
      if (auto n = jsonInteger(*streams)) opts.emplace_back("max-streams", Node::scalar(std::to_string(*n)));
    w.put("smux", orderedMapping(opts));
  }

  std::string name = memberText(o, "tag").value_or("");
  if (name.empty()) name = type + "-" + std::to_string(index + 1);
  name = uniqueName(name, names);
  std::string clashType = type == "shadowsocks" ? "ss" : type == "shadowsocksr" ? "ssr" : type == "socks" ? "socks5" : type;
  return w.finish(std::move(name), std::move(clashType), *server, port);
}

ForeignReadResult SingBoxConfigParser::parse(std::string_view text) {
  ForeignReadResult result;
  auto json = parseJSON(text);
  if (!json || !json->is_object()) {
    result.error = ImportError{ImportError::Kind::notJSON, {}};
    return result;
  }
  const Json* outbounds = member(*json, "outbounds");
  if (!outbounds || !outbounds->is_array()) {
    result.error = ImportError{ImportError::Kind::noOutbounds, {}};
    return result;
  }
  for (const auto& item : *outbounds)
    if (!item.is_object()) {
      result.error = ImportError{ImportError::Kind::noOutbounds, {}};
      return result;
    }
  // The documented ShadowTLS client: a Shadowsocks outbound whose "detour"
  // names a "shadowtls" outbound is one Shadowsocks server over ShadowTLS.
  std::map<std::string, const Json*> shadowTLS;
  for (const auto& item : *outbounds)
    if (memberText(item, "type").value_or("") == "shadowtls")
      if (auto tag = memberText(item, "tag")) shadowTLS.emplace(*tag, &item);
  ClashConfig config;
  std::set<std::string> names;
  for (size_t i = 0; i < outbounds->size(); ++i) {
    const Json& item = (*outbounds)[i];
    const Json* detour = nullptr;
    if (auto tag = memberText(item, "detour"))
      if (auto it = shadowTLS.find(*tag); it != shadowTLS.end()) detour = it->second;
    if (auto p = proxy(item, i, names, detour)) config.proxies.push_back(std::move(*p));
  }
  result.config = std::move(config);
  return result;
}

std::optional<ClashProxy> SurgeConfigParser::proxy(std::string_view line, std::set<std::string>& names) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string name(trimSpace(line.substr(0, eq)));
  auto builtIn = [](const std::string& word) {
    return word == "direct" || word == "reject" || word == "reject-tinygif" || word == "reject-drop";
  };
  if (name.empty() || builtIn(ascii::toLower(name))) return std::nullopt;
  std::vector<std::string> pieces;
  for (std::string_view piece : ascii::split(line.substr(eq + 1), ','))
    if (!piece.empty()) pieces.emplace_back(trimSpace(piece));
  if (pieces.empty()) return std::nullopt;
  std::string type = ascii::toLower(pieces[0]);
  if (type.empty() || builtIn(type)) return std::nullopt;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  for (size_t i = 1; i < pieces.size(); ++i) {
    size_t e = pieces[i].find('=');
    if (e == std::string::npos) {
      positional.push_back(pieces[i]);
    } else {
      options[ascii::toLower(trimSpace(std::string_view(pieces[i]).substr(0, e)))] =
          std::string(trimSpace(std::string_view(pieces[i]).substr(e + 1)));
    }
  }
  if (positional.empty() || positional[0].empty()) return std::nullopt;
  if (type == "wireguard") return std::nullopt;
  std::int64_t port = positional.size() > 1 ? ClashCompat::decimalInteger(positional[1]).value_or(0) : 0;
  auto option = [&](const char* key) -> std::optional<std::string> {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    return it->second;
  };
  FieldWriter w;
  auto put = [&](const std::string& key, const std::optional<std::string>& value) {
    if (value && !value->empty()) w.putText(key, *value);
  };
  put("server", positional[0]);
  put("port", std::to_string(port));
  if (type == "ss" || type == "shadowsocks" || type == "custom") {
    put("cipher", option("encrypt-method"));
    put("password", option("password"));
    if (auto obfs = option("obfs")) {
      w.putText("plugin", "obfs");
      std::vector<std::pair<std::string, NodePtr>> opts{{"mode", Node::scalar(*obfs)}};
      if (auto host = option("obfs-host")) opts.emplace_back("host", Node::scalar(*host));
      if (auto uri = option("obfs-uri")) opts.emplace_back("path", Node::scalar(*uri));
      w.put("plugin-opts", orderedMapping(opts));
    }
  } else if (type == "vmess") {
    put("uuid", option("username"));
    put("cipher", options.count("encrypt-method") ? option("encrypt-method") : std::optional<std::string>("auto"));
    put("alterId", options.count("alterid") ? option("alterid") : std::optional<std::string>("0"));
  } else if (type == "trojan") {
    put("password", option("password"));
  } else if (type == "http" || type == "https" || type == "socks5" || type == "socks5-tls" || type == "ssh") {
    if (positional.size() > 2) put("username", positional[2]);
    if (positional.size() > 3) put("password", positional[3]);
    put("username", option("username"));
    put("password", option("password"));
  } else if (type == "snell") {
    put("password", option("psk"));
    put("version", option("version"));
    if (auto obfs = option("obfs")) {
      std::vector<std::pair<std::string, NodePtr>> opts{{"mode", Node::scalar(*obfs)}};
      if (auto host = option("obfs-host")) opts.emplace_back("host", Node::scalar(*host));
      w.put("obfs-opts", orderedMapping(opts));
    }
  } else if (type == "hysteria2") {
    put("password", option("password"));
    put("up", option("up-mbps"));
    put("down", options.count("download-bandwidth") ? option("download-bandwidth") : option("down-mbps"));
  } else if (type == "tuic" || type == "tuic-v5") {
    put("uuid", option("uuid"));
    put("password", options.count("password") ? option("password") : option("token"));
  } else {
    put("password", option("password"));
  }
  if (type == "https" || type == "socks5-tls" || option("tls") == std::optional<std::string>("true"))
    w.putText("tls", "true");
  put("sni", option("sni"));
  put("servername", option("sni"));
  if (auto v = option("skip-cert-verify")) w.putText("skip-cert-verify", ascii::toLower(*v) == "true" ? "true" : "false");
  if (auto v = option("udp-relay")) w.putText("udp", ascii::toLower(*v) == "true" ? "true" : "false");
  put("client-fingerprint", option("client-fingerprint"));
  if (option("ws") == std::optional<std::string>("true")) {
    w.putText("network", "ws");
    std::vector<std::pair<std::string, NodePtr>> opts;
    if (auto path = option("ws-path")) opts.emplace_back("path", Node::scalar(*path));
    if (auto headers = option("ws-headers")) {
      std::vector<std::pair<std::string, NodePtr>> h;
      size_t s = 0;
      while (s <= headers->size()) {
        size_t bar = headers->find('|', s);
        std::string_view piece = std::string_view(*headers).substr(s, bar == std::string::npos ? std::string::npos : bar - s);
        size_t colon = piece.find(':');
        if (!piece.empty() && colon != std::string_view::npos && colon > 0 && colon + 1 < piece.size())
          h.emplace_back(std::string(trimSpace(piece.substr(0, colon))), Node::scalar(std::string(trimSpace(piece.substr(colon + 1)))));
        if (bar == std::string::npos) break;
        s = bar + 1;
      }
      if (!h.empty()) opts.emplace_back("headers", orderedMapping(h));
    }
    if (!opts.empty()) w.put("ws-opts", orderedMapping(opts));
  }
  std::string clashType = type == "custom"     ? "ss"
                          : type == "https"      ? "http"
                          : type == "socks5-tls" ? "socks5"
                          : type == "tuic-v5"    ? "tuic"
                                                 : type;
  return w.finish(uniqueName(name, names), std::move(clashType), positional[0], port);
}

ForeignReadResult SurgeConfigParser::parse(std::string_view text) {
  ForeignReadResult result;
  ClashConfig config;
  std::set<std::string> names;
  bool inProxy = false, sawProxy = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    // A comment is a whole line; "#" inside a value (a password) is kept.
    bool skip = line.empty() || line.front() == '#' || line.starts_with("//") || line.front() == ';';
    if (!skip) {
      if (line.front() == '[' && line.back() == ']') {
        inProxy = ascii::toLower(line) == "[proxy]";
        sawProxy = sawProxy || inProxy;
      } else if (inProxy) {
        if (auto p = proxy(line, names)) config.proxies.push_back(std::move(*p));
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (!sawProxy) {
    result.error = ImportError{ImportError::Kind::noProxySection, {}};
    return result;
  }
  result.config = std::move(config);
  return result;
}

}  // namespace vindle::profiles
