// What the in-test QUIC proxy servers (Hysteria 1 and 2, TUIC) do alike on
// a connection: TCP requests relayed to loopback through `relays_`, each
// stream's bytes gathered in `in_` until its request is whole, and UDP
// sessions in `udp_` keyed by the protocol's session number, each relayed
// through its own socket (`fd`, closed with the handler). The protocol says
// how a UDP answer goes back to the client.
#pragma once

#include <unistd.h>

#include <map>
#include <vector>

#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

template <class Key, class Udp>
class RelayingQuicHandler : public QuicServerHandler {
 public:
  ~RelayingQuicHandler() override {
    for (auto& [key, u] : udp_)
      if (u.fd >= 0) ::close(u.fd);
  }

  void on_stream_close(QuicServerConn&, int64_t id, uint64_t) override {
    relays_.close(id);
    in_.erase(id);
  }

  void on_tick(QuicServerConn& c) override {
    relays_.tick(c);
    each_relay_answer(udp_, [&](Key key, Udp& u, const uint8_t* bytes, size_t n) {
      send_udp_answer(c, key, u, bytes, n);
    });
  }

 protected:
  // One datagram the destination of session `key` answered, to the client.
  virtual void send_udp_answer(QuicServerConn& c, Key key, Udp& u, const uint8_t* bytes, size_t n) = 0;

  TcpRelays relays_;
  std::map<int64_t, std::vector<uint8_t>> in_;
  std::map<Key, Udp> udp_;
};

}  // namespace vc::testing
