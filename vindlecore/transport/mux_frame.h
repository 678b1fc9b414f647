// Mux.Cool frames, with no I/O: a 2-byte metadata length, the metadata (a
// 2-byte sub-stream id, a status, an option byte, then for a New frame the
// network and the destination in the VMess address form), and when option
// bit 0 is set a 2-byte data length and the data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "stream/stream.h"

namespace vc::mux {

enum : uint8_t { kStatusNew = 1, kStatusKeep = 2, kStatusEnd = 3, kStatusKeepAlive = 4 };
enum : uint8_t { kOptionData = 1 };
// The metadata lengths a frame may declare.
constexpr size_t kMinMeta = 4;
constexpr size_t kMaxMeta = 512;

struct Frame {
  uint16_t id = 0;
  uint8_t status = 0;
  uint8_t option = 0;
  size_t meta_len = 0;              // the declared metadata length
  const uint8_t* data = nullptr;    // inside the parsed input
  size_t data_len = 0;
  size_t size = 0;                  // the whole frame
};

enum class Parse { frame, more, bad_meta };

// Reads the frame at the front of in: `frame` with out filled, `more` when in
// ends before it does, `bad_meta` for a metadata length outside 4..512 (the
// stream's framing is then lost; out.meta_len says which).
Parse parse_frame(const uint8_t* in, size_t n, Frame& out);

// Appends a New frame opening sub-stream id to the target, carrying n data
// bytes (none when n is 0); false when the target cannot be sent.
bool put_new(std::vector<uint8_t>& out, uint16_t id, const vc_target_t& target, const uint8_t* data, size_t n);
// Appends a Keep frame with n data bytes, or without data when n is 0.
void put_keep(std::vector<uint8_t>& out, uint16_t id, const uint8_t* data, size_t n);
// Appends the End frame of sub-stream id.
void put_end(std::vector<uint8_t>& out, uint16_t id);

}  // namespace vc::mux
