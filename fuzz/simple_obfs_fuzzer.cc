// The simple-obfs layer reading a server's answer: the HTTP header skipper
// (modes http and http_post) and the TLS head and record reader. The first
// byte picks the mode and how many bytes the inner layer hands over per read.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "layer_driver.h"
#include "testing/memory_layer.h"
#include "transport/simple_obfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  auto* inner = answering_inner(data + 1, size - 1, 1 + (mode >> 2));
  static const char* const kModes[4] = {"http", "http_post", "tls", "obfs-tls"};
  vc_stream_t* s = vc_obfs_new(inner->record(), kModes[mode & 3], "cover.test");
  return drive_layer(s, inner);
}
