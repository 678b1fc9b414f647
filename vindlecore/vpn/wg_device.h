// One WireGuard device: a tunnel to one peer, its datagram link, and one
// interface of the VPN stack that carries the in-tunnel connections and
// name lookups. Loop thread only.
//
// Outgoing messages pass the header codec (AmneziaWG, header obfuscation)
// and a send queue of 512 slots that absorbs a full socket buffer;
// incoming datagrams pass the codec's receive filter, the tunnel, and then
// the stack. The loop watches the link; connections are woken when their
// data arrived.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "common/outbound.h"
#include "stream/stream.h"
#include "vpn/awg_codec.h"
#include "vpn/vpn_stack.h"
#include "vpn/wg_allowed_ips.h"
#include "vpn/wg_dns.h"
#include "vpn/wireguard/wireguard.h"

typedef struct vc_loop vc_loop_t;

namespace vc::vpn {

class ReadWatch;
class WgConn;

constexpr size_t kSendSlots = 512;
constexpr size_t kSlotBytes = 2048;
constexpr size_t kEngineBuffer = 65600;
constexpr uint64_t kTickMs = 250;
constexpr uint64_t kStatsMs = 5000;

class WgDevice final : public DnsHost {
 public:
  using ClockMs = uint64_t (*)();
  // Takes the link in every case (kept, or closed on failure). Logs why it
  // failed.
  static std::unique_ptr<WgDevice> create(StreamPtr link, const vc_outbound_t& outbound, ClockMs clock);
  ~WgDevice();
  WgDevice(const WgDevice&) = delete;
  WgDevice& operator=(const WgDevice&) = delete;

  // Same peer, keys, addresses, options, MTU, keepalive and DNS.
  bool matches(const vc_outbound_t& outbound) const;
  const vc_outbound_t& outbound() const { return *outbound_; }

  // Reads up to 64 datagrams, delivers what they carry, runs the service.
  // Wakes no connection: a connection's own read or write pumps, and its
  // owner may close it inside a wake.
  void pump() override;
  // pump, then wakes the connections whose data or state changed (from the
  // loop: readiness and ticks).
  void pump_and_wake();
  // Queue flush, the tunnel's tick every 250 ms, the stack's timers, stats.
  void service();
  // Sends one WireGuard message through the codec and the send queue.
  void send_message(const uint8_t* msg, size_t length);
  // One datagram as it goes on the wire (queued when the link is full).
  void send_datagram(const uint8_t* bytes, size_t length);

  // Registers the link with the loop so datagrams are read when they arrive.
  void watch(vc_loop_t* loop);

  StackNetif* netif() const override { return netif_; }
  uint16_t mss() const { return mss_; }
  bool has_ipv6() const override { return has_ipv6_; }
  uint32_t ipv4() const { return ipv4_; }
  int conns() const { return static_cast<int>(conns_.size()); }
  void attach(WgConn* c) { conns_.push_back(c); }
  void detach(WgConn* c) { std::erase(conns_, c); }
  WgDns& dns() override { return *dns_; }
  uint64_t idle_since() const { return idle_since_; }
  void set_idle_since(uint64_t ms) { idle_since_ = ms; }
  uint64_t now_ms() const override { return clock_(); }

  // Counters for tests and the stats line.
  uint64_t sq_drop() const { return sq_drop_; }
  // Packets not sent to, or dropped from, addresses outside the AllowedIPs.
  uint64_t outside_allowed(bool outgoing) const { return outgoing ? outside_out_ : outside_in_; }
  const AllowedIps& allowed_ips() const { return allowed_; }
  size_t queued_datagrams() const { return sq_count_; }
  bool established() const { return established_; }
  wireguard_tunnel* tunnel() const { return tunnel_; }

  // L3 passthrough: decrypted IPv4 packets are offered to the sink first
  // (true: taken). Once set, the device stays in L3 mode.
  using L3Sink = bool (*)(void* ctx, WgDevice& device, uint8_t* packet, size_t length);
  void set_l3_sink(L3Sink sink, void* ctx) {
    l3_sink_ = sink;
    l3_ctx_ = ctx;
  }
  bool l3() const { return l3_sink_ != nullptr; }
  // The device side's IPv4 address (network order), learned from the first
  // packet taken for egress; 0 until then.
  uint32_t device_side() const { return device_side_; }
  void learn_device_side(uint32_t address) {
    if (device_side_ == 0) device_side_ = address;
  }
  // Packets sent to the peer, written to the device side, and from the peer
  // that went to the stack instead.
  void count_l3_tx() { ++l3_tx_; }
  void count_l3_rx() { ++l3_rx_; }
  // Encrypts one inner packet and sends it (L3 egress). False when the
  // tunnel produced nothing to send.
  bool write_inner(const uint8_t* packet, size_t length);

 private:
  WgDevice(StreamPtr link, const vc_outbound_t& outbound, ClockMs clock);
  bool init();
  static void on_packet(void* ctx, const uint8_t* packet, size_t length);
  void handle_result(const tunnel_result& r, uint8_t* out);
  bool flush_queue();
  void enqueue(const uint8_t* bytes, size_t length);
  void write_stats(uint64_t now);
  void wake_conns();
  void note_outside_allowed(bool outgoing);

  StreamPtr link_;
  std::unique_ptr<vc_outbound_t> outbound_;
  ClockMs clock_;
  wireguard_tunnel* tunnel_ = nullptr;
  StackNetif* netif_ = nullptr;
  AwgCodec codec_;
  std::unique_ptr<WgDns> dns_;
  uint32_t ipv4_ = 0;
  AllowedIps allowed_;
  uint64_t outside_out_ = 0, outside_in_ = 0;
  bool has_ipv6_ = false;
  uint16_t mtu_ = 1420;
  uint16_t mss_ = 1380;
  uint64_t last_tick_ = 0;
  uint64_t last_stats_ = 0;
  uint64_t idle_since_ = 0;
  bool kicked_ = false;
  bool initiation_sent_ = false;
  bool established_ = false;
  std::vector<WgConn*> conns_;
  // Send queue.
  std::unique_ptr<uint8_t[]> sq_;
  uint16_t sq_len_[kSendSlots] = {};
  size_t sq_head_ = 0, sq_tail_ = 0, sq_count_ = 0;
  uint64_t sq_drop_ = 0, udp_bp_ = 0, wg_done_ = 0, wg_err_ = 0;
  // Loop registration.
  vc_loop_t* loop_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<ReadWatch> watch_;
  bool in_pump_ = false;
  L3Sink l3_sink_ = nullptr;
  void* l3_ctx_ = nullptr;
  uint32_t device_side_ = 0;
  uint64_t l3_tx_ = 0, l3_rx_ = 0, l3_inner_ = 0;
  std::unique_ptr<uint8_t[]> out_;  // engine output
  std::unique_ptr<uint8_t[]> in_;   // one datagram
};

}  // namespace vc::vpn
