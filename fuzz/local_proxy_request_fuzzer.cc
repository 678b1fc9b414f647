// What a local proxy client sends: the HTTP request head, its rewrite, and
// the body framing that decides where one request ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "local/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t end = text.find("\r\n\r\n");
  std::string_view head = text.substr(0, end == std::string_view::npos ? text.size() : end + 2);
  vc::localproxy::RequestHead req;
  if (vc::localproxy::parse_request_head(head, req)) {
    if (!req.connect) (void)vc::localproxy::rewrite_plain_request(head, req);
    vc::localproxy::BodyTracker body;
    body.reset(req.content_length, req.chunked);
    if (end != std::string_view::npos) {
      const uint8_t* rest = data + end + 4;
      size_t n = size - (end + 4);
      size_t used = body.consume(rest, n / 2);
      if (used > n / 2) __builtin_trap();
      used = body.consume(rest + n / 2, n - n / 2);
      if (used > n - n / 2) __builtin_trap();
    }
  }
  return 0;
}
