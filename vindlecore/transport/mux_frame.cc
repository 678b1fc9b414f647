#include "transport/mux_frame.h"

#include "common/byte_order.h"
#include "common/target_codec.h"

namespace vc::mux {
namespace {

void put_head(std::vector<uint8_t>& out, uint16_t id, uint8_t status, uint8_t option) {
  append_be16(out, kMinMeta);
  append_be16(out, id);
  out.push_back(status);
  out.push_back(option);
}

}  // namespace

Parse parse_frame(const uint8_t* in, size_t n, Frame& out) {
  if (n < 2) return Parse::more;
  size_t meta = load_be16(in);
  if (meta < kMinMeta || meta > kMaxMeta) {
    out.meta_len = meta;
    return Parse::bad_meta;
  }
  if (n < meta + 2) return Parse::more;
  Frame f;
  f.meta_len = meta;
  f.id = static_cast<uint16_t>(load_be16(in + 2));
  f.status = in[4];
  f.option = in[5];
  f.size = meta + 2;
  if (f.option & kOptionData) {
    if (n < meta + 4) return Parse::more;
    f.data_len = load_be16(in + meta + 2);
    f.size = meta + 4 + f.data_len;
    if (n < f.size) return Parse::more;
    f.data = in + meta + 4;
  }
  out = f;
  return Parse::frame;
}

bool put_new(std::vector<uint8_t>& out, uint16_t id, const vc_target_t& target, const uint8_t* data, size_t n) {
  uint8_t meta[6 + kMaxAddressBytes];
  size_t m = 0;
  meta[m++] = static_cast<uint8_t>(id >> 8);
  meta[m++] = static_cast<uint8_t>(id & 0xff);
  meta[m++] = kStatusNew;
  meta[m++] = n > 0 ? kOptionData : 0;
  meta[m++] = target.datagram ? 2 : 1;  // the network: 1 TCP, 2 UDP
  size_t a = encode_target(kVmessAddress, target, meta + m);
  if (a == 0) return false;
  m += a;
  append_be16(out, m);
  out.insert(out.end(), meta, meta + m);
  if (n > 0) {
    append_be16(out, n);
    out.insert(out.end(), data, data + n);
  }
  return true;
}

void put_keep(std::vector<uint8_t>& out, uint16_t id, const uint8_t* data, size_t n) {
  put_head(out, id, kStatusKeep, n > 0 ? kOptionData : 0);
  if (n == 0) return;
  append_be16(out, n);
  out.insert(out.end(), data, data + n);
}

void put_end(std::vector<uint8_t>& out, uint16_t id) { put_head(out, id, kStatusEnd, 0); }

}  // namespace vc::mux
