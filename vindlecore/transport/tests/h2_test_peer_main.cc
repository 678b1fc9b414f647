// The in-test HTTP/2 servers as a program, for end-to-end scripts and
// benchmarks: `vindle-h2-test-peer grpc|xhttp RELAY_PORT` serves on a free
// loopback port, carrying each call's (gRPC) or each session's (xHTTP)
// bytes to 127.0.0.1:RELAY_PORT, a real server's plain inbound. It prints
// "port N" once listening and runs until a signal ends it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "transport/tests/grpc_tun_server.h"
#include "transport/tests/xhttp_server.h"

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "grpc") != 0 && strcmp(argv[1], "xhttp") != 0) || atoi(argv[2]) <= 0) {
    fprintf(stderr, "usage: %s grpc|xhttp RELAY_PORT\n", argv[0]);
    return 2;
  }
  int relay = atoi(argv[2]);
  std::unique_ptr<vc::testing::GrpcTunServer> grpc;
  std::unique_ptr<vc::testing::XhttpServer> xhttp;
  int port = 0;
  if (strcmp(argv[1], "grpc") == 0) {
    grpc = std::make_unique<vc::testing::GrpcTunServer>(vc::testing::GrpcTunServer::Protocol::relay, relay);
    port = grpc->port();
  } else {
    xhttp = std::make_unique<vc::testing::XhttpServer>(relay);
    port = xhttp->port();
  }
  printf("port %d\n", port);
  fflush(stdout);
  while (true) pause();
}
