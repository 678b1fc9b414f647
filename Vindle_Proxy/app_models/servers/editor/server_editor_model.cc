#include "app_models/servers/editor/server_editor_model.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "links/ssh_host_key.h"
#include "model/text.h"

namespace vindle::app {

namespace {

using P = ProxyProtocol;

const std::vector<std::string> kAllTransports = {"tcp", "ws", "grpc", "xhttp", "kcp", "httpupgrade"};

std::string fullTrim(const std::string& text) { return trimmedUnicode(text, true); }
std::string spaceTrim(const std::string& text) { return trimmedUnicode(text, false); }

std::optional<std::string> nonEmpty(const std::string& text) {
  std::string trimmed = fullTrim(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// An optional sign, then one or more digits and nothing else.
std::optional<std::int64_t> parseWhole(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string textOf(const std::optional<std::int64_t>& value, std::string fallback = {}) {
  return value ? std::to_string(*value) : fallback;
}

}  // namespace

FieldSpec FieldSpec::forType(ProxyProtocol type) {
  FieldSpec s;
  const std::string optionalUser = "Username (optional)", optionalPassword = "Password (optional)";
  switch (type) {
    case P::shadowsocks:
      s.secretLabel = "Password";
      s.showMethod = s.showObfs = s.showOneTimeAuth = s.showPlugin = true;
      break;
    case P::shadowsocksR:
      s.secretLabel = "Password";
      s.showMethod = s.showSSR = s.showObfs = true;
      break;
    case P::vmess:
      s.identityLabel = "UUID";
      s.showAlterId = s.showALPN = true;
      s.transports = kAllTransports;
      s.tlsModes = {"none", "tls"};
      break;
    case P::vless:
      s.identityLabel = "UUID";
      s.transports = kAllTransports;
      s.tlsModes = {"none", "tls", "reality"};
      s.showFlow = s.showALPN = s.showECH = true;
      break;
    case P::socks5:
    case P::http:
      s.identityLabel = optionalUser;
      s.secretLabel = optionalPassword;
      break;
    case P::socks5OverTLS:
    case P::https:
    case P::http2:
      s.identityLabel = optionalUser;
      s.secretLabel = optionalPassword;
      s.tlsModes = {"tls"};
      s.showECH = true;
      break;
    case P::trojan:
      s.secretLabel = "Password";
      s.transports = {"tcp", "ws", "grpc", "httpupgrade"};
      s.tlsModes = {"tls"};
      s.showECH = true;
      break;
    case P::snell:
      s.secretLabel = "PSK";
      s.showObfs = true;
      break;
    case P::anytls:
      s.secretLabel = "Password";
      s.tlsModes = {"tls"};
      s.showALPN = s.showECH = true;
      break;
    case P::hysteria:
    case P::hysteria2:
      s.secretLabel = type == P::hysteria ? "Auth / Password" : "Password";
      s.tlsModes = {"tls"};
      s.showObfs = s.showALPN = s.showECH = true;
      break;
    case P::wireguard:
      s.identityLabel = "Private Key";
      s.secretLabel = "Peer Public Key";
      s.showWireGuard = true;
      break;
    case P::tuic:
    case P::juicity:
      s.identityLabel = "UUID";
      s.secretLabel = "Password";
      s.tlsModes = {"tls"};
      s.showALPN = s.showECH = s.showCongestion = true;
      break;
    case P::ssh:
      s.identityLabel = "Username";
      s.secretLabel = "Password";
      s.showHostKey = true;
      break;
    case P::mieru:
      s.identityLabel = "Username";
      s.secretLabel = "Password";
      break;
    case P::openConnect:
      s.identityLabel = "Username";
      s.secretLabel = "Password";
      s.tlsModes = {"tls"};
      break;
    case P::openWeb:
      break;
    case P::subscribe:
    case P::brook:
    case P::lua:
    case P::haGroup:
    case P::relay:
      s.secretLabel = "Password";
      break;
  }
  return s;
}

bool supportsShadowTLS(ProxyProtocol type) {
  return type == P::shadowsocks || type == P::shadowsocksR || type == P::vmess || type == P::vless ||
         type == P::trojan || type == P::snell;
}

bool supportsClientCertificate(ProxyProtocol type) {
  return type == P::vmess || type == P::vless || type == P::trojan;
}

bool supportsDNSOverride(ProxyProtocol type) {
  return type != P::subscribe && type != P::lua && type != P::haGroup && type != P::relay;
}

std::string defaultTLSMode(ProxyProtocol type) { return FieldSpec::forType(type).tlsFixedOn() ? "tls" : "none"; }

ServerForm ServerForm::forNewServer() {
  ServerForm form;
  form.tlsMode = defaultTLSMode(form.selectedType);
  return form;
}

ServerForm ServerForm::from(const ProxyServer& s) {
  ServerForm f;
  f.selectedType = s.type;
  f.host = s.host;
  f.port = std::to_string(s.port);
  f.secret = s.password.value_or("");
  f.uuid = s.uuid.value_or("");
  f.method = s.method.value_or("aes-256-gcm");
  f.remark = s.remark ? *s.remark : s.name;
  f.selectedTransport = s.transport.value_or("tcp");
  f.wsPath = s.wsPath.value_or("");
  f.wsHost = s.wsHost.value_or("");
  f.grpcServiceName = s.grpcServiceName.value_or("");
  f.mkcpSeed = s.mkcpSeed.value_or("");
  f.muxEnabled = s.mux && !s.mux->empty() && *s.mux != "off";
  f.tlsMode = s.tls ? *s.tls : defaultTLSMode(s.type);
  f.sni = s.sni.value_or("");
  f.allowInsecure = s.allowInsecure;
  f.peerName = s.peerName.value_or("");
  f.certSHA256 = s.certSHA256.value_or("");
  if (s.alpn) {
    for (size_t i = 0; i < s.alpn->size(); ++i) f.alpn += (i ? "," : "") + (*s.alpn)[i];
  }
  f.flow = s.flow.value_or("");
  f.fingerprint = s.fingerprint.value_or("");
  f.publicKey = s.publicKey.value_or("");
  f.shortId = s.shortId.value_or("");
  f.ech = s.ech.value_or("");
  f.shadowtlsPassword = s.shadowtlsPassword.value_or("");
  f.shadowtlsVersion = textOf(s.shadowtlsVersion, "3");
  f.shadowtlsSNI = s.shadowtlsSNI.value_or("");
  f.fragmentEnabled = s.fragmentEnabled.value_or(false);
  f.fragmentLengthMin = textOf(s.fragmentLengthMin, "40");
  f.fragmentLengthMax = textOf(s.fragmentLengthMax, "60");
  f.clientCertificate = s.clientCertificate.value_or("");
  f.clientCertPassword = s.clientCertPassword.value_or("");
  f.resolveDNSLocally = s.dnsResolverOverride.has_value();
  f.dnsResolverOverrideServers = s.dnsResolverOverrideServers;
  f.dnsResolverOverrideLabel = s.dnsResolverOverrideLabel;
  f.alterId = textOf(s.alterId);
  f.oneTimeAuth = s.oneTimeAuth;
  f.obfuscation = s.obfuscation.value_or("");
  f.obfuscationParam = s.obfuscationParam.value_or("");
  f.ssrProtocol = s.ssrProtocol.value_or("");
  f.protocolParam = s.protocolParam.value_or("");
  f.congestionControl = s.congestionControl.value_or("");
  f.udpRelayMode = s.udpRelayMode.value_or("");
  f.wgClientIP = s.wgClientIP.value_or("");
  f.wgDNS = s.wgDNS.value_or("");
  f.wgPresharedKey = s.wgPresharedKey.value_or("");
  f.wgHeaderObfuscation = s.wgHeaderObfuscation.value_or("");
  f.wgCipher = s.wgCipher && unicodeLowercased(*s.wgCipher) == "aes128-gcm" ? "aes128-gcm" : "";
  f.wgKeepalive = textOf(s.wgKeepalive);
  f.amneziawgSettings = s.amneziawgSettings.value_or("");
  f.selectedPlugin = s.plugin;
  if (s.pluginOptions) {
    if (auto raw = s.pluginOptions->find("raw"); raw != s.pluginOptions->end()) f.pluginOpts = raw->second;
  }
  return f;
}

void ServerForm::applyImportedServer(const ProxyServer& server) {
  ServerForm imported = from(server);
  imported.selectedType = selectedType;  // the type change below adjusts the rest
  if (!server.method) imported.method = method;
  imported.tlsMode = server.tls.value_or("none");
  imported.ech = ech;
  imported.amneziawgSettings = amneziawgSettings;
  imported.shadowtlsPassword = shadowtlsPassword;
  imported.shadowtlsVersion = shadowtlsVersion;
  imported.shadowtlsSNI = shadowtlsSNI;
  imported.fragmentEnabled = fragmentEnabled;
  imported.fragmentLengthMin = fragmentLengthMin;
  imported.fragmentLengthMax = fragmentLengthMax;
  imported.clientCertificate = clientCertificate;
  imported.clientCertPassword = clientCertPassword;
  imported.resolveDNSLocally = resolveDNSLocally;
  imported.dnsResolverOverrideServers = dnsResolverOverrideServers;
  imported.dnsResolverOverrideLabel = dnsResolverOverrideLabel;
  *this = std::move(imported);
  if (server.type != selectedType) applyTypeChange(server.type);
}

void ServerForm::applyTypeChange(ProxyProtocol type) {
  selectedType = type;
  FieldSpec spec = FieldSpec::forType(type);
  if (spec.showMethod && fullTrim(method).empty()) method = type == P::shadowsocksR ? "aes-256-cfb" : "aes-256-gcm";
  if (spec.transports.empty()) {
    selectedTransport = "tcp";
  } else if (!contains(spec.transports, selectedTransport)) {
    selectedTransport = spec.transports.front();
  }
  if (spec.tlsModes.empty()) {
    tlsMode = "none";
  } else if (!contains(spec.tlsModes, tlsMode)) {
    tlsMode = contains(spec.tlsModes, "tls") ? "tls" : spec.tlsModes.front();
  }
  if (!spec.showOneTimeAuth) oneTimeAuth = false;
}

std::vector<FieldError> validateServerForm(const ServerForm& form) {
  const FieldSpec spec = FieldSpec::forType(form.selectedType);
  auto required = [](const std::optional<std::string>& label, const std::string& value) {
    return label && label->find("optional") == std::string::npos && value.empty();
  };
  std::vector<FieldError> errors;
  auto failed = [&](const char* field, FieldProblem problem) {
    errors.push_back({field, problem, form.selectedType});
  };
  if (fullTrim(form.host).empty()) failed("host", FieldProblem::missing);
  auto port = parseWhole(form.port);
  if (!port || *port < 1 || *port > 65535) failed("port", FieldProblem::invalid);
  if (spec.showMethod && fullTrim(form.method).empty()) failed("method", FieldProblem::missing);
  if (required(spec.identityLabel, fullTrim(form.uuid))) failed("uuid", FieldProblem::missing);
  if (const std::string hostKey = spec.showHostKey ? fullTrim(form.publicKey) : std::string();
      !hostKey.empty() && !links::readSshHostKey(hostKey)) {
    failed("sshHostKey", FieldProblem::invalid);
  }
  if (required(spec.secretLabel, fullTrim(form.secret))) failed("secret", FieldProblem::missing);
  return errors;
}

std::string transportTitle(const std::string& transport) {
  static const std::map<std::string, std::string> titles = {
      {"tcp", "TCP"},   {"ws", "WebSocket"}, {"grpc", "gRPC"},
      {"xhttp", "XHTTP"}, {"kcp", "mKCP"},   {"httpupgrade", "HTTP Upgrade"}, {"h2", "HTTP/2"}, {"quic", "QUIC"}};
  auto found = titles.find(transport);
  return found == titles.end() ? transport : found->second;
}

std::string tlsModeTitle(const std::string& mode) {
  static const std::map<std::string, std::string> titles = {{"none", "None"}, {"tls", "TLS"}, {"reality", "REALITY"}};
  auto found = titles.find(mode);
  return found == titles.end() ? mode : found->second;
}

SaveResult saveServerForm(const ServerForm& form, const std::optional<ProxyServer>& existing, const Uuid& newId) {
  const std::string host = fullTrim(form.host), secret = fullTrim(form.secret), uuid = fullTrim(form.uuid),
                    method = fullTrim(form.method), remark = fullTrim(form.remark), sni = fullTrim(form.sni),
                    shadowtlsPassword = fullTrim(form.shadowtlsPassword);
  const FieldSpec spec = FieldSpec::forType(form.selectedType);
  if (auto errors = validateServerForm(form); !errors.empty()) return SaveResult{std::nullopt, std::move(errors)};
  const std::string hostKey = spec.showHostKey ? fullTrim(form.publicKey) : std::string();
  auto port = parseWhole(form.port);

  // Derived values.
  std::optional<std::string> transport;
  if (!spec.transports.empty() && form.selectedTransport != "tcp") transport = form.selectedTransport;
  const bool pathTransport = transport == "ws" || transport == "xhttp" || transport == "httpupgrade";
  std::optional<std::string> tls;
  if (spec.tlsFixedOn()) {
    tls = "tls";
  } else if (!spec.tlsModes.empty() && form.tlsMode != "none") {
    tls = form.tlsMode;
  }
  const bool reality = tls == "reality";
  std::vector<std::string> alpn;
  for (size_t start = 0; start <= form.alpn.size();) {
    size_t comma = form.alpn.find(',', start);
    if (comma == std::string::npos) comma = form.alpn.size();
    std::string piece = spaceTrim(form.alpn.substr(start, comma - start));
    if (!piece.empty()) alpn.push_back(std::move(piece));
    start = comma + 1;
  }

  ProxyServer s;
  // Values the form does not show stay as stored: a relay keeps its hops, a
  // group its members, a provisioned server its reference and MTU. The
  // subscription link, its update time and the measured latency are let go:
  // an edited server is the user's own from now on.
  if (existing) {
    s.members = existing->members;
    s.groupType = existing->groupType;
    s.groupTestURL = existing->groupTestURL;
    s.providerRef = existing->providerRef;
    s.wgMTU = existing->wgMTU;
    s.fragmentIntervalMin = existing->fragmentIntervalMin;
    s.fragmentIntervalMax = existing->fragmentIntervalMax;
    s.httpVersion = existing->httpVersion;
  }
  s.id = existing ? existing->id : newId;
  s.type = form.selectedType;
  s.name = remark.empty() ? host : remark;
  s.host = host;
  s.port = *port;
  if (spec.secretLabel && !secret.empty()) s.password = secret;
  if (spec.showMethod) s.method = method;
  if (spec.identityLabel && !uuid.empty()) s.uuid = uuid;
  s.oneTimeAuth = spec.showOneTimeAuth && form.oneTimeAuth;
  if (spec.showObfs) {
    s.obfuscation = nonEmpty(form.obfuscation);
    s.obfuscationParam = nonEmpty(form.obfuscationParam);
  }
  if (spec.showSSR) {
    s.ssrProtocol = nonEmpty(form.ssrProtocol);
    s.protocolParam = nonEmpty(form.protocolParam);
  }
  if (spec.showPlugin) {
    s.plugin = form.selectedPlugin;
    std::string options = spaceTrim(form.pluginOpts);
    if ((s.plugin == Plugin::kcptun || s.plugin == Plugin::v2rayPlugin) && !options.empty()) {
      s.pluginOptions = std::map<std::string, std::string>{{"raw", options}};
    }
  }
  if (!remark.empty()) s.remark = remark;
  s.transport = transport;
  s.tls = tls;
  if (tls && !sni.empty()) s.sni = sni;
  // An SNI typed, changed or cleared here is the user's own from now on; an
  // untouched one keeps the mark it had.
  if (existing) s.sniUserSet = s.sni != existing->sni || existing->sniUserSet;
  else s.sniUserSet = s.sni.has_value();
  if (pathTransport) {
    s.wsPath = nonEmpty(form.wsPath);
    s.wsHost = nonEmpty(form.wsHost);
  }
  if (transport == "grpc") s.grpcServiceName = nonEmpty(form.grpcServiceName);
  if ((form.selectedType == P::vmess || form.selectedType == P::vless) && form.muxEnabled) s.mux = "cool";
  if (transport == "kcp") s.mkcpSeed = fullTrim(form.mkcpSeed);
  if (spec.showAlterId) s.alterId = parseWhole(spaceTrim(form.alterId));
  if (spec.showFlow) s.flow = nonEmpty(form.flow);
  s.allowInsecure = tls && form.allowInsecure;
  if (tls) {
    s.peerName = nonEmpty(form.peerName);
    s.certSHA256 = nonEmpty(form.certSHA256);
    if (spec.showALPN && !alpn.empty()) s.alpn = alpn;
    if (spec.showECH) s.ech = nonEmpty(form.ech);
  }
  if (reality) {
    s.fingerprint = nonEmpty(form.fingerprint);
    s.publicKey = nonEmpty(form.publicKey);
    s.shortId = nonEmpty(form.shortId);
  }
  if (spec.showHostKey && !hostKey.empty()) s.publicKey = hostKey;
  if (spec.showCongestion) {
    s.congestionControl = nonEmpty(form.congestionControl);
    s.udpRelayMode = nonEmpty(form.udpRelayMode);
  }
  if (spec.showWireGuard) {
    s.wgClientIP = nonEmpty(form.wgClientIP);
    s.wgDNS = nonEmpty(form.wgDNS);
    s.wgPresharedKey = nonEmpty(form.wgPresharedKey);
    s.wgHeaderObfuscation = nonEmpty(form.wgHeaderObfuscation);
    s.wgCipher = nonEmpty(form.wgCipher);
    s.amneziawgSettings = nonEmpty(form.amneziawgSettings);
    s.wgKeepalive = parseWhole(spaceTrim(form.wgKeepalive));
  }
  const bool shadowTLS = supportsShadowTLS(form.selectedType);
  if (shadowTLS && !shadowtlsPassword.empty()) {
    s.shadowtlsPassword = shadowtlsPassword;
    s.shadowtlsVersion = parseWhole(form.shadowtlsVersion).value_or(3);
    s.shadowtlsSNI = nonEmpty(form.shadowtlsSNI);
  }
  if (shadowTLS && form.fragmentEnabled) {
    s.fragmentEnabled = true;
    s.fragmentLengthMin = parseWhole(spaceTrim(form.fragmentLengthMin)).value_or(40);
    s.fragmentLengthMax = parseWhole(spaceTrim(form.fragmentLengthMax)).value_or(60);
  }
  if (supportsClientCertificate(form.selectedType)) {
    if (auto certificate = nonEmpty(form.clientCertificate)) {
      s.clientCertificate = certificate;
      if (!form.clientCertPassword.empty()) s.clientCertPassword = form.clientCertPassword;
    }
  }
  if (supportsDNSOverride(form.selectedType) && form.resolveDNSLocally) {
    s.dnsResolverOverride = "local";
    s.dnsResolverOverrideServers = form.dnsResolverOverrideServers;
    s.dnsResolverOverrideLabel = form.dnsResolverOverrideLabel;
  }
  return SaveResult{std::move(s), {}};
}

}  // namespace vindle::app
