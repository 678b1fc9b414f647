#include "dns/pinned_https_transport.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "http1_codec/head.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::dns {

const char* pinnedHTTPSErrorText(PinnedHTTPSError error) {
  switch (error) {
    case PinnedHTTPSError::timeout: return "timeout";
    case PinnedHTTPSError::closedBeforeResponse: return "closedBeforeResponse";
    case PinnedHTTPSError::malformedResponse: return "malformedResponse";
  }
  return "unknown";
}

DnsError pinnedError(PinnedHTTPSError error) {
  return {"PinnedHTTPSTransport", static_cast<int>(error), pinnedHTTPSErrorText(error)};
}

struct PinnedHTTPSTransport::Attempt {
  Attempt(asio::io_context& io) : timer(io) {}
  PinnedRequest request;
  Completion completion;
  std::unique_ptr<TlsStream> stream;
  asio::steady_timer timer;
  bool reused = false;
  bool finished = false;
  std::vector<std::uint8_t> wireBytes;
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(65536);

  void close() { closeTls(stream); }
  void complete(Result<PinnedResponse> outcome) {
    finished = true;
    timer.cancel();
    auto done = std::move(completion);
    done(std::move(outcome));
  }
};

std::shared_ptr<PinnedHTTPSTransport> PinnedHTTPSTransport::make(asio::io_context& io, std::string connectHost,
                                                                 std::uint16_t port, std::string serverName,
                                                                 UpstreamOptions options,
                                                                 std::chrono::milliseconds timeout, std::string* why) {
  auto tls = makeTlsContext(options, why);
  if (!tls) return nullptr;
  return std::shared_ptr<PinnedHTTPSTransport>(new PinnedHTTPSTransport(
      io, std::move(connectHost), port, std::move(serverName), std::move(options), timeout, std::move(tls)));
}

PinnedHTTPSTransport::PinnedHTTPSTransport(asio::io_context& io, std::string connectHost, std::uint16_t port,
                                           std::string serverName, UpstreamOptions options,
                                           std::chrono::milliseconds timeout, std::shared_ptr<asio::ssl::context> tls)
    : io_(io), connectHost_(std::move(connectHost)), port_(port), serverName_(std::move(serverName)),
      options_(std::move(options)), timeout_(timeout), tls_(std::move(tls)) {}

PinnedHTTPSTransport::~PinnedHTTPSTransport() {
  for (auto& stream : idle_) closeTls(stream);
}

std::string PinnedHTTPSTransport::hostHeader(const std::string& serverName, std::uint16_t port) {
  std::string host = bracketedHost(serverName);
  if (port != 443) host += ":" + std::to_string(port);
  return host;
}

std::vector<std::uint8_t> PinnedHTTPSTransport::requestBytes(const PinnedRequest& request,
                                                             const std::string& hostHeader) {
  std::string method = request.method.empty() ? "GET" : request.method;
  std::string text = method + " " + (request.target.empty() ? "/" : request.target) + " HTTP/1.1\r\nHost: " +
                     hostHeader + "\r\n";
  for (const auto& [name, value] : request.headers) {
    // The framing lines are this writer's own: a caller's would frame the body twice.
    if (ascii::equalsIgnoringCase(name, "host") || vc::http1::is_framing_field(name)) continue;
    text += name + ": " + value + "\r\n";
  }
  if (!request.body.empty() || method == "POST") text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  text += "Connection: keep-alive\r\n\r\n";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.insert(bytes.end(), request.body.begin(), request.body.end());
  return bytes;
}

void PinnedHTTPSTransport::send(PinnedRequest request, Completion completion) {
  auto attempt = std::make_shared<Attempt>(io_);
  attempt->request = std::move(request);
  attempt->completion = std::move(completion);
  asio::post(io_, [self = shared_from_this(), attempt] { self->start(attempt); });
}

void PinnedHTTPSTransport::start(std::shared_ptr<Attempt> attempt) {
  attempt->wireBytes = requestBytes(attempt->request, hostHeader(serverName_, port_));
  attempt->timer.expires_after(timeout_);
  attempt->timer.async_wait([attempt](boost::system::error_code ec) {
    if (ec || attempt->finished) return;
    attempt->close();  // no retry after a timeout
    attempt->complete(Result<PinnedResponse>::failure(pinnedError(PinnedHTTPSError::timeout)));
  });
  if (!idle_.empty()) {
    attempt->stream = std::move(idle_.back());  // most recently parked first
    idle_.pop_back();
    attempt->reused = true;
    transmit(attempt);
    return;
  }
  connect(attempt);
}

