// The plugin registry: one typed entry per plugin an outbound names (its
// "plugin" field) whose layers this build carries. An entry says whether it
// can carry the outbound and where its layer stands in the chain: as the
// whole path over UDP, on the plain socket below the transport, or above the
// transport as a disguise. Each plugin defines its entry in its own file;
// plugin_registry.cc lists them all.
#pragma once

#include <span>

#include "common/outbound.h"
#include "stream/stream.h"

namespace vc {

// A connected UDP socket layer to the outbound's server, or null. *fd: the
// socket, or the dial's resolving answer.
// `owner` is the chain builder's, handed back to its dial.
struct UdpToServer {
  vc_stream_t* (*dial)(void* owner, const vc_outbound_t* o, int* fd);
  void* owner;
  vc_stream_t* operator()(const vc_outbound_t* o, int* fd) const { return dial(owner, o, fd); }
};

struct PluginEntry {
  // The name an outbound gives it ("simple-obfs"), and the others it is known by.
  const char* name = "";
  std::span<const char* const> other_names = {};
  // The component tag of its log lines ("KCPTUN").
  const char* tag = "";
  // Whether it can carry this outbound in this build; null: always. On false
  // *missing names what is not available, possibly written into text.
  bool (*available)(const vc_outbound_t* o, const char** missing, char (&text)[64]) = nullptr;
  // The whole path below the protocol, over UDP to the server dialled with
  // `udp` (no transport or security layer; stream flows only): the tunnel or
  // null. *fd: the socket, or the dial's resolving answer.
  vc_stream_t* (*open_over_udp)(const vc_outbound_t* o, UdpToServer udp, int* fd) = nullptr;
  // Its layer on the plain socket, in place of the security layer and below
  // the transport. Takes inner in every case (closed on failure).
  vc_stream_t* (*open_below_transport)(const vc_outbound_t* o, vc_stream_t* inner) = nullptr;
  // Its layer on the transport, a disguise the server expects. Takes inner
  // in every case (closed on failure).
  vc_stream_t* (*open_above_transport)(const vc_outbound_t* o, vc_stream_t* inner) = nullptr;
  // Its server takes nothing but Mux.Cool sessions straight over the
  // transport, with the protocol's stream inside each sub-stream.
  bool mux_sessions = false;
};

// Every plugin's entry, each once.
std::span<const PluginEntry* const> plugin_entries();
// The entry a plugin name (or another name of it) selects; null for an
// empty or unknown one.
const PluginEntry* plugin_entry(const char* name);
// The simple-obfs disguise an outbound's obfs field asks for without naming
// the plugin.
const PluginEntry* obfs_plugin_entry();

}  // namespace vc
