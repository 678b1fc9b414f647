// The session of protocols whose handshake is an exchange of commands and
// replies with the server (HTTP CONNECT, SOCKS5, TUIC): it keeps the
// upstream, the completion and the buffered reads, and calls the completion
// once. What the server sends after the last reply is the surplus.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "backend.h"
#include "handshake_io.h"

namespace vc::alt {

class ExchangeSession : public Session {
 protected:
  // inbox_cap: the longest reply the exchange reads.
  explicit ExchangeSession(std::size_t inbox_cap) : io_(inbox_cap) {}

  // Keeps what the exchange runs on until finish.
  void begin(ByteStream& upstream, HandshakeDone done) {
    stream_ = &upstream;
    done_ = std::move(done);
  }

  // The completion is dropped once called: it holds the connection.
  void finish(std::optional<HandshakeFailure> f, Bytes surplus) {
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(f), std::move(surplus));
  }

  ByteStream* stream_ = nullptr;
  HandshakeIo io_;

 private:
  HandshakeDone done_;
};

}  // namespace vc::alt
