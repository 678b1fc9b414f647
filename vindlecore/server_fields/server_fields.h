// The settings of one server in the engine's configuration document, one row
// per key, in the order the host writes them. The host's document writer
// (Core/enginehost/engine_document.cc) and the engine's reader
// (route/outbound.cc) are both made from VINDLE_SERVER_FIELDS, so a setting
// that both sides carry as it is takes one row here and nothing else.
//
// A row is one of three forms:
//   FIELD(engine member, host member, row)
//     a setting both sides hold as it is: the writer puts the host record's
//     member under the key, the reader puts the key into the engine record's
//     member, both as the row's kind says;
//   CUSTOM(handler, row)
//     a setting that one side or both shape: the writer calls
//     write_<handler>(server, object) and the reader read_<handler>(object,
//     outbound), each defined beside its own side;
//   ENGINE_ONLY(engine member, row)
//     a key the engine also reads, from documents written by hand or by
//     older hosts; the host never writes it.
// The keys, aliases and defaults are part of the document format that
// travels from the app to the helper (an older app may meet a newer helper):
// a key or an alias is never renamed or dropped.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vc::server_fields {

// The object of the document a key belongs to: the outbound itself, or one of
// the objects nested in it.
enum class Section { outbound, tls, reality, fragment };

enum class Kind {
  text,              // written when not empty; read as it stands
  text_always,       // written always, empty or not
  flag,              // written always, true or false; read: true sets it
  number,            // an integer written when set; read: a number, clamped
  number_in_range,   // written when set; read: a number or a decimal text within [low, high]
  number_or_default, // written always, the default when unset; read: a number within [low, high], else the default
  custom,            // see the row's handlers
};

// The servers a row applies to; the others neither write nor read it.
enum class Only { any, wireguard, ssh };

struct Field {
  Section section = Section::outbound;
  std::string_view key;
  Kind kind = Kind::text;
  Only only = Only::any;
  // Further spellings the reader accepts after the key, in the slots from
  // the first on.
  std::array<std::string_view, 4> aliases{};
  long long low = 0;
  long long high = 0;
  long long fallback = 0;
  // Read after every other row: it fills what the others left empty.
  bool late = false;
};

