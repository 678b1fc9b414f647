// The security registry: one typed entry per security layer an outbound puts
// between its socket and its transport (plain, TLS, REALITY, and ShadowTLS's
// cover handshake). Each defines its entry in its own file;
// security_registry.cc lists them all.
#pragma once

#include <span>

#include "common/outbound.h"
#include "stream/stream.h"
#include "transport/transport_registry.h"

namespace vc {

struct SecurityEntry {
  int id = VC_SECURITY_NONE;  // VC_SECURITY_*; -1 for one no security value names
  // The name in the chain's log line ("TLS").
  const char* name = "";
  // The layer on the dialled socket, which it then owns; null on failure
  // leaves the socket with the caller. alpn: what the transport makes it
  // offer alone, or null. Null: the plain socket layer.
  vc_stream_t* (*over_socket)(const vc_outbound_t* o, int fd, const char* alpn, const TransportParts& parts) = nullptr;
  // Its layer on the plain socket layer; takes inner in every case (closed
  // on failure).
  vc_stream_t* (*over_plain)(const vc_outbound_t* o, vc_stream_t* inner) = nullptr;
};

// Every security layer's entry, each once.
std::span<const SecurityEntry* const> security_entries();
// The entry of a VC_SECURITY_* value; null for one this build does not carry.
const SecurityEntry* security_entry(int id);
// The layer the outbound's connection takes: ShadowTLS when it sets a
// ShadowTLS version (whatever its security value), else its security
// value's; null as above.
const SecurityEntry* security_for(const vc_outbound_t* o);

}  // namespace vc
