#include "route/outbound.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "common/log.h"
#include "protocol/protocol_registry.h"
#include "route/json_read.h"
#include "server_fields/server_fields.h"
#include "support/base64.h"
#include "support/text.h"

namespace vc {

namespace {

using namespace vc::json;
using server_fields::Field;
using server_fields::Kind;
using server_fields::Only;
using server_fields::Section;

// The kinds the chain builder makes itself, without a protocol entry: their
// configuration type words and log names. A relay chain logs as "unknown".
struct BuiltKind {
  vc_outbound_kind kind;
  const char* name;
  std::array<const char*, 2> types;
};
constexpr BuiltKind kBuiltKinds[] = {
    {VC_OUT_DIRECT, "direct", {"direct"}},
    {VC_OUT_WIREGUARD, "wireguard", {"wireguard"}},
    {VC_OUT_HA, "ha", {}},
    {VC_OUT_SIMPLEOBFS, "simpleobfs", {}},
    {VC_OUT_RELAY, "unknown", {"relay"}},
    {VC_OUT_OPENCONNECT, "openconnect", {"openconnect", "anyconnect"}},
};

// The kind a configuration's type word names; false when none does.
bool kind_named(const char* type, vc_outbound_kind& kind) {
  if (const ProtocolEntry* e = protocol_named(type)) {
    kind = static_cast<vc_outbound_kind>(kind_of(e));
    return true;
  }
  for (const BuiltKind& k : kBuiltKinds)
    for (const char* t : k.types)
      if (t != nullptr && strcmp(type, t) == 0) {
        kind = k.kind;
        return true;
      }
  return false;
}

// A setting's text, taken whole when the object has it.
void str_field(const cJSON* o, const char* key, std::string& dst) {
  if (const char* s = string(o, key)) dst = s;
}

// A number, or a decimal text, as a long; false when neither.
bool number_or_text(const cJSON* m, long long& out) {
  if (m == nullptr) return false;
  if (cJSON_IsNumber(m)) {
    out = clamp_ll(m->valuedouble);
    return true;
  }
  if (cJSON_IsString(m) && m->valuestring != nullptr && m->valuestring[0] != '\0') {
    char* end = nullptr;
    long long v = strtoll(m->valuestring, &end, 10);
    if (end != m->valuestring && *end == '\0') {
      out = v;
      return true;
    }
  }
  return false;
}

// The first of the keys a row reads (the written one, then its aliases)
// that the object holds; a text row takes the first one holding a text. The
// table's keys are literals, so each view ends in a NUL.
const cJSON* first_member_of(const cJSON* o, const Field& f) {
  if (o == nullptr || !cJSON_IsObject(o)) return nullptr;
  if (const cJSON* m = cJSON_GetObjectItem(o, f.key.data())) return m;
  for (std::string_view alias : f.aliases) {
    if (alias.empty()) break;
    if (const cJSON* m = cJSON_GetObjectItem(o, alias.data())) return m;
  }
  return nullptr;
}

const char* text_of(const cJSON* m) {
  return m != nullptr && cJSON_IsString(m) && m->valuestring != nullptr ? m->valuestring : nullptr;
}

const char* first_string_of(const cJSON* o, const Field& f) {
  if (o == nullptr || !cJSON_IsObject(o)) return nullptr;
  if (const char* s = text_of(cJSON_GetObjectItem(o, f.key.data()))) return s;
  for (std::string_view alias : f.aliases) {
    if (alias.empty()) break;
    if (const char* s = text_of(cJSON_GetObjectItem(o, alias.data()))) return s;
  }
  return nullptr;
}

bool applies(Only only, const vc_outbound_t& out) {
  switch (only) {
    case Only::any: return true;
    case Only::wireguard: return out.kind == VC_OUT_WIREGUARD;
    case Only::ssh: return out.kind == VC_OUT_SSH;
  }
  return false;
}

void read_value(const Field& f, const cJSON* o, std::string& dst) {
  if (const char* s = first_string_of(o, f)) dst = s;
}

void read_value(const Field& f, const cJSON* o, int32_t& dst) {
  const cJSON* m = first_member_of(o, f);
  if (f.kind == Kind::flag) {
    if (cJSON_IsTrue(m)) dst = 1;
  } else if (cJSON_IsNumber(m)) {
    dst = static_cast<int32_t>(clamp_ll(m->valuedouble));
  }
}

void read_value(const Field& f, const cJSON* o, uint16_t& dst) {
  const cJSON* m = first_member_of(o, f);
  long long v = 0;
  if (f.kind == Kind::number_or_default) {
    bool in_range = cJSON_IsNumber(m) && m->valuedouble >= static_cast<double>(f.low) &&
                    m->valuedouble <= static_cast<double>(f.high);
    dst = static_cast<uint16_t>(in_range ? clamp_ll(m->valuedouble) : f.fallback);
  } else if (number_or_text(m, v) && v >= f.low && v <= f.high) {
    dst = static_cast<uint16_t>(v);
  }
}

void read_type(const cJSON* o, vc_outbound_t* out) {
  if (const char* type = string(o, "type")) {
    if (!kind_named(type, out->kind)) {
      out->invalid = VC_OUT_BAD_TYPE;
      vc_logf(3, "[CONFIG] unknown outbound type '%.63s' — its connections will fail", type);
    }
  }
}

void read_port(const cJSON* o, vc_outbound_t* out) {
  double d = 0;
  if (!number(o, "port", d)) return;
  if (d >= 0 && d <= 65535 && d == static_cast<double>(static_cast<long>(d))) {
    out->port = static_cast<uint16_t>(d);
  } else {
    out->invalid = VC_OUT_BAD_PORT;
    vc_logf(3, "[CONFIG] invalid port %.0f for server %s — its connections will fail", d, out->server.c_str());
  }
}

void read_password(const cJSON* o, vc_outbound_t* out) { str_field(o, "password", out->password); }
void read_username(const cJSON* o, vc_outbound_t* out) { str_field(o, "username", out->username); }
void read_rsa_key(const cJSON* o, vc_outbound_t* out) { str_field(o, "rsa_key", out->rsa_key); }

void read_allowed_ips(const cJSON* o, vc_outbound_t* out) {
  if (const char* s = first_string(o, {"allowed_ips", "AllowedIPs", "allowed-ips"})) out->wg_allowed_ips = s;
}

void read_header_obfuscation(const cJSON* o, vc_outbound_t* out) {
  if (const char* s = first_string(o, {"HeaderObfuscation", "header_obfuscation"})) {
    out->header_obfs = s;
    out->has_header_obfs = 1;
  }
}

void read_cipher(const cJSON* o, vc_outbound_t* out) {
  if (const cJSON* c = first_member(o, {"Cipher", "wg_cipher"})) {
    if ((cJSON_IsString(c) && (strcasecmp(c->valuestring, "aes128-gcm") == 0 ||
                               strcasecmp(c->valuestring, "aes-128-gcm") == 0)) ||
        (cJSON_IsNumber(c) && c->valuedouble == 1))
      out->wg_aes128gcm = 1;
  }
}

void read_amneziawg(const cJSON* o, vc_outbound_t* out) {
  const cJSON* awg = first_member(o, {"AmneziaWG", "awg", "obfs"});
  if (awg == nullptr || !cJSON_IsObject(awg)) return;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, awg) {
    if (item->string == nullptr) continue;
    if (cJSON_IsNumber(item)) {
      char buf[32];
      snprintf(buf, sizeof buf, "%lld", clamp_ll(item->valuedouble));
      vc_outbound_set_awg_option(out, item->string, buf);
    } else if (cJSON_IsString(item)) {
      vc_outbound_set_awg_option(out, item->string, item->valuestring);
    }
  }
  bool any = out->awg_jc || out->awg_s1 || out->awg_s2 || out->awg_s3 || out->awg_s4;
  for (int i = 0; i < 4; ++i) any = any || out->awg_h_min[i] || out->awg_h_max[i];
  if (any) {
    out->awg_enabled = 1;
    for (uint32_t i = 0; i < 4; ++i) {
      if (out->awg_h_min[i] == 0 && out->awg_h_max[i] == 0) out->awg_h_min[i] = out->awg_h_max[i] = i + 1;
    }
    if (out->awg_jc != 0 && out->awg_jmin == out->awg_jmax) out->awg_jmax = static_cast<uint16_t>(out->awg_jmin + 1);
  }
}

// An SSH client's private key and its passphrase ride in the client
// credential fields.
void read_ssh_private_key(const cJSON* o, vc_outbound_t* out) { str_field(o, "privateKey", out->client_cert); }
void read_ssh_private_key_passphrase(const cJSON* o, vc_outbound_t* out) {
  str_field(o, "privateKeyPassphrase", out->client_cert_password);
}
void read_ssh_host_key(const cJSON* o, vc_outbound_t* out) { str_field(o, "hostKey", out->ssh_host_key); }
void read_ssh_host_key_algorithms(const cJSON* o, vc_outbound_t* out) {
  str_field(o, "hostKeyAlgorithms", out->ssh_host_key_algorithms);
}
void read_ssh_trust_first_use(const cJSON* o, vc_outbound_t* out) {
  out->ssh_trust_first_use = is_true(o, "hostKeyTrustOnFirstUse") ? 1 : 0;
}

bool mux_on(const cJSON* m) {
  if (m == nullptr) return false;
  if (cJSON_IsString(m))
    return strcmp(m->valuestring, "cool") == 0 || strcmp(m->valuestring, "v2ray") == 0 ||
           strcmp(m->valuestring, "mux.cool") == 0;
  if (cJSON_IsNumber(m)) return m->valuedouble > 0;
  if (cJSON_IsTrue(m)) return true;
  if (cJSON_IsObject(m)) {
    const cJSON* en = member(m, "enabled");
    bool enabled = en == nullptr || cJSON_IsTrue(en);
    const char* proto = string(m, "protocol");
    return enabled && !(proto != nullptr && strcmp(proto, "smux") == 0);
  }
  return false;
}

void read_mux(const cJSON* o, vc_outbound_t* out) {
  if (mux_on(member(o, "mux"))) out->mux = 1;
  double d = 0;
  if (number(o, "muxConcurrency", d) && d > 0) out->mux = 1;
}

void read_transport(const cJSON* o, vc_outbound_t* out) {
  const cJSON* t = object(o, "transport");
  if (t == nullptr) return;
  if (const char* type = string(t, "type")) {
    if (strcmp(type, "ws") == 0) out->transport = VC_TRANSPORT_WS;
    else if (strcmp(type, "grpc") == 0) out->transport = VC_TRANSPORT_GRPC;
    else if (strcmp(type, "xhttp") == 0) out->transport = VC_TRANSPORT_XHTTP;
    else if (strcmp(type, "httpupgrade") == 0) out->transport = VC_TRANSPORT_HTTPUPGRADE;
    else if (strcmp(type, "h2") == 0) out->transport = VC_TRANSPORT_H2;
    else if (strcmp(type, "kcp") == 0 || strcmp(type, "mkcp") == 0) out->transport = VC_TRANSPORT_MKCP;
    else out->transport = VC_TRANSPORT_TCP;
  }
  str_field(t, "serviceName", out->service_name);
  if (const cJSON* v = first_member(t, {"http_version", "httpVersion", "version"})) {
    if (cJSON_IsString(v) && (strcmp(v->valuestring, "h3") == 0 || strcmp(v->valuestring, "http3") == 0 ||
                              strcmp(v->valuestring, "3") == 0))
      out->http3 = 1;
  }
  if (is_true(t, "h3")) out->http3 = 1;
  str_field(t, "path", out->path);
  str_field(t, "host", out->host);
  if (const char* h = string(t, "header"))
    out->header_type = h;
  else if (const char* ht = string(object(t, "header"), "type"))
    out->header_type = ht;
  if (const cJSON* c = member(t, "congestion")) {
    if (cJSON_IsBool(c)) out->congestion = cJSON_IsTrue(c) ? 1 : 0;
    else if (cJSON_IsNumber(c)) out->congestion = c->valuedouble != 0 ? 1 : 0;
  }
  if (const char* s = string(t, "seed")) {
    out->seed = s;
    out->has_seed = 1;
  }
}

template <Section S, bool Late>
void read_rows(const cJSON* o, vc_outbound_t* out);

void read_tls(const cJSON* o, vc_outbound_t* out) {
  const cJSON* t = object(o, "tls");
  if (t == nullptr) return;
  if (is_false(t, "enabled")) {
    out->security = VC_SECURITY_NONE;
    return;
  }
  out->security = VC_SECURITY_TLS;
  read_rows<Section::tls, false>(t, out);
}

void read_server_name(const cJSON* t, vc_outbound_t* out) { str_field(t, "server_name", out->server_name); }

void read_alpn(const cJSON* t, vc_outbound_t* out) {
  const cJSON* a = member(t, "alpn");
  if (cJSON_IsString(a)) {
    out->alpn = a->valuestring;
  } else if (cJSON_IsArray(a)) {
    std::string joined;
    const cJSON* e = nullptr;
    cJSON_ArrayForEach(e, a) {
      if (!cJSON_IsString(e)) continue;
      if (!joined.empty()) joined += ',';
      joined += e->valuestring;
    }
    out->alpn = std::move(joined);
  }
}

void read_ech(const cJSON* t, vc_outbound_t* out) {
  if (const cJSON* e = first_member(t, {"ech", "ech_config"})) {
    if (cJSON_IsString(e))
      out->ech = e->valuestring;
    else if (cJSON_IsTrue(e))
      out->ech = "auto";
  }
}

void read_reality(const cJSON* t, vc_outbound_t* out) {
  const cJSON* r = object(t, "reality");
  if (r == nullptr) return;
  out->security = VC_SECURITY_REALITY;
  read_rows<Section::reality, false>(r, out);
}

void read_reality_public_key(const cJSON* r, vc_outbound_t* out) {
  const char* pk = string(r, "public_key");
  if (pk == nullptr) return;
  // Either alphabet, padding optional, stray bytes skipped; a text that does
  // not decode leaves the key zero (the handshake then fails).
  if (auto key = vindle::base64Decode(
          pk, {.eitherAlphabet = true, .requirePadding = false, .ignoreWhitespace = true, .ignoreUnknown = true}))
    memcpy(out->reality_public_key, key->data(), std::min(key->size(), sizeof out->reality_public_key));
}

void read_reality_short_id(const cJSON* r, vc_outbound_t* out) {
  const char* sid = string(r, "short_id");
  if (sid == nullptr) return;
  size_t n = 0;
  for (const char* p = sid; p[0] != '\0' && p[1] != '\0' && n < 8; p += 2) {
    if (!isxdigit(static_cast<unsigned char>(p[0])) || !isxdigit(static_cast<unsigned char>(p[1]))) continue;
    char pair[3] = {p[0], p[1], 0};
    out->reality_short_id[n++] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
  }
}

void read_reality_fingerprint(const cJSON* r, vc_outbound_t* out) { str_field(r, "fingerprint", out->fingerprint); }

bool truthy_text_or_number(const cJSON* m) {
  if (m == nullptr) return false;
  if (cJSON_IsTrue(m)) return true;
  if (cJSON_IsNumber(m)) return m->valuedouble != 0;
  if (cJSON_IsString(m)) return m->valuestring[0] != '\0' && strcmp(m->valuestring, "false") != 0;
  return false;
}

// A plugin's options fill what the transport and TLS settings left empty, so
// they are read after them.
void read_plugin(const cJSON* o, vc_outbound_t* out) {
  const std::string& plugin = out->plugin;
  if (plugin == "v2ray-plugin" || plugin == "v2ray_plugin") {
    const cJSON* opts = first_member(o, {"pluginParam", "pluginOpts"});
    if (opts == nullptr || !cJSON_IsObject(opts)) {
      out->transport = VC_TRANSPORT_WS;
      return;
    }
    const char* mode = string(opts, "mode");
    if (mode == nullptr || strcmp(mode, "websocket") == 0 || strcmp(mode, "ws") == 0) out->transport = VC_TRANSPORT_WS;
    else if (strcmp(mode, "httpupgrade") == 0) out->transport = VC_TRANSPORT_HTTPUPGRADE;
    else
      out->plugin_mode = mode;
    if (out->host.empty()) str_field(opts, "host", out->host);
    if (out->path.empty()) str_field(opts, "path", out->path);
    if (truthy_text_or_number(member(opts, "tls"))) {
      out->security = VC_SECURITY_TLS;
      if (out->server_name.empty()) out->server_name = out->host;
    }
    const cJSON* mux = member(opts, "mux");
    if ((cJSON_IsNumber(mux) && mux->valuedouble > 0) || cJSON_IsTrue(mux) ||
        (cJSON_IsString(mux) && atol(mux->valuestring) > 0))
      out->mux = 1;
  } else if (plugin == "cloak") {
    const cJSON* opts = first_member(o, {"pluginParam", "pluginOpts", "plugin-opts"});
    str_field(opts, "uid", out->cloak_uid);
    str_field(opts, "publicKey", out->cloak_public_key);
    str_field(opts, "serverName", out->cloak_server_name);
    str_field(opts, "proxyMethod", out->cloak_proxy_method);
    if (const char* s = first_string(opts, {"encryptionMethod", "decryptionMethod"})) out->cloak_encryption = s;
    str_field(opts, "browser", out->cloak_browser);
    str_field(opts, "transport", out->cloak_transport);
    if (out->cloak_proxy_method.empty()) out->cloak_proxy_method = "shadowsocks";
  } else if (plugin == "gost") {
    // TLS verifies the relay's certificate unless the outbound itself allows
    // an insecure one or pins it.
    out->security = VC_SECURITY_TLS;
    const cJSON* opts = first_member(o, {"pluginParam", "pluginOpts", "plugin-opts"});
    const char* mode = string(opts, "mode");
    if (mode != nullptr && strcmp(mode, "relay") == 0) out->security = VC_SECURITY_NONE;
    if (out->server_name.empty()) str_field(opts, "host", out->server_name);
  } else if (plugin == "kcptun") {
    out->kcp_crypt = "aes";
    out->kcp_mtu = 1350;
    out->kcp_mode = "fast2";
    out->kcp_sndwnd = out->kcp_rcvwnd = 1024;
    out->kcp_datashard = 10;
    out->kcp_parityshard = 3;
    const cJSON* opts = first_member(o, {"pluginParam", "pluginOpts"});
    str_field(opts, "key", out->kcp_key);
    str_field(opts, "crypt", out->kcp_crypt);
    str_field(opts, "mode", out->kcp_mode);
    double d = 0;
    if (number(opts, "mtu", d)) out->kcp_mtu = static_cast<int32_t>(clamp_ll(d));
    if (number(opts, "sndwnd", d)) out->kcp_sndwnd = static_cast<int32_t>(clamp_ll(d));
    if (number(opts, "rcvwnd", d)) out->kcp_rcvwnd = static_cast<int32_t>(clamp_ll(d));
    if (number(opts, "datashard", d)) out->kcp_datashard = static_cast<int32_t>(clamp_ll(d));
    if (number(opts, "parityshard", d)) out->kcp_parityshard = static_cast<int32_t>(clamp_ll(d));
    long long smuxver = 0;
    if (number_or_text(member(opts, "smuxver"), smuxver)) out->kcp_smuxver = static_cast<int32_t>(smuxver);
    // "nocomp" alone in the option text reads as true.
    out->kcp_nocomp = truthy_text_or_number(member(opts, "nocomp")) ? 1 : 0;
    if (out->kcp_key.empty()) out->kcp_key = out->password;
  }
}

void read_shadowtls(const cJSON* o, vc_outbound_t* out) {
  const cJSON* st = object(o, "shadowtls");
  if (st == nullptr) st = object(o, "shadowTLS");
  const cJSON* version = nullptr;
  const char* password = nullptr;
  const char* sni = nullptr;
  if (st != nullptr) {
    version = member(st, "version");
    password = string(st, "password");
    sni = string(st, "sni");
  } else if (out->plugin == "shadow-tls") {
    version = member(o, "shadow-tls-version");
    password = string(o, "shadow-tls-password");
    sni = string(o, "shadow-tls-sni");
  } else {
    return;
  }
  long long v = 0;
  out->shadowtls_version = (number_or_text(version, v) && v >= 1 && v <= 3) ? static_cast<int32_t>(v) : 3;
  if (password != nullptr) out->shadowtls_password = password;
  if (sni != nullptr) out->shadowtls_sni = sni;
}

void read_fragment(const cJSON* o, vc_outbound_t* out) {
  const cJSON* frag = object(o, "fragment");
  if (frag == nullptr) frag = object(o, "serverFragment");
  if (frag == nullptr) return;
  const cJSON* en = member(frag, "enabled");
  out->fragment = (en == nullptr || cJSON_IsTrue(en) || (cJSON_IsNumber(en) && en->valuedouble != 0)) ? 1 : 0;
  read_rows<Section::fragment, false>(frag, out);
  if (out->fragment_len_max < out->fragment_len_min) out->fragment_len_max = out->fragment_len_min;
}

const char* client_cert_of(const cJSON* o) {
  const char* cert = first_string(o, {"clientCert", "clientCertificate"});
  return cert != nullptr && cert[0] != '\0' ? cert : nullptr;
}

void read_client_cert(const cJSON* o, vc_outbound_t* out) {
  if (const char* cert = client_cert_of(o)) out->client_cert = cert;
}

// A password only with its certificate.
void read_client_cert_password(const cJSON* o, vc_outbound_t* out) {
  if (client_cert_of(o) == nullptr) return;
  if (const char* pw = first_string(o, {"clientCertPassword", "clientCertPassphrase"})) out->client_cert_password = pw;
}

void read_relay_hops(const cJSON* o, vc_outbound_t* out) {
  const cJSON* hops = array(o, "relayHops");
  if (hops == nullptr) return;
  out->relay_hops.clear();
  out->relay_hops_dropped = 0;
  int examined = 0;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, hops) {
    if (examined++ >= VC_RELAY_MAX_HOPS) {
      ++out->relay_hops_dropped;
      continue;
    }
    if (cJSON_IsString(e)) out->relay_hops.emplace_back(e->valuestring);
  }
}

