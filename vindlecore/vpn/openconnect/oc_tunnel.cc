#include "vpn/openconnect/oc_tunnel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <string.h>
#include <unistd.h>

#include "common/engine_record.h"
#include "common/log.h"
#include "loop/loop.h"
#include "transport/tls.h"
#include "vpn/openconnect/oc_conn.h"
#include "vpn/read_watch.h"

namespace vc::vpn {

namespace {
constexpr uint64_t kSetupDeadlineMs = 15000;
constexpr size_t kReadBuffer = 256 * 1024;
constexpr size_t kChunk = 8192;
constexpr int kReadsPerPump = 64;
constexpr int kMaxCredentialRounds = 8;
constexpr size_t kMaxPacket = 2048;

const char* user_of(const vc_outbound_t& o) { return (!o.username.empty() ? o.username : o.uuid).c_str(); }
const char* sni_of(const vc_outbound_t& o) {
  if (!o.server_name.empty()) return o.server_name.c_str();
  if (!o.host.empty()) return o.host.c_str();
  return o.server.c_str();
}
}  // namespace

OcTunnel::OcTunnel(StreamPtr tls, const vc_outbound_t& o, ClockMs clock)
    : tls_(std::move(tls)),
      clock_(clock),
      server_(o.server),
      user_(user_of(o)),
      password_(o.password),
      sni_(sni_of(o)),
      fingerprint_(o.fingerprint),
      port_(o.port),
      insecure_(o.allow_insecure),
      rbuf_(new uint8_t[kReadBuffer]) {
  uint8_t r[16];
  RAND_bytes(r, sizeof r);
  device_ = oc::device_id(r);
  deadline_ = clock_() + kSetupDeadlineMs;
  fd_ = vc_tls_get_fd(tls_.get());
}

std::unique_ptr<OcTunnel> OcTunnel::create(int fd, const vc_outbound_t& o, ClockMs clock,
                                           tls::Contexts* contexts) {
  vc_stream_t* tls = vc_tls_new_in(contexts, fd, sni_of(o), nullptr, o.allow_insecure, 0,
                                   !o.fingerprint.empty() ? o.fingerprint.c_str() : nullptr, nullptr, nullptr, 0);
  if (tls == nullptr) {
    ::close(fd);
    return nullptr;
  }
  vc_tls_own_fd(tls);
  // The server reads one record at a time and takes it only when it holds
  // exactly one CSTP frame: frames written together must not share a record.
  vc_tls_set_record_writes(tls);
  return over(StreamPtr(tls), o, clock);
}

std::unique_ptr<OcTunnel> OcTunnel::over(StreamPtr channel, const vc_outbound_t& o, ClockMs clock) {
  std::unique_ptr<OcTunnel> t(new OcTunnel(std::move(channel), o, clock));
  // The first document goes out as soon as the handshake is done.
  if (!t->send(oc::init_request(t->server_, t->device_))) t->die();
  return t;
}

OcTunnel::~OcTunnel() {
  if (netif_ != nullptr)
    vc_logf(2, "[OC-NS] tunnel closed: packets in cstp=%llu dtls=%llu, dropped out=%llu",
            static_cast<unsigned long long>(cstp_in_), static_cast<unsigned long long>(dtls_in_),
            static_cast<unsigned long long>(dropped_out_));
  std::vector<OcConn*> conns = std::move(conns_);
  for (OcConn* c : conns) c->tunnel_gone();
  for (OcConn* c : conns) c->wake_if_ready();
  unwatch();
  if (netif_ != nullptr) iface_remove(netif_);
  OPENSSL_cleanse(secret_, sizeof secret_);
  OPENSSL_cleanse(params_.session_id, sizeof params_.session_id);
  for (std::string& c : cookies_.slot) OPENSSL_cleanse(c.data(), c.size());
  OPENSSL_cleanse(password_.data(), password_.size());
}

bool OcTunnel::matches(const vc_outbound_t& o) const {
  return server_ == o.server && port_ == o.port && user_ == user_of(o) && password_ == o.password &&
         sni_ == sni_of(o) && insecure_ == o.allow_insecure && fingerprint_ == o.fingerprint;
}

void OcTunnel::watch(vc_engine_t* engine) {
  vc_loop_t* loop = engine != nullptr ? engine->loop : nullptr;
  if (loop == nullptr || fd_ < 0 || loop_ != nullptr) return;
  engine_ = engine;
  loop_ = loop;
  watch_ = ReadWatch::start(loop_, fd_, this);
}

void OcTunnel::pump_and_wake() {
  pump();
  wake_conns();
}

void OcTunnel::resolve_failed(const std::string& name) {
  vc_logf(3, "[OC-NS] in-tunnel DNS resolve failed for %s", name.c_str());
}

void OcTunnel::wake_conns() {
  bool changed = changed_;
  changed_ = false;
  if (changed && state_ == State::kDead) {
    std::vector<OcConn*> conns = conns_;
    for (OcConn* c : conns) c->tunnel_gone();
    for (OcConn* c : conns) c->wake_if_ready();
    return;
  }
  // A connection may close itself inside its wake; walk a copy and skip
  // those gone meanwhile.
  std::vector<OcConn*> conns = conns_;
  for (OcConn* c : conns) {
    bool still = false;
    for (OcConn* x : conns_) still = still || x == c;
    if (!still) continue;
    if (changed) {
      c->tunnel_changed();
    } else {
      // Lookups resend and time out as the clock moves.
      c->poll_lookup();
      c->wake_if_ready();
    }
  }
}

void OcTunnel::die() {
  if (state_ == State::kDead) return;
  // Connections hear of it from wake_conns, outside the stack's callbacks.
  state_ = State::kDead;
  changed_ = true;
  // Its sockets may stay readable (the server's close); stop watching them.
  unwatch();
}

void OcTunnel::unwatch() {
  drop_dtls();
  watch_.reset();
}

bool OcTunnel::send(const std::string& bytes) {
  if (tls_->write(tls_.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) < 0) return false;
  return tls_->flush(tls_.get()) >= 0;
}

void OcTunnel::pump() {
  if (in_pump_ || state_ == State::kDead) return;
  in_pump_ = true;
  if (state_ == State::kUp) {
    if (tls_->flush(tls_.get()) < 0) die();
    else push_held();
    if (state_ == State::kUp) read_channel();
    if (state_ == State::kUp) timers();
    if (state_ == State::kUp) pump_dtls();
    run_timeouts();
  } else {
    setup_step();
  }
  in_pump_ = false;
}

// ---------------------------------------------------------------------------
// Set-up

bool OcTunnel::read_setup() {
  uint8_t buf[kChunk];
  for (int i = 0; i < kReadsPerPump; ++i) {
    ssize_t n = tls_->read(tls_.get(), buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (!got_bytes_ && state_ == State::kTls) vc_log(4, "[OC-NS] TLS handshake failed");
      else if (state_ != State::kConnect) vc_log(4, "[OC-NS] auth HTTP -1");
      return false;
    }
    if (!got_bytes_) {
      got_bytes_ = true;
      if (state_ == State::kTls) state_ = State::kAuth;
    }
    in_.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    if (in_.size() > oc::kMaxResponse) {
      if (state_ == State::kConnect) {
        if (oc::header_end(in_) != 0) return true;
      } else {
        vc_log(4, "[OC-NS] auth HTTP -1");
      }
      return false;
    }
  }
  return true;
}

void OcTunnel::setup_step() {
  if (tls_->flush(tls_.get()) < 0) {
    if (state_ == State::kTls) vc_log(4, "[OC-NS] TLS handshake failed");
    die();
    return;
  }
  if (!read_setup()) {
    die();
    return;
  }
  if (state_ == State::kAuth && oc::response_complete(in_)) {
    on_auth_response();
  } else if (state_ == State::kConnect && (oc::header_end(in_) != 0 || oc::head_refused(in_))) {
    on_connect_reply();
  }
  if (state_ != State::kUp && state_ != State::kDead && clock_() > deadline_) {
    if (state_ == State::kTls) vc_log(4, "[OC-NS] TLS handshake failed");
    else if (state_ == State::kAuth) vc_log(4, "[OC-NS] auth HTTP -1");
    die();
  }
}

void OcTunnel::on_auth_response() {
  oc::AuthResponse r = oc::read_auth_response(in_, cookies_);
  OPENSSL_cleanse(in_.data(), in_.size());
  in_.clear();
  if (r.status != 200) {
    vc_logf(4, "[OC-NS] auth HTTP %d", r.status);
    die();
    return;
  }
  oc::AuthDecision d = oc::decide(r.body, user_, password_, path_);
  if (d.authenticated) {
    // A new secret for every tunnel; kept until the DTLS channel resumed it.
    RAND_bytes(secret_, sizeof secret_);
    std::string req = oc::connect_request(server_, cookies_, secret_);
    state_ = State::kConnect;
    bool ok = send(req);
    OPENSSL_cleanse(req.data(), req.size());
    if (!ok) die();
    return;
  }
  std::string doc = oc::credentials_document(device_, user_, password_, d);
  std::string req = oc::credentials_request(server_, path_, cookies_, doc);
  OPENSSL_cleanse(doc.data(), doc.size());
  bool ok = send(req);
  OPENSSL_cleanse(req.data(), req.size());
  ++rounds_;
  if (!ok || rounds_ >= kMaxCredentialRounds) die();
}

void OcTunnel::on_connect_reply() {
  int status = oc::status_of(in_);
  if (status != 200) {
    vc_logf(4, "[OC-NS] CONNECT HTTP %d", status);
    die();
    return;
  }
  size_t end = oc::header_end(in_);
  oc::read_connect_headers(std::string_view(in_).substr(0, end), params_);
  std::string rest = in_.substr(end);
  in_.clear();
  in_.shrink_to_fit();
  if (!bring_up(rest)) die();
}

bool OcTunnel::bring_up(std::string_view rest) {
  NetifConfig cfg;
  memcpy(&cfg.ipv4, params_.ipv4, 4);
  memcpy(&cfg.netmask, params_.netmask, 4);
  cfg.has_ipv6 = params_.has_ipv6;
  memcpy(cfg.ipv6, params_.ipv6, 16);
  cfg.mtu = params_.mtu >= 576 && params_.mtu <= 1398 ? params_.mtu : 1399;
  netif_ = iface_add(cfg, &OcTunnel::on_output, this);
  if (netif_ == nullptr) {
    vc_log(4, "[OC-NS] netif_add failed");
    return false;
  }
  mss_ = static_cast<uint16_t>(cfg.mtu - 40);
  state_ = State::kUp;
  changed_ = true;
  last_keepalive_ = last_dpd_ = clock_();
  char v4[INET_ADDRSTRLEN];
  for (int i = 0; i < params_.dns_count; ++i) {
    char d[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, params_.dns[i], d, sizeof d);
    dns_servers_ += (i > 0 ? "," : "") + std::string(d);
  }
  inet_ntop(AF_INET, params_.ipv4, v4, sizeof v4);
  vc_logf(2, "[OC-NS] tunnel up: assigned %s mtu=%u dns=%d keepalive=%u dpd=%u", v4, params_.mtu,
          params_.dns_count, params_.keepalive, params_.dpd);
  if (!rest.empty()) feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  if (params_.dtls_port != 0 && params_.session_id_len != 0) {
    vc_logf(2, "[OC-NS] DTLS advertised: port=%u sid=%dB cipher=0x%04x ka=%u dpd=%u", params_.dtls_port,
            static_cast<int>(params_.session_id_len), params_.cipher, params_.dtls_keepalive, params_.dtls_dpd);
    start_dtls();
  } else {
    vc_log(2, "[OC-NS] no DTLS advertised — CSTP data plane");
  }
  return state_ == State::kUp;
}

// ---------------------------------------------------------------------------
// The channel

bool OcTunnel::parse_buffer() {
  bool bad = false;
  size_t used = oc::cstp_parse(rbuf_.get(), rfill_, *this, &bad);
  if (bad) {
    vc_log(3, "[OC-NS] bad CSTP magic — closing");
    rfill_ = 0;
    die();
    return false;
  }
  if (state_ != State::kUp) {
    rfill_ = 0;
    return false;
  }
  memmove(rbuf_.get(), rbuf_.get() + used, rfill_ - used);
  rfill_ -= used;
  return true;
}

void OcTunnel::feed(const uint8_t* bytes, size_t length) {
  while (length > 0 && state_ == State::kUp) {
    size_t take = std::min(length, kReadBuffer - rfill_);
    memcpy(rbuf_.get() + rfill_, bytes, take);
    rfill_ += take;
    bytes += take;
    length -= take;
    if (!parse_buffer()) return;
  }
}

void OcTunnel::read_channel() {
  // Parsed after every read, so the buffer holds at most one partial packet
  // and a whole chunk always fits.
  for (int i = 0; i < kReadsPerPump && state_ == State::kUp; ++i) {
    if (kReadBuffer - rfill_ < kChunk) break;
    ssize_t n = tls_->read(tls_.get(), rbuf_.get() + rfill_, kChunk);
    if (n == 0) break;
    if (n < 0) {
      die();
      return;
    }
    rfill_ += static_cast<size_t>(n);
    if (!parse_buffer()) return;
  }
}

void OcTunnel::start_dtls() {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    vc_logf(3, "[OC-DTLS] getpeername failed errno=%d", errno);
    return;
  }
  OcDtls::Params p;
  p.server = reinterpret_cast<sockaddr*>(&peer);
  p.server_len = len;
  p.port = params_.dtls_port;
  p.host = server_.c_str();
  p.secret = secret_;
  p.secret_len = sizeof secret_;
  p.session_id = params_.session_id;
  p.session_id_len = params_.session_id_len;
  p.cipher = params_.cipher;
  p.engine = engine_;
  dtls_ = OcDtls::start(p, *this, clock_);
  OPENSSL_cleanse(secret_, sizeof secret_);
  if (dtls_) dtls_watch_ = ReadWatch::start(loop_, dtls_->fd(), this);
}

