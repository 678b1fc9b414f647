// One layer of an outbound connection and the destination record.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "common/target.h"

#ifdef __cplusplus
#include <concepts>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
extern "C" {
#endif

typedef struct vc_stream vc_stream_t;
struct vc_stream {
  void* data;
  ssize_t (*read)(vc_stream_t* s, uint8_t* buffer, size_t capacity);
  ssize_t (*write)(vc_stream_t* s, const uint8_t* bytes, size_t length);
  void (*close)(vc_stream_t* s);
  int (*handshake)(vc_stream_t* s);
  void (*tick)(vc_stream_t* s);
  int (*flush)(vc_stream_t* s);
  void (*poll)(vc_stream_t* s);
  void (*shutdown_write)(vc_stream_t* s);
  void* wake_arg;
  void (*wake_fn)(void* arg);
  int (*start)(vc_stream_t* s);
  // Optional. A layer that has become a plain pass-through both ways (its
  // handshake done, none of the peer's bytes held back, nothing of its own
  // left to send) hands over the layer below it: the caller owns that one
  // from then on, closes this one and uses the inner one in its place. Null
  // while the layer still has work of its own.
  vc_stream_t* (*unwrap)(vc_stream_t* s);
};

// Owners stop feeding a stream while its flush result, read as unsigned, exceeds this.
enum { VC_FLUSH_HIGH_MARK = 262143 };

// What read, write and handshake answer besides a byte count. 0 means "not
// now": nothing to read yet, no room to write, the handshake still running.
enum {
  VC_IO_FAILED = -1,        // the stream is broken; the owner resets the flow
  VC_IO_WRITE_CLOSED = -2,  // the far end will take no more; the owner ends the flow with a FIN
  VC_IO_NO_MEMORY = -3,     // a buffer could not be allocated
  VC_IO_INNER_FAILED = -4,  // the layer below failed or went away
  VC_IO_REFUSED = -6,       // bytes or a destination the protocol cannot carry, or a peer's answer it refuses
  VC_IO_PENDING = -7,       // handshake only: not finished yet, call again on readiness
};

#ifdef __cplusplus
}

namespace vc {

struct StreamCloser {
  void operator()(vc_stream_t* s) const noexcept {
    if (s != nullptr) s->close(s);
  }
};
using StreamPtr = std::unique_ptr<vc_stream_t, StreamCloser>;

// Tells a stream's owner there is something for it, through the wake the
// owner set (none: nothing happens).
inline void wake_owner(vc_stream_t& s) {
  if (s.wake_fn != nullptr) s.wake_fn(s.wake_arg);
}

// Fills a target from a host text and port: IPv4 and IPv6 literals become
// address targets, anything else a domain target. Brackets around an IPv6
// literal are dropped.
bool make_target(const char* host, uint16_t port, bool datagram, vc_target_t& out);

// The destination's host text: the full name for a domain target (the host
// field holds only its first 63 characters), the address text otherwise.
inline const char* target_text(const vc_target_t& t) {
  return t.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(t.addr) : t.host;
}

// Base of every layer: owns the C record and fills its operations with
// noexcept trampolines for exactly the operations the layer defines.
template <class Layer>
class LayerBase {
 public:
  vc_stream_t* record() { return &record_; }
  static Layer* from(vc_stream_t* s) { return static_cast<Layer*>(s->data); }
  static bool is(const vc_stream_t* s) { return s != nullptr && s->read == &read_t; }

 protected:
  LayerBase() {
    record_.data = static_cast<Layer*>(this);
    record_.read = &read_t;
    record_.write = &write_t;
    record_.close = &close_t;
  }
  // Called by the most derived constructor once the object is complete.
  void bind_optional() {
    if constexpr (requires(Layer& l) { l.flush(); }) record_.flush = &flush_t;
    if constexpr (requires(Layer& l) { l.poll(); }) record_.poll = &poll_t;
    if constexpr (requires(Layer& l) { l.shutdown_write(); }) record_.shutdown_write = &shutdown_t;
    if constexpr (requires(Layer& l) { l.handshake(); }) record_.handshake = &handshake_t;
    if constexpr (requires(Layer& l) { l.tick(); }) record_.tick = &tick_t;
    if constexpr (requires(Layer& l) { l.start(); }) record_.start = &start_t;
    if constexpr (requires(Layer& l) { l.unwrap(); }) record_.unwrap = &unwrap_t;
  }
  ~LayerBase() = default;

  vc_stream_t record_{};

 private:
  static ssize_t read_t(vc_stream_t* s, uint8_t* b, size_t n) noexcept { return from(s)->read(b, n); }
  static ssize_t write_t(vc_stream_t* s, const uint8_t* b, size_t n) noexcept { return from(s)->write(b, n); }
  static void close_t(vc_stream_t* s) noexcept { delete from(s); }
  static int flush_t(vc_stream_t* s) noexcept {
    if constexpr (requires(Layer& l) { l.flush(); }) return from(s)->flush();
    return 0;
  }
  static void poll_t(vc_stream_t* s) noexcept {
    if constexpr (requires(Layer& l) { l.poll(); }) from(s)->poll();
  }
  static void shutdown_t(vc_stream_t* s) noexcept {
    if constexpr (requires(Layer& l) { l.shutdown_write(); }) from(s)->shutdown_write();
  }
  static int handshake_t(vc_stream_t* s) noexcept {
    if constexpr (requires(Layer& l) { l.handshake(); }) return from(s)->handshake();
    return 0;
  }
  static void tick_t(vc_stream_t* s) noexcept {
    if constexpr (requires(Layer& l) { l.tick(); }) from(s)->tick();
  }
  static int start_t(vc_stream_t* s) noexcept {
    if constexpr (requires(Layer& l) { l.start(); }) return from(s)->start();
    return 0;
  }
  static vc_stream_t* unwrap_t(vc_stream_t* s) noexcept {
    if constexpr (requires(Layer& l) { l.unwrap(); }) return from(s)->unwrap().release();
    return nullptr;
  }
};

// The C-boundary constructor of a layer over `inner`: makes Layer(inner,
// args...) and hands back its record. The layer takes inner only when it is
// made; on failure (null inner, no memory, or a `bool init()` that refuses,
// after which `detach()` gives inner back) null is returned and inner stays
// with the caller. Constructors may take the inner layer as `StreamPtr&` or
// by value.
template <class Layer, class... Args>
vc_stream_t* new_layer(vc_stream_t* inner, Args&&... args) {
  if (inner == nullptr) return nullptr;
  StreamPtr owned(inner);
  Layer* layer = nullptr;
  if constexpr (std::is_constructible_v<Layer, StreamPtr&, Args&&...>)
    layer = new (std::nothrow) Layer(owned, std::forward<Args>(args)...);
  else
    layer = new (std::nothrow) Layer(std::move(owned), std::forward<Args>(args)...);
  if (layer == nullptr) {
    (void)owned.release();
    return nullptr;
  }
  if constexpr (requires(Layer& l) {
                  { l.init() } -> std::same_as<bool>;
                }) {
    if (!layer->init()) {
      (void)layer->detach().release();
      delete layer;
      return nullptr;
    }
  }
  return layer->record();
}

}  // namespace vc
#endif
