// The far end of a framed protocol in layer tests and fuzzers: a layer under
// test stacked on a MemoryLayer, the server side that decodes what the layer
// sent with the protocol's own reader, and the loops both share.
#pragma once

#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "testing/hex.h"
#include "testing/memory_layer.h"

namespace vc::testing {

inline const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
inline const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// What the reader's next step gave: a message, a need for more bytes, or the
// end (an error or nothing more to learn).
enum class Step { message, more, stop };

// Feeds `raw` into `in` as far as it has room, calling pull(in) after every
// feed until it stops, or wants more once everything was fed; `raw` is then
// emptied.
template <class Reader, class Pull>
void feed_through(Reader& in, std::string& raw, Pull pull) {
  size_t at = 0;
  while (true) {
    size_t n = std::min(in.room(), raw.size() - at);
    in.feed(u8(raw) + at, n);
    at += n;
    Step s = pull(in);
    if (s == Step::stop || (s == Step::more && at == raw.size())) break;
  }
  raw.clear();
}

// Every payload the reader opens from `raw` (what the layer sent so far),
// for readers whose next(payload) answers payload, need_more or something
// that ends the reading (an error, the end of the direction).
template <class Reader>
std::vector<std::string> take_payloads(Reader& in, std::string& raw) {
  std::vector<std::string> got;
  std::vector<uint8_t> p;
  feed_through(in, raw, [&](Reader& r) {
    typename Reader::Result res = r.next(p);
    if (res == Reader::Result::payload) {
      got.emplace_back(p.begin(), p.end());
      return Step::message;
    }
    return res == Reader::Result::need_more ? Step::more : Step::stop;
  });
  return got;
}

// The server end of a framed protocol keyed by a secret: its own reader opens
// what the layer sent, its own writer answers (the test adds how it sends).
template <class Reader, class Writer>
struct SecretPeer {
  explicit SecretPeer(const char* secret) : in(u8(secret), strlen(secret)), out(u8(secret), strlen(secret)) {}
  // Every payload in the layer's bytes so far.
  std::vector<std::string> take(MemoryLayer* inner) { return take_payloads(in, inner->sent); }
  Reader in;
  Writer out;
};

// Fuzz input into a reader in pieces of 1 to max_piece bytes (each piece's
// first byte picks its length) until the reader reports an error.
template <class Reader, class Next>
void feed_in_pieces(Reader& in, const uint8_t* data, size_t size, Next next_is_error, size_t max_piece = 64) {
  size_t at = 0;
  while (at < size) {
    size_t n = std::min({in.room(), size - at, size_t{1} + data[at] % max_piece});
    in.feed(data + at, n);
    at += n;
    if (next_is_error(in)) break;
  }
}

// Fuzz input as a list of payloads: a lead byte giving the length (plus
// min_len), then up to that many bytes; emit(bytes, length, lead).
template <class Emit>
void each_payload(const uint8_t* data, size_t size, size_t min_len, Emit emit) {
  size_t at = 0;
  while (at < size) {
    size_t n = std::min<size_t>(min_len + data[at], size - at - 1);
    if (n == 0 && min_len > 0) break;
    emit(data + at + 1, n, data[at]);
    at += 1 + n;
  }
}

// A layer under test over a MemoryLayer whose closes are counted.
struct LayerUnderTest {
  LayerUnderTest() : inner(new MemoryLayer()) { inner->close_count = &closes; }
  ~LayerUnderTest() {
    if (layer != nullptr) layer->close(layer);
  }
  LayerUnderTest(const LayerUnderTest&) = delete;
  LayerUnderTest& operator=(const LayerUnderTest&) = delete;

  // Gives the layer its destination through its protocol's set_target.
  void aim(void (*set_target)(vc_stream_t*, const vc_target_t*), const char* host, uint16_t port, bool datagram) {
    vc_target_t t{};
    make_target(host, port, datagram, t);
    set_target(layer, &t);
  }

  // Everything the layer gives the flow now; last_read keeps the answer
  // that stopped it (0 for "nothing yet", negative at the end).
  std::string read_all(size_t chunk = 70000) {
    std::string got;
    std::string buf(chunk, '\0');
    while (true) {
      ssize_t n = layer->read(layer, reinterpret_cast<uint8_t*>(buf.data()), buf.size());
      if (n <= 0) {
        last_read = n;
        return got;
      }
      got.append(buf.data(), static_cast<size_t>(n));
    }
  }

  // Writes chunk until the layer takes nothing or fails, or `most` writes
  // went: the last answer, and in *writes how many writes it took.
  ssize_t write_until_full(const std::string& chunk, int most, int* writes = nullptr) {
    ssize_t w = 1;
    int n = 0;
    while (w > 0 && n < most) {
      w = layer->write(layer, u8(chunk), chunk.size());
      ++n;
    }
    if (writes != nullptr) *writes = n;
    return w;
  }

  int closes = 0;
  ssize_t last_read = 0;
  MemoryLayer* inner;
  vc_stream_t* layer = nullptr;
};

// Whether a constructor that refuses (answers null) leaves the inner layer
// with the caller: not closed by the refusal, closed once by the caller.
template <class New>
bool refusal_leaves_inner(New make) {
  int closes = 0;
  auto* inner = new MemoryLayer();
  inner->close_count = &closes;
  vc_stream_t* got = make(inner->record());
  if (got != nullptr) {
    got->close(got);
    return false;
  }
  bool kept = closes == 0;
  inner->record()->close(inner->record());
  return kept && closes == 1;
}

}  // namespace vc::testing