void OcTunnel::pump_dtls() {
  if (!dtls_) return;
  dtls_->pump();
  if (dtls_->state() == OcDtls::State::kOff) drop_dtls();
}

void OcTunnel::drop_dtls() {
  if (!dtls_) return;
  dtls_watch_.reset();
  dtls_.reset();
}

void OcTunnel::on_dtls_packet(const uint8_t* packet, size_t length) {
  ++dtls_in_;
  iface_input(netif_, packet, length);
  changed_ = true;
}

void OcTunnel::on_packet(uint8_t type, const uint8_t* payload, size_t length) {
  switch (type) {
    case oc::kData:
      if (length > 0) {
        ++cstp_in_;
        iface_input(netif_, payload, length);
        changed_ = true;
      }
      break;
    case oc::kDpdRequest:
      send_control(oc::kDpdResponse);
      break;
    case oc::kDisconnect:
      vc_log(2, "[OC-NS] received disconnect");
      die();
      break;
    default:
      break;
  }
}

void OcTunnel::send_control(uint8_t type) {
  uint8_t h[oc::kCstpHeader];
  oc::cstp_header(h, 0, type);
  send_frame(h, sizeof h, false);
  if (state_ == State::kUp && tls_->flush(tls_.get()) < 0) die();
}

bool OcTunnel::push_held() {
  while (!held_.empty() && state_ == State::kUp) {
    std::string& f = held_.front();
    ssize_t n = tls_->write(tls_.get(), reinterpret_cast<const uint8_t*>(f.data()), f.size());
    if (n < 0) {
      die();
      return false;
    }
    if (n == 0) return false;
    f.erase(0, static_cast<size_t>(n));
    if (f.empty()) held_.pop_front();
  }
  return held_.empty() && state_ == State::kUp;
}

