#include "doq_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "testing/loopback.h"
#include "transport/quic/tests/quic_harness.h"

namespace vindle::dns::testing {

namespace {

// Asks the plain resolver; the answer, or nothing after 2 seconds.
std::vector<uint8_t> askUpstream(int port, const std::vector<uint8_t>& query) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = vindle::testing::loopbackAddress(static_cast<uint16_t>(port));
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::vector<uint8_t> answer(4096);
  ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
  ::close(fd);
  answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return answer;
}

}  // namespace

struct DoQTestServer::State {
  int upstreamPort = 0;
  Mode mode = Mode::forward;
  std::mutex mutex;
  std::vector<uint16_t> ids;
};

namespace {

// One connection: each stream's length-prefixed query, answered once whole
// (or at the stream's end) as the mode says.
class Handler final : public vc::testing::QuicServerHandler {
 public:
  explicit Handler(std::shared_ptr<DoQTestServer::State> state) : state_(std::move(state)) {}

  void on_stream(vc::testing::QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    Query& q = queries_[id];
    q.in.insert(q.in.end(), data, data + n);
    if (q.answered || q.in.size() < 2) return;
    size_t length = static_cast<size_t>(q.in[0] << 8 | q.in[1]);
    if (q.in.size() - 2 < length && !fin) return;
    q.answered = true;
    std::vector<uint8_t> query(q.in.begin() + 2,
                               q.in.begin() + 2 + static_cast<long>(std::min(length, q.in.size() - 2)));
    if (query.size() >= 2) {
      std::lock_guard lock(state_->mutex);
      state_->ids.push_back(static_cast<uint16_t>(query[0] << 8 | query[1]));
    }
    std::vector<uint8_t> out;
    switch (state_->mode) {
      case DoQTestServer::Mode::silent: return;
      case DoQTestServer::Mode::zeroLength: out = {0, 0}; break;
      case DoQTestServer::Mode::endEarly:
        // Announces 64 bytes and sends 10: needs no upstream, so a slow
        // dnsmasq can never turn this into an (empty) answer of length 0.
        out = {0, 64};
        out.insert(out.end(), query.begin(), query.begin() + static_cast<long>(std::min<size_t>(10, query.size())));
        break;
      case DoQTestServer::Mode::forward: {
        auto answer = askUpstream(state_->upstreamPort, query);
        if (answer.size() >= 2) answer[0] = 0x12, answer[1] = 0x34;  // whatever the server puts there
        out = {static_cast<uint8_t>(answer.size() >> 8), static_cast<uint8_t>(answer.size())};
        out.insert(out.end(), answer.begin(), answer.end());
        break;
      }
    }
    c.send(id, out.data(), out.size(), true);
  }
  void on_stream_close(vc::testing::QuicServerConn&, int64_t id, uint64_t) override { queries_.erase(id); }

 private:
  struct Query {
    std::vector<uint8_t> in;
    bool answered = false;
  };
  std::shared_ptr<DoQTestServer::State> state_;
  std::map<int64_t, Query> queries_;
};

}  // namespace

DoQTestServer::DoQTestServer(const std::string& certFile, const std::string& keyFile, int upstreamPort, Mode mode)
    : state_(std::make_shared<State>()) {
  state_->upstreamPort = upstreamPort;
  state_->mode = mode;
  vc::testing::QuicServerOptions options;
  options.cert_file = certFile;
  options.key_file = keyFile;
  options.alpn = {"doq"};
  options.max_datagram_frame = 0;
  options.stream_window = 256 * 1024;
  options.max_streams_bidi = 16;
  auto state = state_;
  server_ = std::make_unique<vc::testing::QuicServer>(options, [state] { return std::make_unique<Handler>(state); });
  port_ = server_->ok() ? server_->port() : 0;
  if (!server_->ok()) why_ = server_->why();
}

DoQTestServer::~DoQTestServer() = default;

std::vector<std::uint16_t> DoQTestServer::idsSeen() {
  std::lock_guard lock(state_->mutex);
  return state_->ids;
}

}  // namespace vindle::dns::testing
