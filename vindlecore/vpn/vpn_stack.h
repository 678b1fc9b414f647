// The VPN outbounds' own user-space TCP/IP stack: a private lwIP instance,
// separate from the tunnel's, with one interface per VPN device. No tcpip
// thread: its timers run from the devices' service, on the loops of the
// engines that own the devices.
//
// The instance is one per process and its timers serve every interface, so
// one engine's loop can run another engine's connections. Every call into
// VPN code from outside it (a table's entries, a device's or tunnel's
// socket, a connection's read, write and close) holds the stack's turn
// (StackTurn) for its length: the engines' loops take turns in the VPN
// code and never run the instance, or one device, at once.
//
// Only vpn_stack.cc sees lwIP; callers get opaque handles. An interface
// hands every IP packet the stack emits to its output function; packets
// from the peer go in through input(). TCP connections and UDP sockets are
// tied to their interface.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace vc::vpn {

struct StackNetif;
struct StackTcp;
struct StackUdp;

// Holds the VPN stack's turn for its scope (any thread; reentrant).
class StackTurn {
 public:
  StackTurn();
  ~StackTurn();
  StackTurn(const StackTurn&) = delete;
  StackTurn& operator=(const StackTurn&) = delete;
};

using PacketOutput = void (*)(void* ctx, const uint8_t* packet, size_t length);

struct NetifConfig {
  uint32_t ipv4 = 0;     // network byte order; 0 when none
  uint32_t netmask = 0;  // network byte order
  bool has_ipv6 = false;
  uint8_t ipv6[16] = {};
  uint16_t mtu = 1420;
};

// Adds an interface; null when the stack refuses it.
StackNetif* iface_add(const NetifConfig& config, PacketOutput output, void* ctx);
// Aborts every PCB still tied to the interface (their owners were told
// through on_error), then removes it.
void iface_remove(StackNetif* netif);
// One IP packet from the peer (copied). False when the stack dropped it.
bool iface_input(StackNetif* netif, const uint8_t* packet, size_t length);
// Runs the stack's timers that are due.
void run_timeouts();

// Events of one TCP connection, called from inside the stack.
struct TcpEvents {
  void (*on_connected)(void* ctx) = nullptr;
  void (*on_readable)(void* ctx) = nullptr;  // data or the peer's FIN arrived
  void (*on_writable)(void* ctx) = nullptr;  // send buffer space came free
  void (*on_error)(void* ctx) = nullptr;     // reset or failed; the handle is gone
};

// Opens a connection to addr (4 or 16 bytes) and port through the
// interface. Null when no PCB could be made or the connect was refused.
StackTcp* conn_open(StackNetif* netif, const uint8_t* addr, bool ipv6, uint16_t port, uint16_t mss_limit,
                   const TcpEvents& events, void* ctx);
// Bytes received and not read yet are copied out; the window opens by what
// was read. 0 when nothing is waiting.
size_t conn_read(StackTcp* tcp, uint8_t* buffer, size_t capacity);
bool conn_has_data(const StackTcp* tcp);
// True once the peer's FIN arrived (remaining data can still be read).
bool conn_peer_closed(const StackTcp* tcp);
// Copies up to length bytes into the send buffer: the count taken, 0 when
// it is full, -1 on a fatal error.
ssize_t conn_write(StackTcp* tcp, const uint8_t* bytes, size_t length);
void conn_shutdown_write(StackTcp* tcp);
// Orderly close (FIN), or an abort when the stack cannot close now. The
// handle is released either way and no event follows.
void conn_close(StackTcp* tcp);
// Congestion window in segments and retransmissions, for statistics.
void conn_stats(const StackTcp* tcp, uint32_t* cwnd_segments, uint32_t* retransmits);

// A UDP socket bound to the interface, for in-tunnel DNS.
using UdpReceive = void (*)(void* ctx, const uint8_t* source_v4, uint16_t source_port, const uint8_t* data,
                            size_t length);
StackUdp* dgram_open(StackNetif* netif, UdpReceive receive, void* ctx);
bool dgram_send_v4(StackUdp* udp, const uint8_t dst_v4[4], uint16_t port, const uint8_t* data, size_t length);
void dgram_close(StackUdp* udp);

}  // namespace vc::vpn
