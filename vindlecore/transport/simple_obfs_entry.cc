// The simple-obfs plugin: its HTTP or TLS disguise on the transport.
#include "common/log.h"
#include "transport/plugin_registry.h"
#include "transport/simple_obfs.h"

namespace vc {
namespace {

constexpr const char* kSimpleObfsNames[] = {"obfs-local", "simpleobfs", "obfs"};

// The disguise is part of the protocol the server expects: without it the
// connection would only reach a server that refuses it.
vc_stream_t* open_obfs(const vc_outbound_t* o, vc_stream_t* inner) {
  vc_stream_t* ob =
      vc_obfs_new(inner, o->obfs.c_str(), !o->obfs_host.empty() ? o->obfs_host.c_str() : o->server.c_str());
  if (ob == nullptr) {
    vc_log(4, "[CHAIN] simple-obfs layer could not be made — connection refused");
    inner->close(inner);
  }
  return ob;
}

}  // namespace

extern const PluginEntry kSimpleObfsEntry = {
    .name = "simple-obfs", .other_names = kSimpleObfsNames, .tag = "OBFS", .open_above_transport = &open_obfs};

}  // namespace vc
