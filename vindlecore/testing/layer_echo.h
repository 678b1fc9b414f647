// A layer test's long exchange: a block of bytes each way through a layer
// under test over a MemoryLayer, to an echo the test plays at the far end,
// with the inner layer refusing writes now and then and handing the answer
// back a byte at a time on some rounds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

}  // namespace vc::testing
