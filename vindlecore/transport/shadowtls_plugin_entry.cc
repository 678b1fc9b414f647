// The shadow-tls plugin: its options give the outbound its ShadowTLS
// settings, and the ShadowTLS layer stands in place of the security layer.
#include "transport/plugin_registry.h"

namespace vc {

extern const PluginEntry kShadowTlsPluginEntry = {.name = "shadow-tls", .tag = "SHADOWTLS"};

}  // namespace vc
