// Pure pieces of the tunnel's DNS: name rules, resolver texts, the reply
// size rule with its truncated form, and the local STUN binding answer.
// No I/O; every input may come from the network or the configuration.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "stream/stream.h"

extern "C" {
// 1 when an SVCB (64) or HTTPS (65) query gets an empty answer: always while
// SVCB answers are not allowed, else only for names under ".invalid".
int vc_dns_svcb_empty(uint16_t qtype, int allow_svcb, const char* name);
// The host part of a resolver URL into out (256 bytes); 0 when there is none.
int vc_url_host(const char* url, char* out);
// The first IPv4 or IPv6 literal of a comma-separated WireGuard DNS setting.
int vc_dns_parse_wg_resolver(const char* setting, vc_target_t* out);
}

namespace vc {

// always_real_ip patterns (stored lower-cased): "*" matches every name;
// "*.", "+." and "." prefixes match the rest and its subdomains; other
// patterns match that name and its subdomains.
bool always_real_ip_match(const std::vector<std::string>& patterns, const char* name);

// Resolver-list entries: encrypted URLs (https, h3, tls, dot, quic) and plain
// address literals (port 53).
bool dns_resolver_is_encrypted(const char* entry);
bool dns_resolver_is_plain(const char* entry);

// True when a real answer with this address (network order) must not reach
// the client because private answers are refused for dotted names.
bool dns_private_answer_refused(const char* name, uint32_t addr);

// The largest reply the client accepts over UDP: the size of its EDNS record
// (at least 512), else 512.
size_t dns_client_udp_size(const uint8_t* query, size_t length);
// The truncated form of a reply: its header with TC set and every count but
// the question's zero, and its question when it can be read uncompressed.
// Returns the length written (at most 12 + 260 bytes), 0 when the reply is
// shorter than a header.
size_t dns_truncated_reply(const uint8_t* reply, size_t length, uint8_t* out, size_t capacity);
constexpr size_t kDnsTruncatedMax = 12 + 256 + 4;

// STUN: true for a 20-byte Binding Request without attributes.
bool stun_is_binding_request(const uint8_t* data, size_t length);
// The Binding Success Response with XOR-MAPPED-ADDRESS for the client's port
// and the given address (4 or 16 bytes). Returns 32 or 44, or 0.
size_t stun_binding_answer(const uint8_t* request, uint16_t client_port, const uint8_t* addr, size_t addr_length,
                           uint8_t* out, size_t capacity);

}  // namespace vc
