#include "http_backend.h"

#include "exchange_session.h"
#include "http_connect.h"

namespace vc::alt {

namespace {

constexpr const char* kDomain = "HTTPBackend";

class HttpSession final : public ExchangeSession {
 public:
  HttpSession(const HttpSettings& settings, const std::string& host, std::uint16_t port)
      : ExchangeSession(kHttpReplyCap),
        request_(http_connect_request(host, port, settings.username, settings.password)) {}
  ~HttpSession() override {
    if (request_) std::fill(request_->begin(), request_->end(), 0);  // may hold the credential
  }

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    begin(upstream, std::move(done));
    if (!request_) return fail(Error{kDomain, -1, "Invalid target host"});
    io_.send(upstream, std::move(*request_), [this](std::optional<Error> error) {
      if (error) return finish(HandshakeFailure{*error, "[%s] HTTP handshake send failed: " + error->text}, {});
      read_reply();
    });
  }

 private:
  void fail(Error error) { finish(HandshakeFailure{std::move(error), "[%s] HTTP handshake failed"}, {}); }

  void read_reply() {
    ReplyRead r = read_http_connect_reply(io_.inbox());
    if (r.status == ReplyRead::ok) {
      io_.consume(r.consumed);
      return finish(std::nullopt, io_.take_inbox());
    }
    if (r.status == ReplyRead::refused)
      return fail(Error{kDomain, -1, "Proxy answered status " + std::to_string(r.value) + "xx"});
    if (r.status == ReplyRead::invalid) return fail(Error{kDomain, -1, "Invalid proxy answer"});
    io_.read_more(*stream_, [this](std::optional<Error> error, bool eof) {
      if (error) return fail(*error);
      if (eof) return fail(Error{kDomain, -1, "Proxy closed before answering"});
      read_reply();
    });
  }

  std::optional<Bytes> request_;
};

}  // namespace

HttpBackend::HttpBackend(BackendContext context, HttpSettings settings)
    : LoginProxyBackend(std::move(context),
                        FrameValues{kDomain, 32, std::nullopt, {.stopped = "Stopped HTTP backend", .via = "HTTP"}},
                        std::move(settings), "HTTP") {}

std::unique_ptr<Session> HttpBackend::make_session(const std::string& host, std::uint16_t port) {
  return std::make_unique<HttpSession>(settings(), host, port);
}

}  // namespace vc::alt
