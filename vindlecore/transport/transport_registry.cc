#include "transport/transport_registry.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "common/text.h"
#include "transport/simple_obfs.h"

namespace vc {

// Defined each in its own file. Listing them here keeps every one in the
// link (a static library drops an object nothing refers to).
extern const TransportEntry kWebSocketEntry;
extern const TransportEntry kHttpUpgradeEntry;
extern const TransportEntry kGrpcEntry;
extern const TransportEntry kXhttpEntry;
extern const TransportEntry kMkcpEntry;
extern const TransportEntry kHttp2Entry;

namespace {

// Plain TCP: the connection below is the transport, under an HTTP
// camouflage when its header says so.
vc_stream_t* open_tcp(const vc_outbound_t* o, vc_stream_t* inner, int*, const TransportParts&) {
  if (strcasecmp(o->header_type.c_str(), "http") != 0) return inner;
  char host[300];
  http_host_header(transport_host(o), o->port, o->security != VC_SECURITY_NONE, true, host, sizeof host);
  vc_stream_t* layer = vc_http_camouflage_new(inner, host, o->path.c_str());
  if (layer == nullptr) inner->close(inner);
  return layer;
}

constexpr TransportEntry kTcpEntry{.id = VC_TRANSPORT_TCP, .name = "TCP", .open = &open_tcp};

const TransportEntry* const kEntries[] = {
    &kTcpEntry, &kWebSocketEntry, &kHttpUpgradeEntry, &kGrpcEntry, &kXhttpEntry, &kMkcpEntry, &kHttp2Entry,
};

}  // namespace

std::span<const TransportEntry* const> transport_entries() { return kEntries; }

const TransportEntry* transport_entry(int id) {
  for (const TransportEntry* e : kEntries)
    if (e->id == id) return e;
  return nullptr;
}

void http_host_header(const char* host, uint16_t port, bool secure, bool add_port, char* out, size_t size) {
  if (host == nullptr) host = "";
  uint16_t def = secure ? 443 : 80;
  if (add_port && port != 0 && port != def && host[0] != '\0') {
    snprintf(out, size, "%s", authority(host, port).c_str());
  } else {
    snprintf(out, size, "%s", host);
  }
}

}  // namespace vc
