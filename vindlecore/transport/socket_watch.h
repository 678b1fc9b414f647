// How a shared session keeps its own socket watched on the engine's loop.
#pragma once

namespace vc::h2 {

// Keeps a session's socket watched on the loop while the session lives, so
// that its streams move whichever flows are still open. Made by the chain
// builder, which owns the loop; reading is always watched.
class SocketWatch {
 public:
  using Ready = void (*)(void* arg);
  virtual ~SocketWatch() = default;
  // Called on the loop thread when the socket is readable, or writable while
  // writing is wanted.
  virtual void set_ready(Ready ready, void* arg) = 0;
  virtual void want_write(bool on) = 0;
};

}  // namespace vc::h2
