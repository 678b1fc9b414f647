#include "protocol/trojan.h"

#include <openssl/sha.h>
#include <string.h>

#include <new>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "stream/out_queue.h"
#include "support/hex.h"
#include "common/target_codec.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc {
namespace {

constexpr size_t kUdpBuffer = 66560;

// Address type, address and port of a destination; 0 when it cannot be sent.
size_t put_address(const vc_target_t& t, uint8_t* out) {
  if (t.port == 0) return 0;
  return encode_target(kSocksAddress, t, out);
}

class TrojanLayer final : public LayerBase<TrojanLayer> {
 public:
  TrojanLayer(StreamPtr inner, const char hash[57]) : inner_(std::move(inner)) {
    memcpy(hash_, hash, sizeof hash_);
    target_.addr_type = VC_ADDR_IPV4;
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~TrojanLayer() { out_.wipe(); }

  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (inner_ == nullptr || inner_->write == nullptr) return -1;
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    if (target_.datagram) return write_udp(bytes, len);
    if (!header_sent_) {
      if (!connect_logged_) {
        connect_logged_ = true;
        vc_logf(2, "[Trojan] connecting dest=%s:%d", target_text(target_), target_.port);
      }
      uint8_t head[600];
      size_t n = build_header(1, head);
      if (n == 0) return fail("invalid destination header", VC_IO_REFUSED);
      if (!out_.append(head, n) || (len > 0 && !out_.append(bytes, len)))
        return fail("handshake queue failed", VC_IO_NO_MEMORY);
      header_sent_ = true;
      return pushed(len);
    }
    if (len == 0) return 0;
    if (!out_.append(bytes, len)) return fail("output queue alloc failed", VC_IO_NO_MEMORY);
    return pushed(len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (inner_ == nullptr) return -1;
    if (!target_.datagram) return inner_->read(inner_.get(), buf, cap);
    // Only UDP requests carry the read-ahead buffer.
    if (!size_on_first_use(rx_, kUdpBuffer)) return VC_IO_NO_MEMORY;
    while (true) {
      size_t have = rx_len_ - rx_pos_;
      if (have >= 5) {
        const uint8_t* p = rx_.data() + rx_pos_;
        // The source address, then the payload length and CR LF.
        ssize_t address = address_size(kSocksAddress, p, have);
        if (address < 0) return fail("invalid UDP atyp", VC_IO_FAILED);
        size_t head = static_cast<size_t>(address) + 4;
        if (have >= head) {
          if (p[head - 2] != '\r' || p[head - 1] != '\n') return fail("invalid UDP CRLF", VC_IO_FAILED);
          size_t payload = (static_cast<size_t>(p[head - 4]) << 8) | p[head - 3];
          if (have >= head + payload) {
            if (payload > cap) return fail("UDP datagram too large for read buffer", VC_IO_FAILED);
            if (payload > 0) memcpy(buf, p + head, payload);
            rx_pos_ += head + payload;
            return static_cast<ssize_t>(payload);
          }
        }
      }
      if (rx_pos_ > 0) {
        memmove(rx_.data(), rx_.data() + rx_pos_, have);
        rx_len_ = have;
        rx_pos_ = 0;
      }
      if (rx_len_ == rx_.size()) return fail("UDP read buffer full", VC_IO_FAILED);
      ssize_t n = inner_->read(inner_.get(), rx_.data() + rx_len_, rx_.size() - rx_len_);
      if (n == 0) return 0;
      if (n < 0) {
        if (rx_len_ > 0) vc_logf(4, "[Trojan] error: %s", "unexpected EOF in UDP stream");
        return n;
      }
      rx_len_ += static_cast<size_t>(n);
    }
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }
  // Trojan marks no end of its own: the request header goes out if nothing
  // did yet, and the end follows the queued bytes to the layer below (its
  // close_notify and FIN).
  void shutdown_write() {
    if (inner_ == nullptr || (!header_sent_ && write(nullptr, 0) < 0)) return;
    out_.end_after(inner_.get());
  }

 private:
  ssize_t fail(const char* what, ssize_t code) { return layer_error("Trojan", what, code); }

  // The request header for a command; 0 when the destination cannot be sent.
  size_t build_header(uint8_t command, uint8_t* out) {
    uint8_t address[kMaxAddressBytes];
    size_t a = put_address(target_, address);
    return trojan::build_request(hash_, command, address, a, out);
  }

  ssize_t pushed(size_t len) { return out_.accepted(inner_.get(), len); }

  ssize_t write_udp(const uint8_t* bytes, size_t len) {
    uint8_t head[600];
    size_t hn = 0;
    if (!header_sent_) {
      hn = build_header(3, head);
      if (hn == 0) return VC_IO_REFUSED;
      if (!connect_logged_) {
        connect_logged_ = true;
        vc_logf(2, "[Trojan] UDP connecting dest=%s:%d", target_text(target_), target_.port);
      }
    }
    if (len > 65535) return fail("UDP payload too large", VC_IO_REFUSED);
    uint8_t packet[kMaxAddressBytes + 4];
    size_t pn = put_address(target_, packet);
    if (pn == 0 || hn + pn + 4 > 512) return VC_IO_REFUSED;
    packet[pn++] = static_cast<uint8_t>(len >> 8);
    packet[pn++] = static_cast<uint8_t>(len & 0xff);
    packet[pn++] = '\r';
    packet[pn++] = '\n';
    if ((hn > 0 && !out_.append(head, hn)) || !out_.append(packet, pn) || (len > 0 && !out_.append(bytes, len)))
      return fail("UDP queue failed", VC_IO_NO_MEMORY);
    header_sent_ = true;
    return pushed(len);
  }

  StreamPtr inner_;
  char hash_[57];
  vc_target_t target_{};
  bool header_sent_ = false;
  bool connect_logged_ = false;
  std::vector<uint8_t> rx_;
  size_t rx_len_ = 0;
  size_t rx_pos_ = 0;
  OutQueue out_;
};

}  // namespace

namespace trojan {

bool password_hash(const char* password, size_t length, char out[57]) {
  uint8_t digest[SHA224_DIGEST_LENGTH];
  if (SHA224(reinterpret_cast<const uint8_t*>(password), length, digest) == nullptr) return false;
  vindle::writeHex(digest, SHA224_DIGEST_LENGTH, out);
  out[56] = '\0';
  return true;
}

size_t build_request(const char hash[56], uint8_t command, const uint8_t* address, size_t address_len, uint8_t* out) {
  if (address_len == 0 || address_len > kMaxAddressBytes) return 0;
  memcpy(out, hash, 56);
  size_t i = 56;
  out[i++] = '\r';
  out[i++] = '\n';
  out[i++] = command;
  memcpy(out + i, address, address_len);
  i += address_len;
  out[i++] = '\r';
  out[i++] = '\n';
  return i;
}

}  // namespace trojan
}  // namespace vc

extern "C" vc_stream_t* vc_trojan_new(vc_stream_t* inner, const char* password) {
  if (inner == nullptr || password == nullptr) return nullptr;
  char hash[57];
  if (!vc::trojan::password_hash(password, strlen(password), hash)) return nullptr;
  return vc::new_layer<vc::TrojanLayer>(inner, hash);
}

extern "C" void vc_trojan_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::TrojanLayer>(layer, target);
}

// Its entry in the protocol registry.
namespace vc {

extern const ProtocolEntry kTrojanEntry = {
    .kind = VC_OUT_TROJAN, .names = {"trojan"}, .tag = "TROJAN", .wrap = &wrap_with_secret<&vc_trojan_new>, .set_target = &vc_trojan_set_target};

}  // namespace vc
