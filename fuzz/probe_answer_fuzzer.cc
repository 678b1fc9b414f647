// The probes' readers of untrusted bytes: the first bytes of an HTTP answer,
// the Content-Length of a header block, and a group's test URL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "probe/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vc::probe::http_status(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  vc_probe_http_content_length(data, size);
  std::string url(reinterpret_cast<const char*>(data), size);
  vc::probe::TestEndpoint ep = vc::probe::parse_test_url(url.c_str());
  (void)ep;
  return 0;
}
