#include "dns/dot_client.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vindle::dns {

namespace {

// One connection, one framed query, one framed answer. A body shorter than
// announced is no answer.
struct Exchange : OneShotExchange<Exchange> {
  Exchange(asio::io_context& io, std::shared_ptr<asio::ssl::context> c) : OneShotExchange(io), tls(std::move(c)) {}
  std::shared_ptr<asio::ssl::context> tls;
  std::unique_ptr<TlsStream> stream;
  Bytes frame;
  std::uint8_t length[2] = {};
  Bytes body;
  bool handshakeOnly = false;

  void release() { closeTls(stream); }
  bool failed(const boost::system::error_code& ec) {
    if (finished) return true;
    if (ec) finish(Result<Bytes>::failure(networkError(ec)));
    return static_cast<bool>(ec);
  }

  void start(asio::io_context& io, const HostPort& server, const std::string& serverName, std::uint32_t mark) {
    auto self = shared_from_this();
    connectTcp(io, server.host, server.port, mark, [self, serverName](boost::system::error_code ec, tcp::socket s) {
      if (self->failed(ec)) return;
      self->stream = std::make_unique<TlsStream>(std::move(s), *self->tls);
      if (!prepareTls(*self->stream, serverName, "")) {
        self->finish(Result<Bytes>::failure({"DoTClient", 2, "cannot set up TLS for " + serverName}));
        return;
      }
      self->stream->async_handshake(asio::ssl::stream_base::client, [self](boost::system::error_code error) {
        if (self->failed(error)) return;
        if (self->handshakeOnly) {
          self->finish(Result<Bytes>::success({}));
          return;
        }
        self->send();
      });
    });
  }

  void send() {
    auto self = shared_from_this();
    asio::async_write(*stream, asio::buffer(frame), [self](boost::system::error_code ec, std::size_t) {
      if (self->failed(ec)) return;
      asio::async_read(*self->stream, asio::buffer(self->length), [self](boost::system::error_code e, std::size_t) {
        if (self->failed(e)) return;
        std::size_t n = static_cast<std::size_t>(self->length[0] << 8 | self->length[1]);
        if (n == 0) {
          self->finish(Result<Bytes>::success({}));
          return;
        }
        self->body.resize(n);
        asio::async_read(*self->stream, asio::buffer(self->body), [self](boost::system::error_code r, std::size_t) {
          if (self->failed(r)) return;
          self->finish(Result<Bytes>::success(std::move(self->body)));
        });
      });
    });
  }
};

}  // namespace

std::unique_ptr<DoTClient> DoTClient::make(asio::io_context& io, HostPort server, UpstreamOptions options,
                                           std::string* why) {
  auto tls = makeTlsContext(options, why);
  if (!tls) return nullptr;
  return std::unique_ptr<DoTClient>(new DoTClient(io, std::move(server), std::move(options), std::move(tls)));
}

DoTClient::DoTClient(asio::io_context& io, HostPort server, UpstreamOptions options,
                     std::shared_ptr<asio::ssl::context> tls)
    : FramedQueryClient(io, std::nullopt), server_(std::move(server)), serverName_(server_.host),
      options_(std::move(options)), tls_(std::move(tls)) {}

void DoTClient::exchange(Bytes message, std::chrono::milliseconds timeout, bool handshakeOnly,
                         std::function<void(Result<Bytes>)> completion) {
  auto op = std::make_shared<Exchange>(io_, tls_);
  op->frame = framed(message);
  op->handshakeOnly = handshakeOnly;
  op->completion = std::move(completion);
  op->arm(timeout, dotTimeoutError());
  op->start(io_, server_, serverName_, options_.socketMark);
}

void DoTClient::forwardQuery(const Bytes& query, std::chrono::milliseconds timeout,
                             std::function<void(std::optional<Bytes>)> completion) {
  if (query.empty() || query.size() > 65535) {
    completion(std::nullopt);
    return;
  }
  exchange(query, timeout, false, [completion](Result<Bytes> r) {
    if (!r.ok() || r.value->empty()) {
      completion(std::nullopt);
      return;
    }
    completion(std::move(r.value));
  });
}

}  // namespace vindle::dns
