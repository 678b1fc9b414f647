// A descriptor watched for reading on an engine's loop for as long as the
// watch lives: the tunnels and devices hold one per socket they read. Each
// time the descriptor is readable the owner's pump_and_wake() runs, as a call
// from outside the VPN code (under a StackTurn).
#pragma once

#include <stdint.h>

#include <memory>

typedef struct vc_loop vc_loop_t;
typedef struct vc_io_watch vc_io_watch_t;

namespace vc::vpn {

class ReadWatch {
 public:
  // Null when there is no loop or no descriptor.
  template <class Owner>
  static std::unique_ptr<ReadWatch> start(vc_loop_t* loop, int fd, Owner* owner) {
    return start(loop, fd, owner, [](void* o) { static_cast<Owner*>(o)->pump_and_wake(); });
  }
  ~ReadWatch();
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

 private:
  using Ready = void (*)(void* owner);
  ReadWatch(vc_loop_t* loop, int fd, void* owner, Ready ready);
  static std::unique_ptr<ReadWatch> start(vc_loop_t* loop, int fd, void* owner, Ready ready);
  static void on_readable(vc_io_watch_t* watch, int32_t readable, int32_t writable, int32_t filter);

  vc_loop_t* loop_;
  int fd_;
  void* owner_;
  Ready ready_;
  std::unique_ptr<vc_io_watch_t> watch_;
};

}  // namespace vc::vpn
