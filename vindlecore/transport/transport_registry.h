// The transport registry: one typed entry per transport an outbound names
// (its "network": plain TCP, WebSocket, HTTPUpgrade, gRPC, xHTTP, mKCP).
// An entry says how the chain's log line names it, whether it can carry an
// outbound, the ALPN it makes the TLS layer offer, and opens it over the
// stream below. Each transport defines its entry in its own file;
// transport_registry.cc lists them all, so none is linked away or forgotten
// silently.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <span>

#include "common/outbound.h"
#include "stream/socket_layers.h"
#include "stream/stream.h"
#include "transport/socket_watch.h"

namespace vc {

namespace grpc {
class Pool;
}
namespace xhttp {
class Pool;
}
namespace tls {
class Contexts;
}

// Hands a new shared HTTP/2 session's stream a watch on its socket; true
// when the session took it.
using GiveSocketWatch = bool (*)(vc_stream_t* stream, std::unique_ptr<h2::SocketWatch> watch);

// The engine's parts that transports' and security layers' connections use.
// Each may be null (a build without an engine keeps and counts nothing).
struct TransportParts {
  grpc::Pool* grpc = nullptr;                // the shared gRPC session (loop thread)
  xhttp::Pool* xhttp = nullptr;              // the shared xHTTP session over HTTP/2 (loop thread)
  std::atomic<size_t>* ws_live = nullptr;    // WebSocket layers open
  // Gives the HTTP/2 session `stream` has just made a watch on socket `fd`
  // of the engine's loop, when the build runs on that loop's thread; true
  // when the session took it (the stream then reports no socket of its own).
  // Null: the stream that made a session reports its socket.
  bool (*watch_session)(void* owner, vc_stream_t* stream, int fd, GiveSocketWatch give) = nullptr;
  // The ECH configuration the engine holds for the outbound's TLS name,
  // written into out: its length, 0 for none. Null: none.
  size_t (*ech_config)(void* owner, const vc_outbound_t* o, uint8_t* out, size_t capacity) = nullptr;
  // What the two callbacks above are handed first: the engine the chain is
  // built for, opaque here.
  void* owner = nullptr;
  // REALITY layers still to log their diagnostic lines (counted atomically).
  int32_t* reality_diagnostics = nullptr;
  // The socket layers' I/O record over a dialled socket (vc_sock_io_new).
  vc_sock_io_t* (*socket_io)(int fd) = nullptr;
  // The TLS client contexts of the engine's services; null: each session
  // builds its own.
  tls::Contexts* tls_contexts = nullptr;
};

struct TransportEntry {
  int id = VC_TRANSPORT_TCP;  // VC_TRANSPORT_*
  // The name in the chain's log line ("WS").
  const char* name = "";
  // Whether it can carry this outbound in this build; null: always.
  bool (*available)(const vc_outbound_t* o) = nullptr;
  // The ALPN the TLS layer below offers alone, whatever the outbound's says;
  // null: the outbound's.
  const char* alpn = nullptr;
  // Opened over a connected UDP socket layer to the server instead of a TCP
  // connection, as the whole path below the protocol (no security layer,
  // plugin or Mux.Cool).
  bool over_udp = false;
  // Runs over QUIC for this outbound (its HTTP/3 mode); optional.
  bool (*over_quic)(const vc_outbound_t* o) = nullptr;
  // The chain's "Building" line when the transport is the whole path below
  // the protocol (kind: the protocol's name); optional.
  void (*log_path)(const vc_outbound_t* o, const char* kind) = nullptr;
  // The layer on `inner`; null: nothing on top (inner is the transport).
  // Takes inner in every case (closed on failure). *fd: the socket the top
  // layer reports, set to -1 when the layer's session owns it.
  vc_stream_t* (*open)(const vc_outbound_t* o, vc_stream_t* inner, int* fd, const TransportParts& parts) = nullptr;
  // A stream on a shared session for this outbound with room, or null.
  vc_stream_t* (*reuse)(const vc_outbound_t* o, const TransportParts& parts) = nullptr;
};

// Every transport's entry, each once.
std::span<const TransportEntry* const> transport_entries();
// The entry of a VC_TRANSPORT_* value; null for one this build does not carry.
const TransportEntry* transport_entry(int id);
// The outbound's transport entry, null as above.
inline const TransportEntry* transport_for(const vc_outbound_t* o) { return transport_entry(o->transport); }
// Whether the outbound's transport runs over QUIC.
inline bool transport_over_quic(const vc_outbound_t* o) {
  const TransportEntry* t = transport_for(o);
  return t != nullptr && t->over_quic != nullptr && t->over_quic(o);
}

// The Host header of an HTTP transport: the configured host, else the TLS
// name, else the server.
inline const char* transport_host(const vc_outbound_t* o) {
  return (!o->host.empty() ? o->host : !o->server_name.empty() ? o->server_name : o->server).c_str();
}

// The Host header value for `host`: with the port when add_port and it is
// not the scheme's default (443 when secure, else 80), an IPv6 address in
// brackets.
void http_host_header(const char* host, uint16_t port, bool secure, bool add_port, char* out, size_t size);

}  // namespace vc
