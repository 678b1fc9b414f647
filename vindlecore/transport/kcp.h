// KCP: reliable, ordered delivery of messages or a byte stream over any
// datagram output, with selective and cumulative acknowledgements, fast
// retransmit and a congestion window.
//
// The engine is pure: it has no clock and no socket. The owner passes the
// current time in milliseconds to vc_kcp_update, hands received datagrams to
// vc_kcp_input and receives outgoing datagrams through the output function.
//
// Segment on the wire (little-endian), 24-byte header then data; a datagram
// carries one or more segments back to back:
//   0 conv(4) 4 cmd(1) 5 frg(1) 6 wnd(2) 8 ts(4) 12 sn(4) 16 una(4) 20 len(4) 24 data
// Commands: 81 data, 82 acknowledgement, 83 window ask, 84 window tell.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <utility>
#include <vector>

typedef struct vc_kcp vc_kcp_t;
typedef int (*vc_kcp_output_fn)(const char* datagram, int length, vc_kcp_t* kcp, void* user);
typedef void (*vc_kcp_log_fn)(const char* text, vc_kcp_t* kcp, void* user);

enum {
  VC_KCP_CMD_PUSH = 81,
  VC_KCP_CMD_ACK = 82,
  VC_KCP_CMD_WASK = 83,
  VC_KCP_CMD_WINS = 84,
  VC_KCP_OVERHEAD = 24,
};

// Log kinds for logmask.
enum {
  VC_KCP_LOG_OUTPUT = 1,
  VC_KCP_LOG_INPUT = 2,
  VC_KCP_LOG_IN_DATA = 16,
  VC_KCP_LOG_IN_ACK = 32,
  VC_KCP_LOG_IN_PROBE = 64,
  VC_KCP_LOG_IN_WINS = 128,
};

// The state a control block reaches once a segment was sent dead_link times,
// or once its acknowledgement list is full and the conversation cannot go on.
constexpr uint32_t kKcpDeadState = 0xFFFFFFFFu;

struct vc_kcp_segment {
  uint32_t conv = 0, cmd = 0, frg = 0, wnd = 0, ts = 0, sn = 0, una = 0;
  uint32_t resendts = 0, rto = 0, fastack = 0, xmit = 0;
  std::vector<uint8_t> data;
};

struct vc_kcp {
  uint32_t conv = 0, mtu = 1400, mss = 1400 - VC_KCP_OVERHEAD, state = 0;
  uint32_t snd_una = 0, snd_nxt = 0, rcv_nxt = 0;
  uint32_t ssthresh = 2;
  int32_t rx_rttval = 0, rx_srtt = 0, rx_rto = 200, rx_minrto = 100;
  uint32_t snd_wnd = 32, rcv_wnd = 128, rmt_wnd = 128, cwnd = 0, probe = 0;
  uint32_t current = 0, interval = 100, ts_flush = 100, xmit = 0;
  uint32_t nrcv_buf = 0, nsnd_buf = 0, nrcv_que = 0, nsnd_que = 0;
  uint32_t nodelay = 0, updated = 0;
  uint32_t ts_probe = 0, probe_wait = 0;
  uint32_t dead_link = 20, incr = 0;
  std::deque<vc_kcp_segment> snd_queue, rcv_queue, snd_buf, rcv_buf;
  // Acknowledgements (sequence number, timestamp) for the next flush. The
  // list is capped: a peer that floods data segments between two flushes
  // ends the conversation instead of growing it without bound.
  std::vector<std::pair<uint32_t, uint32_t>> acklist;
  void* user = nullptr;
  std::vector<char> buffer;
  int32_t fastresend = 0, fastlimit = 5, nocwnd = 0, stream = 0, logmask = 0;
  vc_kcp_output_fn output = nullptr;
  vc_kcp_log_fn writelog = nullptr;
  // Set when the acknowledgement list overflowed: every later input is refused.
  bool ended = false;
};

// Most acknowledgements a control block queues between two flushes.
constexpr size_t kKcpMaxAcks = 65536;

extern "C" {
vc_kcp_t* vc_kcp_create(uint32_t conv, void* user);
void vc_kcp_release(vc_kcp_t* kcp);
void vc_kcp_set_output(vc_kcp_t* kcp, vc_kcp_output_fn output);
// Bytes queued; -1 for a negative length; -2 when a message needs 128
// segments or more (stream mode returns what it queued before that).
int vc_kcp_send(vc_kcp_t* kcp, const char* bytes, int length);
// Bytes of the next message; -1 none, -2 incomplete, -3 capacity too small.
// A negative capacity peeks without removing.
int vc_kcp_recv(vc_kcp_t* kcp, char* buffer, int capacity);
int vc_kcp_peeksize(const vc_kcp_t* kcp);
// 0; -1 short datagram, another conversation or an ended control block;
// -2 bad length; -3 unknown command.
int vc_kcp_input(vc_kcp_t* kcp, const char* datagram, long length);
void vc_kcp_flush(vc_kcp_t* kcp);
void vc_kcp_update(vc_kcp_t* kcp, uint32_t current);
uint32_t vc_kcp_check(const vc_kcp_t* kcp, uint32_t current);
int vc_kcp_set_mtu(vc_kcp_t* kcp, int mtu);
int vc_kcp_set_interval(vc_kcp_t* kcp, int interval);
int vc_kcp_nodelay(vc_kcp_t* kcp, int nodelay, int interval, int resend, int nc);
int vc_kcp_wndsize(vc_kcp_t* kcp, int sndwnd, int rcvwnd);
int vc_kcp_waitsnd(const vc_kcp_t* kcp);
uint32_t vc_kcp_get_conv(const void* datagram);
}
