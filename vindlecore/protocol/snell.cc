#include "protocol/snell.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "stream/out_queue.h"
#include "protocol/snell_codec.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc::snell {
namespace {

// A first write up to this long rides in the request frame.
constexpr size_t kInlineMax = 15871;

class SnellLayer final : public LayerBase<SnellLayer> {
 public:
  SnellLayer(StreamPtr& inner, const char* psk)
      : writer_(reinterpret_cast<const uint8_t*>(psk), strlen(psk)),
        reader_(reinterpret_cast<const uint8_t*>(psk), strlen(psk)) {
    make_target("0.0.0.0", 0, false, target_);
    inner_ = std::move(inner);
    bind_optional();
  }
  ~SnellLayer() { out_.wipe(); }

  void set_target(const vc_target_t& t) { target_ = t; }
  Writer& writer() { return writer_; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    std::vector<uint8_t>* q = out_.prepare(len + (len / kMaxChunk + 2) * (kSealedHeader + kTag) + 600);
    if (q == nullptr) return fail("encrypt/write failed", VC_IO_NO_MEMORY);
    size_t inlined = 0;
    if (!request_sent_) {
      if (!connect_logged_) {
        connect_logged_ = true;
        vc_logf(2, "[Snell] connecting dest=%s:%d", target_text(target_), target_.port);
      }
      uint8_t req[3 + 1 + 255 + 2 + kInlineMax];
      size_t n = 0;
      req[n++] = 1;
      if (target_.datagram) {
        req[n++] = 6;
        req[n++] = 0;
      } else {
        req[n++] = 1;
        req[n++] = 0;
        const char* host = target_text(target_);
        size_t hl = strlen(host);
        if (hl == 0 || hl > 255) return fail("handshake failed", VC_IO_REFUSED);
        req[n++] = static_cast<uint8_t>(hl);
        memcpy(req + n, host, hl);
        n += hl;
        req[n++] = static_cast<uint8_t>(target_.port >> 8);
        req[n++] = static_cast<uint8_t>(target_.port);
        if (len >= 1 && len <= kInlineMax) {
          memcpy(req + n, bytes, len);
          n += len;
          inlined = len;
        }
      }
      if (n > kMaxChunk || !writer_.frame(req, n, *q)) return fail("handshake failed", VC_IO_FAILED);
      request_sent_ = true;
    }
    if (inlined < len) {
      if (target_.datagram) {
        if (!udp_packet(bytes, len, *q)) return fail("encrypt/write failed", VC_IO_REFUSED);
      } else if (!writer_.frames(bytes + inlined, len - inlined, *q)) {
        return fail("encrypt/write failed", VC_IO_FAILED);
      }
    }
    return out_.accepted(inner_.get(), len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    while (true) {
      if (plain_pos_ < plain_.size()) {
        // A datagram goes whole, one per read.
        ssize_t n = hand_out_as(target_.datagram != 0, plain_, plain_pos_, buf, cap);
        return n >= 0 ? n : fail("udp packet too large for read buffer", VC_IO_FAILED);
      }
      // After the end, the drained stream reports itself closed.
      if (eof_) return VC_IO_FAILED;
      Reader::Result r = reader_.next(plain_);
      plain_pos_ = 0;
      switch (r) {
        case Reader::Result::error:
          return fail(reader_.error(), VC_IO_FAILED);
        case Reader::Result::end:
          eof_ = true;
          continue;
        case Reader::Result::payload:
          if (!take_payload()) return VC_IO_FAILED;
          continue;
        case Reader::Result::need_more:
          break;
      }
      ssize_t n = reader_.fill_from(inner_.get());
      if (n <= 0) return n == 0 ? 0 : VC_IO_FAILED;
    }
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }
  // The client finished sending: an empty frame ends this direction, after
  // the request (if nothing went yet) and every queued frame; then the end
  // goes to the layer below.
  void shutdown_write() {
    if (ended_ || target_.datagram || (!request_sent_ && write(nullptr, 0) < 0)) return;
    ended_ = true;
    std::vector<uint8_t>* q = out_.prepare(2 * (kSealedHeader + kTag));
    if (q == nullptr || !writer_.frames(nullptr, 0, *q)) return;
    out_.end_after(inner_.get());
  }

 private:
  ssize_t fail(const char* what, ssize_t code) { return layer_error("Snell", what, code); }

  // Interprets the opened payload in plain_: the answer first, then data or
  // packets. False when the flow must fail.
  bool take_payload() {
    if (!answered_) {
      answered_ = true;
      if (plain_.empty()) {
        fail("invalid handshake response", 0);
        return false;
      }
      if (plain_[0] != 0) {
        if (plain_.size() >= 3)
          vc_logf(4, "[Snell] connect error => %.*s", static_cast<int>(plain_.size() - 2),
                  reinterpret_cast<const char*>(plain_.data() + 2));
        plain_.clear();
        eof_ = true;
        return true;
      }
      plain_pos_ = 1;
    }
    if (!target_.datagram || plain_pos_ >= plain_.size()) return true;
    // A packet: 4, IPv4, port or 6, IPv6, port, then the data.
    size_t have = plain_.size() - plain_pos_;
    uint8_t kind = plain_[plain_pos_];
    size_t head = kind == 4 ? 7 : kind == 6 ? 19 : 0;
    if (head == 0 || have < head) {
      fail("invalid udp packet", 0);
      return false;
    }
    plain_pos_ += head;
    return true;
  }

  bool udp_packet(const uint8_t* bytes, size_t len, std::vector<uint8_t>& q) {
    uint8_t head[1 + 2 + 255 + 2];
    size_t n = 0;
    head[n++] = 1;
    if (target_.addr_type == VC_ADDR_IPV4) {
      head[n++] = 4;
      head[n++] = 0;
      memcpy(head + n, target_.addr, 4);
      n += 4;
    } else if (target_.addr_type == VC_ADDR_IPV6) {
      head[n++] = 6;
      head[n++] = 0;
      memcpy(head + n, target_.addr, 16);
      n += 16;
    } else {
      const char* host = target_text(target_);
      size_t hl = strlen(host);
      if (hl == 0 || hl > 255) return false;
      head[n++] = static_cast<uint8_t>(hl);
      memcpy(head + n, host, hl);
      n += hl;
    }
    head[n++] = static_cast<uint8_t>(target_.port >> 8);
    head[n++] = static_cast<uint8_t>(target_.port);
    if (n + len > kMaxChunk) return false;
    std::vector<uint8_t> packet(head, head + n);
    packet.insert(packet.end(), bytes, bytes + len);
    return writer_.frame(packet.data(), packet.size(), q);
  }

  StreamPtr inner_;
  Writer writer_;
  Reader reader_;
  vc_target_t target_{};
  bool request_sent_ = false;
  bool ended_ = false;  // the frame that ends the upload is queued
  bool connect_logged_ = false;
  bool answered_ = false;
  bool eof_ = false;
  std::vector<uint8_t> plain_;
  size_t plain_pos_ = 0;
  OutQueue out_;
};

}  // namespace

void set_first_padding_for_test(vc_stream_t* layer, uint16_t padding) {
  if (SnellLayer::is(layer)) SnellLayer::from(layer)->writer().set_first_padding(padding);
}

}  // namespace vc::snell

extern "C" vc_stream_t* vc_snell_new(vc_stream_t* inner, const char* psk) {
  if (inner == nullptr || psk == nullptr) return nullptr;
  return vc::new_layer<vc::snell::SnellLayer>(inner, psk);
}

extern "C" void vc_snell_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::snell::SnellLayer>(layer, target);
}

// Its entry in the protocol registry.
namespace vc {

extern const ProtocolEntry kSnellEntry = {
    .kind = VC_OUT_SNELL, .names = {"snell"}, .tag = "SNELL", .wrap = &wrap_with_secret<&vc_snell_new>, .set_target = &vc_snell_set_target};

}  // namespace vc
