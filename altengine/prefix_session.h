// The session of protocols whose request rides in front of the client's
// first bytes (Trojan, VLESS): on the accept road the request goes out with
// the first chunk, in one write; on the dial road it goes out alone as soon
// as the server is reached. After it, bytes pass unchanged unless a member
// reads a reply header (decode).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend.h"
#include "handshake_io.h"

namespace vc::alt {

// The dial road's step of a request-first session: the request goes out
// alone, and the handshake is done once it went.
inline void send_request_alone(HandshakeIo& io, ByteStream& upstream, Bytes request, HandshakeDone done) {
  io.send(upstream, std::move(request), [done = std::move(done)](std::optional<Error> error) {
    if (error) return done(HandshakeFailure{*error, "[%s] NWConnection send error: " + error->text}, {});
    done(std::nullopt, {});
  });
}

class PrefixSession : public Session {
 public:
  // request: nothing when the target could not be encoded (the handshake
  // then fails with `refused`). first_payload: told the size of the first
  // write (request included) on the accept road.
  PrefixSession(std::optional<Bytes> request, bool at_once, HandshakeFailure refused,
                std::function<void(std::size_t)> first_payload = nullptr)
      : request_(std::move(request)),
        at_once_(at_once),
        refused_(std::move(refused)),
        first_payload_(std::move(first_payload)) {}

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    if (!request_) return done(refused_, {});
    if (!at_once_) return done(std::nullopt, {});
    sent_ = true;
    send_request_alone(io_, upstream, std::move(*request_), std::move(done));
  }

  CodecResult encode(std::span<const std::uint8_t> in, Bytes& out) override {
    if (!sent_) {
      if (!request_) return CodecResult::failed;
      sent_ = true;
      out.insert(out.end(), request_->begin(), request_->end());
      if (first_payload_) first_payload_(request_->size() + in.size());
    }
    out.insert(out.end(), in.begin(), in.end());
    return CodecResult::ok;
  }

 private:
  std::optional<Bytes> request_;
  bool at_once_;
  HandshakeFailure refused_;
  std::function<void(std::size_t)> first_payload_;
  bool sent_ = false;
  HandshakeIo io_{0};
};

}  // namespace vc::alt
