// Peers for protocol tests and benchmarks: a process started and stopped by
// the caller, and a loopback echo server.
#pragma once

#include <sys/socket.h>

#include "testing/child_process.h"
#include "testing/net_helpers.h"

namespace vc::testing {

// A peer program started by the test and stopped when this goes away.
using Peer = ChildProcess;

// Echoes every connection until the client ends its side. Reads never time
// out: a slow peer may pause as long as it likes.
class EchoServer : public ScriptedServer {
 public:
  EchoServer() : ScriptedServer(&echo, Options{.receive_timeout_ms = 0}) {}

 private:
  static void echo(int c) {
    char buf[16384];
    while (true) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(c, SHUT_WR);
  }
};

}  // namespace vc::testing
