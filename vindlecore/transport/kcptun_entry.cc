// The KCPTUN plugin: the whole path below the protocol, a tunnel over UDP to
// the server.
#include "transport/kcptun.h"
#include "transport/plugin_registry.h"

namespace vc {
namespace {

// Nothing goes between the tunnel and its socket.
bool kcptun_available(const vc_outbound_t* o, const char** missing, char (&)[64]) {
  if (o->transport == VC_TRANSPORT_TCP && o->security == VC_SECURITY_NONE) return true;
  *missing = o->plugin.c_str();
  return false;
}

// Refuses settings the tunnel cannot speak (with a line naming them) before
// any socket is dialled.
vc_stream_t* open_kcptun(const vc_outbound_t* o, UdpToServer udp_to_server, int* fd) {
  *fd = -1;
  if (!kcptun::crypt_supported(o->kcp_crypt.c_str()) ||
      !kcptun::server_options_supported(o->kcp_nocomp, o->kcp_smuxver))
    return nullptr;
  vc_stream_t* udp = udp_to_server(o, fd);
  if (udp == nullptr) return nullptr;
  const char* key = !o->kcp_key.empty()    ? o->kcp_key.c_str()
                    : !o->password.empty() ? o->password.c_str()
                                           : o->uuid.c_str();
  vc_kcptun_settings_t settings{key,
                                o->kcp_crypt.c_str(),
                                !o->kcp_mode.empty() ? o->kcp_mode.c_str() : "fast2",
                                o->kcp_mtu,
                                o->kcp_sndwnd,
                                o->kcp_rcvwnd,
                                o->kcp_datashard,
                                o->kcp_parityshard};
  vc_stream_t* tunnel = vc_kcptun_new(udp, &settings);
  if (tunnel == nullptr) {
    udp->close(udp);
    *fd = -1;
  }
  return tunnel;
}

}  // namespace

extern const PluginEntry kKcptunEntry = {
    .name = "kcptun", .tag = "KCPTUN", .available = &kcptun_available, .open_over_udp = &open_kcptun};

}  // namespace vc
