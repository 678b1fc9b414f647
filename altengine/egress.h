// Egress handlers: the end of an interception channel tied to one upstream
// connection that is already connected (and negotiated). What the channel
// reads is transformed and sent on the connection in order; what the
// connection receives is transformed and written toward the channel's peer.
// A flow ends once: one record (source "MitM Egress", the flow's real port)
// and one lowering of the open count, whether an error, the channel going
// inactive, or both end it.
//
// Every event and completion runs on the connection's executor.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alt_types.h"
#include "backend.h"
#include "byte_stream.h"
#include "egress_codecs.h"
#include "shadowsocks_stream.h"

namespace vc::alt {

// The interception server's pipeline for one flow, as the handler sees it.
class EgressChannel {
 public:
  virtual ~EgressChannel() = default;
  // Bytes from the upstream, for the channel's peer.
  virtual void write_to_peer(Bytes data) = 0;
  // Closes the channel both ways; it reports inactive afterwards.
  virtual void close() = 0;
};

// What a protocol does to the bytes of each direction.
class EgressCodec {
 public:
  virtual ~EgressCodec() = default;
  // The wire bytes for one channel read; false fails the flow.
  virtual bool outbound(std::span<const std::uint8_t> in, Bytes& out) {
    out.assign(in.begin(), in.end());
    return true;
  }
  // The chunks for one receive; false fails the flow.
  virtual bool inbound(std::span<const std::uint8_t> in, std::vector<Bytes>& chunks) {
    chunks.emplace_back(in.begin(), in.end());
    return true;
  }
};

// The protocol's log texts and its codec.
struct EgressKind {
  std::string class_name;  // log category
  std::string protocol;    // "direct", "SOCKS5", "Shadowsocks", "TUIC", "Trojan", "VLESS"
  std::unique_ptr<EgressCodec> codec;
};

EgressKind direct_egress();
// Unchanged bytes under another class's texts (a dialled stream that already
// encrypts, for instance).
EgressKind passthrough_egress(const std::string& class_name, const std::string& protocol);
EgressKind socks5_egress();
EgressKind tuic_egress(std::uint64_t stream_id);
EgressKind vless_egress();
// trojan_header: the request header the Trojan backend built for the flow.
EgressKind trojan_egress(Bytes trojan_header);
EgressKind shadowsocks_egress(std::unique_ptr<ShadowsocksStream> stream);

class EgressHandler;

// The plain relay between an interception channel and a connection that is
// already open (the relay stream of a QUIC-based backend, or any stream):
// bytes pass unchanged both ways, either end ends the other, and the open
// count is lowered once when the channel goes inactive. No connection record
// is written: the backend that made the connection keeps its own.
std::shared_ptr<EgressHandler> make_channel_bridge(ByteStreamPtr connection, std::shared_ptr<EgressChannel> channel,
                                                   Sinks sinks);

class EgressHandler : public std::enable_shared_from_this<EgressHandler> {
 public:
  // Sends queued above this many bytes make on_read() ask the channel to
  // stop reading until on_writable runs.
  static constexpr std::size_t kHighMark = 1 << 20;

  EgressHandler(ByteStreamPtr connection, EgressKind kind, std::string domain, std::uint16_t port,
                std::shared_ptr<EgressChannel> channel, Sinks sinks);

  // Events of the channel.
  void added();
  // True while the channel may go on reading.
  bool on_read(std::span<const std::uint8_t> bytes);
  void on_error(const Error& error);
  void on_inactive();
  // Called (once) when the send queue fell below half the high mark.
  std::function<void()> on_writable;

 private:
  void receive();
  void send_next();
  void end_flow(const char* status);
  void log(LogLevel level, const std::string& text);

  ByteStreamPtr connection_;
  EgressKind kind_;
  std::string domain_;
  std::uint16_t port_;
  std::weak_ptr<EgressChannel> channel_;
  Sinks sinks_;
  Bytes inbox_;
  std::deque<Bytes> sends_;
  std::size_t queued_ = 0;
  std::uint64_t bytes_up_ = 0;    // channel bytes sent on, both directions counted
  std::uint64_t bytes_down_ = 0;  // bytes written toward the channel's peer
  bool sending_ = false;
  bool paused_ = false;
  bool closed_ = false;
  bool ended_ = false;
};

}  // namespace vc::alt
