// One VLESS flow of 256 MiB from an in-test server to the client, over
// REALITY (the in-house TLS 1.3 record layer) and over the BoringSSL TLS
// layer; both servers run BoringSSL on loopback. The ratio of the two rates
// is the figure to watch (REALITY / TLS). Also the Vision flow's direct copy
// (the server's bytes raw on the socket after its direct-copy frame)
// against the same download over REALITY without a flow.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include <string>

#include "protocol/vless.h"
#include "stream/socket_layers.h"
#include "testing/net_helpers.h"
#include "transport/reality.h"
#include "transport/tests/reality_server.h"
#include "transport/tls.h"

namespace {

using namespace vc::testing;

constexpr size_t kFlowBytes = 256u << 20;
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
const uint8_t kShortId[8] = {1, 2, 3, 4, 5, 6, 7, 8};

bool read_exact(SSL* ssl, uint8_t* out, size_t n) {
  for (size_t got = 0; got < n;) {
    int r = SSL_read(ssl, out + got, static_cast<int>(n - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Reads the VLESS request (IPv4 destination), answers, then sends the flow.
void vless_source(SSL* ssl, int) {
  uint8_t head[18 + 4 + 4];
  if (!read_exact(ssl, head, 18) || !read_exact(ssl, head + 18, head[17] + 4 + 4)) return;
  static const uint8_t kResponse[2] = {0, 0};
  SSL_write(ssl, kResponse, 2);
  static std::string chunk(16384, 'z');
  for (size_t sent = 0; sent < kFlowBytes; sent += chunk.size())
    if (SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) <= 0) return;
}

std::string vision_frame(int cmd, const std::string& content, bool with_id) {
  std::string f = with_id ? std::string("\xb8\x31\x38\x1d\x63\x24\x4d\x53\xad\x4f\x8c\xda\x48\xb3\x08\x11", 16) : "";
  f += static_cast<char>(cmd);
  f += static_cast<char>(content.size() >> 8);
  f += static_cast<char>(content.size() & 0xff);
  f += std::string(2, '\0');
  return f + content;
}

// The application's TLS 1.3 ServerHello (AES-128-GCM) and change-cipher-spec.
std::string server_hello() {
  std::string body = std::string("\x03\x03", 2) + std::string(32, 'r') + '\x20' + std::string(32, 's') +
                     std::string("\x13\x01\x00\x00\x2e\x00\x2b\x00\x02\x03\x04\x00\x33\x00\x24\x00\x1d\x00\x20", 19) +
                     std::string(32, 'k');
  std::string hs =
      std::string("\x02\x00", 2) + static_cast<char>(body.size() >> 8) + static_cast<char>(body.size()) + body;
  return std::string("\x16\x03\x03", 3) + static_cast<char>(hs.size() >> 8) + static_cast<char>(hs.size()) + hs +
         std::string("\x14\x03\x03\x00\x01\x01", 6);
}

// Vision: frames the ServerHello, then a direct-copy frame, then the flow
// raw on the socket.
void vision_source(SSL* ssl, int fd) {
  uint8_t head[18 + 32];
  if (!read_exact(ssl, head, 18) || !read_exact(ssl, head + 18, head[17] + 4 + 4)) return;
  static const uint8_t kResponse[2] = {0, 0};
  SSL_write(ssl, kResponse, 2);
  uint8_t frame[16 + 5 + 2048];
  if (!read_exact(ssl, frame, 16 + 5)) return;
  size_t rest = ((frame[17] << 8) | frame[18]) + ((frame[19] << 8) | frame[20]);
  if (!read_exact(ssl, frame, rest)) return;
  std::string down = vision_frame(0, server_hello(), true) +
                     vision_frame(2, std::string("\x17\x03\x03\x00\x10", 5) + std::string(16, 'e'), false);
  SSL_write(ssl, down.data(), static_cast<int>(down.size()));
  static std::string chunk(65536, 'z');
  for (size_t sent = 0; sent < kFlowBytes;) {
    ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), kFlowBytes - sent), MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Receives the whole flow through VLESS on the given layer; bytes received.
size_t receive(vc_stream_t* below, int fd, const char* flow = nullptr) {
  vc_stream_t* s = vc_vless_new(below, kUuid, flow);
  vc_target_t t{};
  vc::make_target("127.0.0.1", 80, false, t);
  vc_vless_set_target(s, &t);
  const std::string first = flow != nullptr ? std::string("\x16\x03\x01\x00\x10", 5) + std::string(16, 'c') : "x";
  s->write(s, reinterpret_cast<const uint8_t*>(first.data()), first.size());
  // Vision delivers the application's handshake bytes before the flow.
  size_t expect = kFlowBytes + (flow != nullptr ? server_hello().size() + 21 : 0);
  static uint8_t buf[65536];
  size_t got = 0;
  while (got < expect) {
    if (s->flush != nullptr) s->flush(s);
    ssize_t n = s->read(s, buf, sizeof buf);
    if (n < 0) break;
    if (n == 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    got += static_cast<size_t>(n);
  }
  s->close(s);
  return got - (expect - kFlowBytes);
}

vc_stream_t* reality_to(const RealityServer& server, int fd) {
  vc_reality_tls_options_t tls{"www.example.com", nullptr, 0};
  vc_reality_options_t r{};
  r.server_name = "www.example.com";
  memcpy(r.public_key, server.public_key(), 32);
  r.short_id = kShortId;
  r.short_id_len = 8;
  return vc_reality_new(vc_sock_io_new(fd), &tls, &r);
}

int dial(uint16_t port) {
  int fd = connect_loopback(port);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void BM_VlessDownloadOverReality(benchmark::State& state) {
  RealityServer server(kShortId, &vless_source);
  for (auto _ : state) {
    int fd = dial(server.port());
    if (receive(reality_to(server, fd), fd) != kFlowBytes) state.SkipWithError("flow cut short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFlowBytes));
}
BENCHMARK(BM_VlessDownloadOverReality)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_VlessDownloadOverTls(benchmark::State& state) {
  // Not a REALITY client: the server answers with its ordinary certificate.
  RealityServer server(kShortId, &vless_source);
  for (auto _ : state) {
    int fd = dial(server.port());
    vc_stream_t* layer = vc_tls_new(fd, "www.example.com", "h2,http/1.1", 1, 0, nullptr, nullptr, nullptr, 0);
    vc_tls_own_fd(layer);
    if (receive(layer, fd) != kFlowBytes) state.SkipWithError("flow cut short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFlowBytes));
}
BENCHMARK(BM_VlessDownloadOverTls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_VisionDirectCopyOverReality(benchmark::State& state) {
  RealityServer server(kShortId, &vision_source);
  for (auto _ : state) {
    int fd = dial(server.port());
    if (receive(reality_to(server, fd), fd, "xtls-rprx-vision") != kFlowBytes) state.SkipWithError("flow cut short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFlowBytes));
}
BENCHMARK(BM_VisionDirectCopyOverReality)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
