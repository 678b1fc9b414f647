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
