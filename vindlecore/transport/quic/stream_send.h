// What a QUIC endpoint still has to send on its streams, the choice of the
// next stream write and the step that fills one packet: the engine's client
// connection and the in-test server flush their streams with it. No I/O and
// no allocation: the caller sends the packet.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace vc::quic {

struct StreamSendBuffer {
  std::deque<std::vector<uint8_t>> chunks;  // never moved until acknowledged
  uint64_t base = 0;                        // stream offset of chunks.front()[0]
  uint64_t end = 0;
  uint64_t sent = 0;
  bool fin = false;
  bool fin_sent = false;
  bool blocked = false;  // no credit in this flush
};

using StreamSendMap = std::map<int64_t, StreamSendBuffer>;

// One call of ngtcp2_conn_writev_stream: the stream's unsent bytes (at most
// kMaxPieces chunks) and its flags. With no stream picked (buffer null, id
// -1) the call still writes the connection's own frames.
struct StreamWrite {
  static constexpr size_t kMaxPieces = 16;
  StreamSendBuffer* buffer = nullptr;
  int64_t id = -1;
  ngtcp2_vec vecs[kMaxPieces];
  size_t count = 0;
  uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
};

// The next stream after `last` with bytes or a FIN to send, round-robin (a
// short answer on one stream never waits behind another's bulk), skipping
// streams marked blocked; the FIN goes with the write that carries the rest.
inline StreamWrite next_stream_write(StreamSendMap& streams, int64_t last) {
  StreamWrite w;
  auto start = streams.upper_bound(last);
  for (int pass = 0; pass < 2 && w.buffer == nullptr; ++pass) {
    for (auto it = pass == 0 ? start : streams.begin(); it != (pass == 0 ? streams.end() : start); ++it) {
      StreamSendBuffer& b = it->second;
      if (b.blocked || (b.sent >= b.end && (!b.fin || b.fin_sent))) continue;
      w.buffer = &b;
      w.id = it->first;
      break;
    }
  }
  if (w.buffer == nullptr) return w;
  StreamSendBuffer& b = *w.buffer;
  uint64_t off = b.base;
  uint64_t carried = 0;
  for (auto& chunk : b.chunks) {
    uint64_t chunk_end = off + chunk.size();
    if (chunk_end > b.sent && w.count < StreamWrite::kMaxPieces) {
      size_t skip = b.sent > off ? static_cast<size_t>(b.sent - off) : 0;
      w.vecs[w.count++] = {chunk.data() + skip, chunk.size() - skip};
      carried += chunk.size() - skip;
    }
    off = chunk_end;
  }
  if (b.fin && carried == b.end - b.sent) w.flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
  return w;
}

// Takes ngtcp2's count of the stream's bytes that went into the packet (-1:
// none) and moves the round-robin position `last` on to that stream.
inline void stream_written(const StreamWrite& w, ngtcp2_ssize written, int64_t& last) {
  if (w.buffer == nullptr || written < 0) return;
  w.buffer->sent += static_cast<uint64_t>(written);
  if ((w.flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && w.buffer->sent == w.buffer->end) w.buffer->fin_sent = true;
  last = w.id;
}

// Fills `buf` with the next packet of stream data (or of the connection's
// own frames); its length, 0 when there is nothing more to send now, or the
// ngtcp2 error that ends the flush. A stream without credit is marked
// blocked for the rest of the flush, one the peer shut is dropped, and the
// step goes on with the others.
inline ngtcp2_ssize write_stream_packet(ngtcp2_conn* conn, StreamSendMap& streams, int64_t& last, uint8_t* buf,
                                        size_t len, ngtcp2_tstamp now) {
  while (true) {
    StreamWrite w = next_stream_write(streams, last);
    ngtcp2_ssize written = -1;
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, nullptr, &pi, buf, len, &written, w.flags, w.id,
                                               w.count ? w.vecs : nullptr, w.count, now);
    stream_written(w, written, last);
    if (n >= 0) return n;
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    if (w.buffer != nullptr && n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
      w.buffer->blocked = true;
      continue;
    }
    if (w.buffer != nullptr && (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
      streams.erase(w.id);
      continue;
    }
    return n;
  }
}

}  // namespace vc::quic