void read_resolve_via_local_dns(const cJSON* o, vc_outbound_t* out) {
  if (const cJSON* r = member(o, "resolveViaLocalDNS")) {
    if (cJSON_IsBool(r)) out->resolve_via_local_dns = cJSON_IsTrue(r) ? 1 : 0;
    else if (cJSON_IsNumber(r)) out->resolve_via_local_dns = r->valuedouble != 0 ? 1 : 0;
  }
}

bool parse_port_range(const char* s, uint16_t& first, uint16_t& last) {
  auto skip = [&](const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
  };
  const char* p = s;
  skip(p);
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  long a = strtol(p, &end, 10);
  p = end;
  skip(p);
  if (*p != '-') return false;
  ++p;
  skip(p);
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  long b = strtol(p, &end, 10);
  p = end;
  skip(p);
  if (*p != '\0') return false;
  if (a < 1 || a > b || b > 65535) return false;
  first = static_cast<uint16_t>(a);
  last = static_cast<uint16_t>(b);
  return true;
}


// The host writes the stored plugin choice as text; "None" means no plugin.
void read_plugin_options(const cJSON* o, vc_outbound_t* out) {
  if (vindle::ascii::equalsIgnoringCase(out->plugin, "none")) out->plugin.clear();
  read_plugin(o, out);
  if (const cJSON* pp = object(o, "pluginParam")) {
    if (const char* range = string(pp, "port-range")) {
      uint16_t a = 0, b = 0;
      if (parse_port_range(range, a, b)) {
        out->port_range_first = a;
        out->port_range_last = b;
      } else {
        vc_logf(3, "[CONFIG] mieru: invalid port-range: %s", range);
      }
    }
    if (const char* ifn = string(pp, "interface-name"); ifn != nullptr && ifn[0] != '\0') out->interface_name = ifn;
  }
}

