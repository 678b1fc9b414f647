#include "vpn/openconnect/oc_dtls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "chain/dialer.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "transport/memory_bios.h"
#include "vpn/openconnect/dtls_session.h"
#include "vpn/openconnect/oc_codec.h"

namespace vc::vpn {

namespace {
constexpr uint64_t kHandshakeMs = 5000;
constexpr uint64_t kKeepaliveMs = 5000;
constexpr int kSocketBuffer = 4 * 1024 * 1024;
constexpr int kHandshakeDatagrams = 1024;
constexpr int kUpDatagrams = 8192;
constexpr size_t kDatagram = 2048;

bool ip_literal(const char* host) {
  uint8_t b[16];
  return inet_pton(AF_INET, host, b) == 1 || inet_pton(AF_INET6, host, b) == 1;
}

bool transient(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS; }
}  // namespace

OcDtls::OcDtls(int fd, Sink& sink, ClockMs clock)
    : fd_(fd), sink_(sink), clock_(clock), ring_(new uint8_t[kSlots * kSlotBytes]) {}

OcDtls::~OcDtls() {
  off();
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<OcDtls> OcDtls::start(const Params& p, Sink& sink, ClockMs clock) {
  if (p.port == 0 || p.session_id_len == 0 || p.secret_len == 0 || p.server == nullptr) return nullptr;
  if (p.server->sa_family != AF_INET && p.server->sa_family != AF_INET6) return nullptr;
  sockaddr_storage dst{};
  memcpy(&dst, p.server, p.server_len);
  if (dst.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&dst)->sin_port = htons(p.port);
  else reinterpret_cast<sockaddr_in6*>(&dst)->sin6_port = htons(p.port);
  int fd = ::socket(dst.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  // Leaves around the tunnel, as the TLS channel's socket does.
  mark_bypass(p.engine, fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), p.server_len) != 0) {
    vc_logf(3, "[OC-DTLS] connect failed errno=%d", errno);
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<OcDtls> d(new OcDtls(fd, sink, clock));
  d->ctx_ = SSL_CTX_new(DTLS_method());
  if (d->ctx_ == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(d->ctx_, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(d->ctx_, DTLS1_2_VERSION);
  d->ssl_ = SSL_new(d->ctx_);
  if (d->ssl_ == nullptr) return nullptr;
  BIO* wbio = nullptr;
  if (!set_memory_bios(d->ssl_, nullptr, &wbio)) return nullptr;
  BIO_set_mem_eof_return(wbio, -1);
  SSL_set_options(d->ssl_, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(d->ssl_, 1500);
  if (p.host != nullptr && p.host[0] != '\0' && !ip_literal(p.host)) SSL_set_tlsext_host_name(d->ssl_, p.host);
  uint16_t cipher = p.cipher != 0 ? p.cipher : 0xC02F;
  SSL_SESSION* session = dtls_session_build(d->ctx_, p.secret, p.secret_len, p.session_id, p.session_id_len, cipher,
                                            time(nullptr), false);
  if (session == nullptr) {
    ERR_clear_error();
    vc_log(3, "[OC-DTLS] session fabrication failed");
    return nullptr;
  }
  int set = SSL_set_session(d->ssl_, session);
  SSL_SESSION_free(session);
  if (set != 1) {
    ERR_clear_error();
    vc_log(3, "[OC-DTLS] SSL_set_session failed");
    return nullptr;
  }
  SSL_set_connect_state(d->ssl_);
  d->deadline_ = clock() + kHandshakeMs;
  d->last_keepalive_ = clock();
  vc_logf(2, "[OC-DTLS] handshaking: port=%u cipher=0x%04x sid=%dB", p.port, cipher,
          static_cast<int>(p.session_id_len));
  return d;
}

void OcDtls::off() {
  state_ = State::kOff;
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
  count_ = 0;
  ERR_clear_error();
}

bool OcDtls::receive_into_engine(int limit) {
  uint8_t buf[kDatagram];
  bool any = false;
  for (int i = 0; i < limit; ++i) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    BIO_write(SSL_get_rbio(ssl_), buf, static_cast<int>(n));
    any = true;
  }
  return any;
}

void OcDtls::pump() {
  if (state_ == State::kHandshaking) {
    handshake_step();
  } else if (state_ == State::kUp) {
    drain_queue();
    read_records();
    if (state_ == State::kUp) {
      uint64_t now = clock_();
      if (now - last_keepalive_ >= kKeepaliveMs) {
        last_keepalive_ = now;
        send(oc::kKeepalive, nullptr, 0);
      }
    }
  }
}

void OcDtls::handshake_step() {
  if (ssl_ == nullptr) return;
  receive_into_engine(kHandshakeDatagrams);
  timeval tv{};
  if (DTLSv1_get_timeout(ssl_, &tv) == 1 && tv.tv_sec == 0 && tv.tv_usec == 0) DTLSv1_handle_timeout(ssl_);
  int r = SSL_do_handshake(ssl_);
  flush_output();
  if (r == 1) {
    state_ = State::kUp;
    last_keepalive_ = clock_();
    vc_log(2, "[OC-DTLS] handshake complete — data plane on UDP");
    return;
  }
  int e = SSL_get_error(ssl_, r);
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
    vc_logf(3, "[OC-DTLS] handshake failed err=%d — staying on CSTP", e);
    off();
    return;
  }
  if (clock_() >= deadline_) {
    vc_log(3, "[OC-DTLS] handshake timeout — staying on CSTP");
    off();
  }
}

void OcDtls::read_records() {
  uint8_t buf[kDatagram];
  for (int i = 0; i < kUpDatagrams && state_ == State::kUp; ++i) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    BIO_write(SSL_get_rbio(ssl_), buf, static_cast<int>(n));
    for (;;) {
      int got = SSL_read(ssl_, record_, sizeof record_);
      if (got <= 0) {
        int e = SSL_get_error(ssl_, got);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        if (e != SSL_ERROR_ZERO_RETURN) vc_logf(3, "[OC-DTLS] read error %d — reverting to CSTP", e);
        off();
        return;
      }
      ++received_;
      uint8_t type = record_[0];
      if (type == oc::kData && got > 1) {
        sink_.on_dtls_packet(record_ + 1, static_cast<size_t>(got - 1));
      } else if (type == oc::kDpdRequest) {
        send(oc::kDpdResponse, nullptr, 0);
        if (state_ != State::kUp) return;
      }
    }
  }
}

bool OcDtls::send(uint8_t type, const uint8_t* payload, size_t length) {
  if (state_ != State::kUp || ssl_ == nullptr || length >= kDatagram) return false;
  uint8_t rec[kDatagram];
  rec[0] = type;
  if (length > 0) memcpy(rec + 1, payload, length);
  int w = SSL_write(ssl_, rec, static_cast<int>(length + 1));
  if (w > 0) {
    ++sent_;
    flush_output();
    return true;
  }
  int e = SSL_get_error(ssl_, w);
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
    vc_logf(3, "[OC-DTLS] write error %d — reverting to CSTP", e);
    // Off for data; the socket stays until the tunnel goes.
    state_ = State::kOff;
  }
  return false;
}

void OcDtls::flush_output() {
  if (ssl_ == nullptr) return;
  BIO* wbio = SSL_get_wbio(ssl_);
  uint8_t dgram[kDatagram];
  while (BIO_ctrl_pending(wbio) > 0) {
    int n = BIO_read(wbio, dgram, sizeof dgram);
    if (n <= 0) break;
    if (count_ == 0 && send_datagram(dgram, static_cast<size_t>(n))) continue;
    enqueue(dgram, static_cast<size_t>(n));
  }
}

// True when done with the datagram (sent, or failed for good); false when
// the socket asks to try again later.
bool OcDtls::send_datagram(const uint8_t* bytes, size_t length) {
  ssize_t n = ::send(fd_, bytes, length, MSG_NOSIGNAL);
  return n >= 0 || !transient(errno);
}

void OcDtls::enqueue(const uint8_t* bytes, size_t length) {
  if (count_ == kSlots) {
    head_ = (head_ + 1) % kSlots;
    --count_;
    ++queue_drops_;
  }
  size_t slot = (head_ + count_) % kSlots;
  memcpy(ring_.get() + slot * kSlotBytes, bytes, length);
  ring_len_[slot] = static_cast<uint16_t>(length);
  ++count_;
}

void OcDtls::drain_queue() {
  while (count_ > 0) {
    if (!send_datagram(ring_.get() + head_ * kSlotBytes, ring_len_[head_])) return;
    head_ = (head_ + 1) % kSlots;
    --count_;
  }
}

}  // namespace vc::vpn
