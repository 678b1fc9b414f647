// The alternative engine's Shadowsocks backend as a relay for the throughput
// script (bench/scripts/altengine_vs_ss_local.sh): every connection to the
// printed loopback port goes through ShadowsocksBackend to the given target.
// Usage: altengine-relay SERVER_PORT PASSWORD METHOD TARGET_PORT
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shadowsocks_backend.h"
#include "stack.h"
#include "upstream.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SERVER_PORT PASSWORD METHOD TARGET_PORT\n", argv[0]);
    return 2;
  }
  using namespace vc::alt;
  boost::asio::io_context io;
  KernelStack stack(io);
  stack.set_default_target({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::atoi(argv[4]))});
  TcpUpstream upstream;
  TrafficMonitor traffic;
  Sinks sinks;
  sinks.traffic = &traffic;
  auto backend = std::make_shared<ShadowsocksBackend>(
      BackendContext{io, stack, upstream, sinks},
      ShadowsocksSettings{"127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1])), argv[2], argv[3]});
  if (auto error = backend->start()) {
    std::fprintf(stderr, "start failed: %s\n", error->text.c_str());
    return 1;
  }
  std::printf("%u\n", stack.port());
  std::fflush(stdout);
  io.run();
  return 0;
}
