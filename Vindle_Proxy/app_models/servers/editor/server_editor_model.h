#pragma once

// The server editor's logic without widgets: which fields each protocol has
// (one table decides the form and the save), the form's state and how it is
// filled from a stored server, the adjustment when the protocol changes, and
// the save that checks the form in a fixed order and builds the record.

#include <optional>
#include <string>
#include <vector>

#include "model/proxy_server.h"

namespace vindle::app {

struct FieldSpec {
  std::optional<std::string> identityLabel;  // bound to the form's `uuid`
  std::optional<std::string> secretLabel;    // bound to the form's `secret`
  bool showMethod = false;
  bool showAlterId = false;
  std::vector<std::string> transports;  // "tcp", "ws", "grpc", "xhttp", "kcp", "httpupgrade"
  std::vector<std::string> tlsModes;    // "none", "tls", "reality"; exactly {"tls"}: always on
  bool showFlow = false;
  bool showSSR = false;
  bool showObfs = false;
  bool showALPN = false;
  bool showECH = false;
  bool showCongestion = false;
  bool showWireGuard = false;
  bool showOneTimeAuth = false;
  bool showPlugin = false;
  bool showHostKey = false;  // SSH: the server's host key, bound to the form's `publicKey`

  static FieldSpec forType(ProxyProtocol type);
  bool tlsFixedOn() const { return tlsModes.size() == 1 && tlsModes[0] == "tls"; }
  bool operator==(const FieldSpec&) const = default;
};

bool supportsShadowTLS(ProxyProtocol type);
bool supportsClientCertificate(ProxyProtocol type);
bool supportsDNSOverride(ProxyProtocol type);

// Everything the form holds; numbers stay text as typed.
struct ServerForm {
  ProxyProtocol selectedType = ProxyProtocol::shadowsocks;
  std::string host, port = "8388", secret, uuid, method = "aes-256-gcm", remark;
  std::string selectedTransport = "tcp", wsPath, wsHost, grpcServiceName, mkcpSeed;
  bool muxEnabled = false;
  std::string tlsMode, sni;
  bool allowInsecure = false;
  std::string peerName, certSHA256, alpn, flow, fingerprint, publicKey, shortId, ech;
  std::string shadowtlsPassword, shadowtlsVersion = "3", shadowtlsSNI;
  bool fragmentEnabled = false;
  std::string fragmentLengthMin = "40", fragmentLengthMax = "60";
  std::string clientCertificate, clientCertPassword;
  bool resolveDNSLocally = false;
  std::optional<std::vector<std::string>> dnsResolverOverrideServers;
  std::optional<std::string> dnsResolverOverrideLabel;
  std::string alterId;
  bool oneTimeAuth = false;
  std::string obfuscation, obfuscationParam, ssrProtocol, protocolParam, congestionControl, udpRelayMode;
  std::string wgClientIP, wgDNS, wgPresharedKey, wgHeaderObfuscation, wgCipher, wgKeepalive, amneziawgSettings;
  Plugin selectedPlugin = Plugin::none;
  std::string pluginOpts;

  // A new server's form, or the form of a stored one.
  static ServerForm forNewServer();
  static ServerForm from(const ProxyServer& server);
  // The protocol picker changed to `type` (or an imported server of another
  // protocol was applied): method, transport, TLS mode and one-time auth
  // follow; values of fields the new protocol hides are kept.
  void applyTypeChange(ProxyProtocol type);
  // A server read from a QR code or a cloud document fills the form: its
  // connection, transport, TLS and protocol fields; ECH, AmneziaWG, ShadowTLS,
  // fragment, client certificate and DNS choices stay as they are. The form
  // keeps its own identity (the save decides it).
  void applyImportedServer(const ProxyServer& server);
};

// The default TLS mode of a protocol with nothing stored: "tls" where TLS is
// always on, else "none".
std::string defaultTLSMode(ProxyProtocol type);

// What a failed check found wrong with its field.
enum class FieldProblem {
  missing,  // required and empty (or only spaces)
  invalid,  // typed but not readable as what the field holds
};

// A check of the form that failed: the field (the editor's name for it:
// "host", "port", "method", "uuid", "sshHostKey", "secret"), what is wrong
// with it, and the protocol the form was checked for, which names the
// method's text and the labels of "uuid" and "secret" (FieldSpec). The page
// says it in words.
struct FieldError {
  std::string field;
  FieldProblem problem = FieldProblem::missing;
  ProxyProtocol protocol = ProxyProtocol::shadowsocks;
  bool operator==(const FieldError&) const = default;
};

// Every failed check of the form, in the order of the fields.
std::vector<FieldError> validateServerForm(const ServerForm& form);

// The readable name of an enumerated value the form offers ("ws" is
// "WebSocket", "reality" is "REALITY"); the value itself when it has none.
std::string transportTitle(const std::string& transport);
std::string tlsModeTitle(const std::string& mode);

struct SaveResult {
  std::optional<ProxyServer> server;  // the record to store when every check passed
  std::vector<FieldError> errors;     // every failed check, the first one first
};

// Checks the form and builds the record. `existing` is the stored server
// being edited (its id and the values the form does not show are kept), or
// none when adding (`newId` then names the record).
SaveResult saveServerForm(const ServerForm& form, const std::optional<ProxyServer>& existing, const Uuid& newId);

}  // namespace vindle::app
