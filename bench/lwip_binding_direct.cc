// The alternative engine's direct backend behind the lwIP binding, for the
// throughput script (bench/scripts/lwip_binding_vs_engine.sh): creates
// network namespace NS with a TUN device (10.7.0.2/24, default route) bridged
// to an interface of the binding, and relays every TCP connection a client in
// NS opens, to whatever address it opens it to, from the namespace this
// program runs in, or from namespace RELAY_NS (entered first, so the
// namespace NS it creates stays visible to every program). Prints "READY"
// once listening; runs until stdin closes.
// Usage: vindle-lwip-direct NS [RELAY_NS]
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "direct_backend.h"
#include "lwip_stack.h"
#include "tun_bridge.h"
#include "upstream.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s NS [RELAY_NS]\n", argv[0]);
    return 2;
  }
  if (argc == 3) {
    int fd = open((std::string("/run/netns/") + argv[2]).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "cannot enter namespace %s\n", argv[2]);
      return 1;
    }
    close(fd);
  }
  using namespace vc::alt;
  vc::lwip::testing::TunBridge bridge(argv[1]);
  if (!bridge.ok()) {
    std::fprintf(stderr, "cannot set up namespace %s with its TUN device\n", argv[1]);
    return 1;
  }
  LwipStack stack(bridge.io(), bridge.interface().shared_from_this());
  TcpUpstream upstream;
  TrafficMonitor traffic;
  Sinks sinks;
  sinks.traffic = &traffic;
  auto backend = std::make_shared<DirectBackend>(BackendContext{bridge.io(), stack, upstream, sinks});
  if (auto error = backend->start()) {
    std::fprintf(stderr, "start failed: %s\n", error->text.c_str());
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  backend->stop();
  return 0;
}
