// QUIC goodput figures for bench/scripts/quic_h3_vs_ngtcp2_client.sh:
//   vindle-quic-bench h3 HOST PORT PATH CA_FILE
//       one HTTP/3 GET through the engine's QUIC transport with nghttp3;
//       prints "<bytes> <seconds> <status>"
//   vindle-quic-bench hy2 SIZE_MIB
//       one Hysteria 2 flow through the in-test server on loopback, reading
//       SIZE_MIB from a local source; prints "<bytes> <seconds>"
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/hysteria2.h"
#include "protocol/tests/hysteria2_test_server.h"
#include "stream/socket_layers.h"
#include "testing/net_helpers.h"
#include "transport/quic/tests/h3_get.h"

namespace {

double now_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int h3(int argc, char** argv) {
  if (argc < 6) return 2;
  vc::quic::TlsOptions tls;
  tls.server_name = argv[2];
  tls.alpn = {"h3"};
  tls.ca_file = argv[5];
  auto r = vc::testing::h3_get(argv[2], atoi(argv[3]), argv[4], tls, 600000);
  if (!r.error.empty()) {
    std::fprintf(stderr, "failed: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("%llu %.3f %d\n", static_cast<unsigned long long>(r.body_bytes), r.seconds, r.status);
  return 0;
}

int hy2(int argc, char** argv) {
  size_t total = static_cast<size_t>(argc > 2 ? atoi(argv[2]) : 256) << 20;
  char tmpl[] = "/tmp/vc-quic-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  if (!vc::testing::make_test_certificate(dir)) return 1;
  setenv("SSL_CERT_FILE", (dir + "/server.pem").c_str(), 1);
  vc::testing::Hy2TestServer server(dir, "bench");
  vc::testing::ScriptedServer source([total](int c) {
    std::vector<uint8_t> block(1 << 16, 0x6b);
    for (size_t sent = 0; sent < total; sent += block.size())
      if (::send(c, block.data(), block.size(), MSG_NOSIGNAL) <= 0) return;
    ::shutdown(c, SHUT_WR);
  });
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(server.port()));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  vc::quic::TransportOptions options;
  options.tls.server_name = "127.0.0.1";
  options.tls.alpn = {"h3"};
  options.profile = vc::quic::hysteria_profile(1252);
  auto* t = vc::quic::QuicTransport::create(vc::StreamPtr(vc_udp_sock_stream_new(fd)), fd, options);
  vc_target_t target{};
  vc::make_target("127.0.0.1", static_cast<uint16_t>(source.port()), false, target);
  vc_stream_t* flow = vc_hysteria2_new(t->record(), "127.0.0.1", static_cast<uint16_t>(server.port()), "bench", &target);
  if (flow == nullptr) return 1;
  std::vector<uint8_t> buffer(1 << 16);
  size_t got = 0;
  double start = now_s();
  flow->write(flow, buffer.data(), 0);
  while (got < total && now_s() - start < 600) {
    flow->poll(flow);
    ssize_t n = flow->read(flow, buffer.data(), buffer.size());
    if (n < 0) break;
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    int wait = vc_quic_transport_next_timeout_ms(t->record());
    ::poll(&p, 1, wait < 0 || wait > 20 ? 20 : wait);
  }
  double seconds = now_s() - start;
  flow->close(flow);
  std::system(("rm -rf " + dir).c_str());
  std::printf("%zu %.3f\n", got, seconds);
  return got == total ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "h3") return h3(argc, argv);
  if (mode == "hy2") return hy2(argc, argv);
  std::fprintf(stderr, "usage: vindle-quic-bench h3 HOST PORT PATH CA_FILE | hy2 SIZE_MIB\n");
  return 2;
}
