// One way out of the engine: a proxy server with its settings, or a direct exit.
// The record only; route/outbound.h reads it from the configuration.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "common/text.h"

extern "C" {

// The kinds the engine names. A protocol that no code outside its own files
// names takes no number here: the protocol registry numbers it from
// VC_OUT_FIRST_REGISTERED on.
typedef enum vc_outbound_kind : int32_t {
  VC_OUT_DIRECT = 0,
  VC_OUT_VLESS = 1,
  VC_OUT_VMESS = 2,
  VC_OUT_TROJAN = 3,
  VC_OUT_SHADOWSOCKS = 4,
  VC_OUT_SSR = 5,
  VC_OUT_HYSTERIA1 = 6,
  VC_OUT_HYSTERIA2 = 7,
  VC_OUT_TUIC = 8,
  VC_OUT_SNELL = 9,
  VC_OUT_WIREGUARD = 10,
  VC_OUT_HTTP = 11,
  VC_OUT_SOCKS5 = 12,
  VC_OUT_HA = 13,
  VC_OUT_LUA = 14,
  VC_OUT_SIMPLEOBFS = 15,
  VC_OUT_ANYTLS = 16,
  VC_OUT_SSH = 17,
  VC_OUT_RELAY = 18,
  VC_OUT_JUICITY = 19,
  VC_OUT_BROOK = 20,
  VC_OUT_OPENCONNECT = 22,
  VC_OUT_OPENWEB = 23,
  VC_OUT_FIRST_REGISTERED = 24,
} vc_outbound_kind;

enum { VC_TRANSPORT_TCP = 0, VC_TRANSPORT_WS = 1, VC_TRANSPORT_GRPC = 2, VC_TRANSPORT_XHTTP = 4,
       VC_TRANSPORT_MKCP = 5, VC_TRANSPORT_HTTPUPGRADE = 6, VC_TRANSPORT_H2 = 7 };
enum { VC_SECURITY_NONE = 0, VC_SECURITY_TLS = 1, VC_SECURITY_REALITY = 2 };

// Why an outbound cannot carry connections (0 = usable).
// VC_OUT_TOO_LONG is no longer set (settings are taken whole at any length);
// stored logs and chain messages still name it.
enum { VC_OUT_OK = 0, VC_OUT_BAD_TYPE = 1, VC_OUT_BAD_PORT = 2, VC_OUT_TOO_LONG = 3 };

// The most hops a relay outbound passes through; a relay naming more is
// refused.
enum { VC_RELAY_MAX_HOPS = 8 };

}  // extern "C"

// Its texts are owned and held whole, at any length; the record copies, and
// every number starts at zero.
typedef struct vc_outbound {
  std::string server;
  uint16_t port{};
  std::string tag;
  vc_outbound_kind kind{};
  std::string uuid;
  std::string username;
  std::string password;
  std::string method;
  std::string flow;
  int32_t alter_id{};
  int32_t transport{};
  int32_t http3{};
  int32_t mux{};
  std::string path;
  std::string host;
  std::string service_name;
  std::string header_type;
  int32_t congestion{};
  std::string seed;
  int32_t has_seed{};
  int32_t security{};
  std::string server_name;
  std::string alpn;
  int32_t allow_insecure{};
  uint8_t reality_public_key[32]{};
  uint8_t reality_short_id[8]{};
  std::string fingerprint;
  std::string spki_pin;
  std::string peer_name;
  std::string cert_sha256;
  std::string ech;
  std::string plugin;
  std::string obfs;
  std::string obfs_host;
  std::string cloak_uid;
  std::string cloak_public_key;
  std::string cloak_encryption;
  std::string cloak_server_name;
  std::string cloak_browser;
  std::string cloak_transport;
  std::string cloak_proxy_method;
  int32_t shadowtls_version{};
  std::string shadowtls_password;
  std::string shadowtls_sni;
  std::string kcp_key;
  std::string kcp_crypt;
  int32_t kcp_mtu{};
  std::string kcp_mode;
  int32_t kcp_sndwnd{};
  int32_t kcp_rcvwnd{};
  int32_t kcp_datashard{};
  int32_t kcp_parityshard{};
  int32_t kcp_nocomp{};   // the plugin options say the server runs with --nocomp
  int32_t kcp_smuxver{};  // the smux version they name; 0: not named
  std::string ssr_protocol;
  std::string ssr_protocol_param;
  std::string ssr_obfs_param;
  std::string wg_address;
  std::string wg_dns;
  std::string wg_allowed_ips;  // the peer's AllowedIPs; empty: every address
  std::string wg_psk;
  uint16_t wg_keepalive{};
  uint16_t wg_mtu{};
  int32_t has_header_obfs{};
  std::string header_obfs;
  int32_t wg_aes128gcm{};
  int32_t awg_enabled{};
  uint16_t awg_jc{}, awg_jmin{}, awg_jmax{}, awg_s1{}, awg_s2{}, awg_s3{}, awg_s4{};
  uint32_t awg_h_min[4]{};
  uint32_t awg_h_max[4]{};
  // The outbounds a relay passes through, by tag, first hop first (at most
  // VC_RELAY_MAX_HOPS).
  std::vector<std::string> relay_hops;
  // Hops the configuration named beyond VC_RELAY_MAX_HOPS (not kept): such
  // a relay is refused rather than leaving from a hop short of its exit.
  int32_t relay_hops_dropped{};
  int32_t fragment{};
  uint16_t fragment_len_min{}, fragment_len_max{};
  uint16_t fragment_interval_min{}, fragment_interval_max{};
  std::string client_cert;
  std::string client_cert_password;
  int32_t resolve_via_local_dns{};
  uint16_t port_range_first{}, port_range_last{};
  std::string interface_name;
  std::string rsa_key;
  // v2ray-plugin: a mode other than websocket/httpupgrade ("quic"), which
  // no layer carries; empty otherwise.
  std::string plugin_mode;
  // SSH: the pinned host-key fingerprint ("SHA256:..."), and whether an
  // unpinned server's first key is trusted and remembered.
  std::string ssh_host_key;
  int32_t ssh_trust_first_use{};
  // SSH: the host key algorithms to offer when the pin names the key's type
  // (so the server shows that key); empty: libssh's own order.
  std::string ssh_host_key_algorithms;
  // VC_OUT_OK, or why this outbound fails every connection.
  int32_t invalid{};
  // TUIC: how UDP packets travel ("native": DATAGRAM frames, "quic": streams).
  std::string udp_relay_mode;
  // Lua: the script's text, read once per script name when the configuration
  // was loaded and shared by the outbounds that name it; null when it could
  // not be read.
  std::shared_ptr<const std::string> lua_script;
} vc_outbound_t;
