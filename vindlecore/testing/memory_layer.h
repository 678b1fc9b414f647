// The scripted fake stream of the layer tests: reads serve what the test
// queued as the server's answer (in steps of read_step bytes, then 0, or -1
// at the end), writes collect what the layer sent (0 while refused, or the
// chosen negative answer), the end of sending is recorded, and closing it is
// counted.
#pragma once

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"
#include "stream/stream.h"
#include "testing/log_capture.h"
#include "testing/thread_log.h"

namespace vc::testing {

// A stream (not datagram) target for host:port, as a layer's set_target takes it.
inline vc_target_t tcp_target(const char* host, uint16_t port) {
  vc_target_t t{};
  vc::make_target(host, port, false, t);
  return t;
}

class MemoryLayer final : public LayerBase<MemoryLayer> {
 public:
  MemoryLayer() { bind_optional(); }
  ~MemoryLayer() {
    if (closed_flag != nullptr) *closed_flag = true;
    if (close_count != nullptr) ++*close_count;
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    ++reads;
    if (incoming.empty()) return at_end ? -1 : 0;
    size_t n = std::min({cap, incoming.size(), read_step});
    memcpy(buf, incoming.data(), n);
    incoming.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t* b, size_t n) {
    if (write_answer < 0) return write_answer;
    if (refuse_writes) return 0;
    sent.append(reinterpret_cast<const char*>(b), n);
    return static_cast<ssize_t>(n);
  }
  // The layer above ended its sending: where in `sent` that happened.
  void shutdown_write() {
    ++ends;
    ended_at = sent.size();
  }

  std::string incoming;  // the server's bytes not read yet
  std::string sent;      // everything written
  size_t read_step = static_cast<size_t>(-1);
  int reads = 0;  // calls to read
  bool at_end = false;
  bool refuse_writes = false;
  bool* closed_flag = nullptr;
  int* close_count = nullptr;
  ssize_t write_answer = 0;  // when negative, every write answers it
  int ends = 0;              // calls to shutdown_write
  size_t ended_at = 0;       // bytes sent before the last of them
};

// A MemoryLayer for layers that take their inner layer in every case: the
// test marks it given when it hands it over, and it is freed here only when
// it never was. Its closes are counted.
struct HandedLayer {
  MemoryLayer* layer = new MemoryLayer();
  int closes = 0;
  bool given = false;
  HandedLayer() { layer->close_count = &closes; }
  HandedLayer(const HandedLayer&) = delete;
  ~HandedLayer() {
    if (!given) delete layer;
  }
};

// Collects the lines of the layers driven on this thread while alive.
class CapturedLog : public LogCapture {
 public:
  CapturedLog() : named_(*this) {}

 private:
  ThreadLog named_;
};

inline std::string bytes(const char* s, size_t n) { return std::string(s, n); }

}  // namespace vc::testing