void OcTunnel::send_frame(const uint8_t* frame, size_t length, bool droppable) {
  constexpr size_t kMaxHeld = 16;
  size_t taken = 0;
  if (push_held()) {
    ssize_t n = tls_->write(tls_.get(), frame, length);
    if (n < 0) {
      die();
      return;
    }
    taken = static_cast<size_t>(n);
  }
  if (state_ != State::kUp || taken == length) return;
  if (taken == 0 && (droppable || held_.size() >= kMaxHeld)) {
    ++dropped_out_;
    return;
  }
  held_.emplace_back(reinterpret_cast<const char*>(frame) + taken, length - taken);
}

void OcTunnel::timers() {
  uint64_t now = clock_();
  if (params_.keepalive != 0 && now - last_keepalive_ >= params_.keepalive * 1000ull) {
    last_keepalive_ = now;
    send_control(oc::kKeepalive);
  }
  if (state_ == State::kUp && params_.dpd != 0 && now - last_dpd_ >= params_.dpd * 1000ull) {
    last_dpd_ = now;
    send_control(oc::kDpdRequest);
  }
}

void OcTunnel::on_output(void* ctx, const uint8_t* packet, size_t length) {
  auto* t = static_cast<OcTunnel*>(ctx);
  if (t->state_ != State::kUp || length > kMaxPacket) return;
  if (t->dtls_ && t->dtls_->send(oc::kData, packet, length)) return;
  // A backed-up channel drops the packet; TCP inside sends it again.
  int queued = t->tls_->flush(t->tls_.get());
  if (queued < 0 || queued > VC_FLUSH_HIGH_MARK) {
    ++t->dropped_out_;
    return;
  }
  oc::cstp_header(t->frame_, length, oc::kData);
  memcpy(t->frame_ + oc::kCstpHeader, packet, length);
  t->send_frame(t->frame_, oc::kCstpHeader + length, true);
}

}  // namespace vc::vpn
