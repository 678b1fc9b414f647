#include "protocol/trojan.h"

#include <openssl/sha.h>
#include <string.h>

#include <new>
#include <vector>

#include "common/log.h"
#include "protocol/out_queue.h"
#include "vindlecore/vindlecore.h"

namespace vc {
namespace {

constexpr size_t kUdpBuffer = 66560;

const char* dest_text(const vc_target_t& t) {
  return t.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(t.addr) : t.host;
}

// Address type, address and port of a destination; 0 when it cannot be sent.
size_t put_address(const vc_target_t& t, uint8_t* out) {
  if (t.port == 0) return 0;
  size_t i = 0;
  switch (t.addr_type) {
    case VC_ADDR_IPV4:
      out[i++] = 1;
      memcpy(out + i, t.addr, 4);
      i += 4;
      break;
    case VC_ADDR_IPV6:
      out[i++] = 4;
      memcpy(out + i, t.addr, 16);
      i += 16;
      break;
    case VC_ADDR_DOMAIN: {
      size_t n = strnlen(reinterpret_cast<const char*>(t.addr), sizeof t.addr);
      if (n == 0 || n > 255) return 0;
      out[i++] = 3;
      out[i++] = static_cast<uint8_t>(n);
      memcpy(out + i, t.addr, n);
      i += n;
      break;
    }
    default:
      return 0;
  }
  out[i++] = static_cast<uint8_t>(t.port >> 8);
  out[i++] = static_cast<uint8_t>(t.port & 0xff);
  return i;
}

class TrojanLayer final : public LayerBase<TrojanLayer> {
 public:
  TrojanLayer(vc_stream_t* inner, const char hash[57]) : inner_(inner) {
    memcpy(hash_, hash, sizeof hash_);
    target_.addr_type = VC_ADDR_IPV4;
    bind_optional();
  }
  ~TrojanLayer() {
    if (inner_ != nullptr) inner_->close(inner_);
    out_.wipe();
  }

  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (inner_ == nullptr || inner_->write == nullptr) return -1;
    int room = out_.admit(inner_);
    if (room <= 0) return room;
    if (target_.datagram) return write_udp(bytes, len);
    if (!header_sent_) {
      if (!connect_logged_) {
        connect_logged_ = true;
        vc_logf(2, "[Trojan] connecting dest=%s:%d", dest_text(target_), target_.port);
      }
      uint8_t head[600];
      size_t n = build_header(1, head);
      if (n == 0) return fail("invalid destination header", -6);
      if (!out_.append(head, n) || (len > 0 && !out_.append(bytes, len)))
        return fail("handshake queue failed", -3);
      header_sent_ = true;
      return pushed(len);
    }
    if (len == 0) return 0;
    if (!out_.append(bytes, len)) return fail("output queue alloc failed", -3);
    return pushed(len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (inner_ == nullptr) return -1;
    if (!target_.datagram) return inner_->read(inner_, buf, cap);
    if (rx_.empty()) {
      // Only UDP requests carry the read-ahead buffer.
      try {
        rx_.resize(kUdpBuffer);
      } catch (const std::bad_alloc&) {
        return -3;
      }
    }
    while (true) {
      size_t have = rx_len_ - rx_pos_;
      if (have >= 5) {
        const uint8_t* p = rx_.data() + rx_pos_;
        size_t head;
        switch (p[0]) {
          case 1: head = 11; break;
          case 3: head = static_cast<size_t>(p[1]) + 8; break;
          case 4: head = 23; break;
          default: return fail("invalid UDP atyp", -1);
        }
        if (have >= head) {
          if (p[head - 2] != '\r' || p[head - 1] != '\n') return fail("invalid UDP CRLF", -1);
          size_t payload = (static_cast<size_t>(p[head - 4]) << 8) | p[head - 3];
          if (have >= head + payload) {
            if (payload > cap) return fail("UDP datagram too large for read buffer", -1);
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
      if (rx_len_ == rx_.size()) return fail("UDP read buffer full", -1);
      ssize_t n = inner_->read(inner_, rx_.data() + rx_len_, rx_.size() - rx_len_);
      if (n == 0) return 0;
      if (n < 0) {
        if (rx_len_ > 0) vc_logf(4, "[Trojan] error: %s", "unexpected EOF in UDP stream");
        return n;
      }
      rx_len_ += static_cast<size_t>(n);
    }
  }

  int flush() { return out_.flush_into(inner_); }
  void poll() { out_.poll_into(inner_); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }

 private:
  ssize_t fail(const char* what, ssize_t code) {
    vc_logf(4, "[Trojan] error: %s", what);
    return code;
  }

  // The request header for a command; 0 when the destination cannot be sent.
  size_t build_header(uint8_t command, uint8_t* out) {
    memcpy(out, hash_, 56);
    size_t i = 56;
    out[i++] = '\r';
    out[i++] = '\n';
    out[i++] = command;
    size_t a = put_address(target_, out + i);
    if (a == 0) return 0;
    i += a;
    out[i++] = '\r';
    out[i++] = '\n';
    return i;
  }

  ssize_t pushed(size_t len) {
    int p = out_.push(inner_);
    if (p == -2) return -2;
    if (p < 0) return -4;
    return static_cast<ssize_t>(len);
  }

  ssize_t write_udp(const uint8_t* bytes, size_t len) {
    uint8_t head[600];
    size_t hn = 0;
    if (!header_sent_) {
      hn = build_header(3, head);
      if (hn == 0) return -6;
      if (!connect_logged_) {
        connect_logged_ = true;
        vc_logf(2, "[Trojan] UDP connecting dest=%s:%d", dest_text(target_), target_.port);
      }
    }
    if (len > 65535) return fail("UDP payload too large", -6);
    uint8_t packet[300];
    size_t pn = put_address(target_, packet);
    if (pn == 0 || hn + pn + 4 > 512) return -6;
    packet[pn++] = static_cast<uint8_t>(len >> 8);
    packet[pn++] = static_cast<uint8_t>(len & 0xff);
    packet[pn++] = '\r';
    packet[pn++] = '\n';
    if ((hn > 0 && !out_.append(head, hn)) || !out_.append(packet, pn) || (len > 0 && !out_.append(bytes, len)))
      return fail("UDP queue failed", -3);
    header_sent_ = true;
    return pushed(len);
  }

  vc_stream_t* inner_;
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
}  // namespace vc

extern "C" vc_stream_t* vc_trojan_new(vc_stream_t* inner, const char* password) {
  if (inner == nullptr || password == nullptr) return nullptr;
  uint8_t digest[SHA224_DIGEST_LENGTH];
  if (SHA224(reinterpret_cast<const uint8_t*>(password), strlen(password), digest) == nullptr) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  char hash[57];
  for (size_t i = 0; i < SHA224_DIGEST_LENGTH; ++i) {
    hash[2 * i] = kHex[digest[i] >> 4];
    hash[2 * i + 1] = kHex[digest[i] & 15];
  }
  hash[56] = '\0';
  auto* layer = new (std::nothrow) vc::TrojanLayer(inner, hash);
  return layer != nullptr ? layer->record() : nullptr;
}

extern "C" void vc_trojan_set_target(vc_stream_t* layer, const vc_target_t* target) {
  if (layer == nullptr || target == nullptr || !vc::TrojanLayer::is(layer)) return;
  vc::TrojanLayer::from(layer)->set_target(*target);
}
