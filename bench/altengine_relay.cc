// The alternative engine's Shadowsocks or VMess backend as a relay for the
// throughput scripts (bench/scripts/altengine_vs_ss_local.sh,
// bench/scripts/altengine_vmess_vs_native.sh): every connection to the
// printed loopback port goes through the backend to the given target.
// Usage: altengine-relay SERVER_PORT PASSWORD METHOD TARGET_PORT
//        (METHOD "vmess": PASSWORD is the user id, security aes-128-gcm)
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shadowsocks_backend.h"
#include "vmess_backend.h"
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
  auto server_port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  std::shared_ptr<ListeningBackend> backend;
  if (std::string(argv[3]) == "vmess") {
    TransportSettings transport;
    transport.server_address = "127.0.0.1";
    transport.server_port = server_port;
    backend = std::make_shared<VmessBackend>(BackendContext{io, stack, upstream, sinks},
                                             VmessSettings{transport, argv[2], "aes-128-gcm"});
  } else {
    backend = std::make_shared<ShadowsocksBackend>(BackendContext{io, stack, upstream, sinks},
                                                   ShadowsocksSettings{"127.0.0.1", server_port, argv[2], argv[3]});
  }
  if (auto error = backend->start()) {
    std::fprintf(stderr, "start failed: %s\n", error->text.c_str());
    return 1;
  }
  std::printf("%u\n", stack.port());
  std::fflush(stdout);
  io.run();
  return 0;
}
