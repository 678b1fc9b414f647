// The KCP engine taking datagrams from a peer: the first byte picks stream or
// message mode and where the input is cut into datagrams; between datagrams
// the clock advances, the engine flushes and the reader drains it.
#include <stddef.h>
#include <stdint.h>

#include <string.h>

#include "transport/kcp.h"

namespace {
int discard(const char*, int, vc_kcp_t*, void*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  vc_kcp_t* kcp = vc_kcp_create(vc_kcp_get_conv(size >= 5 ? data + 1 : reinterpret_cast<const uint8_t*>("\0\0\0\0")),
                                nullptr);
  vc_kcp_set_output(kcp, &discard);
  kcp->stream = mode & 1;
  vc_kcp_nodelay(kcp, (mode >> 1) & 1, 10, 2, 1);
  size_t cut = 24 + ((mode >> 2) * 7);
  uint32_t now = 0;
  vc_kcp_send(kcp, "hello", 5);
  char buf[4096];
  for (size_t at = 1; at < size; at += cut) {
    size_t n = size - at < cut ? size - at : cut;
    vc_kcp_input(kcp, reinterpret_cast<const char*>(data + at), static_cast<long>(n));
    now += 10;
    vc_kcp_update(kcp, now);
    while (vc_kcp_recv(kcp, buf, sizeof buf) > 0) {
    }
    vc_kcp_check(kcp, now);
  }
  vc_kcp_release(kcp);
  return 0;
}
