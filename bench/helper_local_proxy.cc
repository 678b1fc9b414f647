// The helper's local proxy on its own, on a loopback port, until SIGINT or
// SIGTERM (bench/scripts/local_proxy_relay.sh with PROXY=helper).
// Usage: vindle-helper-local-proxy PORT

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "local_proxy_server.h"
#include "support/system_log.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  vindle::setSystemLogEnabled(false);
  vindle::tunnel::LocalProxyServer server(vindle::tunnel::nullTunnelLog());
  if (server.start(std::atoll(argv[1]), false)) return 1;
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.stop();
  return 0;
}
