// How a shared session keeps its own socket watched on the engine's loop.
#pragma once

#include <memory>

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

// Gives a shared session the watch of its socket, once (false when it has
// one): the watch calls Session::on_ready with the session, and the
// session's HTTP/2 client says through it when writing is wanted.
template <class Session>
bool adopt_socket_watch(Session* s, std::unique_ptr<SocketWatch>& watch) {
  if (s->watch != nullptr) return false;
  watch->set_ready(&Session::on_ready, s);
  s->watch = std::move(watch);
  s->conn.set_watch(s->watch.get());
  return true;
}

}  // namespace vc::h2
