#pragma once

// One proxy or VPN server, or a group of servers held in `members`. The same
// keyed JSON form is used by every place that stores or exchanges servers:
// the stored list "proxy-servers", the sync snapshot, backups, the resolved
// profiles, the free-node cache and nearby transfer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/json_coding.h"
#include "model/proxy_protocol.h"
#include "support/date.h"
#include "support/uuid.h"

namespace vindle {

// How a server is reached beyond its address and credentials: the transport
// and its TLS or REALITY layer, VMess's alterId and VLESS's flow, the
// WireGuard and ShadowTLS settings, TLS record fragmenting and the client
// certificate. The engine's record of a server (enginehost::ServerConfig)
// takes them from the stored server as they are.
struct ServerConnectionSettings {
  std::optional<std::string> transport;
  std::optional<std::string> tls;
  std::optional<std::string> sni;
  std::optional<std::string> wsPath;
  std::optional<std::string> wsHost;
  std::optional<std::string> grpcServiceName;
  std::optional<std::string> httpVersion;
  std::optional<std::string> mux;
  std::optional<std::string> mkcpSeed;
  // The camouflage header of a TCP or mKCP transport ("http" for TCP; "srtp",
  // "utp", "wechat-video", "dtls", "wireguard" for mKCP).
  std::optional<std::string> headerType;
  std::optional<std::int64_t> alterId;
  std::optional<std::string> flow;
  bool allowInsecure = false;
  std::optional<std::string> peerName;
  std::optional<std::string> certSHA256;
  std::optional<std::string> fingerprint;
  std::optional<std::vector<std::string>> alpn;
  std::optional<std::string> publicKey;
  std::optional<std::string> shortId;
  std::optional<std::string> ech;  // JSON key "ech", written only when present
  std::optional<std::string> wgClientIP;
  std::optional<std::string> wgDNS;
  // The peer's AllowedIPs ("0.0.0.0/0, ::/0"): the addresses the tunnel
  // carries to and accepts from the peer; absent: every address.
  std::optional<std::string> wgAllowedIPs;
  std::optional<std::string> wgPresharedKey;
  std::optional<std::string> wgHeaderObfuscation;
  std::optional<std::string> wgCipher;  // absent or empty: ChaCha20-Poly1305; "aes128-gcm"
  std::optional<std::int64_t> wgKeepalive;
  std::optional<std::int64_t> wgMTU;
  std::optional<std::string> amneziawgSettings;
  std::optional<std::string> shadowtlsPassword;
  std::optional<std::int64_t> shadowtlsVersion;
  std::optional<std::string> shadowtlsSNI;
  std::optional<bool> fragmentEnabled;
  std::optional<std::int64_t> fragmentLengthMin;
  std::optional<std::int64_t> fragmentLengthMax;
  std::optional<std::int64_t> fragmentIntervalMin;
  std::optional<std::int64_t> fragmentIntervalMax;
  std::optional<std::string> clientCertificate;
  std::optional<std::string> clientCertPassword;
};

struct ProxyServer : ServerConnectionSettings {
  Uuid id;  // identity in lists, selections and the credential store
  ProxyProtocol type = ProxyProtocol::shadowsocks;
  std::string name;
  std::string host;
  std::int64_t port = 0;  // no range check here; editors and importers check
  std::optional<std::string> password;  // kept apart in the credential store
  std::optional<std::string> method;
  std::optional<std::string> uuid;
  bool oneTimeAuth = false;
  std::optional<std::string> obfuscation;
  std::optional<std::string> obfuscationParam;
  std::optional<std::string> ssrProtocol;  // JSON key "protocol_"
  std::optional<std::string> protocolParam;
  Plugin plugin = Plugin::none;
  std::optional<std::map<std::string, std::string>> pluginOptions;  // "raw" holds the whole option text
  std::optional<std::string> remark;
  std::optional<std::string> congestionControl;
  std::optional<std::string> udpRelayMode;
  std::optional<std::string> providerRef;  // "astrill:<server number>" for provisioned servers
  std::optional<std::string> subscriptionURL;  // subscription URL or an importer's origin marker
  std::optional<Date> lastUpdate;
  std::optional<std::int64_t> latency;  // milliseconds; absent when not measured
  // The user set `sni` in the editor (or cleared it); an SNI a subscription or
  // importer gave is not the user's own.
  bool sniUserSet = false;
  std::optional<std::string> groupType;  // "select", "urlTest", "fallback", "loadBalance", "relay"
  std::optional<std::vector<ProxyServer>> members;  // group members or relay hops, in order
  std::optional<std::string> groupTestURL;
  std::optional<std::string> dnsResolverOverride;
  std::optional<std::vector<std::string>> dnsResolverOverrideServers;
  std::optional<std::string> dnsResolverOverrideLabel;

