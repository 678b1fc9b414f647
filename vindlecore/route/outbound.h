// One way out of the engine: a proxy server with its settings, or a direct exit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/text.h"

struct cJSON;

extern "C" {

typedef enum vc_outbound_kind {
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
  VC_OUT_MIERU = 21,
  VC_OUT_OPENCONNECT = 22,
  VC_OUT_OPENWEB = 23,
} vc_outbound_kind;

enum { VC_TRANSPORT_TCP = 0, VC_TRANSPORT_WS = 1, VC_TRANSPORT_GRPC = 2, VC_TRANSPORT_XHTTP = 4,
       VC_TRANSPORT_MKCP = 5, VC_TRANSPORT_HTTPUPGRADE = 6 };
enum { VC_SECURITY_NONE = 0, VC_SECURITY_TLS = 1, VC_SECURITY_REALITY = 2 };

// Why an outbound cannot carry connections (0 = usable).
enum { VC_OUT_OK = 0, VC_OUT_BAD_TYPE = 1, VC_OUT_BAD_PORT = 2, VC_OUT_TOO_LONG = 3 };

typedef struct vc_outbound {
  char server[256];
  uint16_t port;
  char tag[64];
  vc_outbound_kind kind;
  char uuid[64];
  char username[128];
  char password[256];
  char method[64];
  char flow[64];
  int32_t alter_id;
  int32_t transport;
  int32_t http3;
  int32_t mux;
  char path[256];
  char host[256];
  char service_name[256];
  char header_type[32];
  int32_t congestion;
  char seed[128];
  int32_t has_seed;
  int32_t security;
  char server_name[256];
  char alpn[128];
  int32_t allow_insecure;
  uint8_t reality_public_key[32];
  uint8_t reality_short_id[8];
  char fingerprint[32];
  char spki_pin[64];
  char peer_name[256];
  char cert_sha256[104];
  char ech[1024];
  char plugin[64];
  char obfs[64];
  char obfs_host[256];
  char cloak_uid[64];
  char cloak_public_key[64];
  char cloak_encryption[32];
  char cloak_server_name[256];
  char cloak_browser[16];
  char cloak_transport[16];
  char cloak_proxy_method[32];
  int32_t shadowtls_version;
  char shadowtls_password[192];
  char shadowtls_sni[256];
  char kcp_key[128];
  char kcp_crypt[24];
  int32_t kcp_mtu;
  char kcp_mode[16];
  int32_t kcp_sndwnd;
  int32_t kcp_rcvwnd;
  int32_t kcp_datashard;
  int32_t kcp_parityshard;
  int32_t kcp_nocomp;   // the plugin options say the server runs with --nocomp
  int32_t kcp_smuxver;  // the smux version they name; 0: not named
  char ssr_protocol[64];
  char ssr_protocol_param[256];
  char ssr_obfs_param[256];
  char wg_address[64];
  char wg_dns[64];
  char wg_psk[64];
  uint16_t wg_keepalive;
  uint16_t wg_mtu;
  int32_t has_header_obfs;
  char header_obfs[128];
  int32_t wg_aes128gcm;
  int32_t awg_enabled;
  uint16_t awg_jc, awg_jmin, awg_jmax, awg_s1, awg_s2, awg_s3, awg_s4;
  uint32_t awg_h_min[4];
  uint32_t awg_h_max[4];
  char relay_hops[8][64];
  int32_t relay_hop_count;
  int32_t fragment;
  uint16_t fragment_len_min, fragment_len_max;
  uint16_t fragment_interval_min, fragment_interval_max;
  char client_cert[6144];
  char client_cert_password[128];
  int32_t resolve_via_local_dns;
  uint16_t port_range_first, port_range_last;
  char interface_name[32];
  char rsa_key[1024];
  // v2ray-plugin: a mode other than websocket/httpupgrade ("quic"), which
  // no layer carries; empty otherwise.
  char plugin_mode[16];
  // SSH: the pinned host-key fingerprint ("SHA256:..."), and whether an
  // unpinned server's first key is trusted and remembered.
  char ssh_host_key[128];
  int32_t ssh_trust_first_use;
  // SSH: the host key algorithms to offer when the pin names the key's type
  // (so the server shows that key); empty: libssh's own order.
  char ssh_host_key_algorithms[128];
  // VC_OUT_OK, or why this outbound fails every connection.
  int32_t invalid;
  // TUIC: how UDP packets travel ("native": DATAGRAM frames, "quic": streams).
  char udp_relay_mode[16];
  // Lua: the script's text, read when the configuration was loaded and owned
  // by it; null when it could not be read.
  const char* lua_script;
  size_t lua_script_len;
} vc_outbound_t;

void vc_outbound_parse(const cJSON* object, vc_outbound_t* out);
const char* vc_outbound_kind_name(int kind);
// The type names the parser accepts, by index; null past the last.
const char* vc_outbound_type_name(size_t index);
void vc_outbound_set_awg_option(vc_outbound_t* out, const char* key, const char* value);
void vc_outbound_set_awg_range(vc_outbound_t* out, int index, const char* text);

}  // extern "C"

