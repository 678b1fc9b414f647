#include "socks5_backend.h"

#include "egress.h"
#include "exchange_session.h"
#include "socks5_codec.h"

namespace vc::alt {

namespace {

constexpr const char* kDomain = "SOCKS5Backend";
constexpr std::size_t kReplyCap = 1024;

HandshakeFailure failure(const std::string& text, const std::string& line) {
  return {Error{kDomain, -1, text}, line};
}

HandshakeFailure io_failure(const Error& error, const std::string& what) {
  return {error, "[%s] SOCKS5 " + what + " error: " + error.text};
}

class Socks5Session final : public ExchangeSession {
 public:
  Socks5Session(const Socks5Settings& settings, std::string host, std::uint16_t port)
      : ExchangeSession(kReplyCap), settings_(settings), host_(std::move(host)), port_(port) {}

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    begin(upstream, std::move(done));
    io_.send(upstream, socks5_greeting(credentials()), [this](std::optional<Error> error) {
      if (error) return fail(io_failure(*error, "greeting send"));
      read_method();
    });
  }

 private:
  bool credentials() const { return settings_.username && settings_.password; }

  void fail(HandshakeFailure f) { finish(std::move(f), {}); }

  // Reads until reader gives an answer; next gets it.
  void await(ReplyRead (*reader)(std::span<const std::uint8_t>), const std::string& what,
             std::function<void(ReplyRead)> next) {
    ReplyRead r = reader(io_.inbox());
    if (r.status != ReplyRead::need_more) {
      io_.consume(std::min(r.consumed, io_.inbox().size()));
      return next(r);
    }
    io_.read_more(*stream_, [this, reader, what, next = std::move(next)](std::optional<Error> error, bool eof) {
      if (error) return fail(io_failure(*error, what));
      if (eof) {
        ReplyRead short_read;
        short_read.status = ReplyRead::invalid;
        return next(short_read);
      }
      await(reader, what, next);
    });
  }

  void read_method() {
    await(read_socks5_method, "greeting read", [this](ReplyRead r) {
      if (r.status != ReplyRead::ok)
        return fail(failure("Invalid SOCKS5 greeting", "[%s] SOCKS5 invalid greeting response"));
      if (r.value == 0x02) {
        if (!credentials())
          return fail(failure("Credentials missing", "[%s] SOCKS5 server requires auth but no credentials provided"));
        return io_.send(*stream_, socks5_auth_request(*settings_.username, *settings_.password),
                        [this](std::optional<Error> error) {
                          if (error) return fail(io_failure(*error, "auth send"));
                          read_auth();
                        });
      }
      if (r.value == 0x00) return send_connect();
      fail(failure("No supported SOCKS5 auth method",
                   "[%s] SOCKS5 server rejected all auth methods (selected: " + std::to_string(r.value) + ")"));
    });
  }

  void read_auth() {
    await(read_socks5_auth_status, "auth read", [this](ReplyRead r) {
      if (r.status != ReplyRead::ok)
        return fail(failure("SOCKS5 Auth failed", "[%s] SOCKS5 username/password auth failed"));
      send_connect();
    });
  }

  void send_connect() {
    auto request = socks5_connect_request(host_, port_);
    if (!request) return fail(failure("SOCKS5 Connect failed", "[%s] SOCKS5 target name cannot be sent"));
    io_.send(*stream_, std::move(*request), [this](std::optional<Error> error) {
      if (error) return fail(io_failure(*error, "connect send"));
      await(read_socks5_connect_reply, "connect read", [this](ReplyRead r) {
        if (r.status != ReplyRead::ok) return fail(failure("SOCKS5 Connect failed", "[%s] SOCKS5 connect failed"));
        finish(std::nullopt, io_.take_inbox());
      });
    });
  }

  Socks5Settings settings_;
  std::string host_;
  std::uint16_t port_;
};

}  // namespace

Socks5Backend::Socks5Backend(BackendContext context, Socks5Settings settings)
    : LoginProxyBackend(std::move(context),
                        FrameValues{kDomain, 32, kConnectionCap,
                                    {.stopped = "Stopped SOCKS5 backend", .via = "SOCKS5",
                                     .ready = "NWConnection ready, starting SOCKS5 handshake"}},
                        std::move(settings), "SOCKS5") {}

std::unique_ptr<Session> Socks5Backend::make_session(const std::string& host, std::uint16_t port) {
  return std::make_unique<Socks5Session>(settings(), host, port);
}

EgressKind Socks5Backend::upstream_egress() const { return socks5_egress(); }

void Socks5Backend::log_upstream_road(const std::optional<Error>& error) {
  if (error) log(LogLevel::error, "SOCKS5 upstream relay failed: " + error->text);
  else log(LogLevel::info, "SOCKS5 upstream relay NWConnection ready");
}

}  // namespace vc::alt
