// v2ray-plugin: its WebSocket and HTTPUpgrade modes (the outbound's
// transport) carrying Mux.Cool sessions.
#include <stdio.h>

#include "transport/plugin_registry.h"

namespace vc {
namespace {

constexpr const char* kV2rayPluginNames[] = {"v2ray_plugin"};

// Its QUIC mode is not carried.
bool v2ray_plugin_available(const vc_outbound_t* o, const char** missing, char (&text)[64]) {
  if (o->plugin_mode.empty()) return true;
  snprintf(text, sizeof text, "v2ray-plugin mode %s", o->plugin_mode.c_str());
  *missing = text;
  return false;
}

}  // namespace

extern const PluginEntry kV2rayPluginEntry = {.name = "v2ray-plugin",
                                              .other_names = kV2rayPluginNames,
                                              .tag = "V2RAY-PLUGIN",
                                              .available = &v2ray_plugin_available,
                                              .mux_sessions = true};

}  // namespace vc
