// Sends and buffered reads for a proxy exchange on one upstream: each reply
// reader looks at what has arrived so far, and what follows a reply stays in
// the inbox for the next step (or, after the last, for the client).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "byte_stream.h"

namespace vc::alt {

class HandshakeIo {
 public:
  explicit HandshakeIo(std::size_t inbox_cap) : inbox_cap_(inbox_cap) {}

  void send(ByteStream& stream, Bytes message, std::function<void(std::optional<Error>)> done) {
    outbox_ = std::move(message);
    stream.write_all(outbox_, std::move(done));
  }

  // Reads once more into the inbox. done(error, eof); a full inbox reports
  // eof, since no reply may be longer.
  void read_more(ByteStream& stream, std::function<void(std::optional<Error>, bool)> done) {
    if (inbox_.size() >= inbox_cap_) return done(std::nullopt, true);
    chunk_.resize(inbox_cap_ - inbox_.size());
    stream.read_some(chunk_, [this, done = std::move(done)](std::optional<Error> error, std::size_t n) {
      if (error) return done(std::move(error), false);
      if (n == 0) return done(std::nullopt, true);
      inbox_.insert(inbox_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(n));
      done(std::nullopt, false);
    });
  }

  const Bytes& inbox() const { return inbox_; }
  void consume(std::size_t n) { inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(n)); }
  Bytes take_inbox() { return std::exchange(inbox_, {}); }

 private:
  std::size_t inbox_cap_;
  Bytes inbox_;
  Bytes chunk_;
  Bytes outbox_;
};

}  // namespace vc::alt