// The rows of one object of the document, in table order; `Late` picks the
// rows read after all others.
template <Section S, bool Late>
void read_rows(const cJSON* o, vc_outbound_t* out) {
#define VC_READ_FIELD(member, host_member, row)                                   \
  if constexpr (static constexpr Field f = row; f.section == S && f.late == Late) \
    if (applies(f.only, *out)) read_value(f, o, out->member);
#define VC_READ_CUSTOM(handler, row)                                              \
  if constexpr (static constexpr Field f = row; f.section == S && f.late == Late) \
    if (applies(f.only, *out)) read_##handler(o, out);
#define VC_READ_ENGINE_ONLY(member, row) VC_READ_FIELD(member, , row)
  VINDLE_SERVER_FIELDS(VC_READ_FIELD, VC_READ_CUSTOM, VC_READ_ENGINE_ONLY)
#undef VC_READ_FIELD
#undef VC_READ_CUSTOM
#undef VC_READ_ENGINE_ONLY
}

}  // namespace
}  // namespace vc

using namespace vc;
using namespace vc::json;

extern "C" const char* vc_outbound_kind_name(int kind) {
  for (const BuiltKind& k : kBuiltKinds)
    if (k.kind == kind) return k.name;
  const ProtocolEntry* e = protocol_entry(kind);
  return e != nullptr ? e->names[0] : "unknown";
}

