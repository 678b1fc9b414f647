// The choice of the next stream write, which the engine's QUIC connection
// and the in-test server share.
#include "transport/quic/stream_send.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vc::quic::next_stream_write;
using vc::quic::StreamSendBuffer;
using vc::quic::StreamSendMap;
using vc::quic::StreamWrite;

// A stream holding `pieces` chunks of `size` bytes from offset `base`, of
// which `sent` went already.
StreamSendBuffer buffer(size_t pieces, size_t size, uint64_t base, uint64_t sent, bool fin) {
  StreamSendBuffer b;
  for (size_t i = 0; i < pieces; ++i) b.chunks.emplace_back(size, static_cast<uint8_t>('a' + i));
  b.base = base;
  b.end = base + pieces * size;
  b.sent = sent;
  b.fin = fin;
  return b;
}

std::string bytes_of(const StreamWrite& w) {
  std::string out;
  for (size_t i = 0; i < w.count; ++i) out.append(reinterpret_cast<const char*>(w.vecs[i].base), w.vecs[i].len);
  return out;
}

TEST(QuicStreamSend, NextWrite) {
  struct Case {
    const char* name;
    StreamSendMap streams;
    int64_t last;
    int64_t id;          // -1: none picked
    std::string bytes;   // what the write carries
    bool fin;
  };
  auto blocked = [](StreamSendBuffer b) {
    b.blocked = true;
    return b;
  };
  auto fin_gone = [](StreamSendBuffer b) {
    b.fin_sent = true;
    return b;
  };
  Case cases[] = {
      {"nothing to send", {}, -1, -1, "", false},
      {"the stream after the last one", {{0, buffer(1, 2, 0, 0, false)}, {4, buffer(1, 3, 0, 0, false)}}, 0, 4, "aaa",
       false},
      {"wraps round to the first", {{0, buffer(1, 2, 0, 0, false)}, {4, buffer(1, 3, 0, 0, false)}}, 4, 0, "aa", false},
      {"the last one again when it alone has bytes", {{0, buffer(1, 2, 0, 2, false)}, {4, buffer(1, 3, 0, 0, false)}},
       4, 4, "aaa", false},
      {"skips a blocked stream", {{0, blocked(buffer(1, 2, 0, 0, false))}, {4, buffer(1, 3, 0, 0, false)}}, 4, 4,
       "aaa", false},
      {"skips a finished stream", {{0, buffer(1, 2, 0, 2, false)}, {4, fin_gone(buffer(1, 3, 0, 3, true))}}, -1, -1,
       "", false},
      {"only the unsent rest, from the chunks' base", {{8, buffer(2, 4, 100, 106, false)}}, -1, 8, "bb", false},
      {"the FIN with the rest", {{8, buffer(2, 4, 0, 1, true)}}, -1, 8, "aaabbbb", true},
      {"a FIN alone", {{8, buffer(1, 4, 0, 4, true)}}, -1, 8, "", true},
      {"no FIN while more than the pieces remain", {{8, buffer(17, 1, 0, 0, true)}}, -1, 8, "abcdefghijklmnop",
       false},
  };
  for (Case& c : cases) {
    StreamWrite w = next_stream_write(c.streams, c.last);
    EXPECT_EQ(w.id, c.id) << c.name;
    EXPECT_EQ(w.buffer != nullptr, c.id >= 0) << c.name;
    EXPECT_EQ(bytes_of(w), c.bytes) << c.name;
    EXPECT_EQ((w.flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0, c.fin) << c.name;
    EXPECT_NE(w.flags & NGTCP2_WRITE_STREAM_FLAG_MORE, 0u) << c.name;
  }
}

TEST(QuicStreamSend, WrittenMovesOn) {
  StreamSendMap streams{{4, buffer(1, 3, 0, 0, true)}};
  int64_t last = -1;
  StreamWrite w = next_stream_write(streams, last);
  vc::quic::stream_written(w, -1, last);  // nothing of the stream went
  EXPECT_EQ(last, -1);
  EXPECT_EQ(streams[4].sent, 0u);
  vc::quic::stream_written(w, 2, last);  // part of it: the FIN waits
  EXPECT_EQ(last, 4);
  EXPECT_EQ(streams[4].sent, 2u);
  EXPECT_FALSE(streams[4].fin_sent);
  w = next_stream_write(streams, last);
  EXPECT_EQ(bytes_of(w), "a");
  vc::quic::stream_written(w, 1, last);
  EXPECT_TRUE(streams[4].fin_sent);
  EXPECT_EQ(next_stream_write(streams, last).buffer, nullptr);
}

}  // namespace
