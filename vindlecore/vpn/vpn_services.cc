#include "vpn/vpn_services.h"

#include <unistd.h>

#include "common/log.h"

extern "C" vc_stream_t* vc_openconnect_connect(int fd, const vc_outbound_t*, const vc_target_t*) {
  if (fd >= 0) ::close(fd);
  vc_log(3, "[OC-NS] OpenConnect outbounds are not available in this build");
  return nullptr;
}

extern "C" int vc_openconnect_session_matches(const vc_outbound_t*) { return 0; }
extern "C" void vc_openconnect_tick(vc_loop_t*) {}
extern "C" int vc_wg_l3_is_up(void) { return 0; }
extern "C" int vc_wg_l3_start(vc_stream_t* udp, const vc_outbound_t*) {
  if (udp != nullptr) udp->close(udp);
  return -1;
}
extern "C" int vc_wg_l3_send(const uint8_t*, size_t) { return 0; }
extern "C" void vc_wg_l3_pump(void) {}
extern "C" void vc_wg_l3_stop(void) {}
