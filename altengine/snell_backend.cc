#include "snell_backend.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>

#include "egress.h"
#include "handshake_io.h"
#include "rule_matcher.h"
#include "snell_stream.h"

namespace vc::alt {

namespace {

constexpr auto kReplyTime = std::chrono::seconds(10);

class SnellSession final : public Session {
 public:
  SnellSession(const SnellSettings& s, std::optional<Bytes> request, std::function<void(const std::string&)> log_ok)
      : encryptor_(s.psk, s.version), decryptor_(s.psk, s.version), request_(std::move(request)),
        log_ok_(std::move(log_ok)) {}

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    Bytes sealed;
    if (!request_ || !encryptor_.encrypt(*request_, sealed)) {
      return done(HandshakeFailure{Error{"Snell", 2, "Snell handshake failed"},
                                   "[%s] Snell handshake encryption failed"},
                  {});
    }
    done_ = std::move(done);
    timer_ = std::make_unique<boost::asio::steady_timer>(upstream.executor(), kReplyTime);
    timer_->async_wait([this, &upstream](const boost::system::error_code& ec) {
      if (ec || !done_) return;
      timed_out_ = true;
      upstream.close();
    });
    io_.send(upstream, std::move(sealed), [this, &upstream](std::optional<Error> error) {
      if (error) return fail("[%s] Snell handshake send failed: " + error->text);
      read_reply(upstream);
    });
  }

  CodecResult encode(std::span<const std::uint8_t> in, Bytes& out) override {
    return encryptor_.encrypt(in, out) ? CodecResult::ok : CodecResult::failed;
  }
  CodecResult decode(std::span<const std::uint8_t> in, Bytes& out) override {
    std::vector<Bytes> pieces;
    if (!decryptor_.decrypt(in, pieces)) return CodecResult::failed;
    for (auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return CodecResult::ok;
  }
  bool transforms_bytes() const override { return true; }

 private:
  // Reads until the status chunk is whole; what came after the status is
  // the client's.
  void read_reply(ByteStream& upstream) {
    io_.read_more(upstream, [this, &upstream](std::optional<Error> error, bool eof) {
      if (!done_) return;
      if (error || eof) {
        return fail(timed_out_ ? "[%s] Snell handshake response timed out" : "[%s] Snell handshake response parse failed");
      }
      std::vector<Bytes> pieces;
      Bytes inbox = io_.take_inbox();
      if (!decryptor_.decrypt(inbox, pieces)) return fail("[%s] Snell handshake response parse failed");
      received_ += inbox.size();
      if (pieces.empty()) {
        if (received_ >= SnellBackend::kReplyCap) return fail("[%s] Snell handshake response parse failed");
        return read_reply(upstream);
      }
      if (pieces[0].empty()) return fail("[%s] Snell handshake response parse failed");
      std::uint8_t status = pieces[0][0];
      if (status != 0) {
        return fail("[%s] Snell server rejected connect request with status " + std::to_string(status));
      }
      Bytes surplus(pieces[0].begin() + 1, pieces[0].end());
      for (std::size_t i = 1; i < pieces.size(); ++i) surplus.insert(surplus.end(), pieces[i].begin(), pieces[i].end());
      timer_->cancel();
      if (log_ok_) log_ok_("handshake completed");
      auto done = std::move(done_);
      done_ = nullptr;
      done(std::nullopt, std::move(surplus));
    });
  }

  void fail(const std::string& line) {
    if (timer_) timer_->cancel();
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(HandshakeFailure{Error{"Snell", 2, "Snell handshake failed"}, line}, {});
  }

  SnellStreamEncryptor encryptor_;
  SnellStreamDecryptor decryptor_;
  std::optional<Bytes> request_;
  std::function<void(const std::string&)> log_ok_;
  HandshakeDone done_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  HandshakeIo io_{SnellBackend::kReplyCap};
  std::size_t received_ = 0;
  bool timed_out_ = false;
};

}  // namespace

std::optional<Bytes> snell_request(std::uint8_t version, const std::string& host, std::uint16_t port) {
  Bytes out{version, 0x01};
  if (auto quad = RuleMatcher::parse_ipv4(host)) {
    out.push_back(0x01);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(*quad >> shift));
  } else {
    if (host.empty() || host.size() > 255) return std::nullopt;
    out.push_back(0x03);
    out.push_back(static_cast<std::uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
  }
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port));
  return out;
}

SnellBackend::SnellBackend(BackendContext context, SnellSettings settings)
    : ServerBackend(std::move(context),
                    FrameValues{"Snell", 32, std::nullopt, {.stopped = "Stopped Snell backend", .via = "Snell"}},
                    {settings.server_address, settings.server_port}),
      settings_(std::move(settings)) {}

void SnellBackend::log_start() {
  log_starting("Snell", settings_.server_address, settings_.server_port, "Snell",
               " version=" + std::to_string(settings_.version));
}

void SnellBackend::log_encrypt_failed(const ConnectionInfo& info) {
  log(LogLevel::error, "[" + info.tag + "] Snell payload encryption failed");
}

void SnellBackend::log_decrypt_failed(const ConnectionInfo& info, std::size_t) {
  log(LogLevel::error, "[" + info.tag + "] Snell payload decryption failed");
}

std::unique_ptr<Session> SnellBackend::make_session(const std::string& host, std::uint16_t port) {
  std::string tag = host + ":" + std::to_string(port);
  std::weak_ptr<ListeningBackend> weak = weak_from_this();
  auto log_ok = [this, weak, tag](const std::string& what) {
    if (!weak.lock()) return;
    log(LogLevel::info, "[" + tag + "] Snell " + what);
    file_log("INFO", "Snell: [" + tag + "] " + what);
  };
  return std::make_unique<SnellSession>(settings_, snell_request(settings_.version, host, port), log_ok);
}

EgressKind SnellBackend::upstream_egress() const { return passthrough_egress("NIOSnellEgressHandler", "Snell"); }

}  // namespace vc::alt
