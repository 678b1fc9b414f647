#include <arpa/inet.h>

#include <cstring>

#include "common/text.h"
#include "stream/stream.h"

namespace vc {

bool make_target(const char* host, uint16_t port, bool datagram, vc_target_t& out) {
  memset(&out, 0, sizeof out);
  if (host == nullptr || host[0] == '\0') return false;
  char bare[256];
  size_t n = strnlen(host, 255);
  if (n >= 2 && host[0] == '[' && host[n - 1] == ']') {
    memcpy(bare, host + 1, n - 2);
    bare[n - 2] = '\0';
  } else {
    memcpy(bare, host, n);
    bare[n] = '\0';
  }
  out.port = port;
  out.datagram = datagram ? 1 : 0;
  copy_text(out.host, bare);
  if (inet_pton(AF_INET, bare, out.addr) == 1) {
    out.addr_type = VC_ADDR_IPV4;
  } else if (inet_pton(AF_INET6, bare, out.addr) == 1) {
    out.addr_type = VC_ADDR_IPV6;
  } else {
    out.addr_type = VC_ADDR_DOMAIN;
    copy_text(reinterpret_cast<char*>(out.addr), sizeof out.addr, bare);
  }
  return true;
}

}  // namespace vc
