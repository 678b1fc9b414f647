// The server's side of the Hysteria 2 HTTP/3 authentication: the input,
// split by its first byte, goes to the request stream and the server's
// control and QPACK streams of an exchange that has sent its request.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "protocol/hysteria2_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vc::hy2::AuthExchange auth([](int64_t, const uint8_t*, size_t, bool) {}, [](int64_t, size_t) {});
  std::string why;
  if (!auth.start(2, 6, 10, 0, "fuzz-password", 12500000, &why)) __builtin_trap();
  const int64_t streams[] = {0, 3, 7, 11};
  size_t step = 1 + data[0] % 97;
  size_t turn = data[0] >> 6;
  for (size_t at = 1; at < size; at += step, ++turn) {
    size_t n = size - at < step ? size - at : step;
    bool fin = at + n == size;
    if (!auth.read(streams[turn % 4], data + at, n, fin && turn % 4 == 0)) break;
    auth.write();
  }
  if (auth.answered() && auth.status() < -1) __builtin_trap();
  return 0;
}
