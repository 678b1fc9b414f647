// One OpenConnect tunnel: a TLS connection to the server that first
// authenticates with the aggregate-auth XML exchange, then asks for the
// tunnel (CONNECT) and from then on carries IP packets in CSTP framing, and
// an interface of the VPN stack through which the tunnel's connections run.
//
// The set-up is a state machine driven by the socket's readiness and the
// engine tick, under one 15 s deadline; connections made meanwhile wait.
// Loop thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/outbound.h"
#include "stream/stream.h"
#include "vpn/openconnect/oc_codec.h"
#include "vpn/openconnect/oc_dtls.h"
#include "vpn/vpn_stack.h"
#include "vpn/wg_dns.h"

namespace vc::tls {
class Contexts;
}

typedef struct vc_loop vc_loop_t;

namespace vc::vpn {

class OcConn;
class ReadWatch;

class OcTunnel final : public DnsHost, private oc::CstpSink, private OcDtls::Sink {
 public:
  using ClockMs = uint64_t (*)();
  enum class State { kTls, kAuth, kConnect, kUp, kDead };

  // Takes the connected (or connecting) socket in every case. Null when the
  // TLS layer cannot be made. Its TLS context comes from `contexts` (null:
  // one of its own).
  static std::unique_ptr<OcTunnel> create(int fd, const vc_outbound_t& outbound, ClockMs clock,
                                          tls::Contexts* contexts);
  // The same over an already made channel (the TLS layer, or a test's).
  static std::unique_ptr<OcTunnel> over(StreamPtr channel, const vc_outbound_t& outbound, ClockMs clock);
  ~OcTunnel();
  OcTunnel(const OcTunnel&) = delete;
  OcTunnel& operator=(const OcTunnel&) = delete;

  // Same server, port, user, password and TLS settings.
  bool matches(const vc_outbound_t& outbound) const;
  State state() const { return state_; }
  bool up() const { return state_ == State::kUp; }
  bool dead() const { return state_ == State::kDead; }

  // Advances the set-up, or reads and handles the channel and sends the
  // keepalive and DPD requests when due.
  void pump() override;
  // pump, then wakes the connections whose state changed.
  void pump_and_wake();
  // Watches the channel from the engine's loop; the DTLS socket takes the
  // engine's routing mark.
  void watch(vc_engine_t* engine);

  StackNetif* netif() const override { return netif_; }
  bool has_ipv6() const override { return params_.has_ipv6; }
  // Names looked up through this tunnel, with the servers it was given.
  WgDns& dns() override { return dns_; }
  const std::string& dns_servers() const { return dns_servers_; }
  const uint8_t* fallback_server() const override { return kFallbackDns; }
  void resolve_failed(const std::string& name) override;
  uint16_t mss() const { return mss_; }
  const oc::TunnelParams& params() const { return params_; }
  int conns() const { return static_cast<int>(conns_.size()); }
  void attach(OcConn* c) { conns_.push_back(c); }
  void detach(OcConn* c) { std::erase(conns_, c); }
  uint64_t idle_since() const { return idle_since_; }
  void set_idle_since(uint64_t ms) { idle_since_ = ms; }
  uint64_t now_ms() const override { return clock_(); }

  // Bytes parsed from the channel and packets dropped because the channel
  // was backed up (tests and the stats line).
  uint64_t cstp_in_packets() const { return cstp_in_; }
  uint64_t dropped_out() const { return dropped_out_; }
  bool dtls_up() const { return dtls_ && dtls_->up(); }

  // Handles channel bytes as if read from the server (tests and the bytes
  // that followed the CONNECT reply).
  void feed(const uint8_t* bytes, size_t length);

 private:
  OcTunnel(StreamPtr tls, const vc_outbound_t& outbound, ClockMs clock);
  void on_packet(uint8_t type, const uint8_t* payload, size_t length) override;
  bool keep_going() override { return state_ == State::kUp; }
  void on_dtls_packet(const uint8_t* packet, size_t length) override;
  void start_dtls();
  void pump_dtls();
  void drop_dtls();
  static void on_output(void* ctx, const uint8_t* packet, size_t length);

  void setup_step();
  bool send(const std::string& bytes);
  bool read_setup();
  void on_auth_response();
  void on_connect_reply();
  bool bring_up(std::string_view rest);
  void read_channel();
  // Handles the whole packets buffered; false when the tunnel ended.
  bool parse_buffer();
  void send_control(uint8_t type);
  // Writes one frame in one channel write. The rest of a frame the channel
  // took only part of, and a control frame it did not take, wait in held_
  // and leave first; a data frame finding the channel full is dropped.
  void send_frame(const uint8_t* frame, size_t length, bool droppable);
  // Writes what waits in held_; true once it is all out.
  bool push_held();
  void timers();
  void die();
  void unwatch();
  void wake_conns();

  StreamPtr tls_;
  ClockMs clock_;
  State state_ = State::kTls;
  // Identity.
  std::string server_, user_, password_, sni_, fingerprint_;
  uint16_t port_ = 0;
  int insecure_ = 0;
  // Set-up.
  uint64_t deadline_ = 0;
  std::string device_;
  oc::Cookies cookies_;
  std::string path_ = "/auth";
  int rounds_ = 0;
  std::string in_;
  bool got_bytes_ = false;
  oc::TunnelParams params_;
  uint8_t secret_[48] = {};
  // Up.
  StackNetif* netif_ = nullptr;
  uint16_t mss_ = 1359;
  std::unique_ptr<uint8_t[]> rbuf_;
  size_t rfill_ = 0;
  uint8_t frame_[oc::kCstpHeader + 2048] = {};
  std::deque<std::string> held_;
  uint64_t last_keepalive_ = 0, last_dpd_ = 0;
  uint64_t cstp_in_ = 0, dropped_out_ = 0, dtls_in_ = 0;
  bool changed_ = false;
  bool in_pump_ = false;
  std::vector<OcConn*> conns_;
  uint64_t idle_since_ = 0;
  static constexpr uint8_t kFallbackDns[4] = {8, 8, 8, 8};
  WgDns dns_{*this};
  std::string dns_servers_;
  // Loop registration.
  vc_engine_t* engine_ = nullptr;
  vc_loop_t* loop_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<ReadWatch> watch_;
  // The DTLS data plane, when the server offered it.
  std::unique_ptr<OcDtls> dtls_;
  std::unique_ptr<ReadWatch> dtls_watch_;
};

}  // namespace vc::vpn
