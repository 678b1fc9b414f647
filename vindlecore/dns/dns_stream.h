// DNS over TCP (RFC 7766): every message is preceded by its length as two
// bytes, big-endian; one connection carries many queries, and answers may
// come back in any order (pipelining).
//
// Two users: the tunnel's own resolver address answers TCP queries exactly
// as it answers UDP ones (`dns_stream_responder_new`), and a query relayed
// through a proxy that carries no UDP travels over a TCP chain to the
// resolver (`dns_tcp_framing_new`).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "stream/stream.h"
#include "tun/stack.h"
#include "vindlecore/vindlecore.h"

namespace vc {

constexpr size_t kDnsStreamMaxMessage = 65535;

// Collects a byte stream and hands out whole messages. It holds at most one
// largest message plus its length prefix; feed takes no more than fits.
class DnsFrameReader {
 public:
  // Bytes taken from `bytes` (0 when the buffer is full).
  size_t feed(const uint8_t* bytes, size_t length);
  // Moves the next whole message into `out`; false when none is complete.
  bool next(std::vector<uint8_t>& out);
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
};

// Appends `message` with its length prefix; false for an empty or oversized one.
bool dns_frame_append(std::vector<uint8_t>& out, const uint8_t* message, size_t length);

// The endpoint family that names a DNS-over-TCP connection of the engine
// instead of a tunnel address: replies sent to such a "client" through
// dns_send_reply are framed onto that connection.
constexpr int32_t kDnsStreamFamily = 0x54;
inline bool dns_is_stream_client(const vc_ip_endpoint_t& ep) { return ep.family == kDnsStreamFamily; }

class DnsState;
// A TCP connection to the tunnel's resolver address `server`: the flow
// writes the client's bytes in and reads framed answers out. It registers
// with the engine's DNS state (null without an engine).
vc_stream_t* dns_stream_responder_new(vc_engine_t* engine, const vc_ip_endpoint_t& server);
// Queues a reply for the connection `client` names; false when it is gone.
bool dns_stream_deliver(DnsState& dns, const vc_ip_endpoint_t& client, const uint8_t* reply, size_t length);
// Ends half-closed connections whose last answers never came (every loop pass).
void dns_stream_housekeeping(DnsState& dns, uint64_t now_ms);
// Connections the engine's resolver address answers.
size_t dns_stream_count(vc_engine_t* engine);

// Wraps a TCP chain to a resolver: each write is one DNS message (framed on
// the way down), each read returns one whole answer. Takes `inner` always.
vc_stream_t* dns_tcp_framing_new(StreamPtr inner);

}  // namespace vc
