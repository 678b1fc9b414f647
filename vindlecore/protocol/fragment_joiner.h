// Joins datagrams that a QUIC-based protocol sent in numbered fragments
// (0..count-1 under one packet id). Pure: no I/O, the caller gives the time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vc {

// Each fragment is stored once, no packet exceeds kMaxPacket bytes, at most
// `slots` packets are gathered at once (a new one takes the place of the one
// begun longest ago), a fragment whose count disagrees with the packet held
// under its id starts that packet again, and with a timeout a packet whose
// pieces stop coming is started again by its next fragment.
class FragmentJoiner {
 public:
  static constexpr size_t kMaxPacket = 65535;
  struct Policy {
    size_t slots = 1;
    uint64_t timeout_ms = 0;  // 0: a gathered packet never expires
  };
  explicit FragmentJoiner(Policy policy);

  // The whole datagram in *whole when this fragment completes one (a single
  // fragment is one at once), else false.
  bool add(uint16_t packet_id, uint8_t fragment_id, uint8_t fragment_count, const uint8_t* data, size_t length,
           uint64_t now_ms, std::vector<uint8_t>* whole);
  // Bytes held for packets still missing fragments, and how many there are.
  size_t held_bytes() const;
  size_t pending() const;

 private:
  struct Entry {
    bool in_use = false;
    uint16_t packet_id = 0;
    uint8_t count = 0;
    uint8_t received = 0;
    size_t bytes = 0;
    uint64_t order = 0;  // when it was begun, in fragments seen
    uint64_t started_ms = 0;
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<bool> have;
  };
  Entry& slot_for(uint16_t packet_id, uint8_t fragment_count, uint64_t now_ms);

  uint64_t timeout_ms_;
  uint64_t order_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace vc
