#include "transport/grpc_frame.h"

#include <string.h>

namespace vc::grpc {

void append_message(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n) {
  uint8_t varint[10];
  size_t vlen = 0;
  uint64_t v = n;
  do {
    uint8_t b = static_cast<uint8_t>(v & 0x7f);
    v >>= 7;
    varint[vlen++] = static_cast<uint8_t>(b | (v != 0 ? 0x80 : 0));
  } while (v != 0);
  uint32_t len = static_cast<uint32_t>(1 + vlen + n);
  out.push_back(0);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  out.push_back(0x0a);
  out.insert(out.end(), varint, varint + vlen);
  out.insert(out.end(), bytes, bytes + n);
}

MessageReader::Result MessageReader::feed(uint8_t* buf, size_t n) {
  Result r;
  size_t in = 0;
  while (in < n) {
    switch (state_) {
      case kPrefix:
        prefix_[prefix_fill_++] = buf[in++];
        if (prefix_fill_ < 5) break;
        prefix_fill_ = 0;
        if (prefix_[0] != 0) {
          r.error = "invalid compression identifier";
          return r;
        }
        message_left_ = (static_cast<uint32_t>(prefix_[1]) << 24) | (static_cast<uint32_t>(prefix_[2]) << 16) |
                        (static_cast<uint32_t>(prefix_[3]) << 8) | prefix_[4];
        state_ = message_left_ == 0 ? kPrefix : kTag;
        break;
      case kTag:
        if (buf[in++] != 0x0a) {
          r.error = "invalid field/string type";
          return r;
        }
        --message_left_;
        varint_ = 0;
        shift_ = 0;
        state_ = kLength;
        break;
      case kLength: {
        if (message_left_ == 0) {
          r.error = "protobuf varint runs past the gRPC message";
          return r;
        }
        uint8_t b = buf[in++];
        --message_left_;
        if (shift_ > 63) {
          r.error = "varint overflows a 64-bit integer";
          return r;
        }
        varint_ |= static_cast<uint64_t>(b & 0x7f) << shift_;
        shift_ += 7;
        if (b & 0x80) break;
        if (varint_ != message_left_) {
          r.error = "protobuf length does not fill the gRPC message";
          return r;
        }
        payload_left_ = varint_;
        state_ = payload_left_ == 0 ? kPrefix : kPayload;
        break;
      }
      case kPayload: {
        size_t take = n - in;
        if (take > payload_left_) take = static_cast<size_t>(payload_left_);
        memmove(buf + r.payload, buf + in, take);
        r.payload += take;
        in += take;
        payload_left_ -= take;
        message_left_ -= static_cast<uint32_t>(take);
        if (payload_left_ == 0) state_ = kPrefix;
        break;
      }
    }
  }
  return r;
}

}  // namespace vc::grpc
