// The VLESS wire forms that need no I/O, shared by every VLESS client.
//
// Request header: version 0 | user id (16) | addons length N | addons (N) |
// command (1 TCP, 2 UDP, 3 Mux.Cool) | address in the VMess form (none for
// Mux.Cool).
// Response header: version | addons length N | addons (N); the stream's
// payload follows. Neither the version nor the addons are checked here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <vector>

#include "common/target_codec.h"

namespace vc::vless {

inline constexpr size_t kMaxRequestHeader = 1 + 16 + 1 + 255 + 1 + kMaxAddressBytes;

// Writes the header at out (room for kMaxRequestHeader); its length, or 0
// when the addons are longer than 255 bytes.
size_t build_request_header(const uint8_t id[16], const uint8_t* addons, size_t addons_len, uint8_t command,
                            const uint8_t* address, size_t address_len, uint8_t* out);

// Removes the response header from the front of the stream.
class ResponseStripper {
 public:
  // The bytes after the header (empty while the header is incomplete).
  std::vector<uint8_t> strip(std::span<const uint8_t> in);
  bool header_pending() const { return pending_; }
  // The header's version byte, once it has come (-1 before).
  int version() const { return version_; }

 private:
  bool pending_ = true;
  int version_ = -1;
  std::vector<uint8_t> buffer_;
};

}  // namespace vc::vless
