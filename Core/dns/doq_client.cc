#include "dns/doq_client.h"

#include "transport/quic/quic_stream_client.h"

namespace vindle::dns {

namespace {

using vc::quic::QuicError;
using vc::quic::QuicStreamClient;

DnsError quicError(QuicError error) { return {"QUIC", static_cast<int>(error), vc::quic::quic_error_text(error)}; }

// One connection, one framed query, one framed answer.
struct Exchange : OneShotExchange<Exchange> {
  explicit Exchange(asio::io_context& io) : OneShotExchange(io), quicTimer(io), socket(io) {}
  asio::steady_timer quicTimer;
  udp::socket socket;
  std::unique_ptr<QuicStreamClient> quic;
  Bytes frame;
  std::array<std::uint8_t, 65536> datagram{};
  bool handshakeOnly = false;

  void release() {
    quicTimer.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  void send(const std::uint8_t* data, std::size_t length) {
    boost::system::error_code ignored;  // a lost datagram is QUIC's to repeat
    socket.send(asio::buffer(data, length), 0, ignored);
  }

  // After every event: send what is due, look at the stream, re-arm the timer.
  void step() {
    if (finished) return;
    auto out = [this](const std::uint8_t* d, std::size_t n) { send(d, n); };
    if (!quic->flush(vc::quic::now_ns(), out)) return finish(Result<Bytes>::failure(quicError(quic->error())));
    if (handshakeOnly && quic->handshake_completed()) return finish(Result<Bytes>::success({}));
    const Bytes& got = quic->received();
    if (got.size() >= 2) {
      std::size_t announced = static_cast<std::size_t>(got[0] << 8 | got[1]);
      if (announced == 0) return finish(Result<Bytes>::success({}));
      if (got.size() - 2 >= announced) {
        return finish(Result<Bytes>::success(Bytes(got.begin() + 2, got.begin() + 2 + static_cast<long>(announced))));
      }
    }
    if (quic->stream_finished()) {
      // The server ended the stream before the answer it announced.
      if (got.size() < 2) return finish(Result<Bytes>::success({}));
      return finish(Result<Bytes>::failure(doqShortAnswerError()));
    }
    std::uint64_t due = quic->expiry();
    if (due != UINT64_MAX) {
      std::uint64_t now = vc::quic::now_ns();
      quicTimer.expires_after(std::chrono::nanoseconds(due > now ? due - now : 0));
      quicTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->finished) return;
        auto out2 = [&self](const std::uint8_t* d, std::size_t n) { self->send(d, n); };
        if (!self->quic->on_timer(vc::quic::now_ns(), out2)) {
          return self->finish(Result<Bytes>::failure(quicError(self->quic->error())));
        }
        self->step();
      });
    }
  }

  void receive() {
    socket.async_receive(asio::buffer(datagram), [self = shared_from_this()](boost::system::error_code ec,
                                                                            std::size_t n) {
      if (self->finished) return;
      if (ec) return self->finish(Result<Bytes>::failure(networkError(ec)));
      if (!self->quic->on_datagram(self->datagram.data(), n, vc::quic::now_ns())) {
        return self->finish(Result<Bytes>::failure(quicError(self->quic->error())));
      }
      self->step();
      self->receive();
    });
  }
};

}  // namespace

DoQClient::DoQClient(asio::io_context& io, HostPort server, UpstreamOptions options)
    : FramedQueryClient(io, 0), server_(std::move(server)), serverName_(server_.host), options_(std::move(options)) {}

void DoQClient::exchange(Bytes message, std::chrono::milliseconds timeout, bool handshakeOnly,
                         std::function<void(Result<Bytes>)> completion) {
  auto op = std::make_shared<Exchange>(io_);
  op->handshakeOnly = handshakeOnly;
  op->completion = std::move(completion);
  op->frame = framed(message);
  op->arm(timeout, doqTimeoutError());
  vc::quic::ClientConfig config{serverName_, alpn_, options_.caFile.value_or("")};
  connectUdp(io_, server_.host, server_.port, options_.socketMark,
             [op, config](boost::system::error_code ec, udp::socket socket) {
               if (op->finished) return;
               if (ec) return op->finish(Result<Bytes>::failure(networkError(ec)));
               op->socket = std::move(socket);
               auto local = op->socket.local_endpoint(ec);
               auto remote = op->socket.remote_endpoint(ec);
               if (ec) return op->finish(Result<Bytes>::failure(networkError(ec)));
               std::string why;
               op->quic = QuicStreamClient::create(config, local.data(), static_cast<socklen_t>(local.size()),
                                                   remote.data(), static_cast<socklen_t>(remote.size()), &why);
               if (!op->quic) return op->finish(Result<Bytes>::failure({"QUIC", 1, why}));
               if (!op->handshakeOnly) op->quic->send_stream(op->frame, true);
               op->step();
               op->receive();
             });
}

void DoQClient::forwardQuery(const Bytes& query, std::chrono::milliseconds timeout,
                             std::function<void(std::optional<Bytes>)> completion) {
  if (query.size() < kHeaderSize || query.size() > 65535) {
    completion(std::nullopt);
    return;
  }
  Bytes copy = query;
  std::uint8_t id0 = copy[0], id1 = copy[1];
  copy[0] = copy[1] = 0;
  exchange(std::move(copy), timeout, false, [completion, id0, id1](Result<Bytes> r) {
    if (!r.ok()) return completion(std::nullopt);
    Bytes answer = std::move(*r.value);
    if (answer.size() >= 2) {
      answer[0] = id0;
      answer[1] = id1;
    }
    completion(std::move(answer));
  });
}

}  // namespace vindle::dns
