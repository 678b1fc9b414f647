// The ShadowsocksR reader: a server's reply (HTTP disguise header or TLS
// handshake and records, IV, ciphertext, protocol packets) arriving in
// steps; the first byte picks the cipher, the disguise and the step size,
// the second the protocol.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "protocol/ssr.h"
#include "testing/memory_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kMethods[] = {"aes-128-cfb", "aes-256-ctr", "rc4-md5", "chacha20"};
  static const char* const kObfs[] = {"plain", "http_simple", "http_post", "tls1.2_ticket_auth"};
  static const char* const kProtocols[] = {"origin", "auth_aes128_md5", "auth_aes128_sha1", "origin"};
  uint8_t mode = data[0];
  auto* inner = new vc::testing::MemoryLayer;
  inner->incoming.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  inner->read_step = 1 + (mode >> 4) * 97;
  inner->at_end = true;
  vc_stream_t* s = vc_ssr_new(inner->record(), "pw", kMethods[mode & 3], kProtocols[data[1] & 3], kObfs[(mode >> 2) & 3],
                              (data[1] & 4) != 0 ? "7:user" : nullptr, nullptr);
  if (s == nullptr) {
    inner->record()->close(inner->record());
    return 0;
  }
  vc_target_t t{};
  vc::make_target("example.com", 443, false, t);
  vc_ssr_set_target(s, &t);
  s->write(s, reinterpret_cast<const uint8_t*>("hello"), 5);
  uint8_t buf[4096];
  for (int i = 0; i < 100000 && s->read(s, buf, sizeof buf) >= 0; ++i) {
  }
  s->close(s);
  return 0;
}
