// The TCP side of a stream layer through a VPN device's stack (WireGuard,
// OpenConnect): the connection, what the stack said of it (connected,
// failed), the bytes each way and an end of sending held until it is
// connected. Every event of the connection sets the owner's wake flag.
// Callers hold the stack's turn.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vpn/vpn_stack.h"
#include "vpn/wg_dns_wire.h"

namespace vc::vpn {

class TunnelTcp {
 public:
  TunnelTcp() = default;
  ~TunnelTcp() { close(); }
  TunnelTcp(const TunnelTcp&) = delete;
  TunnelTcp& operator=(const TunnelTcp&) = delete;

  // Connects to addr:port through the interface; false when the stack
  // refuses. `tag` opens the connect's log line ("[WG-NS]"), `event` is the
  // owner's flag every event sets.
  bool open(StackNetif* netif, const InnerAddr& addr, uint16_t port, uint16_t mss, const char* tag, bool* event);
  bool exists() const { return tcp_ != nullptr; }
  bool connected() const { return tcp_ != nullptr && connected_; }
  // The stack reported a reset or failure; the connection is gone.
  bool errored() const { return errored_; }
  // An orderly close: what was written still leaves, then FIN.
  void close();

  // Bytes received before the owner failed; VC_IO_FAILED when none are left.
  ssize_t read_left(uint8_t* buffer, size_t capacity);
  // Received bytes; 0 while none, VC_IO_FAILED once the peer ended (or
  // `failed`, the owner's own end) and every byte was read.
  ssize_t read(uint8_t* buffer, size_t capacity, bool failed);
  // 0 until connected.
  ssize_t write(const uint8_t* bytes, size_t length);
  void shutdown_write();
  bool stats(uint32_t* cwnd_segments, uint32_t* retransmits) const;

 private:
  static void on_connected(void* ctx);
  static void on_event(void* ctx);
  static void on_error(void* ctx);

  StackTcp* tcp_ = nullptr;
  bool* event_ = nullptr;
  bool connected_ = false;
  bool errored_ = false;
  bool shutdown_pending_ = false;
};

}  // namespace vc::vpn
