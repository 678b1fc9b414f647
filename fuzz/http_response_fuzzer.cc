// What a server answers the project's HTTP client (subscription downloads,
// connectivity checks): the response reader, fed whole and in pieces.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "net/http_client.h"
#include "net/subscription_networking.h"

using vc::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses HEAD and the size of the pieces the answer arrives in.
  bool head = (data[0] & 0x80) != 0;
  size_t piece = (data[0] & 0x7F) + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr size_t kLimit = 4096;

  auto whole = vindle::net::parseHttpResponse({bytes}, head, kLimit);
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < bytes.size(); at += piece) pieces.push_back(bytes.substr(at, piece));
  auto split = vindle::net::parseHttpResponse(pieces, head, kLimit);

  for (const auto* result : {&whole, &split}) {
    check(result->response.has_value() != result->error.has_value());
    if (result->response) {
      check(result->response->status >= 0 && result->response->status <= 999);
      check(result->response->body.size() <= kLimit);
      if (head) check(result->response->body.empty());
    }
  }
  // A redirect's Location against a base URL: whatever results is judged by
  // its origin, and its redacted form keeps no query or fragment.
  if (whole.response) {
    for (const auto& [name, value] : whole.response->headers) {
      if (name != "Location") continue;
      if (auto next = vindle::net::resolveLocation("https://user:pw@example.com:8443/a/b?q=1", value)) {
        (void)vindle::net::originOf(*next);
        check(vindle::net::redactedURL(*next).find_first_of("?#") == std::string::npos);
      }
    }
  }
  // A response read whole is read the same in pieces.
  if (whole.response && split.response) {
    check(whole.response->status == split.response->status);
    check(whole.response->body == split.response->body);
  }
  return 0;
}