// clang-format off
#define VINDLE_SERVER_FIELDS(FIELD, CUSTOM, ENGINE_ONLY)                                                              \
  CUSTOM(type, (::vc::server_fields::Field{.key = "type", .kind = ::vc::server_fields::Kind::custom}))                 \
  FIELD(server, host, (::vc::server_fields::Field{.key = "server", .kind = ::vc::server_fields::Kind::text_always}))   \
  CUSTOM(port, (::vc::server_fields::Field{.key = "port", .kind = ::vc::server_fields::Kind::custom}))                 \
  FIELD(uuid, uuid, (::vc::server_fields::Field{.key = "uuid"}))                                                       \
  ENGINE_ONLY(uuid, (::vc::server_fields::Field{.key = "ClientPrivKey", .only = ::vc::server_fields::Only::wireguard, \
                     .aliases = {"PrivateKey", "private_key"}}))                                                      \
  CUSTOM(password, (::vc::server_fields::Field{.key = "password", .kind = ::vc::server_fields::Kind::custom}))         \
  ENGINE_ONLY(password, (::vc::server_fields::Field{.key = "ServerPubKey",                                            \
                         .only = ::vc::server_fields::Only::wireguard, .aliases = {"PublicKey", "public_key"}}))       \
  FIELD(method, method, (::vc::server_fields::Field{.key = "method"}))                                                 \
  FIELD(flow, flow, (::vc::server_fields::Field{.key = "flow"}))                                                       \
  FIELD(alter_id, alterId, (::vc::server_fields::Field{.key = "alterId", .kind = ::vc::server_fields::Kind::number}))  \
  FIELD(plugin, plugin, (::vc::server_fields::Field{.key = "plugin"}))                                                 \
  CUSTOM(plugin_options, (::vc::server_fields::Field{.key = "pluginParam", .kind = ::vc::server_fields::Kind::custom, \
                          .aliases = {"pluginOpts", "plugin-opts"}, .late = true}))                                    \
  CUSTOM(mux, (::vc::server_fields::Field{.key = "mux", .kind = ::vc::server_fields::Kind::custom,                     \
               .aliases = {"muxConcurrency"}}))                                                                        \
  FIELD(obfs, obfs, (::vc::server_fields::Field{.key = "obfs"}))                                                       \
  FIELD(obfs_host, obfsHost, (::vc::server_fields::Field{.key = "obfsHost"}))                                          \
  ENGINE_ONLY(ssr_obfs_param, (::vc::server_fields::Field{.key = "obfsParam"}))                                        \
  FIELD(ssr_protocol, ssrProtocol, (::vc::server_fields::Field{.key = "protocol"}))                                    \
  FIELD(ssr_protocol_param, protocolParam, (::vc::server_fields::Field{.key = "protocolParam"}))                       \
  ENGINE_ONLY(udp_relay_mode, (::vc::server_fields::Field{.key = "udpRelayMode",                                     \
                               .aliases = {"udp_relay_mode", "udp-relay-mode"}}))                                     \
  CUSTOM(tls, (::vc::server_fields::Field{.key = "tls", .kind = ::vc::server_fields::Kind::custom}))                   \
  CUSTOM(server_name, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls, .key = "server_name", \
                       .kind = ::vc::server_fields::Kind::custom}))                                                    \
  FIELD(allow_insecure, allowInsecure, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls,      \
                                        .key = "allow_insecure", .kind = ::vc::server_fields::Kind::flag,              \
                                        .aliases = {"insecure"}}))                                                     \
  CUSTOM(alpn, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls, .key = "alpn",               \
                .kind = ::vc::server_fields::Kind::custom}))                                                           \
  FIELD(peer_name, peerName, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls,                \
                              .key = "peer_name", .aliases = {"peername", "peer-name"}}))                             \
  FIELD(cert_sha256, certSHA256, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls,            \
                                  .key = "cert_sha256", .aliases = {"server-cert-fingerprint-sha256",                 \
                                                                    "cert_fingerprint_sha256", "pinsha256"}}))        \
  CUSTOM(ech, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls, .key = "ech",                 \
               .kind = ::vc::server_fields::Kind::custom, .aliases = {"ech_config"}}))                                 \
  ENGINE_ONLY(fingerprint, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls,                  \
                            .key = "fingerprint", .aliases = {"utls"}}))                                               \
  ENGINE_ONLY(spki_pin, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls,                     \
                         .key = "pinned_spki_sha256", .aliases = {"pin"}}))                                            \
  CUSTOM(reality, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::tls, .key = "reality",         \
                   .kind = ::vc::server_fields::Kind::custom}))                                                        \
  CUSTOM(reality_public_key, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::reality,            \
                              .key = "public_key", .kind = ::vc::server_fields::Kind::custom}))                        \
  CUSTOM(reality_short_id, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::reality,              \
                            .key = "short_id", .kind = ::vc::server_fields::Kind::custom}))                            \
  CUSTOM(reality_fingerprint, (::vc::server_fields::Field{.section = ::vc::server_fields::Section::reality,           \
                               .key = "fingerprint", .kind = ::vc::server_fields::Kind::custom}))                      \
  CUSTOM(transport, (::vc::server_fields::Field{.key = "transport", .kind = ::vc::server_fields::Kind::custom}))       \
  FIELD(wg_address, wgClientIP, (::vc::server_fields::Field{.key = "client_ip",                                       \
                                 .only = ::vc::server_fields::Only::wireguard,                                         \
                                 .aliases = {"ClientIP", "address"}}))                                                 \
  FIELD(wg_dns, wgDNS, (::vc::server_fields::Field{.key = "dns", .only = ::vc::server_fields::Only::wireguard,        \
                                                   .aliases = {"EndpointDNS", "endpoint_dns"}}))                       \
  CUSTOM(allowed_ips, (::vc::server_fields::Field{.key = "allowed_ips", .kind = ::vc::server_fields::Kind::custom,    \
                       .only = ::vc::server_fields::Only::wireguard, .aliases = {"AllowedIPs", "allowed-ips"}}))       \
  FIELD(wg_psk, wgPresharedKey, (::vc::server_fields::Field{.key = "psk", .only = ::vc::server_fields::Only::wireguard,\
                                                            .aliases = {"PresharedKey", "preshared_key"}}))            \
  CUSTOM(header_obfuscation, (::vc::server_fields::Field{.key = "HeaderObfuscation",                                  \
                              .kind = ::vc::server_fields::Kind::custom, .only = ::vc::server_fields::Only::wireguard, \
                              .aliases = {"header_obfuscation"}}))                                                     \
  CUSTOM(cipher, (::vc::server_fields::Field{.key = "Cipher", .kind = ::vc::server_fields::Kind::custom,              \
                  .only = ::vc::server_fields::Only::wireguard, .aliases = {"wg_cipher"}}))                            \
  FIELD(wg_keepalive, wgKeepalive, (::vc::server_fields::Field{.key = "keepalive",                                    \
                                    .kind = ::vc::server_fields::Kind::number_in_range,                                \
                                    .only = ::vc::server_fields::Only::wireguard,                                      \
                                    .aliases = {"PersistentKeepalive", "persistent_keepalive"},                        \
                                    .low = 0, .high = 65535}))                                                         \
  FIELD(wg_mtu, wgMTU, (::vc::server_fields::Field{.key = "mtu", .kind = ::vc::server_fields::Kind::number_in_range,  \
                                                   .only = ::vc::server_fields::Only::wireguard,                       \
                                                   .low = 1280, .high = 1500}))                                        \
  CUSTOM(amneziawg, (::vc::server_fields::Field{.key = "awg", .kind = ::vc::server_fields::Kind::custom,              \
                     .only = ::vc::server_fields::Only::wireguard, .aliases = {"AmneziaWG", "obfs"}}))                 \
  CUSTOM(username, (::vc::server_fields::Field{.key = "username", .kind = ::vc::server_fields::Kind::custom}))         \
  CUSTOM(ssh_trust_first_use, (::vc::server_fields::Field{.key = "hostKeyTrustOnFirstUse",                            \
                               .kind = ::vc::server_fields::Kind::custom, .only = ::vc::server_fields::Only::ssh}))    \
  CUSTOM(ssh_host_key, (::vc::server_fields::Field{.key = "hostKey", .kind = ::vc::server_fields::Kind::custom,       \
                        .only = ::vc::server_fields::Only::ssh}))                                                      \
  CUSTOM(ssh_host_key_algorithms, (::vc::server_fields::Field{.key = "hostKeyAlgorithms",                             \
                                   .kind = ::vc::server_fields::Kind::custom,                                          \
                                   .only = ::vc::server_fields::Only::ssh}))                                           \
  CUSTOM(ssh_private_key, (::vc::server_fields::Field{.key = "privateKey", .kind = ::vc::server_fields::Kind::custom, \
                           .only = ::vc::server_fields::Only::ssh}))                                                   \
  CUSTOM(ssh_private_key_passphrase, (::vc::server_fields::Field{.key = "privateKeyPassphrase",                       \
                                      .kind = ::vc::server_fields::Kind::custom,                                       \
                                      .only = ::vc::server_fields::Only::ssh}))                                        \
  CUSTOM(rsa_key, (::vc::server_fields::Field{.key = "rsa_key", .kind = ::vc::server_fields::Kind::custom}))           \
  CUSTOM(shadowtls, (::vc::server_fields::Field{.key = "shadowtls", .kind = ::vc::server_fields::Kind::custom,        \
                     .aliases = {"shadowTLS"}}))                                                                       \
  CUSTOM(fragment, (::vc::server_fields::Field{.key = "fragment", .kind = ::vc::server_fields::Kind::custom,          \
                    .aliases = {"serverFragment"}}))                                                                   \
  FIELD(fragment_len_min, fragmentLengthMin, (::vc::server_fields::Field{                                             \
      .section = ::vc::server_fields::Section::fragment, .key = "lengthMin",                                           \
      .kind = ::vc::server_fields::Kind::number_or_default, .low = 0, .high = 65535, .fallback = 40}))                 \
  FIELD(fragment_len_max, fragmentLengthMax, (::vc::server_fields::Field{                                             \
      .section = ::vc::server_fields::Section::fragment, .key = "lengthMax",                                           \
      .kind = ::vc::server_fields::Kind::number_or_default, .low = 0, .high = 65535, .fallback = 60}))                 \
  FIELD(fragment_interval_min, fragmentIntervalMin, (::vc::server_fields::Field{                                      \
      .section = ::vc::server_fields::Section::fragment, .key = "intervalMin",                                         \
      .kind = ::vc::server_fields::Kind::number_or_default, .low = 0, .high = 65535, .fallback = 30}))                 \
  FIELD(fragment_interval_max, fragmentIntervalMax, (::vc::server_fields::Field{                                      \
      .section = ::vc::server_fields::Section::fragment, .key = "intervalMax",                                         \
      .kind = ::vc::server_fields::Kind::number_or_default, .low = 0, .high = 65535, .fallback = 50}))                 \
  CUSTOM(client_cert, (::vc::server_fields::Field{.key = "clientCert", .kind = ::vc::server_fields::Kind::custom,     \
                       .aliases = {"clientCertificate"}}))                                                             \
  CUSTOM(client_cert_password, (::vc::server_fields::Field{.key = "clientCertPassword",                               \
                                .kind = ::vc::server_fields::Kind::custom, .aliases = {"clientCertPassphrase"}}))      \
  CUSTOM(relay_hops, (::vc::server_fields::Field{.key = "relayHops", .kind = ::vc::server_fields::Kind::custom}))      \
  CUSTOM(resolve_via_local_dns, (::vc::server_fields::Field{.key = "resolveViaLocalDNS",                              \
                                 .kind = ::vc::server_fields::Kind::custom}))
// clang-format on

// Every row, for tests and tools that walk the keys.
struct Row {
  Field field;
  bool written;  // false: ENGINE_ONLY
};
#define VINDLE_SERVER_FIELD_ROW(member, host_member, row) ::vc::server_fields::Row{row, true},
#define VINDLE_SERVER_CUSTOM_ROW(handler, row) ::vc::server_fields::Row{row, true},
#define VINDLE_SERVER_ENGINE_ONLY_ROW(member, row) ::vc::server_fields::Row{row, false},
inline constexpr Row kRows[] = {
    VINDLE_SERVER_FIELDS(VINDLE_SERVER_FIELD_ROW, VINDLE_SERVER_CUSTOM_ROW, VINDLE_SERVER_ENGINE_ONLY_ROW)};
#undef VINDLE_SERVER_FIELD_ROW
#undef VINDLE_SERVER_CUSTOM_ROW
#undef VINDLE_SERVER_ENGINE_ONLY_ROW

}  // namespace vc::server_fields
