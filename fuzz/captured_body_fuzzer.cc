// Captured HTTP exchanges and script requests as the engine hands them over:
// header text, body bytes, interception patterns, request JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http_body/http_body.h"
#include "enginehost/native_core_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vindle::enginehost::NativeCoreBridge;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line stands for the header text; the rest is the body.
  size_t split = text.find('\n');
  std::string_view headers = split == std::string_view::npos ? text : text.substr(0, split);
  std::vector<uint8_t> body(data + (split == std::string_view::npos ? size : split + 1), data + size);
  NativeCoreBridge::decodeLoggedBody(body, headers, 1 << 16);
  vindle::enginehost::decodeChunked(body);
  vindle::enginehost::decodeHTTPBody(body, headers, 1 << 16);
  NativeCoreBridge::MitMPattern::parse(headers);
  NativeCoreBridge::shouldIntercept(headers, 443, {std::string(headers), "-" + std::string(headers)});
  NativeCoreBridge::normalizeMitMHost(headers);
  NativeCoreBridge::cronScripts(std::string(text));
  NativeCoreBridge::nameserverPolicy(std::string(text));
  return 0;
}
