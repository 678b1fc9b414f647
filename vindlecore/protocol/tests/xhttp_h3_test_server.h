// An in-test xHTTP server over HTTP/3 on the QUIC test harness (nghttp3's
// server API): a GET and a POST whose paths end in the same session id
// (before the query) make one tunnel. The POST body carries a VLESS request;
// the server answers with the VLESS response header on the GET's body and
// then echoes the payload there, ending the download once the upload ended
// and everything was echoed. Written from the published transport for tests
// only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

struct XhttpH3ServerStats {
  std::atomic<int> paired{0};
  std::atomic<size_t> pushed{0};  // push mode: bytes handed to the download
  std::mutex mutex;
  std::vector<std::string> requests;  // "GET /path?query" of every request
  std::vector<std::string> headers;   // "GET user-agent: ...", "POST content-type: ..."
};

// Bytes [offset, offset + size) of the push pattern (a little-endian
// counter per 8 bytes; offset and size multiples of 8).
void counter_block(size_t offset, uint8_t* out, size_t size);

class XhttpH3TestServer : public CountingQuicServer<XhttpH3ServerStats> {
 public:
  // download_status: the status the GETs are answered with. With push_bytes
  // the server sends that many bytes of counter_block after the VLESS
  // response header instead of echoing, never more than 4 MiB ahead of the
  // client's acknowledgements.
  explicit XhttpH3TestServer(const std::string& dir, int download_status = 200, size_t push_bytes = 0);
};

}  // namespace vc::testing
