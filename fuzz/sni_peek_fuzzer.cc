// The first bytes of a client's TLS connection: the server-name peek, fed
// whole and growing, never reads past what it was given or the first record.
#include <cstdint>

#include "fuzz_check.h"
#include "mitm/client_hello.h"

using vc::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vc::mitm;
  std::span<const std::uint8_t> bytes(data, size);
  (void)extract_server_name(bytes);
  auto whole = peek_server_name(bytes);
  if (whole.state == PeekState::found) check(is_valid_host_name(whole.name));
  // A verdict reached on a prefix stands for the whole: the peek is stable.
  for (std::size_t n = 0; n <= size; n += 1 + n / 8) {
    auto r = peek_server_name(bytes.first(n));
    if (r.state == PeekState::refused) {
      check(whole.state == PeekState::refused);
      break;
    }
  }
  return 0;
}
