#include "hysteria1_backend.h"

#include "quic_commands.h"

namespace vc::alt {

namespace {

constexpr const char* kDomain = "Hysteria";

// Sends the handshake; the server's answer is the relay itself.
class HandshakeSession final : public Session {
 public:
  explicit HandshakeSession(std::optional<Bytes> handshake) : state_(std::make_shared<State>()) {
    state_->handshake = std::move(handshake);
  }
  ~HandshakeSession() override { state_->done = nullptr; }

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    auto s = state_;
    s->done = std::move(done);
    if (!s->handshake) return finish(s, HandshakeFailure{Error{kDomain, 2, "Handshake failed"},
                                                         "[%s] Hysteria 1 handshake failed: target host refused"});
    upstream.write_all(*s->handshake, [s](std::optional<Error> error) {
      if (error) {
        return finish(s, HandshakeFailure{Error{kDomain, 2, "Handshake failed"},
                                          "[%s] Hysteria 1 handshake failed: " + error->text});
      }
      finish(s, std::nullopt);
    });
  }

 private:
  struct State {
    std::optional<Bytes> handshake;
    HandshakeDone done;
  };
  static void finish(const std::shared_ptr<State>& s, std::optional<HandshakeFailure> failure) {
    auto done = std::move(s->done);
    s->done = nullptr;
    if (done) done(std::move(failure), {});
  }
  std::shared_ptr<State> state_;
};

}  // namespace

// A QUIC connection and stream per flow; the frame closes the stream (and
// with it the connection) when the handshake fails.
Hysteria1Backend::Hysteria1Backend(BackendContext context, Hysteria1Settings settings)
    : QuicServerBackend(std::move(context),
                        FrameValues{"HysteriaBackend", 32, std::nullopt, {.via = "Hysteria 1"}},
                        {settings.server_address, settings.server_port, settings.ca_file, settings.allow_insecure},
                        "hysteria", kDomain),
      settings_(std::move(settings)) {}

std::optional<Error> Hysteria1Backend::start() { return start_with_secret(settings_.auth, "Invalid auth"); }

void Hysteria1Backend::log_start() {
  log_starting("Hysteria 1", settings_.server_address, settings_.server_port);
  if (auto name = quic_server_name(settings_.server_address)) file_log("INFO", "Hysteria1: QUIC TLS SNI=" + *name);
}

std::unique_ptr<Session> Hysteria1Backend::make_session(const std::string& host, std::uint16_t port) {
  return std::make_unique<HandshakeSession>(hysteria1_handshake(settings_.auth, host, port));
}

}  // namespace vc::alt
