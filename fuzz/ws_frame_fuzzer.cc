// The WebSocket and HTTPUpgrade layers reading a server's upgrade answer and
// frames, and the Trojan, VLESS UDP layers reading framed datagrams: the first
// byte picks the layer and how many bytes the inner layer hands over per read.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "layer_driver.h"
#include "testing/memory_layer.h"
#include "protocol/trojan.h"
#include "protocol/vless.h"
#include "transport/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  auto* inner = new vc::testing::MemoryLayer;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string k101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  inner->read_step = 1 + (mode >> 3);
  inner->at_end = true;
  bool inner_closed = false;  // a close frame lets the inner layer go at once
  inner->closed_flag = &inner_closed;
  vc_target_t t{};
  vc::make_target("10.0.0.1", 53, true, t);
  vc_stream_t* s = nullptr;
  switch (mode & 7) {
    case 0: inner->incoming = k101 + input; s = vc_ws_new(inner->record(), "example.com", "/ws"); break;
    case 1: inner->incoming = input; s = vc_ws_new(inner->record(), "example.com", "/ws"); break;
    case 2: inner->incoming = input; s = vc_httpupgrade_new(inner->record(), "example.com", "/"); break;
    case 3:
      inner->incoming = input;
      s = vc_trojan_new(inner->record(), "pw");
      if (s != nullptr) vc_trojan_set_target(s, &t);
      break;
    default:
      inner->incoming = input;
      s = vc_vless_new(inner->record(), "b831381d-6324-4d53-ad4f-8cda48b30811", nullptr);
      if (s != nullptr) vc_vless_set_target(s, &t);
      break;
  }
  return drive_layer(s, inner);
}
