// Drives a client stream against a loopback peer: writes, flushes and reads
// in turns, waiting on the socket when nothing moves (bounded).
#pragma once

#include <poll.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include "stream/stream.h"
#include "testing/digest.h"

namespace vc::testing {

// Sends all of `out` and collects what comes back until `expect` bytes or the
// end; the stream's socket is polled between steps. The answer may be whole
// before the last of `out` was taken (a loaded machine changes the order):
// the exchange goes on until both are done. *end: the last read result,
// or the error that ended the exchange. With end_sending, the stream's
// sending side is ended once all of `out` was taken.
inline std::string exchange(vc_stream_t* s, int fd, const std::string& out, size_t expect, ssize_t* end = nullptr,
                            bool end_sending = false) {
  std::string in;
  size_t sent = 0;
  uint8_t buf[65536];
  ssize_t last = 0;
  bool ended = false;
  for (int idle = 0; idle < 500 && (in.size() < expect || sent < out.size());) {
    bool progress = false;
    if (end_sending && !ended && sent == out.size()) {
      ended = true;
      if (s->shutdown_write != nullptr) s->shutdown_write(s);
    } else if (sent < out.size()) {
      ssize_t n =
          s->write(s, reinterpret_cast<const uint8_t*>(out.data()) + sent, std::min<size_t>(out.size() - sent, 65536));
      if (n < 0) {
        last = n;
        break;
      }
      sent += static_cast<size_t>(n);
      progress |= n > 0;
    } else if (out.empty() && !end_sending) {
      s->write(s, nullptr, 0);
    }
    if (s->flush != nullptr && s->flush(s) < 0) {
      last = -1;
      break;
    }
    last = s->read(s, buf, sizeof buf);
    if (last < 0) break;
    if (last > 0) {
      in.append(reinterpret_cast<char*>(buf), static_cast<size_t>(last));
      progress = true;
    }
    if (!progress) {
      // Room in the socket alone is no reason to wake: the layers hold what they cannot send yet.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      ++idle;
    } else {
      idle = 0;
    }
  }
  if (end != nullptr) *end = last;
  return in;
}

inline std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}

}  // namespace vc::testing
