// A layer test's long exchange: a block of bytes each way through a layer
// under test over a MemoryLayer, to an echo the test plays at the far end,
// with the inner layer refusing writes now and then and handing the answer
// back a byte at a time on some rounds; and how one large write is cut.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/framed_peer.h"

namespace vc::testing {

struct EchoPace {
  size_t write_piece = 30000;  // the most the flow writes at once
  size_t read_step = 5000;     // what the inner layer hands up at once (1 on every third round)
  size_t read_cap = 70000;     // the flow's read buffer
};

// Writes `up` through `layer` while `serve(round)` answers what the layer
// sent so far (reading inner->sent, queuing on inner->incoming): every fifth
// round the inner layer refuses the write. What came back; a test failure
// when the layer fails or the exchange does not end within 10,000 rounds.
template <class Serve>
std::string echo_through_layer(vc_stream_t* layer, MemoryLayer* inner, const std::string& up, EchoPace pace,
                               Serve serve) {
  size_t at = 0;
  std::string back;
  std::string buf(pace.read_cap, '\0');
  for (int round = 1; at < up.size() || back.size() < up.size(); ++round) {
    if (round >= 10000) {
      ADD_FAILURE() << "no end after " << round << " rounds: " << at << " bytes sent, " << back.size() << " back";
      break;
    }
    inner->refuse_writes = round % 5 == 0;
    if (at < up.size()) {
      ssize_t w = layer->write(layer, u8(up) + at, std::min(pace.write_piece, up.size() - at));
      if (w < 0) {
        ADD_FAILURE() << "write failed: " << w;
        break;
      }
      at += static_cast<size_t>(w);
    }
    inner->refuse_writes = false;
    layer->flush(layer);
    serve(round);
    inner->read_step = round % 3 == 0 ? 1 : pace.read_step;
    ssize_t n;
    while ((n = layer->read(layer, reinterpret_cast<uint8_t*>(buf.data()), buf.size())) > 0)
      back.append(buf.data(), static_cast<size_t>(n));
    if (n < 0) {
      ADD_FAILURE() << "read failed: " << n;
      break;
    }
  }
  return back;
}

// echo_through_layer against a framed peer (take, send) that sends back every
// payload it opens; the first one goes through `first`, which checks and
// strips what the protocol puts ahead of the data and may put the server's
// reply in its place.
template <class Peer, class First>
std::string echo_payloads_through_layer(LayerUnderTest& f, Peer& peer, const std::string& up, EchoPace pace,
                                        First first) {
  bool opened = false;
  return echo_through_layer(f.layer, f.inner, up, pace, [&](int) {
    std::string echo;
    for (std::string& p : peer.take(f.inner)) {
      if (!opened) {
        opened = true;
        first(p);
      }
      echo += p;
    }
    if (!echo.empty()) peer.send(f.inner, echo);
  });
}

// Starts the layer, lets `peer` open the one payload the start sent, then
// writes `size` bytes of `fill` in one call: the sizes of the payloads that
// write became (a test failure when the layer did not take it whole).
template <class Peer>
std::vector<size_t> payload_sizes_of_one_write(LayerUnderTest& f, Peer& peer, size_t size, char fill) {
  std::vector<size_t> sizes;
  if (f.layer->start(f.layer) != 0) {
    ADD_FAILURE() << "the layer did not start";
    return sizes;
  }
  EXPECT_EQ(peer.take(f.inner).size(), 1u) << "payloads of the start";
  std::string data(size, fill);
  EXPECT_EQ(f.layer->write(f.layer, u8(data), data.size()), static_cast<ssize_t>(size));
  for (const std::string& p : peer.take(f.inner)) sizes.push_back(p.size());
  return sizes;
}

}  // namespace vc::testing
