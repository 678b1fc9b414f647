// The Cloak plugin: its own TLS-looking session on the plain socket, in
// place of the security layer.
#include "common/log.h"
#include "transport/cloak.h"
#include "transport/plugin_registry.h"

namespace vc {
namespace {

vc_stream_t* open_cloak(const vc_outbound_t* o, vc_stream_t* inner) {
  vc_stream_t* ck = vc_cloak_new(inner, o->cloak_uid.c_str(), o->cloak_public_key.c_str(), o->cloak_server_name.c_str(),
                                 o->cloak_proxy_method.c_str(), o->cloak_encryption.c_str(), o->cloak_browser.c_str(),
                                 o->cloak_transport.c_str());
  if (ck == nullptr) {
    vc_log(4, "[CHAIN] Cloak layer could not be made — connection refused");
    inner->close(inner);
  }
  return ck;
}

}  // namespace

extern const PluginEntry kCloakEntry = {.name = "cloak", .tag = "CLOAK", .open_below_transport = &open_cloak};

}  // namespace vc