  // Origin markers written by importers into `subscriptionURL`.
  static constexpr std::string_view kFreeFeedOrigin = "community-free-feed";
  static constexpr std::string_view kProfileOriginPrefix = "vindle-profile://";
  // Key in `pluginOptions` of a Lua server: its script's file name.
  static constexpr std::string_view kLuaScriptOption = "script";
  // Credential item of a server's password: this prefix and the lower-case id.
  static constexpr std::string_view kPasswordCredentialPrefix = "proxy-server-password-";
  std::string passwordCredentialKey() const;
  // Credential items of the other secrets: this prefix, the lower-case id, "-"
  // and the field name (see takeSecrets).
  static constexpr std::string_view kSecretCredentialPrefix = "proxy-server-secret-";
  std::string secretCredentialPrefix() const;

  // Secret option keys a server may carry in `pluginOptions`.
  static constexpr std::string_view kSecretOptions[] = {"client-key", "ssh-private-key", "ssh-private-key-passphrase",
                                                        "token", "trojan-ss-password"};
  // Key prefix in `pluginOptions` of an extra WebSocket header ("ws-header-<name>").
  static constexpr std::string_view kWebSocketHeaderOptionPrefix = "ws-header-";
  // Whether the option `key` (with `value`) is a secret: the keys above, a
  // WebSocket header naming a credential (Authorization, a token, a cookie),
  // a plugin option text ("raw") holding a password or key.
  static bool isSecretOption(std::string_view key, std::string_view value);
  // Moves the secrets other than the password out of the record, by field
  // name: "wgPresharedKey", "clientCertificate" (it holds the key),
  // "clientCertPassword", "shadowtlsPassword", "uuid"
  // (a WireGuard server's private key), "obfuscationParam" (a Hysteria
  // obfuscation password, ShadowsocksR's obfuscation parameter),
  // "protocolParam" (ShadowsocksR), "subscriptionURL" (the record keeps
  // Subscription::urlWithoutSecrets of it), "option:<key>" for secret options and
  // "members.<index>.<field>" for those of group members and relay hops
  // (their passwords included, as "members.<index>.password").
  std::map<std::string, std::string> takeSecrets();
  // Every name takeSecrets may give for a record without members, but the
  // WebSocket header options, whose names vary.
  static std::vector<std::string> secretFields();
  // Puts one secret back by the name takeSecrets gave it ("password" too);
  // unknown names are ignored.
  void putSecret(std::string_view field, std::string value);

  // Keyed JSON form. Decoding throws DecodingError naming the first bad key.
  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static ProxyServer fromJSON(const Json& object, DateStrategy dates = DateStrategy::iso8601);
  static ProxyServer decode(const Json& object, std::string_view path, DateStrategy dates);

  // Every field, the connection settings included: texts up to canonical equivalence,
  // `pluginOptions` as maps, lists and members in order.
  friend bool operator==(const ProxyServer& a, const ProxyServer& b);
};

}  // namespace vindle