extern "C" const char* vc_outbound_type_name(size_t index) {
  for (const BuiltKind& k : kBuiltKinds)
    for (const char* t : k.types)
      if (t != nullptr && index-- == 0) return t;
  for (const ProtocolEntry* e : protocol_entries())
    for (const char* t : e->names)
      if (t != nullptr && index-- == 0) return t;
  return nullptr;
}

extern "C" void vc_outbound_set_awg_option(vc_outbound_t* out, const char* raw_key, const char* raw_value) {
  if (out == nullptr || raw_key == nullptr || raw_value == nullptr) return;
  std::string key = std::string(vindle::ascii::trim(raw_key, " \t\""));
  std::string value = std::string(vindle::ascii::trim(raw_value, " \t\""));
  auto u16 = [&]() { return static_cast<uint16_t>(strtoul(value.c_str(), nullptr, 10)); };
  const char* k = key.c_str();
  if (strcasecmp(k, "jc") == 0) out->awg_jc = u16();
  else if (strcasecmp(k, "jmin") == 0) out->awg_jmin = u16();
  else if (strcasecmp(k, "jmax") == 0) out->awg_jmax = u16();
  else if (strcasecmp(k, "s1") == 0) out->awg_s1 = u16();
  else if (strcasecmp(k, "s2") == 0) out->awg_s2 = u16();
  else if (strcasecmp(k, "s3") == 0) out->awg_s3 = u16();
  else if (strcasecmp(k, "s4") == 0) out->awg_s4 = u16();
  else if ((k[0] == 'h' || k[0] == 'H') && k[1] >= '1' && k[1] <= '4' && k[2] == '\0')
    vc_outbound_set_awg_range(out, k[1] - '1', value.c_str());
}

extern "C" void vc_outbound_set_awg_range(vc_outbound_t* out, int index, const char* text) {
  if (out == nullptr || text == nullptr || index < 0 || index > 3) return;
  char* end = nullptr;
  unsigned long a = strtoul(text, &end, 10);
  unsigned long b = a;
  if (*end == '-') b = strtoul(end + 1, nullptr, 10);
  a &= 0xffffffffUL;
  b &= 0xffffffffUL;
  out->awg_h_min[index] = static_cast<uint32_t>(a < b ? a : b);
  out->awg_h_max[index] = static_cast<uint32_t>(a < b ? b : a);
}

extern "C" void vc_outbound_parse(const cJSON* o, vc_outbound_t* out) {
  if (o == nullptr || out == nullptr || !cJSON_IsObject(o)) return;
  read_rows<Section::outbound, false>(o, out);
  read_rows<Section::outbound, true>(o, out);
}
