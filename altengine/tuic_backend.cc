#include "tuic_backend.h"

#include "exchange_session.h"
#include "quic_commands.h"

namespace vc::alt {

namespace {

constexpr const char* kDomain = "TUICBackend";

// The two command exchanges. What the server sends after the second reply
// belongs to the flow and goes back as the surplus.
class TuicSession final : public ExchangeSession {
 public:
  TuicSession(Bytes auth, std::optional<Bytes> connect)
      : ExchangeSession(4096), auth_(std::move(auth)), connect_(std::move(connect)) {}

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    begin(upstream, std::move(done));
    if (!connect_) return fail(Error{kDomain, 5, "Invalid target host"}, "[%s] TUIC target host refused");
    exchange(auth_, TuicReplyReader::Command::auth, [this] {
      exchange(*connect_, TuicReplyReader::Command::connect, [this] { finish(std::nullopt, io_.take_inbox()); });
    });
  }

 private:
  void fail(const Error& e, const std::string& line) { finish(HandshakeFailure{e, line}, {}); }

  void exchange(const Bytes& command, TuicReplyReader::Command kind, std::function<void()> next) {
    reader_ = TuicReplyReader(kind);
    io_.send(*stream_, command, [this, next = std::move(next)](std::optional<Error> error) mutable {
      if (error) return fail(*error, "[%s] TUIC command send error: " + error->text);
      await(std::move(next));
    });
  }

  void await(std::function<void()> next) {
    io_.consume(reader_.feed(io_.inbox()));
    if (reader_.state() == TuicReplyReader::State::passed) return next();
    if (reader_.state() == TuicReplyReader::State::failed)
      return fail(*reader_.error(), "[%s] TUIC " + reader_.error()->text);
    io_.read_more(*stream_, [this, next = std::move(next)](std::optional<Error> error, bool eof) mutable {
      if (error) return fail(*error, "[%s] TUIC reply read error: " + error->text);
      if (eof) {
        reader_.end();
        return fail(*reader_.error(), "[%s] TUIC " + reader_.error()->text);
      }
      await(std::move(next));
    });
  }

  Bytes auth_;
  std::optional<Bytes> connect_;
  TuicReplyReader reader_{TuicReplyReader::Command::auth};
};

}  // namespace

TuicBackend::TuicBackend(BackendContext context, TuicSettings settings)
    : QuicServerBackend(std::move(context),
                        FrameValues{kDomain, 32, std::nullopt, {.stopped = "Stopped TUIC backend", .via = "TUIC"}},
                        {settings.server_address, settings.server_port, settings.ca_file, settings.allow_insecure},
                        "tuic", kDomain),
      settings_(std::move(settings)) {}

std::optional<Error> TuicBackend::start() { return start_with_secret(settings_.password, "Invalid password"); }

void TuicBackend::log_start() {
  log_starting("TUIC", settings_.server_address, settings_.server_port, "TUIC");
}

std::unique_ptr<Session> TuicBackend::make_session(const std::string& host, std::uint16_t port) {
  auto id = tuic_user_id(settings_.uuid);
  if (!id) {
    log(LogLevel::error, "Invalid TUIC UUID");
    file_log("ERROR", "TUIC: invalid UUID");
    id.emplace();
  }
  return std::make_unique<TuicSession>(tuic_auth_command(*id, settings_.password), tuic_connect_command(host, port));
}

}  // namespace vc::alt