void PinnedHTTPSTransport::connect(std::shared_ptr<Attempt> attempt) {
  ++opened_;
  auto self = shared_from_this();
  connectTcp(io_, connectHost_, port_, options_.socketMark, [self, attempt](boost::system::error_code ec,
                                                                             tcp::socket socket) {
    if (attempt->finished) return;
    if (ec) return self->fail(attempt, networkError(ec), false);
    attempt->stream = std::make_unique<TlsStream>(std::move(socket), *self->tls_);
    if (!prepareTls(*attempt->stream, self->serverName_, "http/1.1")) {
      return self->fail(attempt, {"PinnedHTTPSTransport", 10, "cannot set up TLS for " + self->serverName_}, false);
    }
    attempt->stream->async_handshake(asio::ssl::stream_base::client, [self, attempt](boost::system::error_code e) {
      if (attempt->finished) return;
      if (e) return self->fail(attempt, networkError(e), false);
      self->transmit(attempt);
    });
  });
}

void PinnedHTTPSTransport::transmit(std::shared_ptr<Attempt> attempt) {
  auto self = shared_from_this();
  asio::async_write(*attempt->stream, asio::buffer(attempt->wireBytes),
                    [self, attempt](boost::system::error_code ec, std::size_t) {
                      if (attempt->finished) return;
                      if (ec) return self->fail(attempt, networkError(ec), true);
                      attempt->buffer.clear();
                      self->receive(attempt);
                    });
}

void PinnedHTTPSTransport::receive(std::shared_ptr<Attempt> attempt) {
  auto self = shared_from_this();
  attempt->stream->async_read_some(asio::buffer(attempt->chunk), [self, attempt](boost::system::error_code ec,
                                                                                  std::size_t n) {
    if (attempt->finished) return;
    attempt->buffer.insert(attempt->buffer.end(), attempt->chunk.begin(),
                           attempt->chunk.begin() + static_cast<std::ptrdiff_t>(n));
    bool closed = static_cast<bool>(ec);
    if (closed && attempt->buffer.empty()) {
      return self->fail(attempt, pinnedError(PinnedHTTPSError::closedBeforeResponse), true);
    }
    if (attempt->buffer.size() > kMaxResponseBytes) {
      return self->fail(attempt, pinnedError(PinnedHTTPSError::malformedResponse), false);
    }
    ParsedResponse parsed = parseResponse(attempt->buffer, closed);
    switch (parsed.state) {
      case ParsedResponse::State::incomplete: return self->receive(attempt);
      case ParsedResponse::State::malformed:
        return self->fail(attempt, pinnedError(PinnedHTTPSError::malformedResponse), false);
      case ParsedResponse::State::complete: break;
    }
    if (parsed.keepAlive && !closed && !parsed.trailingBytes) {
      self->park(std::move(attempt->stream));
    } else {
      attempt->close();
    }
    PinnedResponse response{parsed.status, std::move(parsed.headers), std::move(parsed.body)};
    attempt->complete(Result<PinnedResponse>::success(std::move(response)));
  });
}

void PinnedHTTPSTransport::park(std::unique_ptr<TlsStream> stream) {
  if (idle_.size() >= kMaxIdle) {
    closeTls(stream);
    return;
  }
  idle_.push_back(std::move(stream));
}

void PinnedHTTPSTransport::fail(std::shared_ptr<Attempt> attempt, DnsError error, bool retryable) {
  attempt->close();
  if (retryable && attempt->reused) {
    // The peer closed the parked connection: one new attempt, its own deadline.
    attempt->finished = true;
    attempt->timer.cancel();
    auto retry = std::make_shared<Attempt>(io_);
    retry->request = std::move(attempt->request);
    retry->completion = std::move(attempt->completion);
    retry->timer.expires_after(timeout_);
    retry->wireBytes = std::move(attempt->wireBytes);
    retry->timer.async_wait([retry](boost::system::error_code ec) {
      if (ec || retry->finished) return;
      retry->close();
      retry->complete(Result<PinnedResponse>::failure(pinnedError(PinnedHTTPSError::timeout)));
    });
    connect(retry);
    return;
  }
  attempt->complete(Result<PinnedResponse>::failure(std::move(error)));
}

void PinnedHTTPSTransport::probe(std::chrono::milliseconds limit, std::function<void(bool)> completion) {
  struct Probe {
    Probe(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::unique_ptr<TlsStream> stream;
    bool done = false;
    std::function<void(bool)> completion;
    void finish(bool ok) {
      if (done) return;
      done = true;
      timer.cancel();
      closeTls(stream);
      if (completion) completion(ok);
    }
  };
  auto probe = std::make_shared<Probe>(io_);
  probe->completion = std::move(completion);
  probe->timer.expires_after(limit);
  probe->timer.async_wait([probe](boost::system::error_code ec) {
    if (!ec) probe->finish(false);
  });
  auto self = shared_from_this();
  connectTcp(io_, connectHost_, port_, options_.socketMark, [self, probe](boost::system::error_code ec,
                                                                          tcp::socket socket) {
    if (probe->done) return;
    if (ec) return probe->finish(false);
    probe->stream = std::make_unique<TlsStream>(std::move(socket), *self->tls_);
    if (!prepareTls(*probe->stream, self->serverName_, "http/1.1")) return probe->finish(false);
    probe->stream->async_handshake(asio::ssl::stream_base::client,
                                   [probe](boost::system::error_code e) { probe->finish(!e); });
  });
}

}  // namespace vindle::dns
