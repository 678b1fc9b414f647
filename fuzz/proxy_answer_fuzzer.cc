// The SOCKS5 and HTTP CONNECT client layers reading a proxy's answer, and the
// Shadowsocks layer reading a server's stream: the first byte picks the layer
// and how many bytes the inner layer hands over per read.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "protocol/proxy_clients.h"
#include "protocol/shadowsocks.h"
#include "layer_driver.h"
#include "testing/memory_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  auto* inner = answering_inner(data + 1, size - 1, 1 + (mode >> 2));
  vc_stream_t* s = nullptr;
  switch (mode & 3) {
    case 0: s = vc_socks5_new(inner->record(), "example.com", 443, "user", "pass"); break;
    case 1: s = vc_socks5_new(inner->record(), "10.0.0.1", 80, "", ""); break;
    case 2: s = vc_http_connect_new(inner->record(), "example.com", 443, "user", "pass"); break;
    default: {
      s = vc_shadowsocks_new(inner->record(), "fuzz", "aes-128-gcm");
      vc_target_t t{};
      vc::make_target("example.com", 443, false, t);
      if (s != nullptr) vc_shadowsocks_set_target(s, &t);
      break;
    }
  }
  return drive_layer(s, inner);
}
