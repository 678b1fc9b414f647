#include "transport/transport_registry.h"

#include <stdio.h>
#include <string.h>

#include "common/text.h"

namespace vc {

// Defined each in its own file. Listing them here keeps every one in the
// link (a static library drops an object nothing refers to).
extern const TransportEntry kWebSocketEntry;
extern const TransportEntry kHttpUpgradeEntry;
extern const TransportEntry kGrpcEntry;
extern const TransportEntry kXhttpEntry;
extern const TransportEntry kMkcpEntry;

namespace {

// Plain TCP: the connection below is the transport.
constexpr TransportEntry kTcpEntry{.id = VC_TRANSPORT_TCP, .name = "TCP"};

const TransportEntry* const kEntries[] = {
    &kTcpEntry, &kWebSocketEntry, &kHttpUpgradeEntry, &kGrpcEntry, &kXhttpEntry, &kMkcpEntry,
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
