#include "shadowsocks_backend.h"

#include "egress.h"
#include "handshake_io.h"
#include "prefix_session.h"
#include "shadowsocks_stream.h"

namespace vc::alt {

namespace {

// What this backend writes at each step of a connection.
const ConnectionLines kShadowsocksLines{
    .stopped = "Stopped Shadowsocks backend", .via = "Shadowsocks", .file = "SS: ",
    .failed_file = "TCP to proxy FAILED: ", .ready = "NWConnection to proxy ready",
    .ready_file = "TCP connection to proxy READY"};

// One connection's stream; a dialled one sends the header before handing over.
class ShadowsocksSession final : public Session {
 public:
  ShadowsocksSession(std::unique_ptr<ShadowsocksStream> stream, std::string domain, bool header_at_once,
                     std::function<void(std::size_t)> first_payload)
      : stream_(std::move(stream)),
        domain_(std::move(domain)),
        header_at_once_(header_at_once),
        first_payload_(std::move(first_payload)) {}

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    if (!stream_) {
      return done(HandshakeFailure{Error{domain_, 2, "Failed to build encrypted header"}, "[%s] Encryption failed"},
                  {});
    }
    if (!header_at_once_) return done(std::nullopt, {});
    Bytes sealed;
    if (!stream_->encrypt({}, sealed)) {
      return done(HandshakeFailure{Error{domain_, 2, "Failed to build encrypted header"}, "[%s] Encryption failed"},
                  {});
    }
    first_sent_ = true;
    send_request_alone(io_, upstream, std::move(sealed), std::move(done));
  }

  CodecResult encode(std::span<const std::uint8_t> in, Bytes& out) override {
    if (!stream_) return CodecResult::failed;
    if (!first_sent_) {
      first_sent_ = true;
      if (first_payload_) first_payload_(stream_->header_size() + in.size());
    }
    return stream_->encrypt(in, out) ? CodecResult::ok : CodecResult::failed;
  }
  CodecResult decode(std::span<const std::uint8_t> in, Bytes& out) override {
    if (!stream_) return CodecResult::failed;
    return stream_->decrypt(in, out) ? CodecResult::ok : CodecResult::failed;
  }
  bool transforms_bytes() const override { return true; }

 private:
  std::unique_ptr<ShadowsocksStream> stream_;
  std::string domain_;
  bool header_at_once_;
  std::function<void(std::size_t)> first_payload_;
  bool first_sent_ = false;
  HandshakeIo io_{0};
};

}  // namespace

ShadowsocksBackend::ShadowsocksBackend(BackendContext context, ShadowsocksSettings settings)
    : ShadowsocksBackend(std::move(context), std::move(settings), "ShadowsocksBackend") {}

ShadowsocksBackend::ShadowsocksBackend(BackendContext context, ShadowsocksSettings settings, std::string class_name)
    : RequestFirstBackend(std::move(context), FrameValues{std::move(class_name), 32, kConnectionCap, kShadowsocksLines},
                          {settings.server_address, settings.server_port}),
      settings_(std::move(settings)) {}

std::optional<Error> ShadowsocksBackend::method_error() const {
  std::string error;
  if (ShadowsocksStream::create(settings_.method, settings_.password, ss::Address::fromDomain("check", 1), &error))
    return std::nullopt;
  return Error{class_name(), 3, error};
}

std::optional<Error> ShadowsocksBackend::start() {
  if (auto error = method_error()) {
    log(LogLevel::error, "Cannot start: " + error->text + " " + settings_.method);
    return error;
  }
  return ListeningBackend::start();
}

void ShadowsocksBackend::log_start() {
  log_starting("Shadowsocks", settings_.server_address, settings_.server_port, "SS", " method=" + settings_.method);
}

void ShadowsocksBackend::log_send_error(const ConnectionInfo& info, const Error& error) {
  ListeningBackend::log_send_error(info, error);
  file_log("ERROR", "SS: [" + info.tag + "] send error: " + error.text);
}

void ShadowsocksBackend::log_encrypt_failed(const ConnectionInfo& info) {
  log(LogLevel::error, "[" + info.tag + "] Encryption failed");
  file_log("ERROR", "SS: [" + info.tag + "] encryption FAILED");
}

void ShadowsocksBackend::log_decrypt_failed(const ConnectionInfo& info, std::size_t received) {
  log(LogLevel::error, "[" + info.tag + "] Decryption failed");
  file_log("ERROR", "SS: [" + info.tag + "] decryption FAILED (received " + std::to_string(received) + "B)");
}

void ShadowsocksBackend::log_decrypted(const ConnectionInfo& info, std::size_t bytes) {
  // Per read, so at debug level only.
  log(LogLevel::debug, "SS: [" + info.tag + "] ← decrypted " + std::to_string(bytes) + "B");
}

std::unique_ptr<Session> ShadowsocksBackend::session(const std::string& host, std::uint16_t port,
                                                     bool header_at_once) {
  std::unique_ptr<ShadowsocksStream> stream;
  if (auto target = shadowsocks_target(host, port)) {
    stream = ShadowsocksStream::create(settings_.method, settings_.password, *target, nullptr);
  }
  std::string tag_host = host + ":" + std::to_string(port);
  std::weak_ptr<ListeningBackend> weak = weak_from_this();
  auto first_payload = [this, weak, tag_host](std::size_t n) {
    if (auto self = weak.lock())
      file_log("INFO", "SS: [" + tag_host + "] sending first payload with target header (" + std::to_string(n) + "B)");
  };
  return std::make_unique<ShadowsocksSession>(std::move(stream), class_name(), header_at_once, first_payload);
}

EgressKind ShadowsocksBackend::upstream_egress() const {
  return passthrough_egress("NIOShadowsocksEgressHandler", "Shadowsocks");
}

}  // namespace vc::alt
