#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "support/unique_fd.h"
#include "tunnel_log.h"

namespace vindle::tunnel {

// The packet bridge between the TUN device and the engine: a local datagram
// socket pair, one IP packet per datagram behind a 4-byte family header in host
// byte order. The header values are the bridge's own wire constants (they are
// not this system's AF_ numbers): 2 for IPv4, 30 for IPv6, chosen from the
// packet's version nibble.
inline constexpr std::uint32_t kBridgeFamilyIPv4 = 2;
inline constexpr std::uint32_t kBridgeFamilyIPv6 = 30;
inline constexpr size_t kBridgeHeaderSize = 4;
inline constexpr int kBridgeSocketBuffer = 262144;
inline constexpr size_t kBridgeBatch = 64;
inline constexpr size_t kMaxPacketSize = 65535;

std::uint32_t bridgeFamilyForPacket(std::span<const std::uint8_t> packet);

struct BridgeSocketPair {
  UniqueFd engineEnd;  // handed to the engine
  UniqueFd bridgeEnd;  // the helper's end, pumped against the TUN
};

// Creates and tunes the pair (256 KiB buffers on both ends, non-blocking),
// logging the "STEP-1" to "STEP-6" lines. nullopt when it cannot be made or
// would use descriptors 0 to 2.
std::optional<BridgeSocketPair> createBridgeSocketPair(TunnelLog& log);

// Moves packets between the TUN descriptor and the bridge end on one thread of
// its own: reads from the TUN are sent in batches with sendmmsg, datagrams from
// the engine are received in batches of 64 with recvmmsg and written to the TUN.
// A full socket or device (EAGAIN, ENOBUFS) costs one yield and one retry, then
// the packet is dropped and counted; the pump never spins on a full peer.
// Neither descriptor is owned.
class PacketPump {
 public:
  PacketPump(int tunFd, int bridgeFd, TunnelLog& log);
  ~PacketPump();
  PacketPump(const PacketPump&) = delete;
  PacketPump& operator=(const PacketPump&) = delete;

  // Logs the "BRIDGE-START" lines; false when the bridge descriptor is missing.
  bool start();
  // Stops the pump thread and waits for it.
  void stop();
  // False once stopped or once the engine's end was closed.
  bool isRunning() const { return running_.load(); }

  std::int64_t tunReadCount() const { return tunReadCount_.load(); }
  std::int64_t tunWriteCount() const { return tunWriteCount_.load(); }
  std::int64_t tunSendDrops() const { return tunSendDrops_.load(); }
  std::int64_t tunWriteDrops() const { return tunWriteDrops_.load(); }

 private:
  void run();
  // Both return false once the engine's end is gone.
  bool pumpTunToEngine();
  bool pumpEngineToTun();
  void countSendDrop(int error);
  void countWriteDrop(int error);

  int tunFd_;
  int bridgeFd_;
  TunnelLog& log_;
  UniqueFd wake_;
  std::vector<std::uint8_t> fromTun_;
  std::vector<std::uint8_t> fromEngine_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> tunReadCount_{0};
  std::atomic<std::int64_t> tunWriteCount_{0};
  std::atomic<std::int64_t> tunSendDrops_{0};
  std::atomic<std::int64_t> tunWriteDrops_{0};
};

}  // namespace vindle::tunnel
